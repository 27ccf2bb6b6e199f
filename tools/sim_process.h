// What the sample service needs from the platform beyond segments: a child command, a scratch
// folder, paths of any length, and cleaning up when interrupted.
#pragma once

#include <filesystem>
#include <string>

// Runs argv (null-terminated) and waits for it. Returns its exit status; 128 + the signal when a
// signal ended it or interrupted the sample service; -1 when it could not be started.
int RunChild(char* const* argv);

// From here on an interrupt does not end the sample service: it is passed on to a running child,
// and a child not yet started is not started, so that the caller always cleans up.
void CatchInterrupts();

// Creates a new empty folder under the system's temporary folder.
bool MakeScratchFolder(std::string& strPath);

// The base directory as given, made absolute: pathBase for the file calls, strText for the control
// block, in the bytes the service writes there (on Windows the ANSI code page's, as the command
// line gave them; "\\server\share" and "\\?\" forms kept as they are). False with a message when
// it has no such form.
bool AbsoluteBaseDir(const std::string& strGiven, std::filesystem::path& pathBase,
                     std::string& strText);

// The form of an absolute path that file calls take at any length: on Windows the "\\?\" form,
// which passes MAX_PATH; elsewhere the path itself.
std::filesystem::path LongPathForm(const std::filesystem::path& pathAbsolute);

// Whether argv[iArg] holds every character it was given: a Windows program's narrow argv holds a
// character that the ANSI code page lacks as '?' (the wide command line tells). Always true
// elsewhere.
bool ArgumentInCodePage(int iArg);
