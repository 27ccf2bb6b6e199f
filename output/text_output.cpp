// Buffered text output: one fwrite per buffer, not per field.
#include "output/text_output.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "output/gigabytes.h"

void InitTextOutput(TextOutput& sOut, std::FILE* pFile, bool bFlushEachLine) {
    sOut.pFile = pFile;
    sOut.bFlushEachLine = bFlushEachLine;
    sOut.bFailed = false;
    sOut.errNumber = 0;
    sOut.nUsed = 0;
}

static void MarkFailed(TextOutput& sOut) {
    if (!sOut.bFailed) {
        sOut.bFailed = true;
        sOut.errNumber = errno != 0 ? errno : EIO;
    }
}

void WriteBuffer(TextOutput& sOut) {
    if (sOut.nUsed > 0 && !sOut.bFailed &&
        std::fwrite(sOut.acBuffer, 1, sOut.nUsed, sOut.pFile) != sOut.nUsed) {
        MarkFailed(sOut);
    }
    sOut.nUsed = 0;
}

void PutBytes(TextOutput& sOut, const char* pBytes, std::size_t nBytes) {
    while (nBytes > 0) {
        if (sOut.nUsed == kTextOutputBufferSize) {
            WriteBuffer(sOut);
        }
        std::size_t nTake = kTextOutputBufferSize - sOut.nUsed;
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
    char acText[12];
    std::to_chars_result r = std::to_chars(acText, acText + sizeof acText, n);
    PutBytes(sOut, acText, static_cast<std::size_t>(r.ptr - acText));
}

void PutGigabytes(TextOutput& sOut, float fBytes) {
    char acText[kGigabytesTextMax];
    PutBytes(sOut, acText, FormatGigabytes(acText, fBytes));
}

void EndLine(TextOutput& sOut) {
    char* p = BeginLine(sOut, 1);
    *p++ = '\n';
    FinishLine(sOut, p);
}

bool FlushTextOutput(TextOutput& sOut) {
    WriteBuffer(sOut);
    if (!sOut.bFailed && std::fflush(sOut.pFile) != 0) {
        MarkFailed(sOut);
    }
    return !sOut.bFailed;
}
