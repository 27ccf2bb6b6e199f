// Machine texts in log lines: control bytes shown as '?', so that a name cannot forge a line or
// drive a terminal. Bytes from 0x80 up stay: they are letters in the service's code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies a fixed-width text field up to its first NUL (or its width) to pOut, each control byte
// (0x01-0x1F, 0x7F) as '?', and returns the length. pOut has room for nWidth bytes, all of which
// may be written. One pass, eight bytes at a time: a word without a NUL or a control byte costs
// one test. Bytes are judged in the copy: the service may be rewriting the field meanwhile.
inline std::size_t CopyLogText(char* pOut, const char* pField, std::size_t nWidth) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull; // bytes below flag their word
    constexpr std::uint64_t kDeletes = 0x7F7F7F7F7F7F7F7Full;
    std::size_t n = 0;
    for (; n + 8 <= nWidth; n += 8) {
        std::uint64_t nWord;
        std::memcpy(&nWord, pField + n, sizeof nWord);
        std::memcpy(pOut + n, &nWord, sizeof nWord);
        std::uint64_t nDelete = nWord ^ kDeletes;
        std::uint64_t nFlags = ((nWord - kSpaces) & ~nWord) | ((nDelete - kOnes) & ~nDelete);
        if ((nFlags & kHighs) == 0) {
            continue;
        }
        // Somewhere in this word: a NUL ends the text, a control byte before it becomes '?'.
        for (std::size_t i = n; i < n + 8; ++i) {
            unsigned char b = static_cast<unsigned char>(pOut[i]);
            if (b == 0) {
                return i;
            }
            if (b < 0x20 || b == 0x7F) {
                pOut[i] = '?';
            }
        }
    }
    for (; n < nWidth; ++n) {
        unsigned char b = static_cast<unsigned char>(pField[n]);
        if (b == 0) {
            break;
        }
        pOut[n] = b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
    }
    return n;
}
