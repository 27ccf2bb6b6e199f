// Helpers shared by the unit tests: machine records, captured text output and a history's runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "output/text_output.h"
#include "report/history.h"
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

// A day in seconds, the history's step.
inline constexpr std::int64_t kDay = 86400;

// A history started for a run at nNow. The store is large: one a test, off the stack.
std::unique_ptr<History> NewHistory(std::int64_t nNow);

// A run's line with these figures, as the run writes it.
std::string RunLine(std::int64_t nTime, std::int32_t nRunMachines = 250, float fSize = 0x1p40f);
