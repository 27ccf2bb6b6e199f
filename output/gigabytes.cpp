// The one size format: gigabytes with two decimals, the same bytes on every platform.
#include <cstdint>
#include <cstring>

#include "output/gigabytes.h"

static constexpr int kMantissaBits = 23;
static constexpr int kExponentBias = 127 + kMantissaBits + 30; // and 2^30 bytes a gigabyte

// Wide enough for the hundredths of FLT_MAX / 2^30 (below 2^105). NOTE: __extension__ keeps
// -Wpedantic quiet about a type both compilers have.
__extension__ typedef unsigned __int128 Hundredths;

// Hundredths of a gigabyte, rounded half to even, straight from the float's bits: a float is
// m * 2^e with m below 2^24, so m * 100 fits 31 bits and the rounding is a shift. False for nan
// and inf.
static bool HundredthsOfGigabyte(std::uint32_t nBits, Hundredths& nHundredths) {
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
        nHundredths = static_cast<Hundredths>(nScaled) << -nShift;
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

// Every other finite size.
static std::size_t FormatWide(char* pOut, std::uint32_t nBits, Hundredths nHundredths) {
    char* p = pOut;
    if ((nBits >> 31) != 0) {
        *p++ = '-';
    }
    // Digits written from the right, two at a time, straight into place.
    Hundredths nWhole = nHundredths / 100;
    std::size_t nDigits = 1;
    for (Hundredths n = nWhole; n >= 10; n /= 10) {
        ++nDigits;
    }
    char* pEnd = p + nDigits + 3;
    StoreLowBytes<2>(pEnd - 2, kPairWords[static_cast<std::size_t>(nHundredths % 100)]);
    pEnd[-3] = '.';
    char* q = p + nDigits;
    while (nWhole >= 100) {
        q -= 2;
        StoreLowBytes<2>(q, kPairWords[static_cast<std::size_t>(nWhole % 100)]);
        nWhole /= 100;
    }
    if (nWhole >= 10) {
        StoreLowBytes<2>(q - 2, kPairWords[static_cast<std::size_t>(nWhole)]);
    } else {
        q[-1] = static_cast<char>('0' + nWhole);
    }
    return static_cast<std::size_t>(pEnd - pOut);
}

std::size_t FormatGigabytesWide(char* pOut, float fBytes) {
    std::uint32_t nBits;
    std::memcpy(&nBits, &fBytes, sizeof nBits);
    Hundredths nHundredths;
    if (HundredthsOfGigabyte(nBits, nHundredths)) {
        return FormatWide(pOut, nBits, nHundredths);
    }
    // nan and inf, spelled as std::to_chars spells them, the sign of a nan included.
    bool bNegative = (nBits >> 31) != 0;
    const char* szText =
        (nBits & 0x7FFFFF) != 0 ? (bNegative ? "-nan" : "nan") : (bNegative ? "-inf" : "inf");
    std::size_t nText = std::strlen(szText);
    std::memcpy(pOut, szText, nText);
    return nText;
}
