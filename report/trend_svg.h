// The trend: the history drawn as an inline SVG, its figures said again in words.
#pragma once

#include "output/text_output.h"
#include "report/history.h"

// Writes a <figure> of the gigabytes shared and the machines over the history's rows: dated axes,
// <title> and <desc>, the first and latest figures in its caption. No script, no outside
// resource; colours come from the classes trend-axis, trend-label, trend-gigabytes and
// trend-machines, over currentColor. A history of no rows writes the figure with no lines.
void WriteTrendSvg(const History& sHistory, TextOutput& sOut);
