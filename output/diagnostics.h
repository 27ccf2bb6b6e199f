// Error and warning lines on standard error, each after the standard output written before it,
// and the reason texts they give.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextOutput;

// The longest line on standard error: room for the longest path the tool names (a folder of
// 4096 bytes and a file in it) and the words around it. A longer text is shortened in its
// middle, never at its end, where the reason stands.
inline constexpr std::size_t kLineSize = 8192;

// The standard output to flush before each line, so that a log of both streams reads in order;
// whether standard error is a terminal is taken here too.
void InitDiagnostics(TextOutput* psStdout);

// The reason text of an errno value, or of the platform's own values (kNotRegularFileError...).
const char* ReasonText(int errNumber);

// "glimmerstats: cannot WHAT OBJECT: REASON", the reason from errNumber (an errno value, or the
// platform's kNotRegularFileError; 0 for szReason's own text when it is not null). An object too
// long for the line is shortened in its middle: the reason always stands whole.
void PrintCannot(const char* szWhat, const char* szObject, int errNumber,
                 const char* szReason = nullptr);

// "glimmerstats: warning: TEXT", the text shortened in its middle if the line cannot hold it.
void PrintWarning(const char* szText);
