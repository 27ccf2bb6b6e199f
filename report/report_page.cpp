// Expands the template's percent directives into the statistics page.
#include "report/report_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The service may rewrite a text while it is written out: it is escaped from a copy taken once,
// or a byte checked as harmless could be a '<' by the time it is copied.
static void PutHtmlEscapedField(TextOutput& sOut, const char* pField, std::size_t nWidth) {
    char acCopy[kAltHostSize];
    std::memcpy(acCopy, pField, nWidth);
    PutHtmlEscaped(sOut, acCopy, BoundedLength(acCopy, nWidth));
}

void PrintTopTen(const CategoryStats& sStats, TextOutput& sOut) {
    for (int i = 0; i < kTopTenSize && sStats.fTopSize[i] != 0.0f; ++i) {
        const MachineRecord* psMachine = sStats.psTopMachine[i];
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

// Where the next byte that needs more than a copy stands: a percent sign, or a CR on Windows.
static std::size_t PlainRun(const char* pText, std::size_t nText) {
    std::size_t n = 0;
    while (n < nText && pText[n] != '%' && !(kCrLfLineEnds && pText[n] == '\r')) {
        ++n;
    }
    return n;
}

void ExpandTemplate(TemplateExpansion& sState, const char* pText, std::size_t nText,
                    TextOutput& sOut) {
    std::size_t i = 0;
    while (i < nText) {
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
        TakeByte(sState, c, sOut);
    }
}

void FinishTemplate(TemplateExpansion& sState, TextOutput& sOut) {
    if (sState.bAfterCarriageReturn) {
        TakeByte(sState, '\r', sOut);
    }
    sState = TemplateExpansion{};
}

static constexpr int kTempNameAttempts = 10; // names tried for the new page beside the old one

static void ReportFileError(const char* szWhat, const char* szFile, int nError) {
    std::fprintf(stderr, "glimmerstats: cannot %s %s: %s\n", szWhat, szFile, std::strerror(nError));
}

// A new file beside the page, so that the rename stays on one file system.
static std::FILE* CreateTempPage(char (&szTemp)[64]) {
    for (int nAttempt = 0; nAttempt < kTempNameAttempts; ++nAttempt) {
        std::snprintf(szTemp, sizeof szTemp, "%s.%lu-%d.tmp", kPageFile, CurrentProcessId(),
                      nAttempt);
        std::FILE* pFile = CreateNewTextFile(szTemp);
        if (pFile != nullptr || errno != EEXIST) {
            return pFile;
        }
    }
    return nullptr;
}

static TextOutput sPage;
static char acTemplateChunk[kTextOutputBufferSize];

// What WriteStatsPage has open, for AbandonStatsPage.
static std::FILE* pOpenTemplate;
static std::FILE* pOpenPage;
static char szOpenPage[64];

void AbandonStatsPage() {
    if (pOpenTemplate != nullptr) {
        std::fclose(pOpenTemplate);
        pOpenTemplate = nullptr;
    }
    if (pOpenPage != nullptr) {
        std::fclose(pOpenPage);
        pOpenPage = nullptr;
        std::remove(szOpenPage);
    }
}

// Copies the template through the expansion; false when reading it failed.
static bool ExpandTemplateFile(std::FILE* pTemplate, TextOutput& sOut) {
    TemplateExpansion sState = {};
    std::size_t n;
    while ((n = std::fread(acTemplateChunk, 1, sizeof acTemplateChunk, pTemplate)) > 0) {
        ExpandTemplate(sState, acTemplateChunk, n, sOut);
    }
    FinishTemplate(sState, sOut);
    return std::ferror(pTemplate) == 0;
}

bool WriteStatsPage() {
    // Binary: line ends are folded by the expansion, and a Ctrl-Z byte is no end of file.
    pOpenTemplate = std::fopen(kTemplateFile, "rb");
    if (pOpenTemplate == nullptr) {
        ReportFileError("read", kTemplateFile, errno);
        return false;
    }
    pOpenPage = CreateTempPage(szOpenPage);
    if (pOpenPage == nullptr) {
        int nError = errno;
        AbandonStatsPage();
        ReportFileError("create a new page beside", kPageFile, nError);
        return false;
    }
    InitTextOutput(sPage, pOpenPage, false);
    errno = 0;
    bool bRead = ExpandTemplateFile(pOpenTemplate, sPage);
    int nReadError = errno != 0 ? errno : EIO;
    std::fclose(pOpenTemplate);
    pOpenTemplate = nullptr;

    const char* szFailed = nullptr;
    int nError = 0;
    if (!bRead) {
        szFailed = "read";
        nError = nReadError;
    } else if (!FlushTextOutput(sPage)) {
        szFailed = "write";
        nError = sPage.nError;
    } else if (!FlushToDisk(pOpenPage)) {
        szFailed = "write";
        nError = errno;
    }
    std::FILE* pPage = pOpenPage;
    pOpenPage = nullptr;
    if (std::fclose(pPage) != 0 && szFailed == nullptr) {
        szFailed = "write";
        nError = errno;
    }
    if (szFailed == nullptr && !RenameOver(szOpenPage, kPageFile)) {
        szFailed = "replace";
        nError = errno;
    }
    if (szFailed != nullptr) {
        std::remove(szOpenPage);
        ReportFileError(szFailed, bRead ? kPageFile : kTemplateFile, nError);
        return false;
    }
    return true;
}
