// What must hold after any input: shared by the fuzz targets, which abort on a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/text_output.h"
#include "service/service_layout.h"
#include "stats/tallies.h"

// The platform's text mode, as the reference expansions read it: CR LF is one line end on Windows.
#ifdef _WIN32
inline constexpr bool kTextModeCrLf = true;
#else
inline constexpr bool kTextModeCrLf = false;
#endif

#define FUZZ_CHECK(bCondition)                                                                     \
    do {                                                                                           \
        if (!(bCondition)) {                                                                       \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #bCondition, __FILE__,         \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Output captured in a temporary file, reused from input to input.
struct CapturedOutput {
    std::FILE* pFile = nullptr;
    TextOutput* psOut = nullptr;
};
TextOutput& StartCapture(CapturedOutput& sCapture);
std::string EndCapture(CapturedOutput& sCapture);

// Records of an input, copied to aligned storage; a trailing partial record is dropped, as the
// run drops it.
std::vector<MachineRecord> RecordsFrom(const std::uint8_t* pData, std::size_t nSize);

// Checks every machine into fresh tallies (nMachines set, as the run sets it), alongside the
// literal ranking walk, and checks the "Checked" lines and every tally's rules.
void CheckAllAndVerify(const std::vector<MachineRecord>& aRecords, CapturedOutput& sCapture);

// Every tally's list, written alone, must be one well-formed line per filled slot that shows
// exactly that slot's machine and size.
void VerifyListLines(CapturedOutput& sCapture);
