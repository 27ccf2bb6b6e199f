// The network's past: one line a run, thinned with age so that years of runs stay small.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kHistoryFile = "stats-history.csv";

// A line as the run writes it: time, machines, files and gigabytes, then each category's files
// and gigabytes. Comma-separated, no quotes: every field is a number or a time.
inline constexpr const char kHistoryHeader[] =
    "time,machines,files,gigabytes,music_files,music_gigabytes,picture_files,picture_gigabytes,"
    "movie_files,movie_gigabytes,files_files,files_gigabytes,doc_files,doc_gigabytes,"
    "other_files,other_gigabytes";

// The longest line a run writes is under 480 bytes (a time, 7 counts of 64 bits, 7 sizes of 40
// bytes and the commas); anything longer is no line of this file.
inline constexpr std::size_t kHistoryLineMax = 512;

// The thinning rule, by a line's age at the run: every run of the last two days (the last of each
// 5-minute slot), the last run of each UTC hour to 90 days, the last run of each UTC day beyond.
inline constexpr std::int64_t kEveryRunAge = 2 * 86400;
inline constexpr std::int64_t kRunSlotSeconds = 300;
inline constexpr std::int64_t kHourlyAge = 90 * 86400;

// Lines held: 576 slots, about 2112 hours and then days; 26 years of days fit. Past that, or past
// the bytes, the oldest eighth goes.
inline constexpr std::size_t kHistoryRowsMax = 12288;
inline constexpr std::size_t kHistoryBytesMax = std::size_t{4} << 20;

// One kept line: its text in the history's store, and what the trend draws from it.
struct HistoryRow {
    std::int64_t nTime;
    std::uint32_t nOffset; // of the line's text in acText, line end not stored
    std::uint16_t nLength;
    std::uint16_t nGigabytesOffset; // the gigabytes field, within the line
    std::uint8_t nGigabytesLength;
    std::uint8_t nMachinesLength; // the machines field follows the time and its comma
    std::int32_t nMachines;
    double dGigabytes; // NaN where the run's total was no number
};

// Why lines of a history were left out, beyond the rule.
struct HistorySkips {
    std::uint32_t nUnparsed; // not a line of this file: bad fields, a NUL, too long, cut short
    std::uint32_t nFuture;   // later than the run: a clock set back since
    std::uint32_t nOutOfOrder;
};

struct History {
    std::int64_t nNow; // the run's time, against which the rule measures age
    std::size_t nRows;
    std::size_t nBytes;
    HistorySkips sSkips;
    HistoryRow asRow[kHistoryRowsMax];
    char acText[kHistoryBytesMax];
};

// Empties sHistory for a run at nNow.
void StartHistory(History& sHistory, std::int64_t nNow);

// Whether the line (without its line end) is the header of this file.
bool IsHistoryHeader(const char* pLine, std::size_t nLine);

// Reads one line as a row; false when it is not exactly a line as the run writes them.
bool ParseHistoryLine(const char* pLine, std::size_t nLine, HistoryRow& sRow);

// Takes one line of an older history, in file order: skipped and counted when it does not parse,
// is later than the run or earlier than the line before; else kept by the rule.
void AddHistoryLine(History& sHistory, const char* pLine, std::size_t nLine);

// Writes the run's line (no line end) into pLine, which has room for kHistoryLineMax bytes;
// returns its length. Files in 64 bits; sizes as the page writes them.
std::size_t FormatHistoryLine(char* pLine, std::int64_t nTime, std::int32_t nMachines,
                              std::int64_t nFiles, float fSize,
                              const std::int64_t (&anCategoryFiles)[6],
                              const float (&afCategorySize)[6]);

// The text of a kept row.
inline const char* RowText(const History& sHistory, const HistoryRow& sRow) {
    return sHistory.acText + sRow.nOffset;
}

// Splits a history's bytes into lines, chunk by chunk, with no line longer than kHistoryLineMax
// held: the rest of a longer one is passed over. A CR before the LF is dropped (a file from
// either platform reads the same).
struct HistoryLineReader {
    std::size_t nHeld;
    bool bOverlong;   // the line in hand passed kHistoryLineMax
    bool bHeaderSeen; // the first line was read
    bool bHeaderBad;  // the first line was not the header: the file is not this one
    bool bNotEmpty;   // any byte came
    char acLine[kHistoryLineMax + 1];
};

// Feeds nText bytes of the file to the history; lines after a bad header are not read.
void ReadHistoryChunk(HistoryLineReader& sReader, History& sHistory, const char* pText,
                      std::size_t nText);
// The last line, where the file does not end with a line end (cut short by a crash).
void FinishHistoryRead(HistoryLineReader& sReader, History& sHistory);
