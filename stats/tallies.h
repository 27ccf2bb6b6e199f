// The seven share tallies with their top-ten rankings, and checking one machine into them.
#pragma once

#include <cstdint>

#include "service/service_data.h"
#include "service/text_output.h"

inline constexpr int kTopTenSize = 10; // machines ranked per tally

// One tally. Filled slots come first, each with a size above 0; an empty slot is 0.0 and null.
struct CategoryStats {
    std::int32_t nFiles;
    float fSize;
    float fTopSize[kTopTenSize];
    const MachineRecord* psTopMachine[kTopTenSize];
};

extern CategoryStats sCategory[kCategoryCount];
extern CategoryStats sAll;

// Machine names compared as the ranking compares them: ASCII case ignored, at most 64 bytes.
bool SameMachineName(const char* szA, const char* szB);

void AddToTopTen(CategoryStats& sStats, const MachineRecord* psMachine, float fSize,
                 std::int32_t nFiles);

// Adds the machine to every tally and writes its "Checked" line to sOut.
void CheckMachine(const MachineRecord* psMachine, TextOutput& sOut);

// Empties every tally, as at process start.
void ResetTallies();
