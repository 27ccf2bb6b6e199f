// POSIX platform layer: a segment "Global\\NAME" is the shared memory object "/NAME".
#include "service/platform.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string ShmName(const char* szName) {
    static constexpr char kGlobalPrefix[] = "Global\\";
    if (std::strncmp(szName, kGlobalPrefix, sizeof kGlobalPrefix - 1) == 0) {
        szName += sizeof kGlobalPrefix - 1;
    }
    return std::string("/") + szName;
}

// Descriptors are stored one up, so that descriptor 0 is not a null handle.
static SegmentHandle HandleFromFd(int fd) {
    return reinterpret_cast<SegmentHandle>(static_cast<std::intptr_t>(fd) + 1);
}
static int FdFromHandle(SegmentHandle h) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h) - 1);
}

SegmentHandle OpenSegment(const char* szName) {
    int fd = shm_open(ShmName(szName).c_str(), O_RDONLY, 0);
    return fd < 0 ? nullptr : HandleFromFd(fd);
}

const void* MapSegment(SegmentHandle hSegment, std::size_t* pnViewSize) {
    int fd = FdFromHandle(hSegment);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        return nullptr;
    }
    std::size_t nSize = static_cast<std::size_t>(st.st_size);
    void* pView = mmap(nullptr, nSize, PROT_READ, MAP_SHARED, fd, 0);
    // NOTE: mmap fails with MAP_FAILED, not null.
    if (pView == MAP_FAILED) {
        return nullptr;
    }
    // The last page reads as zeros past the object's end, as a Windows view does.
    std::size_t nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    *pnViewSize = (nSize + nPage - 1) / nPage * nPage;
    return pView;
}

void UnmapSegment(const void* pView, std::size_t nViewSize) {
    if (pView != nullptr) {
        munmap(const_cast<void*>(pView), nViewSize);
    }
}

static sigjmp_buf sGuardJump;
static volatile sig_atomic_t bGuarding = 0;

static void HandleBusError(int nSignal) {
    if (bGuarding) {
        siglongjmp(sGuardJump, 1);
    }
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

bool RunGuarded(void (*pfnWork)(void*), void* pContext) {
    struct sigaction sGuard = {};
    struct sigaction sPrevious;
    sGuard.sa_handler = HandleBusError;
    sigemptyset(&sGuard.sa_mask);
    sigaction(SIGBUS, &sGuard, &sPrevious);
    bool bCompleted = false;
    // The mask is saved too: the jump leaves the handler with SIGBUS unblocked again.
    if (sigsetjmp(sGuardJump, 1) == 0) {
        bGuarding = 1;
        pfnWork(pContext);
        bCompleted = true;
    }
    bGuarding = 0;
    sigaction(SIGBUS, &sPrevious, nullptr);
    return bCompleted;
}

void PrefetchView(const void* pView, std::size_t nBytes) {
    if (pView == nullptr || nBytes == 0) {
        return;
    }
    // Hints, not a prefault: MADV_POPULATE_READ measured slower here than letting the walk's
    // faults map sixteen pages at a time, and WILLNEED still brings in what was swapped out.
    void* pStart = const_cast<void*>(pView);
    madvise(pStart, nBytes, MADV_SEQUENTIAL);
    madvise(pStart, nBytes, MADV_WILLNEED);
}

void CloseSegment(SegmentHandle hSegment) {
    if (hSegment != nullptr) {
        close(FdFromHandle(hSegment));
    }
}

std::int64_t FileLength(const char* szPath) {
    int fd = open(szPath, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return bOk ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool IsTerminal(std::FILE* pFile) {
    return isatty(fileno(pFile)) != 0;
}

std::FILE* CreateNewTextFile(const char* szPath) {
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* pFile = fdopen(fd, "w");
    if (pFile == nullptr) {
        close(fd);
    }
    return pFile;
}

bool FlushToDisk(std::FILE* pFile) {
    return std::fflush(pFile) == 0 && fsync(fileno(pFile)) == 0;
}

bool RenameOver(const char* szFrom, const char* szTo) {
    return std::rename(szFrom, szTo) == 0;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}
