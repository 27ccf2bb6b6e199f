// Win32 segments: named file mappings backed by the paging file, read in place through a view.
#include "platform/platform.h"

#include <windows.h>

#include "platform/win32_common.h"

// The service's readers have always opened its segments with inheritable handles.
static constexpr BOOL kInheritHandle = TRUE;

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

// Segments are named in the Global namespace as they are: the name is where to look.
const char* SegmentPlace(const char* szName) {
    return szName;
}
