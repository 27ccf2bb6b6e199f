// The size format must give the same bytes on every platform, whatever the C runtime.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "output/gigabytes.h"
#include "output/gigabytes_reference.h"
#include "service/service_data.h"
#include "tests/support/size_spread.h"

static float FloatFromBits(std::uint32_t n) {
    float f;
    std::memcpy(&f, &n, sizeof f);
    return f;
}

static std::string Format(float fBytes) {
    char acText[kGigabytesTextMax];
    return std::string(acText, FormatGigabytes(acText, fBytes));
}

TEST(FormatGigabytes, RoundsTheExactValueAndSpellsSpecialsBySign) {
    constexpr float kGiB = 1073741824.0f;
    struct {
        float fBytes;
        const char* szExpected;
    } aCases[] = {
        {0.0f, "0.00"},
        {-0.0f, "-0.00"},
        {1.5f * kGiB, "1.50"},
        {0.125f * kGiB, "0.12"}, // a tie: to even
        {0.375f * kGiB, "0.38"}, // a tie: to even
        {0.625f * kGiB, "0.62"},
        {0.0078125f * kGiB, "0.01"},
        {5368709.0f, "0.00"},          // just under 0.005 GiB, as the float holds it
        {1099506253824.0f, "1023.99"}, // 1023.995 GiB as a float lies below the tie
        {1e6f * kGiB, "1000000.00"},   // the first size past the inline path's eight digits
        {std::nextafter(1e6f * kGiB, 0.0f), "999999.94"}, // the last size inside them
        {-1e6f * kGiB, "-1000000.00"},
        {1.0f, "0.00"},
        {-1.0f, "-0.00"},
        {FloatFromBits(1), "0.00"}, // the smallest subnormal
        {-3.0f * kGiB, "-3.00"},
        {std::numeric_limits<float>::max(), "316912631167591418895594946560.00"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {FloatFromBits(0x7FC00000u), "nan"},
        {FloatFromBits(0xFFC00000u), "-nan"},
        {FloatFromBits(0x7F800001u), "nan"}, // a signalling NaN prints like a quiet one
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Format(c.fBytes), c.szExpected) << "bytes " << c.fBytes;
    }
}

TEST(FormatGigabytes, LongestValueFitsItsBuffer) {
    const std::string strLongest = Format(-std::numeric_limits<float>::max());
    EXPECT_EQ(strLongest, "-316912631167591418895594946560.00"); // -(2^98 - 2^74), every digit
    EXPECT_LE(strLongest.size(), kGigabytesTextMax);
}

static void ExpectSameAsToChars(std::uint32_t nBits) {
    float f = FloatFromBits(nBits);
    char acFast[kGigabytesTextMax], acSlow[kGigabytesTextMax];
    std::string strFast(acFast, FormatGigabytes(acFast, f));
    std::string strSlow(acSlow, FormatGigabytesSlow(acSlow, f));
    ASSERT_EQ(strFast, strSlow) << "bits 0x" << std::hex << nBits;
}

// The fast paths against std::to_chars: every exponent with edge mantissas, ties, and a
// spread of random bit patterns.
TEST(FormatGigabytes, FastPathMatchesToChars) {
    auto ExpectSame = ExpectSameAsToChars;
    for (std::uint32_t nExponent = 0; nExponent < 256; ++nExponent) {
        for (std::uint32_t nMantissa : {0u, 1u, 2u, 0x400000u, 0x7FFFFFu, 0x7FFFFEu, 0x123456u}) {
            for (std::uint32_t nSign : {0u, 0x80000000u}) {
                ExpectSame(nSign | nExponent << 23 | nMantissa);
            }
        }
    }
    for (std::uint32_t nCents = 0; nCents < 4000; ++nCents) {
        // k/200 GiB: every half hundredth, the ties among them included.
        float f = static_cast<float>(nCents) * (1073741824.0f / 200.0f);
        std::uint32_t nBits;
        std::memcpy(&nBits, &f, sizeof nBits);
        ExpectSame(nBits);
        ExpectSame(nBits + 1);
        ExpectSame(nBits - 1);
    }
    std::uint64_t nState = 99;
    for (int i = 0; i < 200000; ++i) {
        nState = nState * 6364136223846793005ull + 1442695040888963407ull;
        ExpectSame(static_cast<std::uint32_t>(nState >> 32));
    }
}

// Sizes as a real network holds them, and the floats either side of each: every length of text
// the sizes take, and the roundings at each of them.
TEST(FormatGigabytes, RealisticSpreadMatchesToChars) {
    std::uint64_t nState = 11;
    for (int i = 0; i < 100000; ++i) {
        std::uint32_t nBits;
        float f = NextRealisticSize(nState);
        std::memcpy(&nBits, &f, sizeof nBits);
        for (std::uint32_t nNear : {nBits, nBits + 1, nBits - 1, nBits | 0x80000000u}) {
            ExpectSameAsToChars(nNear);
        }
    }
}

// The inline path's digits and length for every count of hundredths it takes, against a decimal
// counter: a fixed-point fraction a few bits too short fails only on some values of 10^4 GB and
// more, which no sample of floats is sure to meet.
TEST(FormatGigabytes, EveryNarrowHundredthsCountHasItsDigits) {
    char acCounter[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    std::size_t nExpectedWhole = 1;
    for (std::uint32_t n = 0; n < kNarrowLimit; ++n) {
        if (n >= 1000 &&
            (n == 1000 || n == 10000 || n == 100000 || n == 1000000 || n == 10000000)) {
            ++nExpectedWhole;
        }
        // The vector path where the build has one, and the plain path, which every build has.
        char acDigits[8], acPlain[8];
        StoreLowBytes<8>(acDigits, EightDigits(n));
        StoreLowBytes<8>(acPlain, EightDigitsPlain(n));
        std::size_t nWhole = WholeDigits(n);
        if (std::memcmp(acDigits, acCounter, 8) != 0 || std::memcmp(acPlain, acCounter, 8) != 0 ||
            nWhole != nExpectedWhole) {
            FAIL() << n << ": digits " << std::string(acDigits, 8) << ", plain "
                   << std::string(acPlain, 8) << ", whole " << nWhole;
        }
        for (int i = 7; i >= 0 && ++acCounter[i] > '9'; --i) {
            acCounter[i] = '0';
        }
    }
}
