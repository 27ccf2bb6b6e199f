// The platform layer against real segments and files, and the counting rules built on it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

#ifndef _WIN32
// Every link on the way to the template, and a second name at it, as root sees them: another
// account's link anywhere in the chain is refused, as is a hard link another account may have
// made; root's own chains and names are read.
TEST(OpenRegularFile, JudgesEveryLinkOnTheWayAndEverySecondName) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give links and folders to another account";
    }
    constexpr uid_t kOther = 65534; // nobody
    fs::path pDir = fs::temp_directory_path() / ("glimmer_links_test_" + std::to_string(getpid()));
    fs::remove_all(pDir);
    auto Write = [](const fs::path& p, const char* szText, mode_t nMode) {
        std::ofstream(p, std::ios::binary) << szText;
        ASSERT_EQ(chmod(p.c_str(), nMode), 0);
    };
    auto Link = [](const fs::path& pTarget, const fs::path& pLink, uid_t nOwner) {
        fs::create_symlink(pTarget, pLink);
        ASSERT_EQ(lchown(pLink.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
    };
    auto Folder = [](const fs::path& p, uid_t nOwner, mode_t nMode) {
        fs::create_directories(p);
        ASSERT_EQ(chown(p.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(p.c_str(), nMode), 0);
    };
    struct Case {
        const char* szWhat;
        std::function<void(const fs::path&)> pfnMake; // makes template.html in the folder given
        int errExpected;                              // 0: the good text is read
    };
    const Case aCases[] = {
        {"a file", [&](const fs::path& p) { Write(p / "template.html", "good", 0644); }, 0},
        {"root's link",
         [&](const fs::path& p) {
             Write(p / "good", "good", 0644);
             Link("good", p / "template.html", 0);
         },
         0},
        {"a chain of root's links, relative and absolute",
         [&](const fs::path& p) {
             Folder(p / "a", 0, 0755);
             Write(p / "a" / "good", "good", 0644);
             Link(p / "a" / "hop2", p / "template.html", 0);
             Link("../a/hop3", p / "a" / "hop2", 0);
             Link("good", p / "a" / "hop3", 0);
         },
         0},
        {"root's link through root's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             Write(p / "real" / "good", "good", 0644);
             Link("real", p / "dir", 0);
             Link("dir/good", p / "template.html", 0);
         },
         0},
        {"another account's link",
         [&](const fs::path& p) { Link(p.parent_path() / "secret", p / "template.html", kOther); },
         kForeignLinkError},
        {"root's link, then another account's",
         [&](const fs::path& p) {
             Folder(p / "home", kOther, 0755);
             Link(p.parent_path() / "secret", p / "home" / "template.html", kOther);
             Link("home/template.html", p / "template.html", 0);
         },
         kForeignLinkError},
        {"root's link through another account's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             std::ofstream(p / "real" / "secret") << "secret";
             Link("real", p / "dir", kOther);
             Link("dir/secret", p / "template.html", 0);
         },
         kForeignLinkError},
        {"a loop of root's links",
         [&](const fs::path& p) {
             Link("b", p / "template.html", 0);
             Link("template.html", p / "b", 0);
         },
         ELOOP},
        {"root's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             Link("real", p / "template.html", 0);
         },
         kNotRegularFileError},
        {"a hard link to root's file in another account's folder",
         [&](const fs::path& p) {
             ASSERT_EQ(chown(p.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(p.parent_path() / "secret", p / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link to root's file in root's folder that others may write",
         [&](const fs::path& p) {
             ASSERT_EQ(chmod(p.c_str(), 01777), 0);
             fs::create_hard_link(p.parent_path() / "secret", p / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link through root's link, to root's file in another account's folder",
         [&](const fs::path& p) {
             Folder(p / "home", kOther, 0755);
             fs::create_hard_link(p.parent_path() / "secret", p / "home" / "template.html");
             Link("home/template.html", p / "template.html", 0);
         },
         kForeignHardLinkError},
        {"a second name of root's file in root's own folder",
         [&](const fs::path& p) {
             Write(p / "good", "good", 0644);
             fs::create_hard_link(p / "good", p / "template.html");
         },
         0},
        {"a second name of an account's file in its own folder",
         [&](const fs::path& p) {
             ASSERT_EQ(chown(p.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             Write(p / "good", "good", 0644);
             ASSERT_EQ(chown((p / "good").c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(p / "good", p / "template.html");
         },
         0},
    };
    int nCase = 0;
    for (const Case& c : aCases) {
        fs::path pCase = pDir / std::to_string(nCase++);
        Folder(pCase, 0, 0755);
        Write(pDir / "secret", "secret", 0600);
        c.pfnMake(pCase);
        FileStamp sStamp;
        std::FILE* pFile = OpenRegularFile((pCase / "template.html").c_str(), true, sStamp);
        if (c.errExpected == 0) {
            ASSERT_NE(pFile, nullptr) << c.szWhat << ": " << ErrorText(errno);
            char acText[16] = {};
            EXPECT_EQ(std::string(acText, std::fread(acText, 1, sizeof acText, pFile)), "good")
                << c.szWhat;
            std::fclose(pFile);
        } else {
            int errNumber = errno;
            EXPECT_EQ(pFile, nullptr) << c.szWhat;
            if (pFile != nullptr) {
                std::fclose(pFile);
            }
            EXPECT_EQ(errNumber, c.errExpected) << c.szWhat << ": " << ErrorText(errNumber)
                                                << ", expected " << ErrorText(c.errExpected);
        }
        fs::remove(pDir / "secret");
    }
    fs::remove_all(pDir);
}
#endif

#ifndef _WIN32
// A rewrite in place that keeps the size and sets the modification time back, as a careful copy
// does, still changes the stamp: the status change time cannot be set back.
TEST(FileStamp, ARewriteThatKeepsSizeAndTimeStillChangesIt) {
    fs::path pFile =
        fs::temp_directory_path() / ("glimmer_stamp_test_" + std::to_string(getpid()) + ".html");
    std::ofstream(pFile, std::ios::binary) << "the first text";
    FileStamp sOpened;
    std::FILE* pOpened = OpenRegularFile(pFile.c_str(), true, sOpened);
    ASSERT_NE(pOpened, nullptr) << ErrorText(errno);
    struct stat st;
    ASSERT_EQ(stat(pFile.c_str(), &st), 0);
    usleep(20000); // past the coarse step of the file system's clock
    std::ofstream(pFile, std::ios::binary | std::ios::trunc) << "another text..";
    const struct timespec aTimes[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pFile.c_str(), aTimes, 0), 0);
    FileStamp sNow;
    ASSERT_TRUE(StampOfOpenFile(pOpened, sNow));
    EXPECT_EQ(sNow.nSize, sOpened.nSize);
    EXPECT_EQ(sNow.nModifyTime, sOpened.nModifyTime);
    EXPECT_FALSE(SameStamp(sNow, sOpened));
    std::fclose(pOpened);
    fs::remove(pFile);
}
#endif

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
