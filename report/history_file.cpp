// Reads and replaces stats-history.csv: a regular file only, read as lines into the fixed store,
// written whole beside the old one and renamed over it.
#include "report/history_file.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "output/diagnostics.h"
#include "output/run_time.h"
#include "report/page_file.h"
#include "service/service_data.h"
#include "stats/tallies.h"

static History sHistory;
static HistoryLineReader sReader;
static bool bLoaded;
static bool bRefused; // what stands at the name was not read, and is left alone
static bool bKeepOld; // the old file is kept as kHistoryBadFile
static char acReadChunk[kTextOutputDefaultWrite];

static constexpr std::size_t kWarningSize = 4096 + 512; // a path and its reason, with room

void ForgetRunHistory() {
    bLoaded = false;
    bRefused = false;
    bKeepOld = false;
}

// The run's own line, from the tallies as the page shows them.
static void AddRunLine() {
    char acLine[kHistoryLineMax];
    std::int64_t anFiles[kCategoryCount];
    float afSize[kCategoryCount];
    for (int k = 0; k < kCategoryCount; ++k) {
        anFiles[k] = sCategory[k].nFiles;
        afSize[k] = sCategory[k].fSize;
    }
    std::size_t n = FormatHistoryLine(acLine, sHistory.nNow, nMachines, sAll.nFiles, sAll.fSize,
                                      anFiles, afSize);
    AddHistoryLine(sHistory, acLine, n);
}

// One warning for all the lines left out, and the old file kept, so that nothing goes unseen.
static void WarnSkips() {
    const HistorySkips& s = sHistory.sSkips;
    if (s.nUnparsed == 0 && s.nFuture == 0 && s.nOutOfOrder == 0) {
        return;
    }
    bKeepOld = true;
    static char szWarning[kWarningSize];
    std::snprintf(szWarning, sizeof szWarning,
                  "%s: left out %lu lines that do not parse, %lu later than this run, %lu out of "
                  "time order; the old file is kept as %s",
                  PathInFolder(kHistoryFile), static_cast<unsigned long>(s.nUnparsed),
                  static_cast<unsigned long>(s.nFuture), static_cast<unsigned long>(s.nOutOfOrder),
                  kHistoryBadFile);
    PrintWarning(szWarning);
}

static void WarnUnreadable(const char* szWhy, const char* szThen) {
    static char szWarning[kWarningSize];
    std::snprintf(szWarning, sizeof szWarning, "cannot read the history %s: %s; %s",
                  PathInFolder(kHistoryFile), szWhy, szThen);
    PrintWarning(szWarning);
}

static void ReadHistoryFile() {
    FileStamp sStamp;
    // As the template is opened: never a FIFO, a device or a folder, nor a link another account
    // planted.
    std::FILE* pFile = OpenRegularFile(kHistoryFile, true, sStamp);
    if (pFile == nullptr) {
        if (errno != ENOENT) {
            bRefused = true;
            WarnUnreadable(ReasonText(errno), "it is left as it is, and no history is kept");
        }
        return;
    }
    sReader = HistoryLineReader{};
    std::size_t n = 0;
    errno = 0;
    while (!sReader.bHeaderBad && (n = std::fread(acReadChunk, 1, sizeof acReadChunk, pFile)) > 0) {
        ReadHistoryChunk(sReader, sHistory, acReadChunk, n);
    }
    int errNumber = std::ferror(pFile) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(pFile);
    FinishHistoryRead(sReader, sHistory);
    static char szThen[128];
    std::snprintf(szThen, sizeof szThen, "it is kept as %s and a new history starts",
                  kHistoryBadFile);
    if (errNumber != 0 || sReader.bHeaderBad) {
        bKeepOld = true;
        StartHistory(sHistory, sHistory.nNow);
        WarnUnreadable(errNumber != 0 ? ReasonText(errNumber) : "its first line is not the header",
                       szThen);
        return;
    }
    WarnSkips();
}

const History& RunHistory() {
    if (!bLoaded) {
        bLoaded = true;
        bRefused = false;
        bKeepOld = false;
        StartHistory(sHistory, RunTime());
        ReadHistoryFile();
        AddRunLine();
    }
    return sHistory;
}

static void PutHistory(TextOutput& sOut) {
    PutLiteral(sOut, kHistoryHeader);
    EndLine(sOut);
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        const HistoryRow& sRow = sHistory.asRow[i];
        PutBytes(sOut, RowText(sHistory, sRow), sRow.nLength);
        EndLine(sOut);
    }
}

void SaveHistory(TextOutput& sHistoryOut) {
    if (!bLoaded || bRefused) {
        return;
    }
    // A second pass, named from the start, where the first file could not be given a name.
    for (bool bNamedOnly : {false, true}) {
        PageFiles sFiles = {};
        sFiles.szFile = kHistoryFile;
        sFiles.bWarnOnly = true;
        sFiles.bNamedOnly = bNamedOnly;
        if (!CreateReplacement(sFiles)) {
            return;
        }
        InitTextOutput(sHistoryOut, sFiles.pPage, false);
        PutHistory(sHistoryOut);
        if (CommitPage(sFiles, sHistoryOut, bKeepOld ? kHistoryBadFile : nullptr) !=
            PageCommit::kWriteNamed) {
            return;
        }
    }
}
