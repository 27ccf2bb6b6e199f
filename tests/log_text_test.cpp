// Machine names in log lines: the word-at-a-time copy against the rule read byte by byte.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "output/log_text.h"

namespace {

std::string ByteByByte(const char* pField, std::size_t nWidth) {
    std::string s;
    for (std::size_t i = 0; i < nWidth && pField[i] != '\0'; ++i) {
        unsigned char b = static_cast<unsigned char>(pField[i]);
        s += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
    }
    return s;
}

TEST(CopyLogText, MatchesTheByteRuleOnRandomFields) {
    // Bytes drawn mostly from the edges that matter: NUL, control bytes, 0x7F, 0x80 and up.
    static const unsigned char kBytes[] = {0x00, 0x01, 0x09, 0x0A, 0x1B, 0x1F, 0x20, 0x3F,
                                           0x41, 0x61, 0x7E, 0x7F, 0x80, 0x9F, 0xE9, 0xFF};
    std::uint64_t nState = 99;
    for (int nCase = 0; nCase < 20000; ++nCase) {
        char acField[64];
        std::size_t nWidth = nCase % 3 == 0 ? 64 : 1 + static_cast<std::size_t>(nCase % 64);
        for (std::size_t i = 0; i < nWidth; ++i) {
            nState = nState * 6364136223846793005ull + 1442695040888963407ull;
            // Mostly letters, so that NULs and control bytes fall at every position.
            unsigned nPick = static_cast<unsigned>(nState >> 59);
            acField[i] = static_cast<char>(nPick < 12 ? 'a' + nPick : kBytes[(nState >> 40) % 16]);
        }
        char acOut[64];
        std::size_t n = CopyLogText(acOut, acField, nWidth);
        ASSERT_EQ(std::string(acOut, n), ByteByByte(acField, nWidth)) << "case " << nCase;
    }
}

} // namespace
