// The size format must give the same bytes on every platform, whatever the C runtime.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "service/service_data.h"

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
    EXPECT_LE(Format(-std::numeric_limits<float>::max()).size(), kGigabytesTextMax);
}
