// The statistics page: template.html expanded into stats.html from the tallies.
#pragma once

#include <cstdint>

// A template untouched for this long is taken as saved whole: a program that saves it in several
// writes makes them closer together than this.
inline constexpr std::int64_t kQuietMs = 1000;

// How long until a template last modified at nModifyTime (a stamp's time) has been still for
// kQuietMs, at nNow; 0 when it has. A time more than kQuietMs in the future counts as old: a clock
// set back must not stop every run. One less far ahead is waited out: a file server's clock a
// little ahead of this machine's must not let a template being written through.
std::int64_t QuietWaitMs(std::int64_t nModifyTime, std::int64_t nNow);

// Expands template.html of the current folder and puts the result in place of stats.html in one
// step. On any failure it writes one line naming the file and the reason to standard error,
// leaves the earlier stats.html as it was and returns false.
bool WriteStatsPage();
