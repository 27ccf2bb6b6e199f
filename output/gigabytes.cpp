// The one size format: gigabytes with two decimals, the same bytes on every platform.
#include <charconv>
#include <cstdint>
#include <cstring>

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
    StoreLowBytes<2>(pEnd - 2, kPairWords[nHundredths % 100]);
    pEnd[-3] = '.';
    char* q = p + nDigits;
    while (nWhole >= 100) {
        q -= 2;
        StoreLowBytes<2>(q, kPairWords[nWhole % 100]);
        nWhole /= 100;
    }
    if (nWhole >= 10) {
        StoreLowBytes<2>(q - 2, kPairWords[nWhole]);
    } else {
        q[-1] = static_cast<char>('0' + nWhole);
    }
    return static_cast<std::size_t>(pEnd - pOut);
}

std::size_t FormatGigabytesWide(char* pOut, float fBytes) {
    std::uint32_t nBits;
    std::memcpy(&nBits, &fBytes, sizeof nBits);
    std::uint64_t nHundredths;
    if (!HundredthsOfGigabyte(nBits, nHundredths)) {
        return FormatGigabytesSlow(pOut, fBytes);
    }
    return FormatWide(pOut, nBits, nHundredths);
}
