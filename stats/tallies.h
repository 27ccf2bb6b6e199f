// The seven share tallies with their top-ten rankings, and checking one machine into them.
#pragma once

#include <cstdint>

#include "service/service_layout.h"

inline constexpr int kTopTenSize = 10; // machines ranked per tally

// One tally. Filled slots come first, each with a size above 0; an empty slot is 0.0 and zeros.
struct CategoryStats {
    // The file counts summed in 64 bits: 2^31 records of up to 2^31 files each cannot overflow
    // it, where a 32-bit sum wrapped to a negative total at ten million machines.
    std::int64_t nFiles;
    float fSize;
    float fTopSize[kTopTenSize];
    // Copies of the ranked machines, slot for slot with fTopSize: a record read from the service
    // lives only as long as the chunk it came in.
    MachineRecord asTopMachine[kTopTenSize];
};

extern CategoryStats sCategory[kCategoryCount];
extern CategoryStats sAll;

// Machine names compared as the ranking compares them: ASCII case ignored, at most 64 bytes.
bool SameMachineName(const char* szA, const char* szB);

// Ranks a machine whose size beats the last slot; the rest of AddToTopTen is inline below.
void RankMachine(CategoryStats& sStats, const MachineRecord* psMachine, float fSize);

inline void AddToTopTen(CategoryStats& sStats, const MachineRecord* psMachine, float fSize,
                        std::int32_t nFiles) {
    sStats.nFiles += nFiles;
    sStats.fSize = sStats.fSize + fSize;
    // Sizes are sorted, so most machines, once the list is full, are done with one compare.
    if (fSize > sStats.fTopSize[kTopTenSize - 1]) {
        RankMachine(sStats, psMachine, fSize);
    }
}

struct TextOutput;

// Adds the machine to every tally and writes its "Checked" line to sOut.
void CheckMachine(const MachineRecord* psMachine, TextOutput& sOut);

// CheckMachine on each of nCount records in turn, with the tallies' sums and last ranked sizes
// kept in registers through the run of records: the walk's hot loop.
void CheckMachines(const MachineRecord* psMachines, std::int32_t nCount, TextOutput& sOut);

// Empties every tally, as at process start.
void ResetTallies();
