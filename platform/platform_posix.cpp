// POSIX platform layer: a segment "Global\\NAME" is the shared memory object "/NAME", read by
// copy; regular files; processes. The page's files are in page_files_posix.cpp.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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
    sView = SegmentView{h, nullptr, 0, 0};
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

static FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                         st.st_ctim.tv_nsec};
}

// A link is trusted when root or this account made it: the folder's owner or another account
// that may write the folder could have planted it to publish a file it may not read itself.
static bool TrustedLink(const struct stat& stLink) {
    return stLink.st_uid == 0 || stLink.st_uid == geteuid();
}

// Whether the name shows the same thing twice. A link moved away and back, or another link made
// with a reused inode number, has another change time; a file's own changes with every write, so
// it is not compared there.
static bool SameLook(const struct stat& stA, const struct stat& stB) {
    bool bSame = stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino && stA.st_uid == stB.st_uid &&
                 stA.st_mode == stB.st_mode;
    if (bSame && S_ISLNK(stA.st_mode)) {
        bSame =
            stA.st_ctim.tv_sec == stB.st_ctim.tv_sec && stA.st_ctim.tv_nsec == stB.st_ctim.tv_nsec;
    }
    return bSame;
}

// What stands at szPath itself, a link not followed; with bTrustedLinkOnly a link must be trusted.
static bool LookAtName(const char* szPath, bool bTrustedLinkOnly, struct stat& stName) {
    if (lstat(szPath, &stName) != 0) {
        return false;
    }
    if (bTrustedLinkOnly && S_ISLNK(stName.st_mode) && !TrustedLink(stName)) {
        errno = kForeignLinkError;
        return false;
    }
    return true;
}

// Opens for reading the file that the descriptor fdPath, opened with O_PATH, holds: the same file,
// whatever stands at its name by now. Without /proc, the name is opened again, not following a
// link where there was none; the caller checks it is the same file.
static int ReopenForReading(int fdPath, const char* szPath, bool bLink) {
    static constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(FdPath(fdPath).sz, kReadFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(szPath, kReadFlags | (bLink ? 0 : O_NOFOLLOW));
    }
    return fd;
}

// Opens a regular file for reading; -1 with errno set. The file is first held without being
// opened for reading (O_PATH calls no driver), so that no device is opened (opening one can act)
// nor a FIFO (opening one for reading waits for a writer); it is opened for reading once its type
// is known. With bTrustedLinkOnly, what stands at the name must be the same before and after,
// and a link there one that root or this account made.
static int OpenRegular(const char* szPath, bool bTrustedLinkOnly, struct stat& st) {
    struct stat stName;
    if (!LookAtName(szPath, bTrustedLinkOnly, stName)) {
        return -1;
    }
    int fdPath = open(szPath, O_PATH | O_CLOEXEC);
    if (fdPath < 0) {
        return -1;
    }
    struct stat stHeld;
    struct stat stAgain;
    int fd = -1;
    int errNumber = 0;
    if (fstat(fdPath, &stHeld) != 0 || !LookAtName(szPath, bTrustedLinkOnly, stAgain)) {
        errNumber = errno;
    } else if (!SameLook(stName, stAgain)) {
        errNumber = kChangedFileError; // another file or link put at the name meanwhile
    } else if (!S_ISREG(stHeld.st_mode)) {
        errNumber = kNotRegularFileError;
    } else if ((fd = ReopenForReading(fdPath, szPath, S_ISLNK(stName.st_mode))) < 0 ||
               fstat(fd, &st) != 0) {
        errNumber = errno;
    } else if (st.st_dev != stHeld.st_dev || st.st_ino != stHeld.st_ino) {
        errNumber = kChangedFileError;
    }
    close(fdPath);
    if (errNumber != 0) {
        if (fd >= 0) {
            close(fd);
        }
        errno = errNumber;
        return -1;
    }
    return fd;
}

std::int64_t FileLength(const char* szPath) {
    struct stat st;
    int fd = OpenRegular(szPath, false, st);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return static_cast<std::int64_t>(st.st_size);
}

bool IsTerminal(std::FILE* pFile) {
    return isatty(fileno(pFile)) != 0;
}

StreamKind KindOfStream(std::FILE* pFile, std::size_t& nPipeBytes) {
    nPipeBytes = 0;
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0) {
        return StreamKind::kOther;
    }
    if (S_ISREG(st.st_mode)) {
        return StreamKind::kRegularFile;
    }
    if (!S_ISFIFO(st.st_mode)) {
        return StreamKind::kOther;
    }
#ifdef F_GETPIPE_SZ
    int nBytes = fcntl(fileno(pFile), F_GETPIPE_SZ);
    if (nBytes > 0) {
        nPipeBytes = static_cast<std::size_t>(nBytes);
    }
#endif
    return StreamKind::kPipe;
}

void IgnoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

std::FILE* OpenRegularFile(const char* szPath, bool bTrustedLinkOnly, FileStamp& sStamp) {
    struct stat st;
    int fd = OpenRegular(szPath, bTrustedLinkOnly, st);
    if (fd < 0) {
        return nullptr;
    }
    sStamp = StampOf(st);
    std::FILE* pFile = fdopen(fd, "rb");
    if (pFile == nullptr) {
        int errNumber = errno; // no memory for the stream: a reason, not an abort
        close(fd);
        errno = errNumber;
    }
    return pFile;
}

bool StampOfOpenFile(std::FILE* pFile, FileStamp& sStamp) {
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0) {
        return false;
    }
    sStamp = StampOf(st);
    return true;
}

void Pause(unsigned nMilliseconds) {
    usleep(static_cast<useconds_t>(nMilliseconds) * 1000);
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool IsProcessRunning(unsigned long nProcessId) {
    pid_t nPid = static_cast<pid_t>(nProcessId);
    if (nPid <= 0 || static_cast<unsigned long>(nPid) != nProcessId) {
        return false;
    }
    return kill(nPid, 0) == 0 || errno == EPERM;
}
