// The run's time in UTC, by the proleptic Gregorian calendar: no time zone, locale or C runtime
// calendar, so every platform writes the same bytes.
#include "output/run_time.h"

#include <cstdlib>
#include <ctime>

// Converts between seconds since 1970 and ISO 8601 UTC text in integer arithmetic, and holds the
// one time the run reports. InitRunTime must come before RunTime, which until then returns 0, the
// first second of 1970. FormatIsoTime splits a time into a day number and a second of the day and
// gets the date from CivilFromDays; ParseIsoTime checks each field, then goes back through
// DaysFromCivil, the inverse.
static std::int64_t nRunTime;

static constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
static constexpr std::int64_t kFirstTime = -62167219200;
static constexpr std::int64_t kLastTime = 253402300799;

// Days since 1970-01-01 of a date (month 1 to 12); eras of 400 years repeat exactly.
static std::int64_t DaysFromCivil(std::int64_t nYear, int nMonth, int nDay) {
    // January and February count with the year before, so a leap day is the last day of its
    // counted year and shifts no later month.
    nYear -= nMonth <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first: year -1 gives era -1
    // and year of era 399.
    std::int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    std::int64_t nYearOfEra = nYear - nEra * 400;
    // Months run from March as 0, and (153 * m + 2) / 5 is the days before month m: 31 for April,
    // 61 for May.
    std::int64_t nDayOfYear = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    std::int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, which
    // therefore comes out as 0.
    return nEra * 146097 + nDayOfEra - 719468;
}

struct CivilDate {
    std::int64_t nYear;
    int nMonth;
    int nDay;
};

static CivilDate CivilFromDays(std::int64_t nDays) {
    nDays += 719468;
    std::int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    std::int64_t nDayOfEra = nDays - nEra * 146097;
    // Leap days are taken out before dividing by 365. The last term matters only on day 146096,
    // the era's last, which would otherwise give year 400 instead of 399.
    std::int64_t nYearOfEra =
        (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    std::int64_t nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    std::int64_t nMonthIndex = (5 * nDayOfYear + 2) / 153; // March is 0
    CivilDate sDate;
    sDate.nDay = static_cast<int>(nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1);
    sDate.nMonth = static_cast<int>(nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9);
    sDate.nYear = nYearOfEra + nEra * 400 + (sDate.nMonth <= 2 ? 1 : 0);
    return sDate;
}

// A decimal count of seconds, optionally signed, that fits the calendar's range.
static bool ParseSeconds(const char* szText, std::int64_t& nSeconds) {
    const char* p = szText;
    bool bNegative = *p == '-';
    if (bNegative) {
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    std::int64_t n = 0;
    for (; *p != '\0'; ++p) {
        // Testing n before it grows keeps the multiplication far from overflow, however many
        // digits follow; the exact range is checked after the loop.
        if (*p < '0' || *p > '9' || n > kLastTime) {
            return false;
        }
        n = n * 10 + (*p - '0');
    }
    n = bNegative ? -n : n;
    if (n < kFirstTime || n > kLastTime) {
        return false;
    }
    nSeconds = n;
    return true;
}

std::int64_t ReadRunTime() {
    const char* szEpoch = std::getenv("SOURCE_DATE_EPOCH");
    std::int64_t nSeconds = 0;
    // An unset, malformed or out-of-range value falls back to the clock without a message.
    if (szEpoch != nullptr && ParseSeconds(szEpoch, nSeconds)) {
        return nSeconds;
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void InitRunTime() {
    nRunTime = ReadRunTime();
}

std::int64_t RunTime() {
    return nRunTime;
}

// Pads with zeros on the left and drops digits beyond nDigits; n must not be negative.
static void PutDigits(char* pText, std::int64_t n, int nDigits) {
    for (int i = nDigits - 1; i >= 0; --i) {
        pText[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
}

void FormatIsoTime(std::int64_t nSeconds, char* pText) {
    nSeconds = nSeconds < kFirstTime ? kFirstTime : nSeconds > kLastTime ? kLastTime : nSeconds;
    // Rounds down, so -1 is day -1 with 86399 seconds: 1969-12-31T23:59:59Z.
    std::int64_t nDays =
        (nSeconds >= 0 ? nSeconds : nSeconds - (kSecondsPerDay - 1)) / kSecondsPerDay;
    std::int64_t nOfDay = nSeconds - nDays * kSecondsPerDay;
    CivilDate sDate = CivilFromDays(nDays);
    PutDigits(pText, sDate.nYear, 4);
    pText[4] = '-';
    PutDigits(pText + 5, sDate.nMonth, 2);
    pText[7] = '-';
    PutDigits(pText + 8, sDate.nDay, 2);
    pText[10] = 'T';
    PutDigits(pText + 11, nOfDay / 3600, 2);
    pText[13] = ':';
    PutDigits(pText + 14, nOfDay / 60 % 60, 2);
    pText[16] = ':';
    PutDigits(pText + 17, nOfDay % 60, 2);
    pText[19] = 'Z';
}

// nDigits decimal digits at pText, or -1.
static std::int64_t ReadDigits(const char* pText, int nDigits) {
    std::int64_t n = 0;
    for (int i = 0; i < nDigits; ++i) {
        if (pText[i] < '0' || pText[i] > '9') {
            return -1;
        }
        n = n * 10 + (pText[i] - '0');
    }
    return n;
}

static bool IsLeapYear(std::int64_t nYear) {
    return nYear % 4 == 0 && (nYear % 100 != 0 || nYear % 400 == 0);
}

static int DaysInMonth(std::int64_t nYear, int nMonth) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

bool ParseIsoTime(const char* pText, std::size_t nText, std::int64_t& nSeconds) {
    // The length is tested first, so no fixed index reads past the text.
    if (nText != kIsoTimeLength || pText[4] != '-' || pText[7] != '-' || pText[10] != 'T' ||
        pText[13] != ':' || pText[16] != ':' || pText[19] != 'Z') {
        return false;
    }
    std::int64_t nYear = ReadDigits(pText, 4);
    std::int64_t nMonth = ReadDigits(pText + 5, 2);
    std::int64_t nDay = ReadDigits(pText + 8, 2);
    std::int64_t nHour = ReadDigits(pText + 11, 2);
    std::int64_t nMinute = ReadDigits(pText + 14, 2);
    std::int64_t nSecond = ReadDigits(pText + 17, 2);
    // A -1 from ReadDigits fails these tests too. The month is checked before DaysInMonth uses it
    // as an index, and a leap second, 60, is refused.
    if (nYear < 0 || nMonth < 1 || nMonth > 12 || nDay < 1 || nHour < 0 || nHour > 23 ||
        nMinute < 0 || nMinute > 59 || nSecond < 0 || nSecond > 59 ||
        nDay > DaysInMonth(nYear, static_cast<int>(nMonth))) {
        return false;
    }
    nSeconds =
        DaysFromCivil(nYear, static_cast<int>(nMonth), static_cast<int>(nDay)) * kSecondsPerDay +
        nHour * 3600 + nMinute * 60 + nSecond;
    return true;
}
