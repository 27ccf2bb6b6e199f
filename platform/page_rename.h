// How the Windows build replaces the page, as decisions free of windows.h, so that every build
// tests them: what is at the page's name, how the last attempt failed, and what comes next; the
// rename's flags, and how the old page's access list is set on the new one.
#pragma once

#include <cstdint>

// What is at the page's name before the rename.
enum class PageAtName { kNothing, kFile, kReadOnlyFile, kFolder };

// How an attempt failed, from the system's error.
enum class RenameFailure {
    kNone,             // the page is replaced
    kUnsupported,      // the POSIX rename is unknown here (older system, network share)
    kSharingViolation, // another process holds the page or the new file
    kAccessDenied,     // denied: a reader that does not share deletion, or the folder's rights
    kOther,
};

// The next step.
enum class RenameStep {
    kRenamePosix,   // FileRenameInfoEx through the new page's handle: replace, POSIX semantics
    kRenameClassic, // FileRenameInfo through that handle, the read-only attribute cleared first
    kWait,          // a real hold: wait, then try again
    kDone,
    kFail,
};

// The first attempt: a folder fails at once, as a rename over one does on POSIX.
inline RenameStep FirstRenameStep(PageAtName ePage, bool bPosixKnownMissing) {
    if (ePage == PageAtName::kFolder) {
        return RenameStep::kFail;
    }
    return bPosixKnownMissing ? RenameStep::kRenameClassic : RenameStep::kRenamePosix;
}

// What a probe of the page found after a denied rename: it opens the page for deletion.
enum class PageProbe {
    kFree,          // nothing held it against the probe (or it is gone)
    kHeldOpen,      // another process holds it open, or maps a view of it
    kDeletePending, // a handle has marked it for deletion: it goes at that handle's close
    kDenied,        // the account may not delete it: the folder's or the page's rights
};

// The probe's share mode after an attempt by eTried. A classic rename over an open file is
// refused whatever the holder's share mode, so the probe shares nothing and every holder counts;
// the POSIX rename passes a holder that shares deletion, so the probe shares everything and only
// one that does not counts.
inline bool ProbeSharesAll(RenameStep eTried) {
    return eTried == RenameStep::kRenamePosix;
}

// Whether the probe found a hold, which is worth waiting out.
inline bool IsHold(PageProbe eProbe) {
    return eProbe == PageProbe::kHeldOpen || eProbe == PageProbe::kDeletePending;
}

// Whether a denied rename, whose NT status said the page cannot be deleted (bCannotDelete), met
// a mapped view of the page, which holds it as an open handle does but shows to no probe: unless
// the page's read-only attribute was what stood in the way, as for a read-only page in the POSIX
// rename (the classic one clears the attribute first).
inline bool IsMappedViewDenial(RenameStep eTried, PageAtName ePage, bool bCannotDelete) {
    return bCannotDelete &&
           (eTried == RenameStep::kRenameClassic || ePage != PageAtName::kReadOnlyFile);
}

// FileRenameInfoEx's flags, with the SDK's values.
inline constexpr std::uint32_t kRenameReplaceIfExists = 0x1;
inline constexpr std::uint32_t kRenamePosixSemantics = 0x2;
inline constexpr std::uint32_t kRenameIgnoreReadOnly = 0x40;

// Replace with POSIX semantics; the read-only flag only for a read-only page, so that a system
// that knows FileRenameInfoEx but not that later flag keeps the POSIX replace for every other page.
inline std::uint32_t RenameFlags(bool bReadOnly) {
    return kRenameReplaceIfExists | kRenamePosixSemantics | (bReadOnly ? kRenameIgnoreReadOnly : 0);
}

// The security descriptor's control bit and the SECURITY_INFORMATION bits, with the SDK's values.
inline constexpr std::uint16_t kSeDaclProtected = 0x1000;
inline constexpr std::uint32_t kDaclSecurityInformation = 0x4;
inline constexpr std::uint32_t kProtectedDaclSecurityInformation = 0x80000000;
inline constexpr std::uint32_t kUnprotectedDaclSecurityInformation = 0x20000000;

// What SetSecurityInfo is told when the old page's DACL, with control bits mControl, is set on
// the new page: protected where it was, so that the folder's inheritable entries stay out; else
// unprotected, so that they come in as they did on the old page.
inline std::uint32_t DaclCopyInformation(std::uint16_t mControl) {
    return kDaclSecurityInformation |
           ((mControl & kSeDaclProtected) != 0 ? kProtectedDaclSecurityInformation
                                               : kUnprotectedDaclSecurityInformation);
}

// After an attempt by eTried at replacing ePage that met eFailure. bHeld: the probe found a hold
// (IsHold); only that, or a sharing violation, is worth waiting out. A read-only page denied in
// the POSIX rename goes the classic way, where a system takes the rename flags but not the one
// that lets it pass over the attribute. bDeniedBefore: an earlier attempt of this rename was denied
// with nothing holding the page.
inline RenameStep NextRenameStep(RenameStep eTried, PageAtName ePage, RenameFailure eFailure,
                                 bool bHeld, bool bDeniedBefore) {
    bool bPosix = eTried == RenameStep::kRenamePosix;
    switch (eFailure) {
    case RenameFailure::kNone:
        return RenameStep::kDone;
    case RenameFailure::kUnsupported:
        return bPosix ? RenameStep::kRenameClassic : RenameStep::kFail;
    case RenameFailure::kSharingViolation:
        return RenameStep::kWait;
    case RenameFailure::kAccessDenied:
        if (bHeld) {
            return RenameStep::kWait;
        }
        if (bPosix && ePage == PageAtName::kReadOnlyFile) {
            return RenameStep::kRenameClassic;
        }
        // A reader that closed the page between the attempt and the probe leaves a denial that
        // nothing explains: once more the same way. Denied again, it is the folder's rights.
        return bDeniedBefore ? RenameStep::kFail : eTried;
    case RenameFailure::kOther:
        break;
    }
    return RenameStep::kFail;
}
