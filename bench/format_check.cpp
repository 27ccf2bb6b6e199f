// Every one of the 2^32 floats through the size format against its std::to_chars reference:
// too long for the unit tests, run by hand after a change to the format.
// Usage: format_check [THREADS]   (default 8; prints the count of floats that differ, and the
// first few of them)
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "output/gigabytes.h"
#include "output/gigabytes_reference.h"

namespace {

std::atomic<std::uint64_t> nDiffering{0};
std::atomic<int> nShown{0};

void CheckRange(std::uint64_t nFirst, std::uint64_t nEnd) {
    char acFast[kGigabytesTextMax], acSlow[kGigabytesTextMax];
    std::uint64_t nLocal = 0;
    for (std::uint64_t nBits = nFirst; nBits < nEnd; ++nBits) {
        auto n32 = static_cast<std::uint32_t>(nBits);
        float f;
        std::memcpy(&f, &n32, sizeof f);
        std::size_t nFast = FormatGigabytes(acFast, f);
        std::size_t nSlow = FormatGigabytesSlow(acSlow, f);
        if (nFast != nSlow || std::memcmp(acFast, acSlow, nFast) != 0) {
            ++nLocal;
            if (nShown.fetch_add(1) < 10) {
                std::printf("0x%08X: %.*s, reference %.*s\n", n32, static_cast<int>(nFast), acFast,
                            static_cast<int>(nSlow), acSlow);
            }
        }
    }
    nDiffering += nLocal;
}

} // namespace

int main(int nArgs, char** aszArgs) {
    unsigned nThreads = nArgs > 1 ? static_cast<unsigned>(std::atoi(aszArgs[1])) : 8;
    if (nThreads == 0) {
        nThreads = 1;
    }
    const std::uint64_t kAll = std::uint64_t{1} << 32;
    // Slices far smaller than a thread's share, dealt in turn, so that no thread gets all the slow
    // ones (nan, inf and the widest sizes go through std::to_chars).
    const std::uint64_t kSlice = std::uint64_t{1} << 20;
    std::atomic<std::uint64_t> nNext{0};
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < nThreads; ++i) {
        aThreads.emplace_back([&] {
            for (std::uint64_t n; (n = nNext.fetch_add(kSlice)) < kAll;) {
                CheckRange(n, n + kSlice);
            }
        });
    }
    for (std::thread& t : aThreads) {
        t.join();
    }
    std::printf("%llu of 4294967296 floats differ from std::to_chars\n",
                static_cast<unsigned long long>(nDiffering.load()));
    return nDiffering != 0 ? 1 : 0;
}
