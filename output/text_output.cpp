// Buffered text output: one fwrite per buffer, not per field.
#include "output/text_output.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "output/gigabytes.h"
#include "platform/platform.h"

// Text gathers in acBuffer, either copied by PutBytes or written in place between BeginLine and
// FinishLine, and goes to stdio in writes of nWriteSize bytes. InitTextOutput must come first,
// since it sets the counts and sizes the rest rely on. A short remainder stays buffered until
// WriteBuffer or FlushTextOutput sends it. The first failure sticks in bFailed, after which output
// is still accepted but dropped.
static std::size_t WriteSizeFor(std::FILE* pFile) {
    std::size_t nPipeBytes = 0;
    switch (KindOfStream(pFile, nPipeBytes)) {
    case StreamKind::kRegularFile:
        return kTextOutputFileWrite;
    case StreamKind::kPipe:
        if (nPipeBytes == 0) {
            return kTextOutputDefaultWrite;
        }
        // Clamped so that a whole write fits acBuffer: a pipe of 1048576 bytes gives 262144, one
        // of 512 gives 4096.
        return nPipeBytes < kTextOutputSmallestWrite ? kTextOutputSmallestWrite
               : nPipeBytes > kTextOutputFileWrite   ? kTextOutputFileWrite
                                                     : nPipeBytes;
    case StreamKind::kOther:
        break;
    }
    return kTextOutputDefaultWrite;
}

void InitTextOutput(TextOutput& sOut, std::FILE* pFile, bool bTerminal) {
    sOut.pFile = pFile;
    sOut.bTerminal = bTerminal;
    sOut.bFailed = false;
    sOut.errNumber = 0;
    sOut.nUsed = 0;
    sOut.nOwnWriteSize = WriteSizeFor(pFile);
    // A regular file starts at 65536 and later grows to 262144; a pipe of 4096 keeps 4096
    // throughout.
    sOut.nWriteSize =
        sOut.nOwnWriteSize < kTextOutputDefaultWrite ? sOut.nOwnWriteSize : kTextOutputDefaultWrite;
    sOut.nWrittenBytes = 0;
}

// After nBytes went out whole: past the first kTextOutputGrowAfter bytes, the stream's own size.
static void CountWritten(TextOutput& sOut, std::size_t nBytes) {
    sOut.nWrittenBytes += nBytes;
    if (sOut.nWrittenBytes >= kTextOutputGrowAfter) {
        sOut.nWriteSize = sOut.nOwnWriteSize;
    }
}

static void MarkFailed(TextOutput& sOut) {
    if (!sOut.bFailed) {
        sOut.bFailed = true;
        int errNumber = LastWriteError();
        // An error number of 0 would read as success, so EIO stands in.
        sOut.errNumber = errNumber != 0 ? errNumber : EIO;
    }
}

void WriteBuffer(TextOutput& sOut) {
    if (sOut.nUsed > 0 && !sOut.bFailed) {
        if (std::fwrite(sOut.acBuffer, 1, sOut.nUsed, sOut.pFile) != sOut.nUsed) {
            MarkFailed(sOut);
        } else {
            CountWritten(sOut, sOut.nUsed);
        }
    }
    sOut.nUsed = 0;
}

void WriteWholeBuffer(TextOutput& sOut) {
    std::size_t nWrite = sOut.nWriteSize;
    if (sOut.nUsed < nWrite) {
        return;
    }
    if (!sOut.bFailed && std::fwrite(sOut.acBuffer, 1, nWrite, sOut.pFile) != nWrite) {
        MarkFailed(sOut);
    }
    if (sOut.bFailed) {
        sOut.nUsed = 0;
        return;
    }
    // With nWrite 65536 and nUsed 65600, the last 64 bytes move to the front and open the next
    // write.
    std::memmove(sOut.acBuffer, sOut.acBuffer + nWrite, sOut.nUsed - nWrite);
    sOut.nUsed -= nWrite;
    CountWritten(sOut, nWrite);
}

void PutBytes(TextOutput& sOut, const char* pBytes, std::size_t nBytes) {
    while (nBytes > 0) {
        if (sOut.nUsed >= sOut.nWriteSize) {
            WriteWholeBuffer(sOut);
        }
        // At least 1 here, as WriteWholeBuffer leaves nUsed below nWriteSize even after a failure,
        // so the loop always advances.
        std::size_t nTake = sOut.nWriteSize - sOut.nUsed;
        if (nTake > nBytes) {
            nTake = nBytes;
        }
        std::memcpy(sOut.acBuffer + sOut.nUsed, pBytes, nTake);
        sOut.nUsed += nTake;
        pBytes += nTake;
        nBytes -= nTake;
    }
}

void PutInt(TextOutput& sOut, std::int32_t n) {
    PutInt64(sOut, n);
}

void PutInt64(TextOutput& sOut, std::int64_t n) {
    char acText[20]; // "-9223372036854775808"
    // to_chars adds no terminator, so the length comes from r.ptr.
    std::to_chars_result r = std::to_chars(acText, acText + sizeof acText, n);
    PutBytes(sOut, acText, static_cast<std::size_t>(r.ptr - acText));
}

void PutGigabytes(TextOutput& sOut, float fBytes) {
    char acText[kGigabytesTextMax];
    PutBytes(sOut, acText, FormatGigabytes(acText, fBytes));
}

// Goes through FinishLine, not PutBytes, so that a terminal is flushed at the line's end.
void EndLine(TextOutput& sOut) {
    char* p = BeginLine(sOut, 1);
    *p++ = '\n';
    FinishLine(sOut, p);
}

bool FlushTextOutput(TextOutput& sOut) {
    WriteBuffer(sOut);
    // fwrite may leave bytes in stdio's own buffer, so a failure can first show here.
    if (!sOut.bFailed && std::fflush(sOut.pFile) != 0) {
        MarkFailed(sOut);
    }
    return !sOut.bFailed;
}
