// The template language: its directives, the platform's text mode, and the list lines.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "report/page_template.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"

namespace {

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
    // Old editors end a text file with Ctrl-Z (\032); read in text mode, nothing after it counts.
    // On Linux it is a byte like any other, and a percent sign takes it as an unknown directive.
    struct {
        std::string strTemplate;
        std::string strWindows;
        std::string strLinux;
    } aCases[] = {
        {"a\032%T b", "a", "a\0323 b"},
        {"a%\032%T", "a", "a3"}, // a percent sign just before it writes nothing
        {"a\r\032", "a\r", "a\r\032"},
        {"%T\032", "3", "3\032"},
        {"\032", "", "\032"},
        {"a\032\032%%b\n", "a", "a\032\032b\n"},
        {"a\r\n\032b", "a\n", "a\r\n\032b"},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Expand(c.strTemplate), kWindows ? c.strWindows : c.strLinux) << c.strTemplate;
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
    // Sizes of 12 bytes down to 3: m0 and m1 rank below the tenth.
    EXPECT_EQ(Expand("%A"), "1. <A HREF=\"file:\\\\m11\">m11</A> (0.00 GB)<BR>\n"
                            "2. <A HREF=\"file:\\\\m10\">m10</A> (0.00 GB)<BR>\n"
                            "3. <A HREF=\"file:\\\\m9\">m9</A> (0.00 GB)<BR>\n"
                            "4. <A HREF=\"file:\\\\m8\">m8</A> (0.00 GB)<BR>\n"
                            "5. <A HREF=\"file:\\\\m7\">m7</A> (0.00 GB)<BR>\n"
                            "6. <A HREF=\"file:\\\\m6\">m6</A> (0.00 GB)<BR>\n"
                            "7. <A HREF=\"file:\\\\m5\">m5</A> (0.00 GB)<BR>\n"
                            "8. <A HREF=\"file:\\\\m4\">m4</A> (0.00 GB)<BR>\n"
                            "9. <A HREF=\"file:\\\\m3\">m3</A> (0.00 GB)<BR>\n"
                            "10. <A HREF=\"file:\\\\m2\">m2</A> (0.00 GB)<BR>\n");

    ResetTallies();
    aMachines.clear();
    CheckAll();
    EXPECT_EQ(Expand("[%A%0%1%2%3%4%5]|%F|%G|%T"), "[]|0|0.00|0");
}

} // namespace
