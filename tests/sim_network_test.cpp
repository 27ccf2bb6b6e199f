// The sample service's machines file and generator.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "service/service_data.h"
#include "tools/sim_network.h"
#include "tools/sim_process.h"

namespace {

// Checks that CSV text becomes a flat image of fixed-size machine records, that a bad row is
// refused with an exact message, that the generator repeats its bytes for the same count and seed,
// and that base paths get their long form. The parser and the generator both fill a DatabaseImage,
// which the tests read in place through RecordAt or hash whole. RecordAt checks no bounds, so a
// test asserts the image's size before it reads a record.
const MachineRecord& RecordAt(const DatabaseImage& aImage, std::size_t i) {
    return *reinterpret_cast<const MachineRecord*>(aImage.data() + i * kMachineRecordSize);
}

TEST(ParseMachinesCsv, FillsEveryFieldOfTheRecord) {
    // The comment line and the blank line give no record, so two rows make exactly two. The first
    // name is quoted because it holds a comma; its doubled quotes must come out single.
    std::string strText =
        std::string(kMachinesCsvHeader) +
        "\r\n# a comment\n\n"
        "\"<b>x</b>, \"\"quoted\"\"\",alt.example,0x80,1610612736,7,1,2,3,4,5,6,7,8,9,"
        "10,11,12\n" +
        std::string(64, 'n') + ",,0,nan,0,-1,0,0,0,0,0,0,0,0,0,inf,0\n";
    DatabaseImage aImage;
    std::string strError;
    ASSERT_TRUE(ParseMachinesCsv(strText, aImage, strError)) << strError;
    ASSERT_EQ(aImage.size(), 2 * kMachineRecordSize);
    const MachineRecord& s = RecordAt(aImage, 0);
    EXPECT_STREQ(s.szName, "<b>x</b>, \"quoted\"");
    EXPECT_STREQ(s.szAltHost, "alt.example");
    EXPECT_EQ(s.bUseAltHost, 0x80);
    EXPECT_EQ(s.fTotalSize, 1610612736.0f);
    EXPECT_EQ(s.nTotalFiles, 7);
    // Size and file count alternate in the row's last twelve fields, 1 to 12, so a swapped or
    // shifted column shows: k = 2 must read size 5 and 6 files.
    for (int k = 0; k < kCategoryCount; ++k) {
        EXPECT_EQ(s.fCatSize[k], static_cast<float>(2 * k + 1));
        EXPECT_EQ(s.nCatFiles[k], 2 * k + 2);
    }
    const MachineRecord& sFull = RecordAt(aImage, 1);
    // A 64-byte name leaves no room for a NUL, so the length is given; reading it as a C string
    // would run on into the next field.
    EXPECT_EQ(std::string(sFull.szName, kMachineNameSize), std::string(64, 'n'));
    EXPECT_EQ(sFull.szAltHost[0], '\0');
    // A NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(sFull.fTotalSize != sFull.fTotalSize);
    EXPECT_EQ(sFull.fCatSize[0], -1.0f);
}

// The row is named by its line and its machine, the first field; the field by its column.
TEST(ParseMachinesCsv, NamesTheLineAndFieldOfABadRow) {
    struct {
        const char* szRow;
        const char* szError;
    } aCases[] = {
        {"a,b,0,1,1", "line 2: 5 fields, expected 17"},
        {"a,b,256,1,1,0,0,0,0,0,0,0,0,0,0,0,0",
         "line 2: bad use_alt_host (a byte, 0 to 255): \"a\""},
        {"a,b,0,lots,1,0,0,0,0,0,0,0,0,0,0,0,0", "line 2: bad total_bytes: \"a\""},
        {"a,b,0,1,1,0,0,0,0,0,x,0,0,0,0,0,0", "line 2: bad movie_files: \"a\""},
        {"\"a,b,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0", "line 2: unterminated quoted field"},
    };
    for (const auto& c : aCases) {
        DatabaseImage aImage;
        std::string strError;
        EXPECT_FALSE(ParseMachinesCsv(std::string("header\n") + c.szRow + "\n", aImage, strError));
        EXPECT_EQ(strError, c.szError);
    }
    DatabaseImage aImage;
    std::string strError;
    // One byte past the 64 that fit: the row is refused, not cut short.
    EXPECT_FALSE(ParseMachinesCsv(
        "header\n" + std::string(65, 'n') + ",,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0\n", aImage, strError));
    EXPECT_EQ(strError,
              "line 2: bad name (longer than 64 bytes): \"" + std::string(65, 'n') + "\"");
}

TEST(GenerateNetwork, IsFixedBySeedAndHasNamesDifferingOnlyByCase) {
    DatabaseImage aFirst, aAgain, aOther;
    GenerateNetwork(500, 7, aFirst);
    GenerateNetwork(500, 7, aAgain);
    GenerateNetwork(500, 8, aOther);
    EXPECT_EQ(aFirst, aAgain);
    EXPECT_NE(aFirst, aOther);
    ASSERT_EQ(aFirst.size(), 500 * kMachineRecordSize);
    std::set<std::string> asExact, asFolded;
    for (std::size_t i = 0; i < 500; ++i) {
        std::string strName = RecordAt(aFirst, i).szName;
        asExact.insert(strName);
        // The cast comes first because std::tolower is undefined for negative values, which a
        // plain char may hold.
        for (char& c : strName) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        asFolded.insert(strName);
    }
    // Both sets drop exact repeats, so only names that differ by case make the folded set smaller:
    // "Ab", "ab", "ab" would give 2 exact and 1 folded.
    EXPECT_LT(asFolded.size(), asExact.size());
}

// FNV-1a: enough to notice any changed byte of a recorded network.
std::uint64_t HashBytes(const DatabaseImage& aImage) {
    std::uint64_t nHash = 0xcbf29ce484222325ull;
    for (unsigned char c : aImage) {
        // XOR comes before the multiplication, and the unsigned product wraps at 64 bits; the
        // other order gives different hashes.
        nHash = (nHash ^ c) * 0x100000001b3ull;
    }
    return nHash;
}

// Recorded once; the same bytes on every platform and after every change to the generator's code.
TEST(GenerateNetwork, GivesTheRecordedBytes) {
    struct {
        std::uint32_t nCount;
        std::uint64_t nSeed;
        std::uint64_t nHash;
    } aCases[] = {
        {1, 7, 0xe067dabf3df2d630ull},
        {1000, 1, 0x7cdaafb0576a4923ull},
        {1000, 7, 0x5142f95467d1e484ull},
    };
    for (const auto& c : aCases) {
        DatabaseImage aImage;
        GenerateNetwork(c.nCount, c.nSeed, aImage);
        EXPECT_EQ(HashBytes(aImage), c.nHash) << c.nCount << " machines, seed " << c.nSeed;
    }
}

// The base directory's long form, which the sample service makes its files through: a share's
// two backslashes kept, "." and ".." resolved, a "\\?\" path as it is.
TEST(LongPathForm, KeepsAShareAndResolvesDots) {
#ifdef _WIN32
    struct Case {
        const wchar_t* wszGiven;
        const wchar_t* wszLong;
    };
    // In the second case ".." cancels "a" and "." drops out, leaving b\base behind the share.
    const Case aCases[] = {
        {L"\\\\srv\\share\\base", L"\\\\?\\UNC\\srv\\share\\base"},
        {L"\\\\srv\\share\\a\\..\\b\\.\\base", L"\\\\?\\UNC\\srv\\share\\b\\base"},
        {L"//srv/share/base", L"\\\\?\\UNC\\srv\\share\\base"},
        {L"C:\\x\\.\\y\\..\\base", L"\\\\?\\C:\\x\\base"},
        {L"\\\\?\\C:\\x\\..\\base", L"\\\\?\\C:\\x\\..\\base"},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(LongPathForm(c.wszGiven).wstring(), std::wstring(c.wszLong))
            << std::filesystem::path(c.wszGiven).string();
    }
#else
    EXPECT_EQ(LongPathForm("/srv/base/../x").string(), "/srv/base/../x");
#endif
}

} // namespace
