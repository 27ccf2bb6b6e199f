// The floor bench/run holds the tool against: one process doing only what a run must do with
// the kernel. It reads the database object in the tool's chunks, writes as many standard-output
// bytes as the tool in the tool's writes, reads the template, and writes a page of the tool's
// size with an fsync and a rename. No formatting, no tallies: what is left is the tool's own.
// Only the C library and the system calls, so that its start costs what a C program's does.
// Usage: glimmer_floor DATABASE_OBJECT STDOUT_BYTES TEMPLATE PAGE_BYTES
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/text_output.h"
#include "service/service_data.h"

static constexpr std::size_t kChunkBytes = kReadChunkRecords * kMachineRecordSize;
static constexpr const char* kPageTemp = "floor.html.tmp";
static constexpr const char* kPage = "floor.html";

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

static void ReadTemplate(const char* szTemplate) {
    int fd = open(szTemplate, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail("open the template");
    }
    while (read(fd, acChunk, sizeof acChunk) > 0) {
    }
    close(fd);
}

static void WritePage(std::size_t nPage) {
    int fd = open(kPageTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail("create the page");
    }
    std::memset(acChunk, 'p', sizeof acChunk);
    for (std::size_t nLeft = nPage; nLeft > 0;) {
        std::size_t nTake = nLeft < sizeof acOut ? nLeft : sizeof acOut;
        WriteAll(fd, acChunk, nTake);
        nLeft -= nTake;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(kPageTemp, kPage) != 0) {
        Fail("write the page");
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
    int fd = open(aszArgs[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        Fail("open the database object");
    }
    ReadAndWrite(fd, static_cast<std::size_t>(st.st_size), std::strtoull(aszArgs[2], nullptr, 10));
    close(fd);
    ReadTemplate(aszArgs[3]);
    WritePage(std::strtoull(aszArgs[4], nullptr, 10));
    return 0;
}
