// Replacing the page, the whole run against a real folder: the new page, what a failure leaves,
// held and read-only pages, and the sweep of what killed runs left.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "platform/platform.h"
#include "report/page_file.h"
#include "report/report_page.h"
#include "tests/support/report_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs in a folder of its own, since the page writer works in the current folder.
class PageFileTest : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        pathOld = fs::current_path();
        pathDir =
            fs::temp_directory_path() / ("glimmer_page_test_" + std::to_string(CurrentProcessId()));
        fs::remove_all(pathDir);
        fs::create_directories(pathDir);
        fs::current_path(pathDir);
    }
    void TearDown() override {
        fs::current_path(pathOld);
        fs::remove_all(pathDir);
        ReportTest::TearDown();
    }
    // A template is written a minute back in time, so that the run takes it as saved at once.
    static void WriteFile(const fs::path& path, const std::string& strText) {
        std::ofstream(path, std::ios::binary) << strText;
        if (path == "template.html") {
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        }
    }
    static std::string ReadFile(const fs::path& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Only the page and the template: no temporary file is left behind.
    static void ExpectOnly(std::initializer_list<const char*> aNames) {
        std::size_t n = 0;
        for (const auto& sEntry : fs::directory_iterator(".")) {
            (void)sEntry;
            ++n;
        }
        EXPECT_EQ(n, aNames.size());
        for (const char* sz : aNames) {
            EXPECT_TRUE(fs::exists(sz)) << sz;
        }
    }
    fs::path pathOld, pathDir;
};

TEST_F(PageFileTest, ReplacesThePageWithTheExpandedTemplate) {
    WriteFile("template.html", "<p>%T machines</p>\n");
    WriteFile("stats.html", "old page");
    ASSERT_TRUE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), kWindows ? "<p>3 machines</p>\r\n" : "<p>3 machines</p>\n");
    ExpectOnly({"template.html", "stats.html"});
}

#ifndef _WIN32
// The new file has the old one's mode the moment CreateReplacement returns, before a byte of it
// is written: no reader can open it under the looser mode it was made with and read it later.
TEST_F(PageFileTest, NewFileHasTheOldModeBeforeAnyByte) {
    WriteFile("stats.html", "old");
    ASSERT_EQ(chmod("stats.html", 0600), 0);
    for (bool bNamedOnly : {false, true}) {
        PageFiles sFiles = {};
        sFiles.szFile = kPageFile;
        sFiles.bNamedOnly = bNamedOnly;
        ASSERT_TRUE(CreateReplacement(sFiles)) << bNamedOnly;
        struct stat st;
        ASSERT_EQ(fstat(fileno(sFiles.pPage), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << bNamedOnly;
        EXPECT_EQ(st.st_size, 0) << bNamedOnly;
        AbandonPage(sFiles);
    }
    ExpectOnly({"stats.html"});
}

// Made for this account alone on either pass, unnamed or named: another account could open a
// looser file before its rights are given, and read the page through it once written. With no
// old page it then has the rights a published page is made with.
TEST_F(PageFileTest, NewFileIsThisAccountsAloneUntilItsRightsAreGiven) {
    mode_t nUmask = umask(022);
    for (bool bNamedOnly : {false, true}) {
        char szTemp[] = "new.tmp";
        bool bNamed = false;
        std::FILE* pFile = CreateReplacementFile(szTemp, bNamedOnly, bNamed);
        ASSERT_NE(pFile, nullptr) << bNamedOnly;
        struct stat st;
        ASSERT_EQ(fstat(fileno(pFile), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << bNamedOnly;
        AccessLoss sLoss = CopyAccessToReplacement(pFile, kPageFile);
        EXPECT_FALSE(sLoss.bAccessList || sLoss.bGroup) << bNamedOnly;
        ASSERT_EQ(fstat(fileno(pFile), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << bNamedOnly;
        EXPECT_TRUE(RemoveReplacementFile(pFile, szTemp, bNamed));
    }
    umask(nUmask);
    ExpectOnly({});
}

#ifdef __linux__
// Where the folder has a default ACL, a new page with no old one has what open() gives a page
// made there: the ACL (the umask aside), not the umask's mode.
TEST_F(PageFileTest, NewFileWithoutAnOldOneHasTheFolderDefaultAcl) {
    // Version 2; the owner rwx, the user nobody rw-, the group r-x, the mask rwx, others r--.
    const unsigned char acDefault[] = {
        2, 0,    0,    0,    1,    0,    7,    0, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    6,
        0, 0xFE, 0xFF, 0,    0,    4,    0,    5, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,
        7, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 4,    0,    0xFF, 0xFF, 0xFF, 0xFF};
    if (setxattr(".", "system.posix_acl_default", acDefault, sizeof acDefault, 0) != 0) {
        GTEST_SKIP() << "no ACLs on this file system";
    }
    mode_t nUmask = umask(077); // not applied under a default ACL
    int fdMade = open("made.html", O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fdMade, 0);
    struct stat stMade;
    ASSERT_EQ(fstat(fdMade, &stMade), 0);
    char acMade[256], acNew[256];
    ssize_t nMade = fgetxattr(fdMade, "system.posix_acl_access", acMade, sizeof acMade);
    close(fdMade);
    ASSERT_GT(nMade, 0);
    for (bool bNamedOnly : {false, true}) {
        char szTemp[] = "new.tmp";
        bool bNamed = false;
        std::FILE* pFile = CreateReplacementFile(szTemp, bNamedOnly, bNamed);
        ASSERT_NE(pFile, nullptr) << bNamedOnly;
        CopyAccessToReplacement(pFile, kPageFile);
        struct stat st;
        ASSERT_EQ(fstat(fileno(pFile), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, stMade.st_mode & 07777) << bNamedOnly;
        ssize_t nNew = fgetxattr(fileno(pFile), "system.posix_acl_access", acNew, sizeof acNew);
        EXPECT_EQ(std::string(acNew, static_cast<std::size_t>(nNew > 0 ? nNew : 0)),
                  std::string(acMade, static_cast<std::size_t>(nMade)))
            << bNamedOnly;
        EXPECT_TRUE(RemoveReplacementFile(pFile, szTemp, bNamed));
    }
    umask(nUmask);
}
#endif
#endif

TEST_F(PageFileTest, FailureLeavesTheOldPageAndNoTemporaryFile) {
    WriteFile("stats.html", "old page");
    EXPECT_FALSE(WriteStatsPage()); // no template
    ExpectOnly({"stats.html"});

    fs::create_directory("template.html"); // a folder, not a file
    EXPECT_FALSE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), "old page");
    ExpectOnly({"template.html", "stats.html"});
    fs::remove("template.html");

#ifndef _WIN32
    // A FIFO: a template that never ends, whose open waits for a writer. Should the open wait,
    // a writer let in after a while ends it, so that the fault fails the test and hangs nothing.
    ASSERT_EQ(mkfifo("template.html", 0644), 0);
    std::mutex mtxWatch;
    std::condition_variable cvDone;
    bool bDone = false;
    bool bLetIn = false;
    std::thread sWatch([&] {
        std::unique_lock<std::mutex> sLock(mtxWatch);
        if (!cvDone.wait_for(sLock, std::chrono::seconds(10), [&] { return bDone; })) {
            bLetIn = true;
            int nFd = open("template.html", O_WRONLY | O_NONBLOCK);
            if (nFd >= 0) {
                close(nFd);
            }
        }
    });
    testing::internal::CaptureStderr();
    bool bWritten = WriteStatsPage();
    std::string strErr = testing::internal::GetCapturedStderr();
    {
        std::lock_guard<std::mutex> sLock(mtxWatch);
        bDone = true;
    }
    cvDone.notify_one();
    sWatch.join();
    EXPECT_FALSE(bLetIn) << "the template's open waited for a writer";
    EXPECT_FALSE(bWritten);
    EXPECT_EQ(strErr, "glimmerstats: cannot read " +
                          (fs::current_path() / "template.html").string() +
                          ": not a regular file\n");
    EXPECT_EQ(ReadFile("stats.html"), "old page");
    ExpectOnly({"template.html", "stats.html"});
    fs::remove("template.html");
#endif
}

TEST_F(PageFileTest, RemovesOldTemporaryPagesOfRunsThatNoLongerRun) {
    WriteFile("template.html", "new page");
    const std::string strSelf = "stats.html." + std::to_string(CurrentProcessId()) + "-0.tmp";
    const std::string strDead = "stats.html.999999999-3.tmp";   // no such process
    const std::string strFresh = "stats.html.999999998-0.tmp";  // a run of another PID namespace
    const std::string strOther = "stats.html.999999999-x.tmp";  // not a name the tool makes
    const std::string strFolder = "stats.html.999999997-0.tmp"; // anything but a regular file
    const auto tOld = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const std::string& str : {strSelf, strDead, strFresh, strOther}) {
        WriteFile(str, "left by a killed run");
        if (str != strFresh) {
            fs::last_write_time(str, tOld);
        }
    }
    fs::create_directory(strFolder);
    std::error_code ec; // a folder's time cannot be set through the Windows library
    fs::last_write_time(strFolder, tOld, ec);
#ifndef _WIN32
    const std::string strLive = "stats.html.1-0.tmp"; // init's: a run still at work
    WriteFile(strLive, "a run at work");
    fs::last_write_time(strLive, tOld);
#endif
    ASSERT_TRUE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), "new page");
    EXPECT_FALSE(fs::exists(strSelf));
    EXPECT_FALSE(fs::exists(strDead));
    EXPECT_TRUE(fs::exists(strFresh));
    EXPECT_TRUE(fs::exists(strOther));
    EXPECT_TRUE(fs::is_directory(strFolder));
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(strLive));
#endif
}

// This run's own temporary names taken, by a file of a run elsewhere and by a folder: passed
// over for the next one.
TEST_F(PageFileTest, TakenTemporaryNamesArePassedOver) {
    WriteFile("template.html", "new page");
    WriteFile("stats.html", "old page");
    const std::string strPrefix = "stats.html." + std::to_string(CurrentProcessId());
    fs::create_directory(strPrefix + "-0.tmp");
    WriteFile(strPrefix + "-1.tmp", "a run of another PID namespace at work");
    ASSERT_TRUE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), "new page");
    EXPECT_TRUE(fs::is_directory(strPrefix + "-0.tmp"));
    EXPECT_EQ(ReadFile(strPrefix + "-1.tmp"), "a run of another PID namespace at work");
    ExpectOnly({"template.html", "stats.html", (strPrefix + "-0.tmp").c_str(),
                (strPrefix + "-1.tmp").c_str()});
}

TEST_F(PageFileTest, PageHeldOpenByAReaderIsReplacedOnceItIsClosed) {
    WriteFile("template.html", "new page");
    WriteFile("stats.html", "old page");
    // A reader holds the page for a moment, as a web server does; on Windows the rename waits.
    std::FILE* pReader = std::fopen("stats.html", "r");
    ASSERT_NE(pReader, nullptr);
    std::thread sReader([pReader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fclose(pReader);
    });
    bool bWritten = WriteStatsPage();
    sReader.join();
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(ReadFile("stats.html"), "new page");
    ExpectOnly({"template.html", "stats.html"});
}

// Where the folder lets the tool write, a read-only page is replaced, and the new page is
// read-only as the old one was (mode 0444 on POSIX, the attribute on Windows).
TEST_F(PageFileTest, ReadOnlyPageIsReplacedAndStaysReadOnly) {
    WriteFile("template.html", "new page");
    WriteFile("stats.html", "old page");
    const fs::perms eReadOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions("stats.html", eReadOnly);
    EXPECT_TRUE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), "new page");
    EXPECT_EQ(fs::status("stats.html").permissions() & fs::perms::owner_write, fs::perms::none);
    ExpectOnly({"template.html", "stats.html"});
    fs::permissions("stats.html", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(PageFileTest, PageThatCannotBeReplacedStaysAsItWas) {
    WriteFile("template.html", "new");
    fs::create_directories("stats.html/keep"); // a folder with something in it: no rename over it
    EXPECT_FALSE(WriteStatsPage());
    EXPECT_TRUE(fs::is_directory("stats.html/keep"));
    ExpectOnly({"template.html", "stats.html"});
}

} // namespace
