// The run's time as the page and its history write it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "output/run_time.h"

namespace {

// Checks the run's time in three steps: seconds since 1970 to text, text back to seconds, and the
// choice between SOURCE_DATE_EPOCH and the clock. Format turns the fixed-length buffer into a
// string by its length, so no closing NUL is needed. SetEpoch changes the environment of the whole
// process, so the test that uses it must unset the variable at its end.
std::string Format(std::int64_t nSeconds) {
    char acText[kIsoTimeLength];
    FormatIsoTime(nSeconds, acText);
    return std::string(acText, kIsoTimeLength);
}

// Null removes the variable. On Windows an empty value removes it too, so there the empty text and
// null are the same case.
void SetEpoch(const char* szValue) {
#ifdef _WIN32
    _putenv_s("SOURCE_DATE_EPOCH", szValue == nullptr ? "" : szValue);
#else
    if (szValue == nullptr) {
        unsetenv("SOURCE_DATE_EPOCH");
    } else {
        setenv("SOURCE_DATE_EPOCH", szValue, 1);
    }
#endif
}

TEST(RunTime, WritesAndReadsUtcInIso8601) {
    // Counts before 1970 must round down to the day: -1 is second 86399 of day -1, not second -1
    // of day 0.
    struct {
        std::int64_t nSeconds;
        const char* szText;
    } aCases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"}, // a leap day of a year divisible by 400
        {4102444800, "2100-01-01T00:00:00Z"},
        {1798199884, "2026-12-25T11:58:04Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Format(c.nSeconds), c.szText);
        std::int64_t nRead = 0;
        EXPECT_TRUE(ParseIsoTime(c.szText, kIsoTimeLength, nRead)) << c.szText;
        EXPECT_EQ(nRead, c.nSeconds) << c.szText;
    }
    // Past the four-digit years: the nearer end.
    EXPECT_EQ(Format(253402300800), "9999-12-31T23:59:59Z");
    // The lowest count also shows that the limit is applied before any arithmetic could overflow.
    EXPECT_EQ(Format(INT64_MIN), "0000-01-01T00:00:00Z");
}

TEST(RunTime, RefusesAnyOtherText) {
    const char* aszTexts[] = {
        "2026-02-29T00:00:00Z", // not a leap year
        "2100-02-29T00:00:00Z", // nor this
        "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2026-04-31T00:00:00Z",
        "2026-12-25T24:00:00Z", "2026-12-25T11:60:04Z", "2026-12-25T11:58:60Z",
        "2026-12-25 11:58:04Z", "2026-12-25T11:58:04z", "+026-12-25T11:58:04Z",
        "2026-12-25T11:58:0 Z",
    };
    for (const char* sz : aszTexts) {
        // The 7 is a marker: a refused text must leave the caller's value as it was.
        std::int64_t nRead = 7;
        EXPECT_FALSE(ParseIsoTime(sz, kIsoTimeLength, nRead)) << sz;
        EXPECT_EQ(nRead, 7) << sz;
    }
    std::int64_t nRead = 0;
    // The length must match exactly: 19 characters lose the Z, and 21 take in a second one.
    EXPECT_FALSE(ParseIsoTime("2026-12-25T11:58:04Z", kIsoTimeLength - 1, nRead));
    EXPECT_FALSE(ParseIsoTime("2026-12-25T11:58:04ZZ", kIsoTimeLength + 1, nRead));
}

TEST(RunTime, SourceDateEpochStandsForTheClockWhenItIsACount) {
    SetEpoch("1798199884");
    EXPECT_EQ(ReadRunTime(), 1798199884);
    SetEpoch("-1");
    EXPECT_EQ(ReadRunTime(), -1);
    // Anything else is not a time: the clock is read instead.
    for (const char* sz : {"", "12x", "-", "99999999999999999999", "253402300800", " 5"}) {
        SetEpoch(sz);
        // A number read from the front of the text, such as 12 from "12x", would fall far below
        // this bound.
        EXPECT_GT(ReadRunTime(), 1700000000) << '"' << sz << '"';
    }
    SetEpoch(nullptr);
    EXPECT_GT(ReadRunTime(), 1700000000);
}

} // namespace
