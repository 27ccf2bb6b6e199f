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

SegmentHandle OpenSegment(const char* szName) {
    // NOTE: OpenFileMappingA returns NULL on failure, not INVALID_HANDLE_VALUE.
    return OpenFileMappingA(FILE_MAP_READ, kInheritHandle, szName);
}

const void* MapSegment(SegmentHandle hSegment, std::size_t* pnViewSize) {
    // NOTE: MapViewOfFile returns NULL on failure.
    const void* pView = MapViewOfFile(hSegment, FILE_MAP_READ, 0, 0, 0);
    if (pView == nullptr) {
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION sInfo;
    if (VirtualQuery(pView, &sInfo, sizeof sInfo) == 0) {
        UnmapViewOfFile(pView);
        return nullptr;
    }
    *pnViewSize = sInfo.RegionSize;
    return pView;
}

void UnmapSegment(const void* pView, std::size_t) {
    if (pView != nullptr) {
        UnmapViewOfFile(pView);
    }
}

bool RunGuarded(void (*pfnWork)(void*), void* pContext) {
    // A view keeps its section whole while it is mapped: nothing to guard against.
    pfnWork(pContext);
    return true;
}

void PrefetchView(const void* pView, std::size_t nBytes) {
    if (pView == nullptr || nBytes == 0) {
        return;
    }
    // Windows 8 and later; looked up, so that the tool still starts on older Windows.
    using PrefetchFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR, PWIN32_MEMORY_RANGE_ENTRY, ULONG);
    static const PrefetchFn pfnPrefetch = reinterpret_cast<PrefetchFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "PrefetchVirtualMemory")));
    if (pfnPrefetch != nullptr) {
        WIN32_MEMORY_RANGE_ENTRY sRange = {const_cast<void*>(pView), nBytes};
        pfnPrefetch(GetCurrentProcess(), 1, &sRange, 0);
    }
}

void CloseSegment(SegmentHandle hSegment) {
    if (hSegment != nullptr) {
        CloseHandle(hSegment);
    }
}

std::int64_t FileLength(const char* szPath) {
    // Shared for writing too: the service keeps its database file open while it runs.
    HANDLE hFile =
        CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LARGE_INTEGER nLength;
    bool bOk = GetFileType(hFile) == FILE_TYPE_DISK && GetFileSizeEx(hFile, &nLength) != 0;
    CloseHandle(hFile);
    return bOk ? static_cast<std::int64_t>(nLength.QuadPart) : -1;
}

bool IsTerminal(std::FILE* pFile) {
    // NOTE: _isatty() is true for NUL too, where a scheduled task often sends the output; only a
    // console answers GetConsoleMode.
    DWORD nMode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))), &nMode) != 0;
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
    static constexpr int kAttempts = 40;       // about two seconds in all
    static constexpr DWORD kRetryDelayMs = 50; // a web server holds the page only briefly
    std::wstring sFrom, sTo;
    if (!WidePath(szFrom, sFrom) || !WidePath(szTo, sTo)) {
        errno = EINVAL;
        return false;
    }
    // NOTE: no MOVEFILE_COPY_ALLOWED: a copy would not replace the page in one step.
    for (int nAttempt = 1;; ++nAttempt) {
        if (MoveFileExW(sFrom.c_str(), sTo.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DWORD nError = GetLastError();
        bool bHeldOpen = nError == ERROR_ACCESS_DENIED || nError == ERROR_SHARING_VIOLATION;
        if (!bHeldOpen || nAttempt == kAttempts) {
            errno = bHeldOpen ? EACCES : EIO;
            return false;
        }
        Sleep(kRetryDelayMs);
    }
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}
