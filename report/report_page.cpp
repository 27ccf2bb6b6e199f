// The statistics page: the template's file read through the expansion into the page's file.
#include "report/report_page.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "report/history_file.h"

static char acTemplateChunk[kTextOutputDefaultWrite];

// The largest template read: a page is for a browser, and a template is some kilobytes of
// markup; a larger one, such as a sparse file that claims gigabytes, would only fill the disk.
static constexpr std::uint64_t kTemplateMaxBytes = 16 << 20; // as kTooLargeError's text says

// Whether the template changed under the read: more or fewer bytes than it held when opened
// (unless a Ctrl-Z ended the text early), or another size or time now. An editor or a copy that
// rewrites it in place must not make a page from half of each.
static bool TemplateChanged(const PageFiles& sFiles, std::uint64_t nRead, bool bEndedEarly) {
    FileStamp sNow;
    if (!StampOfOpenFile(sFiles.pTemplate, sNow)) {
        return true;
    }
    std::uint64_t nSize = static_cast<std::uint64_t>(sFiles.sTemplateStamp.nSize);
    return (bEndedEarly ? nRead > nSize : nRead != nSize) ||
           !SameStamp(sNow, sFiles.sTemplateStamp);
}

// Copies the template through the expansion into the new page and closes the template; false,
// reported, when reading it failed or it changed under the read. Stops at the first failed
// write: a full disk ends the run.
static bool ExpandTemplateFile(PageFiles& sFiles, TextOutput& sPage) {
    auto nSize = static_cast<std::uint64_t>(sFiles.sTemplateStamp.nSize);
    if (nSize > kTemplateMaxBytes) {
        return CloseTemplateFile(sFiles, kTooLargeError);
    }
    TemplateExpansion sState = {};
    std::size_t n = 0;
    std::uint64_t nRead = 0;
    errno = 0;
    // No further than the size it was opened with: a file that grows under the read has changed.
    while (!sState.bEnded && !sPage.bFailed && nRead <= nSize &&
           (n = std::fread(acTemplateChunk, 1, sizeof acTemplateChunk, sFiles.pTemplate)) > 0) {
        nRead += n;
        ExpandTemplate(sState, acTemplateChunk, n, sPage);
    }
    bool bEndedEarly = sState.bEnded;
    FinishTemplate(sState, sPage);
    int errNumber = 0;
    if (std::ferror(sFiles.pTemplate) != 0) {
        errNumber = errno != 0 ? errno : EIO;
    } else if (!sPage.bFailed && TemplateChanged(sFiles, nRead, bEndedEarly)) {
        errNumber = kChangedFileError;
    }
    return CloseTemplateFile(sFiles, errNumber);
}

static TextOutput sPage;

bool WriteStatsPage() {
    RemoveStalePages();
    // A second pass, named from the start, where the first page could not be given a name.
    for (bool bNamedOnly : {false, true}) {
        PageFiles sFiles = {};
        sFiles.szFile = kPageFile;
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
        if (eCommit == PageCommit::kDone) {
            // After the page: a history that cannot be written never costs the page.
            SaveHistory(sPage);
        }
        if (eCommit != PageCommit::kWriteNamed) {
            return eCommit == PageCommit::kDone;
        }
    }
    return false; // not reached: a named page never asks to be written again
}
