// Attaching to the service's segments, reading its control block and records, counting its
// machines, and letting go of it all.
#include "service/service_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/diagnostics.h"
#include "output/text_output.h"
#include "platform/platform.h"

// What the run holds of the service, from OpenSharedData to CloseSharedData.
static SegmentView sGlimmerControlView;
static SegmentView sNameView[kCategoryCount];
static SegmentView sDirView[kCategoryCount];
static SegmentView sAllMachinesView;
// The control block as read: a copy on POSIX, the view itself on Windows. nGlimmerControl bytes.
static GlimmerControl sGlimmerControlCopy;
static const GlimmerControl* psGlimmerControl;
static std::size_t nGlimmerControl;
std::int32_t nMachines;

void ReportStatError(TextOutput& sOut, int nLine, const char* szLabel) {
    PutLiteral(sOut, "Stat Error (line ");
    PutInt(sOut, nLine);
    PutLiteral(sOut, "): ");
    PutBytes(sOut, szLabel, std::strlen(szLabel));
    PutLiteral(sOut, " -- Make sure Glimmerquarry is running");
    EndLine(sOut);
    FlushTextOutput(sOut);
}

// Opens a segment and attaches to it. False with bOpened when it exists but cannot be attached.
static bool AttachNamedSegment(const char* szName, SegmentUse eUse, SegmentView& sView,
                               bool& bOpened) {
    SegmentHandle h = OpenSegment(szName);
    bOpened = h != nullptr;
    return bOpened && AttachSegment(h, eUse, sView);
}

// A category segment is held, not read. One that is not there, or that this account may not
// open, is no failure (true, nothing attached); one that exists but will not map is, and so is an
// open that failed for another reason, such as too many open files.
static bool AttachCategorySegment(const char* szName, SegmentView& sView, bool& bOpened) {
    if (AttachNamedSegment(szName, SegmentUse::kHold, sView, bOpened)) {
        return true;
    }
    return !bOpened && (errno == ENOENT || errno == EACCES);
}

const void* ReadHeldBytes(const SegmentView& sView, std::size_t nOffset, std::size_t nBytes,
                          void* pBuffer) {
    std::size_t nRead = 0;
    const void* p = ReadSegment(sView, nOffset, nBytes, pBuffer, nRead);
    if (p == nullptr || nRead == nBytes) {
        return p;
    }
    if (nOffset + nRead < sView.nHeldBytes) {
        // Short of the size measured at attach: the service shrank the segment.
        errno = 0;
        return nullptr;
    }
    // Past the segment's end, inside its last page: the zeros a view shows there.
    std::memset(static_cast<char*>(pBuffer) + nRead, 0, nBytes - nRead);
    return pBuffer;
}

// The control block, read once: only szBaseDir is used, and only the bytes the view holds.
static bool ReadControlBlock() {
    nGlimmerControl = sGlimmerControlView.nViewSize < sizeof sGlimmerControlCopy
                          ? sGlimmerControlView.nViewSize
                          : sizeof sGlimmerControlCopy;
    psGlimmerControl = static_cast<const GlimmerControl*>(
        ReadHeldBytes(sGlimmerControlView, 0, nGlimmerControl, &sGlimmerControlCopy));
    return psGlimmerControl != nullptr;
}

bool FormDatabasePath(const char* szBaseDir, std::size_t nBaseDirLength,
                      char (&szPath)[kPathBufferSize]) {
    static constexpr char kDataDir[] = "data";
    std::size_t nFileName = std::strlen(kDatabaseFileName);
    std::size_t nTotal = nBaseDirLength + 1 + (sizeof kDataDir - 1) + 1 + nFileName + 1;
    if (nTotal > kPathBufferSize) {
        return false;
    }
    char* p = szPath;
    std::memcpy(p, szBaseDir, nBaseDirLength);
    p += nBaseDirLength;
    *p++ = kDirSeparator;
    std::memcpy(p, kDataDir, sizeof kDataDir - 1);
    p += sizeof kDataDir - 1;
    *p++ = kDirSeparator;
    std::memcpy(p, kDatabaseFileName, nFileName + 1);
    return true;
}

std::int32_t CountMachines(std::int64_t nFileLength, std::size_t nViewSize) {
    std::uint64_t nInFile = static_cast<std::uint64_t>(nFileLength) / kMachineRecordSize;
    std::uint64_t nInView = nViewSize / kMachineRecordSize;
    std::uint64_t nCount = nInFile < nInView ? nInFile : nInView;
    return nCount > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(nCount);
}

bool StoresTheRecords(std::int32_t nCount, std::uint64_t nStoredBytes) {
    std::uint64_t nWalk = static_cast<std::uint64_t>(nCount) * kMachineRecordSize;
    return nWalk <= 2 * nStoredBytes + kUnstoredRecordBytes;
}

static constexpr char kShrankReason[] = "the service shrank it while it was read";

// The "Stat Error" line, then the reason on standard error; always false, for the caller to return.
static bool FailOpen(TextOutput& sOut, int nLine, const char* szLabel, const char* szWhat,
                     const char* szObject, int errNumber, const char* szReason = nullptr) {
    ReportStatError(sOut, nLine, szLabel);
    PrintCannot(szWhat, szObject, errNumber, szReason);
    return false;
}

// A segment that is not there, or that will not attach, or whose read came up short.
static bool FailSegment(TextOutput& sOut, int nLine, const char* szLabel, const char* szSegment,
                        const char* szWhat) {
    int errNumber = errno;
    return FailOpen(sOut, nLine, szLabel, szWhat, SegmentPlace(szSegment), errNumber,
                    errNumber == 0 ? kShrankReason : nullptr);
}

// Says so when the database file lists records past the end of what the segment holds: they are
// counted as the zeros a view shows there.
static void WarnOfRecordsPastSegment(std::int64_t nFileLength) {
    std::uint64_t nListed = static_cast<std::uint64_t>(nFileLength) / kMachineRecordSize;
    std::uint64_t nHeld = sAllMachinesView.nHeldBytes / kMachineRecordSize;
    if (nListed > nHeld) {
        char szText[160];
        std::snprintf(szText, sizeof szText, "%s lists %llu records, the segment holds %llu",
                      kDatabaseFileName, static_cast<unsigned long long>(nListed),
                      static_cast<unsigned long long>(nHeld));
        PrintWarning(szText);
    }
}

// The database file's length fixes the count; an unmeasurable file is an error, not an empty
// network, so that a good page is not replaced by an empty one.
static bool CountDatabaseRecords(TextOutput& sOut) {
    std::size_t nBaseDirRoom =
        nGlimmerControl > kBaseDirOffset ? nGlimmerControl - kBaseDirOffset : 0;
    std::size_t nBaseDir = BoundedLength(psGlimmerControl->szBaseDir, nBaseDirRoom);
    char szPath[kPathBufferSize];
    if (nBaseDir == nBaseDirRoom) {
        return FailOpen(sOut, kStatErrorDbFile, kDatabaseFileName, "form the path of",
                        kDatabaseFileName, 0, "the base directory in the control block has no end");
    }
    if (!FormDatabasePath(psGlimmerControl->szBaseDir, nBaseDir, szPath)) {
        return FailOpen(sOut, kStatErrorDbFile, kDatabaseFileName, "form the path of",
                        kDatabaseFileName, 0, "the base directory is too long");
    }
    std::int64_t nLength = FileLength(szPath);
    if (nLength < 0) {
        return FailOpen(sOut, kStatErrorDbFile, kDatabaseFileName, "open", szPath, errno);
    }
    WarnOfRecordsPastSegment(nLength);
    std::int32_t nCount = CountMachines(nLength, sAllMachinesView.nViewSize);
    if (!StoresTheRecords(nCount, sAllMachinesView.nStoredBytes)) {
        static char szReason[160];
        std::snprintf(szReason, sizeof szReason,
                      "a sparse object: it stores %llu bytes of the %llu that %ld records take",
                      static_cast<unsigned long long>(sAllMachinesView.nStoredBytes),
                      static_cast<unsigned long long>(nCount) * kMachineRecordSize,
                      static_cast<long>(nCount));
        return FailOpen(sOut, kStatErrorDatabase, "psAllMachines", "read the segment",
                        SegmentPlace(kDatabaseSegment), 0, szReason);
    }
    nMachines = nCount;
    return true;
}

bool OpenSharedData(TextOutput& sOut) {
    bool bOpened = false;
    if (!AttachNamedSegment(kControlSegment, SegmentUse::kRead, sGlimmerControlView, bOpened)) {
        return FailSegment(sOut, kStatErrorControl, "psGlimmerControl", kControlSegment,
                           bOpened ? "map the segment" : "open the segment");
    }
    if (!ReadControlBlock()) {
        return FailSegment(sOut, kStatErrorControl, "psGlimmerControl", kControlSegment,
                           "read the segment");
    }
    for (int k = 0; k < kCategoryCount; ++k) {
        if (!AttachCategorySegment(kNameSegments[k], sNameView[k], bOpened)) {
            return FailSegment(sOut, kStatErrorName, "Name[x]!=NULL", kNameSegments[k],
                               bOpened ? "map the segment" : "open the segment");
        }
        if (!AttachCategorySegment(kDirSegments[k], sDirView[k], bOpened)) {
            return FailSegment(sOut, kStatErrorDir, "Dir[x]!=NULL", kDirSegments[k],
                               bOpened ? "map the segment" : "open the segment");
        }
    }
    // Read-only, although the service maps it read-write: the tool never writes the database.
    if (!AttachNamedSegment(kDatabaseSegment, SegmentUse::kRead, sAllMachinesView, bOpened)) {
        return FailSegment(sOut, kStatErrorDatabase, "psAllMachines", kDatabaseSegment,
                           bOpened ? "map the segment" : "open the segment");
    }
    return CountDatabaseRecords(sOut);
}

void ReportDatabaseLost(TextOutput& sOut) {
    FailSegment(sOut, kStatErrorDatabase, "psAllMachines", kDatabaseSegment, "read the segment");
}

const MachineRecord* ReadMachines(std::int32_t iFirst, std::int32_t nCount,
                                  MachineRecord* psBuffer) {
    return static_cast<const MachineRecord*>(
        ReadHeldBytes(sAllMachinesView, static_cast<std::size_t>(iFirst) * kMachineRecordSize,
                      static_cast<std::size_t>(nCount) * kMachineRecordSize, psBuffer));
}

void CloseSharedData() {
    for (int k = 0; k < kCategoryCount; ++k) {
        DetachSegment(sNameView[k]);
        DetachSegment(sDirView[k]);
    }
    DetachSegment(sGlimmerControlView);
    DetachSegment(sAllMachinesView);
    psGlimmerControl = nullptr;
    nGlimmerControl = 0;
    nMachines = 0;
}
