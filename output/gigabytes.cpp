// The one size format: gigabytes with two decimals, the same bytes on every platform.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "output/gigabytes.h"

std::size_t FormatGigabytesSlow(char* pOut, float fBytes) {
    // NOTE: std::to_chars rounds the exact binary value and spells nan/inf the same everywhere;
    // the C runtimes' printf do not agree with each other on either.
    std::to_chars_result r = std::to_chars(pOut, pOut + kGigabytesTextMax, BytesToGigabytes(fBytes),
                                           std::chars_format::fixed, 2);
    return static_cast<std::size_t>(r.ptr - pOut);
}

static constexpr int kMantissaBits = 23;
static constexpr int kExponentBias = 127 + kMantissaBits + 30; // and 2^30 bytes a gigabyte

// Hundredths of a gigabyte, rounded half to even, straight from the float's bits: a float is
// m * 2^e with m below 2^24, so m * 100 fits 31 bits and the rounding is a shift. False where
// the result would not fit 64 bits, or for nan and inf.
static bool HundredthsOfGigabyte(std::uint32_t nBits, std::uint64_t& nHundredths) {
    std::uint32_t nExponent = (nBits >> kMantissaBits) & 0xFF;
    std::uint64_t nMantissa = nBits & ((1u << kMantissaBits) - 1);
    if (nExponent == 0xFF) {
        return false;
    }
    if (nExponent != 0) {
        nMantissa |= 1u << kMantissaBits;
    } else {
        nExponent = 1; // subnormal
    }
    std::uint64_t nScaled = nMantissa * 100;
    int nShift = kExponentBias - static_cast<int>(nExponent);
    if (nShift <= 0) {
        if (nShift < -32) {
            return false;
        }
        nHundredths = nScaled << -nShift;
        return true;
    }
    if (nShift >= 40) {
        nHundredths = 0; // below 2^-9 hundredths: nothing rounds up
        return true;
    }
    std::uint64_t nHalf = std::uint64_t{1} << (nShift - 1);
    std::uint64_t nRest = nScaled & ((nHalf << 1) - 1);
    nHundredths = nScaled >> nShift;
    if (nRest > nHalf || (nRest == nHalf && (nHundredths & 1) != 0)) {
        ++nHundredths;
    }
    return true;
}

// Sizes below 10^6 GB (976 TiB, beyond any real share) come to fewer than 10^8 hundredths:
// eight digits, which one 64-bit word holds.
static constexpr std::uint64_t kNarrowLimit = 100000000;

// NOTE: the rounding below is the double arithmetic's own, so it needs IEEE doubles evaluated
// as doubles (no x87 excess precision) in the default rounding mode, which the tool never changes.
static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0);

// The hundredths of |fBytes| rounded half to even, or kNarrowLimit or more outside that range
// (nan and inf included). The product is exact (24 bits by 5), and adding 2^52 leaves a double
// whose last bit is worth 1, so the sum rounds to the integer, ties to even, which its low
// mantissa bits then hold.
static std::uint64_t NarrowHundredths(float fBytes) {
    double fSum = std::fabs(static_cast<double>(fBytes)) * (100 * 0x1p-30) + 0x1p52;
    return std::bit_cast<std::uint64_t>(fSum) - std::bit_cast<std::uint64_t>(0x1p52);
}

// The eight decimal digits of n (below 10^8) as one byte each, the first digit in the lowest
// byte: split into halves of four digits, then pairs, then digits, each lane at once, with
// multiplies by reciprocals that are exact for these ranges in place of divisions. Each step
// puts x / d in the lane's low half and x % d above it at once, as x * 2^k - (x / d) * (d * 2^k -
// 1): one multiply less in the chain than forming x % d first.
static std::uint64_t EightDigits(std::uint32_t n) {
    std::uint64_t nHigh = n / 10000;
    std::uint64_t nLanes = (std::uint64_t{n} << 32) - nHigh * ((10000ull << 32) - 1);
    std::uint64_t nPairs = (nLanes * 10486 >> 20) & 0x0000007F0000007Full; // x / 100, x < 10^4
    nLanes = (nLanes << 16) - nPairs * ((100ull << 16) - 1);
    std::uint64_t nTens = (nLanes * 103 >> 10) & 0x000F000F000F000Full; // x / 10, x < 100
    return (nLanes << 8) - nTens * ((10ull << 8) - 1);
}

// Stores the word's eight bytes, lowest first, whatever the byte order.
static void StoreLowFirst(char* p, std::uint64_t nWord) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &nWord, sizeof nWord);
    } else {
        for (int i = 0; i < 8; ++i) {
            p[i] = static_cast<char>(nWord >> (8 * i));
        }
    }
}

// Sizes below 10^6 GB, with no branch on the value: a real network's sizes spread over so many
// lengths that any branch on them is mispredicted. False for everything else.
static bool FormatNarrow(char* pOut, float fBytes, std::size_t& nLength) {
    std::uint64_t nHundredths = NarrowHundredths(fBytes);
    if (nHundredths >= kNarrowLimit) {
        return false;
    }
    char* p = pOut;
    *p = '-'; // as printf: "-0.00" for a negative that rounds to zero
    p += std::signbit(fBytes);
    std::uint64_t nDigits = EightDigits(static_cast<std::uint32_t>(nHundredths));
    // Leading zeros are the zero bytes at the low end; the units digit and the decimals stay.
    unsigned nZeroBits =
        static_cast<unsigned>(std::countr_zero(nDigits | std::uint64_t{1} << 40)) & ~7u;
    std::uint64_t nText = nDigits | 0x3030303030303030ull;
    unsigned nWhole = 6 - nZeroBits / 8;
    StoreLowFirst(p, nText >> nZeroBits);
    p[nWhole] = '.';
    p[nWhole + 1] = static_cast<char>(nText >> 48);
    p[nWhole + 2] = static_cast<char>(nText >> 56);
    nLength = static_cast<std::size_t>(p + nWhole + 3 - pOut);
    return true;
}

// Every other finite size that comes to fewer than 2^64 hundredths.
static std::size_t FormatWide(char* pOut, std::uint32_t nBits, std::uint64_t nHundredths) {
    char* p = pOut;
    if ((nBits >> 31) != 0) {
        *p++ = '-';
    }
    // Digits written from the right, two at a time, straight into place.
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    std::uint64_t nWhole = nHundredths / 100;
    std::size_t nDigits = 1;
    for (std::uint64_t n = nWhole; n >= 10; n /= 10) {
        ++nDigits;
    }
    char* pEnd = p + nDigits + 3;
    std::memcpy(pEnd - 2, kPairs + 2 * (nHundredths % 100), 2);
    pEnd[-3] = '.';
    char* q = p + nDigits;
    while (nWhole >= 100) {
        q -= 2;
        std::memcpy(q, kPairs + 2 * (nWhole % 100), 2);
        nWhole /= 100;
    }
    if (nWhole >= 10) {
        std::memcpy(q - 2, kPairs + 2 * nWhole, 2);
    } else {
        q[-1] = static_cast<char>('0' + nWhole);
    }
    return static_cast<std::size_t>(pEnd - pOut);
}

std::size_t FormatGigabytes(char* pOut, float fBytes) {
    std::uint32_t nBits;
    std::memcpy(&nBits, &fBytes, sizeof nBits);
    std::size_t nLength;
    if (FormatNarrow(pOut, fBytes, nLength)) {
        return nLength;
    }
    std::uint64_t nHundredths;
    if (!HundredthsOfGigabyte(nBits, nHundredths)) {
        return FormatGigabytesSlow(pOut, fBytes);
    }
    return FormatWide(pOut, nBits, nHundredths);
}
