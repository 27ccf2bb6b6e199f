// The run's time: read once at start, written in UTC as ISO 8601 on the page and wherever else
// the run records when it was made.
#pragma once

#include <cstddef>
#include <cstdint>

// "2026-12-25T11:58:04Z"
inline constexpr std::size_t kIsoTimeLength = 20;

// Seconds since 1970-01-01T00:00:00Z: SOURCE_DATE_EPOCH when it holds a count of seconds (pages
// that can be made again byte for byte, and tests), else the clock.
std::int64_t ReadRunTime();
// The run's time, taken once so that everything the run writes names the same second.
void InitRunTime();
std::int64_t RunTime();

// Writes kIsoTimeLength bytes, no NUL; a time outside the years 0000 to 9999 is written as the
// nearer end of that range.
void FormatIsoTime(std::int64_t nSeconds, char* pText);
// Reads exactly the form FormatIsoTime writes; false for any other text or a field out of range.
bool ParseIsoTime(const char* pText, std::size_t nText, std::int64_t& nSeconds);
