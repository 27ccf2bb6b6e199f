// Win32 platform layer: named file mappings backed by the paging file.
#include "service/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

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

const void* ReadSegment(const SegmentView& sView, std::size_t nOffset, std::size_t, void*) {
    // A view keeps its section whole while it is mapped: the records are read in place.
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

std::int64_t FileLength(const char* szPath) {
    // Shared for writing too: the service keeps its database file open while it runs.
    HANDLE hFile =
        CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        // NOTE: a folder does not open without FILE_FLAG_BACKUP_SEMANTICS: access is denied.
        DWORD nError = GetLastError();
        DWORD nAttributes = GetFileAttributesA(szPath);
        bool bFolder =
            nAttributes != INVALID_FILE_ATTRIBUTES && (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        errno = bFolder ? kNotRegularFileError : ErrnoFromWin32(nError);
        return -1;
    }
    LARGE_INTEGER nLength;
    int nError = 0;
    if (GetFileType(hFile) != FILE_TYPE_DISK) {
        nError = kNotRegularFileError;
    } else if (GetFileSizeEx(hFile, &nLength) == 0) {
        nError = ErrnoFromWin32(GetLastError());
    }
    CloseHandle(hFile);
    errno = nError;
    return nError == 0 ? static_cast<std::int64_t>(nLength.QuadPart) : -1;
}

SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView) {
    *ppView = nullptr;
    if (nSize == 0) {
        return nullptr; // a paging-file mapping cannot be empty
    }
    unsigned long long nBytes = nSize;
    HANDLE hSegment = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(nBytes >> 32),
                                         static_cast<DWORD>(nBytes & 0xFFFFFFFFu), szName);
    if (hSegment == nullptr) {
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(hSegment);
        return nullptr;
    }
    *ppView = MapViewOfFile(hSegment, FILE_MAP_WRITE, 0, 0, 0);
    if (*ppView == nullptr) {
        CloseHandle(hSegment);
        return nullptr;
    }
    return hSegment;
}

void DestroySegment(const char*, SegmentHandle hSegment, void* pView, std::size_t) {
    // The name goes with the last handle.
    if (pView != nullptr) {
        UnmapViewOfFile(pView);
    }
    if (hSegment != nullptr) {
        CloseHandle(hSegment);
    }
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

std::FILE* CreateNewTextFile(const char* szPath) {
    // Text mode: every newline goes out as CR LF.
    int fd = _open(szPath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* pFile = _fdopen(fd, "w");
    if (pFile == nullptr) {
        _close(fd);
    }
    return pFile;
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

static bool WidePath(const char* szPath, std::wstring& sWide) {
    int n = MultiByteToWideChar(CP_ACP, 0, szPath, -1, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    sWide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_ACP, 0, szPath, -1, sWide.data(), n) == n;
}

bool RenameOver(const char* szFrom, const char* szTo) {
    std::wstring sFrom, sTo;
    if (!WidePath(szFrom, sFrom) || !WidePath(szTo, sTo)) {
        errno = EINVAL;
        return false;
    }
    // NOTE: no MOVEFILE_COPY_ALLOWED: a copy would not replace the page in one step.
    if (MoveFileExW(sFrom.c_str(), sTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
