// The template language, the list lines, and replacing the page.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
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

#include "platform/platform.h"
#include "report/page_template.h"
#include "report/report_page.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr float kGiB = 1073741824.0f;

// Windows reads the template in text mode and writes the page with CR LF line ends.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Three machines: alpha (1.5 GiB, music), Beta (0.5 GiB, picture, alternate host), gamma (none).
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetTallies();
        MachineRecord& sAlpha = aMachines.emplace_back(MakeMachine("alpha", 1.5f * kGiB, 120));
        sAlpha.fCatSize[0] = 1.0f * kGiB;
        sAlpha.nCatFiles[0] = 100;
        std::memcpy(sAlpha.szAltHost, "not-used", 9); // bUseAltHost is 0
        MachineRecord& sBeta = aMachines.emplace_back(MakeMachine("Beta", 0.5f * kGiB, 10));
        sBeta.fCatSize[1] = 0.5f * kGiB;
        sBeta.nCatFiles[1] = 10;
        std::memcpy(sBeta.szAltHost, "beta.alt", 9);
        sBeta.bUseAltHost = 1;
        aMachines.emplace_back(MakeMachine("gamma"));
        CheckAll();
    }
    void TearDown() override {
        ResetTallies();
        nMachines = 0;
    }
    void CheckAll() {
        CaptureOutput([&](TextOutput& sOut) {
            for (const MachineRecord& s : aMachines) {
                CheckMachine(&s, sOut);
            }
        });
        nMachines = static_cast<std::int32_t>(aMachines.size());
    }
    static std::string Expand(const std::string& strTemplate) {
        return CaptureOutput([&](TextOutput& sOut) {
            TemplateExpansion sState = {};
            ExpandTemplate(sState, strTemplate.data(), strTemplate.size(), sOut);
            FinishTemplate(sState, sOut);
        });
    }
    std::deque<MachineRecord> aMachines;
};

const std::string kAlphaLine = "1. <A HREF=\"file:\\\\alpha\">alpha</A> (1.50 GB)<BR>\n";
const std::string kAllList =
    kAlphaLine + "2. <A HREF=\"file:\\\\beta.alt\">Beta</A> (0.50 GB)<BR>\n";

TEST_F(ReportTest, ExpandsEveryDirective) {
    struct {
        std::string strTemplate;
        std::string strExpected;
    } aCases[] = {
        {"<p>plain\ntext</p>\n", "<p>plain\ntext</p>\n"},
        {"%T|%t", "3|3"},
        {"%F|%f", "130|130"},
        {"%G|%g", "2.00|2.00"},
        {"%A", kAllList},
        {"%a", kAllList},
        {"%0", "1. <A HREF=\"file:\\\\alpha\">alpha</A> (1.00 GB)<BR>\n"},
        {"%1", "1. <A HREF=\"file:\\\\beta.alt\">Beta</A> (0.50 GB)<BR>\n"},
        {"[%2%3%4%5]", "[]"},             // nobody shares these
        {"[%6%7%8%9]", "[]"},             // digits past the categories
        {"[%%][%x][%Z][%-]", "[][][][]"}, // unknown directives and a second percent vanish
        {"a%\nb", "ab"},                  // a percent before a line end removes it
        {"%T%T, %t", "33, 3"},
        {"ends with %", "ends with "},
        {"%", ""},
        {std::string("\xFF\x80\0!", 4), std::string("\xFF\x80\0!", 4)},
        {"100%% sure", "100 sure"},
        {"%U|%u", "1970-01-01T00:00:00Z|1970-01-01T00:00:00Z"}, // the run's time, read at its start
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Expand(c.strTemplate), c.strExpected) << "template: " << c.strTemplate;
    }
}

TEST_F(ReportTest, FileTotalIsTheTrueSumPast32Bits) {
    aMachines.assign(3, MakeMachine("big", 1.0f, INT32_MAX));
    ResetTallies();
    CheckAll();
    EXPECT_EQ(Expand("%F"), "6442450941");
}

TEST_F(ReportTest, ReadsLineEndsAsTheTextModeOfThePlatform) {
    // Windows reads CR LF as one newline (the stream writes it back as CR LF); a lone CR stays.
    EXPECT_EQ(Expand("a\r\nb\rc"), kWindows ? "a\nb\rc" : "a\r\nb\rc");
    EXPECT_EQ(Expand("x%\r\ny"), kWindows ? "xy" : "x\ny");
    EXPECT_EQ(Expand("x\r"), "x\r");
}

TEST_F(ReportTest, CtrlZEndsTheTextOnWindowsOnly) {
    // Old editors end a text file with Ctrl-Z; read in text mode, nothing after it counts.
    struct {
        std::string strTemplate;
        std::string strWindows;
    } aCases[] = {
        {"a\x1A%T b", "a"},
        {"a%\x1A%T", "a"}, // a percent sign just before it writes nothing
        {"a\r\x1A", "a\r"},
        {"%T\x1A", "3"},
    };
    for (const auto& c : aCases) {
        std::string strLinux = c.strTemplate;
        for (std::size_t n; (n = strLinux.find("%T")) != std::string::npos;) {
            strLinux.replace(n, 2, "3");
        }
        std::string::size_type nPercentZ = strLinux.find("%\x1A");
        if (nPercentZ != std::string::npos) {
            strLinux.erase(nPercentZ, 2); // the percent sign takes the Ctrl-Z as its directive
        }
        EXPECT_EQ(Expand(c.strTemplate), kWindows ? c.strWindows : strLinux) << c.strTemplate;
    }
}

TEST_F(ReportTest, ChunksMaySplitTheTemplateAnywhere) {
    const std::string strTemplate = "<%T>%a\r\n%%%\r\n%g%";
    const std::string strWhole = Expand(strTemplate);
    for (std::size_t nSplit = 0; nSplit <= strTemplate.size(); ++nSplit) {
        std::string strPieces = CaptureOutput([&](TextOutput& sOut) {
            TemplateExpansion sState = {};
            ExpandTemplate(sState, strTemplate.data(), nSplit, sOut);
            ExpandTemplate(sState, strTemplate.data() + nSplit, strTemplate.size() - nSplit, sOut);
            FinishTemplate(sState, sOut);
        });
        EXPECT_EQ(strPieces, strWhole) << "split at " << nSplit;
    }
}

TEST_F(ReportTest, ListLinesEscapeMachineTextsAndFollowTheAltHostByte) {
    ResetTallies();
    aMachines.clear();
    struct {
        const char* szName;
        const char* szAltHost;
        std::uint8_t bUseAltHost;
    } aCases[] = {
        {"<b>x</b>", "alt0", 0},
        {"a\"b'c&d", "<alt1>", 1},
        {"plain", "alt.example", 0x80},
    };
    float fSize = 3.0f * kGiB;
    for (const auto& c : aCases) {
        MachineRecord& s = aMachines.emplace_back(MakeMachine(c.szName, fSize));
        std::memcpy(s.szAltHost, c.szAltHost, std::strlen(c.szAltHost) + 1);
        s.bUseAltHost = c.bUseAltHost;
        fSize -= kGiB;
    }
    CheckAll();
    EXPECT_EQ(
        Expand("%A"),
        "1. <A HREF=\"file:\\\\&lt;b&gt;x&lt;/b&gt;\">&lt;b&gt;x&lt;/b&gt;</A> (3.00 GB)<BR>\n"
        "2. <A HREF=\"file:\\\\&lt;alt1&gt;\">a&quot;b&#39;c&amp;d</A> (2.00 GB)<BR>\n"
        "3. <A HREF=\"file:\\\\alt.example\">plain</A> (1.00 GB)<BR>\n");
}

TEST_F(ReportTest, FullListHasTenLinesAndEmptyNetworkWritesZeros) {
    ResetTallies();
    aMachines.clear();
    for (int i = 0; i < 12; ++i) {
        aMachines.emplace_back(MakeMachine("m" + std::to_string(i), static_cast<float>(i + 1)));
    }
    CheckAll();
    std::string strList = Expand("%A");
    EXPECT_EQ(std::count(strList.begin(), strList.end(), '\n'), 10);
    EXPECT_TRUE(strList.ends_with("10. <A HREF=\"file:\\\\m2\">m2</A> (0.00 GB)<BR>\n")) << strList;

    ResetTallies();
    aMachines.clear();
    CheckAll();
    EXPECT_EQ(Expand("[%A%0%1%2%3%4%5]|%F|%G|%T"), "[]|0|0.00|0");
}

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
    EXPECT_STREQ(ErrorText(kTemplateWriterError), "another program is writing it");
    EXPECT_STREQ(ErrorText(kStillWrittenError), "it is still being written");
}

// Runs in a folder of its own, since the page writer works in the current folder.
class PageFileTest : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        pOld = fs::current_path();
        pDir =
            fs::temp_directory_path() / ("glimmer_page_test_" + std::to_string(CurrentProcessId()));
        fs::remove_all(pDir);
        fs::create_directories(pDir);
        fs::current_path(pDir);
    }
    void TearDown() override {
        fs::current_path(pOld);
        fs::remove_all(pDir);
        ReportTest::TearDown();
    }
    // A template is written a minute back in time, so that the run takes it as saved at once.
    static void WriteFile(const fs::path& p, const std::string& strText) {
        std::ofstream(p, std::ios::binary) << strText;
        if (p == "template.html") {
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        }
    }
    static std::string ReadFile(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Only the page and the template: no temporary file is left behind.
    static void ExpectOnly(std::initializer_list<const char*> aNames) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(".")) {
            (void)e;
            ++n;
        }
        EXPECT_EQ(n, aNames.size());
        for (const char* sz : aNames) {
            EXPECT_TRUE(fs::exists(sz)) << sz;
        }
    }
    fs::path pOld, pDir;
};

TEST_F(PageFileTest, ReplacesThePageWithTheExpandedTemplate) {
    WriteFile("template.html", "<p>%T machines</p>\n");
    WriteFile("stats.html", "old page");
    ASSERT_TRUE(WriteStatsPage());
    EXPECT_EQ(ReadFile("stats.html"), kWindows ? "<p>3 machines</p>\r\n" : "<p>3 machines</p>\n");
    ExpectOnly({"template.html", "stats.html"});
}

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
    std::mutex mWatch;
    std::condition_variable cvDone;
    bool bDone = false;
    bool bLetIn = false;
    std::thread sWatch([&] {
        std::unique_lock<std::mutex> sLock(mWatch);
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
        std::lock_guard<std::mutex> sLock(mWatch);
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
    for (const std::string& s : {strSelf, strDead, strFresh, strOther}) {
        WriteFile(s, "left by a killed run");
        if (s != strFresh) {
            fs::last_write_time(s, tOld);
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
