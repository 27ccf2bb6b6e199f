// The page's file: a new file beside stats.html, made whole, then put in its place in one step.
#pragma once

#include <cstddef>
#include <cstdio>

#include "output/text_output.h"
#include "platform/platform.h"

inline constexpr const char* kTemplateFile = "template.html";
inline constexpr const char* kPageFile = "stats.html";

inline constexpr std::size_t kTempNameSize = 64; // "stats.html.PID-N.tmp" with room to spare

// What the page write has open, from opening the files to committing or abandoning the page.
struct PageFiles {
    std::FILE* pTemplate;
    FileStamp sTemplateStamp; // the template as opened: a rewrite under the read changes it
    std::FILE* pPage;         // the new page, unnamed or named szTemp until it replaces stats.html
    bool bNamed;              // szTemp names it, and outlives the process
    char szTemp[kTempNameSize];
};

// Removes the temporary pages that runs killed between naming and renaming their page left
// behind.
void RemoveStalePages();

// Opens the template and creates the new page; false, reported, with nothing left open.
bool OpenPageFiles(PageFiles& sFiles);

// Closes the template once read; false, reported with the reason nError, when that is not 0.
bool CloseTemplateFile(PageFiles& sFiles, int nError);

// Closes what is open and removes the unfinished new page; the earlier stats.html is untouched.
void AbandonPage(PageFiles& sFiles);

// Flushes sPage, syncs and names the new page, then renames it over stats.html; false, reported,
// on failure, with the new page removed.
bool CommitPage(PageFiles& sFiles, TextOutput& sPage);
