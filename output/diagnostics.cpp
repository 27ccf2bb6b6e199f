// Error and warning lines on standard error.
#include "output/diagnostics.h"

#include <cstdio>

#include "output/text_output.h"
#include "platform/platform.h"

static TextOutput* psDiagnosticsStdout;

void InitDiagnostics(TextOutput* psStdout) {
    psDiagnosticsStdout = psStdout;
}

static void FlushStdout() {
    if (psDiagnosticsStdout != nullptr) {
        FlushTextOutput(*psDiagnosticsStdout);
    }
}

void PrintCannot(const char* szWhat, const char* szObject, int nError, const char* szReason) {
    FlushStdout();
    std::fprintf(stderr, "glimmerstats: cannot %s %s: %s\n", szWhat, szObject,
                 szReason != nullptr ? szReason : ErrorText(nError));
    std::fflush(stderr);
}

void PrintWarning(const char* szText) {
    FlushStdout();
    std::fprintf(stderr, "glimmerstats: warning: %s\n", szText);
    std::fflush(stderr);
}
