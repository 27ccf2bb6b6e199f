// Win32 files: a path looked at before it is opened, lengths, stamps and identities, the folder
// listed for the sweep, a file removed.
#include "platform/platform.h"

#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32_common.h"

static bool IsRegularFileAttributes(DWORD mAttributes) {
    return (mAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens a regular file for reading; INVALID_HANDLE_VALUE with errno set. Its attributes are taken
// before any open, so that a folder or a device is never opened, and the file opened must be the
// one looked at (its creation time), else kChangedFileError.
static HANDLE OpenRegularHandle(const char* szPath, DWORD mShare) {
    static WidePathBuffer wszPath;
    if (!LongWidePath(szPath, wszPath)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FILE_ATTRIBUTE_DATA sBefore;
    if (!GetFileAttributesExW(wszPath, GetFileExInfoStandard, &sBefore)) {
        // NOTE: what is no file at all (a FIFO or a device under wine) has no attributes to
        // give: the call fails with ERROR_INVALID_PARAMETER.
        DWORD errNumber = GetLastError();
        errno =
            errNumber == ERROR_INVALID_PARAMETER ? kNotRegularFileError : ErrnoFromWin32(errNumber);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsRegularFileAttributes(sBefore.dwFileAttributes)) {
        errno = kNotRegularFileError;
        return INVALID_HANDLE_VALUE;
    }
    // The attributes of a link are its own: the file it leads to is judged once open.
    bool bLink = (sBefore.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE h = CreateFileW(wszPath, GENERIC_READ, mShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION sOpened;
    int errNumber = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        errNumber = kNotRegularFileError;
    } else if (!GetFileInformationByHandle(h, &sOpened)) {
        errNumber = ErrnoFromWin32(GetLastError());
    } else if (!IsRegularFileAttributes(sOpened.dwFileAttributes) ||
               (!bLink &&
                FileTimeValue(sOpened.ftCreationTime) != FileTimeValue(sBefore.ftCreationTime))) {
        errNumber = kChangedFileError; // replaced between the look and the open
    }
    if (errNumber != 0) {
        CloseHandle(h);
        errno = errNumber;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::int64_t FileLength(const char* szPath) {
    // Shared for writing too: the service keeps its database file open while it runs.
    HANDLE hFile =
        OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (hFile == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LARGE_INTEGER nLength;
    bool bOk = GetFileSizeEx(hFile, &nLength) != 0;
    if (!bOk) {
        SetErrnoFromLastError();
    }
    CloseHandle(hFile);
    return bOk ? static_cast<std::int64_t>(nLength.QuadPart) : -1;
}

static bool StampOfHandle(HANDLE h, FileStamp& sStamp) {
    LARGE_INTEGER nLength;
    FILE_BASIC_INFO sBasic;
    if (!GetFileSizeEx(h, &nLength) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &sBasic, sizeof sBasic)) {
        SetErrnoFromLastError();
        return false;
    }
    sStamp = FileStamp{static_cast<std::int64_t>(nLength.QuadPart), sBasic.LastWriteTime.QuadPart,
                       sBasic.ChangeTime.QuadPart};
    return true;
}

std::FILE* OpenRegularFile(const char* szPath, bool, FileStamp& sStamp) {
    // Links need a privilege to make on Windows: no account plants one in the page's folder.
    // No write sharing: a program that holds the file open for writing fails the open with a
    // sharing violation, and none can open it for writing while it is read. Deletion is shared,
    // so that a save by rename over it goes through.
    HANDLE h = OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) {
        if (errno == kPageHeldError) {
            // Held for writing, when an open that shares writes goes through; else held by a
            // program that shares no reading.
            HANDLE hProbe =
                OpenRegularHandle(szPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            if (hProbe != INVALID_HANDLE_VALUE) {
                CloseHandle(hProbe);
            }
            errno = hProbe != INVALID_HANDLE_VALUE ? kTemplateWriterError : kPageHeldError;
        }
        return nullptr;
    }
    if (!StampOfHandle(h, sStamp)) {
        int errNumber = errno;
        CloseHandle(h);
        errno = errNumber;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* pFile = _fdopen(fd, "rb");
    if (pFile == nullptr) {
        int errNumber = errno;
        _close(fd);
        errno = errNumber;
    }
    return pFile;
}

bool StampOfOpenFile(std::FILE* pFile, FileStamp& sStamp) {
    return StampOfHandle(StreamHandle(pFile), sStamp);
}

std::int64_t StampTimeNow() {
    FILETIME sNow;
    GetSystemTimeAsFileTime(&sNow);
    return FileTimeValue(sNow);
}

FileWriters KeepOutWriters(std::FILE*) {
    return FileWriters::kNone; // opened without write sharing
}

// Wide text in the ANSI code page, as the rest of the tool's text is; false when it does not fit.
static bool AnsiText(const wchar_t* wszText, char* szText, std::size_t nSize) {
    return WideCharToMultiByte(CP_ACP, 0, wszText, -1, szText, static_cast<int>(nSize), nullptr,
                               nullptr) > 0;
}

bool CurrentFolder(char* szFolder, std::size_t nSize) {
    static WidePathBuffer wszFolder;
    DWORD n = GetCurrentDirectoryW(kWidePathChars, wszFolder);
    if (n == 0 || n >= kWidePathChars) {
        return false;
    }
    return AnsiText(wszFolder, szFolder, nSize);
}

// The listing's find data: one listing at a time, so it need not live in the record.
static WIN32_FIND_DATAW sFindData;

bool OpenFolderListing(FolderListing& sListing) {
    sListing = FolderListing{};
    HANDLE h =
        FindFirstFileExW(L"*", FindExInfoBasic, &sFindData, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    sListing.h = h;
    sListing.bPending = true;
    return true;
}

const char* NextFolderEntry(FolderListing& sListing) {
    for (;;) {
        if (!sListing.bPending && !FindNextFileW(sListing.h, &sFindData)) {
            return nullptr;
        }
        sListing.bPending = false;
        const wchar_t* wszName = sFindData.cFileName;
        if (wcscmp(wszName, L".") == 0 || wcscmp(wszName, L"..") == 0 ||
            !AnsiText(wszName, sListing.szName, sizeof sListing.szName)) {
            continue;
        }
        return sListing.szName;
    }
}

void CloseFolderListing(FolderListing& sListing) {
    if (sListing.h != nullptr) {
        FindClose(sListing.h);
    }
    sListing = FolderListing{};
}

// 100-nanosecond steps of a FILETIME in a second.
static constexpr std::int64_t kFileTimeSecond = 10000000;

bool GetEntryFacts(const char* szName, EntryFacts& sFacts) {
    static WidePathBuffer wszName;
    WIN32_FILE_ATTRIBUTE_DATA sData;
    if (!WidePath(szName, wszName) ||
        !GetFileAttributesExW(wszName, GetFileExInfoStandard, &sData)) {
        SetErrnoFromLastError();
        return false;
    }
    static constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    sFacts.bRegularFile = (sData.dwFileAttributes & kNotRegular) == 0;
    sFacts.bNeverRemovable = false; // access lists decide, and the removal says
    FILETIME sNow;
    GetSystemTimeAsFileTime(&sNow);
    sFacts.nAgeSeconds =
        (FileTimeValue(sNow) - FileTimeValue(sData.ftLastWriteTime)) / kFileTimeSecond;
    return true;
}

bool RemoveFile(const char* szName) {
    static WidePathBuffer wszName;
    if (!WidePath(szName, wszName)) {
        errno = EINVAL;
        return false;
    }
    if (!DeleteFileW(wszName)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

static bool IdentityOfHandle(HANDLE h, FileIdentity& sIdentity) {
    BY_HANDLE_FILE_INFORMATION sInfo;
    if (!GetFileInformationByHandle(h, &sInfo)) {
        SetErrnoFromLastError();
        return false;
    }
    sIdentity =
        FileIdentity{sInfo.dwVolumeSerialNumber,
                     static_cast<std::uint64_t>(sInfo.nFileIndexHigh) << 32 | sInfo.nFileIndexLow};
    return true;
}

bool IdentityOfOpenFile(std::FILE* pFile, FileIdentity& sIdentity) {
    return IdentityOfHandle(StreamHandle(pFile), sIdentity);
}

bool IdentityAtName(const char* szName, FileIdentity& sIdentity) {
    static WidePathBuffer wszName;
    // Attributes only, sharing everything, at a link itself: the look disturbs no reader.
    HANDLE h = WidePath(szName, wszName)
                   ? CreateFileW(wszName, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                   : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    bool bKnown = IdentityOfHandle(h, sIdentity);
    CloseHandle(h);
    return bKnown;
}
