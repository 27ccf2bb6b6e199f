// The rules the fuzz targets hold the tool to.
#include "tests/fuzz/fuzz_checks.h"
#include "output/gigabytes.h"
#include "output/gigabytes_reference.h"

#include <algorithm>
#include <cstring>

#include "report/page_template.h"
#include "service/service_data.h"
#include "tests/support/test_support.h"

// Runs machine records through the tallies and compares the rankings, sums and text that come out
// with a slower second calculation, aborting at the first difference. RecordsFrom turns input
// bytes into records that carry their own index, CheckAllAndVerify tallies them and tests the
// result, and VerifyListLines then reads what that call left in sCategory and sAll. Text passes
// through one reused temporary file: StartCapture rewinds it, the code being tested writes, and
// EndCapture flushes and reads it back, so one capture must end before the next starts.
TextOutput& StartCapture(CapturedOutput& sCapture) {
    if (sCapture.pFile == nullptr) {
        sCapture.pFile = std::tmpfile();
        sCapture.psOut = new TextOutput;
        FUZZ_CHECK(sCapture.pFile != nullptr);
    }
    // The last capture ended by reading, and a C stream open for update needs a reposition before
    // it may switch back to writing.
    std::rewind(sCapture.pFile);
    InitTextOutput(*sCapture.psOut, sCapture.pFile, false);
    return *sCapture.psOut;
}

std::string EndCapture(CapturedOutput& sCapture) {
    FUZZ_CHECK(FlushTextOutput(*sCapture.psOut));
    // The file is rewound between captures but not cut, so a longer earlier text can still lie
    // past this point; the position after the flush, not the file's size, is this text's length.
    long nLength = std::ftell(sCapture.pFile);
    std::string strText(static_cast<std::size_t>(nLength), '\0');
    std::rewind(sCapture.pFile);
    FUZZ_CHECK(std::fread(strText.data(), 1, strText.size(), sCapture.pFile) == strText.size());
    return strText;
}

std::vector<MachineRecord> RecordsFrom(const std::uint8_t* pData, std::size_t nSize) {
    std::vector<MachineRecord> aRecords(nSize / kMachineRecordSize);
    // With no whole record there is nothing to copy, and an empty vector's data() may be null,
    // which memcpy must not be given.
    if (!aRecords.empty()) {
        std::memcpy(aRecords.data(), pData, aRecords.size() * kMachineRecordSize);
    }
    // The index overwrites whatever the input had in these bytes, so two records that are
    // otherwise identical can still be told apart once they are ranked.
    for (std::uint32_t i = 0; i < aRecords.size(); ++i) {
        std::memcpy(aRecords[i].abUnread0, &i, sizeof i);
    }
    return aRecords;
}

// The serial RecordsFrom put in the bytes the tool never reads: which record a copy is of.
static std::uint32_t SerialOf(const MachineRecord& s) {
    std::uint32_t i;
    std::memcpy(&i, s.abUnread0, sizeof i);
    return i;
}

static std::string Gigabytes(float fBytes) {
    char acText[kGigabytesTextMax];
    return std::string(acText, FormatGigabytesSlow(acText, fBytes));
}

// A name can fill its field with no terminating zero, so its length is bounded by the field's
// width.
static std::string BoundedText(const char* p, std::size_t nWidth) {
    return std::string(p, BoundedLength(p, nWidth));
}

// The same sum; of two NaN operands, which one a sum carries on is the compiler's choice.
static bool SameSum(float fA, float fB) {
    // Only a NaN differs from itself. All other values are compared by their bits, so 0.0 and -0.0
    // count as different.
    return (fA != fA && fB != fB) || std::memcmp(&fA, &fB, sizeof fA) == 0;
}

// Compares the ranking with the literal one bit for bit, then tests the ranking's own rules
// without it, so that a mistake shared by both can still be caught. The sums are left to the
// caller, as sLiteral's are not compared here.
static void VerifyTally(const CategoryStats& s, const CategoryStats& sLiteral,
                        const std::vector<MachineRecord>& aRecords) {
    FUZZ_CHECK(std::memcmp(s.fTopSize, sLiteral.fTopSize, sizeof s.fTopSize) == 0);
    FUZZ_CHECK(std::memcmp(s.asTopMachine, sLiteral.asTopMachine, sizeof s.asTopMachine) == 0);
    static const MachineRecord sEmpty = {};
    for (int i = 0; i < kTopTenSize; ++i) {
        if (s.fTopSize[i] == 0.0f) {
            // No empty slot before a filled one.
            for (int j = i; j < kTopTenSize; ++j) {
                FUZZ_CHECK(s.fTopSize[j] == 0.0f &&
                           std::memcmp(&s.asTopMachine[j], &sEmpty, sizeof sEmpty) == 0);
            }
            break;
        }
        // A NaN gets past the test for an empty slot, as it does not equal 0.0, but fails here, as
        // does a negative size.
        FUZZ_CHECK(s.fTopSize[i] > 0.0f);
        std::uint32_t iRecord = SerialOf(s.asTopMachine[i]);
        // The bound comes before the index is used: a damaged copy could hold any serial. The
        // compare after it shows the slot holds one whole input record.
        FUZZ_CHECK(iRecord < aRecords.size());
        FUZZ_CHECK(std::memcmp(&s.asTopMachine[i], &aRecords[iRecord], sizeof sEmpty) == 0);
        if (i > 0) {
            FUZZ_CHECK(s.fTopSize[i - 1] >= s.fTopSize[i]);
        }
        // Two of one name: the upper one came later, or the name rule would have stopped it.
        for (int j = i + 1; j < kTopTenSize && s.fTopSize[j] != 0.0f; ++j) {
            if (SameMachineName(s.asTopMachine[i].szName, s.asTopMachine[j].szName)) {
                FUZZ_CHECK(iRecord > SerialOf(s.asTopMachine[j]));
            }
        }
    }
}

void CheckAllAndVerify(const std::vector<MachineRecord>& aRecords, CapturedOutput& sCapture) {
    ResetTallies();
    nMachines = CountMachines(static_cast<std::int64_t>(aRecords.size() * kMachineRecordSize),
                              aRecords.size() * kMachineRecordSize);
    FUZZ_CHECK(static_cast<std::size_t>(nMachines) == aRecords.size());
    // The extra last element, at index kCategoryCount, stands for sAll; the loops below use that
    // index the same way.
    CategoryStats asLiteral[kCategoryCount + 1] = {};
    std::int64_t anFiles[kCategoryCount + 1] = {};
    float afSize[kCategoryCount + 1] = {};
    std::string strExpected;
    TextOutput& sOut = StartCapture(sCapture);
    // A run of records at a time, as the walk checks its chunks; the runs' length varies.
    std::size_t nRun = 1 + aRecords.size() % 5;
    // With 13 records nRun is 1 + 3 = 4 and the runs are 4, 4, 4 and 1; std::min keeps the last
    // from reading past the end.
    for (std::size_t i = 0; i < aRecords.size(); i += nRun) {
        CheckMachines(&aRecords[i], static_cast<std::int32_t>(std::min(nRun, aRecords.size() - i)),
                      sOut);
    }
    for (const MachineRecord& sRecord : aRecords) {
        for (int k = 0; k <= kCategoryCount; ++k) {
            bool bAll = k == kCategoryCount;
            float fSize = bAll ? sRecord.fTotalSize : sRecord.fCatSize[k];
            std::int32_t nFiles = bAll ? sRecord.nTotalFiles : sRecord.nCatFiles[k];
            LiteralAddToTopTen(asLiteral[k], &sRecord, fSize);
            anFiles[k] += nFiles;
            // Float sums depend on the order of adding, so this must add in record order for the
            // bits to match.
            afSize[k] = afSize[k] + fSize;
        }
        std::string strName = BoundedText(sRecord.szName, kMachineNameSize);
        // Control bytes as '?', and a C1 control's UTF-8 form as "??" (the capture is no terminal).
        for (std::size_t i = 0; i < strName.size(); ++i) {
            // Where char is signed, a byte from 0x80 up would be negative and pass for a control
            // byte below 0x20.
            auto b = static_cast<unsigned char>(strName[i]);
            if (b < 0x20 || b == 0x7F) {
                strName[i] = '?';
            } else if (b >= 0x80 && b <= 0x9F && i > 0 &&
                       static_cast<unsigned char>(strName[i - 1]) == 0xC2) {
                strName[i - 1] = '?';
                strName[i] = '?';
            }
        }
        strExpected +=
            "Checked " + strName + " (" + Gigabytes(sRecord.fTotalSize) + " GB shared)\n";
    }
    FUZZ_CHECK(EndCapture(sCapture) == strExpected);
    for (int k = 0; k <= kCategoryCount; ++k) {
        const CategoryStats& s = k == kCategoryCount ? sAll : sCategory[k];
        VerifyTally(s, asLiteral[k], aRecords);
        FUZZ_CHECK(s.nFiles == anFiles[k]);
        FUZZ_CHECK(SameSum(s.fSize, afSize[k]));
    }
}

// Working a character at a time, it never escapes the '&' of an entity it has just added.
static std::string Escaped(const std::string& str) {
    std::string strOut;
    for (char c : str) {
        switch (c) {
        case '&':
            strOut += "&amp;";
            break;
        case '<':
            strOut += "&lt;";
            break;
        case '>':
            strOut += "&gt;";
            break;
        case '"':
            strOut += "&quot;";
            break;
        case '\'':
            strOut += "&#39;";
            break;
        default:
            strOut += c;
        }
    }
    return strOut;
}

void VerifyListLines(CapturedOutput& sCapture) {
    for (int k = 0; k <= kCategoryCount; ++k) {
        const CategoryStats& s = k == kCategoryCount ? sAll : sCategory[k];
        TextOutput& sOut = StartCapture(sCapture);
        PrintTopTen(s, sOut);
        std::string strLines = EndCapture(sCapture);
        std::string strExpected;
        std::size_t nFilled = 0;
        for (int i = 0; i < kTopTenSize && s.fTopSize[i] != 0.0f; ++i, ++nFilled) {
            const MachineRecord& r = s.asTopMachine[i];
            // The alternate host changes only the link's target; the text shown is szName either
            // way.
            std::string strHost = r.bUseAltHost != 0 ? BoundedText(r.szAltHost, kAltHostSize)
                                                     : BoundedText(r.szName, kMachineNameSize);
            strExpected += std::to_string(i + 1) + ". <A HREF=\"file:\\\\" + Escaped(strHost) +
                           "\">" + Escaped(BoundedText(r.szName, kMachineNameSize)) + "</A> (" +
                           Gigabytes(s.fTopSize[i]) + " GB)<BR>\n";
        }
        FUZZ_CHECK(strLines == strExpected);
        // Machine texts can add no markup: angle brackets and quotes come only from the format.
        std::size_t nAngles = 0, nQuotes = 0;
        for (char c : strLines) {
            nAngles += c == '<' || c == '>';
            nQuotes += c == '"' || c == '\'';
        }
        // A line has three tags, the link's opening and closing and the line break, so six angle
        // brackets, and two quotes around the address: ten filled slots give 60 and 20.
        FUZZ_CHECK(nAngles == 6 * nFilled);
        FUZZ_CHECK(nQuotes == 2 * nFilled);
    }
}
