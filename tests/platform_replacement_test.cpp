// How Windows replaces the page, as decisions every build tests: the rename's steps and the access
// list's copy.
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/page_rename.h"

namespace {

TEST(PageFileDecisions, WindowsRenameStartsPosixUnlessMissingAndNeverOverAFolder) {
    using enum PageAtName;
    using enum RenameStep;
    struct Case {
        PageAtName ePage;
        bool bPosixKnownMissing;
        RenameStep eFirst;
    };
    const Case aCases[] = {
        {kNothing, false, kRenamePosix},       {kFile, false, kRenamePosix},
        {kReadOnlyFile, false, kRenamePosix},  {kFolder, false, kFail},
        {kNothing, true, kRenameClassic},      {kFile, true, kRenameClassic},
        {kReadOnlyFile, true, kRenameClassic}, {kFolder, true, kFail},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(FirstRenameStep(c.ePage, c.bPosixKnownMissing), c.eFirst)
            << "page " << static_cast<int>(c.ePage) << " POSIX known missing "
            << c.bPosixKnownMissing;
    }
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

} // namespace
