// Machine records for the sample service: CSV rows and synthetic networks.
#include "tools/sim_network.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "service/service_layout.h"

// Builds database images, whole machine records back to back, either from CSV text or from a
// seeded generator. Parsing cuts the text into lines, splits each into fields and converts these
// straight into a record appended to the image, stopping at the first bad row. Generation clears
// the image and takes its choices from one 64-bit state, so the number and order of draws is part
// of the result: one extra draw changes what is generated after it. Both paths rely on appended
// records starting as zeros, for text terminators and for fields left unset.
const char* const kMachinesCsvHeader =
    "name,alt_host,use_alt_host,total_bytes,total_files,music_bytes,music_files,"
    "picture_bytes,picture_files,movie_bytes,movie_files,files_bytes,files_files,"
    "doc_bytes,doc_files,other_bytes,other_files";

// Five fixed columns, then a bytes and files pair for each category: 17 with the six categories of
// the header. FillRecord indexes its fields unchecked, so this count has to be verified before it
// runs.
static constexpr int kCsvColumns = 5 + 2 * kCategoryCount;

// The pointer holds only until the next append, since resize may move the bytes.
static MachineRecord* AppendRecord(DatabaseImage& aImage) {
    aImage.resize(aImage.size() + kMachineRecordSize, 0);
    return reinterpret_cast<MachineRecord*>(aImage.data() + aImage.size() - kMachineRecordSize);
}

// Splits one CSV line; a field may be double-quoted, with "" for a quote inside.
static bool SplitCsvLine(const std::string& strLine, std::vector<std::string>& asFields) {
    asFields.assign(1, std::string());
    bool bQuoted = false;
    for (std::size_t i = 0; i < strLine.size(); ++i) {
        char c = strLine[i];
        if (bQuoted) {
            // Within quotes a doubled quote stands for one, and both characters are consumed here;
            // otherwise the second would be taken as the closing quote.
            if (c == '"' && i + 1 < strLine.size() && strLine[i + 1] == '"') {
                asFields.back() += '"';
                ++i;
            } else if (c == '"') {
                bQuoted = false;
            } else {
                asFields.back() += c;
            }
        } else if (c == '"' && asFields.back().empty()) {
            // A quote opens quoting only while the field is still empty; in ab"c it is kept as
            // text.
            bQuoted = true;
        } else if (c == ',') {
            asFields.emplace_back();
        } else {
            asFields.back() += c;
        }
    }
    return !bQuoted;
}

// The whole string must convert, so "12x", a leading space and an empty field fail, as does 1e39,
// too large for a float.
static bool ParseFloat(const std::string& str, float& f) {
    const char* pEnd = str.data() + str.size();
    std::from_chars_result r = std::from_chars(str.data(), pEnd, f);
    return r.ec == std::errc() && r.ptr == pEnd;
}

template <typename T> static bool ParseInteger(const std::string& str, T& n) {
    int nBase = 10;
    std::size_t nSkip = 0;
    // from_chars accepts no 0x prefix, so it is skipped: 0x80 reads "80" in base 16 and gives 128.
    // A bare "0x" stays decimal and fails at the x.
    if (str.size() > 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        nBase = 16;
        nSkip = 2;
    }
    const char* pEnd = str.data() + str.size();
    std::from_chars_result r = std::from_chars(str.data() + nSkip, pEnd, n, nBase);
    return r.ec == std::errc() && r.ptr == pEnd && str.size() > nSkip;
}

// Text fields may fill their width exactly, with no NUL, as the service allows.
static bool PutText(char* pField, std::size_t nWidth, const std::string& str) {
    if (str.size() > nWidth) {
        return false;
    }
    // Writes no NUL: a shorter text is terminated only because the record was zeroed when
    // appended.
    std::memcpy(pField, str.data(), str.size());
    return true;
}

// Stops at the first bad field and names it in strField, which must come in empty: leftover text
// would skip the categories and count as a failure.
static bool FillRecord(const std::vector<std::string>& as, MachineRecord& s,
                       std::string& strField) {
    unsigned int nUseAlt = 0;
    if (!PutText(s.szName, kMachineNameSize, as[0])) {
        strField = "name (longer than 64 bytes)";
    } else if (!PutText(s.szAltHost, kAltHostSize, as[1])) {
        strField = "alt_host (longer than 128 bytes)";
    } else if (!ParseInteger(as[2], nUseAlt) || nUseAlt > 255) {
        strField = "use_alt_host (a byte, 0 to 255)";
    } else if (!ParseFloat(as[3], s.fTotalSize)) {
        strField = "total_bytes";
    } else if (!ParseInteger(as[4], s.nTotalFiles)) {
        strField = "total_files";
    }
    s.bUseAltHost = static_cast<std::uint8_t>(nUseAlt);
    for (int k = 0; k < kCategoryCount && strField.empty(); ++k) {
        // For k = 2 this is 9, so fields 9 and 10 are the movie pair.
        std::size_t iField = 5 + 2 * static_cast<std::size_t>(k);
        if (!ParseFloat(as[iField], s.fCatSize[k])) {
            strField = std::string(kCategoryWords[k]) + "_bytes";
        } else if (!ParseInteger(as[iField + 1], s.nCatFiles[k])) {
            strField = std::string(kCategoryWords[k]) + "_files";
        }
    }
    return strField.empty();
}

// Appends to aImage without clearing it. After a failure the rows already read are still there,
// and so is the record of a row with a bad field.
bool ParseMachinesCsv(const std::string& strText, DatabaseImage& aImage, std::string& strError) {
    std::vector<std::string> asFields;
    std::size_t nLineStart = 0;
    for (int nLine = 1; nLineStart < strText.size(); ++nLine) {
        std::size_t nLineEnd = strText.find('\n', nLineStart);
        if (nLineEnd == std::string::npos) {
            nLineEnd = strText.size();
        }
        std::string strLine = strText.substr(nLineStart, nLineEnd - nLineStart);
        nLineStart = nLineEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        // Skipped lines still count in nLine, so errors give the file's own line numbers. The test
        // precedes splitting, so a name that starts with # has to be quoted.
        if (nLine == 1 || strLine.empty() || strLine[0] == '#') {
            continue; // the header, blank lines and comments
        }
        std::string strWhere = "line " + std::to_string(nLine) + ": ";
        if (!SplitCsvLine(strLine, asFields)) {
            strError = strWhere + "unterminated quoted field";
            return false;
        }
        if (asFields.size() != kCsvColumns) {
            strError = strWhere + std::to_string(asFields.size()) + " fields, expected " +
                       std::to_string(kCsvColumns);
            return false;
        }
        std::string strField;
        if (!FillRecord(asFields, *AppendRecord(aImage), strField)) {
            strError = strWhere + "bad " + strField + ": \"" + asFields[0] + "\"";
            return false;
        }
    }
    return true;
}

// splitmix64: a fixed generator, so a seed gives the same network everywhere.
static std::uint64_t NextRandom(std::uint64_t& nState) {
    std::uint64_t z = (nState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them to the range from 0 to
// just below 1.
static double RandomUnit(std::uint64_t& nState) {
    return static_cast<double>(NextRandom(nState) >> 11) * 0x1p-53;
}

// Sizes from a byte to some terabytes, spread evenly on a log scale. ldexp is exact, so no
// libm's rounding can make the platforms differ.
static float RandomLogScaleSize(std::uint64_t& nState) {
    // Drawn in its own statement: as two arguments of one call, exponent and fraction could be
    // drawn in either order, and platforms could differ. Exponent 20 with fraction 0.5 gives 1.5 *
    // 2^20 = 1572864.
    int nExponent = static_cast<int>(NextRandom(nState) % 42);
    return static_cast<float>(std::ldexp(1.0 + RandomUnit(nState), nExponent));
}

static void GenerateName(std::uint64_t& nState, std::uint32_t i, const DatabaseImage& aImage,
                         char (&szName)[kMachineNameSize]) {
    static constexpr const char* kWords[] = {"ws",    "lab", "srv",    "nas",   "pc",
                                             "media", "dev", "office", "build", "kiosk"};
    // One machine in 25 takes an earlier machine's name in other letter case.
    if (i > 0 && NextRandom(nState) % 25 == 0) {
        // Records 0 to i - 1 are already in the image. The one picked may itself be a swapped
        // copy, and swapping again restores the first spelling, so exact duplicates can occur.
        std::uint32_t iEarlier = static_cast<std::uint32_t>(NextRandom(nState) % i);
        const auto* psEarlier =
            reinterpret_cast<const MachineRecord*>(aImage.data() + iEarlier * kMachineRecordSize);
        std::memcpy(szName, psEarlier->szName, kMachineNameSize);
        for (char& c : szName) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return;
    }
    const char* szWord = kWords[NextRandom(nState) % (sizeof kWords / sizeof kWords[0])];
    std::snprintf(szName, sizeof szName, "%s-%06u", szWord, static_cast<unsigned>(i));
}

void GenerateNetwork(std::uint32_t nMachineCount, std::uint64_t nSeed, DatabaseImage& aImage) {
    std::uint64_t nState = nSeed;
    aImage.clear();
    // Reserves room for every record up front, so that appending never moves the image.
    aImage.reserve(static_cast<std::size_t>(nMachineCount) * kMachineRecordSize);
    for (std::uint32_t i = 0; i < nMachineCount; ++i) {
        char szName[kMachineNameSize] = {};
        GenerateName(nState, i, aImage, szName);
        MachineRecord& s = *AppendRecord(aImage);
        std::memcpy(s.szName, szName, kMachineNameSize);
        if (NextRandom(nState) % 20 == 0) {
            std::snprintf(s.szAltHost, sizeof s.szAltHost, "%s.alt.example", szName);
            s.bUseAltHost = 1;
        }
        for (int k = 0; k < kCategoryCount; ++k) {
            if (NextRandom(nState) % 10 < 3) {
                continue; // shares nothing of this kind
            }
            s.fCatSize[k] = RandomLogScaleSize(nState);
            // One file per 4,000,000 bytes, plus one, truncated: 10,000,000 bytes give 3. The
            // largest sizes, near 2^42, give about 1.1 million.
            s.nCatFiles[k] = static_cast<std::int32_t>(1 + s.fCatSize[k] / 4.0e6f);
            // A float sum in category order; adding in another order could round to another total.
            s.fTotalSize += s.fCatSize[k];
            s.nTotalFiles += s.nCatFiles[k];
        }
    }
}
