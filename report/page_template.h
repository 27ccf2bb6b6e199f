// The template language: percent directives expanded into the page's text from the tallies.
#pragma once

#include <cstddef>

#include "output/text_output.h"
#include "stats/tallies.h"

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
