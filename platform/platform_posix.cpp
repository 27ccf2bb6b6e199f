// POSIX platform layer: a segment "Global\\NAME" is the shared memory object "/NAME", read by
// copy; regular files; processes. The page's files are in page_files_posix.cpp.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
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

// A second name of a file can be made by any account that may write a folder, for a file it may
// not read where the kernel lets it (fs.protected_hardlinks=0, the kernel's own default). Such a
// file is taken only where its owner owns the folder and no one else may write there: then no
// other account made the name, and a name its owner made publishes nothing its owner could not.
static bool NameMadeByOwner(int fdFolder, const struct stat& stFile) {
    if (stFile.st_nlink <= 1) {
        return true;
    }
    struct stat stFolder;
    if (fstatat(fdFolder, ".", &stFolder, 0) != 0) {
        return false;
    }
    return stFolder.st_uid == stFile.st_uid && (stFolder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The kernel's own limit on the links one path may pass through.
static constexpr int kMaxLinks = 40;
// A path as it is resolved: what is still to walk, the text of a link met on the way in front.
static constexpr std::size_t kWalkPathSize = 2 * PATH_MAX;
static char acWalk[kWalkPathSize];
static char acLinkText[kWalkPathSize];

static void CloseFolder(int fdFolder) {
    if (fdFolder != AT_FDCWD) {
        close(fdFolder);
    }
}

// Puts the text of the link held by fdLink in front of pRest, the path still to walk after it,
// in acWalk; false with errno set.
static bool FollowLinkText(int fdLink, const char* pRest) {
    ssize_t n = readlinkat(fdLink, "", acLinkText, PATH_MAX);
    if (n < 0) {
        return false;
    }
    std::size_t nText = static_cast<std::size_t>(n);
    std::size_t nRest = std::strlen(pRest);
    if (nText == PATH_MAX || nText + 1 + nRest >= kWalkPathSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (nRest > 0) {
        acLinkText[nText++] = '/';
    }
    std::memcpy(acLinkText + nText, pRest, nRest + 1);
    std::memcpy(acWalk, acLinkText, nText + nRest + 1);
    return true;
}

// What stands at szPath, walked one name at a time without following a link by the kernel, so
// that what is judged is what is held: each name is held by O_PATH|O_NOFOLLOW and looked at
// through that hold. A link met anywhere on the way is read and followed by hand, and with
// bTrustedLinkOnly only when root or this account owns it. Gives the held object (an O_PATH
// descriptor, never opened for reading), its folder and its last name; -1 with errno set.
static int HoldPath(const char* szPath, bool bTrustedLinkOnly, int& fdFolder, struct stat& st,
                    const char*& szLastName) {
    fdFolder = AT_FDCWD;
    std::size_t nPath = std::strlen(szPath);
    if (nPath == 0 || nPath >= kWalkPathSize) {
        errno = nPath == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(acWalk, szPath, nPath + 1);
    char* p = acWalk;
    int nLinks = 0;
    for (;;) {
        if (*p == '/') {
            CloseFolder(fdFolder); // a path from the root: at the start, or a link's text
            fdFolder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fdFolder < 0) {
                fdFolder = AT_FDCWD;
                return -1;
            }
            p += std::strspn(p, "/");
        }
        char* pEnd = p + std::strcspn(p, "/");
        char* pRest = pEnd + std::strspn(pEnd, "/");
        bool bLast = *pRest == '\0';
        *pEnd = '\0';
        const char* szName = *p == '\0' ? "." : p; // a path ending in "/" names the folder
        int fd = openat(fdFolder, szName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0) {
            int errNumber = errno;
            if (fd >= 0) {
                close(fd);
            }
            errno = errNumber;
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            bool bFollowed = false;
            if (bTrustedLinkOnly && !TrustedLink(st)) {
                errno = kForeignLinkError;
            } else if (++nLinks > kMaxLinks) {
                errno = ELOOP;
            } else {
                bFollowed = FollowLinkText(fd, pRest);
            }
            int errNumber = errno;
            close(fd);
            if (!bFollowed) {
                errno = errNumber;
                return -1;
            }
            p = acWalk; // the link's text, from the link's folder or from the root
            continue;
        }
        if (bLast) {
            szLastName = szName;
            return fd;
        }
        CloseFolder(fdFolder); // a folder on the way; anything else fails at the next name
        fdFolder = fd;
        p = pRest;
    }
}

// Opens for reading the file that fdHeld, an O_PATH descriptor, holds: the same file, whatever
// stands at its name by now. Without /proc, its name is opened again in the folder held, not
// following a link; the caller checks it is the same file.
static int ReopenForReading(int fdHeld, int fdFolder, const char* szLastName) {
    static constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(FdPath(fdHeld).sz, kReadFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = openat(fdFolder, szLastName, kReadFlags | O_NOFOLLOW);
    }
    return fd;
}

// Opens a regular file for reading; -1 with errno set. The file is first held without being
// opened for reading (O_PATH calls no driver), so that no device is opened (opening one can act)
// nor a FIFO (opening one for reading waits for a writer); it is opened for reading once what is
// held is known to be a regular file. With bTrustedLinkOnly, every link on the way must be one
// that root or this account made, and a file of more than one name its folder's owner's.
static int OpenRegular(const char* szPath, bool bTrustedLinkOnly, struct stat& st) {
    int fdFolder = AT_FDCWD;
    struct stat stHeld;
    const char* szLastName = nullptr;
    int fdHeld = HoldPath(szPath, bTrustedLinkOnly, fdFolder, stHeld, szLastName);
    int fd = -1;
    int errNumber = 0;
    if (fdHeld < 0) {
        errNumber = errno;
    } else if (!S_ISREG(stHeld.st_mode)) {
        errNumber = kNotRegularFileError;
    } else if (bTrustedLinkOnly && !NameMadeByOwner(fdFolder, stHeld)) {
        errNumber = kForeignHardLinkError;
    } else if ((fd = ReopenForReading(fdHeld, fdFolder, szLastName)) < 0 || fstat(fd, &st) != 0) {
        errNumber = errno;
    } else if (st.st_dev != stHeld.st_dev || st.st_ino != stHeld.st_ino) {
        errNumber = kChangedFileError; // without /proc: another file put at the name meanwhile
    }
    if (fdHeld >= 0) {
        close(fdHeld);
    }
    CloseFolder(fdFolder);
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

int LastWriteError() {
    return errno;
}

std::int64_t StampTimeNow() {
    struct timespec sNow;
    clock_gettime(CLOCK_REALTIME, &sNow);
    return static_cast<std::int64_t>(sNow.tv_sec) * 1000000000 + sNow.tv_nsec;
}

FileWriters KeepOutWriters(std::FILE* pFile) {
#ifdef F_SETLEASE
    // NOTE: a lease broken by another process's open sends SIGIO, whose default ends the process.
    // Ignored, not handled: the lease ends at the close, which the waiting open then follows.
    signal(SIGIO, SIG_IGN);
    if (fcntl(fileno(pFile), F_SETLEASE, F_RDLCK) == 0) {
        return FileWriters::kNone;
    }
    // EAGAIN: open for writing somewhere. EACCES: neither owner nor CAP_LEASE; EINVAL: a file
    // system without leases.
    return errno == EAGAIN ? FileWriters::kWriting : FileWriters::kUnknown;
#else
    (void)pFile;
    return FileWriters::kUnknown;
#endif
}
