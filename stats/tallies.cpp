// Top-ten tallies: sums of files and bytes, and the ten largest machines by size.
#include "stats/tallies.h"

#include <cstring>

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
#include <emmintrin.h>
#endif

#include "output/gigabytes.h"
#include "output/log_text.h"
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

static constexpr char kHead[] = "Checked ";
static constexpr char kMiddle[] = " (";
static constexpr char kTail[] = " GB shared)\n";
static constexpr std::size_t kLongestCheckedLine =
    sizeof kHead + kMachineNameSize + sizeof kMiddle + kGigabytesTextMax + sizeof kTail;
static_assert(kLongestCheckedLine <= kTextOutputCarry, "a line fits the carry past a whole write");

// "Checked NAME (N.NN GB shared)", written in place at p, which has room for kLongestCheckedLine
// bytes, for a terminal or not; returns its end. One line for each machine is the hot path.
static inline char* PutCheckedLine(char* p, const char* szName, float fTotalSize, bool bTerminal) {
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    p += CopyLogText(p, szName, kMachineNameSize, bTerminal);
    std::memcpy(p, kMiddle, sizeof kMiddle - 1);
    p += sizeof kMiddle - 1;
    p += FormatGigabytes(p, fTotalSize);
    std::memcpy(p, kTail, sizeof kTail - 1);
    return p + sizeof kTail - 1;
}

static void WriteCheckedLine(const char* szName, float fTotalSize, TextOutput& sOut) {
    FinishLine(sOut, PutCheckedLine(BeginLine(sOut, kLongestCheckedLine), szName, fTotalSize,
                                    sOut.bTerminal));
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

#if defined(__SSE2__) && !defined(GLIMMER_PLAIN_PATHS)
// The seven tallies of a run of machines, in vector lanes: category sums and last ranked sizes of
// categories 0-3 and 4-5 (its two upper lanes 0, so that they never rank), the overall ones
// alone; the file sums in 64-bit lanes, two categories a vector. Nearly every machine ranks
// nowhere, so the last ranked sizes change rarely.
struct TallyLanes {
    __m128 vSize03, vSize45;
    __m128i vFiles01, vFiles23, vFiles45;
    __m128 vLast03, vLast45;
    float fAllSize, fAllLast;
    std::int64_t nAllFiles;
};

// The low two signed 32-bit lanes of v as two 64-bit lanes, and the high two (SSE2 has no
// sign-extending move).
static inline __m128i WidenLow(__m128i v) {
    return _mm_unpacklo_epi32(v, _mm_srai_epi32(v, 31));
}
static inline __m128i WidenHigh(__m128i v) {
    return _mm_unpackhi_epi32(v, _mm_srai_epi32(v, 31));
}

static void LoadLastRanked(TallyLanes& sLanes) {
    auto Last = [](int k) { return sCategory[k].fTopSize[kTopTenSize - 1]; };
    sLanes.vLast03 = _mm_setr_ps(Last(0), Last(1), Last(2), Last(3));
    sLanes.vLast45 = _mm_setr_ps(Last(4), Last(5), 0.0f, 0.0f);
    sLanes.fAllLast = sAll.fTopSize[kTopTenSize - 1];
}

static TallyLanes LoadTallyLanes() {
    TallyLanes sLanes;
    auto Size = [](int k) { return sCategory[k].fSize; };
    auto Files = [](int k) { return sCategory[k].nFiles; };
    sLanes.vSize03 = _mm_setr_ps(Size(0), Size(1), Size(2), Size(3));
    sLanes.vSize45 = _mm_setr_ps(Size(4), Size(5), 0.0f, 0.0f);
    sLanes.vFiles01 = _mm_set_epi64x(Files(1), Files(0));
    sLanes.vFiles23 = _mm_set_epi64x(Files(3), Files(2));
    sLanes.vFiles45 = _mm_set_epi64x(Files(5), Files(4));
    sLanes.fAllSize = sAll.fSize;
    sLanes.nAllFiles = sAll.nFiles;
    LoadLastRanked(sLanes);
    return sLanes;
}

static void StoreTallyLanes(const TallyLanes& sLanes) {
    float afSize[8];
    std::int64_t anFiles[kCategoryCount];
    _mm_storeu_ps(afSize, sLanes.vSize03);
    _mm_storeu_ps(afSize + 4, sLanes.vSize45);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles), sLanes.vFiles01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles + 2), sLanes.vFiles23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles + 4), sLanes.vFiles45);
    for (int k = 0; k < kCategoryCount; ++k) {
        sCategory[k].fSize = afSize[k];
        sCategory[k].nFiles = anFiles[k];
    }
    sAll.fSize = sLanes.fAllSize;
    sAll.nFiles = sLanes.nAllFiles;
}

// Ranks the machine in each tally whose bit is set in mBeats, with the sizes it was compared by.
static void RankFlagged(const MachineRecord* psMachine, __m128 vCat03, __m128 vCat45,
                        float fTotalSize, int mBeats) {
    float afCat[8];
    _mm_storeu_ps(afCat, vCat03);
    _mm_storeu_ps(afCat + 4, vCat45);
    for (int k = 0; k < kCategoryCount; ++k) {
        if ((mBeats >> k & 1) != 0) {
            RankMachine(sCategory[k], psMachine, afCat[k]);
        }
    }
    if ((mBeats >> kCategoryCount & 1) != 0) {
        RankMachine(sAll, psMachine, fTotalSize);
    }
}

void CheckMachines(const MachineRecord* psMachines, std::int32_t nCount, TextOutput& sOut) {
    TallyLanes s = LoadTallyLanes();
    const bool bTerminal = sOut.bTerminal;
    char* p = LineCursor(sOut);
    for (std::int32_t i = 0; i < nCount; ++i) {
        const MachineRecord* ps = psMachines + i;
        // Each field is read once: the service may rewrite the record meanwhile.
        __m128 vCat03 = _mm_loadu_ps(ps->fCatSize);
        __m128 vCat45 =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ps->fCatSize + 4)));
        __m128i vFiles03 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ps->nCatFiles));
        __m128i vFiles45 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ps->nCatFiles + 4));
        float fTotalSize = ps->fTotalSize;
        std::int32_t nTotalFiles = ps->nTotalFiles;
        s.vSize03 = _mm_add_ps(s.vSize03, vCat03);
        s.vSize45 = _mm_add_ps(s.vSize45, vCat45);
        s.vFiles01 = _mm_add_epi64(s.vFiles01, WidenLow(vFiles03));
        s.vFiles23 = _mm_add_epi64(s.vFiles23, WidenHigh(vFiles03));
        s.vFiles45 = _mm_add_epi64(s.vFiles45, WidenLow(vFiles45));
        s.fAllSize = s.fAllSize + fTotalSize;
        s.nAllFiles += nTotalFiles;
        int mBeats = _mm_movemask_ps(_mm_cmpgt_ps(vCat03, s.vLast03)) |
                     _mm_movemask_ps(_mm_cmpgt_ps(vCat45, s.vLast45)) << 4 |
                     (fTotalSize > s.fAllLast) << kCategoryCount;
        if (mBeats != 0) [[unlikely]] {
            RankFlagged(ps, vCat03, vCat45, fTotalSize, mBeats);
            LoadLastRanked(s);
        }
        p = PutCheckedLine(RoomForLine(sOut, p, kLongestCheckedLine), ps->szName, fTotalSize,
                           bTerminal);
        p = LineWritten(sOut, bTerminal, p);
    }
    SetLineCursor(sOut, p);
    StoreTallyLanes(s);
}
#else
void CheckMachines(const MachineRecord* psMachines, std::int32_t nCount, TextOutput& sOut) {
    for (std::int32_t i = 0; i < nCount; ++i) {
        CheckMachine(psMachines + i, sOut);
    }
}
#endif

void ResetTallies() {
    for (CategoryStats& s : sCategory) {
        s = CategoryStats{};
    }
    sAll = CategoryStats{};
}
