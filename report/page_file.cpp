// Replaces stats.html whole: the new page is made beside it, flushed to disk, then renamed over it.
#include "report/page_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "output/diagnostics.h"
#include "platform/platform.h"

static constexpr int kTempNameAttempts = 10;   // names tried for the new page beside the old one
static constexpr int kRenameAttempts = 40;     // about two seconds in all
static constexpr unsigned kRenameRetryMs = 50; // a web server holds the page only briefly
static constexpr char kTempSuffix[] = ".tmp";  // ends every temporary page's name

// The temporary name of a run's new page: "stats.html.PID-N.tmp".
static void FormTempName(char (&szTemp)[kTempNameSize], unsigned long nProcessId, int nAttempt) {
    std::snprintf(szTemp, sizeof szTemp, "%s.%lu-%d%s", kPageFile, nProcessId, nAttempt,
                  kTempSuffix);
}

// The process id of a temporary page's name; false for any other name.
static bool ParseTempName(const std::string& sName, unsigned long& nProcessId) {
    std::string sPrefix = std::string(kPageFile) + ".";
    std::size_t nSuffix = sizeof kTempSuffix - 1;
    if (sName.size() <= sPrefix.size() + nSuffix || !sName.starts_with(sPrefix) ||
        !sName.ends_with(kTempSuffix)) {
        return false;
    }
    const char* p = sName.c_str() + sPrefix.size();
    const char* pEnd = sName.c_str() + sName.size() - nSuffix;
    std::from_chars_result r = std::from_chars(p, pEnd, nProcessId);
    if (r.ec != std::errc() || r.ptr == pEnd || *r.ptr != '-') {
        return false;
    }
    unsigned nAttempt = 0;
    r = std::from_chars(r.ptr + 1, pEnd, nAttempt);
    return r.ec == std::errc() && r.ptr == pEnd;
}

// Those of processes that no longer run, and of this process id (reused from a dead run).
void RemoveStalePages() {
    std::error_code ec;
    unsigned long nSelf = CurrentProcessId();
    for (std::filesystem::directory_iterator it(".", ec), itEnd; !ec && it != itEnd;
         it.increment(ec)) {
        unsigned long nProcessId = 0;
        std::string sName = it->path().filename().string();
        if (ParseTempName(sName, nProcessId) &&
            (nProcessId == nSelf || !IsProcessRunning(nProcessId))) {
            std::remove(sName.c_str());
        }
    }
}

// A new file beside the page, so that the rename stays on one file system.
static std::FILE* CreateTempPage(PageFiles& sFiles) {
    for (int nAttempt = 0; nAttempt < kTempNameAttempts; ++nAttempt) {
        FormTempName(sFiles.szTemp, CurrentProcessId(), nAttempt);
        std::FILE* pFile = CreateNewPageFile(sFiles.szTemp, kPageFile, sFiles.bNamed);
        if (pFile != nullptr || errno != EEXIST) {
            return pFile;
        }
    }
    return nullptr;
}

// Removes the new page where it has a name; says so when it cannot, naming what is left.
static void RemoveTempPage(PageFiles& sFiles) {
    if (sFiles.bNamed && std::remove(sFiles.szTemp) != 0 && errno != ENOENT) {
        PrintCannot("remove the unfinished page, left behind as", sFiles.szTemp, errno);
    }
    sFiles.bNamed = false;
}

void AbandonPage(PageFiles& sFiles) {
    if (sFiles.pTemplate != nullptr) {
        std::fclose(sFiles.pTemplate);
        sFiles.pTemplate = nullptr;
    }
    if (sFiles.pPage != nullptr) {
        std::fclose(sFiles.pPage);
        sFiles.pPage = nullptr;
    }
    RemoveTempPage(sFiles);
}

bool OpenPageFiles(PageFiles& sFiles) {
    // Binary: line ends are folded by the expansion. A regular file only, opened without
    // blocking: a FIFO would hang the run, a device would never end.
    // A link planted by another account must not publish a file it may not read itself.
    sFiles.pTemplate = OpenRegularFile(kTemplateFile, true, sFiles.sTemplateStamp);
    if (sFiles.pTemplate == nullptr) {
        PrintCannot("read", kTemplateFile, errno);
        return false;
    }
    sFiles.pPage = CreateTempPage(sFiles);
    if (sFiles.pPage == nullptr) {
        int nError = errno;
        AbandonPage(sFiles);
        PrintCannot("create a new page beside", kPageFile, nError);
        return false;
    }
    return true;
}

bool CloseTemplateFile(PageFiles& sFiles, int nError) {
    std::fclose(sFiles.pTemplate);
    sFiles.pTemplate = nullptr;
    if (nError != 0) {
        PrintCannot("read", kTemplateFile, nError);
    }
    return nError == 0;
}

// One rename, tried again for a while where a reader holding the page blocks it.
static bool RenameOverPage(const char* szTemp) {
    for (int nAttempt = 1;; ++nAttempt) {
        if (RenameOver(szTemp, kPageFile)) {
            return true;
        }
        bool bHeld = kOpenFilesBlockRename && errno == EACCES;
        if (!bHeld || nAttempt == kRenameAttempts) {
            return false;
        }
        Pause(kRenameRetryMs);
    }
}

// Writes the new page through to the disk and names it: false with errno set.
static bool FinishNewPage(PageFiles& sFiles, TextOutput& sPage) {
    if (!FlushTextOutput(sPage)) {
        errno = sPage.nError;
        return false;
    }
    return FlushToDisk(sFiles.pPage) && KeepNewPageFile(sFiles.pPage, sFiles.szTemp, sFiles.bNamed);
}

bool CommitPage(PageFiles& sFiles, TextOutput& sPage) {
    const char* szFailed = nullptr;
    int nError = 0;
    if (!FinishNewPage(sFiles, sPage)) {
        szFailed = "write";
        nError = errno;
    }
    std::FILE* pPage = sFiles.pPage;
    sFiles.pPage = nullptr;
    if (std::fclose(pPage) != 0 && szFailed == nullptr) {
        szFailed = "write";
        nError = errno;
    }
    if (szFailed == nullptr && !RenameOverPage(sFiles.szTemp)) {
        szFailed = "replace";
        nError = errno;
    }
    if (szFailed != nullptr) {
        PrintCannot(szFailed, kPageFile, nError);
        RemoveTempPage(sFiles);
        return false;
    }
    return true;
}
