// The decisions of replacing the page: temporary names, the sweep's rules, the Windows rename,
// and whether a process runs.
#include <string>

#include <gtest/gtest.h>

#include "platform/page_rename.h"
#include "platform/platform.h"
#include "report/page_file.h"
#include "report/page_sweep.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_common.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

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
        const char* szName;
        bool bRegularFile;
        std::int64_t nAgeSeconds;
        bool bNeverRemovable;
        bool bCandidate;
    };
    const Case aCases[] = {
        {"stats.html.77-0.tmp", true, 601, false, true},
        {"stats.html.77-0123456789abcdef.tmp", true, 601, false, true},
        {"stats.html.77-0.tmp", true, 86400 * 365, false, true},
        {"stats.html.77-0.tmp", true, 600, false, false}, // ten minutes exactly: maybe at work
        {"stats.html.77-0.tmp", true, 0, false, false},   // a run of another PID namespace at work
        {"stats.html.77-0.tmp", true, -3600, false, false}, // a time in the future
        {"stats.html.77-0.tmp", false, 601, false, false},  // a folder, a link, a FIFO of that name
        {"stats.html.77-0.tmp", true, 601, true, false},  // another's in a sticky folder: not ours
        {"stats.html.77-x.tmp", true, 601, false, false}, // not a name the tool makes
        {"stats.html", true, 601, false, false},
    };
    for (const Case& c : aCases) {
        unsigned long nProcessId = 0;
        EntryFacts sFacts = {c.bRegularFile, c.nAgeSeconds, c.bNeverRemovable};
        EXPECT_EQ(IsSweepCandidate(c.szName, sFacts, nProcessId), c.bCandidate)
            << c.szName << " regular " << c.bRegularFile << " age " << c.nAgeSeconds
            << " never removable " << c.bNeverRemovable;
        if (c.bCandidate) {
            EXPECT_EQ(nProcessId, 77u);
        }
    }
}

TEST(PageFileDecisions, WindowsRenameStartsPosixUnlessMissingAndNeverOverAFolder) {
    EXPECT_EQ(FirstRenameStep(PageAtName::kFile, false), RenameStep::kRenamePosix);
    EXPECT_EQ(FirstRenameStep(PageAtName::kReadOnlyFile, false), RenameStep::kRenamePosix);
    EXPECT_EQ(FirstRenameStep(PageAtName::kNothing, false), RenameStep::kRenamePosix);
    EXPECT_EQ(FirstRenameStep(PageAtName::kFile, true), RenameStep::kRenameClassic);
    EXPECT_EQ(FirstRenameStep(PageAtName::kFolder, false), RenameStep::kFail);
    EXPECT_EQ(FirstRenameStep(PageAtName::kFolder, true), RenameStep::kFail);
}

TEST(PageFileDecisions, WindowsRenameWaitsOnlyForARealHold) {
    using enum RenameStep;
    using enum RenameFailure;
    struct Case {
        RenameStep eTried;
        PageAtName ePage;
        RenameFailure eFailure;
        bool bHeld;
        RenameStep eNext;
        bool bDeniedBefore = false;
    };
    const Case aCases[] = {
        {kRenamePosix, PageAtName::kFile, kNone, false, kDone},
        {kRenameClassic, PageAtName::kReadOnlyFile, kNone, false, kDone},
        // Older systems and shares without the POSIX rename: the classic one, clearing read-only.
        {kRenamePosix, PageAtName::kFile, kUnsupported, false, kRenameClassic},
        {kRenamePosix, PageAtName::kReadOnlyFile, kUnsupported, false, kRenameClassic},
        {kRenameClassic, PageAtName::kFile, kUnsupported, false, kFail},
        // A reader holding the page: waited out, whichever way.
        {kRenamePosix, PageAtName::kFile, kSharingViolation, false, kWait},
        {kRenameClassic, PageAtName::kFile, kSharingViolation, false, kWait},
        {kRenamePosix, PageAtName::kFile, kAccessDenied, true, kWait},
        {kRenameClassic, PageAtName::kReadOnlyFile, kAccessDenied, true, kWait},
        // Denied with nobody holding the page by the probe: a reader may have closed it between
        // the two, so once more the same way; denied so again, the folder's rights.
        {kRenamePosix, PageAtName::kFile, kAccessDenied, false, kRenamePosix},
        {kRenameClassic, PageAtName::kFile, kAccessDenied, false, kRenameClassic},
        {kRenamePosix, PageAtName::kFile, kAccessDenied, false, kFail, true},
        {kRenameClassic, PageAtName::kFile, kAccessDenied, false, kFail, true},
        {kRenameClassic, PageAtName::kReadOnlyFile, kAccessDenied, false, kFail, true},
        {kRenamePosix, PageAtName::kFile, kAccessDenied, true, kWait, true},
        // Flags taken but not the read-only one: the classic rename, which clears the attribute.
        {kRenamePosix, PageAtName::kReadOnlyFile, kAccessDenied, false, kRenameClassic},
        {kRenamePosix, PageAtName::kFile, kOther, false, kFail},
        {kRenameClassic, PageAtName::kNothing, kOther, false, kFail},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(NextRenameStep(c.eTried, c.ePage, c.eFailure, c.bHeld, c.bDeniedBefore), c.eNext)
            << "tried " << static_cast<int>(c.eTried) << " page " << static_cast<int>(c.ePage)
            << " failure " << static_cast<int>(c.eFailure) << " held " << c.bHeld
            << " denied before " << c.bDeniedBefore;
    }
}

// Each holder of the page as the rename meets it, POSIX and classic: what the attempt gets,
// what the probe then finds with the share mode it takes, and the step after.
TEST(PageFileDecisions, WindowsRenameWaitsForEveryHolder) {
    using enum RenameStep;
    using enum RenameFailure;
    constexpr PageProbe kHeldOpen = PageProbe::kHeldOpen;
    constexpr PageProbe kDeletePending = PageProbe::kDeletePending;
    constexpr PageProbe kDenied = PageProbe::kDenied;
    constexpr PageProbe kFree = PageProbe::kFree;
    struct Case {
        const char* szHolder;
        RenameStep eTried;
        RenameFailure eFailure;
        PageProbe eProbe; // with ProbeSharesAll(eTried)
        RenameStep eNext;
    };
    const Case aCases[] = {
        // A classic rename over an open file is denied whatever the holder shares: the probe
        // shares nothing, so that every holder shows.
        {"reader sharing read and delete", kRenameClassic, kAccessDenied, kHeldOpen, kWait},
        {"reader sharing everything", kRenameClassic, kAccessDenied, kHeldOpen, kWait},
        {"reader sharing read", kRenameClassic, kAccessDenied, kHeldOpen, kWait},
        {"a mapped view, by its own error", kRenameClassic, kSharingViolation, kFree, kWait},
        {"a handle with the delete disposition", kRenameClassic, kAccessDenied, kDeletePending,
         kWait},
        {"nobody: the folder's rights", kRenameClassic, kAccessDenied, kDenied, kFail},
        {"nobody: the page's rights", kRenameClassic, kAccessDenied, kFree, kFail},
        // By handle, POSIX semantics pass a holder that shares deletion; one that does not shows
        // to a probe that shares everything.
        {"reader sharing read and delete", kRenamePosix, kNone, kFree, kDone},
        {"reader sharing read", kRenamePosix, kAccessDenied, kHeldOpen, kWait},
        {"a handle with the delete disposition", kRenamePosix, kAccessDenied, kDeletePending,
         kWait},
        {"nobody: the folder's rights", kRenamePosix, kAccessDenied, kDenied, kFail},
    };
    EXPECT_FALSE(ProbeSharesAll(kRenameClassic));
    EXPECT_TRUE(ProbeSharesAll(kRenamePosix));
    for (const Case& c : aCases) {
        // After the one attempt more that a denial with no hold found gets.
        bool bHeld = c.eFailure == kAccessDenied && IsHold(c.eProbe);
        EXPECT_EQ(NextRenameStep(c.eTried, PageAtName::kFile, c.eFailure, bHeld, true), c.eNext)
            << c.szHolder << ", tried " << static_cast<int>(c.eTried);
    }
}

// A mapped view shows to no probe; the rename's own status says the page cannot be deleted,
// which a read-only page in the POSIX rename says too.
TEST(PageFileDecisions, WindowsRenameTellsAMappedViewFromTheReadOnlyAttribute) {
    using enum RenameStep;
    EXPECT_TRUE(IsMappedViewDenial(kRenameClassic, PageAtName::kFile, true));
    EXPECT_TRUE(IsMappedViewDenial(kRenameClassic, PageAtName::kReadOnlyFile, true));
    EXPECT_TRUE(IsMappedViewDenial(kRenamePosix, PageAtName::kFile, true));
    EXPECT_FALSE(IsMappedViewDenial(kRenamePosix, PageAtName::kReadOnlyFile, true));
    EXPECT_FALSE(IsMappedViewDenial(kRenameClassic, PageAtName::kFile, false));
}

TEST(PageFileDecisions, WindowsRenameIgnoresReadOnlyOnlyForAReadOnlyPage) {
    EXPECT_EQ(RenameFlags(false), kRenameReplaceIfExists | kRenamePosixSemantics);
    EXPECT_EQ(RenameFlags(true),
              kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly);
}

// The old page's DACL goes onto the new one protected exactly where it was protected: else the
// folder's inheritable entries would widen (or narrow) who may read the page.
TEST(PageFileDecisions, WindowsDaclKeepsItsProtection) {
    constexpr std::uint16_t kSePresent = 0x0004;       // SE_DACL_PRESENT
    constexpr std::uint16_t kSeAutoInherited = 0x0400; // SE_DACL_AUTO_INHERITED
    constexpr std::uint16_t kSeSelfRelative = 0x8000;  // SE_SELF_RELATIVE
    struct Case {
        std::uint16_t mControl;
        std::uint32_t mInfo;
    };
    const Case aCases[] = {
        {0, kDaclSecurityInformation | kUnprotectedDaclSecurityInformation},
        {kSePresent | kSeAutoInherited | kSeSelfRelative,
         kDaclSecurityInformation | kUnprotectedDaclSecurityInformation},
        {kSeDaclProtected, kDaclSecurityInformation | kProtectedDaclSecurityInformation},
        {kSePresent | kSeDaclProtected | kSeAutoInherited | kSeSelfRelative,
         kDaclSecurityInformation | kProtectedDaclSecurityInformation},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(DaclCopyInformation(c.mControl), c.mInfo) << std::hex << c.mControl;
    }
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

TEST(PageFileDecisions, AProcessIsRunningUntilItHasEnded) {
    EXPECT_TRUE(IsProcessRunning(CurrentProcessId()));
#ifdef _WIN32
    // Exit code 259 is STILL_ACTIVE's value: the end must show all the same.
    STARTUPINFOW sStartup = {};
    sStartup.cb = sizeof sStartup;
    PROCESS_INFORMATION sProcess = {};
    wchar_t awCommand[] = L"cmd.exe /c exit 259";
    ASSERT_TRUE(CreateProcessW(nullptr, awCommand, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &sStartup, &sProcess));
    ASSERT_EQ(WaitForSingleObject(sProcess.hProcess, 30000), WAIT_OBJECT_0);
    DWORD nExit = 0;
    ASSERT_TRUE(GetExitCodeProcess(sProcess.hProcess, &nExit));
    EXPECT_EQ(nExit, 259u);
    // The handle held keeps the id from being reused.
    EXPECT_FALSE(IsProcessRunning(sProcess.dwProcessId));
    CloseHandle(sProcess.hThread);
    CloseHandle(sProcess.hProcess);
#else
    pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    EXPECT_FALSE(IsProcessRunning(static_cast<unsigned long>(nChild)));
#endif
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
