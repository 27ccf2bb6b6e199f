// Buffered text output to a stdio stream, with every write failure remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes held before a write: a pipe's capacity, since a larger write to a pipe waits on its
// reader mid-write; a file would take larger writes a little faster (bench/figures.md).
inline constexpr std::size_t kTextOutputBufferSize = 1 << 16;

struct TextOutput {
    std::FILE* pFile;
    bool bFlushEachLine; // a terminal sees each line as it comes
    bool bFailed;        // a write to pFile failed; later output is dropped
    int errNumber;       // errno of the first failed write
    std::size_t nUsed;
    char acBuffer[kTextOutputBufferSize];
};

void InitTextOutput(TextOutput& sOut, std::FILE* pFile, bool bFlushEachLine);
void PutBytes(TextOutput& sOut, const char* pBytes, std::size_t nBytes);
// Writes out what is buffered, remembering a failure.
void WriteBuffer(TextOutput& sOut);

// Room for a line of at most nMax bytes (at most the buffer's size), to be written in place and
// then claimed, its newline included, with FinishLine.
inline char* BeginLine(TextOutput& sOut, std::size_t nMax) {
    if (kTextOutputBufferSize - sOut.nUsed < nMax) {
        WriteBuffer(sOut);
    }
    return sOut.acBuffer + sOut.nUsed;
}
// Writes out what is buffered and flushes the stream; false when any write so far failed.
bool FlushTextOutput(TextOutput& sOut);
inline void FinishLine(TextOutput& sOut, char* pEnd) {
    sOut.nUsed = static_cast<std::size_t>(pEnd - sOut.acBuffer);
    if (sOut.bFlushEachLine) {
        FlushTextOutput(sOut);
    }
}
void PutInt(TextOutput& sOut, std::int32_t n);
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
// Room at p for a line of at most nMax bytes: the buffer is written out first when it is short.
inline char* RoomForLine(TextOutput& sOut, char* p, std::size_t nMax) {
    if (static_cast<std::size_t>(sOut.acBuffer + kTextOutputBufferSize - p) < nMax) [[unlikely]] {
        SetLineCursor(sOut, p);
        WriteBuffer(sOut);
        p = LineCursor(sOut);
    }
    return p;
}
// After each line written at p: a terminal sees it as it comes (bFlushEachLine as read from sOut
// before the walk).
inline char* LineWritten(TextOutput& sOut, bool bFlushEachLine, char* p) {
    if (bFlushEachLine) [[unlikely]] {
        SetLineCursor(sOut, p);
        FlushTextOutput(sOut);
        p = LineCursor(sOut);
    }
    return p;
}

template <std::size_t N> void PutLiteral(TextOutput& sOut, const char (&acText)[N]) {
    PutBytes(sOut, acText, N - 1);
}
