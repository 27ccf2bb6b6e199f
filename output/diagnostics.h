// Error and warning lines on standard error, each after the standard output written before it.
#pragma once

#include <cstdint>

struct TextOutput;

// The standard output to flush before each line, so that a log of both streams reads in order;
// whether standard error is a terminal is taken here too.
void InitDiagnostics(TextOutput* psStdout);

// "glimmerstats: cannot WHAT OBJECT: REASON", the reason from errNumber (an errno value, or the
// platform's kNotRegularFileError; 0 for szReason's own text when it is not null).
void PrintCannot(const char* szWhat, const char* szObject, int errNumber,
                 const char* szReason = nullptr);

// "glimmerstats: warning: TEXT".
void PrintWarning(const char* szText);
