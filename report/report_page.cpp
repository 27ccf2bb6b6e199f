// The statistics page: the template's file read through the expansion into the page's file.
#include "report/report_page.h"

#include <cerrno>
#include <cstdio>

static char acTemplateChunk[kTextOutputBufferSize];

// Copies the template through the expansion into the new page and closes the template; false,
// reported, when reading it failed. Stops at the first failed write: a full disk ends the run.
static bool ExpandTemplateFile(PageFiles& sFiles, TextOutput& sPage) {
    TemplateExpansion sState = {};
    std::size_t n = 0;
    errno = 0;
    while (!sState.bEnded && !sPage.bFailed &&
           (n = std::fread(acTemplateChunk, 1, sizeof acTemplateChunk, sFiles.pTemplate)) > 0) {
        ExpandTemplate(sState, acTemplateChunk, n, sPage);
    }
    FinishTemplate(sState, sPage);
    return CloseTemplateFile(sFiles, errno != 0 ? errno : EIO);
}

static TextOutput sPage;

bool WriteStatsPage() {
    RemoveStalePages();
    PageFiles sFiles = {};
    if (!OpenPageFiles(sFiles)) {
        return false;
    }
    InitTextOutput(sPage, sFiles.pPage, false);
    if (!ExpandTemplateFile(sFiles, sPage)) {
        AbandonPage(sFiles);
        return false;
    }
    return CommitPage(sFiles, sPage);
}
