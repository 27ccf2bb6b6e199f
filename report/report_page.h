// The statistics page: template.html expanded into stats.html from the tallies.
#pragma once

#include <cstddef>

#include "output/text_output.h"
#include "stats/tallies.h"

inline constexpr const char* kTemplateFile = "template.html";
inline constexpr const char* kPageFile = "stats.html";

// Writes one numbered link line for each filled slot of the tally.
void PrintTopTen(const CategoryStats& sStats, TextOutput& sOut);

// Where an expansion stands between two chunks of template text.
struct TemplateExpansion {
    bool bAfterPercent;        // the last byte was a directive's percent sign
    bool bAfterCarriageReturn; // Windows: a CR held back, in case an LF makes it a line end
    bool bEnded;               // Windows: a Ctrl-Z ended the text; the rest is not read
};

// Expands one chunk of the template into sOut; chunks may split a directive anywhere. Once
// bEnded, it takes no more.
void ExpandTemplate(TemplateExpansion& sState, const char* pText, std::size_t nText,
                    TextOutput& sOut);
// Ends the expansion: a trailing percent sign writes nothing.
void FinishTemplate(TemplateExpansion& sState, TextOutput& sOut);

// Expands template.html of the current folder and puts the result in place of stats.html in one
// step. On any failure it writes one line naming the file and the reason to standard error,
// leaves the earlier stats.html as it was and returns false.
bool WriteStatsPage();
