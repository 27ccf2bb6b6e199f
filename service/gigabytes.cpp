// The one size format: gigabytes with two decimals, the same bytes on every platform.
#include <charconv>

#include "service/service_data.h"

std::size_t BoundedLength(const char* sz, std::size_t nMax) {
    std::size_t n = 0;
    while (n < nMax && sz[n] != '\0') {
        ++n;
    }
    return n;
}

std::size_t FormatGigabytes(char* pOut, float fBytes) {
    // NOTE: std::to_chars rounds the exact binary value and spells nan/inf the same everywhere;
    // the C runtimes' printf do not agree with each other on either.
    std::to_chars_result r = std::to_chars(pOut, pOut + kGigabytesTextMax, BytesToGigabytes(fBytes),
                                           std::chars_format::fixed, 2);
    return static_cast<std::size_t>(r.ptr - pOut);
}
