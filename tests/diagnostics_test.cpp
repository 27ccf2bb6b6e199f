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

// A path of any length keeps the reason at the line's end: a long one loses its middle. The line
// holds kLineSize bytes with its newline: 43 of the head and 16 of the tail leave 8132 to the path.
TEST(PrintCannot, KeepsTheReasonWholeForAPathOfAnyLength) {
    auto Letters = [](std::size_t n) { return std::string(n, 'p'); };
    struct {
        std::size_t nPath; // the p's of "/ppp.../site"
        std::string strShown;
    } aCases[] = {
        {10, "/" + Letters(10) + "/site"},
        {4200, "/" + Letters(4200) + "/site"},
        {8126, "/" + Letters(8126) + "/site"}, // 8132 bytes: the longest kept whole
        {8127, "/" + Letters(4063) + "..." + Letters(4060) + "/site"},
        {kLineSize, "/" + Letters(4063) + "..." + Letters(4060) + "/site"},
        {3 * kLineSize, "/" + Letters(4063) + "..." + Letters(4060) + "/site"},
    };
    for (const auto& c : aCases) {
        std::string strPath = "/" + Letters(c.nPath) + "/site";
        testing::internal::CaptureStderr();
        PrintCannot("replace stats.html in", strPath.c_str(), EISDIR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "glimmerstats: cannot replace stats.html in " + c.strShown + ": Is a directory\n")
            << c.nPath;
    }
    // 23 bytes of head leave 8168 to the text: its first 4082 and its last 4083 around "...".
    testing::internal::CaptureStderr();
    PrintWarning((std::string(2 * kLineSize, 'w') + ": the reason").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "glimmerstats: warning: " + std::string(4082, 'w') + "..." + std::string(4071, 'w') +
                  ": the reason\n");
}

// Every reason the platform's own codes are reported with, word for word: the operator references
// quote them. Any other value has the C library's text, the same on both platforms.
TEST(ReasonText, EveryPlatformCodeHasItsOwnText) {
    struct Case {
        int errNumber;
        const char* szText;
    };
    const Case aCases[] = {
        {kNotRegularFileError, "not a regular file"},
        {kNotSharedMemoryError, "not a shared memory object"},
        {kForeignLinkError, "a symbolic link that another account owns"},
        {kChangedFileError, "it changed while it was read"},
        {kForeignHardLinkError, "a hard link that another account may have made"},
        {kTooLargeError, "larger than the 16 MiB a template may be"},
        {kTemplateWriterError, "another program is writing it"},
        {kStillWrittenError, "it is still being written"},
        {kPageHeldError, "another program holds it open"},
        {kOtherObjectKindError, "the name belongs to another kind of object"},
        {kNetworkError, "the network path failed"},
        {kNotReadyError, "the drive is not ready"},
        {kQuotaError, "Disk quota exceeded"},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
    };
    for (const Case& c : aCases) {
        EXPECT_STREQ(ReasonText(c.errNumber), c.szText) << c.errNumber;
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
        EXPECT_STREQ(ReasonText(ErrnoFromWin32(c.errNumber)), c.szReason) << c.errNumber;
    }
}
#endif

} // namespace
