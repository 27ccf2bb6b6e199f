// Top-ten tallies: sums of files and bytes, and the ten largest machines by size.
#include "stats/tallies.h"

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

void AddToTopTen(CategoryStats& sStats, const MachineRecord* psMachine, float fSize,
                 std::int32_t nFiles) {
    // The sum wraps as the 32-bit counter it is, rather than overflowing into undefined behaviour.
    sStats.nFiles = static_cast<std::int32_t>(static_cast<std::uint32_t>(sStats.nFiles) +
                                              static_cast<std::uint32_t>(nFiles));
    sStats.fSize = sStats.fSize + fSize;

    // The slot by size first: a machine that ranks nowhere then costs no name compares. A machine
    // of the same name anywhere in slots 0..iSlot keeps the ranking as it is.
    int iSlot = 0;
    while (iSlot < kTopTenSize && !(fSize > sStats.fTopSize[iSlot])) {
        ++iSlot;
    }
    if (iSlot == kTopTenSize) {
        return;
    }
    for (int i = 0; i <= iSlot; ++i) {
        const MachineRecord* psRanked = sStats.psTopMachine[i];
        if (psRanked != nullptr && SameMachineName(psRanked->szName, psMachine->szName)) {
            return;
        }
    }
    for (int i = kTopTenSize - 1; i > iSlot; --i) {
        sStats.fTopSize[i] = sStats.fTopSize[i - 1];
        sStats.psTopMachine[i] = sStats.psTopMachine[i - 1];
    }
    sStats.fTopSize[iSlot] = fSize;
    sStats.psTopMachine[iSlot] = psMachine;
}

void CheckMachine(const MachineRecord* psMachine, TextOutput& sOut) {
    for (int k = 0; k < kCategoryCount; ++k) {
        AddToTopTen(sCategory[k], psMachine, psMachine->fCatSize[k], psMachine->nCatFiles[k]);
    }
    // The service may rewrite the record meanwhile: the line shows the size that was tallied.
    float fTotalSize = psMachine->fTotalSize;
    AddToTopTen(sAll, psMachine, fTotalSize, psMachine->nTotalFiles);

    PutLiteral(sOut, "Checked ");
    PutBytes(sOut, psMachine->szName, BoundedLength(psMachine->szName, kMachineNameSize));
    PutLiteral(sOut, " (");
    PutGigabytes(sOut, fTotalSize);
    PutLiteral(sOut, " GB shared)");
    EndLine(sOut);
}

void ResetTallies() {
    for (CategoryStats& s : sCategory) {
        s = CategoryStats{};
    }
    sAll = CategoryStats{};
}
