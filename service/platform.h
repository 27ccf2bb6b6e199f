// All the tool needs from the operating system: named segments, file lengths, page replacement.
// One implementation per platform; nothing else includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opaque: a HANDLE on Windows, a descriptor on POSIX. Null means no segment.
using SegmentHandle = void*;

// The separator the database path is formed with, and whether text files end lines with CR LF.
#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
inline constexpr bool kCrLfLineEnds = true;
inline constexpr bool kEmptySegmentsPossible = false; // a paging-file section is never empty
#else
inline constexpr char kDirSeparator = '/';
inline constexpr bool kCrLfLineEnds = false;
inline constexpr bool kEmptySegmentsPossible = true; // a zero-size object opens but cannot map
#endif

// Opens an existing segment for reading. Names have the Windows form "Global\\NAME"; on POSIX
// that is the shared memory object "/NAME". Null when there is none or access is refused.
SegmentHandle OpenSegment(const char* szName);

// Maps the whole segment read-only. *pnViewSize gets the readable size of the view, whole pages.
// Null when it cannot be mapped.
const void* MapSegment(SegmentHandle hSegment, std::size_t* pnViewSize);

void UnmapSegment(const void* pView, std::size_t nViewSize);

// Runs pfnWork(pContext), and returns false when a read of a view faulted because the segment
// shrank under it (the service truncated it: SIGBUS on POSIX). Windows views cannot shrink.
// pfnWork must hold nothing that needs cleaning up beyond what its caller can undo.
bool RunGuarded(void (*pfnWork)(void*), void* pContext);

// Asks the system to fault in the first nBytes of a view now, ahead of one walk through it in
// order. Only a hint: nothing happens where the platform cannot.
void PrefetchView(const void* pView, std::size_t nBytes);
void CloseSegment(SegmentHandle hSegment);

// Length in bytes of the regular file at szPath, opened for reading; -1 when it cannot be had.
std::int64_t FileLength(const char* szPath);

bool IsTerminal(std::FILE* pFile);

// The page is replaced whole: a new file beside it, flushed to disk, then renamed over it.

// Creates szPath for writing in text mode; fails when it exists. Readable by others, as a
// published page must be (less the umask). Null on failure, with errno set.
std::FILE* CreateNewTextFile(const char* szPath);

// Writes the stream's buffers through to the disk; false on failure, with errno set.
bool FlushToDisk(std::FILE* pFile);

// Renames szFrom over szTo in one step, so that a reader sees the old file or the new one.
// False on failure, with errno set.
bool RenameOver(const char* szFrom, const char* szTo);

unsigned long CurrentProcessId();
