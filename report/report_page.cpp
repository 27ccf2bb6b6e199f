// The statistics page: the template's file read through the expansion into the page's file.
#include "report/report_page.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>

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
    // A second pass, named from the start, where the first page could not be given a name.
    for (bool bNamedOnly : {false, true}) {
        PageFiles sFiles = {};
        sFiles.bNamedOnly = bNamedOnly;
        if (!OpenPageFiles(sFiles)) {
            return false;
        }
        InitTextOutput(sPage, sFiles.pPage, false);
        if (!ExpandTemplateFile(sFiles, sPage)) {
            AbandonPage(sFiles);
            return false;
        }
        PageCommit eCommit = CommitPage(sFiles, sPage);
        if (eCommit != PageCommit::kWriteNamed) {
            return eCommit == PageCommit::kDone;
        }
    }
    return false; // not reached: a named page never asks to be written again
}
