// The sweep's decisions: which names are the temporary files of runs, and which of them may go.
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "report/page_sweep.h"

namespace {

TEST(PageFileDecisions, ParsesOnlyTheTemporaryNamesThatRunsMake) {
    struct Case {
        const char* szName;
        bool bParsed;
        unsigned long nProcessId;
    };
    const Case aCases[] = {
        {"stats.html.1234-0.tmp", true, 1234},
        {"stats.html.1-9.tmp", true, 1},
        {"stats.html.4294967295-12.tmp", true, 4294967295ul},
        {"stats.html.1234-0123456789abcdef.tmp", true, 1234}, // a random part
        {"stats.html.1234-fe.tmp", true, 1234},
        {"stats.html.1234-0123456789abcdef0.tmp", false, 0}, // longer than any random part
        {"stats.html.1234-0123456789ABCDEF.tmp", false, 0},
        {"stats.html.1234-0g.tmp", false, 0},
        {"stats.html.1234-.tmp", false, 0},
        {"stats.html.-0.tmp", false, 0},
        {"stats.html.+5-0.tmp", false, 0},
        {"stats.html.12x-0.tmp", false, 0},
        {"stats.html.12-0x.tmp", false, 0},
        {"stats.html.12-0.tmp.bak", false, 0},
        {"stats.html.12-0", false, 0},
        {"stats.html..tmp", false, 0},
        {"stats.html.tmp", false, 0},
        {"stats.htmlx12-0.tmp", false, 0},
        {"Stats.html.12-0.tmp", false, 0},
        {"template.html.12-0.tmp", false, 0},
        {"stats.html.99999999999999999999999-0.tmp", false, 0}, // no such process id
        {"stats-history.csv.1234-0.tmp", true, 1234},           // the history's new file
        {"stats-history.csv.bad.1234-0.tmp", false, 0},
        {"stats-history.csv.1234-0", false, 0},
        {"", false, 0},
    };
    for (const Case& c : aCases) {
        unsigned long nProcessId = 0;
        EXPECT_EQ(ParseTempName(c.szName, nProcessId), c.bParsed) << c.szName;
        if (c.bParsed) {
            EXPECT_EQ(nProcessId, c.nProcessId) << c.szName;
        }
    }
}

TEST(PageFileDecisions, SweepsOnlyRegularTemporaryPagesUntouchedForTenMinutes) {
    struct Case {
        bool bRegularFile;
        std::int64_t nAgeSeconds;
        bool bNeverRemovable;
        bool bCandidate;
    };
    const Case aCases[] = {
        {true, 601, false, true},    {true, 86400 * 365, false, true},
        {true, 600, false, false},   // ten minutes exactly: maybe at work
        {true, 0, false, false},     // a run of another PID namespace at work
        {true, -3600, false, false}, // a time in the future
        {false, 601, false, false},  // a folder, a link, a FIFO of that name
        {true, 601, true, false},    // another's in a sticky folder: not ours
    };
    for (const Case& c : aCases) {
        EntryFacts sFacts = {c.bRegularFile, c.nAgeSeconds, c.bNeverRemovable};
        EXPECT_EQ(IsStaleTemporary(sFacts), c.bCandidate)
            << "regular " << c.bRegularFile << " age " << c.nAgeSeconds << " never removable "
            << c.bNeverRemovable;
    }
}

} // namespace
