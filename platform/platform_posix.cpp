// POSIX platform layer: a segment "Global\\NAME" is the shared memory object "/NAME", read by
// copy; and the page's files.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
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

// Opens a regular file for reading; -1 with errno set. Its type is taken before the open, so that
// no device is opened (opening one can act) and no FIFO (opening one for reading waits for a
// writer); the file opened must then be that file, and a link at the name the same link.
static int OpenRegular(const char* szPath, bool bTrustedLinkOnly, struct stat& st) {
    struct stat stName;
    struct stat stTarget;
    if (lstat(szPath, &stName) != 0) {
        return -1;
    }
    bool bLink = S_ISLNK(stName.st_mode);
    if (bLink && bTrustedLinkOnly && !TrustedLink(stName)) {
        errno = kForeignLinkError;
        return -1;
    }
    if (!bLink) {
        stTarget = stName;
    } else if (stat(szPath, &stTarget) != 0) {
        return -1;
    }
    if (!S_ISREG(stTarget.st_mode)) {
        errno = kNotRegularFileError;
        return -1;
    }
    int fd = open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat stAgain;
    int errNumber = 0;
    if (fstat(fd, &st) != 0 || lstat(szPath, &stAgain) != 0) {
        errNumber = errno;
    } else if (st.st_dev != stTarget.st_dev || st.st_ino != stTarget.st_ino ||
               stAgain.st_dev != stName.st_dev || stAgain.st_ino != stName.st_ino) {
        errNumber = kChangedFileError; // replaced between the look and the open
    }
    if (errNumber != 0) {
        close(fd);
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

// The largest extended attribute value Linux keeps (XATTR_SIZE_MAX).
static constexpr std::size_t kAclValueSize = 65536;
static char acAclValue[kAclValueSize];
static constexpr char kAccessAclName[] = "system.posix_acl_access";

// Copies the old page's access ACL; false when it had one that could not be copied. None, or a
// file system without extended attributes, leaves the mode alone to say who may read.
static bool TakeAccessAclOf(int fd, int fdLike) {
#ifdef __linux__
    ssize_t n = fgetxattr(fdLike, kAccessAclName, acAclValue, sizeof acAclValue);
    if (n < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    return fsetxattr(fd, kAccessAclName, acAclValue, static_cast<std::size_t>(n), 0) == 0;
#else
    static_cast<void>(fd);
    static_cast<void>(fdLike);
    return true;
#endif
}

// The old page's mode, owner, group and access ACL for the new one; as root the owner too, else
// the group where the process is in it. What the process may not change stays as created; false
// when the old page's ACL could not be copied. The old page is opened only once lstat says it is
// a regular file, never a device, and without blocking.
static bool TakeOwnershipOf(int fd, const char* szLike) {
    struct stat st;
    if (lstat(szLike, &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    int fdLike = open(szLike, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat stLike;
    if (fdLike >= 0 &&
        (fstat(fdLike, &stLike) != 0 || stLike.st_dev != st.st_dev || stLike.st_ino != st.st_ino)) {
        close(fdLike); // replaced since the lstat: what it was is what counts
        fdLike = -1;
    }
    // A fortified glibc marks fchown's result as not to be ignored, which a cast does not cover.
    [[maybe_unused]] bool bOwnershipKept =
        fchown(fd, st.st_uid, st.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    // Permission bits only: a set-id bit has no business on a page. Before the ACL, whose mask
    // a later chmod would change.
    static_cast<void>(fchmod(fd, st.st_mode & 0777));
    bool bCopied = true;
    if (fdLike >= 0) {
        bCopied = TakeAccessAclOf(fd, fdLike);
        close(fdLike);
    }
    return bCopied;
}

std::FILE* CreateNewPageFile(const char* szTemp, const char* szLike, bool bNamedOnly, bool& bNamed,
                             bool& bAccessLost) {
    int fd = -1;
    bNamed = false;
#ifdef O_TMPFILE
    // Unnamed until it is whole: a run that dies leaves nothing behind.
    if (!bNamedOnly) {
        fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
#else
    static_cast<void>(bNamedOnly);
#endif
    if (fd < 0) {
        fd = open(szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            return nullptr;
        }
        bNamed = true;
    }
    bAccessLost = !TakeOwnershipOf(fd, szLike);
    std::FILE* pFile = fdopen(fd, "w");
    if (pFile == nullptr) {
        int errNumber = errno;
        close(fd);
        if (bNamed) {
            unlink(szTemp);
            bNamed = false;
        }
        errno = errNumber;
    }
    return pFile;
}

// Room for "/proc/self/fd/" and any descriptor number.
static constexpr std::size_t kFdPathSize = 32;

bool KeepNewPageFile(std::FILE* pFile, const char* szTemp, bool& bNamed) {
    if (bNamed) {
        return true;
    }
#ifdef O_TMPFILE
    int fd = fileno(pFile);
    // AT_EMPTY_PATH needs a privilege; /proc's link to the descriptor does not.
    if (linkat(fd, "", AT_FDCWD, szTemp, AT_EMPTY_PATH) != 0) {
        int errNumber = errno;
        char szFdPath[kFdPathSize];
        std::snprintf(szFdPath, sizeof szFdPath, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, szFdPath, AT_FDCWD, szTemp, AT_SYMLINK_FOLLOW) != 0) {
            // A taken name shows in either; else the first one's reason says more than /proc's.
            if (errno != EEXIST) {
                errno = errNumber;
            }
            return false;
        }
    }
#else
    // Without O_TMPFILE every new page is made named.
    static_cast<void>(pFile);
    static_cast<void>(szTemp);
#endif
    bNamed = true;
    return true;
}

bool FlushToDisk(std::FILE* pFile) {
    return std::fflush(pFile) == 0 && fsync(fileno(pFile)) == 0;
}

bool RenameOver(const char* szFrom, const char* szTo) {
    return std::rename(szFrom, szTo) == 0;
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

bool CurrentFolder(char* szFolder, std::size_t nSize) {
    return getcwd(szFolder, nSize) != nullptr;
}

bool OpenFolderListing(FolderListing& sListing) {
    sListing = FolderListing{};
    DIR* pDir = opendir(".");
    sListing.h = pDir;
    return pDir != nullptr;
}

const char* NextFolderEntry(FolderListing& sListing) {
    DIR* pDir = static_cast<DIR*>(sListing.h);
    while (dirent* pEntry = readdir(pDir)) {
        const char* szName = pEntry->d_name;
        if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0 ||
            std::strlen(szName) >= sizeof sListing.szName) {
            continue;
        }
        std::memcpy(sListing.szName, szName, std::strlen(szName) + 1);
        return sListing.szName;
    }
    return nullptr;
}

void CloseFolderListing(FolderListing& sListing) {
    if (sListing.h != nullptr) {
        closedir(static_cast<DIR*>(sListing.h));
    }
    sListing = FolderListing{};
}

bool GetEntryFacts(const char* szName, EntryFacts& sFacts) {
    struct stat st;
    if (lstat(szName, &st) != 0) {
        return false;
    }
    sFacts.bRegularFile = S_ISREG(st.st_mode);
    sFacts.nAgeSeconds =
        static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
    return true;
}

bool RemoveFile(const char* szName) {
    // unlink, not remove: never a folder, even one put in the file's place since it was looked at.
    return unlink(szName) == 0;
}
