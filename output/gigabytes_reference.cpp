// The size format through std::to_chars: the reference the tests and benchmarks hold the tool's
// own format to. Not linked into the tool, which needs no C++ runtime.
#include "output/gigabytes_reference.h"

#include <charconv>

#include "output/gigabytes.h"

std::size_t FormatGigabytesSlow(char* pOut, float fBytes) {
    // NOTE: std::to_chars rounds the exact binary value and spells nan/inf the same everywhere;
    // the C runtimes' printf do not agree with each other on either.
    std::to_chars_result r = std::to_chars(pOut, pOut + kGigabytesTextMax, BytesToGigabytes(fBytes),
                                           std::chars_format::fixed, 2);
    return static_cast<std::size_t>(r.ptr - pOut);
}
