// The history's lines: read strictly, thinned by age as they come, written as the page writes.
#include "report/history.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "output/gigabytes.h"
#include "output/run_time.h"

static constexpr int kHistoryFields = 16;              // time, machines, files, gigabytes, 6 pairs
static constexpr std::size_t kGigabytesDigitsMax = 30; // FLT_MAX in gigabytes

void StartHistory(History& sHistory, std::int64_t nNow) {
    sHistory.nNow = nNow;
    sHistory.nRows = 0;
    sHistory.nBytes = 0;
    sHistory.sSkips = HistorySkips{};
}

bool IsHistoryHeader(const char* pLine, std::size_t nLine) {
    return nLine == sizeof kHistoryHeader - 1 && std::memcmp(pLine, kHistoryHeader, nLine) == 0;
}

// A whole field as a number of the type: digits only for an unsigned type, a '-' allowed for a
// signed one; nothing else, no value out of the type's range.
template <typename T> static bool ParseWhole(const char* p, std::size_t n, T& nValue) {
    std::from_chars_result r = std::from_chars(p, p + n, nValue);
    return n > 0 && r.ec == std::errc() && r.ptr == p + n;
}

static bool SameText(const char* p, std::size_t n, const char* szText) {
    return n == std::strlen(szText) && std::memcmp(p, szText, n) == 0;
}

// A size as FormatGigabytes writes it: an optional '-', digits, '.', two digits; or nan or inf
// with their signs, which the trend leaves out (NaN). Digit by digit in doubles, so that every
// platform reads the same value.
static bool ParseGigabytes(const char* p, std::size_t n, double& dGigabytes) {
    for (const char* szWord : {"nan", "-nan", "inf", "-inf"}) {
        if (SameText(p, n, szWord)) {
            dGigabytes = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
    }
    std::size_t i = n > 0 && p[0] == '-' ? 1 : 0;
    if (n < i + 4 || n - i - 3 > kGigabytesDigitsMax || p[n - 3] != '.') {
        return false;
    }
    double d = 0.0;
    for (std::size_t k = i; k < n; ++k) {
        if (k == n - 3) {
            continue;
        }
        if (p[k] < '0' || p[k] > '9') {
            return false;
        }
        d = d * 10.0 + (p[k] - '0');
    }
    d /= 100.0;
    dGigabytes = i == 1 ? -d : d;
    return true;
}

bool ParseHistoryLine(const char* pLine, std::size_t nLine, HistoryRow& sRow) {
    if (nLine > kHistoryLineMax) {
        return false;
    }
    // The fields' bounds: exactly kHistoryFields, split at commas.
    std::size_t anStart[kHistoryFields + 1];
    int nFields = 0;
    anStart[nFields++] = 0;
    for (std::size_t i = 0; i < nLine; ++i) {
        if (pLine[i] == ',') {
            if (nFields == kHistoryFields) {
                return false;
            }
            anStart[nFields++] = i + 1;
        }
    }
    if (nFields != kHistoryFields) {
        return false;
    }
    anStart[kHistoryFields] = nLine + 1;
    auto Field = [&](int k) { return pLine + anStart[k]; };
    auto Length = [&](int k) { return anStart[k + 1] - 1 - anStart[k]; };

    std::uint32_t nMachines = 0;
    double dGigabytes = 0.0;
    if (!ParseIsoTime(Field(0), Length(0), sRow.nTime) ||
        !ParseWhole(Field(1), Length(1), nMachines) ||
        nMachines > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        !ParseGigabytes(Field(3), Length(3), sRow.dGigabytes)) {
        return false;
    }
    for (int k = 2; k < kHistoryFields; k += 2) {
        std::int64_t nFiles = 0;
        if (!ParseWhole(Field(k), Length(k), nFiles) ||
            !ParseGigabytes(Field(k + 1), Length(k + 1), dGigabytes)) {
            return false;
        }
    }
    sRow.nLength = static_cast<std::uint16_t>(nLine);
    sRow.nMachines = static_cast<std::int32_t>(nMachines);
    sRow.nMachinesLength = static_cast<std::uint8_t>(Length(1));
    sRow.nGigabytesOffset = static_cast<std::uint16_t>(anStart[3]);
    sRow.nGigabytesLength = static_cast<std::uint8_t>(Length(3));
    return true;
}

// a / b rounded down, for times before 1970 as well.
static std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && a < 0 ? 1 : 0);
}

// The slot, hour or day a time falls in at the run's time. The three nest (UTC, from the epoch),
// so a line kept as its hour's last run is also the last of its slot, and its day's last run is
// its last hour's: thinning again later never brings back what an earlier run dropped.
struct AgeBucket {
    int nTier;
    std::int64_t nIndex;
};

static AgeBucket BucketOf(std::int64_t nTime, std::int64_t nNow) {
    std::int64_t nAge = nNow - nTime;
    if (nAge < kEveryRunAge) {
        return {0, FloorDivide(nTime, kRunSlotSeconds)};
    }
    if (nAge < kHourlyAge) {
        return {1, FloorDivide(nTime, 3600)};
    }
    return {2, FloorDivide(nTime, 86400)};
}

// Past the store's room the oldest eighth goes in one move, so that a long file costs one move
// an eighth of the store, not one a line.
static void DropOldest(History& sHistory) {
    std::size_t nDrop = sHistory.nRows / 8 > 0 ? sHistory.nRows / 8 : sHistory.nRows;
    std::size_t nFirstByte =
        nDrop < sHistory.nRows ? sHistory.asRow[nDrop].nOffset : sHistory.nBytes;
    std::memmove(sHistory.acText, sHistory.acText + nFirstByte, sHistory.nBytes - nFirstByte);
    std::memmove(sHistory.asRow, sHistory.asRow + nDrop,
                 (sHistory.nRows - nDrop) * sizeof sHistory.asRow[0]);
    sHistory.nRows -= nDrop;
    sHistory.nBytes -= nFirstByte;
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        sHistory.asRow[i].nOffset -= static_cast<std::uint32_t>(nFirstByte);
    }
}

// Keeps the row, in place of the one before where both fall in one bucket: lines come in time
// order, so the last line of each bucket is what stays.
static void KeepRow(History& sHistory, HistoryRow sRow, const char* pLine) {
    if (sHistory.nRows > 0) {
        const HistoryRow& sLast = sHistory.asRow[sHistory.nRows - 1];
        AgeBucket sLastBucket = BucketOf(sLast.nTime, sHistory.nNow);
        AgeBucket sBucket = BucketOf(sRow.nTime, sHistory.nNow);
        if (sLastBucket.nTier == sBucket.nTier && sLastBucket.nIndex == sBucket.nIndex) {
            sHistory.nBytes = sLast.nOffset;
            --sHistory.nRows;
        }
    }
    if (sHistory.nRows == kHistoryRowsMax || kHistoryBytesMax - sHistory.nBytes < sRow.nLength) {
        DropOldest(sHistory);
    }
    sRow.nOffset = static_cast<std::uint32_t>(sHistory.nBytes);
    std::memcpy(sHistory.acText + sHistory.nBytes, pLine, sRow.nLength);
    sHistory.nBytes += sRow.nLength;
    sHistory.asRow[sHistory.nRows++] = sRow;
}

void AddHistoryLine(History& sHistory, const char* pLine, std::size_t nLine) {
    HistoryRow sRow = {};
    if (!ParseHistoryLine(pLine, nLine, sRow)) {
        ++sHistory.sSkips.nUnparsed;
    } else if (sRow.nTime > sHistory.nNow) {
        ++sHistory.sSkips.nFuture;
    } else if (sHistory.nRows > 0 && sRow.nTime < sHistory.asRow[sHistory.nRows - 1].nTime) {
        ++sHistory.sSkips.nOutOfOrder;
    } else {
        KeepRow(sHistory, sRow, pLine);
    }
}

static char* PutComma(char* p) {
    *p = ',';
    return p + 1;
}

static char* PutWhole(char* p, std::int64_t n) {
    return std::to_chars(p, p + 20, n).ptr;
}

static char* PutSize(char* p, float fSize) {
    char acText[kGigabytesTextMax];
    std::size_t n = FormatGigabytes(acText, fSize);
    std::memcpy(p, acText, n);
    return p + n;
}

std::size_t FormatHistoryLine(char* pLine, std::int64_t nTime, std::int32_t nMachines,
                              std::int64_t nFiles, float fSize,
                              const std::int64_t (&anCategoryFiles)[6],
                              const float (&afCategorySize)[6]) {
    char* p = pLine;
    FormatIsoTime(nTime, p);
    p += kIsoTimeLength;
    p = PutWhole(PutComma(p), nMachines);
    p = PutWhole(PutComma(p), nFiles);
    p = PutSize(PutComma(p), fSize);
    for (int k = 0; k < 6; ++k) {
        p = PutWhole(PutComma(p), anCategoryFiles[k]);
        p = PutSize(PutComma(p), afCategorySize[k]);
    }
    return static_cast<std::size_t>(p - pLine);
}
static_assert(kIsoTimeLength + 7 * (1 + 20 + 1 + kGigabytesTextMax) <= kHistoryLineMax,
              "the longest line a run writes fits");

// One whole line from the file.
static void TakeLine(HistoryLineReader& sReader, History& sHistory) {
    std::size_t n = sReader.nHeld;
    if (!sReader.bOverlong && n > 0 && sReader.acLine[n - 1] == '\r') {
        --n;
    }
    if (!sReader.bHeaderSeen) {
        sReader.bHeaderSeen = true;
        sReader.bHeaderBad = sReader.bOverlong || !IsHistoryHeader(sReader.acLine, n);
    } else if (sReader.bOverlong) {
        ++sHistory.sSkips.nUnparsed;
    } else {
        AddHistoryLine(sHistory, sReader.acLine, n);
    }
    sReader.nHeld = 0;
    sReader.bOverlong = false;
}

void ReadHistoryChunk(HistoryLineReader& sReader, History& sHistory, const char* pText,
                      std::size_t nText) {
    sReader.bNotEmpty = sReader.bNotEmpty || nText > 0;
    while (nText > 0 && !sReader.bHeaderBad) {
        const void* pEnd = std::memchr(pText, '\n', nText);
        std::size_t nTake = pEnd != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pText)
                                : nText;
        // One byte past the longest line: room for its CR.
        if (!sReader.bOverlong && nTake > sizeof sReader.acLine - sReader.nHeld) {
            sReader.bOverlong = true;
        }
        if (!sReader.bOverlong) {
            std::memcpy(sReader.acLine + sReader.nHeld, pText, nTake);
            sReader.nHeld += nTake;
        }
        if (pEnd == nullptr) {
            return;
        }
        TakeLine(sReader, sHistory);
        pText += nTake + 1;
        nText -= nTake + 1;
    }
}

void FinishHistoryRead(HistoryLineReader& sReader, History& sHistory) {
    if (sReader.nHeld > 0 || sReader.bOverlong) {
        TakeLine(sReader, sHistory);
    }
}
