// POSIX segments of the sample service: shared memory objects "/NAME" for "Global\\NAME".
#include "tools/sim_segment.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix_segment_names.h"

SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView) {
    *ppView = nullptr;
    ShmNameText sName = ShmName(szName);
    int fd = shm_open(sName.sz, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(nSize)) != 0) {
        close(fd);
        shm_unlink(sName.sz);
        return nullptr;
    }
    if (nSize > 0) {
        void* pView = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // NOTE: mmap fails with MAP_FAILED, not null.
        if (pView == MAP_FAILED) {
            close(fd);
            shm_unlink(sName.sz);
            return nullptr;
        }
        *ppView = pView;
    }
    return HandleFromFd(fd);
}

void DestroySegment(const char* szName, SegmentHandle hSegment, void* pView, std::size_t nSize) {
    if (pView != nullptr) {
        munmap(pView, nSize);
    }
    if (hSegment != nullptr) {
        close(FdFromHandle(hSegment));
    }
    shm_unlink(ShmName(szName).sz);
}

bool ResizeSegment(SegmentHandle hSegment, std::size_t nSize) {
    return ftruncate(FdFromHandle(hSegment), static_cast<off_t>(nSize)) == 0;
}
