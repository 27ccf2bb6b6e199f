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

// "Checked NAME (SIZE GB shared)", written in place at p, which has room for kLongestCheckedLine
// bytes, for a terminal or not, the size by fPutSize(pAt), which returns its length; returns the
// line's end. One line for each machine is the hot path.
template <typename PutSize>
static inline char* PutCheckedLineWith(char* p, const char* szName, bool bTerminal,
                                       PutSize fPutSize) {
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    p += CopyLogText(p, szName, kMachineNameSize, bTerminal);
    std::memcpy(p, kMiddle, sizeof kMiddle - 1);
    p += sizeof kMiddle - 1;
    p += fPutSize(p);
    std::memcpy(p, kTail, sizeof kTail - 1);
    return p + sizeof kTail - 1;
}

static inline char* PutCheckedLine(char* p, const char* szName, float fTotalSize, bool bTerminal) {
    return PutCheckedLineWith(p, szName, bTerminal,
                              [fTotalSize](char* pAt) { return FormatGigabytes(pAt, fTotalSize); });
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
// The seven tallies of a run of machines, in vector lanes: the sums and last ranked sizes of
// categories 0-3, and of categories 4-5 with the overall tally's in lane 2 (lane 3 stays 0, so that
// it never ranks); the file sums in 64-bit lanes, two categories a vector, the overall one alone.
// Nearly every machine ranks nowhere, so the last ranked sizes change rarely.
struct TallyLanes {
    __m128 vSize03, vSize45All;
    __m128i vFiles01, vFiles23, vFiles45;
    __m128 vLast03, vLast45All;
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
    auto Last = [](const CategoryStats& sStats) { return sStats.fTopSize[kTopTenSize - 1]; };
    sLanes.vLast03 =
        _mm_setr_ps(Last(sCategory[0]), Last(sCategory[1]), Last(sCategory[2]), Last(sCategory[3]));
    sLanes.vLast45All = _mm_setr_ps(Last(sCategory[4]), Last(sCategory[5]), Last(sAll), 0.0f);
}

static TallyLanes LoadTallyLanes() {
    TallyLanes sLanes;
    auto Size = [](int k) { return sCategory[k].fSize; };
    auto Files = [](int k) { return sCategory[k].nFiles; };
    sLanes.vSize03 = _mm_setr_ps(Size(0), Size(1), Size(2), Size(3));
    sLanes.vSize45All = _mm_setr_ps(Size(4), Size(5), sAll.fSize, 0.0f);
    sLanes.vFiles01 = _mm_set_epi64x(Files(1), Files(0));
    sLanes.vFiles23 = _mm_set_epi64x(Files(3), Files(2));
    sLanes.vFiles45 = _mm_set_epi64x(Files(5), Files(4));
    sLanes.nAllFiles = sAll.nFiles;
    LoadLastRanked(sLanes);
    return sLanes;
}

static void StoreTallyLanes(const TallyLanes& sLanes) {
    float afSize[8];
    std::int64_t anFiles[kCategoryCount];
    _mm_storeu_ps(afSize, sLanes.vSize03);
    _mm_storeu_ps(afSize + 4, sLanes.vSize45All);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles), sLanes.vFiles01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles + 2), sLanes.vFiles23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anFiles + 4), sLanes.vFiles45);
    for (int k = 0; k < kCategoryCount; ++k) {
        sCategory[k].fSize = afSize[k];
        sCategory[k].nFiles = anFiles[k];
    }
    sAll.fSize = afSize[kCategoryCount];
    sAll.nFiles = sLanes.nAllFiles;
}

// Ranks the machine in each tally whose size beats its last ranked one, with the sizes it was
// compared by (the overall size in lane 2 of vCat45All).
static void RankBeaten(const TallyLanes& sLanes, const MachineRecord* psMachine, __m128 vCat03,
                       __m128 vCat45All) {
    int mBeats = _mm_movemask_ps(_mm_cmpgt_ps(vCat03, sLanes.vLast03)) |
                 _mm_movemask_ps(_mm_cmpgt_ps(vCat45All, sLanes.vLast45All)) << 4;
    float afCat[8];
    _mm_storeu_ps(afCat, vCat03);
    _mm_storeu_ps(afCat + 4, vCat45All);
    for (int k = 0; k < kCategoryCount; ++k) {
        if ((mBeats >> k & 1) != 0) {
            RankMachine(sCategory[k], psMachine, afCat[k]);
        }
    }
    if ((mBeats >> kCategoryCount & 1) != 0) {
        RankMachine(sAll, psMachine, afCat[kCategoryCount]);
    }
}

// One machine into the tallies; returns its overall size as tallied. Each field is read once:
// the service may rewrite the record meanwhile.
static inline float TallyMachine(TallyLanes& s, const MachineRecord* ps) {
    __m128 vCat03 = _mm_loadu_ps(ps->fCatSize);
    __m128 vAll = _mm_load_ss(&ps->fTotalSize);
    __m128 vCat45All = _mm_movelh_ps(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ps->fCatSize + 4))),
        vAll);
    __m128i vFiles03 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ps->nCatFiles));
    __m128i vFiles45 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ps->nCatFiles + 4));
    s.vSize03 = _mm_add_ps(s.vSize03, vCat03);
    s.vSize45All = _mm_add_ps(s.vSize45All, vCat45All);
    s.vFiles01 = _mm_add_epi64(s.vFiles01, WidenLow(vFiles03));
    s.vFiles23 = _mm_add_epi64(s.vFiles23, WidenHigh(vFiles03));
    s.vFiles45 = _mm_add_epi64(s.vFiles45, WidenLow(vFiles45));
    s.nAllFiles += ps->nTotalFiles;
    __m128 vBeats =
        _mm_or_ps(_mm_cmpgt_ps(vCat03, s.vLast03), _mm_cmpgt_ps(vCat45All, s.vLast45All));
    if (_mm_movemask_ps(vBeats) != 0) [[unlikely]] {
        RankBeaten(s, ps, vCat03, vCat45All);
        LoadLastRanked(s);
    }
    return _mm_cvtss_f32(vAll);
}

// The Checked line of a machine whose size is size I of sSizes, at p, with room made first.
template <int I>
static inline char* PutCheckedLineOfPair(TextOutput& sOut, char* p, const char* pWholeEnd,
                                         const char* szName, const GigabytesPair& sSizes,
                                         float fTotalSize, bool bTerminal) {
    p = PutCheckedLineWith(RoomForLine(sOut, p, pWholeEnd), szName, bTerminal, [&](char* pAt) {
        return PutGigabytesOfPair<I>(pAt, sSizes, fTotalSize);
    });
    return LineWritten(sOut, bTerminal, p);
}

void CheckMachines(const MachineRecord* psMachines, std::int32_t nCount, TextOutput& sOut) {
    TallyLanes s = LoadTallyLanes();
    const bool bTerminal = sOut.bTerminal;
    const char* const pWholeEnd = WholeWriteEnd(sOut);
    char* p = LineCursor(sOut);
    // Two machines at a time, each tallied in turn (the second compared with what the first
    // ranked), then their two lines, whose sizes are formatted together.
    std::int32_t i = 0;
    for (; nCount - i >= 2; i += 2) {
        const MachineRecord* ps = psMachines + i;
        float fTotal0 = TallyMachine(s, ps);
        float fTotal1 = TallyMachine(s, ps + 1);
        GigabytesPair sSizes = PrepareGigabytesPair(fTotal0, fTotal1);
        p = PutCheckedLineOfPair<0>(sOut, p, pWholeEnd, ps[0].szName, sSizes, fTotal0, bTerminal);
        p = PutCheckedLineOfPair<1>(sOut, p, pWholeEnd, ps[1].szName, sSizes, fTotal1, bTerminal);
    }
    if (i < nCount) {
        const MachineRecord* ps = psMachines + i;
        float fTotal = TallyMachine(s, ps);
        GigabytesPair sSizes = PrepareGigabytesPair(fTotal, 0.0f);
        p = PutCheckedLineOfPair<0>(sOut, p, pWholeEnd, ps->szName, sSizes, fTotal, bTerminal);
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
