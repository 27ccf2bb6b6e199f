// The platform layer against real segments and files, and the counting rules built on it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "service/service_data.h"
#include "tests/test_support.h"
#include "tools/sim_segment.h"

namespace {

namespace fs = std::filesystem;

// A name of the test's own, so that it never meets a running service's segments.
std::string TestSegmentName(const char* szWhat) {
    return std::string("Global\\glimmer_test_") + szWhat + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(&TestSegmentName) % 100000);
}

TEST(Segment, CreatedSegmentReadsWholePagesWithZerosPastItsEnd) {
    std::string strName = TestSegmentName("map");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 1020, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    std::memset(pWritable, 'r', 1020);

    // A second create of the same name fails: two services cannot hold one name.
    void* pSecond = nullptr;
    EXPECT_EQ(CreateSegment(strName.c_str(), 1020, &pSecond), nullptr);

    for (SegmentUse eUse : {SegmentUse::kRead, SegmentUse::kHold}) {
        SegmentHandle hOpened = OpenSegment(strName.c_str());
        ASSERT_NE(hOpened, nullptr);
        SegmentView sView;
        ASSERT_TRUE(AttachSegment(hOpened, eUse, sView));
        // Whole pages on both platforms, so that both count the same records from a short one.
        EXPECT_EQ(sView.nViewSize, 4096u);
        if (eUse == SegmentUse::kRead) {
            // Read across the object's end: its bytes, then the zeros of its last page.
            char acBuffer[100];
            const char* p = static_cast<const char*>(ReadHeldBytes(sView, 1000, 100, acBuffer));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p, 100), std::string(20, 'r') + std::string(80, '\0'));
        }
        DetachSegment(sView);
    }
    DestroySegment(strName.c_str(), hCreated, pWritable, 1020);
    EXPECT_EQ(OpenSegment(strName.c_str()), nullptr);
}

TEST(Segment, MissingSegmentOpensAsNull) {
    EXPECT_EQ(OpenSegment(TestSegmentName("missing").c_str()), nullptr);
}

#ifndef _WIN32
TEST(Segment, EmptySegmentOpensButDoesNotMap) {
    std::string strName = TestSegmentName("empty");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 0, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    SegmentHandle hOpened = OpenSegment(strName.c_str());
    ASSERT_NE(hOpened, nullptr);
    SegmentView sView;
    EXPECT_FALSE(AttachSegment(hOpened, SegmentUse::kHold, sView));
    DetachSegment(sView);
    DestroySegment(strName.c_str(), hCreated, pWritable, 0);
}

TEST(Segment, ShrunkSegmentIsAShortReadNotAFault) {
    std::string strName = TestSegmentName("shrink");
    void* pWritable = nullptr;
    SegmentHandle hCreated = CreateSegment(strName.c_str(), 3 * 4096, &pWritable);
    ASSERT_NE(hCreated, nullptr);
    SegmentHandle hOpened = OpenSegment(strName.c_str());
    ASSERT_NE(hOpened, nullptr);
    SegmentView sView;
    ASSERT_TRUE(AttachSegment(hOpened, SegmentUse::kRead, sView));
    // The service cuts the object to one page under the reader.
    ASSERT_EQ(truncate(("/dev/shm/" + strName.substr(strName.find('\\') + 1)).c_str(), 4096), 0);
    char acBuffer[4096];
    EXPECT_NE(ReadHeldBytes(sView, 0, 4096, acBuffer), nullptr);
    EXPECT_EQ(ReadHeldBytes(sView, 4096, 4096, acBuffer), nullptr);
    EXPECT_EQ(errno, 0);
    DetachSegment(sView);
    DestroySegment(strName.c_str(), hCreated, pWritable, 3 * 4096);
}
#endif

TEST(FileLength, MeasuresRegularFilesOnly) {
    fs::path pDir = fs::temp_directory_path() / "glimmer_filelength_test";
    fs::create_directories(pDir);
    fs::path pFile = pDir / "db.dat";
    std::ofstream(pFile, std::ios::binary) << std::string(681, '\n');
    EXPECT_EQ(FileLength(pFile.string().c_str()), 681);
    EXPECT_EQ(FileLength((pDir / "absent.dat").string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileLength(pDir.string().c_str()), -1);
    EXPECT_EQ(errno, kNotRegularFileError);
    fs::remove_all(pDir);
}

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
