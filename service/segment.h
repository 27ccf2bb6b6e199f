// All the tool needs from the operating system: named segments, file lengths, page replacement.
// One implementation per platform; nothing else includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opaque: a HANDLE on Windows, a descriptor on POSIX. Null means no segment.
using SegmentHandle = void*;

// The separator the database path is formed with.
#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
#else
inline constexpr char kDirSeparator = '/';
#endif

// Opens an existing segment for reading. Names have the Windows form "Global\\NAME"; on POSIX
// that is the shared memory object "/NAME". Null when there is none or access is refused.
SegmentHandle OpenSegment(const char* szName);

// Maps the whole segment read-only. *pnViewSize gets the readable size of the view, whole pages.
// Null when it cannot be mapped.
const void* MapSegment(SegmentHandle hSegment, std::size_t* pnViewSize);

void UnmapSegment(const void* pView, std::size_t nViewSize);
void CloseSegment(SegmentHandle hSegment);

// Length in bytes of the regular file at szPath, opened for reading; -1 when it cannot be had.
std::int64_t FileLength(const char* szPath);

// For the sample service and the tests: creates a segment of nSize bytes (0 makes one that
// exists but cannot be mapped) and maps it writable into *ppView (null for size 0). Fails when
// one of that name exists already.
SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView);

// Unmaps and closes a created segment, and removes its name.
void DestroySegment(const char* szName, SegmentHandle hSegment, void* pView, std::size_t nSize);

bool IsTerminal(std::FILE* pFile);
