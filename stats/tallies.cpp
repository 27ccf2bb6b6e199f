// Top-ten tallies: sums of files and bytes, and the ten largest machines by size.
#include "stats/tallies.h"
#include "output/gigabytes.h"
#include "output/log_text.h"

#include <cstring>

#include "output/gigabytes.h"
#include "output/text_output.h"

CategoryStats sCategory[kCategoryCount];
CategoryStats sAll;

static unsigned char ToLowerAscii(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool SameMachineName(const char* szA, const char* szB) {
    for (std::size_t i = 0; i < kMachineNameSize; ++i) {
        unsigned char a = ToLowerAscii(szA[i]);
        if (a != ToLowerAscii(szB[i])) {
            return false;
        }
        if (a == '\0') {
            return true;
        }
    }
    return true;
}

void RankMachine(CategoryStats& sStats, const MachineRecord* psMachine, float fSize) {
    // The slot by size first: a machine that ranks nowhere then costs no name compares. A machine
    // of the same name anywhere in slots 0..iSlot keeps the ranking as it is.
    int iSlot = 0;
    while (iSlot < kTopTenSize && !(fSize > sStats.fTopSize[iSlot])) {
        ++iSlot;
    }
    if (iSlot == kTopTenSize) {
        return;
    }
    for (int i = 0; i <= iSlot && sStats.fTopSize[i] != 0.0f; ++i) {
        if (SameMachineName(sStats.asTopMachine[i].szName, psMachine->szName)) {
            return;
        }
    }
    for (int i = kTopTenSize - 1; i > iSlot; --i) {
        sStats.fTopSize[i] = sStats.fTopSize[i - 1];
    }
    std::memmove(&sStats.asTopMachine[iSlot + 1], &sStats.asTopMachine[iSlot],
                 sizeof(MachineRecord) * static_cast<std::size_t>(kTopTenSize - 1 - iSlot));
    sStats.fTopSize[iSlot] = fSize;
    sStats.asTopMachine[iSlot] = *psMachine;
}

// "Checked NAME (N.NN GB shared)", written in place: one line for each machine is the hot path.
static void WriteCheckedLine(const char* szName, float fTotalSize, TextOutput& sOut) {
    static constexpr char kHead[] = "Checked ";
    static constexpr char kMiddle[] = " (";
    static constexpr char kTail[] = " GB shared)\n";
    static constexpr std::size_t kLongest =
        sizeof kHead + kMachineNameSize + sizeof kMiddle + kGigabytesTextMax + sizeof kTail;
    char* p = BeginLine(sOut, kLongest);
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    p += CopyLogText(p, szName, kMachineNameSize);
    std::memcpy(p, kMiddle, sizeof kMiddle - 1);
    p += sizeof kMiddle - 1;
    p += FormatGigabytes(p, fTotalSize);
    std::memcpy(p, kTail, sizeof kTail - 1);
    p += sizeof kTail - 1;
    FinishLine(sOut, p);
}

void CheckMachine(const MachineRecord* psMachine, TextOutput& sOut) {
    for (int k = 0; k < kCategoryCount; ++k) {
        AddToTopTen(sCategory[k], psMachine, psMachine->fCatSize[k], psMachine->nCatFiles[k]);
    }
    // The service may rewrite the record meanwhile: the line shows the size that was tallied.
    float fTotalSize = psMachine->fTotalSize;
    AddToTopTen(sAll, psMachine, fTotalSize, psMachine->nTotalFiles);

    WriteCheckedLine(psMachine->szName, fTotalSize, sOut);
}

void ResetTallies() {
    for (CategoryStats& s : sCategory) {
        s = CategoryStats{};
    }
    sAll = CategoryStats{};
}
