// Machine texts in log lines: control bytes shown as '?', so that a name cannot forge a line or
// drive a terminal. Bytes from 0x80 up stay: they are letters in the service's code page.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies a fixed-width text field up to its first NUL (or its width) to pOut, each control byte
// (0x01-0x1F, 0x7F) as '?', and returns the length. pOut has room for nWidth bytes, all of which
// may be written. One pass, eight bytes at a time: a word without a NUL or a control byte costs
// one test. Bytes are judged in the copy: the service may be rewriting the field meanwhile.
inline std::size_t CopyLogText(char* pOut, const char* pField, std::size_t nWidth) {
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull; // bytes below flag their word
    constexpr std::uint64_t kDeletes = 0x7F7F7F7F7F7F7F7Full;
    std::size_t n = 0;
    for (; n + 8 <= nWidth; n += 8) {
        std::uint64_t nWord;
        std::memcpy(&nWord, pField + n, sizeof nWord);
        std::memcpy(pOut + n, &nWord, sizeof nWord);
        // Exact flags, no borrow between bytes: a byte's high bit is set where it is a NUL, and
        // where it is a control byte.
        std::uint64_t nLow7 = nWord & ~kHighs;
        std::uint64_t nNul = ~((nLow7 + ~kHighs) | nWord) & kHighs;
        std::uint64_t nBelowSpace = ~((nLow7 + (kHighs - kSpaces)) | nWord) & kHighs;
        std::uint64_t nDelete = nWord ^ kDeletes;
        std::uint64_t nIsDelete = ~(((nDelete & ~kHighs) + ~kHighs) | nDelete) & kHighs;
        std::uint64_t nControl = (nBelowSpace | nIsDelete) & ~nNul;
        if ((nNul | nControl) == 0) {
            continue;
        }
        // The text ends at the first NUL; control bytes before it become '?'.
        std::uint64_t nBefore = nNul == 0 ? ~std::uint64_t{0} : (nNul & (0 - nNul)) - 1;
        if constexpr (std::endian::native == std::endian::little) {
            if ((nControl & nBefore) == 0) {
                return nNul == 0 ? n + 8 : n + static_cast<std::size_t>(std::countr_zero(nNul) / 8);
            }
        }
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
