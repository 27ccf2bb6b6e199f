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

// "00" to "99": two digits a load.
static constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// Sizes below 10^6 GB, with no branch on the value: a real network's sizes spread over so many
// lengths that any branch on them is mispredicted. The four digit pairs are looked up at once,
// and the length comes from compares that need not wait for them. False for everything else.
static bool FormatNarrow(char* pOut, float fBytes, std::size_t& nLength) {
    std::uint64_t nHundredths = NarrowHundredths(fBytes);
    if (nHundredths >= kNarrowLimit) {
        return false;
    }
    char* p = pOut;
    *p = '-'; // as printf: "-0.00" for a negative that rounds to zero
    p += std::signbit(fBytes);
    std::uint32_t n = static_cast<std::uint32_t>(nHundredths);
    std::uint32_t nHigh = n / 10000;
    std::uint32_t nLow = n - nHigh * 10000;
    std::uint32_t nPair0 = nHigh / 100, nPair1 = nHigh - nPair0 * 100;
    std::uint32_t nPair2 = nLow / 100, nPair3 = nLow - nPair2 * 100;
    // Whole digits: at least the units, one more for each power of ten reached.
    unsigned nWhole =
        1 + (n >= 1000) + (n >= 10000) + (n >= 100000) + (n >= 1000000) + (n >= 10000000);
    char acDigits[16] = {};
    std::memcpy(acDigits, kDigitPairs + 2 * nPair0, 2);
    std::memcpy(acDigits + 2, kDigitPairs + 2 * nPair1, 2);
    std::memcpy(acDigits + 4, kDigitPairs + 2 * nPair2, 2);
    std::memcpy(acDigits + 6, kDigitPairs + 2 * nPair3, 2);
    std::memcpy(p, acDigits + 6 - nWhole, 8); // whole digits, then two that the point overwrites
    p[nWhole] = '.';
    std::memcpy(p + nWhole + 1, acDigits + 6, 2);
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
    std::uint64_t nWhole = nHundredths / 100;
    std::size_t nDigits = 1;
    for (std::uint64_t n = nWhole; n >= 10; n /= 10) {
        ++nDigits;
    }
    char* pEnd = p + nDigits + 3;
    std::memcpy(pEnd - 2, kDigitPairs + 2 * (nHundredths % 100), 2);
    pEnd[-3] = '.';
    char* q = p + nDigits;
    while (nWhole >= 100) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (nWhole % 100), 2);
        nWhole /= 100;
    }
    if (nWhole >= 10) {
        std::memcpy(q - 2, kDigitPairs + 2 * nWhole, 2);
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
