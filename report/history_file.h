// The history's file, stats-history.csv beside the page: read once where the template asks for
// the trend, written after the page in the same way as the page.
#pragma once

#include "output/text_output.h"
#include "report/history.h"

// Where a history that cannot be read is kept when a new one starts.
inline constexpr const char* kHistoryBadFile = "stats-history.csv.bad";

// The history with the run's own line last. Read on the first call of a run: one warning for
// what could not be read; no file starts a history.
const History& RunHistory();

// Writes the history where RunHistory was called, in place of the old file, through sOut (the
// page's, done with); a failure is one warning, the page stays made.
void SaveHistory(TextOutput& sOut);

// Forgets the history read, as at process start (tests).
void ForgetRunHistory();
