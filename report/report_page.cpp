// The statistics page: the template's file read through the expansion into the page's file.
#include "report/report_page.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "output/text_output.h"
#include "platform/platform.h"
#include "report/history_file.h"
#include "report/page_file.h"
#include "report/page_sweep.h"
#include "report/page_template.h"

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

static constexpr unsigned kSaveWaitMs = 10000; // the longest wait for a save to end, in all
static constexpr unsigned kWriterPollMs = 100; // between looks at a template held for writing

std::int64_t QuietWaitMs(std::int64_t nModifyTime, std::int64_t nNow) {
    std::int64_t nQuiet = kQuietMs * kStampTicksPerMs;
    std::int64_t nAge = nNow - nModifyTime;
    if (nAge < -nQuiet || nAge >= nQuiet) {
        return 0;
    }
    return (nQuiet - nAge + kStampTicksPerMs - 1) / kStampTicksPerMs;
}

// Why the open template cannot be read yet, and for how long to wait (0: it can be read now).
// A writer is kept out from here to the close where the system can do so.
static std::int64_t SaveWaitMs(const PageFiles& sFiles, int& errWait) {
    if (KeepOutWriters(sFiles.pTemplate) == FileWriters::kWriting) {
        errWait = kTemplateWriterError;
        return kWriterPollMs;
    }
    errWait = kStillWrittenError;
    return QuietWaitMs(sFiles.sTemplateStamp.nModifyTime, StampTimeNow());
}

// Opens the template once no program is saving it: none holds it open for writing, where the
// system tells, and it has been still for kQuietMs. A copy or an editor writing it in place must
// not make a page from its first part. False, reported, when it cannot be opened or the save does
// not end within kSaveWaitMs.
static bool OpenSavedTemplate(PageFiles& sFiles) {
    for (unsigned nWaitedMs = 0;;) {
        int errWait = 0;
        std::int64_t nWaitMs = kWriterPollMs;
        if (OpenTemplateFile(sFiles)) {
            nWaitMs = SaveWaitMs(sFiles, errWait);
            if (nWaitMs == 0) {
                return true;
            }
            std::fclose(sFiles.pTemplate);
            sFiles.pTemplate = nullptr;
        } else if (errno == kTemplateWriterError || errno == kPageHeldError) {
            errWait = errno; // Windows: another program holds it, without sharing what we ask
        } else {
            ReportTemplateError(errno);
            return false;
        }
        if (nWaitedMs >= kSaveWaitMs) {
            ReportTemplateError(errWait);
            return false;
        }
        Pause(static_cast<unsigned>(nWaitMs));
        nWaitedMs += static_cast<unsigned>(nWaitMs);
    }
}

static TextOutput sPage;

bool WriteStatsPage() {
    RemoveStalePages();
    // A second pass, named from the start, where the first page could not be given a name.
    for (bool bNamedOnly : {false, true}) {
        PageFiles sFiles = {};
        sFiles.szFile = kPageFile;
        sFiles.bNamedOnly = bNamedOnly;
        if (!OpenSavedTemplate(sFiles) || !CreateReplacement(sFiles)) {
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
