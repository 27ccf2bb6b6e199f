// Sizes spread as a real network's are, for the size format's benchmark and its test.
#pragma once

#include <cstdint>
#include <cstring>

// The largest size drawn is below 2^kSpreadTopExponent bytes: 32 TiB, tens of terabytes.
inline constexpr std::uint32_t kSpreadTopExponent = 45;

// One size: a quarter zeros (categories not shared), one in 256 a NaN or an infinity of either
// sign, the rest from a byte to 32 TiB, even on a log scale. Built from bits, so it is the same on
// every platform; nState is a 64-bit LCG's state.
inline float NextRealisticSize(std::uint64_t& nState) {
    nState = nState * 6364136223846793005ull + 1442695040888963407ull;
    auto nRandom = static_cast<std::uint32_t>(nState >> 32);
    std::uint32_t nKind = nRandom & 0xFF;
    std::uint32_t nBits;
    if (nKind < 64) {
        nBits = 0;
    } else if (nKind == 64) {
        static constexpr std::uint32_t kSpecials[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u,
                                                      0xFF800000u};
        nBits = kSpecials[(nRandom >> 8) & 3];
    } else {
        std::uint32_t nExponent = 127 + (nRandom >> 8) % kSpreadTopExponent;
        nState = nState * 6364136223846793005ull + 1442695040888963407ull;
        nBits = nExponent << 23 | static_cast<std::uint32_t>(nState >> 41); // 23 mantissa bits
    }
    float f;
    std::memcpy(&f, &nBits, sizeof f);
    return f;
}
