// Win32 platform layer: named file mappings backed by the paging file, regular files, processes;
// the page's files are in page_files_win32.cpp.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/win32_common.h"

// The service's readers have always opened its segments with inheritable handles.
static constexpr BOOL kInheritHandle = TRUE;

// The few errors the tool reports, as errno values, so that both builds print the same reasons.
int ErrnoFromWin32(DWORD errNumber) {
    switch (errNumber) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_USER_MAPPED_FILE: // a view of it is mapped: a hold as an open handle is
        return kPageHeldError;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case kErrorDiskQuotaExceeded:
        return kQuotaError;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: // a pipe whose reader has gone
        return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
        return kOtherObjectKindError; // a Global\ name held by an event, a mutex...
    case ERROR_NOT_READY:
        return kNotReadyError;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETNAME_DELETED:
    case ERROR_NETWORK_BUSY:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_REM_NOT_LIST:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_CONNECTION_UNAVAIL:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_NO_NET_OR_BAD_PATH:
    case ERROR_SEM_TIMEOUT:  // what a share that stops answering gives
    case ERROR_BAD_DEV_TYPE: // a network name of another kind of resource
        return kNetworkError;
    default:
        return EIO;
    }
}

void SetErrnoFromLastError() {
    errno = ErrnoFromWin32(GetLastError());
}

SegmentHandle OpenSegment(const char* szName) {
    // NOTE: OpenFileMappingA returns NULL on failure, not INVALID_HANDLE_VALUE.
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, kInheritHandle, szName);
    if (h == nullptr) {
        SetErrnoFromLastError();
    }
    return h;
}

bool AttachSegment(SegmentHandle h, SegmentUse, SegmentView& sView) {
    sView = SegmentView{h, nullptr, 0, 0, 0};
    // NOTE: MapViewOfFile returns NULL on failure.
    const void* pView = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0);
    if (pView == nullptr) {
        SetErrnoFromLastError();
        return false;
    }
    sView.pView = pView;
    MEMORY_BASIC_INFORMATION sInfo;
    if (VirtualQuery(pView, &sInfo, sizeof sInfo) == 0) {
        SetErrnoFromLastError();
        return false;
    }
    sView.nViewSize = sInfo.RegionSize;
    sView.nHeldBytes = sInfo.RegionSize;
    sView.nStoredBytes = sInfo.RegionSize;
    return true;
}

const void* ReadSegment(const SegmentView& sView, std::size_t nOffset, std::size_t nBytes, void*,
                        std::size_t& nRead) {
    // A view keeps its section whole while it is mapped: the records are read in place.
    nRead = nBytes;
    return static_cast<const char*>(sView.pView) + nOffset;
}

void DetachSegment(SegmentView& sView) {
    if (sView.pView != nullptr) {
        UnmapViewOfFile(sView.pView);
    }
    if (sView.h != nullptr) {
        CloseHandle(sView.h);
    }
    sView = SegmentView{};
}

bool WidePath(const char* szPath, WidePathBuffer& awPath) {
    return MultiByteToWideChar(CP_ACP, 0, szPath, -1, awPath, static_cast<int>(kWidePathChars)) > 0;
}

static bool StartsWith(const wchar_t* sz, const wchar_t* szPrefix) {
    return wcsncmp(sz, szPrefix, wcslen(szPrefix)) == 0;
}

// szPath, in the ANSI code page as the service writes it, in the "\\?\" form that the wide file
// API takes at any length: CreateFileA stops at MAX_PATH.
bool LongWidePath(const char* szPath, WidePathBuffer& awLong) {
    static WidePathBuffer awWide;
    static WidePathBuffer awFull;
    if (!WidePath(szPath, awWide)) {
        return false;
    }
    DWORD nFull = GetFullPathNameW(awWide, kWidePathChars, awFull, nullptr);
    if (nFull == 0 || nFull >= kWidePathChars) {
        return false;
    }
    const wchar_t* szPrefix = L"\\\\?\\";
    const wchar_t* szRest = awFull;
    if (StartsWith(awFull, L"\\\\?\\")) {
        szPrefix = L"";
    } else if (StartsWith(awFull, L"\\\\.\\")) {
        szRest = awFull + 4; // the device form: the same object as "\\?\"
    } else if (StartsWith(awFull, L"\\\\")) {
        szPrefix = L"\\\\?\\UNC\\";
        szRest = awFull + 2;
    }
    std::size_t nPrefix = wcslen(szPrefix);
    std::size_t nRest = wcslen(szRest);
    if (nPrefix + nRest + 1 > kWidePathChars) {
        return false;
    }
    std::wmemcpy(awLong, szPrefix, nPrefix);
    std::wmemcpy(awLong + nPrefix, szRest, nRest + 1);
    return true;
}

std::int64_t FileTimeValue(const FILETIME& sTime) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(sTime.dwHighDateTime) << 32) |
                                     sTime.dwLowDateTime);
}

static bool IsRegularFileAttributes(DWORD mAttributes) {
    return (mAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens a regular file for reading; INVALID_HANDLE_VALUE with errno set. Its attributes are taken
// before any open, so that a folder or a device is never opened, and the file opened must be the
// one looked at (its creation time), else kChangedFileError.
static HANDLE OpenRegularHandle(const char* szPath, DWORD mShare) {
    static WidePathBuffer awPath;
    if (!LongWidePath(szPath, awPath)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FILE_ATTRIBUTE_DATA sBefore;
    if (!GetFileAttributesExW(awPath, GetFileExInfoStandard, &sBefore)) {
        // NOTE: what is no file at all (a FIFO or a device under wine) has no attributes to
        // give: the call fails with ERROR_INVALID_PARAMETER.
        DWORD errNumber = GetLastError();
        errno =
            errNumber == ERROR_INVALID_PARAMETER ? kNotRegularFileError : ErrnoFromWin32(errNumber);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsRegularFileAttributes(sBefore.dwFileAttributes)) {
        errno = kNotRegularFileError;
        return INVALID_HANDLE_VALUE;
    }
    // The attributes of a link are its own: the file it leads to is judged once open.
    bool bLink = (sBefore.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE h = CreateFileW(awPath, GENERIC_READ, mShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION sOpened;
    int errNumber = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        errNumber = kNotRegularFileError;
    } else if (!GetFileInformationByHandle(h, &sOpened)) {
        errNumber = ErrnoFromWin32(GetLastError());
    } else if (!IsRegularFileAttributes(sOpened.dwFileAttributes) ||
               (!bLink &&
                FileTimeValue(sOpened.ftCreationTime) != FileTimeValue(sBefore.ftCreationTime))) {
        errNumber = kChangedFileError; // replaced between the look and the open
    }
    if (errNumber != 0) {
        CloseHandle(h);
        errno = errNumber;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::int64_t FileLength(const char* szPath) {
    // Shared for writing too: the service keeps its database file open while it runs.
    HANDLE hFile =
        OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (hFile == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LARGE_INTEGER nLength;
    bool bOk = GetFileSizeEx(hFile, &nLength) != 0;
    if (!bOk) {
        SetErrnoFromLastError();
    }
    CloseHandle(hFile);
    return bOk ? static_cast<std::int64_t>(nLength.QuadPart) : -1;
}

static bool StampOfHandle(HANDLE h, FileStamp& sStamp) {
    LARGE_INTEGER nLength;
    FILE_BASIC_INFO sBasic;
    if (!GetFileSizeEx(h, &nLength) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &sBasic, sizeof sBasic)) {
        SetErrnoFromLastError();
        return false;
    }
    sStamp = FileStamp{static_cast<std::int64_t>(nLength.QuadPart), sBasic.LastWriteTime.QuadPart,
                       sBasic.ChangeTime.QuadPart};
    return true;
}

bool IsTerminal(std::FILE* pFile) {
    // NOTE: _isatty() is true for NUL too, where a scheduled task often sends the output; only a
    // console answers GetConsoleMode.
    DWORD mMode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), &mMode) != 0;
}

StreamKind KindOfStream(std::FILE* pFile, std::size_t& nPipeBytes) {
    // A pipe's buffer is its creator's choice, which the reading end cannot learn here.
    nPipeBytes = 0;
    switch (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))))) {
    case FILE_TYPE_DISK:
        return StreamKind::kRegularFile;
    case FILE_TYPE_PIPE:
        return StreamKind::kPipe;
    default:
        return StreamKind::kOther;
    }
}

void IgnoreWriteSignals() {
    // A write to a closed pipe fails with an error on Windows already.
}

// Segments are named in the Global namespace as they are: the name is where to look.
const char* SegmentPlace(const char* szName) {
    return szName;
}

std::FILE* OpenRegularFile(const char* szPath, bool, FileStamp& sStamp) {
    // Links need a privilege to make on Windows: no account plants one in the page's folder.
    // No write sharing: a program that holds the file open for writing fails the open with a
    // sharing violation, and none can open it for writing while it is read. Deletion is shared,
    // so that a save by rename over it goes through.
    HANDLE h = OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) {
        if (errno == kPageHeldError) {
            // Held for writing, when an open that shares writes goes through; else held by a
            // program that shares no reading.
            HANDLE hProbe =
                OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            if (hProbe != INVALID_HANDLE_VALUE) {
                CloseHandle(hProbe);
            }
            errno = hProbe != INVALID_HANDLE_VALUE ? kTemplateWriterError : kPageHeldError;
        }
        return nullptr;
    }
    if (!StampOfHandle(h, sStamp)) {
        int errNumber = errno;
        CloseHandle(h);
        errno = errNumber;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* pFile = _fdopen(fd, "rb");
    if (pFile == nullptr) {
        int errNumber = errno;
        _close(fd);
        errno = errNumber;
    }
    return pFile;
}

int LastWriteError() {
    // NOTE: the C runtime's write keeps the system's error in _doserrno, 0 where none caused the
    // failure (a write that took nothing: ENOSPC). Errors the tool does not name keep the C
    // runtime's reason.
    int errNumber = _doserrno != 0 ? ErrnoFromWin32(static_cast<DWORD>(_doserrno)) : EIO;
    return errNumber != EIO ? errNumber : errno;
}

bool StampOfOpenFile(std::FILE* pFile, FileStamp& sStamp) {
    return StampOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), sStamp);
}

std::int64_t StampTimeNow() {
    FILETIME sNow;
    GetSystemTimeAsFileTime(&sNow);
    return FileTimeValue(sNow);
}

FileWriters KeepOutWriters(std::FILE*) {
    return FileWriters::kNone; // opened without write sharing
}

void Pause(unsigned nMilliseconds) {
    Sleep(nMilliseconds);
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

bool IsProcessRunning(unsigned long nProcessId) {
    // NOTE: not GetExitCodeProcess: a process that ended with exit code 259 (STILL_ACTIVE) would
    // count as running for good.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(nProcessId));
    if (h == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to ask
    }
    bool bRunning = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return bRunning;
}
