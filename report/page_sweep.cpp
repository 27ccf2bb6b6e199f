// Removes the temporary pages of runs that ended before renaming them, once they are stale.
#include "report/page_sweep.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "output/diagnostics.h"
#include "report/history.h"
#include "report/page_file.h"

// The files replaced whole, whose temporary names the sweep looks for.
static constexpr const char* kReplacedFiles[] = {kPageFile, kHistoryFile};

static constexpr std::size_t kWarningSize = kFilePathSize + 128;

// The temporary name's part after "FILE.", for one of the files replaced whole; else null.
static const char* AfterReplacedFile(const char* szName) {
    for (const char* szFile : kReplacedFiles) {
        std::size_t nPrefix = std::strlen(szFile);
        if (std::strncmp(szName, szFile, nPrefix) == 0 && szName[nPrefix] == '.') {
            return szName + nPrefix + 1;
        }
    }
    return nullptr;
}

bool ParseTempName(const char* szName, unsigned long& nProcessId) {
    std::size_t nSuffix = sizeof kTempSuffix - 1;
    std::size_t nName = std::strlen(szName);
    const char* p = AfterReplacedFile(szName);
    if (p == nullptr || static_cast<std::size_t>(szName + nName - p) <= nSuffix ||
        std::strcmp(szName + nName - nSuffix, kTempSuffix) != 0) {
        return false;
    }
    const char* pEnd = szName + nName - nSuffix;
    // Digits only: from_chars takes no sign, and a number that does not fit fails.
    std::from_chars_result r = std::from_chars(p, pEnd, nProcessId);
    if (r.ec != std::errc() || r.ptr == pEnd || *r.ptr != '-') {
        return false;
    }
    // The random part, or an attempt's number in a name of an earlier version or made without
    // random bytes: lowercase hexadecimal digits.
    const char* pRandom = r.ptr + 1;
    std::size_t nRandom = static_cast<std::size_t>(pEnd - pRandom);
    if (nRandom == 0 || nRandom > kTempRandomDigits) {
        return false;
    }
    for (const char* q = pRandom; q != pEnd; ++q) {
        if (std::strchr(kTempHexDigits, *q) == nullptr) {
            return false;
        }
    }
    return true;
}

bool IsStaleTemporary(const EntryFacts& sFacts) {
    return sFacts.bRegularFile && !sFacts.bNeverRemovable && sFacts.nAgeSeconds > kStaleSeconds;
}

// One line for all the stale pages the sweep could not remove: the first, and how many more.
static void WarnOfStalePages(const char* szFirst, int errFirst, unsigned long nMore) {
    static char szWarning[kWarningSize];
    int n =
        std::snprintf(szWarning, sizeof szWarning, "cannot remove the stale temporary page %s: %s",
                      PathInFolder(szFirst), ReasonText(errFirst));
    if (nMore > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof szWarning) {
        std::snprintf(szWarning + n, sizeof szWarning - static_cast<std::size_t>(n),
                      " (and %lu more)", nMore);
    }
    PrintWarning(szWarning);
}

// Those whose process no longer runs, and those of this process id (reused from a dead run, or
// a run of another PID namespace that has not touched its page for long). Another account's in
// a sticky folder are not this account's to remove: passed over, however many were planted.
void RemoveStalePages() {
    FolderListing sListing;
    if (!OpenFolderListing(sListing)) {
        return; // nothing to sweep that this run can see; the page's own errors say the rest
    }
    unsigned long nSelf = CurrentProcessId();
    static char szFirst[kEntryNameSize];
    int errFirst = 0;
    unsigned long nFailed = 0;
    while (const char* szName = NextFolderEntry(sListing)) {
        EntryFacts sFacts;
        unsigned long nProcessId = 0;
        // The name first: it costs no look at the file, and nearly every entry is no temporary.
        if (!ParseTempName(szName, nProcessId) || !GetEntryFacts(szName, sFacts) ||
            !IsStaleTemporary(sFacts) || (nProcessId != nSelf && IsProcessRunning(nProcessId))) {
            continue;
        }
        if (!RemoveFile(szName) && errno != ENOENT && nFailed++ == 0) {
            errFirst = errno;
            std::memcpy(szFirst, szName, std::strlen(szName) + 1);
        }
    }
    CloseFolderListing(sListing);
    if (nFailed > 0) {
        WarnOfStalePages(szFirst, errFirst, nFailed - 1);
    }
}
