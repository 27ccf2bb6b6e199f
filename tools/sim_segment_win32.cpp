// Windows segments of the sample service: named file mappings backed by the paging file.
#include "tools/sim_segment.h"

#include <windows.h>

SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView) {
    *ppView = nullptr;
    if (nSize == 0) {
        return nullptr; // a paging-file mapping cannot be empty
    }
    unsigned long long nBytes = nSize;
    HANDLE hSegment = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(nBytes >> 32),
                                         static_cast<DWORD>(nBytes & 0xFFFFFFFFu), szName);
    // NOTE: CreateFileMappingA returns NULL on failure, not INVALID_HANDLE_VALUE.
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

bool ResizeSegment(SegmentHandle, std::size_t) {
    return false; // a section keeps the size it was made with
}
