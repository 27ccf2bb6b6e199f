// Win32 platform layer: named file mappings backed by the paging file.
#include "service/segment.h"

#include <io.h>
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
    CloseSegment(hSegment);
}

bool IsTerminal(std::FILE* pFile) {
    return _isatty(_fileno(pFile)) != 0;
}
