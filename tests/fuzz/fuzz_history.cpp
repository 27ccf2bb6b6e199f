// Fuzz target: arbitrary bytes as stats-history.csv. Input: one byte for where to split the file
// into two chunks, then the file. The run's time is fixed, so that lines of any time come before
// or after it.
#include <cstring>
#include <memory>
#include <string>

#include "report/history.h"
#include "service/service_data.h"
#include "tests/fuzz/fuzz_checks.h"

static constexpr std::int64_t kNow = 1798199884; // 2026-12-25T11:58:04Z

static void Read(History& sHistory, const char* pText, std::size_t nText, std::size_t nSplit) {
    StartHistory(sHistory, kNow);
    HistoryLineReader sReader = {};
    ReadHistoryChunk(sReader, sHistory, pText, nSplit);
    ReadHistoryChunk(sReader, sHistory, pText + nSplit, nText - nSplit);
    FinishHistoryRead(sReader, sHistory);
}

// The file a history is written as.
static std::string FileText(const History& sHistory) {
    std::string str = std::string(kHistoryHeader) + "\n";
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        str.append(RowText(sHistory, sHistory.asRow[i]), sHistory.asRow[i].nLength);
        str += '\n';
    }
    return str;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static auto psHistory = std::make_unique<History>();
    static auto psAgain = std::make_unique<History>();
    if (nSize < 1) {
        return 0;
    }
    const char* pText = reinterpret_cast<const char*>(pData) + 1;
    std::size_t nText = nSize - 1;
    Read(*psHistory, pText, nText, nText * pData[0] / 255);
    History& s = *psHistory;
    FUZZ_CHECK(s.nRows <= kHistoryRowsMax && s.nBytes <= kHistoryBytesMax);
    std::size_t nBytes = 0;
    for (std::size_t i = 0; i < s.nRows; ++i) {
        const HistoryRow& sRow = s.asRow[i];
        // In order, none later than the run, each a line that reads back as itself.
        FUZZ_CHECK(sRow.nTime <= kNow);
        FUZZ_CHECK(i == 0 || s.asRow[i - 1].nTime <= sRow.nTime);
        FUZZ_CHECK(sRow.nOffset == nBytes && sRow.nLength <= kHistoryLineMax);
        nBytes += sRow.nLength;
        HistoryRow sAgain = {};
        FUZZ_CHECK(ParseHistoryLine(RowText(s, sRow), sRow.nLength, sAgain));
        FUZZ_CHECK(sAgain.nTime == sRow.nTime && sAgain.nMachines == sRow.nMachines);
        FUZZ_CHECK(std::memchr(RowText(s, sRow), '\n', sRow.nLength) == nullptr);
    }
    FUZZ_CHECK(nBytes == s.nBytes);
    // Where it splits makes no difference; and what the run writes, read again at the same
    // time, is kept whole: nothing left to thin, nothing skipped.
    Read(*psAgain, pText, nText, nText);
    FUZZ_CHECK(FileText(*psAgain) == FileText(s));
    std::string strWritten = FileText(s);
    Read(*psAgain, strWritten.data(), strWritten.size(), strWritten.size() / 2);
    FUZZ_CHECK(FileText(*psAgain) == strWritten);
    FUZZ_CHECK(psAgain->sSkips.nUnparsed == 0 && psAgain->sSkips.nFuture == 0 &&
               psAgain->sSkips.nOutOfOrder == 0);
    return 0;
}
