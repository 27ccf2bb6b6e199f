// Error and warning lines on standard error, and the reasons they give.
#include "output/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "output/log_text.h"
#include "output/text_output.h"
#include "platform/platform.h"

const char* ReasonText(int errNumber) {
    switch (errNumber) {
    case kNotRegularFileError:
        return "not a regular file";
    case kNotSharedMemoryError:
        return "not a shared memory object";
    case kForeignLinkError:
        return "a symbolic link that another account owns";
    case kChangedFileError:
        return "it changed while it was read";
    case kForeignHardLinkError:
        return "a hard link that another account may have made";
    case kTooLargeError:
        return "larger than the 16 MiB a template may be";
    case kTemplateWriterError:
        return "another program is writing it";
    case kStillWrittenError:
        return "it is still being written";
    case kPageHeldError:
        return "another program holds it open";
    case kOtherObjectKindError:
        return "the name belongs to another kind of object";
    case kNetworkError:
        return "the network path failed";
    case kNotReadyError:
        return "the drive is not ready";
    case kQuotaError:
        return "Disk quota exceeded"; // as Linux says EDQUOT
    default:
        return std::strerror(errNumber);
    }
}

static TextOutput* psDiagnosticsStdout;
static bool bStderrTerminal; // C1 bytes shown as '?' there too

void InitDiagnostics(TextOutput* psStdout) {
    psDiagnosticsStdout = psStdout;
    bStderrTerminal = IsTerminal(stderr);
}

static void FlushStdout() {
    if (psDiagnosticsStdout != nullptr) {
        FlushTextOutput(*psDiagnosticsStdout);
    }
}

static constexpr char kProgram[] = "glimmerstats: ";
static constexpr char kElided[] = "...";
static constexpr std::size_t kPartSize = 256; // the words around a path: literals and a reason
static_assert(kLineSize > sizeof kProgram + 2 * kPartSize + 4096, "a whole path fits a line");

// Copies nText bytes of pText to p, or, when only nRoom fit, its first and last bytes around
// "...": the middle of a path says the least. Returns the bytes written.
static std::size_t PutShortened(char* p, const char* pText, std::size_t nText, std::size_t nRoom) {
    if (nText <= nRoom) {
        std::memcpy(p, pText, nText);
        return nText;
    }
    std::size_t nKeep = nRoom > sizeof kElided - 1 ? nRoom - (sizeof kElided - 1) : 0;
    std::size_t nHead = nKeep / 2;
    std::size_t nTail = nKeep - nHead;
    std::memcpy(p, pText, nHead);
    std::memcpy(p + nHead, kElided, sizeof kElided - 1);
    std::memcpy(p + nHead + sizeof kElided - 1, pText + nText - nTail, nTail);
    return nHead + sizeof kElided - 1 + nTail;
}

// One line on standard error in one write: the program's name, szHead, szMiddle and szTail,
// every byte of it by the log rule, so that a path or a name from the service cannot forge a
// second line or drive a terminal. Where the line cannot hold szMiddle it is shortened in its
// middle: the head and the tail, which holds the reason, always stand whole.
static void PrintLine(const char* szHead, const char* szMiddle, const char* szTail) {
    FlushStdout();
    static char szLine[kLineSize];
    char* p = szLine;
    std::size_t nHead = std::strlen(szHead);
    std::size_t nTail = std::strlen(szTail);
    std::memcpy(p, kProgram, sizeof kProgram - 1);
    p += sizeof kProgram - 1;
    std::memcpy(p, szHead, nHead);
    p += nHead;
    std::size_t nRoom = kLineSize - 1 - (sizeof kProgram - 1) - nHead - nTail;
    p += PutShortened(p, szMiddle, std::strlen(szMiddle), nRoom);
    std::memcpy(p, szTail, nTail);
    p += nTail;
    std::size_t nLine =
        FixLogBytes(szLine, 0, static_cast<std::size_t>(p - szLine), bStderrTerminal);
    szLine[nLine] = '\n';
    std::fwrite(szLine, 1, nLine + 1, stderr);
    std::fflush(stderr);
}

void PrintCannot(const char* szWhat, const char* szObject, int errNumber, const char* szReason) {
    static char szHead[kPartSize];
    static char szTail[kPartSize];
    std::snprintf(szHead, sizeof szHead, "cannot %s ", szWhat);
    std::snprintf(szTail, sizeof szTail, ": %s",
                  szReason != nullptr ? szReason : ReasonText(errNumber));
    PrintLine(szHead, szObject, szTail);
}

void PrintWarning(const char* szText) {
    PrintLine("warning: ", szText, "");
}
