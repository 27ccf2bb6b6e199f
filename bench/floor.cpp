// The floor bench/run holds the tool against: one process doing only what a run must do with
// the kernel. It opens the control segment and reads its block, opens and maps the twelve
// category segments (held to the end, as a run holds them), opens the database object and
// measures the database file the block names, reads the object in the tool's chunks, writes as
// many standard-output bytes as the tool in the tool's writes, reads the template, writes a page
// of the tool's size with an fsync and a rename, reads the history the folder holds
// (stats-history.csv, which the tool wrote last) and writes one of that size beside it with an
// fsync and a rename, then unmaps and closes the segments. No formatting, no tallies, none of the
// tool's own checks (the path walk, the lease, the sweep, the owner's copy): what is left is the
// tool's own. Only the C library and the system calls, so that its start costs what a C
// program's does. The segments are found in DATABASE_OBJECT's folder.
// Usage: glimmer_floor DATABASE_OBJECT STDOUT_BYTES TEMPLATE PAGE_BYTES
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/text_output.h"
#include "service/service_data.h"

static constexpr std::size_t kChunkBytes = kReadChunkRecords * kMachineRecordSize;
static constexpr const char* kPageTemp = "floor.html.tmp";
static constexpr const char* kPage = "floor.html";
static constexpr const char* kHistory = "stats-history.csv";
static constexpr const char* kHistoryTemp = "floor-history.csv.tmp";
static constexpr const char* kHistoryCopy = "floor-history.csv";
static constexpr int kCategorySegments = 2 * kCategoryCount;

alignas(4096) static char acChunk[kChunkBytes];
static char acOut[kTextOutputDefaultWrite];

static void Fail(const char* szWhat) {
    std::fprintf(stderr, "glimmer_floor: %s: %s\n", szWhat, std::strerror(errno));
    std::exit(1);
}

static void WriteAll(int fd, const char* p, std::size_t nBytes) {
    while (nBytes > 0) {
        ssize_t nDone = write(fd, p, nBytes);
        if (nDone < 0 && errno == EINTR) {
            continue;
        }
        if (nDone <= 0) {
            Fail("write");
        }
        p += nDone;
        nBytes -= static_cast<std::size_t>(nDone);
    }
}

// Standard output in whole buffers, as the tool's lines fill them, chunk by chunk.
static void ReadAndWrite(int fd, std::size_t nObject, std::size_t nStdout) {
    std::size_t nWritten = 0;
    for (std::size_t nDone = 0; nDone < nObject;) {
        std::size_t nWant = nObject - nDone < kChunkBytes ? nObject - nDone : kChunkBytes;
        ssize_t nRead = pread(fd, acChunk, nWant, static_cast<off_t>(nDone));
        if (nRead <= 0) {
            Fail("read the database object");
        }
        nDone += static_cast<std::size_t>(nRead);
        // The share of the output of the records read so far.
        auto nDue =
            static_cast<std::size_t>(static_cast<unsigned long long>(nStdout) * nDone / nObject);
        while (nDue - nWritten >= sizeof acOut) {
            WriteAll(STDOUT_FILENO, acOut, sizeof acOut);
            nWritten += sizeof acOut;
        }
    }
    WriteAll(STDOUT_FILENO, acOut, nStdout - nWritten);
}

// The bytes read from szFile; 0 for a file that is not there (the tool's first run).
static std::size_t ReadFile(const char* szFile, bool bMayLack) {
    int fd = open(szFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (bMayLack && errno == ENOENT) {
            return 0;
        }
        Fail(szFile);
    }
    std::size_t nBytes = 0;
    for (ssize_t n; (n = read(fd, acChunk, sizeof acChunk)) > 0;) {
        nBytes += static_cast<std::size_t>(n);
    }
    close(fd);
    return nBytes;
}

// nBytes into szTemp, synced, renamed over szFile: as the tool replaces the page and the history.
static void ReplaceFile(const char* szTemp, const char* szFile, std::size_t nBytes) {
    int fd = open(szTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(szTemp);
    }
    std::memset(acChunk, 'p', sizeof acChunk);
    for (std::size_t nLeft = nBytes; nLeft > 0;) {
        std::size_t nTake = nLeft < sizeof acOut ? nLeft : sizeof acOut;
        WriteAll(fd, acChunk, nTake);
        nLeft -= nTake;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(szTemp, szFile) != 0) {
        Fail(szFile);
    }
}

struct Mapping {
    int fd;
    void* p;
    std::size_t nBytes;
};

// szName's part after "Global\\" in szFolder: where the service's objects are.
static void SegmentPath(const char* szFolder, std::size_t nFolder, const char* szName,
                        char (&szPath)[kPathBufferSize]) {
    const char* szBase = std::strchr(szName, '\\');
    szBase = szBase != nullptr ? szBase + 1 : szName;
    if (std::snprintf(szPath, sizeof szPath, "%.*s/%s", static_cast<int>(nFolder), szFolder,
                      szBase) >= static_cast<int>(sizeof szPath)) {
        errno = ENAMETOOLONG;
        Fail(szName);
    }
}

// The control block's folder: open, read, and the database file it names measured.
static int ReadControl(const char* szFolder, std::size_t nFolder) {
    char szPath[kPathBufferSize];
    SegmentPath(szFolder, nFolder, kControlSegment, szPath);
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    static GlimmerControl sControl;
    ssize_t nRead = fd < 0 ? -1 : pread(fd, &sControl, sizeof sControl, 0);
    if (nRead < static_cast<ssize_t>(kBaseDirOffset)) {
        Fail("read the control block");
    }
    std::size_t nBaseDir =
        BoundedLength(sControl.szBaseDir, static_cast<std::size_t>(nRead) - kBaseDirOffset);
    struct stat st;
    if (std::snprintf(szPath, sizeof szPath, "%.*s/data/%s", static_cast<int>(nBaseDir),
                      sControl.szBaseDir, kDatabaseFileName) >= static_cast<int>(sizeof szPath) ||
        stat(szPath, &st) != 0) {
        Fail("measure the database file");
    }
    return fd;
}

// The category segments, each opened and mapped whole.
static void AttachCategories(const char* szFolder, std::size_t nFolder,
                             Mapping (&asMap)[kCategorySegments]) {
    for (int i = 0; i < kCategorySegments; ++i) {
        char szPath[kPathBufferSize];
        const char* szName = i % 2 == 0 ? kNameSegments[i / 2] : kDirSegments[i / 2];
        SegmentPath(szFolder, nFolder, szName, szPath);
        Mapping& s = asMap[i];
        s.fd = open(szPath, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (s.fd < 0 || fstat(s.fd, &st) != 0) {
            Fail(szPath);
        }
        s.nBytes = static_cast<std::size_t>(st.st_size);
        s.p = mmap(nullptr, s.nBytes, PROT_READ, MAP_SHARED, s.fd, 0);
        if (s.p == MAP_FAILED) {
            Fail(szPath);
        }
    }
}

int main(int nArgs, char** aszArgs) {
    if (nArgs != 5) {
        std::fprintf(stderr,
                     "usage: glimmer_floor DATABASE_OBJECT STDOUT_BYTES TEMPLATE PAGE_BYTES\n");
        return 2;
    }
    // Written once, as the tool writes every byte of its buffer.
    std::memset(acOut, '\n', sizeof acOut);
    const char* szSlash = std::strrchr(aszArgs[1], '/');
    const char* szFolder = szSlash != nullptr ? aszArgs[1] : ".";
    std::size_t nFolder = szSlash != nullptr ? static_cast<std::size_t>(szSlash - aszArgs[1]) : 1;
    int fdControl = ReadControl(szFolder, nFolder);
    static Mapping asMap[kCategorySegments];
    AttachCategories(szFolder, nFolder, asMap);
    int fd = open(aszArgs[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        Fail("open the database object");
    }
    ReadAndWrite(fd, static_cast<std::size_t>(st.st_size), std::strtoull(aszArgs[2], nullptr, 10));
    ReadFile(aszArgs[3], false);
    ReplaceFile(kPageTemp, kPage, std::strtoull(aszArgs[4], nullptr, 10));
    ReplaceFile(kHistoryTemp, kHistoryCopy, ReadFile(kHistory, true));
    for (Mapping& s : asMap) {
        munmap(s.p, s.nBytes);
        close(s.fd);
    }
    close(fdControl);
    close(fd);
    return 0;
}
