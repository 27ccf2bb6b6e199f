// Buffered text output to a stdio stream, with every write failure remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t kTextOutputBufferSize = 1 << 16; // bytes held before a write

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
// Writes out what is buffered and flushes the stream; false when any write so far failed.
bool FlushTextOutput(TextOutput& sOut);

template <std::size_t N> void PutLiteral(TextOutput& sOut, const char (&acText)[N]) {
    PutBytes(sOut, acText, N - 1);
}
