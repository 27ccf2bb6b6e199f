// How the Windows build replaces the page, as decisions free of windows.h, so that every build
// tests them: what is at the page's name, how the last attempt failed, and what comes next.
#pragma once

// What is at the page's name before the rename.
enum class PageAtName { kNothing, kFile, kReadOnlyFile, kFolder };

// How an attempt failed, from the system's error.
enum class RenameFailure {
    kNone,             // the page is replaced
    kUnsupported,      // the rename by handle is unknown here (older system, network share)
    kSharingViolation, // another process holds the page or the new file
    kAccessDenied,     // denied: a reader that does not share deletion, or the folder's rights
    kOther,
};

// The next step.
enum class RenameStep {
    kRenameByHandle, // SetFileInformationByHandle with the replace, POSIX and read-only flags
    kRenameByName,   // MoveFileExW, the read-only attribute cleared first and set again after
    kWait,           // a real hold: wait, then try again
    kDone,
    kFail,
};

// The first attempt: a folder fails at once, as a rename over one does on POSIX.
inline RenameStep FirstRenameStep(PageAtName ePage, bool bByHandleKnownMissing) {
    if (ePage == PageAtName::kFolder) {
        return RenameStep::kFail;
    }
    return bByHandleKnownMissing ? RenameStep::kRenameByName : RenameStep::kRenameByHandle;
}

// After an attempt by eTried at replacing ePage that met eFailure. bHeld: a probe of the page
// found another process holding it without sharing deletion; only that, or a sharing violation,
// is worth waiting out. A read-only page denied by handle goes by name, where a system takes the
// rename flags but not the one that lets it pass over the attribute. bDeniedBefore: an earlier
// attempt of this rename was denied with nothing holding the page.
inline RenameStep NextRenameStep(RenameStep eTried, PageAtName ePage, RenameFailure eFailure,
                                 bool bHeld, bool bDeniedBefore) {
    bool bByHandle = eTried == RenameStep::kRenameByHandle;
    switch (eFailure) {
    case RenameFailure::kNone:
        return RenameStep::kDone;
    case RenameFailure::kUnsupported:
        return bByHandle ? RenameStep::kRenameByName : RenameStep::kFail;
    case RenameFailure::kSharingViolation:
        return RenameStep::kWait;
    case RenameFailure::kAccessDenied:
        if (bHeld) {
            return RenameStep::kWait;
        }
        if (bByHandle && ePage == PageAtName::kReadOnlyFile) {
            return RenameStep::kRenameByName;
        }
        // A reader that closed the page between the attempt and the probe leaves a denial that
        // nothing explains: once more the same way. Denied again, it is the folder's rights.
        return bDeniedBefore ? RenameStep::kFail : eTried;
    case RenameFailure::kOther:
        break;
    }
    return RenameStep::kFail;
}
