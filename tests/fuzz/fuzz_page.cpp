// Fuzz target: arbitrary template bytes with tallies built from arbitrary machine records.
// Input: one byte for the number of records (up to 15), the records (zero-padded), one byte
// for where to split the template into two chunks, then the template.
#include <cstring>

#include "report/report_page.h"
#include "tests/fuzz/fuzz_checks.h"

// The expansion read literally, a byte at a time, as the platform's text mode reads it.
static void LiteralExpand(const std::string& sTemplate, TextOutput& sOut) {
    std::string sText;
    for (std::size_t i = 0; i < sTemplate.size(); ++i) {
        if (kTextModeCrLf && sTemplate[i] == '\x1A') {
            break; // a text-mode read ends at Ctrl-Z
        }
        if (kTextModeCrLf && sTemplate[i] == '\r' && i + 1 < sTemplate.size() &&
            sTemplate[i + 1] == '\n') {
            continue;
        }
        sText += sTemplate[i];
    }
    for (std::size_t i = 0; i < sText.size(); ++i) {
        if (sText[i] != '%') {
            PutBytes(sOut, &sText[i], 1);
            continue;
        }
        if (++i == sText.size()) {
            break;
        }
        char c = sText[i];
        if (c >= '0' && c <= '5') {
            PrintTopTen(sCategory[c - '0'], sOut);
        } else if (c == 'A' || c == 'a') {
            PrintTopTen(sAll, sOut);
        } else if (c == 'F' || c == 'f') {
            PutInt(sOut, sAll.nFiles);
        } else if (c == 'G' || c == 'g') {
            PutGigabytes(sOut, sAll.fSize);
        } else if (c == 'T' || c == 't') {
            PutInt(sOut, nMachines);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static CapturedOutput sCapture;
    if (nSize < 2) {
        return 0;
    }
    std::size_t nRecords = pData[0] % 16;
    std::vector<std::uint8_t> aImage(nRecords * kMachineRecordSize, 0);
    std::size_t nImage = nSize - 1 < aImage.size() ? nSize - 1 : aImage.size();
    if (nImage > 0) {
        std::memcpy(aImage.data(), pData + 1, nImage);
    }
    std::vector<MachineRecord> aRecords = RecordsFrom(aImage.data(), aImage.size());
    CheckAllAndVerify(aRecords, sCapture);
    VerifyListLines(sCapture);

    std::size_t nRest = 1 + nImage;
    if (nRest >= nSize) {
        ResetTallies();
        return 0;
    }
    std::size_t nSplitByte = pData[nRest];
    std::string sTemplate(reinterpret_cast<const char*>(pData) + nRest + 1, nSize - nRest - 1);
    std::size_t nSplit = sTemplate.size() * nSplitByte / 255;

    TextOutput& sOut = StartCapture(sCapture);
    TemplateExpansion sState = {};
    ExpandTemplate(sState, sTemplate.data(), nSplit, sOut);
    ExpandTemplate(sState, sTemplate.data() + nSplit, sTemplate.size() - nSplit, sOut);
    FinishTemplate(sState, sOut);
    std::string sPage = EndCapture(sCapture);

    LiteralExpand(sTemplate, StartCapture(sCapture));
    FUZZ_CHECK(sPage == EndCapture(sCapture));
    if (sTemplate.find('%') == std::string::npos &&
        (!kTextModeCrLf || sTemplate.find_first_of("\r\x1A") == std::string::npos)) {
        FUZZ_CHECK(sPage == sTemplate);
    }
    ResetTallies();
    return 0;
}
