// Expands the template's percent directives into the page's text.
#include "report/page_template.h"

#include <cstring>

#include "output/gigabytes.h"
#include "output/run_time.h"
#include "platform/platform.h"
#include "report/history_file.h"
#include "report/trend_svg.h"
#include "service/service_data.h"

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

static void WriteTopTenAll(TextOutput& sOut) {
    PrintTopTen(sAll, sOut);
}

template <int kCategory> static void WriteTopTenCategory(TextOutput& sOut) {
    PrintTopTen(sCategory[kCategory], sOut);
}

static void WriteTotalFiles(TextOutput& sOut) {
    PutInt64(sOut, sAll.nFiles);
}

static void WriteTotalGigabytes(TextOutput& sOut) {
    PutGigabytes(sOut, sAll.fSize);
}

static void WriteMachineCount(TextOutput& sOut) {
    PutInt(sOut, nMachines);
}

// The run's own time, so that a reader can tell how old the page is whatever the web server says.
static void WriteRunTime(TextOutput& sOut) {
    char acText[kIsoTimeLength];
    FormatIsoTime(RunTime(), acText);
    PutBytes(sOut, acText, kIsoTimeLength);
}

// The network's past; asking for it is what makes the run keep a history.
static void WriteTrend(TextOutput& sOut) {
    WriteTrendSvg(RunHistory(), sOut);
}

// One row per directive, letters in upper case (a lower-case letter means the same).
struct Directive {
    char cName;
    void (*Write)(TextOutput& sOut);
};
static constexpr Directive kDirectives[] = {
    {'0', WriteTopTenCategory<0>}, {'1', WriteTopTenCategory<1>}, {'2', WriteTopTenCategory<2>},
    {'3', WriteTopTenCategory<3>}, {'4', WriteTopTenCategory<4>}, {'5', WriteTopTenCategory<5>},
    {'A', WriteTopTenAll},         {'F', WriteTotalFiles},        {'G', WriteTotalGigabytes},
    {'T', WriteMachineCount},      {'U', WriteRunTime},           {'H', WriteTrend},
};
static_assert(kCategoryCount == 6, "one top-ten row per category");

static unsigned char ToUpperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Digits 6 to 9, a second percent sign and every byte not in the table write nothing.
static void WriteDirective(char cDirective, TextOutput& sOut) {
    char c = static_cast<char>(ToUpperAscii(static_cast<unsigned char>(cDirective)));
    for (const Directive& sDirective : kDirectives) {
        if (sDirective.cName == c) {
            sDirective.Write(sOut);
            return;
        }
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
