// The service's data: how many records a segment holds, the walk's chunks, and the database path.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "service/service_data.h"

namespace {

TEST(CountMachines, WholeRecordsOfTheFileButNoMoreThanTheView) {
    constexpr std::size_t kView = 4096; // 12 records
    struct {
        std::int64_t nFileLength;
        std::size_t nViewSize;
        std::int32_t nExpected;
    } aCases[] = {
        {0, kView, 0},
        {339, kView, 0},
        {340, kView, 1},
        {340 * 3, kView, 3},
        {681, kView, 2},
        {340 * 100, kView, 12},             // the file claims more than the segment holds
        {std::int64_t{1} << 32, kView, 12}, // over 4 GiB: no wrap to a small count
        {std::int64_t{1} << 40, std::size_t{1} << 40, INT32_MAX},
        {340 * 3, 0, 0},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(CountMachines(c.nFileLength, c.nViewSize), c.nExpected)
            << c.nFileLength << " bytes, view " << c.nViewSize;
    }
}

// A segment must store the records the walk reads: twice its stored bytes and a margin, and no
// more, so that a sparse object of any length cannot have the run print its zeros.
TEST(StoresTheRecords, RecordsBeyondTwiceTheStoredBytesAndTheMarginAreRefused) {
    constexpr std::uint64_t kPage = 4096;
    constexpr auto nMarginRecords = static_cast<std::int32_t>(kUnstoredRecordBytes / 340);
    struct {
        std::int32_t nCount;
        std::uint64_t nStored;
        bool bStored;
    } aCases[] = {
        {0, 0, true},
        {3, kPage, true},          // three records in their page
        {nMarginRecords, 0, true}, // a service that has just grown the segment
        {nMarginRecords + 1, 0, false},
        {1000000, 340000000, true}, // every record stored
        {1000000, 170000000 - kUnstoredRecordBytes / 2, true},
        {1000000, 169000000 - kUnstoredRecordBytes / 2, false},
        {INT32_MAX, kPage, false}, // 730 GB of zeros from one page
        {INT32_MAX, std::uint64_t{INT32_MAX} * 340, true},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(StoresTheRecords(c.nCount, c.nStored), c.bStored)
            << c.nCount << " records, " << c.nStored << " bytes stored";
    }
}

// The walk's chunks cover the records once, in order, and end at the count: at the cap too, where
// an index stepped by whole chunks would pass INT32_MAX after the last one.
TEST(ForEachChunk, CoversEveryRecordOnceUpToTheCap) {
    for (std::int32_t nCount :
         {0, 1, kReadChunkRecords - 1, kReadChunkRecords, kReadChunkRecords + 1,
          INT32_MAX - kReadChunkRecords + 1, INT32_MAX}) {
        std::int64_t nNext = 0;
        std::int64_t nVisits = 0;
        bool bInOrder = true;
        EXPECT_TRUE(ForEachChunk(nCount, [&](std::int32_t iFirst, std::int32_t nChunk) {
            bInOrder = bInOrder && iFirst == nNext && nChunk > 0 && nChunk <= kReadChunkRecords;
            nNext = std::int64_t{iFirst} + nChunk;
            ++nVisits;
            return bInOrder;
        }));
        EXPECT_TRUE(bInOrder) << nCount << " records";
        EXPECT_EQ(nNext, nCount);
        EXPECT_EQ(nVisits, (std::int64_t{nCount} + kReadChunkRecords - 1) / kReadChunkRecords);
    }
}

TEST(ForEachChunk, StopsAtTheFirstFailedVisit) {
    int nVisits = 0;
    EXPECT_FALSE(ForEachChunk(5 * kReadChunkRecords, [&](std::int32_t iFirst, std::int32_t) {
        ++nVisits;
        return iFirst < 2 * kReadChunkRecords;
    }));
    EXPECT_EQ(nVisits, 3);
}

TEST(FormDatabasePath, JoinsWithThePlatformSeparatorWhileItFits) {
    char szPath[kPathBufferSize];
    ASSERT_TRUE(FormDatabasePath("base", 4, szPath));
    std::string strExpected =
        std::string("base") + kDirSeparator + "data" + kDirSeparator + "SearchMachineDB.dat";
    EXPECT_EQ(strExpected, szPath);

    std::size_t nFixed = strExpected.size() - 4 + 1; // separators, names and the NUL
    std::string strLongest(kPathBufferSize - nFixed, 'd');
    EXPECT_TRUE(FormDatabasePath(strLongest.c_str(), strLongest.size(), szPath));
    EXPECT_EQ(std::strlen(szPath), kPathBufferSize - 1);
    std::string strTooLong = strLongest + "d";
    EXPECT_FALSE(FormDatabasePath(strTooLong.c_str(), strTooLong.size(), szPath));
}

} // namespace
