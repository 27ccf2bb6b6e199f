// What the run asks of the page beyond its text: the template's quiet time and its reasons.
#include <cstdint>

#include <gtest/gtest.h>

#include "output/diagnostics.h"
#include "platform/platform.h"
#include "report/report_page.h"

namespace {

TEST(TemplateQuiet, WaitsUntilTheTemplateHasBeenStillForTheQuietTime) {
    constexpr std::int64_t kMs = kStampTicksPerMs;
    constexpr std::int64_t kNow = 1800000000000 * kMs;
    struct Case {
        std::int64_t nModifyTime;
        std::int64_t nWaitMs;
    };
    const Case aCases[] = {
        {kNow, kQuietMs},
        {kNow - kMs / 2, kQuietMs}, // part of a millisecond is waited whole
        {kNow - 400 * kMs, kQuietMs - 400},
        {kNow - (kQuietMs - 1) * kMs, 1},
        {kNow - kQuietMs * kMs, 0},
        {kNow - 3600 * 1000 * kMs, 0},
        {kNow + kMs, kQuietMs + 1}, // a little ahead: a file server's clock
        {kNow + kQuietMs * kMs, 2 * kQuietMs},
        {kNow + (kQuietMs + 1) * kMs, 0}, // further ahead: a clock set back
        {kNow + 86400 * 1000 * kMs, 0},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(QuietWaitMs(c.nModifyTime, kNow), c.nWaitMs) << (kNow - c.nModifyTime) / kMs;
    }
}

TEST(TemplateQuiet, ReasonsOfATemplateBeingSaved) {
    EXPECT_STREQ(ReasonText(kTemplateWriterError), "another program is writing it");
    EXPECT_STREQ(ReasonText(kStillWrittenError), "it is still being written");
}

} // namespace
