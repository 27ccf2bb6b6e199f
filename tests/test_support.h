// Helpers shared by the unit tests: machine records and captured text output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "output/text_output.h"
#include "service/service_data.h"
#include "stats/tallies.h"

// A record with the given name (copied without its NUL when it fills 64 bytes) and total size.
MachineRecord MakeMachine(const std::string& strName, float fTotalSize = 0.0f,
                          std::int32_t nTotalFiles = 0);

// A new file for reading and writing, named in strPath, of this process's own: the C runtime's
// tmpfile() on Windows takes names that another test process running at the same time may
// hold, and then fails. Null when it cannot be made.
std::FILE* OpenTestFile(std::string& strPath);

// Runs pfnWrite against a TextOutput and returns all it wrote.
std::string CaptureOutput(const std::function<void(TextOutput&)>& pfnWrite);

// The ranking walk read literally: names compared at every slot before sizes. The tool's walk
// must rank exactly as this one does.
void LiteralAddToTopTen(CategoryStats& s, const MachineRecord* psMachine, float fSize);
