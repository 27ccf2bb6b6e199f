// POSIX files: a path walked and held before it is opened, lengths, stamps and identities, the
// folder listed for the sweep, a file removed.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix_common.h"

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

static FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

bool IdentityOfOpenFile(std::FILE* pFile, FileIdentity& sIdentity) {
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0) {
        return false;
    }
    sIdentity = IdentityOf(st);
    return true;
}

bool IdentityAtName(const char* szName, FileIdentity& sIdentity) {
    struct stat st;
    if (lstat(szName, &st) != 0) {
        return false;
    }
    sIdentity = IdentityOf(st);
    return true;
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
    struct stat stFolder;
    if (lstat(szName, &st) != 0 || stat(".", &stFolder) != 0) {
        return false;
    }
    sFacts.bRegularFile = S_ISREG(st.st_mode);
    sFacts.nAgeSeconds =
        static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
    // In a sticky folder only the file's owner, the folder's owner and root may remove it.
    uid_t nSelf = geteuid();
    sFacts.bNeverRemovable = nSelf != 0 && (stFolder.st_mode & S_ISVTX) != 0 &&
                             st.st_uid != nSelf && stFolder.st_uid != nSelf;
    return true;
}

bool RemoveFile(const char* szName) {
    // unlink, not remove: never a folder, even one put in the file's place since it was looked at.
    return unlink(szName) == 0;
}
