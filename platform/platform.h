// The platform layer: all the tool needs from the operating system, defined once per platform in
// a file per concern (segments, files, replacement, system: NAME_posix.cpp and NAME_win32.cpp).
// Failures set errno (Windows errors are translated), so that the portable code reports them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The separator the database path is formed with, and whether text files end lines with CR LF.
#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
inline constexpr bool kCrLfLineEnds = true;
inline constexpr bool kCtrlZEndsText = true; // a text-mode read ends at a Ctrl-Z byte
#else
inline constexpr char kDirSeparator = '/';
inline constexpr bool kCrLfLineEnds = false;
inline constexpr bool kCtrlZEndsText = false;
#endif

// --- Errors: the platform's own errno values (their texts are the diagnostics', in output/) ---

// Set in errno by the platform where no system error text says what went wrong: a folder, a FIFO
// or a device where a regular file must be; anything but a shared memory object at a segment's
// name; a symbolic link that another account planted; a file replaced or rewritten under the run;
// a hard link in a folder that another account may write.
inline constexpr int kNotRegularFileError = -1;
inline constexpr int kNotSharedMemoryError = -2;
inline constexpr int kForeignLinkError = -3;
inline constexpr int kChangedFileError = -4;
inline constexpr int kForeignHardLinkError = -5;
inline constexpr int kTooLargeError = -6; // a template larger than the tool reads
// A template that is being saved: another process holds it open for writing, or it has changed
// too recently to be taken as whole.
inline constexpr int kTemplateWriterError = -7;
inline constexpr int kStillWrittenError = -8;

// Windows reasons that no errno value says, set in errno as kNotRegularFileError is.
inline constexpr int kPageHeldError = -20;        // another process holds the file, not sharing it
inline constexpr int kOtherObjectKindError = -21; // the name belongs to another kind of object
inline constexpr int kNetworkError = -22;         // the network path failed or went away
inline constexpr int kNotReadyError = -23;        // the drive is not ready (no medium, offline)
inline constexpr int kQuotaError = -24;           // the account's disk quota is used up

// --- Segments ---

// Opaque: a HANDLE on Windows, a descriptor on POSIX. Null means no segment.
using SegmentHandle = void*;

// What the run holds of one segment it attached to.
struct SegmentView {
    SegmentHandle h;
    const void* pView;      // the mapping, where the platform maps the segment; else null
    std::size_t nViewSize;  // readable bytes: whole pages, as a Windows view reports them
    std::size_t nHeldBytes; // bytes the segment held when attached; past them, zeros
    // Bytes the system stores for it: fewer than it holds where it is sparse. On Windows, where
    // a section's pages are committed as it is made, the bytes the view holds.
    std::size_t nStoredBytes;
};

// How the run uses a segment: only held until the end, or read through ReadSegment.
enum class SegmentUse { kHold, kRead };

// Opens an existing segment for reading. Names have the Windows form "Global\\NAME"; on POSIX
// that is the shared memory object "/NAME". Null when there is none or access is refused.
SegmentHandle OpenSegment(const char* szName);

// Makes the open segment usable as eUse asks; false when it cannot be mapped.
bool AttachSegment(SegmentHandle h, SegmentUse eUse, SegmentView& sView);

// Up to nBytes at nOffset of a segment attached for reading, nOffset + nBytes within nViewSize:
// in place where the view stays whole, else copied into pBuffer. nRead is how many bytes came,
// fewer only where the segment ends first. Null with errno set when the read failed.
const void* ReadSegment(const SegmentView& sView, std::size_t nOffset, std::size_t nBytes,
                        void* pBuffer, std::size_t& nRead);

// Unmaps and closes; harmless on a view never attached.
void DetachSegment(SegmentView& sView);

// Where an administrator finds the segment of that name: "/dev/shm/NAME" on Linux, the name itself
// on Windows. The text lasts until the next call.
const char* SegmentPlace(const char* szName);

// --- Files: stamps, the look before the open, identities, the folder's listing, removal ---

// What tells a file's content apart over time: a rewrite changes one of them.
struct FileStamp {
    std::int64_t nSize;
    std::int64_t nModifyTime; // in the platform's own units
    std::int64_t nChangeTime; // the status change time on POSIX, the change time on Windows
};

inline bool SameStamp(const FileStamp& sA, const FileStamp& sB) {
    return sA.nSize == sB.nSize && sA.nModifyTime == sB.nModifyTime &&
           sA.nChangeTime == sB.nChangeTime;
}

// Stamp times' units in a millisecond: nanoseconds on POSIX, 100-nanosecond steps on Windows.
#ifdef _WIN32
inline constexpr std::int64_t kStampTicksPerMs = 10000;
#else
inline constexpr std::int64_t kStampTicksPerMs = 1000000;
#endif

// The wall clock now, in the units and from the origin of a stamp's times.
std::int64_t StampTimeNow();

// Whether another process has an open file open for writing.
enum class FileWriters {
    kNone,    // none now, and none can start writing before the file is closed
    kWriting, // another process holds it open for writing
    kUnknown, // the system cannot tell
};

// Asks the system whether another process writes the open file, and keeps writers out until it
// is closed. On Linux a read lease (the file's owner or CAP_LEASE, and a file system that keeps
// leases): another process's open for writing then waits for the close; SIGIO, which tells of
// that, is ignored. On Windows the template is opened without write sharing, which says the same.
FileWriters KeepOutWriters(std::FILE* pFile);

// Length in bytes of the regular file at szPath; -1 when it cannot be had, with errno set. Its
// type is taken before it is opened, so that a device is never opened.
std::int64_t FileLength(const char* szPath);

// Opens the regular file at szPath for reading in binary, without blocking: its type is taken
// from the very file held, before it is opened (a folder, a FIFO or a device is never opened:
// kNotRegularFileError), and the file opened must be the one taken (else kChangedFileError).
// With bTrustedLinkOnly, every symbolic link on the way is followed only when root or this
// process's account owns it (else kForeignLinkError), and a file of more than one name only where
// its owner owns its folder and no one else may write there (else kForeignHardLinkError); on
// Windows, a link at szPath is judged by the file it leads to. sStamp is the file's stamp at the
// open. Null with errno set. On Windows no writes are shared: kTemplateWriterError when another
// program holds it for writing, kPageHeldError when one holds it sharing no reading.
std::FILE* OpenRegularFile(const char* szPath, bool bTrustedLinkOnly, FileStamp& sStamp);

// The stamp of an open file now; false with errno set.
bool StampOfOpenFile(std::FILE* pFile, FileStamp& sStamp);

// What tells one file from another while it exists: its device and inode on POSIX, its volume's
// serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t nVolume;
    std::uint64_t nFile;
};

inline bool SameFile(const FileIdentity& sA, const FileIdentity& sB) {
    return sA.nVolume == sB.nVolume && sA.nFile == sB.nFile;
}

// The identity of an open file, or of what stands at szName (a link not followed); false with
// errno set.
bool IdentityOfOpenFile(std::FILE* pFile, FileIdentity& sIdentity);
bool IdentityAtName(const char* szName, FileIdentity& sIdentity);

// The current folder as an absolute path, in the platform's 8-bit form (the ANSI code page on
// Windows); false when it cannot be had or does not fit.
bool CurrentFolder(char* szFolder, std::size_t nSize);

// The longest folder entry name the listing gives, NUL included; longer names are skipped.
inline constexpr std::size_t kEntryNameSize = 256;

// One listing of the current folder at a time, read without allocating where the system allows.
struct FolderListing {
    void* h;                     // a DIR* on POSIX, a find handle on Windows
    bool bPending;               // Windows: the first entry is already in hand
    char szName[kEntryNameSize]; // the entry just listed
};

// Starts a listing of the current folder; false, with errno set, when it cannot be listed.
bool OpenFolderListing(FolderListing& sListing);

// The next entry's name, "." and ".." left out; null at the end.
const char* NextFolderEntry(FolderListing& sListing);

void CloseFolderListing(FolderListing& sListing);

// What the sweep of old temporary pages needs to know of an entry, taken without following a link.
struct EntryFacts {
    bool bRegularFile;        // not a folder, link, FIFO, socket or device
    std::int64_t nAgeSeconds; // since its last modification; negative when in the future
    bool bNeverRemovable;     // another account's, in a sticky folder not this account's: not ours
};

// The facts of the entry szName in the current folder; false, with errno set, when it is gone.
bool GetEntryFacts(const char* szName, EntryFacts& sFacts);

// Removes the entry szName, a file; false with errno set.
bool RemoveFile(const char* szName);

// --- Replacement: a file replaced whole, by a new file beside it, flushed, renamed over it ---

// Creates the new file in the current folder for writing in text mode, with no name that outlives
// the process where the file system allows and bNamedOnly is false (bNamed false), else as szTemp
// (bNamed true; fails with EEXIST when anything has that name). bNamed is true only while a file
// of that name exists. On POSIX only this account may open it until CopyAccessToReplacement gives
// it its rights (on Windows it has the folder's inherited access until then). Null on failure,
// with errno set.
std::FILE* CreateReplacementFile(const char* szTemp, bool bNamedOnly, bool& bNamed);

// What of the old file's access the new one could not be given.
struct AccessLoss {
    bool bAccessList; // its access list (on Windows, or its attributes)
    bool bGroup;      // its group (POSIX), through which alone the old file could be read
};

// Gives the new file pFile the mode, owner and group of the regular file szLike where the process
// may, and its access list (POSIX ACL, or the Windows DACL with its protection). Where szLike is
// no regular file, nothing is lost, and on POSIX the new file gets the rights a published page is
// made with (0666 less the umask, or as the folder's default ACL gives).
AccessLoss CopyAccessToReplacement(std::FILE* pFile, const char* szLike);

// Gives the new file the name szTemp, which outlives the process: the step just before the rename.
// False with errno set (EEXIST when something has that name), and the file stays unnamed (on
// Windows it may be gone at the close: it must then be written again under a name).
bool NameReplacementFile(std::FILE* pFile, const char* szTemp, bool& bNamed);

// Writes the stream's buffers through to the disk; false on failure, with errno set.
bool FlushToDisk(std::FILE* pFile);

// One attempt to rename the new file szFrom, open as pFrom (null: a file not held, renamed by its
// name), over szTo in one step, so that a reader sees the old file or the new one; szTo may be
// read-only, never a folder. On Windows the rename goes through pFrom's handle, and the new file
// takes szTo's read-only attribute (bReadOnlyLost when that failed; the file is in place all the
// same). False on failure, with errno set: kPageHeldError when another process holds szTo, the one
// failure worth waiting out.
bool RenameReplacementOver(std::FILE* pFrom, const char* szFrom, const char* szTo,
                           bool& bReadOnlyLost);

// Closes the new file pFile and removes it where bNamed says it has the name szTemp (on Windows
// through its handle, which holds DELETE); false with errno set when it is left behind.
bool RemoveReplacementFile(std::FILE* pFile, const char* szTemp, bool bNamed);

// --- The system: the standard streams, signals, processes, waiting, random bytes ---

bool IsTerminal(std::FILE* pFile);

// What a stream writes to, for the size of its writes. nPipeBytes is a pipe's capacity where the
// system tells it, else 0.
enum class StreamKind { kRegularFile, kPipe, kOther };
StreamKind KindOfStream(std::FILE* pFile, std::size_t& nPipeBytes);

// SIGPIPE and SIGXFSZ ignored (dispositions, not handlers), so that a write past a closed pipe or
// the file size limit fails with EPIPE or EFBIG instead of ending the process. Nothing on Windows.
void IgnoreWriteSignals();

// The reason of the stream write that just failed and set errno: on Windows from the system's own
// error, which the C runtime folds into a few errno values; elsewhere errno.
int LastWriteError();

// Waits nMilliseconds, between two attempts at something another process holds.
void Pause(unsigned nMilliseconds);

unsigned long CurrentProcessId();

// Fills pBuffer with nBytes that no other account can predict, from the system's generator
// (getrandom on Linux, BCryptGenRandom on Windows); false when it gives none.
bool UnpredictableBytes(void* pBuffer, std::size_t nBytes);

// Whether a process of that id runs now (a process that may not be asked counts as running).
bool IsProcessRunning(unsigned long nProcessId);
