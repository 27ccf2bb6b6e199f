// Win32 replacement: the new file made beside the old one with its access list, kept, renamed
// over it through the handle that wrote it.
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "platform/page_rename.h"
#include "platform/win32_common.h"

// The decisions' values are the SDK's.
static_assert(kSeDaclProtected == SE_DACL_PROTECTED);
static_assert(kDaclSecurityInformation == DACL_SECURITY_INFORMATION);
static_assert(kProtectedDaclSecurityInformation == PROTECTED_DACL_SECURITY_INFORMATION);
static_assert(kUnprotectedDaclSecurityInformation == UNPROTECTED_DACL_SECURITY_INFORMATION);

static bool SetDeleteOnClose(HANDLE h, bool bDelete) {
    FILE_DISPOSITION_INFO sDisposition = {static_cast<BOOLEAN>(bDelete)};
    return SetFileInformationByHandle(h, FileDispositionInfo, &sDisposition, sizeof sDisposition) !=
           0;
}

// The old page's DACL for the new one, inheritance turned off where it was off on the old page;
// false when the old page has one that could not be copied.
static bool TakeDaclOf(HANDLE h, const wchar_t* wszLike) {
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetNamedSecurityInfoW(wszLike, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &pDacl, nullptr, &pDescriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL mControl = 0;
    DWORD nRevision = 0;
    bool bCopied = GetSecurityDescriptorControl(pDescriptor, &mControl, &nRevision) != 0;
    // NOTE: a null DACL would give everyone full access; a file system without access lists
    // (FAT) gives none to copy.
    if (bCopied && pDacl != nullptr) {
        SECURITY_INFORMATION mInfo = DaclCopyInformation(mControl);
        bCopied = SetSecurityInfo(h, SE_FILE_OBJECT, mInfo, nullptr, nullptr, pDacl, nullptr) ==
                  ERROR_SUCCESS;
    }
    LocalFree(pDescriptor);
    return bCopied;
}

// The old file's access list and attributes for the new one, through the handle that wrote it
// (WRITE_DAC), so that the web server may still read it; the DACL says who may read it, so no
// group is lost. NOTE: not ReplaceFileW: wine's leaves temporary files in the folder when it fails.
AccessLoss CopyAccessToReplacement(std::FILE* pFile, const char* szLike) {
    static WidePathBuffer wszLike;
    AccessLoss sLoss = {false, false};
    if (!WidePath(szLike, wszLike)) {
        return sLoss;
    }
    DWORD mAttributes = GetFileAttributesW(wszLike);
    if (mAttributes == INVALID_FILE_ATTRIBUTES || (mAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return sLoss;
    }
    HANDLE h = StreamHandle(pFile);
    bool bCopied = TakeDaclOf(h, wszLike);
    // Times of zero are left as they are. Read-only is set by RenameReplacementOver once the file
    // is in place: the new file must stay writable and deletable until then.
    static constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO sBasic = {};
    sBasic.FileAttributes =
        (mAttributes & kKept) != 0 ? mAttributes & kKept : FILE_ATTRIBUTE_NORMAL;
    bool bAttributes = SetFileInformationByHandle(h, FileBasicInfo, &sBasic, sizeof sBasic) != 0;
    sLoss.bAccessList = !bCopied || !bAttributes;
    return sLoss;
}

std::FILE* CreateReplacementFile(const char* szTemp, bool bNamedOnly, bool& bNamed) {
    static WidePathBuffer wszTemp;
    bNamed = false;
    if (!WidePath(szTemp, wszTemp)) {
        errno = EINVAL;
        return nullptr;
    }
    // DELETE and the attributes: the file is renamed, made read-only or removed through this
    // handle, never opened again by name, where the access list copied onto it would be checked.
    // WRITE_DAC: CopyAccessToReplacement sets the old file's access list through it.
    HANDLE h = CreateFileW(wszTemp, GENERIC_WRITE | DELETE | WRITE_DAC | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return nullptr;
    }
    // Deleted when its handle closes, however the process ends, until NameReplacementFile. Where
    // the disposition cannot be set (a network share, a filter driver) it is a named temporary
    // file, which the sweep covers.
    bNamed = bNamedOnly || !SetDeleteOnClose(h, true);
    // Text mode: every newline goes out as CR LF.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    std::FILE* pFile = fd < 0 ? nullptr : _fdopen(fd, "w");
    if (pFile == nullptr) {
        if (fd < 0) {
            CloseHandle(h);
        } else {
            _close(fd);
        }
        if (bNamed) {
            DeleteFileW(wszTemp);
            bNamed = false;
        }
        errno = EMFILE;
    }
    return pFile;
}

bool NameReplacementFile(std::FILE* pFile, const char*, bool& bNamed) {
    if (bNamed) {
        return true;
    }
    if (!SetDeleteOnClose(StreamHandle(pFile), false)) {
        SetErrnoFromLastError();
        return false;
    }
    bNamed = true;
    return true;
}

bool RemoveReplacementFile(std::FILE* pFile, const char* szTemp, bool bNamed) {
    HANDLE h = StreamHandle(pFile);
    // Through the write handle, which holds DELETE; by name only where the disposition is refused.
    bool bMarked = !bNamed || SetDeleteOnClose(h, true);
    std::fclose(pFile);
    if (bMarked) {
        return true;
    }
    return RemoveFile(szTemp);
}

bool FlushToDisk(std::FILE* pFile) {
    if (std::fflush(pFile) != 0) {
        errno = LastWriteError();
        return false;
    }
    HANDLE hFile = StreamHandle(pFile);
    if (!FlushFileBuffers(hFile)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

// NOTE: mingw's headers give FileRenameInfoEx and the rename flags only past the Windows 10
// versions that brought them, and IGNORE_READONLY_ATTRIBUTE not at all: the values of the SDK
// (the flags in page_rename.h).
static constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// FILE_RENAME_INFO as both classes take it: FileRenameInfoEx's Flags in place of
// FileRenameInfo's ReplaceIfExists, whose byte is the first of them. Passed sized to the name.
struct RenameInfo {
    DWORD mFlags;
    HANDLE hRootDirectory;
    DWORD nFileNameLength; // in bytes, no NUL
    WCHAR wszFileName[kWidePathChars];
};

// Set once the system has said it does not know the POSIX rename: older Windows 10 builds,
// network shares, FAT.
static bool bPosixRenameMissing = false;

static RenameFailure FailureOf(DWORD errNumber) {
    switch (errNumber) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return RenameFailure::kUnsupported;
    case ERROR_SHARING_VIOLATION:
    case ERROR_USER_MAPPED_FILE: // a view of the page is mapped
        return RenameFailure::kSharingViolation;
    case ERROR_ACCESS_DENIED:
        return RenameFailure::kAccessDenied;
    default:
        return RenameFailure::kOther;
    }
}

// NT statuses that Windows reports only as ERROR_ACCESS_DENIED.
static constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056); // marked for deletion
static constexpr LONG kStatusCannotDelete = static_cast<LONG>(0xC0000121);  // mapped, or read-only

// The NT status of the call that just failed: what "access denied" stood for.
static LONG LastNtStatus() {
    using StatusFunction = LONG(WINAPI*)();
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC pfn = hNtdll != nullptr ? GetProcAddress(hNtdll, "RtlGetLastNtStatus") : nullptr;
    // NOTE: through void (*)(), which a function pointer may be cast from and to without warning.
    return pfn != nullptr ? reinterpret_cast<StatusFunction>(reinterpret_cast<void (*)()>(pfn))()
                          : 0;
}

// Opens the page for deletion, sharing everything or nothing, to see what denied the rename.
static PageProbe ProbePage(const wchar_t* wszPath, bool bShareAll) {
    DWORD mShare = bShareAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE h = CreateFileW(wszPath, DELETE, mShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return PageProbe::kFree;
    }
    switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return PageProbe::kHeldOpen;
    case ERROR_ACCESS_DENIED:
        return LastNtStatus() == kStatusDeletePending ? PageProbe::kDeletePending
                                                      : PageProbe::kDenied;
    default:
        return PageProbe::kFree; // gone, or not to be opened at all: no hold to wait out
    }
}

// Set by a failed attempt whose NT status said the page could not be deleted.
static bool bRenameCannotDelete = false;

// The error of the call that just failed, bRenameCannotDelete set from its NT status.
static DWORD RenameError() {
    DWORD errNumber = GetLastError();
    bRenameCannotDelete = errNumber == ERROR_ACCESS_DENIED && LastNtStatus() == kStatusCannotDelete;
    return errNumber;
}

// Sets the read-only attribute on the page through the handle that renamed it; false when it
// could not be set.
static bool MakeReadOnly(HANDLE h) {
    FILE_BASIC_INFO sBasic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &sBasic, sizeof sBasic)) {
        return false;
    }
    sBasic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    return SetFileInformationByHandle(h, FileBasicInfo, &sBasic, sizeof sBasic) != 0;
}

// One rename through the new page's handle h: eStep's way, over the page's name wszTo in the
// same folder.
static DWORD RenameThrough(HANDLE h, const wchar_t* wszTo, RenameStep eStep, bool bReadOnly) {
    static RenameInfo sInfo;
    std::size_t nName = wcslen(wszTo);
    bool bPosix = eStep == RenameStep::kRenamePosix;
    sInfo.mFlags = bPosix ? RenameFlags(bReadOnly) : TRUE; // TRUE: ReplaceIfExists
    sInfo.hRootDirectory = nullptr;                        // a bare name: within its folder
    sInfo.nFileNameLength = static_cast<DWORD>(nName * sizeof(WCHAR));
    std::wmemcpy(sInfo.wszFileName, wszTo, nName + 1);
    DWORD nSize =
        static_cast<DWORD>(offsetof(RenameInfo, wszFileName) + (nName + 1) * sizeof(WCHAR));
    if (!SetFileInformationByHandle(h, bPosix ? kFileRenameInfoEx : FileRenameInfo, &sInfo,
                                    nSize)) {
        return RenameError();
    }
    return ERROR_SUCCESS;
}

// One classic rename: a read-only page is made writable for it, and made read-only again where
// the rename failed (where it went through, the new page takes the attribute).
static DWORD RenameClassic(HANDLE h, const wchar_t* wszTo, DWORD mAttributes, bool bReadOnly) {
    if (bReadOnly &&
        !SetFileAttributesW(wszTo, mAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        return GetLastError();
    }
    DWORD errNumber = RenameThrough(h, wszTo, RenameStep::kRenameClassic, bReadOnly);
    if (bReadOnly && errNumber != ERROR_SUCCESS) {
        bool bCannotDelete = bRenameCannotDelete;
        SetFileAttributesW(wszTo, mAttributes);
        bRenameCannotDelete = bCannotDelete;
    }
    return errNumber;
}

static PageAtName PageAt(DWORD mAttributes) {
    if (mAttributes == INVALID_FILE_ATTRIBUTES) {
        return PageAtName::kNothing;
    }
    if ((mAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PageAtName::kFolder;
    }
    return (mAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? PageAtName::kReadOnlyFile
                                                        : PageAtName::kFile;
}

// szFrom opened by name for a rename, where no handle of it is held; INVALID_HANDLE_VALUE with
// the system's error.
static HANDLE OpenForRename(const char* szFrom) {
    static WidePathBuffer wszFrom;
    if (!WidePath(szFrom, wszFrom)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wszFrom, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The rename loop over wszTo through h; false with errno set.
static bool RenameThroughHandle(HANDLE h, const wchar_t* wszTo, bool& bReadOnlyLost) {
    DWORD mAttributes = GetFileAttributesW(wszTo);
    PageAtName ePage = PageAt(mAttributes);
    bool bReadOnly = ePage == PageAtName::kReadOnlyFile;
    RenameStep eStep = FirstRenameStep(ePage, bPosixRenameMissing);
    DWORD errNumber = ERROR_SUCCESS;
    bool bDeniedBefore = false;
    while (eStep == RenameStep::kRenamePosix || eStep == RenameStep::kRenameClassic) {
        RenameStep eTried = eStep;
        bRenameCannotDelete = false;
        errNumber = eTried == RenameStep::kRenamePosix
                        ? RenameThrough(h, wszTo, eTried, bReadOnly)
                        : RenameClassic(h, wszTo, mAttributes, bReadOnly);
        RenameFailure eFailure = FailureOf(errNumber);
        if (errNumber == ERROR_SUCCESS) {
            eFailure = RenameFailure::kNone;
        }
        bool bHeld = eFailure == RenameFailure::kAccessDenied &&
                     (IsHold(ProbePage(wszTo, ProbeSharesAll(eTried))) ||
                      IsMappedViewDenial(eTried, ePage, bRenameCannotDelete));
        eStep = NextRenameStep(eTried, ePage, eFailure, bHeld, bDeniedBefore);
        bDeniedBefore = bDeniedBefore || eStep == eTried; // the one attempt more is made
        if (eFailure == RenameFailure::kUnsupported) {
            bPosixRenameMissing = true;
        }
    }
    switch (eStep) {
    case RenameStep::kDone:
        bReadOnlyLost = bReadOnly && !MakeReadOnly(h);
        return true;
    case RenameStep::kWait:
        errno = kPageHeldError;
        return false;
    default:
        errno = ePage == PageAtName::kFolder ? EISDIR : ErrnoFromWin32(errNumber);
        return false;
    }
}

bool RenameReplacementOver(std::FILE* pFrom, const char* szFrom, const char* szTo,
                           bool& bReadOnlyLost) {
    static WidePathBuffer wszTo;
    bReadOnlyLost = false;
    if (!WidePath(szTo, wszTo)) {
        errno = EINVAL;
        return false;
    }
    // The write handle, which holds DELETE: an open by name would be checked against the access
    // list the new page took from the old one, which need not let this account in. An old file
    // kept under another name is opened by its name.
    HANDLE hOpened = pFrom == nullptr ? OpenForRename(szFrom) : INVALID_HANDLE_VALUE;
    if (pFrom == nullptr && hOpened == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    HANDLE h = pFrom != nullptr ? StreamHandle(pFrom) : hOpened;
    bool bDone = RenameThroughHandle(h, wszTo, bReadOnlyLost);
    if (hOpened != INVALID_HANDLE_VALUE) {
        int errNumber = errno;
        CloseHandle(hOpened);
        errno = errNumber;
    }
    return bDone;
}
