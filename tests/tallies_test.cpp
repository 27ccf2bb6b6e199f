// Rankings, sums and the "Checked" line.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/tallies.h"
#include "tests/support/size_spread.h"
#include "tests/support/test_support.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct RankingCase {
    const char* szWhat;
    std::vector<std::pair<std::string, float>> aAdded; // name and size, in order, 1 file each
    std::vector<std::pair<std::string, float>> aRanked;
};

// The machines added, so that a failing case shows its data and not only its name.
void PrintTo(const RankingCase& c, std::ostream* pOut) {
    *pOut << c.szWhat << ":";
    for (const auto& [strName, fSize] : c.aAdded) {
        *pOut << " " << strName << "=" << fSize;
    }
}

class RankingTest : public ::testing::TestWithParam<RankingCase> {};

TEST_P(RankingTest, RanksAsTheWalkSays) {
    const RankingCase& c = GetParam();
    CategoryStats sStats = {};
    float fSum = 0.0f;
    for (const auto& [strName, fSize] : c.aAdded) {
        // The tallies copy what they rank: the record may go as soon as it is added.
        MachineRecord sMachine = MakeMachine(strName);
        AddToTopTen(sStats, &sMachine, fSize, 1);
        fSum += fSize;
    }
    std::vector<std::pair<std::string, float>> aRanked;
    for (int i = 0; i < kTopTenSize && sStats.fTopSize[i] != 0.0f; ++i) {
        aRanked.emplace_back(sStats.asTopMachine[i].szName, sStats.fTopSize[i]);
    }
    EXPECT_EQ(aRanked, c.aRanked);
    for (int i = static_cast<int>(aRanked.size()); i < kTopTenSize; ++i) {
        EXPECT_EQ(sStats.fTopSize[i], 0.0f) << "slot " << i;
        EXPECT_EQ(sStats.asTopMachine[i].szName[0], '\0') << "slot " << i;
    }
    // Every call counts in the sums, ranked or not.
    EXPECT_EQ(sStats.nFiles, static_cast<std::int32_t>(c.aAdded.size()));
    if (std::isnan(fSum)) {
        EXPECT_TRUE(std::isnan(sStats.fSize));
    } else {
        EXPECT_EQ(sStats.fSize, fSum);
    }
}

// Machines "m<i>" of i bytes, for i from nFrom to nTo in steps of nStep.
std::vector<std::pair<std::string, float>> Run(int nFrom, int nTo, int nStep) {
    std::vector<std::pair<std::string, float>> a;
    for (int i = nFrom; i != nTo + nStep; i += nStep) {
        std::string strName = std::to_string(i);
        a.emplace_back(strName.insert(0, 1, 'm'), static_cast<float>(i));
    }
    return a;
}

// One machine per letter of szNames, each of fSize bytes.
std::vector<std::pair<std::string, float>> AllOfSize(const char* szNames, float fSize) {
    std::vector<std::pair<std::string, float>> a;
    for (const char* p = szNames; *p != '\0'; ++p) {
        a.emplace_back(std::string(1, *p), fSize);
    }
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RankingTest,
    ::testing::Values(
        RankingCase{"eleven ascending keep 11 down to 2", Run(1, 11, 1), Run(11, 2, -1)},
        RankingCase{"equal sizes keep the first ahead", {{"A", 5}, {"B", 5}}, {{"A", 5}, {"B", 5}}},
        RankingCase{"a full list takes no equal newcomer", AllOfSize("abcdefghijk", 5),
                    AllOfSize("abcdefghij", 5)},
        RankingCase{"same name ranked below the slot does not stop it",
                    {{"X", 10}, {"Y", 6}, {"A", 5}, {"a", 8}},
                    {{"X", 10}, {"a", 8}, {"Y", 6}, {"A", 5}}},
        RankingCase{"same name in the slot stops it",
                    {{"X", 10}, {"A", 5}, {"a", 8}},
                    {{"X", 10}, {"A", 5}}},
        RankingCase{"same name at slot 0 stops a larger size", {{"A", 5}, {"A", 9}}, {{"A", 5}}},
        RankingCase{"names differ past case only where they differ",
                    {{"Node-1", 5}, {"node-2", 9}},
                    {{"node-2", 9}, {"Node-1", 5}}},
        RankingCase{"zero and negative sizes sum but never rank",
                    {{"Z", 0}, {"N", -3}, {"P", 2}},
                    {{"P", 2}}},
        RankingCase{"NaN sums but never ranks", {{"Q", kNaN}, {"P", 2}}, {{"P", 2}}},
        RankingCase{"infinity ranks first",
                    {{"P", 2}, {"I", std::numeric_limits<float>::infinity()}},
                    {{"I", std::numeric_limits<float>::infinity()}, {"P", 2}}}),
    [](const ::testing::TestParamInfo<RankingCase>& sInfo) {
        std::string str = sInfo.param.szWhat;
        for (char& c : str) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return str;
    });

TEST(AddToTopTen, FileSumIsTheTrueSumPast32Bits) {
    MachineRecord s = MakeMachine("big");
    CategoryStats sStats = {};
    AddToTopTen(sStats, &s, 1.0f, std::numeric_limits<std::int32_t>::max());
    AddToTopTen(sStats, &s, 1.0f, 1);
    EXPECT_EQ(sStats.nFiles, std::int64_t{1} << 31);
    for (int i = 0; i < 4; ++i) { // a count read as negative takes away, as the record says
        AddToTopTen(sStats, &s, 1.0f, std::numeric_limits<std::int32_t>::min());
    }
    EXPECT_EQ(sStats.nFiles, -(std::int64_t{3} << 31));
}

TEST(AddToTopTen, SizeSumIsRoundedToFloatAfterEachAddition) {
    MachineRecord s = MakeMachine("m");
    CategoryStats sStats = {};
    AddToTopTen(sStats, &s, 16777216.0f, 0); // 2^24: adding 1 is lost in a float
    AddToTopTen(sStats, &s, 1.0f, 0);
    AddToTopTen(sStats, &s, 1.0f, 0);
    EXPECT_EQ(sStats.fSize, 16777216.0f);
}

TEST(SameMachineName, IgnoresAsciiCaseOnlyAndStopsAt64Bytes) {
    EXPECT_TRUE(SameMachineName("Media-PC", "mEDIA-pc"));
    EXPECT_FALSE(SameMachineName("media", "media2"));
    EXPECT_FALSE(SameMachineName("caf\xC9", "caf\xE9")); // not ASCII letters: compared as bytes
    EXPECT_FALSE(SameMachineName("a@", "a`"));           // neighbours of the letter ranges
    EXPECT_FALSE(SameMachineName("a[", "a{"));
    EXPECT_TRUE(SameMachineName("AZaz", "azAZ")); // both ends of the letter ranges fold
    MachineRecord sA = MakeMachine(std::string(64, 'x'));
    MachineRecord sB = MakeMachine(std::string(64, 'X'));
    std::memcpy(sA.szAltHost, "one", 4); // the bytes after an unterminated name differ
    std::memcpy(sB.szAltHost, "two", 4);
    EXPECT_TRUE(SameMachineName(sA.szName, sB.szName));
    // Unterminated names that differ only in their 64th byte are two machines.
    MachineRecord sC = MakeMachine(std::string(63, 'x') + "c");
    MachineRecord sD = MakeMachine(std::string(63, 'x') + "d");
    EXPECT_FALSE(SameMachineName(sC.szName, sD.szName));
}

TEST(AddToTopTen, SizeFirstWalkRanksAsTheLiteralWalk) {
    std::uint64_t nState = 12345;
    auto Next = [&nState] {
        nState = nState * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(nState >> 33);
    };
    static const char* const kNames[] = {"alpha", "ALPHA", "Beta", "beta", "gamma", "delta",
                                         "Delta", "eps",   "zeta", "eta",  "theta", "iota",
                                         "kappa", "Kappa", "mu",   "nu"};
    for (int nNetwork = 0; nNetwork < 300; ++nNetwork) {
        CategoryStats sFast = {};
        CategoryStats sLiteral = {};
        int nCount = 1 + static_cast<int>(Next() % 60);
        for (int i = 0; i < nCount; ++i) {
            // Few distinct sizes, so that ties and duplicates meet often.
            float fSize = static_cast<float>(static_cast<int>(Next() % 12) - 2);
            MachineRecord sMachine = MakeMachine(kNames[Next() % 16]);
            // A serial in bytes the tool never reads tells apart two copies of one name.
            std::memcpy(sMachine.abUnread0, &i, sizeof i);
            AddToTopTen(sFast, &sMachine, fSize, 0);
            LiteralAddToTopTen(sLiteral, &sMachine, fSize);
            ASSERT_EQ(0, std::memcmp(sFast.fTopSize, sLiteral.fTopSize, sizeof sFast.fTopSize));
            ASSERT_EQ(0, std::memcmp(sFast.asTopMachine, sLiteral.asTopMachine,
                                     sizeof sFast.asTopMachine))
                << "network " << nNetwork << " machine " << i;
        }
    }
}

TEST(CheckMachine, FeedsEveryTallyFromItsOwnFields) {
    ResetTallies();
    MachineRecord s = MakeMachine("alpha", 1.5f * 1073741824.0f, 70);
    for (int k = 0; k < kCategoryCount; ++k) {
        s.fCatSize[k] = static_cast<float>(100 * (k + 1));
        s.nCatFiles[k] = k + 1;
    }
    s.fCatSize[2] = 0.0f; // shares no movies: counted, not ranked
    std::string strLine = CaptureOutput([&](TextOutput& sOut) { CheckMachine(&s, sOut); });
    EXPECT_EQ(strLine, "Checked alpha (1.50 GB shared)\n");
    for (int k = 0; k < kCategoryCount; ++k) {
        EXPECT_EQ(sCategory[k].nFiles, k + 1) << kCategoryWords[k];
        EXPECT_STREQ(sCategory[k].asTopMachine[0].szName, k == 2 ? "" : "alpha")
            << kCategoryWords[k];
        EXPECT_EQ(sCategory[k].fTopSize[0], s.fCatSize[k]) << kCategoryWords[k];
    }
    EXPECT_EQ(sAll.nFiles, 70);
    EXPECT_EQ(sAll.fSize, s.fTotalSize);
    EXPECT_EQ(0, std::memcmp(&sAll.asTopMachine[0], &s, sizeof s)); // a copy of the whole record
    ResetTallies();
}

TEST(CheckMachine, ShowsControlBytesOfANameAsQuestionMarks) {
    ResetTallies();
    // A name that would forge a log line and drive a terminal; code-page letters stay as they are.
    MachineRecord s = MakeMachine("x\nStat Error\x1b[2J\x01\x1f\x7f\x80"
                                  "caf\xe9\r",
                                  0.0f);
    std::string strLine = CaptureOutput([&](TextOutput& sOut) { CheckMachine(&s, sOut); });
    EXPECT_EQ(strLine, "Checked x?Stat Error?[2J???\x80"
                       "caf\xe9? (0.00 GB shared)\n");
    ResetTallies();
}

TEST(CheckMachine, ShowsAnUnterminatedNameAsItsFull64Bytes) {
    ResetTallies();
    MachineRecord s = MakeMachine(std::string(64, 'n'), 0.0f);
    std::memcpy(s.szAltHost, "alt-host", 9); // right behind the name in the record
    std::string strLine = CaptureOutput([&](TextOutput& sOut) { CheckMachine(&s, sOut); });
    EXPECT_EQ(strLine, "Checked " + std::string(64, 'n') + " (0.00 GB shared)\n");
    ResetTallies();
}

// The walk's batch check against CheckMachine a record at a time: the same lines and the same
// tallies, bit for bit (a nan's sign reaches the page), on sizes spread as a real network's are,
// nan and infinities of either sign included, with file counts that wrap and names with control
// bytes.
TEST(CheckMachines, MatchesCheckMachineOneRecordAtATime) {
    // Names recur, in either case, so that a machine is met again in the rankings.
    static const char* const kPrefixes[] = {"atlas-", "ATLAS-", "b\x01ox-", ""};
    std::vector<MachineRecord> aMachines;
    std::uint64_t nState = 5;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        MachineRecord s =
            MakeMachine(kPrefixes[i % 4] + std::to_string(i % 700), NextRealisticSize(nState),
                        static_cast<std::int32_t>(0x7FFFFF00u + i * 977u));
        for (int k = 0; k < kCategoryCount; ++k) {
            s.fCatSize[k] = NextRealisticSize(nState);
            s.nCatFiles[k] = static_cast<std::int32_t>(nState >> 33);
        }
        aMachines.push_back(s);
    }
    auto Snapshot = [] {
        std::vector<CategoryStats> a(sCategory, sCategory + kCategoryCount);
        a.push_back(sAll);
        return a;
    };
    ResetTallies();
    std::string strOneByOne = CaptureOutput([&](TextOutput& sOut) {
        for (const MachineRecord& s : aMachines) {
            CheckMachine(&s, sOut);
        }
    });
    std::vector<CategoryStats> aOneByOne = Snapshot();
    ResetTallies();
    // In two runs of odd lengths, as the walk's chunks come, so that the tallies pass from one to
    // the next.
    std::string strBatched = CaptureOutput([&](TextOutput& sOut) {
        CheckMachines(aMachines.data(), 1233, sOut);
        CheckMachines(aMachines.data() + 1233, 3000 - 1233, sOut);
    });
    std::vector<CategoryStats> aBatched = Snapshot();
    ResetTallies();
    EXPECT_EQ(strBatched, strOneByOne);
    for (std::size_t k = 0; k < aOneByOne.size(); ++k) {
        // Field by field: the record's padding is no part of the tally.
        const CategoryStats& sA = aBatched[k];
        const CategoryStats& sB = aOneByOne[k];
        EXPECT_EQ(sA.nFiles, sB.nFiles) << "tally " << k;
        EXPECT_EQ(0, std::memcmp(&sA.fSize, &sB.fSize, sizeof sA.fSize)) << "tally " << k;
        EXPECT_EQ(0, std::memcmp(sA.fTopSize, sB.fTopSize, sizeof sA.fTopSize)) << "tally " << k;
        EXPECT_EQ(0, std::memcmp(sA.asTopMachine, sB.asTopMachine, sizeof sA.asTopMachine))
            << "tally " << k;
    }
}

} // namespace
