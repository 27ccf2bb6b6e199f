// POSIX segments: "Global\\NAME" is the shared memory object "/NAME", read by copy with pread.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_segment_names.h"

SegmentHandle OpenSegment(const char* szName) {
    // Any account may put a FIFO or a link at a name in /dev/shm: neither blocks nor leads away.
    int fd = shm_open(ShmName(szName).sz, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == ELOOP) {
        errno = kNotSharedMemoryError;
    }
    return fd < 0 ? nullptr : HandleFromFd(fd);
}

const char* SegmentPlace(const char* szName) {
    static char szPlace[sizeof kShmDirectory + kShmNameSize];
    std::snprintf(szPlace, sizeof szPlace, "%s%s", kShmDirectory, ShmName(szName).sz);
    return szPlace;
}

static std::size_t WholePages(std::size_t nBytes) {
    std::size_t nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (nBytes + nPage - 1) / nPage * nPage;
}

bool AttachSegment(SegmentHandle h, SegmentUse eUse, SegmentView& sView) {
    sView = SegmentView{h, nullptr, 0, 0, 0};
    struct stat st;
    if (fstat(FdFromHandle(h), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = kNotSharedMemoryError; // a folder, a FIFO or a device made at the name
        return false;
    }
    if (st.st_size <= 0) {
        errno = EINVAL; // what mmap says of an empty object
        return false;
    }
    sView.nHeldBytes = static_cast<std::size_t>(st.st_size);
    // NOTE: st_blocks counts 512-byte units on Linux, whatever the file system's block size.
    sView.nStoredBytes = static_cast<std::size_t>(st.st_blocks) * 512;
    // The last page reads as zeros past the object's end, as a Windows view does.
    sView.nViewSize = WholePages(sView.nHeldBytes);
    if (eUse == SegmentUse::kRead) {
        return true; // read by copy: a segment that shrinks is a short read, never a fault
    }
    void* pView = mmap(nullptr, sView.nHeldBytes, PROT_READ, MAP_SHARED, FdFromHandle(h), 0);
    // NOTE: mmap fails with MAP_FAILED, not null.
    if (pView == MAP_FAILED) {
        return false;
    }
    sView.pView = pView;
    return true;
}

const void* ReadSegment(const SegmentView& sView, std::size_t nOffset, std::size_t nBytes,
                        void* pBuffer, std::size_t& nRead) {
    char* pOut = static_cast<char*>(pBuffer);
    nRead = 0;
    while (nRead < nBytes) {
        ssize_t n = pread(FdFromHandle(sView.h), pOut + nRead, nBytes - nRead,
                          static_cast<off_t>(nOffset + nRead));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        nRead += static_cast<std::size_t>(n);
    }
    return pBuffer;
}

void DetachSegment(SegmentView& sView) {
    if (sView.pView != nullptr) {
        munmap(const_cast<void*>(sView.pView), sView.nHeldBytes);
    }
    if (sView.h != nullptr) {
        close(FdFromHandle(sView.h));
    }
    sView = SegmentView{};
}
