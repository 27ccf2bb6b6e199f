// The lines on standard error, and the reasons they end with.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "output/diagnostics.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_common.h"
#endif

namespace {

// A path of any length keeps the reason at the line's end: a long one loses its middle.
TEST(PrintCannot, KeepsTheReasonWholeForAPathOfAnyLength) {
    const std::string strTail = std::string(": ") + ErrorText(EISDIR) + "\n";
    const std::string strHead = "glimmerstats: cannot replace stats.html in /";
    for (std::size_t nPath : {std::size_t{10}, std::size_t{4200}, kLineSize, 3 * kLineSize}) {
        std::string strPath = "/" + std::string(nPath, 'p') + "/site";
        testing::internal::CaptureStderr();
        PrintCannot("replace stats.html in", strPath.c_str(), EISDIR);
        std::string strLine = testing::internal::GetCapturedStderr();
        EXPECT_LE(strLine.size(), kLineSize) << nPath;
        EXPECT_EQ(strLine.substr(0, strHead.size()), strHead) << nPath;
        ASSERT_GE(strLine.size(), strTail.size()) << nPath;
        EXPECT_EQ(strLine.substr(strLine.size() - strTail.size()), strTail) << nPath;
        bool bWhole = strLine == strHead + strPath.substr(1) + strTail;
        EXPECT_EQ(bWhole, nPath < kLineSize - 100) << nPath;
        EXPECT_EQ(bWhole, strLine.find("...") == std::string::npos) << nPath;
        EXPECT_NE(strLine.find("p/site: "), std::string::npos) << nPath; // the path's end stays
    }
    testing::internal::CaptureStderr();
    PrintWarning((std::string(2 * kLineSize, 'w') + ": the reason").c_str());
    std::string strLine = testing::internal::GetCapturedStderr();
    EXPECT_LE(strLine.size(), kLineSize);
    EXPECT_EQ(strLine.substr(0, 24), "glimmerstats: warning: w");
    EXPECT_EQ(strLine.substr(strLine.size() - 13), ": the reason\n");
}

TEST(PageFileDecisions, PlatformReasonsHaveTextsOfTheirOwn) {
    for (int errNumber :
         {kNotRegularFileError, kPageHeldError, kOtherObjectKindError, kNetworkError,
          kNotReadyError, kQuotaError, kTemplateWriterError, kStillWrittenError}) {
        std::string strText = ErrorText(errNumber);
        EXPECT_FALSE(strText.empty());
        EXPECT_EQ(strText.find("nknown"), std::string::npos) << strText;
    }
}

#ifdef _WIN32
// The reasons Windows' errors are reported with: the tool's own words where the C runtime's errno
// would say "Permission denied" or "I/O error" for what is a hold, a network or a drive.
TEST(WindowsReasons, SystemErrorsTakeTheToolsOwnReasons) {
    struct Case {
        DWORD errNumber;
        const char* szReason;
    };
    const Case aCases[] = {
        {ERROR_SHARING_VIOLATION, "another program holds it open"},
        {ERROR_USER_MAPPED_FILE, "another program holds it open"},
        {ERROR_ACCESS_DENIED, "Permission denied"},
        {ERROR_NETWORK_ACCESS_DENIED, "Permission denied"},
        {ERROR_WRITE_PROTECT, "Read-only file system"},
        {ERROR_INVALID_DRIVE, "No such file or directory"},
        {ERROR_BAD_PATHNAME, "No such file or directory"},
        {ERROR_FILE_TOO_LARGE, "File too large"},
        {kErrorDiskQuotaExceeded, "Disk quota exceeded"},
        {ERROR_DISK_FULL, "No space left on device"},
        {ERROR_NO_DATA, "Broken pipe"},
        {ERROR_SEM_TIMEOUT, "the network path failed"},
        {ERROR_BAD_DEV_TYPE, "the network path failed"},
        {ERROR_NETNAME_DELETED, "the network path failed"},
        {ERROR_NOT_READY, "the drive is not ready"},
    };
    for (const Case& c : aCases) {
        EXPECT_STREQ(ErrorText(ErrnoFromWin32(c.errNumber)), c.szReason) << c.errNumber;
    }
}
#endif

} // namespace
