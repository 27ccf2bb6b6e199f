// Error and warning lines on standard error.
#include "output/diagnostics.h"

#include <cstdio>

#include "output/log_text.h"
#include "output/text_output.h"
#include "platform/platform.h"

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

static constexpr std::size_t kLineSize = 2048; // the longest path and its reason, with room

// One line on standard error in one write, every byte of it by the log rule: a path or a name
// from the service cannot forge a second line or drive a terminal.
static void PrintLine(const char* szHead, const char* szText) {
    FlushStdout();
    static char szLine[kLineSize];
    int n = std::snprintf(szLine, sizeof szLine, "glimmerstats: %s%s", szHead, szText);
    std::size_t nLine = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (nLine >= sizeof szLine) {
        nLine = sizeof szLine - 1;
    }
    nLine = FixLogBytes(szLine, 0, nLine, bStderrTerminal);
    szLine[nLine] = '\n';
    std::fwrite(szLine, 1, nLine + 1, stderr);
    std::fflush(stderr);
}

void PrintCannot(const char* szWhat, const char* szObject, int errNumber, const char* szReason) {
    static char szWhatObject[kLineSize];
    std::snprintf(szWhatObject, sizeof szWhatObject, "cannot %s %s: ", szWhat, szObject);
    PrintLine(szWhatObject, szReason != nullptr ? szReason : ErrorText(errNumber));
}

void PrintWarning(const char* szText) {
    PrintLine("warning: ", szText);
}
