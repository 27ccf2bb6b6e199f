// Attaching to the service's segments, counting its machines, and letting go of it all.
#include "service/service_data.h"

#include <cstring>

#include "output/text_output.h"

const char* const kNameSegments[kCategoryCount] = {
    "Global\\qv72_musicname", "Global\\qv72_picturename", "Global\\qv72_moviename",
    "Global\\qv72_filesname", "Global\\qv72_docname",     "Global\\qv72_othername"};
const char* const kDirSegments[kCategoryCount] = {
    "Global\\qv72_musicdir", "Global\\qv72_picturedir", "Global\\qv72_moviedir",
    "Global\\qv72_filesdir", "Global\\qv72_docdir",     "Global\\qv72_otherdir"};

SegmentHandle hGlimmerControl;
const GlimmerControl* psGlimmerControl;
std::size_t nGlimmerControlView;
SegmentHandle hName[kCategoryCount];
const void* Name[kCategoryCount];
std::size_t nNameView[kCategoryCount];
SegmentHandle hDir[kCategoryCount];
const void* Dir[kCategoryCount];
std::size_t nDirView[kCategoryCount];
SegmentHandle hAllMachines;
const MachineRecord* psAllMachines;
std::size_t nAllMachinesView;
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

// Opens a segment and maps it whole; the view is null when it is missing or will not map.
static const void* AttachSegment(const char* szName, SegmentHandle& h, std::size_t& nView) {
    h = OpenSegment(szName);
    return h == nullptr ? nullptr : MapSegment(h, &nView);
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

// The database file's length fixes the count; an unmeasurable file is an error, not an empty
// network, so that a good page is not replaced by an empty one.
static bool CountDatabaseRecords() {
    std::size_t nBaseDirRoom =
        nGlimmerControlView > kBaseDirOffset ? nGlimmerControlView - kBaseDirOffset : 0;
    if (nBaseDirRoom > kPathBufferSize) {
        nBaseDirRoom = kPathBufferSize;
    }
    std::size_t nBaseDir = BoundedLength(psGlimmerControl->szBaseDir, nBaseDirRoom);
    char szPath[kPathBufferSize];
    if (nBaseDir == nBaseDirRoom ||
        !FormDatabasePath(psGlimmerControl->szBaseDir, nBaseDir, szPath)) {
        return false;
    }
    std::int64_t nLength = FileLength(szPath);
    if (nLength < 0) {
        return false;
    }
    nMachines = CountMachines(nLength, nAllMachinesView);
    return true;
}

bool OpenSharedData(TextOutput& sOut) {
    psGlimmerControl = static_cast<const GlimmerControl*>(
        AttachSegment(kControlSegment, hGlimmerControl, nGlimmerControlView));
    if (psGlimmerControl == nullptr) {
        ReportStatError(sOut, kStatErrorControl, "psGlimmerControl");
        return false;
    }
    // A missing category segment is no failure; one that exists but will not map is.
    for (int k = 0; k < kCategoryCount; ++k) {
        Name[k] = AttachSegment(kNameSegments[k], hName[k], nNameView[k]);
        if (hName[k] != nullptr && Name[k] == nullptr) {
            ReportStatError(sOut, kStatErrorName, "Name[x]!=NULL");
            return false;
        }
        Dir[k] = AttachSegment(kDirSegments[k], hDir[k], nDirView[k]);
        if (hDir[k] != nullptr && Dir[k] == nullptr) {
            ReportStatError(sOut, kStatErrorDir, "Dir[x]!=NULL");
            return false;
        }
    }
    // Read-only, although the service maps it read-write: the tool never writes the database.
    psAllMachines = static_cast<const MachineRecord*>(
        AttachSegment(kDatabaseSegment, hAllMachines, nAllMachinesView));
    if (psAllMachines == nullptr) {
        ReportStatError(sOut, kStatErrorDatabase, "psAllMachines");
        return false;
    }
    if (!CountDatabaseRecords()) {
        ReportStatError(sOut, kStatErrorDbFile, kDatabaseFileName);
        return false;
    }
    return true;
}

template <typename T> static void Release(T*& pView, std::size_t& nView, SegmentHandle& h) {
    UnmapSegment(pView, nView);
    CloseSegment(h);
    pView = nullptr;
    nView = 0;
    h = nullptr;
}

void CloseSharedData() {
    for (int k = 0; k < kCategoryCount; ++k) {
        Release(Name[k], nNameView[k], hName[k]);
        Release(Dir[k], nDirView[k], hDir[k]);
    }
    Release(psGlimmerControl, nGlimmerControlView, hGlimmerControl);
    Release(psAllMachines, nAllMachinesView, hAllMachines);
    nMachines = 0;
}
