// Expands the template's percent directives into the statistics page.
#include "report/report_page.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "output/diagnostics.h"
#include "output/gigabytes.h"
#include "service/platform.h"

// Bytes that would change the page's markup; every other byte of a machine text goes out as is.
static const char* HtmlEntity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

// Machine texts come from the network: escaped, they cannot add markup or leave the attribute.
static void PutHtmlEscaped(TextOutput& sOut, const char* pText, std::size_t nText) {
    std::size_t nRun = 0;
    for (std::size_t i = 0; i < nText; ++i) {
        const char* szEntity = HtmlEntity(pText[i]);
        if (szEntity != nullptr) {
            PutBytes(sOut, pText + nRun, i - nRun);
            PutBytes(sOut, szEntity, std::strlen(szEntity));
            nRun = i + 1;
        }
    }
    PutBytes(sOut, pText + nRun, nText - nRun);
}

// A fixed-width text of a ranked machine's copy, up to its NUL or its width.
static void PutHtmlEscapedField(TextOutput& sOut, const char* pField, std::size_t nWidth) {
    PutHtmlEscaped(sOut, pField, BoundedLength(pField, nWidth));
}

void PrintTopTen(const CategoryStats& sStats, TextOutput& sOut) {
    for (int i = 0; i < kTopTenSize && sStats.fTopSize[i] != 0.0f; ++i) {
        const MachineRecord* psMachine = &sStats.asTopMachine[i];
        bool bAltHost = psMachine->bUseAltHost != 0;
        PutInt(sOut, i + 1);
        PutLiteral(sOut, ". <A HREF=\"file:\\\\");
        if (bAltHost) {
            PutHtmlEscapedField(sOut, psMachine->szAltHost, kAltHostSize);
        } else {
            PutHtmlEscapedField(sOut, psMachine->szName, kMachineNameSize);
        }
        PutLiteral(sOut, "\">");
        PutHtmlEscapedField(sOut, psMachine->szName, kMachineNameSize);
        PutLiteral(sOut, "</A> (");
        PutGigabytes(sOut, sStats.fTopSize[i]);
        PutLiteral(sOut, " GB)<BR>");
        EndLine(sOut);
    }
}

static unsigned char ToUpperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The directive table. Digits 6 to 9, a second percent sign and every other byte write nothing.
static void WriteDirective(char cDirective, TextOutput& sOut) {
    unsigned char c = ToUpperAscii(static_cast<unsigned char>(cDirective));
    if (c >= '0' && c < '0' + kCategoryCount) {
        PrintTopTen(sCategory[c - '0'], sOut);
        return;
    }
    switch (c) {
    case 'A':
        PrintTopTen(sAll, sOut);
        break;
    case 'F':
        PutInt(sOut, sAll.nFiles);
        break;
    case 'G':
        PutGigabytes(sOut, sAll.fSize);
        break;
    case 'T':
        PutInt(sOut, nMachines);
        break;
    default:
        break;
    }
}

// One byte of template text, line ends already folded.
static void TakeByte(TemplateExpansion& sState, char c, TextOutput& sOut) {
    if (sState.bAfterPercent) {
        sState.bAfterPercent = false;
        WriteDirective(c, sOut);
    } else if (c == '%') {
        sState.bAfterPercent = true;
    } else {
        PutBytes(sOut, &c, 1);
    }
}

static constexpr char kCtrlZ = '\x1A'; // ends a text-mode read on Windows

// Where the next byte that needs more than a copy stands: a percent sign, or on Windows a CR or
// a Ctrl-Z.
static std::size_t PlainRun(const char* pText, std::size_t nText) {
    std::size_t n = 0;
    while (n < nText && pText[n] != '%' && !(kCrLfLineEnds && pText[n] == '\r') &&
           !(kCtrlZEndsText && pText[n] == kCtrlZ)) {
        ++n;
    }
    return n;
}

void ExpandTemplate(TemplateExpansion& sState, const char* pText, std::size_t nText,
                    TextOutput& sOut) {
    std::size_t i = 0;
    while (i < nText && !sState.bEnded) {
        if (!sState.bAfterCarriageReturn && !sState.bAfterPercent) {
            std::size_t nRun = PlainRun(pText + i, nText - i);
            PutBytes(sOut, pText + i, nRun);
            i += nRun;
            if (i == nText) {
                break;
            }
        }
        char c = pText[i++];
        if (sState.bAfterCarriageReturn) {
            // Read in text mode, CR LF is one newline; a lone CR stays a CR.
            sState.bAfterCarriageReturn = false;
            if (c == '\n') {
                TakeByte(sState, '\n', sOut);
                continue;
            }
            TakeByte(sState, '\r', sOut);
        }
        if (kCrLfLineEnds && c == '\r') {
            sState.bAfterCarriageReturn = true;
            continue;
        }
        if (kCtrlZEndsText && c == kCtrlZ) {
            // The text ends here; a percent sign before it writes nothing, as at any end.
            sState.bEnded = true;
            break;
        }
        TakeByte(sState, c, sOut);
    }
}

void FinishTemplate(TemplateExpansion& sState, TextOutput& sOut) {
    if (sState.bAfterCarriageReturn && !sState.bEnded) {
        TakeByte(sState, '\r', sOut);
    }
    sState = TemplateExpansion{};
}

static constexpr int kTempNameAttempts = 10;     // names tried for the new page beside the old one
static constexpr std::size_t kTempNameSize = 64; // "stats.html.PID-N.tmp" with room to spare
static constexpr int kRenameAttempts = 40;       // about two seconds in all
static constexpr unsigned kRenameRetryMs = 50;   // a web server holds the page only briefly
static constexpr char kTempSuffix[] = ".tmp";    // ends every temporary page's name

// What the page write has open, from opening the files to committing or abandoning the page.
struct PageFiles {
    std::FILE* pTemplate;
    std::FILE* pPage; // the new page, unnamed or named szTemp until it replaces stats.html
    bool bNamed;      // szTemp names it, and outlives the process
    char szTemp[kTempNameSize];
};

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

// Removes the temporary pages that runs killed between naming and renaming their page left
// behind: those of processes that no longer run, and of this process id (reused from a dead run).
static void RemoveStalePages() {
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

// Closes what is open and removes the unfinished new page; the earlier stats.html is untouched.
static void AbandonPage(PageFiles& sFiles) {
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

static bool OpenPageFiles(PageFiles& sFiles) {
    // Binary: line ends are folded by the expansion. A regular file only, opened without
    // blocking: a FIFO would hang the run, a device would never end.
    sFiles.pTemplate = OpenRegularFile(kTemplateFile);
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
    int nError = errno != 0 ? errno : EIO;
    bool bRead = std::ferror(sFiles.pTemplate) == 0;
    std::fclose(sFiles.pTemplate);
    sFiles.pTemplate = nullptr;
    if (!bRead) {
        PrintCannot("read", kTemplateFile, nError);
    }
    return bRead;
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

// Flushes, syncs and names the new page, then renames it over stats.html; false, reported, on
// failure.
static bool CommitPage(PageFiles& sFiles, TextOutput& sPage) {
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
