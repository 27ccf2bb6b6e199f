// What the Win32 platform files share: errors as errno values, wide paths in fixed buffers, file
// times, the handle under a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <windows.h>

// The longest path the wide file API takes, NUL included. Paths are formed in fixed buffers: the
// run allocates nothing.
inline constexpr DWORD kWidePathChars = 32768;
using WidePathBuffer = wchar_t[kWidePathChars];

// NOTE: mingw's headers lack ERROR_DISK_QUOTA_EXCEEDED: the value of the SDK.
inline constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// The few errors the tool reports, as errno values, so that both builds print the same reasons.
int ErrnoFromWin32(DWORD errNumber);
void SetErrnoFromLastError();

// szPath from the ANSI code page, as it is.
bool WidePath(const char* szPath, WidePathBuffer& wszPath);

// szPath, in the ANSI code page as the service writes it, in the "\\?\" form that the wide file
// API takes at any length: CreateFileA stops at MAX_PATH.
bool LongWidePath(const char* szPath, WidePathBuffer& wszLong);

// A FILETIME as one number of 100-nanosecond steps.
std::int64_t FileTimeValue(const FILETIME& sTime);

// The system's handle of an open stream.
HANDLE StreamHandle(std::FILE* pFile);
