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

// A temporary name is "FILE.PID-R.tmp", R up to kTempRandomDigits of kTempHexDigits: the page
// makes such names and the sweep looks for them.
inline constexpr char kTempSuffix[] = ".tmp";
inline constexpr std::size_t kTempRandomDigits = 16;
inline constexpr char kTempHexDigits[] = "0123456789abcdef";

// Room for the current folder's absolute path, as the page's error lines name it, and for the
// path of a file in it (PathInFolder's text).
inline constexpr std::size_t kFolderPathSize = 4096;
inline constexpr std::size_t kFilePathSize = kFolderPathSize + kTempNameSize;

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

// szName in the page's folder, as an absolute path where the system gives one, for the lines
// that name a file. The text lasts until the next call.
const char* PathInFolder(const char* szName);

// Opens the template; false with errno set, not reported.
bool OpenTemplateFile(PageFiles& sFiles);

// The line of a template that cannot be read, for the reason errNumber.
void ReportTemplateError(int errNumber);

// Creates the new file beside sFiles.szFile, with the old one's access (a warning for what it
// cannot be given); false, reported, with nothing left open.
bool CreateReplacement(PageFiles& sFiles);

// Closes the template once read; false, reported with the reason errNumber, when that is not 0.
bool CloseTemplateFile(PageFiles& sFiles, int errNumber);

// Closes what is open and removes the unfinished new page; the earlier stats.html is untouched.
void AbandonPage(PageFiles& sFiles);

// Flushes sPage, syncs and names the new page, then renames it over szFile (szKeepOld, when not
// null, takes the old file's place first). On kFailed, reported, and on kWriteNamed, the new page
// is closed and removed.
PageCommit CommitPage(PageFiles& sFiles, TextOutput& sPage, const char* szKeepOld = nullptr);
