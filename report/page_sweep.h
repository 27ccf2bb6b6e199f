// The sweep of temporary pages: the new files that killed runs left beside the page or the history.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A temporary page untouched for this long belongs to no run at work: a run writes its page in
// seconds. The process id alone cannot say, as runs in other PID namespaces share the folder.
inline constexpr std::int64_t kStaleSeconds = 600;

// The process id in a temporary file's name "stats.html.PID-R.tmp" or the history's (R: up to
// 16 lowercase hexadecimal digits); false for any other name.
bool ParseTempName(const char* szName, unsigned long& nProcessId);

// Whether the sweep may remove an entry of a temporary page's name (ParseTempName) once its
// process is known not to run: a regular file this account may remove, untouched for more than
// kStaleSeconds.
bool IsStaleTemporary(const EntryFacts& sFacts);

// Removes the temporary pages that runs killed between naming and renaming their page left
// behind; one warning line a run for those that cannot be removed.
void RemoveStalePages();
