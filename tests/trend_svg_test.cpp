// The trend drawn from the history: its points, axes, gaps and words.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "report/history.h"
#include "report/trend_svg.h"
#include "tests/support/test_support.h"

namespace {

// Builds small run histories in memory, draws each as an SVG figure and compares the text with
// what is expected. A test creates a history for a fixed time, feeds it recorded lines one by one,
// then captures the whole drawing as a string. The single-run case pins the full markup, while the
// year-long case looks for chosen fragments. No state is shared between the tests, since each
// makes its own history.
std::string Trend(const History& sHistory) {
    return CaptureOutput([&](TextOutput& sOut) { WriteTrendSvg(sHistory, sOut); });
}

// Hands the line over as pointer and length, so the text's end comes from its size and not from a
// terminating NUL.
void Add(History& sHistory, const std::string& strLine) {
    AddHistoryLine(sHistory, strLine.data(), strLine.size());
}

// One run: both lines a single point at the middle of the chart, each with its dot.
TEST(Trend, OneRunIsOnePoint) {
    auto psHistory = NewHistory(1798199884);
    // 2^31 bytes is 2.00 GB. With one run, both values equal the tops of their scales (2 GB and 3
    // machines), so both dots land at y 32, and x is 320, halfway between the axes at 40 and 600.
    Add(*psHistory, RunLine(1798199884, 3, 0x1p31f));
    EXPECT_EQ(
        Trend(*psHistory),
        "<figure class=\"trend\">\n"
        "<svg class=\"trend-chart\" role=\"img\" viewBox=\"0 0 640 220\" width=\"100%\" "
        "font-size=\"13\" xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<title>Gigabytes shared and machines, 2026-12-25 11:58 (UTC)</title>\n"
        "<desc>One run so far: 3 machines shared 2.00 GB on 2026-12-25 11:58 UTC. The solid line "
        "is gigabytes shared, on the left scale; the dashed line is machines, on the right "
        "scale.</desc>\n"
        "<path class=\"trend-axis\" fill=\"none\" stroke=\"currentColor\" d=\"M40 "
        "32V180H600V32\"/>\n"
        "<text class=\"trend-label\" fill=\"currentColor\" x=\"40\" y=\"22\" "
        "text-anchor=\"start\">2 GB</text>\n"
        "<text class=\"trend-label\" fill=\"currentColor\" x=\"34\" y=\"180\" "
        "text-anchor=\"end\">0</text>\n"
        "<text class=\"trend-label\" fill=\"currentColor\" x=\"600\" y=\"22\" "
        "text-anchor=\"end\">3 machines</text>\n"
        "<text class=\"trend-label\" fill=\"currentColor\" x=\"606\" y=\"180\" "
        "text-anchor=\"start\">0</text>\n"
        "<text class=\"trend-label\" fill=\"currentColor\" x=\"320\" y=\"204\" "
        "text-anchor=\"middle\">2026-12-25 11:58</text>\n"
        "<path class=\"trend-gigabytes\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
        "vector-effect=\"non-scaling-stroke\" d=\"M320 32\"/>\n"
        "<circle class=\"trend-gigabytes\" fill=\"currentColor\" cx=\"320\" cy=\"32\" r=\"3\"/>\n"
        "<path class=\"trend-machines\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
        "vector-effect=\"non-scaling-stroke\" stroke-dasharray=\"6 4\" d=\"M320 32\"/>\n"
        "<circle class=\"trend-machines\" fill=\"currentColor\" cx=\"320\" cy=\"32\" r=\"3\"/>\n"
        "</svg>\n"
        "<figcaption class=\"trend-figures\">One run so far: 3 machines shared 2.00 GB on "
        "2026-12-25 11:58 UTC. The solid line is gigabytes shared, on the left scale; the dashed "
        "line is machines, on the right scale.</figcaption>\n"
        "</figure>\n");
}

TEST(Trend, DrawsAYearWithDatedAxesAndWords) {
    // A fixed time rather than the clock's, because the expected title, labels and sentences
    // contain its date.
    const std::int64_t nNow = 1798199884;
    auto psHistory = NewHistory(nNow);
    Add(*psHistory, RunLine(nNow - 365 * kDay, 200, 0x1p40f));
    // NAN breaks just the gigabytes line. The 0 machines is a real value, drawn on the baseline at
    // y 180, and the run still counts among the 4 recorded.
    Add(*psHistory, RunLine(nNow - 100 * kDay, 0, NAN)); // a run with no number: a gap
    Add(*psHistory, RunLine(nNow - 99 * kDay, 220, 0x1p41f));
    // The sum is 3 * 2^40 bytes, exact in a float: 3072 GB, under a scale top of 4000.
    Add(*psHistory, RunLine(nNow, 250, 0x1p41f + 0x1p40f));
    std::string strSvg = Trend(*psHistory);
    // Positions follow from the axes: x = 40 + 560 * days / 365, so day 265 gives 446.6, written
    // 446. The height is 148 * value / top, so 1024 of 4000 GB rises 38 from 180 to y 142, and 200
    // of 300 machines rises 99 to y 81.
    for (const char* szPart : {
             "viewBox=\"0 0 640 220\" width=\"100%\"",
             "<title>Gigabytes shared and machines, 2025-12-25 to 2026-12-25 (UTC)</title>",
             "<desc>First, 200 machines shared 1024.00 GB on 2025-12-25 11:58 UTC; latest, 250 "
             "machines shared 3072.00 GB on 2026-12-25 11:58 UTC. 4 runs recorded.",
             ">4000 GB</text>",
             ">300 machines</text>",
             ">2025-12-25</text>",
             ">2026-12-25</text>",
             // The gap: the first run alone is a dot, the line starts again after the gap.
             "<circle class=\"trend-gigabytes\" fill=\"currentColor\" cx=\"40\"",
             "d=\"M40 142M448 104L600 66\"",
             "<path class=\"trend-machines\" fill=\"none\" stroke=\"currentColor\" "
             "stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" stroke-dasharray=\"6 4\" "
             "d=\"M40 81L446 180L448 71L600 57\"",
             "<figcaption class=\"trend-figures\">First, 200 machines",
         }) {
        // EXPECT, not ASSERT, so one missing fragment doesn't hide the others.
        EXPECT_NE(strSvg.find(szPart), std::string::npos) << szPart << "\n" << strSvg;
    }
}

} // namespace
