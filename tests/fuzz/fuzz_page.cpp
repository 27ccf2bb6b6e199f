// Fuzz target: arbitrary template bytes with tallies built from arbitrary machine records.
// Input: one byte for the number of records (up to 15), the records (zero-padded), one byte
// for where to split the template into two chunks, then the template.
#include <cstring>

#include "output/run_time.h"
#include "report/history_file.h"
#include "report/page_template.h"
#include "report/trend_svg.h"
#include "service/service_data.h"
#include "tests/fuzz/fuzz_checks.h"

// The expansion read literally, a byte at a time, as the platform's text mode reads it.
static void LiteralExpand(const std::string& strTemplate, TextOutput& sOut) {
    // Line ends are settled over the whole template first, so the second pass needs no state
    // between chunks and can serve as the reference for any split.
    std::string strText;
    for (std::size_t i = 0; i < strTemplate.size(); ++i) {
        if (kTextModeCrLf && strTemplate[i] == '\x1A') {
            break; // a text-mode read ends at Ctrl-Z
        }
        // Only the CR of a CR LF pair is dropped; a CR on its own is kept.
        if (kTextModeCrLf && strTemplate[i] == '\r' && i + 1 < strTemplate.size() &&
            strTemplate[i + 1] == '\n') {
            continue;
        }
        strText += strTemplate[i];
    }
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] != '%') {
            PutBytes(sOut, &strText[i], 1);
            continue;
        }
        // Steps onto the directive's letter; a '%' that ends the template writes nothing.
        if (++i == strText.size()) {
            break;
        }
        // A character that matches no branch is consumed silently, the second '%' of a pair
        // included: "50%% off" gives "50 off".
        char c = strText[i];
        if (c >= '0' && c <= '5') {
            PrintTopTen(sCategory[c - '0'], sOut);
        } else if (c == 'A' || c == 'a') {
            PrintTopTen(sAll, sOut);
        } else if (c == 'U' || c == 'u') {
            // The page is expanded twice, so the compare holds only while RunTime gives both the
            // same time; the same goes for RunHistory below.
            char acTime[kIsoTimeLength];
            FormatIsoTime(RunTime(), acTime);
            PutBytes(sOut, acTime, kIsoTimeLength);
        } else if (c == 'F' || c == 'f') {
            PutInt64(sOut, sAll.nFiles);
        } else if (c == 'G' || c == 'g') {
            PutGigabytes(sOut, sAll.fSize);
        } else if (c == 'T' || c == 't') {
            PutInt(sOut, nMachines);
        } else if (c == 'H' || c == 'h') {
            WriteTrendSvg(RunHistory(), sOut);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static CapturedOutput sCapture;
    if (nSize < 2) {
        return 0;
    }
    std::size_t nRecords = pData[0] % 16;
    // Zero filling keeps the record count as chosen when the input is too short: the missing bytes
    // are read as zeros.
    std::vector<std::uint8_t> aImage(nRecords * kMachineRecordSize, 0);
    std::size_t nImage = nSize - 1 < aImage.size() ? nSize - 1 : aImage.size();
    if (nImage > 0) {
        std::memcpy(aImage.data(), pData + 1, nImage);
    }
    std::vector<MachineRecord> aRecords = RecordsFrom(aImage.data(), aImage.size());
    CheckAllAndVerify(aRecords, sCapture);
    VerifyListLines(sCapture);

    std::size_t nRest = 1 + nImage;
    // The records used up the input, leaving no split byte and so no template.
    if (nRest >= nSize) {
        ResetTallies();
        return 0;
    }
    std::size_t nSplitByte = pData[nRest];
    std::string strTemplate(reinterpret_cast<const char*>(pData) + nRest + 1, nSize - nRest - 1);
    // 0 puts the whole template in the second chunk and 255 in the first; 10 bytes with a split
    // byte of 128 divide 5 and 5. The cut can fall between a '%' and its letter, which sState has
    // to carry over.
    std::size_t nSplit = strTemplate.size() * nSplitByte / 255;

    TextOutput& sOut = StartCapture(sCapture);
    TemplateExpansion sState = {};
    ExpandTemplate(sState, strTemplate.data(), nSplit, sOut);
    ExpandTemplate(sState, strTemplate.data() + nSplit, strTemplate.size() - nSplit, sOut);
    FinishTemplate(sState, sOut);
    // Read back before LiteralExpand starts, as its capture writes over the same file.
    std::string strPage = EndCapture(sCapture);

    LiteralExpand(strTemplate, StartCapture(sCapture));
    FUZZ_CHECK(strPage == EndCapture(sCapture));
    // A template with no directives must come out unchanged, which tests the page without relying
    // on LiteralExpand. In text mode a CR or Ctrl-Z may alter it, so those templates are left out.
    if (strTemplate.find('%') == std::string::npos &&
        (!kTextModeCrLf || strTemplate.find_first_of("\r\x1A") == std::string::npos)) {
        FUZZ_CHECK(strPage == strTemplate);
    }
    ResetTallies();
    return 0;
}
