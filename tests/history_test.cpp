// The history's lines and the thinning rule over years of runs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/run_time.h"
#include "report/history.h"
#include "report/trend_svg.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::int64_t kQuarterHour = 900;

std::string Iso(std::int64_t nTime) {
    char acText[kIsoTimeLength];
    FormatIsoTime(nTime, acText);
    return std::string(acText, kIsoTimeLength);
}

// The file a history would be written as.
std::string FileText(const History& sHistory) {
    std::string str = std::string(kHistoryHeader) + "\n";
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        str.append(RowText(sHistory, sHistory.asRow[i]), sHistory.asRow[i].nLength);
        str += '\n';
    }
    return str;
}

// Reads a file's text into a history for a run at nNow, in chunks of nChunk bytes.
std::unique_ptr<History> ReadText(const std::string& strFile, std::int64_t nNow,
                                  HistoryLineReader& sReader, std::size_t nChunk = 65536) {
    auto psHistory = NewHistory(nNow);
    sReader = HistoryLineReader{};
    for (std::size_t i = 0; i < strFile.size(); i += nChunk) {
        ReadHistoryChunk(sReader, *psHistory, strFile.data() + i,
                         std::min(nChunk, strFile.size() - i));
    }
    FinishHistoryRead(sReader, *psHistory);
    return psHistory;
}

std::vector<std::int64_t> Times(const History& sHistory) {
    std::vector<std::int64_t> anTimes;
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        anTimes.push_back(sHistory.asRow[i].nTime);
    }
    return anTimes;
}

TEST(HistoryLine, WritesWhatItReads) {
    std::string strLine = RunLine(1798199884);
    EXPECT_EQ(strLine, "2026-12-25T11:58:04Z,250,1629012,1024.00,1200000,256.00,300000,128.00,"
                       "4000,512.00,25000,1.40,90000,0.28,12,0.00");
    HistoryRow sRow = {};
    ASSERT_TRUE(ParseHistoryLine(strLine.data(), strLine.size(), sRow));
    EXPECT_EQ(sRow.nTime, 1798199884);
    EXPECT_EQ(sRow.nMachines, 250);
    EXPECT_EQ(sRow.dGigabytes, 1024.0);
    EXPECT_EQ(strLine.substr(sRow.nGigabytesOffset, sRow.nGigabytesLength), "1024.00");

    // The widest figures a run can write still make a line that reads back.
    const std::int64_t anFiles[6] = {INT64_MIN, INT64_MAX, -1, 0, 0, 0};
    const float afSize[6] = {-FLT_MAX, FLT_MAX, NAN, -INFINITY, -0.0f, 0.0f};
    char acLine[kHistoryLineMax];
    std::size_t n =
        FormatHistoryLine(acLine, 253402300799, INT32_MAX, INT64_MIN, -FLT_MAX, anFiles, afSize);
    EXPECT_EQ(std::string(acLine, n),
              "9999-12-31T23:59:59Z,2147483647,-9223372036854775808,"
              "-316912631167591418895594946560.00,-9223372036854775808,"
              "-316912631167591418895594946560.00,9223372036854775807,"
              "316912631167591418895594946560.00,-1,nan,0,-inf,0,-0.00,0,0.00");
    ASSERT_TRUE(ParseHistoryLine(acLine, n, sRow)) << std::string(acLine, n);
    EXPECT_EQ(sRow.dGigabytes, -0x1.fffffep97); // -FLT_MAX bytes: -(2^98 - 2^74) GB, exactly
    n = FormatHistoryLine(acLine, 0, 0, 0, NAN, anFiles, afSize);
    ASSERT_TRUE(ParseHistoryLine(acLine, n, sRow));
    EXPECT_TRUE(std::isnan(sRow.dGigabytes));
}

TEST(HistoryLine, RefusesAnyOtherLine) {
    const std::string strGood = RunLine(1798199884);
    auto With = [&](std::size_t nAt, std::size_t nCut, const std::string& strIn) {
        return strGood.substr(0, nAt) + strIn + strGood.substr(nAt + nCut);
    };
    const std::string astrLines[] = {
        "",
        strGood + ",",                             // a field too many
        strGood.substr(0, strGood.rfind(',')),     // one too few
        strGood.substr(0, strGood.size() - 1),     // cut mid-field: one decimal
        With(10, 1, " "),                          // a time of another form
        With(21, 3, "-250"),                       // machines below zero
        With(21, 3, "2147483648"),                 // machines past 32 bits
        With(21, 3, "+250"),                       //
        With(25, 7, "9223372036854775808"),        // files past 64 bits
        With(25, 7, "1e6"),                        //
        With(33, 7, "1024.0"),                     // one decimal
        With(33, 7, "1024"),                       // none
        With(33, 7, ".00"),                        // no whole part
        With(33, 7, "NaN"),                        // not as the page writes it
        With(33, 7, "1 024.00"),                   //
        With(33, 7, std::string(31, '9') + ".00"), // more digits than any float has
        With(33, 1, std::string(1, '\0')),         // a NUL
        With(0, 0, "\xEF\xBB\xBF"),                // a byte order mark
        strGood + std::string(kHistoryLineMax, ' '),
    };
    for (const std::string& strLine : astrLines) {
        HistoryRow sRow = {};
        EXPECT_FALSE(ParseHistoryLine(strLine.data(), strLine.size(), sRow)) << strLine;
    }
}

// What the reader makes of a file's bytes: the lines kept and the lines left out, by reason.
TEST(HistoryRead, SkipsAndCountsWhatIsNotALine) {
    const std::int64_t nNow = 1798199884;
    const std::string strHeader = std::string(kHistoryHeader) + "\n";
    const std::string strA = RunLine(nNow - 3 * kDay) + "\n";
    const std::string strB = RunLine(nNow - 2 * kDay - 3600) + "\n";
    struct {
        const char* szName;
        std::string strFile;
        std::size_t nRows, nUnparsed, nFuture, nOutOfOrder;
        bool bHeaderBad;
    } aCases[] = {
        {"whole", strHeader + strA + strB, 2, 0, 0, 0, false},
        {"CR LF line ends", strHeader + strA.substr(0, strA.size() - 1) + "\r\n" + strB, 2, 0, 0, 0,
         false},
        {"cut mid-line by a crash", strHeader + strA + strB.substr(0, 30), 1, 1, 0, 0, false},
        {"no line end at the end", strHeader + strA + strB.substr(0, strB.size() - 1), 2, 0, 0, 0,
         false},
        {"a 10 MB line", strHeader + strA + std::string(10 << 20, '7') + "\n" + strB, 2, 1, 0, 0,
         false},
        {"a NUL", strHeader + strA + std::string("\0", 1) + strB, 1, 1, 0, 0, false},
        {"a blank line", strHeader + strA + "\n" + strB, 2, 1, 0, 0, false},
        {"a time later than the run", strHeader + strA + RunLine(nNow + 1) + "\n", 1, 0, 1, 0,
         false},
        {"a clock set back", strHeader + strB + strA, 1, 0, 0, 1, false},
        {"not a history", "name,size\n" + strA, 0, 0, 0, 0, true},
        {"a header cut short", strHeader.substr(0, 20), 0, 0, 0, 0, true},
        {"only the header", strHeader, 0, 0, 0, 0, false},
        {"empty", "", 0, 0, 0, 0, false},
    };
    for (const auto& c : aCases) {
        for (std::size_t nChunk : {std::size_t{1} << 20, std::size_t{7}}) {
            HistoryLineReader sReader;
            auto psHistory = ReadText(c.strFile, nNow, sReader, nChunk);
            EXPECT_EQ(psHistory->nRows, c.nRows) << c.szName;
            EXPECT_EQ(psHistory->sSkips.nUnparsed, c.nUnparsed) << c.szName;
            EXPECT_EQ(psHistory->sSkips.nFuture, c.nFuture) << c.szName;
            EXPECT_EQ(psHistory->sSkips.nOutOfOrder, c.nOutOfOrder) << c.szName;
            EXPECT_EQ(sReader.bHeaderBad, c.bHeaderBad) << c.szName;
        }
    }
}

// Three years of runs every 15 minutes. Each day's runs are read back with the history as it was
// written the day before, and the last three days' runs each in a run of its own, as the tool
// does every run; the rule then keeps every run of two days, each hour's last to 90 days and each
// day's last beyond, whatever runs thinned the lines before.
TEST(HistoryRule, ThreeYearsOfRuns) {
    const std::int64_t nStart = 1704067620; // 2024-01-01T00:07:00Z; runs at :07, :22, :37, :52
    const std::int64_t nRuns = 3 * 365 * 96;
    const std::int64_t nLast = nStart + (nRuns - 1) * kQuarterHour;
    std::string strFile;
    std::unique_ptr<History> psHistory;
    HistoryLineReader sReader;
    for (std::int64_t nDayStart = nStart; nDayStart <= nLast; nDayStart += kDay) {
        bool bEachRun = nLast - nDayStart < 3 * kDay;
        std::int64_t nDayEnd = std::min(nDayStart + kDay, nLast + kQuarterHour);
        if (!bEachRun) {
            psHistory = ReadText(strFile, nDayEnd - kQuarterHour, sReader);
            for (std::int64_t t = nDayStart; t < nDayEnd; t += kQuarterHour) {
                std::string strLine = RunLine(t);
                AddHistoryLine(*psHistory, strLine.data(), strLine.size());
            }
            strFile = FileText(*psHistory);
            continue;
        }
        for (std::int64_t t = nDayStart; t < nDayEnd; t += kQuarterHour) {
            psHistory = ReadText(strFile, t, sReader);
            std::string strLine = RunLine(t);
            AddHistoryLine(*psHistory, strLine.data(), strLine.size());
            strFile = FileText(*psHistory);
        }
    }
    ASSERT_EQ(sReader.bHeaderBad, false);
    EXPECT_EQ(psHistory->sSkips.nUnparsed + psHistory->sSkips.nFuture +
                  psHistory->sSkips.nOutOfOrder,
              0u);
    std::vector<std::int64_t> anKept = Times(*psHistory);
    // 192 runs of two days, 2112 hours of the next 88 days, then the 1005 days before.
    EXPECT_EQ(anKept.size(), 192u + 2112u + 1005u);
    EXPECT_EQ(anKept.back(), nLast);
    EXPECT_EQ(anKept.front(), nStart + 23 * 3600 + 45 * 60); // the first day's last run, 23:52

    // Which lines stay, by the time of a run and its age at the last run.
    const std::int64_t nLastDay = nLast - (nLast % kDay);
    struct {
        const char* szWhat;
        std::int64_t nTime;
        bool bKept;
    } aCases[] = {
        {"the last run", nLast, true},
        {"every run of the last two days", nLast - kQuarterHour, true},
        {"", nLast - 2 * kDay + kQuarterHour, true},
        {"two days old: its hour's last run only", nLast - 2 * kDay - 3600, true},
        {"", nLast - 2 * kDay - 3600 - kQuarterHour, false},
        {"", nLastDay - 3 * kDay + 23 * 3600 + 52 * 60, true},
        {"", nLastDay - 3 * kDay + 23 * 3600 + 37 * 60, false},
        {"89 days old, the hour's last", nLastDay - 89 * kDay + 10 * 3600 + 52 * 60, true},
        {"89 days old, the hour's third", nLastDay - 89 * kDay + 10 * 3600 + 37 * 60, false},
        {"91 days old: the day's last run only", nLastDay - 91 * kDay + 23 * 3600 + 52 * 60, true},
        {"", nLastDay - 91 * kDay + 22 * 3600 + 52 * 60, false},
        {"three years old", nStart + 23 * 3600 + 45 * 60, true},
        {"", nStart + 22 * 3600 + 45 * 60, false},
    };
    for (const auto& c : aCases) {
        bool bKept = std::find(anKept.begin(), anKept.end(), c.nTime) != anKept.end();
        EXPECT_EQ(bKept, c.bKept) << c.szWhat << " " << Iso(c.nTime);
    }
    // Each kept line is, by the rule's own words, the last run of its slot, hour or day.
    for (std::size_t i = 0; i + 1 < anKept.size(); ++i) {
        std::int64_t nAge = nLast - anKept[i];
        std::int64_t nSize = nAge < 2 * kDay ? 300 : nAge < 90 * kDay ? 3600 : kDay;
        std::int64_t nNextRun = anKept[i] + kQuarterHour;
        std::int64_t nNextAge = nLast - nNextRun;
        std::int64_t nNextSize = nNextAge < 2 * kDay ? 300 : nNextAge < 90 * kDay ? 3600 : kDay;
        EXPECT_TRUE(nNextSize != nSize || nNextRun / nSize != anKept[i] / nSize)
            << Iso(anKept[i]) << " is not the last run of its bucket";
    }
}

// The history a run every 15 minutes leaves after 20 years, written straight from the rule.
std::string TwentyYearsFile(std::int64_t nNow) {
    std::string strFile = std::string(kHistoryHeader) + "\n";
    auto Keep = [&](std::int64_t t) { strFile += RunLine(t) + "\n"; };
    std::int64_t nFirst = nNow - 20 * 365 * kDay;
    nFirst -= nFirst % kDay;
    for (std::int64_t t = nFirst + kDay - kQuarterHour; t < nNow - 90 * kDay; t += kDay) {
        Keep(t);
    }
    for (std::int64_t t = nNow - 90 * kDay; t < nNow - 2 * kDay; t += 3600) {
        Keep(t);
    }
    for (std::int64_t t = nNow - 2 * kDay + kQuarterHour; t <= nNow; t += kQuarterHour) {
        Keep(t);
    }
    return strFile;
}

TEST(HistoryRule, TwentyYearsStayWhole) {
    const std::int64_t nNow = 1798199100; // 2026-12-25T11:45:00Z
    std::string strFile = TwentyYearsFile(nNow);
    HistoryLineReader sReader;
    auto psHistory = ReadText(strFile, nNow, sReader);
    EXPECT_EQ(psHistory->nRows, 7210u + 2112u + 192u);
    EXPECT_EQ(FileText(*psHistory), strFile); // nothing more to thin: every line stays as it was
    // A network of 250 machines and a million files: about 1.1 MB after 20 years.
    EXPECT_LT(strFile.size(), std::size_t{1200} << 10);
    std::string strPage = CaptureOutput([&](TextOutput& sOut) { WriteTrendSvg(*psHistory, sOut); });
    EXPECT_LT(strPage.size(), std::size_t{16} << 10); // one point a column, not a point a line
}

// Past the store's room, the oldest go and the newest stay.
TEST(HistoryRule, LinesPastTheStoreGoOldestFirst) {
    const std::int64_t nNow = 1798199100;
    auto psHistory = NewHistory(nNow);
    std::int64_t nFirst = nNow - static_cast<std::int64_t>(kHistoryRowsMax + 100) * kDay;
    for (std::int64_t t = nFirst; t <= nNow; t += kDay) {
        std::string strLine = RunLine(t);
        AddHistoryLine(*psHistory, strLine.data(), strLine.size());
    }
    EXPECT_LE(psHistory->nRows, kHistoryRowsMax);
    EXPECT_GT(psHistory->nRows, kHistoryRowsMax * 7 / 8);
    EXPECT_EQ(psHistory->asRow[psHistory->nRows - 1].nTime, nNow);
    std::vector<std::int64_t> anTimes = Times(*psHistory);
    for (std::size_t i = 1; i < anTimes.size(); ++i) {
        ASSERT_EQ(anTimes[i] - anTimes[i - 1], kDay);
    }
}

} // namespace
