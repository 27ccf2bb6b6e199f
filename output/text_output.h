// Buffered text output to a stdio stream, with every write failure remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A write's size by what it goes to (bench/figures.md): a pipe takes its capacity, since a
// larger write waits on the reader mid-write; a regular file takes larger writes faster, up to
// where the buffer would raise the peak memory; a terminal, a socket or a device the default.
inline constexpr std::size_t kTextOutputDefaultWrite = 1 << 16;
inline constexpr std::size_t kTextOutputFileWrite = 1 << 18;
inline constexpr std::size_t kTextOutputSmallestWrite = 1 << 12;
// Every stream's writes start at no more than the default and take their own size once this much
// has been written: the further pages a larger write touches in the buffer cost about what its
// fewer writes save on the first half mebibyte (bench/figures.md).
inline constexpr std::size_t kTextOutputGrowAfter = 1 << 20;
// Room past a whole write for the line that crosses it, carried to the next one, so that every
// write but the last is whole: a line is at most this long.
inline constexpr std::size_t kTextOutputCarry = 1 << 12;

struct TextOutput {
    std::FILE* pFile;
    bool bTerminal; // a terminal: it sees each line as it comes, C1 bytes shown as '?'
    bool bFailed;   // a write to pFile failed; later output is dropped
    int errNumber;  // errno of the first failed write
    std::size_t nUsed;
    std::size_t nWriteSize;    // the bytes of a whole write now
    std::size_t nOwnWriteSize; // ... once kTextOutputGrowAfter bytes are written: by what pFile is
    std::uint64_t nWrittenBytes; // written to pFile so far
    char acBuffer[kTextOutputFileWrite + kTextOutputCarry];
};

void InitTextOutput(TextOutput& sOut, std::FILE* pFile, bool bTerminal);
void PutBytes(TextOutput& sOut, const char* pBytes, std::size_t nBytes);
// Writes out what is buffered, remembering a failure.
void WriteBuffer(TextOutput& sOut);
// Once a whole write is buffered: writes it and carries the rest to the buffer's start.
void WriteWholeBuffer(TextOutput& sOut);

// Room for a line of at most nMax bytes (at most kTextOutputCarry), to be written in place and
// then claimed, its newline included, with FinishLine.
inline char* BeginLine(TextOutput& sOut, std::size_t nMax) {
    (void)nMax;
    if (sOut.nUsed >= sOut.nWriteSize) {
        WriteWholeBuffer(sOut);
    }
    return sOut.acBuffer + sOut.nUsed;
}
// Writes out what is buffered and flushes the stream; false when any write so far failed.
bool FlushTextOutput(TextOutput& sOut);
inline void FinishLine(TextOutput& sOut, char* pEnd) {
    sOut.nUsed = static_cast<std::size_t>(pEnd - sOut.acBuffer);
    if (sOut.bTerminal) {
        FlushTextOutput(sOut);
    }
}
void PutInt(TextOutput& sOut, std::int32_t n);
void PutInt64(TextOutput& sOut, std::int64_t n);
void PutGigabytes(TextOutput& sOut, float fBytes);
void EndLine(TextOutput& sOut);

// Lines written at a cursor, the caller's pointer into the buffer, for a walk that writes one line
// after another: a store into the buffer may alias sOut's count, which BeginLine and FinishLine
// would then load and store around every line. Nothing else writes to sOut meanwhile.
inline char* LineCursor(TextOutput& sOut) {
    return sOut.acBuffer + sOut.nUsed;
}
inline void SetLineCursor(TextOutput& sOut, char* p) {
    sOut.nUsed = static_cast<std::size_t>(p - sOut.acBuffer);
}
// Room at p for a line of at most nMax bytes (at most kTextOutputCarry): a whole write goes out
// first once it is buffered.
inline char* RoomForLine(TextOutput& sOut, char* p, std::size_t nMax) {
    (void)nMax;
    if (p >= sOut.acBuffer + sOut.nWriteSize) [[unlikely]] {
        SetLineCursor(sOut, p);
        WriteWholeBuffer(sOut);
        p = LineCursor(sOut);
    }
    return p;
}
// After each line written at p: a terminal sees it as it comes (bTerminal as read from sOut
// before the walk).
inline char* LineWritten(TextOutput& sOut, bool bTerminal, char* p) {
    if (bTerminal) [[unlikely]] {
        SetLineCursor(sOut, p);
        FlushTextOutput(sOut);
        p = LineCursor(sOut);
    }
    return p;
}

template <std::size_t N> void PutLiteral(TextOutput& sOut, const char (&acText)[N]) {
    PutBytes(sOut, acText, N - 1);
}
