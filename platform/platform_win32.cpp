// Win32 platform layer: named file mappings backed by the paging file, and the page's files.
#include "platform/platform.h"

#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

// The service's readers have always opened its segments with inheritable handles.
static constexpr BOOL kInheritHandle = TRUE;

// The few errors the tool reports, as errno values, so that both builds print the same reasons.
static int ErrnoFromWin32(DWORD nError) {
    switch (nError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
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
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

static void SetErrnoFromLastError() {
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
    sView = SegmentView{h, nullptr, 0, 0};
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

// The longest path the wide file API takes, NUL included. Paths are formed in fixed buffers: the
// run allocates nothing.
static constexpr DWORD kWidePathChars = 32768;
using WidePathBuffer = wchar_t[kWidePathChars];

static bool WidePath(const char* szPath, WidePathBuffer& awPath) {
    return MultiByteToWideChar(CP_ACP, 0, szPath, -1, awPath, static_cast<int>(kWidePathChars)) > 0;
}

static bool StartsWith(const wchar_t* sz, const wchar_t* szPrefix) {
    return wcsncmp(sz, szPrefix, wcslen(szPrefix)) == 0;
}

// szPath, in the ANSI code page as the service writes it, in the "\\?\" form that the wide file
// API takes at any length: CreateFileA stops at MAX_PATH.
static bool LongWidePath(const char* szPath, WidePathBuffer& awLong) {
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

static std::int64_t FileTimeValue(const FILETIME& sTime) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(sTime.dwHighDateTime) << 32) |
                                     sTime.dwLowDateTime);
}

static bool IsRegularFileAttributes(DWORD nAttributes) {
    return (nAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens a regular file for reading; INVALID_HANDLE_VALUE with errno set. Its attributes are taken
// before any open, so that a folder or a device is never opened, and the file opened must be the
// one looked at (its creation time), else kChangedFileError.
static HANDLE OpenRegularHandle(const char* szPath, DWORD nShare) {
    static WidePathBuffer awPath;
    if (!LongWidePath(szPath, awPath)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FILE_ATTRIBUTE_DATA sBefore;
    if (!GetFileAttributesExW(awPath, GetFileExInfoStandard, &sBefore)) {
        // NOTE: what is no file at all (a FIFO or a device under wine) has no attributes to
        // give: the call fails with ERROR_INVALID_PARAMETER.
        DWORD nError = GetLastError();
        errno = nError == ERROR_INVALID_PARAMETER ? kNotRegularFileError : ErrnoFromWin32(nError);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsRegularFileAttributes(sBefore.dwFileAttributes)) {
        errno = kNotRegularFileError;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileW(awPath, GENERIC_READ, nShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION sOpened;
    int nError = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        nError = kNotRegularFileError;
    } else if (!GetFileInformationByHandle(h, &sOpened)) {
        nError = ErrnoFromWin32(GetLastError());
    } else if (!IsRegularFileAttributes(sOpened.dwFileAttributes) ||
               FileTimeValue(sOpened.ftCreationTime) != FileTimeValue(sBefore.ftCreationTime)) {
        nError = kChangedFileError; // replaced between the look and the open
    }
    if (nError != 0) {
        CloseHandle(h);
        errno = nError;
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
    DWORD nMode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), &nMode) != 0;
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
    HANDLE h = OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (!StampOfHandle(h, sStamp)) {
        int nError = errno;
        CloseHandle(h);
        errno = nError;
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
        int nError = errno;
        _close(fd);
        errno = nError;
    }
    return pFile;
}

bool StampOfOpenFile(std::FILE* pFile, FileStamp& sStamp) {
    return StampOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), sStamp);
}

static bool SetDeleteOnClose(HANDLE h, bool bDelete) {
    FILE_DISPOSITION_INFO sDisposition = {static_cast<BOOLEAN>(bDelete)};
    return SetFileInformationByHandle(h, FileDispositionInfo, &sDisposition, sizeof sDisposition) !=
           0;
}

// The old page's access list and attributes for the new one, so that the web server may still
// read it. NOTE: not ReplaceFileW: wine's leaves temporary files in the folder when it fails.
static void TakeSecurityOf(HANDLE h, const char* szLike) {
    static WidePathBuffer awLike;
    if (!WidePath(szLike, awLike)) {
        return;
    }
    DWORD nAttributes = GetFileAttributesW(awLike);
    if (nAttributes == INVALID_FILE_ATTRIBUTES || (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetNamedSecurityInfoW(awLike, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &pDacl, nullptr, &pDescriptor) == ERROR_SUCCESS) {
        SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, pDacl,
                        nullptr);
        LocalFree(pDescriptor);
    }
    // Times of zero are left as they are. Read-only would stop the rename: it is not taken.
    static constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO sBasic = {};
    sBasic.FileAttributes =
        (nAttributes & kKept) != 0 ? nAttributes & kKept : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &sBasic, sizeof sBasic);
}

std::FILE* CreateNewPageFile(const char* szTemp, const char* szLike, bool& bNamed) {
    static WidePathBuffer awTemp;
    if (!WidePath(szTemp, awTemp)) {
        errno = EINVAL;
        return nullptr;
    }
    HANDLE h =
        CreateFileW(awTemp, GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return nullptr;
    }
    // Deleted when its handle closes, however the process ends, until KeepNewPageFile. WRITE_DAC:
    // TakeSecurityOf sets the old page's access list through this handle.
    bNamed = !SetDeleteOnClose(h, true);
    TakeSecurityOf(h, szLike);
    // Text mode: every newline goes out as CR LF.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    std::FILE* pFile = fd < 0 ? nullptr : _fdopen(fd, "w");
    if (pFile == nullptr) {
        if (fd < 0) {
            CloseHandle(h);
        } else {
            _close(fd);
        }
        if (bNamed) {
            DeleteFileW(awTemp);
        }
        errno = EMFILE;
    }
    return pFile;
}

bool KeepNewPageFile(std::FILE* pFile, const char*, bool& bNamed) {
    if (bNamed) {
        return true;
    }
    if (!SetDeleteOnClose(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), false)) {
        SetErrnoFromLastError();
        return false;
    }
    bNamed = true;
    return true;
}

bool FlushToDisk(std::FILE* pFile) {
    if (std::fflush(pFile) != 0) {
        return false;
    }
    HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    if (!FlushFileBuffers(hFile)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool RenameOver(const char* szFrom, const char* szTo) {
    static WidePathBuffer awFrom;
    static WidePathBuffer awTo;
    if (!WidePath(szFrom, awFrom) || !WidePath(szTo, awTo)) {
        errno = EINVAL;
        return false;
    }
    // NOTE: no MOVEFILE_COPY_ALLOWED: a copy would not replace the page in one step.
    if (MoveFileExW(awFrom, awTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    SetErrnoFromLastError();
    return false;
}

void Pause(unsigned nMilliseconds) {
    Sleep(nMilliseconds);
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

bool IsProcessRunning(unsigned long nProcessId) {
    HANDLE h =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nProcessId));
    if (h == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to ask
    }
    DWORD nExit = 0;
    bool bRunning = GetExitCodeProcess(h, &nExit) != 0 && nExit == STILL_ACTIVE;
    CloseHandle(h);
    return bRunning;
}
