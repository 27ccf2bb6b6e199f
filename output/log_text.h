// Machine texts in log lines: control bytes shown as '?', so that a name cannot forge a line or
// drive a terminal. Bytes from 0x80 up stay: they are letters in the service's code page.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bytes pOut[nFrom..nTo) of a copied field, fixed up by the rule: returns the text's length
// if its NUL is among them, else nTo. For the rare stretch that holds a control byte.
inline std::size_t FixLogBytes(char* pOut, std::size_t nFrom, std::size_t nTo) {
    for (std::size_t i = nFrom; i < nTo; ++i) {
        unsigned char b = static_cast<unsigned char>(pOut[i]);
        if (b == 0) {
            return i;
        }
        if (b < 0x20 || b == 0x7F) {
            pOut[i] = '?';
        }
    }
    return nTo;
}

// Copies a fixed-width text field up to its first NUL (or its width) to pOut, each control byte
// (0x01-0x1F, 0x7F) as '?', and returns the length. pOut has room for nWidth bytes, all of which
// may be written. One pass: a stretch without a NUL or a control byte costs one test. Bytes are
// judged in the copy: the service may be rewriting the field meanwhile.
inline std::size_t CopyLogText(char* pOut, const char* pField, std::size_t nWidth) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a machine name of up to 15 bytes is one stretch.
    for (; n + 16 <= nWidth; n += 16) {
        __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pField + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + n), vBytes);
        const __m128i vZero = _mm_setzero_si128();
        // Bytes 0x00-0x1F are those that a saturating subtract of 0x1F takes to zero.
        __m128i vBelowSpace = _mm_cmpeq_epi8(_mm_subs_epu8(vBytes, _mm_set1_epi8(0x1F)), vZero);
        __m128i vDelete = _mm_cmpeq_epi8(vBytes, _mm_set1_epi8(0x7F));
        auto nNul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, vZero)));
        auto nSpecial =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(vBelowSpace, vDelete)));
        // The text ends at the first NUL: done here when the first special byte is that NUL.
        if ((nSpecial & (0 - nSpecial) & nNul) != 0) {
            return n + static_cast<std::size_t>(std::countr_zero(nNul));
        }
        if (nSpecial != 0) { // a control byte comes first
            std::size_t nEnd = FixLogBytes(pOut, n, n + 16);
            if (nEnd < n + 16) {
                return nEnd;
            }
        }
    }
#else
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull; // bytes below flag their word
    constexpr std::uint64_t kDeletes = 0x7F7F7F7F7F7F7F7Full;
    // Eight bytes at a time, with exact flags: no borrow between bytes.
    for (; n + 8 <= nWidth; n += 8) {
        std::uint64_t nWord;
        std::memcpy(&nWord, pField + n, sizeof nWord);
        std::memcpy(pOut + n, &nWord, sizeof nWord);
        // A byte's high bit is set where it is a NUL, and where it is a control byte.
        std::uint64_t nLow7 = nWord & ~kHighs;
        std::uint64_t nNul = ~((nLow7 + ~kHighs) | nWord) & kHighs;
        std::uint64_t nBelowSpace = ~((nLow7 + (kHighs - kSpaces)) | nWord) & kHighs;
        std::uint64_t nDelete = nWord ^ kDeletes;
        std::uint64_t nIsDelete = ~(((nDelete & ~kHighs) + ~kHighs) | nDelete) & kHighs;
        std::uint64_t nControl = (nBelowSpace | nIsDelete) & ~nNul;
        if ((nNul | nControl) == 0) {
            continue;
        }
        std::uint64_t nBefore = nNul == 0 ? ~std::uint64_t{0} : (nNul & (0 - nNul)) - 1;
        if constexpr (std::endian::native == std::endian::little) {
            if ((nControl & nBefore) == 0) {
                if (nNul != 0) {
                    return n + static_cast<std::size_t>(std::countr_zero(nNul) / 8);
                }
                continue;
            }
        }
        std::size_t nEnd = FixLogBytes(pOut, n, n + 8);
        if (nEnd < n + 8) {
            return nEnd;
        }
    }
#endif
    for (; n < nWidth; ++n) {
        unsigned char b = static_cast<unsigned char>(pField[n]);
        if (b == 0) {
            break;
        }
        pOut[n] = b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
    }
    return n;
}
