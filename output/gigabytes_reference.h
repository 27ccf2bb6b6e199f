// The reference of the size format, for the tests and benchmarks only.
#pragma once

#include <cstddef>

// What FormatGigabytes must write for fBytes, through std::to_chars; pOut has room for
// kGigabytesTextMax bytes.
std::size_t FormatGigabytesSlow(char* pOut, float fBytes);
