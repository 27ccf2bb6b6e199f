// What the Win32 platform files share: errors as errno values, wide paths, file times, and the
// handle under a stream.
#include "platform/win32_common.h"

#include <cerrno>
#include <cwchar>
#include <io.h>

#include "platform/platform.h"

int ErrnoFromWin32(DWORD errNumber) {
    switch (errNumber) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_USER_MAPPED_FILE: // a view of it is mapped: a hold as an open handle is
        return kPageHeldError;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case kErrorDiskQuotaExceeded:
        return kQuotaError;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: // a pipe whose reader has gone
        return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
        return kOtherObjectKindError; // a Global\ name held by an event, a mutex...
    case ERROR_NOT_READY:
        return kNotReadyError;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETNAME_DELETED:
    case ERROR_NETWORK_BUSY:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_REM_NOT_LIST:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_CONNECTION_UNAVAIL:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_NO_NET_OR_BAD_PATH:
    case ERROR_SEM_TIMEOUT:  // what a share that stops answering gives
    case ERROR_BAD_DEV_TYPE: // a network name of another kind of resource
        return kNetworkError;
    default:
        return EIO;
    }
}

void SetErrnoFromLastError() {
    errno = ErrnoFromWin32(GetLastError());
}

bool WidePath(const char* szPath, WidePathBuffer& wszPath) {
    return MultiByteToWideChar(CP_ACP, 0, szPath, -1, wszPath, static_cast<int>(kWidePathChars)) >
           0;
}

static bool StartsWith(const wchar_t* wsz, const wchar_t* wszPrefix) {
    return wcsncmp(wsz, wszPrefix, wcslen(wszPrefix)) == 0;
}

bool LongWidePath(const char* szPath, WidePathBuffer& wszLong) {
    static WidePathBuffer wszWide;
    static WidePathBuffer wszFull;
    if (!WidePath(szPath, wszWide)) {
        return false;
    }
    DWORD nFull = GetFullPathNameW(wszWide, kWidePathChars, wszFull, nullptr);
    if (nFull == 0 || nFull >= kWidePathChars) {
        return false;
    }
    const wchar_t* wszPrefix = L"\\\\?\\";
    const wchar_t* wszRest = wszFull;
    if (StartsWith(wszFull, L"\\\\?\\")) {
        wszPrefix = L"";
    } else if (StartsWith(wszFull, L"\\\\.\\")) {
        wszRest = wszFull + 4; // the device form: the same object as "\\?\"
    } else if (StartsWith(wszFull, L"\\\\")) {
        wszPrefix = L"\\\\?\\UNC\\";
        wszRest = wszFull + 2;
    }
    std::size_t nPrefix = wcslen(wszPrefix);
    std::size_t nRest = wcslen(wszRest);
    if (nPrefix + nRest + 1 > kWidePathChars) {
        return false;
    }
    std::wmemcpy(wszLong, wszPrefix, nPrefix);
    std::wmemcpy(wszLong + nPrefix, wszRest, nRest + 1);
    return true;
}

std::int64_t FileTimeValue(const FILETIME& sTime) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(sTime.dwHighDateTime) << 32) |
                                     sTime.dwLowDateTime);
}

HANDLE StreamHandle(std::FILE* pFile) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
}
