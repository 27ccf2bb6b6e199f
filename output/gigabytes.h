// The size format: bytes as gigabytes of 2^30 bytes with two decimals, the same on every platform.
#pragma once

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
#include <emmintrin.h>
#endif

// Bytes to gigabytes of 2^30 bytes; exact, since it only moves the binary exponent.
inline double BytesToGigabytes(float fBytes) {
    return static_cast<double>(fBytes) * 0x1p-30;
}

// Longest text FormatGigabytes writes: sign, 30 integer digits of FLT_MAX / 2^30, point, 2.
inline constexpr std::size_t kGigabytesTextMax = 40;

// Writes fBytes as gigabytes with two decimals, correctly rounded (ties to even), "-0.00" for
// negative zero, "nan"/"-nan" and "inf"/"-inf" by sign. Returns the length; no NUL is written.
// pOut must have room for kGigabytesTextMax bytes: those past the length may be overwritten.
inline std::size_t FormatGigabytes(char* pOut, float fBytes);

// FormatGigabytes for the sizes its inline path leaves: 10^6 GB and more, nan and inf.
std::size_t FormatGigabytesWide(char* pOut, float fBytes);

// The rest of this header is FormatGigabytes's inline path. Every Checked line has a size, and a
// call would be a good part of the line's cost: sizes below 10^6 GB (976 TiB, beyond any real
// share) come to fewer than 10^8 hundredths, eight digits, which one 64-bit word holds.
inline constexpr std::uint64_t kNarrowLimit = 100000000;

// NOTE: the rounding below is the double arithmetic's own, so it needs IEEE doubles evaluated
// as doubles (no x87 excess precision) in the default rounding mode, which the tool never changes.
static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0);

// The hundredths of |fBytes| rounded half to even, or kNarrowLimit or more outside that range
// (nan and inf included). The product is exact (24 bits by 5), and adding 2^52 leaves a double
// whose last bit is worth 1, so the sum rounds to the integer, ties to even, which its low
// mantissa bits then hold.
inline std::uint64_t NarrowHundredths(float fBytes) {
    double dSum = std::fabs(static_cast<double>(fBytes)) * (100 * 0x1p-30) + 0x1p52;
    return std::bit_cast<std::uint64_t>(dSum) - std::bit_cast<std::uint64_t>(0x1p52);
}

// "00" to "99" as two-byte words, the first digit in the low byte.
inline constexpr auto kPairWords = [] {
    std::array<std::uint16_t, 100> a{};
    for (unsigned i = 0; i < 100; ++i) {
        a[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
    }
    return a;
}();

// Digit pair k of n (below 10^8), k = 0 the most significant, as a two-byte word. n * ceil(2^54 /
// 10^(8 - 2k)) holds n / 10^(8 - 2k) in fixed point, its fraction exact enough over this range
// for the next two digits to be a multiply away. Taken from n alone, the four pairs do not wait
// for each other.
template <int k> std::uint64_t DigitPair(std::uint32_t n) {
    constexpr int kFractionBits = 54;
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << kFractionBits) - 1;
    constexpr std::uint64_t kPower = k == 0 ? 100000000 : k == 1 ? 1000000 : k == 2 ? 10000 : 100;
    constexpr std::uint64_t kScale = (kFraction + kPower) / kPower; // ceil(2^54 / 10^(8 - 2k))
    // NOTE: for the last two pairs n * kScale runs past 64 bits on purpose: only its low 54 bits,
    // the fraction, are wanted, and unsigned arithmetic wraps modulo 2^64, which keeps those exact.
    return kPairWords[(((n * kScale) & kFraction) * 100) >> kFractionBits];
}

// The eight decimal digits of n (below 10^8) in ASCII, the most significant in the low byte.
inline std::uint64_t EightDigitsPlain(std::uint32_t n) {
    return DigitPair<0>(n) | DigitPair<1>(n) << 16 | DigitPair<2>(n) << 32 | DigitPair<3>(n) << 48;
}

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
// NarrowHundredths in the low 64 bits of a vector, the high ones 0: the digits are made from it
// where it is, with no trip through an integer register and back on the line's longest chain.
inline __m128i NarrowHundredthsLane(float fBytes) {
    __m128d vSum = _mm_set_sd(std::fabs(static_cast<double>(fBytes)) * (100 * 0x1p-30) + 0x1p52);
    return _mm_sub_epi64(_mm_castpd_si128(vSum), _mm_castpd_si128(_mm_set_sd(0x1p52)));
}

// The same in vector lanes, off the integer units that the rest of the line keeps busy: n / 10^4
// and n % 10^4 each spread over four 16-bit lanes, each lane divided by its own power of ten, and
// each lane less ten times the lane before it is a digit. n (below 10^8) is the low 64 bits of vN,
// whose high 64 bits are 0.
inline std::uint64_t EightDigits(__m128i vN) {
    // n / 10^4 by ceil(2^45 / 10^4), exact for every 32-bit n.
    const __m128i vHigh =
        _mm_srli_epi64(_mm_mul_epu32(vN, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
    const __m128i vLow = _mm_sub_epi32(vN, _mm_mul_epu32(vHigh, _mm_set1_epi32(10000)));
    // Four times each half, in four lanes apiece: the reciprocals below want it so.
    __m128i v = _mm_slli_epi64(_mm_unpacklo_epi16(vHigh, vLow), 2);
    v = _mm_unpacklo_epi16(v, v);
    v = _mm_unpacklo_epi32(v, v);
    // Each half x's lanes become x / 1000, x / 100, x / 10 and x: 4x times ceil(2^23 / 1000),
    // ceil(2^19 / 100), ceil(2^17 / 10) and 2^15, high halves, then shifted right by 9, 5, 3 and 1.
    v = _mm_mulhi_epu16(v, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768));
    v = _mm_mulhi_epu16(
        v, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    v = _mm_sub_epi16(v, _mm_slli_epi64(_mm_mullo_epi16(v, _mm_set1_epi16(10)), 16));
    v = _mm_or_si128(_mm_packus_epi16(v, v), _mm_set1_epi8('0'));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}

inline std::uint64_t EightDigits(std::uint32_t n) {
    return EightDigits(_mm_cvtsi32_si128(static_cast<int>(n)));
}
#else
inline std::uint64_t EightDigits(std::uint32_t n) {
    return EightDigitsPlain(n);
}
#endif

// Whole digits of a size of n hundredths (n below 10^8), by the bit width of n: within one width
// the count steps up at most once, at a power of ten T, and an entry of (count << 32) + 2^32 - T
// carries into the count exactly when n reaches T.
inline constexpr auto kWholeDigitSteps = [] {
    std::array<std::uint64_t, 32> a{};
    for (unsigned nLog = 0; nLog < 32; ++nLog) {
        std::uint64_t nLow = std::uint64_t{1} << nLog, nHigh = nLow << 1;
        std::uint64_t nCount = 1, nStep = 0;
        for (std::uint64_t nPower = 1000; nPower <= 10000000; nPower *= 10) {
            nCount += nLow >= nPower;
            nStep = nPower > nLow && nPower < nHigh ? (std::uint64_t{1} << 32) - nPower : nStep;
        }
        a[nLog] = nCount << 32 | nStep;
    }
    return a;
}();

inline std::size_t WholeDigits(std::uint32_t n) {
    int nLog = 31 - std::countl_zero(n | 1);
    return static_cast<std::size_t>((n + kWholeDigitSteps[static_cast<std::size_t>(nLog)]) >> 32);
}

// The low N bytes of nWord to p, lowest first, whatever the byte order.
template <std::size_t N> void StoreLowBytes(char* p, std::uint64_t nWord) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &nWord, N);
    } else {
        for (std::size_t i = 0; i < N; ++i) {
            p[i] = static_cast<char>(nWord >> (8 * i));
        }
    }
}

// No branch on the value below 10^6 GB: a real network's sizes spread over so many lengths that
// any branch on them is mispredicted.
inline std::size_t FormatGigabytes(char* pOut, float fBytes) {
#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
    const __m128i vHundredths = NarrowHundredthsLane(fBytes);
    auto nHundredths = static_cast<std::uint64_t>(_mm_cvtsi128_si64(vHundredths));
#else
    std::uint64_t nHundredths = NarrowHundredths(fBytes);
#endif
    if (nHundredths >= kNarrowLimit) [[unlikely]] {
        return FormatGigabytesWide(pOut, fBytes);
    }
    char* p = pOut;
    *p = '-'; // as printf: "-0.00" for a negative that rounds to zero
    p += std::bit_cast<std::uint32_t>(fBytes) >> 31;
    auto n = static_cast<std::uint32_t>(nHundredths);
    std::size_t nWhole = WholeDigits(n);
#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
    std::uint64_t nDigits = EightDigits(vHundredths);
#else
    std::uint64_t nDigits = EightDigits(n);
#endif
    // The whole digits, then the two decimals, which the point and the decimals overwrite.
    StoreLowBytes<8>(p, nDigits >> (8 * (6 - nWhole)));
    StoreLowBytes<4>(p + nWhole, '.' | (nDigits >> 40 & 0xFFFF00));
    return static_cast<std::size_t>(p + nWhole + 3 - pOut);
}
