// The page's files: a new file beside stats.html (or the history), made whole, then put in its
// place in one step.
#pragma once

#include <cstddef>
#include <cstdio>

#include "output/text_output.h"
#include "platform/platform.h"

inline constexpr const char* kTemplateFile = "template.html";
inline constexpr const char* kPageFile = "stats.html";

// "stats-history.csv.PID-R.tmp" with room to spare
inline constexpr std::size_t kTempNameSize = 64;

// A temporary page untouched for this long belongs to no run at work: a run writes its page in
// seconds. The process id alone cannot say, as runs in other PID namespaces share the folder.
inline constexpr std::int64_t kStaleSeconds = 600;

// What the page write has open, from opening the files to committing or abandoning the page.
// The history is replaced by the same steps, with no template.
struct PageFiles {
    const char* szFile; // the file replaced: kPageFile, or the history
    std::FILE* pTemplate;
    FileStamp sTemplateStamp; // the template as opened: a rewrite under the read changes it
    std::FILE* pPage;         // the new page, unnamed or named szTemp until it replaces stats.html
    bool bNamedOnly; // asks for a named page from the start: an unnamed one could not be named
    bool bNamed;     // szTemp names it, and outlives the process
    bool bWarnOnly;  // a failure is a warning: the run goes on as if it had not tried
    char szTemp[kTempNameSize];
};

// How a commit ended: kWriteNamed when the unnamed page could not be given a name, so that the
// page must be written again with bNamedOnly; nothing was reported then.
enum class PageCommit { kDone, kFailed, kWriteNamed };

// The process id in a temporary file's name "stats.html.PID-R.tmp" or the history's (R: up to
// 16 lowercase hexadecimal digits); false for any other name.
bool ParseTempName(const char* szName, unsigned long& nProcessId);

// Whether the sweep may remove szName once its process is known not to run: a temporary page's
// name, a regular file, untouched for more than kStaleSeconds. nProcessId is its process.
bool IsSweepCandidate(const char* szName, const EntryFacts& sFacts, unsigned long& nProcessId);

// Removes the temporary pages that runs killed between naming and renaming their page left
// behind; one warning line a run for those that cannot be removed.
void RemoveStalePages();

// szName in the page's folder, as an absolute path where the system gives one, for the lines
// that name a file. The text lasts until the next call.
const char* PathInFolder(const char* szName);

// Opens the template; false with errno set, not reported.
bool OpenTemplateFile(PageFiles& sFiles);

// The line of a template that cannot be read, for the reason errNumber.
void ReportTemplateError(int errNumber);

// Creates the new file beside sFiles.szFile; false, reported, with nothing left open.
bool CreateReplacement(PageFiles& sFiles);

// Closes the template once read; false, reported with the reason errNumber, when that is not 0.
bool CloseTemplateFile(PageFiles& sFiles, int errNumber);

// Closes what is open and removes the unfinished new page; the earlier stats.html is untouched.
void AbandonPage(PageFiles& sFiles);

// Flushes sPage, syncs and names the new page, then renames it over szFile (szKeepOld, when not
// null, takes the old file's place first). On kFailed, reported, and on kWriteNamed, the new page
// is closed and removed.
PageCommit CommitPage(PageFiles& sFiles, TextOutput& sPage, const char* szKeepOld = nullptr);
