// Machine texts in log lines: control bytes shown as '?', so that a name cannot forge a line or
// drive a terminal. The C1 controls count too where they can act: in their UTF-8 form (C2 80 to
// C2 9F, both bytes shown) everywhere, and as the raw bytes 0x80-0x9F on a terminal, which may
// read them as controls; in a file or a pipe those bytes stay, as they are letters in the
// service's code page, Windows-1252. The rule is the same on every platform.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
#include <emmintrin.h>
#endif

inline constexpr unsigned char kUtf8C1Lead = 0xC2; // the first byte of U+0080 to U+009F

// The bytes pOut[nFrom..nTo) of a copied text, fixed up by the rule (bTerminal: the text goes to
// a terminal); pOut[nFrom - 1], if nFrom > 0, is the text's byte before them. Returns the text's
// length if its NUL is among them, else nTo.
inline std::size_t FixLogBytes(char* pOut, std::size_t nFrom, std::size_t nTo, bool bTerminal) {
    for (std::size_t i = nFrom; i < nTo; ++i) {
        unsigned char b = static_cast<unsigned char>(pOut[i]);
        if (b == 0) {
            return i;
        }
        if (b < 0x20 || b == 0x7F) {
            pOut[i] = '?';
        } else if (b >= 0x80 && b <= 0x9F) {
            bool bUtf8 = i > 0 && static_cast<unsigned char>(pOut[i - 1]) == kUtf8C1Lead;
            if (bUtf8) {
                pOut[i - 1] = '?';
            }
            if (bUtf8 || bTerminal) {
                pOut[i] = '?';
            }
        }
    }
    return nTo;
}

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
// Flags, one bit a byte, of the bytes the rule looks at: NUL, the control bytes and 0x80-0x9F.
inline unsigned SpecialLogBytes(__m128i vBytes) {
    // Bytes 0x00-0x1F and 0x80-0x9F are those whose low seven bits a saturating subtract of 0x1F
    // takes to zero.
    __m128i vLow7 = _mm_and_si128(vBytes, _mm_set1_epi8(0x7F));
    __m128i vControl =
        _mm_cmpeq_epi8(_mm_subs_epu8(vLow7, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
    __m128i vDelete = _mm_cmpeq_epi8(vBytes, _mm_set1_epi8(0x7F));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(vControl, vDelete)));
}

// Copies the field sixteen bytes at a time, as far as its NUL: returns the text's length with
// bEnded set, or the bytes copied when less than sixteen are left. A machine name of up to 15
// bytes is one stretch, and a stretch without a NUL or a control byte costs one test.
inline std::size_t CopyLogStretches(char* pOut, const char* pField, std::size_t nWidth,
                                    bool bTerminal, bool& bEnded) {
    std::size_t n = 0;
    for (; n + 16 <= nWidth; n += 16) {
        __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pField + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + n), vBytes);
        auto mNul =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, _mm_setzero_si128())));
        unsigned mSpecial = SpecialLogBytes(vBytes);
        // The text ends at the first NUL: done here when the first special byte is that NUL.
        std::size_t nEnd = n + static_cast<std::size_t>(std::countr_zero(mNul));
        if ((mSpecial & (0 - mSpecial) & mNul) == 0 && mSpecial != 0) { // a control byte first
            nEnd = FixLogBytes(pOut, n, n + 16, bTerminal);
        }
        if (nEnd < n + 16) {
            bEnded = true;
            return nEnd;
        }
    }
    return n;
}
#endif

// Copies a fixed-width text field up to its first NUL (or its width) to pOut, each control byte
// (0x01-0x1F, 0x7F, and the C1 controls as above) as '?', and returns the length. pOut has room
// for nWidth bytes, all of which may be written. Bytes are judged in the copy: the service may be
// rewriting the field meanwhile.
inline std::size_t CopyLogText(char* pOut, const char* pField, std::size_t nWidth, bool bTerminal) {
    std::size_t n = 0;
#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
    // A machine name is most often shorter than sixteen bytes and has no control byte: then its
    // first special byte is its NUL, and the copy is done in one load and one store.
    if (nWidth >= 16) {
        __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pField));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), vBytes);
        auto mNul =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, _mm_setzero_si128())));
        // Its first special byte, sixteen if none: the text's end when it is the NUL.
        auto nFirst = static_cast<unsigned>(std::countr_zero(SpecialLogBytes(vBytes) | 0x10000u));
        if ((mNul >> nFirst & 1) != 0) {
            return nFirst;
        }
    }
    bool bEnded = false;
    n = CopyLogStretches(pOut, pField, nWidth, bTerminal, bEnded);
    if (bEnded) {
        return n;
    }
#endif
    // What the stretches leave, or the whole field.
    std::memcpy(pOut + n, pField + n, nWidth - n);
    return FixLogBytes(pOut, n, nWidth, bTerminal);
}
