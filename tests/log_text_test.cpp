// Machine names in log lines: the word-at-a-time copy against the rule read byte by byte.
#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "output/diagnostics.h"
#include "output/log_text.h"
#include "platform/platform.h"

namespace {

// The rule as a reader would apply it, on the field as it stands.
std::string ByteByByte(const char* pField, std::size_t nWidth, bool bTerminal) {
    std::string str;
    for (std::size_t i = 0; i < nWidth && pField[i] != '\0'; ++i) {
        unsigned char b = static_cast<unsigned char>(pField[i]);
        bool bC1 = b >= 0x80 && b <= 0x9F;
        bool bUtf8C1 = bC1 && i > 0 && static_cast<unsigned char>(pField[i - 1]) == 0xC2;
        if (bUtf8C1) {
            str.back() = '?';
        }
        str += b < 0x20 || b == 0x7F || bUtf8C1 || (bC1 && bTerminal) ? '?' : static_cast<char>(b);
    }
    return str;
}

std::string Copy(const std::string& strField, bool bTerminal) {
    char acOut[64];
    return std::string(acOut, CopyLogText(acOut, strField.data(), strField.size(), bTerminal));
}

TEST(CopyLogText, MatchesTheByteRuleOnRandomFields) {
    // Bytes drawn mostly from the edges that matter: NUL, control bytes, 0x7F, the C1 range and
    // the UTF-8 lead of its controls, and bytes above.
    static const unsigned char kBytes[] = {0x00, 0x01, 0x09, 0x0A, 0x1B, 0x1F, 0x20, 0x7E,
                                           0x7F, 0x80, 0x85, 0x9B, 0x9F, 0xA0, 0xC2, 0xFF};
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
        for (bool bTerminal : {false, true}) {
            char acOut[64];
            std::size_t n = CopyLogText(acOut, acField, nWidth, bTerminal);
            ASSERT_EQ(std::string(acOut, n), ByteByByte(acField, nWidth, bTerminal))
                << "case " << nCase << (bTerminal ? ", terminal" : "");
        }
    }
}

// C1 controls: CSI and NEL in their UTF-8 form anywhere, raw on a terminal only, where a
// terminal in 8-bit mode would act on them; code-page letters stay in a file.
TEST(CopyLogText, ShowsC1ControlsWhereTheyCanAct) {
    struct {
        std::string strField;
        std::string strToFile;
        std::string strToTerminal;
    } aCases[] = {
        {"a\xC2\x9B"
         "2Jb",
         "a??2Jb", "a??2Jb"},
        {"\xC2\x85next", "??next", "??next"},
        {"\x9B"
         "2J\x85",
         "\x9B"
         "2J\x85",
         "?2J?"},
        {"caf\xE9 \x80 \xC2\xA0", "caf\xE9 \x80 \xC2\xA0", "caf\xE9 ? \xC2\xA0"},
        {"end\xC2", "end\xC2", "end\xC2"},
        {std::string(15, 'x') + "\xC2\x9B", std::string(15, 'x') + "??",
         std::string(15, 'x') + "??"}, // the pair across two sixteen-byte stretches
        {std::string(63, 'y') + "\x9F", std::string(63, 'y') + "\x9F", std::string(63, 'y') + "?"},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Copy(c.strField, false), c.strToFile) << c.strField;
        EXPECT_EQ(Copy(c.strField, true), c.strToTerminal) << c.strField;
    }
}

} // namespace
