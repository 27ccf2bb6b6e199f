// The size format: bytes as gigabytes of 2^30 bytes with two decimals, the same on every platform.
#pragma once

#include <cstddef>

// Bytes to gigabytes of 2^30 bytes; exact, since it only moves the binary exponent.
inline double BytesToGigabytes(float fBytes) {
    return static_cast<double>(fBytes) * 0x1p-30;
}

// Longest text FormatGigabytes writes: sign, 30 integer digits of FLT_MAX / 2^30, point, 2.
inline constexpr std::size_t kGigabytesTextMax = 40;

// Writes fBytes as gigabytes with two decimals, correctly rounded (ties to even), "-0.00" for
// negative zero, "nan"/"-nan" and "inf"/"-inf" by sign. Returns the length; no NUL is written.
// pOut must have room for kGigabytesTextMax bytes: those past the length may be overwritten.
std::size_t FormatGigabytes(char* pOut, float fBytes);

// The same through std::to_chars: the reference FormatGigabytes is held to, and its fallback.
std::size_t FormatGigabytesSlow(char* pOut, float fBytes);
