// The statistics page: template.html expanded into stats.html from the tallies.
#pragma once

#include "report/page_file.h"
#include "report/page_template.h"

// Expands template.html of the current folder and puts the result in place of stats.html in one
// step. On any failure it writes one line naming the file and the reason to standard error,
// leaves the earlier stats.html as it was and returns false.
bool WriteStatsPage();
