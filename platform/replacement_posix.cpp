// POSIX replacement: the new file unnamed until whole where the system allows, made for this
// account alone and then given the old file's mode, owner and access list (or a published page's
// where there is none), then named and renamed over it.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include "platform/posix_common.h"

// The largest extended attribute value Linux keeps (XATTR_SIZE_MAX).
static constexpr std::size_t kAclValueSize = 65536;
static char acAclValue[kAclValueSize];
static constexpr char kAccessAclName[] = "system.posix_acl_access";
static constexpr char kDefaultAclName[] = "system.posix_acl_default";

// What a published page may be read by, less the umask or the folder's default ACL: the rights
// open() gives for it.
static constexpr mode_t kPublishedMode = 0666;
// The new file until the access step: no other account may open it and read it once written.
static constexpr mode_t kPrivateMode = 0600;

// Copies the access ACL of the old page stLike found at szLike; false when it had one that could
// not be copied, or it could not be read. Read by name, which needs neither a descriptor nor the
// right to read the page (its owner's entry may be -w-), between two looks that must agree: a
// page replaced between them has a list that is not known to be its own. None, or a file system
// without extended attributes, leaves the mode alone to say who may read.
static bool TakeAccessAclOf(int fd, const char* szLike, const struct stat& stLike) {
#ifdef __linux__
    ssize_t n = lgetxattr(szLike, kAccessAclName, acAclValue, sizeof acAclValue);
    if (n < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    struct stat stAgain;
    if (lstat(szLike, &stAgain) != 0 || stAgain.st_dev != stLike.st_dev ||
        stAgain.st_ino != stLike.st_ino || stAgain.st_ctim.tv_sec != stLike.st_ctim.tv_sec ||
        stAgain.st_ctim.tv_nsec != stLike.st_ctim.tv_nsec) {
        return false;
    }
    return fsetxattr(fd, kAccessAclName, acAclValue, static_cast<std::size_t>(n), 0) == 0;
#else
    static_cast<void>(fd);
    static_cast<void>(szLike);
    static_cast<void>(stLike);
    return true;
#endif
}

#ifdef __linux__
// The folder's default ACL as open() applies it to a file made with kPublishedMode: the owner's,
// the mask's (else the owning group's) and the others' entries lose what the mode lacks. The
// value is little-endian: a 4-byte version, then 8-byte entries of tag, permission and id.
static unsigned AclTagAt(const unsigned char* pEntry) {
    return static_cast<unsigned>(pEntry[0] | pEntry[1] << 8);
}

static void MaskDefaultAcl(unsigned char* pValue, std::size_t nValue) {
    constexpr unsigned kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    constexpr std::size_t kHeader = 4, kEntry = 8;
    bool bMask = false;
    for (std::size_t i = kHeader; i + kEntry <= nValue; i += kEntry) {
        bMask = bMask || AclTagAt(pValue + i) == kMask;
    }
    for (std::size_t i = kHeader; i + kEntry <= nValue; i += kEntry) {
        unsigned nTag = AclTagAt(pValue + i);
        unsigned nShift = nTag == kUserObj ? 6 : nTag == kOther ? 0 : 3;
        if (nTag == kUserObj || nTag == kOther || nTag == (bMask ? kMask : kGroupObj)) {
            pValue[i + 2] &= static_cast<unsigned char>(kPublishedMode >> nShift & 07);
        }
    }
}
#endif

// Gives the new file the rights it would have had made as a published page, where there is no
// old page to take them from.
static void GivePublishedAccess(int fd) {
#ifdef __linux__
    ssize_t n = getxattr(".", kDefaultAclName, acAclValue, sizeof acAclValue);
    if (n > 0) {
        auto* pValue = reinterpret_cast<unsigned char*>(acAclValue);
        MaskDefaultAcl(pValue, static_cast<std::size_t>(n));
        static_cast<void>(
            fsetxattr(fd, kAccessAclName, acAclValue, static_cast<std::size_t>(n), 0));
        return;
    }
#endif
    mode_t nMask = umask(0); // read by setting it: the run has one thread
    umask(nMask);
    static_cast<void>(fchmod(fd, kPublishedMode & ~nMask));
}

std::FILE* CreateReplacementFile(const char* szTemp, bool bNamedOnly, bool& bNamed) {
    int fd = -1;
    bNamed = false;
#ifdef O_TMPFILE
    // Unnamed until it is whole: a run that dies leaves nothing behind.
    if (!bNamedOnly) {
        fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateMode);
    }
#else
    static_cast<void>(bNamedOnly);
#endif
    if (fd < 0) {
        fd = open(szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
        if (fd < 0) {
            return nullptr;
        }
        bNamed = true;
    }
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

// As root the owner too, else the group where the process is in it. What the process may not
// change stays as created; the ACL is lost where it could not be copied, or the old file not
// looked at. The old file is never opened: anything but a regular file there has nothing to give,
// and the new file is given a published page's rights.
AccessLoss CopyAccessToReplacement(std::FILE* pFile, const char* szLike) {
    int fd = fileno(pFile);
    AccessLoss sLoss = {false, false};
    struct stat st;
    if (lstat(szLike, &st) != 0) {
        sLoss.bAccessList = errno != ENOENT; // no old file: nothing lost
        GivePublishedAccess(fd);
        return sLoss;
    }
    if (!S_ISREG(st.st_mode)) {
        GivePublishedAccess(fd);
        return sLoss;
    }
    bool bOwnershipKept =
        fchown(fd, st.st_uid, st.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    // A file that its group may read and others may not (a page given to the web server's group,
    // 0640), whose group the account is not in: its readers lose it. Any other group lost costs
    // no one the file.
    struct stat stNew;
    sLoss.bGroup = !bOwnershipKept && (st.st_mode & (S_IRGRP | S_IROTH)) == S_IRGRP &&
                   fstat(fd, &stNew) == 0 && stNew.st_gid != st.st_gid;
    // Permission bits only: a set-id bit has no business on a page. Before the ACL, whose mask
    // a later chmod would change.
    static_cast<void>(fchmod(fd, st.st_mode & 0777));
    sLoss.bAccessList = !TakeAccessAclOf(fd, szLike, st);
    return sLoss;
}

bool NameReplacementFile(std::FILE* pFile, const char* szTemp, bool& bNamed) {
    if (bNamed) {
        return true;
    }
#ifdef O_TMPFILE
    int fd = fileno(pFile);
    // AT_EMPTY_PATH needs a privilege; /proc's link to the descriptor does not.
    if (linkat(fd, "", AT_FDCWD, szTemp, AT_EMPTY_PATH) != 0) {
        int errNumber = errno;
        if (linkat(AT_FDCWD, FdPath(fd).sz, AT_FDCWD, szTemp, AT_SYMLINK_FOLLOW) != 0) {
            // A taken name shows in either; else the first one's reason says more than /proc's.
            if (errno != EEXIST) {
                errno = errNumber;
            }
            return false;
        }
    }
#else
    // Without O_TMPFILE every new file is made named.
    static_cast<void>(pFile);
    static_cast<void>(szTemp);
#endif
    bNamed = true;
    return true;
}

bool FlushToDisk(std::FILE* pFile) {
    return std::fflush(pFile) == 0 && fsync(fileno(pFile)) == 0;
}

bool RenameReplacementOver(std::FILE*, const char* szFrom, const char* szTo, bool& bReadOnlyLost) {
    bReadOnlyLost = false; // the mode was the old page's from the start
    return std::rename(szFrom, szTo) == 0;
}

bool RemoveReplacementFile(std::FILE* pFile, const char* szTemp, bool bNamed) {
    std::fclose(pFile);
    return !bNamed || unlink(szTemp) == 0;
}
