// Replaces stats.html whole: the new page is made beside it, flushed to disk, then renamed over it.
#include "report/page_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/diagnostics.h"

static constexpr int kTempNameAttempts = 10;   // names tried for the new page beside the old one
static constexpr int kRenameAttempts = 40;     // about two seconds in all
static constexpr unsigned kRenameRetryMs = 50; // a web server holds the page only briefly

static constexpr std::size_t kWarningSize = kFilePathSize + 128;

static constexpr std::size_t kRandomBytes = kTempRandomDigits / 2; // two digits a byte

// The temporary name of a run's new file: "stats.html.PID-R.tmp", R 16 hexadecimal digits that
// no other account can guess, so that none can take the names a run will try before it does.
// Where the system gives no random bytes, R is the attempt's number: O_EXCL still refuses a
// taken name, and the run fails rather than write anywhere else.
static void FormTempName(char (&szTemp)[kTempNameSize], const char* szFile,
                         unsigned long nProcessId, int nAttempt) {
    unsigned char acRandom[kRandomBytes];
    if (!UnpredictableBytes(acRandom, sizeof acRandom)) {
        std::snprintf(szTemp, sizeof szTemp, "%s.%lu-%d%s", szFile, nProcessId, nAttempt,
                      kTempSuffix);
        return;
    }
    char szRandom[kTempRandomDigits + 1];
    for (std::size_t i = 0; i < kRandomBytes; ++i) {
        szRandom[2 * i] = kTempHexDigits[acRandom[i] >> 4];
        szRandom[2 * i + 1] = kTempHexDigits[acRandom[i] & 0xF];
    }
    szRandom[kTempRandomDigits] = '\0';
    std::snprintf(szTemp, sizeof szTemp, "%s.%lu-%s%s", szFile, nProcessId, szRandom, kTempSuffix);
}

// Whether the new file is the page, not the history. By its text: a name's pointer may differ
// from file to file.
static bool IsThePage(const PageFiles& sFiles) {
    return std::strcmp(sFiles.szFile, kPageFile) == 0;
}

// What the lines call the new file.
static const char* NewFileWord(const PageFiles& sFiles) {
    return IsThePage(sFiles) ? "page" : "history";
}

// "cannot WHAT OBJECT: REASON", as an error or, for a file the run may do without, a warning.
static void ReportCannot(const PageFiles& sFiles, const char* szWhat, const char* szObject,
                         int errNumber) {
    if (!sFiles.bWarnOnly) {
        PrintCannot(szWhat, szObject, errNumber);
        return;
    }
    static char szWarning[kWarningSize];
    std::snprintf(szWarning, sizeof szWarning, "cannot %s %s: %s", szWhat, szObject,
                  ReasonText(errNumber));
    PrintWarning(szWarning);
}

// The page's folder as the error lines name it: an absolute path where the system gives one.
static const char* PageFolder() {
    static char szFolder[kFolderPathSize];
    return CurrentFolder(szFolder, sizeof szFolder) ? szFolder : "the current folder";
}

const char* PathInFolder(const char* szName) {
    static char szFolder[kFolderPathSize];
    static char szPath[kFilePathSize];
    if (!CurrentFolder(szFolder, sizeof szFolder)) {
        return szName;
    }
    std::size_t nFolder = std::strlen(szFolder);
    const char szSeparator[] = {kDirSeparator, '\0'};
    bool bSeparator = nFolder > 0 && szFolder[nFolder - 1] == kDirSeparator; // a root folder
    std::snprintf(szPath, sizeof szPath, "%s%s%s", szFolder, bSeparator ? "" : szSeparator, szName);
    return szPath;
}

// Says what of the old file the new one could not be given, which its readers may need.
static void WarnNotGiven(const PageFiles& sFiles, const char* szWhat) {
    static char szWarning[kWarningSize];
    std::snprintf(szWarning, sizeof szWarning, "cannot give the new %s the %s of %s",
                  NewFileWord(sFiles), szWhat, PathInFolder(sFiles.szFile));
    PrintWarning(szWarning);
}

// A new file beside the page, so that the rename stays on one file system. A taken name, by
// anything at all, is passed over for the next one.
static std::FILE* CreateTempPage(PageFiles& sFiles) {
    for (int nAttempt = 0; nAttempt < kTempNameAttempts; ++nAttempt) {
        FormTempName(sFiles.szTemp, sFiles.szFile, CurrentProcessId(), nAttempt);
        std::FILE* pFile = CreateReplacementFile(sFiles.szTemp, sFiles.bNamedOnly, sFiles.bNamed);
        if (pFile != nullptr) {
            // Written a whole buffer at a time: stdio's buffer would only split each write.
            std::setvbuf(pFile, nullptr, _IONBF, 0);
            return pFile;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

// What the first pass warned of, the page's and the history's: a file written again under a
// name is given the old file's access again, but its warnings are said once.
static AccessLoss asWarned[2];

// The old file's access for the new one, with a warning for what it could not be given.
static void CopyAccessOfOldFile(const PageFiles& sFiles) {
    AccessLoss sLoss = CopyAccessToReplacement(sFiles.pPage, sFiles.szFile);
    AccessLoss& sWarned = asWarned[IsThePage(sFiles) ? 0 : 1];
    if (!sFiles.bNamedOnly) {
        sWarned = {false, false};
    }
    if (sLoss.bAccessList && !sWarned.bAccessList) {
        WarnNotGiven(sFiles, "access list");
    }
    if (sLoss.bGroup && !sWarned.bGroup) {
        WarnNotGiven(sFiles, "group");
    }
    sWarned.bAccessList = sWarned.bAccessList || sLoss.bAccessList;
    sWarned.bGroup = sWarned.bGroup || sLoss.bGroup;
}

// Names the unnamed new page szTemp, or else the further names, passing over taken names as
// CreateTempPage does; false with errno set.
static bool NameNewPage(PageFiles& sFiles) {
    for (int nAttempt = 1;; ++nAttempt) {
        if (NameReplacementFile(sFiles.pPage, sFiles.szTemp, sFiles.bNamed)) {
            return true;
        }
        if (errno != EEXIST || nAttempt == kTempNameAttempts) {
            return false;
        }
        FormTempName(sFiles.szTemp, sFiles.szFile, CurrentProcessId(), nAttempt);
    }
}

// Closes the new page and removes it where it has a name; says so when it cannot, naming what is
// left. bNamed holds only while the file exists: a page never created is never named as left
// behind.
static void DiscardNewPage(PageFiles& sFiles) {
    if (sFiles.pPage == nullptr) {
        return;
    }
    std::FILE* pPage = sFiles.pPage;
    sFiles.pPage = nullptr;
    if (!RemoveReplacementFile(pPage, sFiles.szTemp, sFiles.bNamed) && errno != ENOENT) {
        int errNumber = errno; // before the folder is looked up, which may set it
        PrintCannot("remove the unfinished page, left behind as", PathInFolder(sFiles.szTemp),
                    errNumber);
    }
    sFiles.bNamed = false;
}

// Removes the temporary name of a page closed in place; says so when it cannot, as above.
static void RemoveTempName(PageFiles& sFiles) {
    if (sFiles.bNamed && !RemoveFile(sFiles.szTemp) && errno != ENOENT) {
        int errNumber = errno;
        PrintCannot("remove the unfinished page, left behind as", PathInFolder(sFiles.szTemp),
                    errNumber);
    }
    sFiles.bNamed = false;
}

// Closes the new page once it is stats.html. It was written through to the disk before the
// rename: the close has nothing left to write.
static void ClosePlacedPage(PageFiles& sFiles) {
    std::fclose(sFiles.pPage);
    sFiles.pPage = nullptr;
}

void AbandonPage(PageFiles& sFiles) {
    if (sFiles.pTemplate != nullptr) {
        std::fclose(sFiles.pTemplate);
        sFiles.pTemplate = nullptr;
    }
    DiscardNewPage(sFiles);
}

bool OpenTemplateFile(PageFiles& sFiles) {
    // Binary: line ends are folded by the expansion. A regular file only, opened without
    // blocking: a FIFO would hang the run, a device would never end. A link planted by another
    // account must not publish a file it may not read itself.
    sFiles.pTemplate = OpenRegularFile(kTemplateFile, true, sFiles.sTemplateStamp);
    return sFiles.pTemplate != nullptr;
}

void ReportTemplateError(int errNumber) {
    PrintCannot("read", PathInFolder(kTemplateFile), errNumber);
}

bool CreateReplacement(PageFiles& sFiles) {
    sFiles.pPage = CreateTempPage(sFiles);
    if (sFiles.pPage == nullptr) {
        int errNumber = errno;
        AbandonPage(sFiles);
        static char szWhat[32];
        std::snprintf(szWhat, sizeof szWhat, "create a new %s in", NewFileWord(sFiles));
        ReportCannot(sFiles, szWhat, PageFolder(), errNumber);
        return false;
    }
    CopyAccessOfOldFile(sFiles);
    return true;
}

bool CloseTemplateFile(PageFiles& sFiles, int errNumber) {
    std::fclose(sFiles.pTemplate);
    sFiles.pTemplate = nullptr;
    if (errNumber != 0) {
        ReportTemplateError(errNumber);
    }
    return errNumber == 0;
}

// One rename, tried again for a while where a reader holding the file blocks it. pFrom: the new
// file, open, or null for an old file renamed by its name.
static bool RenameOverPage(std::FILE* pFrom, const char* szFrom, const char* szTo,
                           bool& bReadOnlyLost) {
    for (int nAttempt = 1;; ++nAttempt) {
        if (RenameReplacementOver(pFrom, szFrom, szTo, bReadOnlyLost)) {
            return true;
        }
        if (errno != kPageHeldError || nAttempt == kRenameAttempts) {
            return false;
        }
        Pause(kRenameRetryMs);
    }
}

// Writes the new page through to the disk: false with errno set.
static bool FinishNewPage(PageFiles& sFiles, TextOutput& sPage) {
    if (!FlushTextOutput(sPage)) {
        errno = sPage.errNumber;
        return false;
    }
    return FlushToDisk(sFiles.pPage);
}

// Whether szFile is the new file after all: a rename can be done and still fail, as a network
// file system's retried rename does once the first did its work.
static bool NewPageInPlace(const char* szFile, const FileIdentity& sNewPage) {
    FileIdentity sAtName;
    return IdentityAtName(szFile, sAtName) && SameFile(sAtName, sNewPage);
}

// Reports the step of the commit that failed, "cannot WHAT FILE[ as OLD] in FOLDER: REASON", and
// removes the new page.
static PageCommit FailCommit(PageFiles& sFiles, int errNumber, const char* szWhat,
                             const char* szAs = nullptr) {
    static char szStep[kTempNameSize + 16];
    std::snprintf(szStep, sizeof szStep, "%s %s%s%s in", szWhat, sFiles.szFile,
                  szAs != nullptr ? " as " : "", szAs != nullptr ? szAs : "");
    ReportCannot(sFiles, szStep, PageFolder(), errNumber);
    DiscardNewPage(sFiles);
    return PageCommit::kFailed;
}

// Says that the new file is writable where the old one was read-only.
static void WarnReadOnlyLost(const PageFiles& sFiles) {
    static char szWarning[kWarningSize];
    std::snprintf(szWarning, sizeof szWarning,
                  "cannot make the new %s read-only, as the old one was",
                  PathInFolder(sFiles.szFile));
    PrintWarning(szWarning);
}

PageCommit CommitPage(PageFiles& sFiles, TextOutput& sPage, const char* szKeepOld) {
    if (!FinishNewPage(sFiles, sPage)) {
        return FailCommit(sFiles, errno, "write the new");
    }
    if (!NameNewPage(sFiles)) {
        if (sFiles.bNamedOnly) {
            return FailCommit(sFiles, errno, "write the new");
        }
        // Written whole, but it would be gone at the close: written again under a name, once.
        DiscardNewPage(sFiles);
        return PageCommit::kWriteNamed;
    }
    bool bKeptReadOnlyLost = false;
    if (szKeepOld != nullptr &&
        !RenameOverPage(nullptr, sFiles.szFile, szKeepOld, bKeptReadOnlyLost) && errno != ENOENT) {
        return FailCommit(sFiles, errno, "keep the old", szKeepOld);
    }
    // Taken while the new file has its temporary name: after a failed rename a file system may no
    // longer say what the open file is.
    FileIdentity sNewPage = {};
    bool bKnown = IdentityOfOpenFile(sFiles.pPage, sNewPage);
    bool bReadOnlyLost = false;
    if (!RenameOverPage(sFiles.pPage, sFiles.szTemp, sFiles.szFile, bReadOnlyLost)) {
        int errNumber = errno;
        if (!bKnown || !NewPageInPlace(sFiles.szFile, sNewPage)) {
            // Still open: on Windows it is removed through the handle that wrote it.
            return FailCommit(sFiles, errNumber, "replace");
        }
        ClosePlacedPage(sFiles);
        RemoveTempName(sFiles); // where the temporary name is left too
        return PageCommit::kDone;
    }
    ClosePlacedPage(sFiles);
    sFiles.bNamed = false;
    if (bReadOnlyLost) {
        WarnReadOnlyLost(sFiles);
    }
    return PageCommit::kDone;
}
