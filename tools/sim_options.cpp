// The sample service's options, declared once in a table that reads them and writes the help.
#include "tools/sim_options.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "service/service_layout.h"
#include "tools/sim_process.h"
#include "tools/sim_segment.h"

namespace {

// Turns a command line into SimOptions and prints the help, both driven by one table whose rows
// tie an option's spelling to its kind, the member it sets and its help lines. Parsing looks up
// each argument, takes the next one as its value unless the option is a flag, and visits the
// member pointer so that the member's type picks the conversion. Rules between options are checked
// once the whole line is read. What follows "--" becomes the command, closed with a null pointer.
// The first error prints one line and ends the parse, leaving the options partly filled.
enum class OptionKind {
    kHeading,      // a line of the help only
    kNote,         // a row of the help only
    kFlag,         // takes no value
    kText,         // takes any text
    kNumber,       // takes a whole number, 0 or more
    kSegmentName,  // takes the short name of any segment
    kCategoryName, // takes the short name of a category segment
};

using OptionMember =
    std::variant<std::monostate, bool SimOptions::*, std::string SimOptions::*,
                 std::optional<std::string> SimOptions::*, long long SimOptions::*,
                 unsigned long long SimOptions::*, std::vector<std::string> SimOptions::*>;

// The kind and the member's type must agree: eKind decides whether a value is taken from the
// command line, the type of pMember how it is stored. A flag therefore needs a bool member,
// because its value is null and the other conversions would read through it.
struct OptionSpec {
    const char* szName; // the option, or the heading's text
    const char* szArg;  // what the help calls its value; null for none
    OptionKind eKind;
    OptionMember pMember;
    const char* szHelp; // lines; null for an option the usage lines describe
};

constexpr OptionKind kHeading = OptionKind::kHeading;
constexpr OptionKind kFlag = OptionKind::kFlag;
constexpr OptionKind kText = OptionKind::kText;
constexpr OptionKind kNumber = OptionKind::kNumber;

using S = SimOptions;

// In the order of the help.
const OptionSpec kOptions[] = {
    {"Machines (one of these):", nullptr, kHeading, {}, nullptr},
    {"--machines", "FILE", kText, &S::strMachinesFile,
     "CSV, first line a header, then one row a machine:\n"
     "name,alt_host,use_alt_host,total_bytes,total_files, then bytes and\n"
     "files for music, picture, movie, files, doc and other (17 fields).\n"
     "Sizes are bytes (decimal, nan or inf allowed); use_alt_host is a\n"
     "byte, 0 to 255 (0x80 style too); a field may be double-quoted.\n"
     "Blank lines and lines starting with # are skipped."},
    {"--database", "FILE", kText, &S::strDatabaseFile,
     "a raw database image: 340-byte records back to back"},
    {"--generate", "N", kNumber, &S::nGenerate,
     "N synthetic machines: sizes from bytes to terabytes, some names\n"
     "differing from others only by letter case, some alternate hosts"},
    {"--seed", "S", kNumber, &S::nSeed,
     "seed for --generate (default 1); a seed gives the same network\n"
     "on every platform"},
    {"(none)", nullptr, OptionKind::kNote, {}, "a network of no machines"},

    {"Failure paths, to show the tool's error handling for real:", nullptr, kHeading, {}, nullptr},
    {"--no-control", nullptr, kFlag, &S::bNoControl, "create no control segment"},
    {"--no-database", nullptr, kFlag, &S::bNoDatabase, "create no machine-database segment"},
    {"--no-segment", "NAME", OptionKind::kCategoryName, &S::asOmit,
     "create no category segment NAME: music-name, music-dir,\n"
     "picture-name, ..., other-dir (repeatable)"},
    {"--unmappable", "NAME", OptionKind::kSegmentName, &S::asUnmappable,
     "create segment NAME (control, database, or a category segment)\n"
     "empty, so that it opens but cannot be mapped (POSIX only)"},
    {"--db-file-bytes", "N", kNumber, &S::nDbFileBytes,
     "make SearchMachineDB.dat N bytes long, cut or padded with zeros\n"
     "(default: the records' size)"},
    {"--db-segment-bytes", "N", kNumber, &S::nDbSegmentBytes,
     "make the database segment N bytes (default: the records' size)"},
    {"--no-db-file", nullptr, kFlag, &S::bNoDbFile, "create no SearchMachineDB.dat"},
    {"--base-dir", "DIR", kText, &S::strBaseDir,
     "use DIR as the base directory (made if missing) instead of a new\n"
     "temporary folder; an existing database file there is refused"},
    {"--control-base", "TEXT", kText, &S::sControlBase,
     "put TEXT in the control block as the base directory, instead of\n"
     "the real one (a path too long, or one that does not exist)"},
    {"--control-fill", nullptr, kFlag, &S::bControlFill,
     "fill the control segment's base directory to the end of its\n"
     "page, with no NUL"},

    {"A live service:", nullptr, kHeading, {}, nullptr},
    {"--churn", nullptr, kFlag, &S::bChurn,
     "while COMMAND runs (or while serving), keep rewriting random\n"
     "records of the database segment as fast as possible: names with\n"
     "and without NUL, sizes including NaN, infinities and negatives,\n"
     "file counts, the alternate-host byte"},
    {"--shrink-control", nullptr, kFlag, &S::bShrinkControl,
     "while COMMAND runs (or while serving), keep truncating the\n"
     "control segment to 0 bytes and restoring its size and contents,\n"
     "as fast as possible (POSIX only)"},
    {"--serve", nullptr, kFlag, &S::bServe, nullptr},
};

// Printed as it stands, ahead of the table. It describes --serve, which is why that row has no
// help lines.
const char kUsage[] =
    "Usage: glimmersim [OPTIONS] -- COMMAND [ARGS...]\n"
    "       glimmersim [OPTIONS] --serve\n"
    "\n"
    "Stands in for the Glimmerquarry service on a machine where none runs. It creates a base\n"
    "directory holding data/SearchMachineDB.dat, the control segment (naming that directory),\n"
    "the twelve category segments and the machine-database segment, runs COMMAND while it holds\n"
    "them, then removes every segment and file it made, also when interrupted (Ctrl-C). It exits\n"
    "with COMMAND's exit status. With --serve it runs no command: it prints one line when the\n"
    "segments are in place and holds them until its standard input ends (Ctrl-D; Ctrl-Z then\n"
    "Enter on Windows) or it is interrupted, so that other programs can use them meanwhile.\n";

const char kSegmentsHelp[] =
    "Segments: on Windows the named file mappings \"Global\\QV72_GlimmerControl\",\n"
    "\"Global\\qv72_musicname\", ... \"Global\\QV72_SearchMachineDB\"; on Linux the POSIX shared\n"
    "memory objects /dev/shm/QV72_GlimmerControl, /dev/shm/qv72_musicname, ... Only one\n"
    "service, real or sample, can hold them at a time.\n"
    "\n"
    "On Windows, creating \"Global\\\" segments needs the right to create global objects\n"
    "(SeCreateGlobalPrivilege): run glimmersim from an elevated (administrator) prompt or as a\n"
    "service. Without it the segments cannot be created and glimmersim says so.\n";

// Counted from 0: 25 characters come before the description.
constexpr std::size_t kHelpColumn = 25; // where an option's description starts

// One option of the help: its name and value, then its lines, all but the first indented.
void PrintOptionHelp(const OptionSpec& o) {
    std::string strLead = std::string("  ") + o.szName;
    if (o.szArg != nullptr) {
        strLead += std::string(" ") + o.szArg;
    }
    // Pads the lead to 23 characters, and two more spaces reach the help column: "  --machines
    // FILE" is 17 long and gets 6, then 2. A longer lead keeps its full length, as a plain resize
    // to 23 would cut it, and its description starts further right.
    strLead.resize(kHelpColumn - 2 > strLead.size() ? kHelpColumn - 2 : strLead.size(), ' ');
    std::string strText = strLead + "  ";
    // Needs help text that is not null, which PrintHelp checks. The text should not end in a
    // newline, since each newline is followed by the indent and another would be printed at the
    // end.
    for (const char* p = o.szHelp; *p != '\0'; ++p) {
        strText += *p;
        if (*p == '\n') {
            strText.append(kHelpColumn, ' ');
        }
    }
    std::printf("%s\n", strText.c_str());
}

// Compares with what ShortSegmentName gives for each category segment, so the names accepted here
// cannot drift from the names it produces.
bool IsKnownSegment(const std::string& strShort, bool bCategoryOnly) {
    for (int k = 0; k < kCategoryCount; ++k) {
        if (strShort == ShortSegmentName(kNameSegments[k]) ||
            strShort == ShortSegmentName(kDirSegments[k])) {
            return true;
        }
    }
    // The two segments outside the categories count only where any segment may be named, as for
    // --unmappable; --no-segment refuses them.
    return !bCategoryOnly && (strShort == "control" || strShort == "database");
}

// Storing a value, by the type of the member it goes to.
struct ValueStore {
    // Gives the option's name for error lines and its kind for the choice of segment names.
    const OptionSpec& o;
    // Null for a flag, whose bool overload never reads it.
    const char* szValue;

    // Headings and notes have no member and FindOption never returns them, but std::visit needs an
    // overload for every alternative.
    bool operator()(std::monostate, SimOptions&) const { return true; }
    // Giving a flag twice changes nothing, and no option sets one back to false.
    bool operator()(bool S::*pb, SimOptions& s) const {
        s.*pb = true;
        return true;
    }
    // A repeated option replaces the earlier value; only the list members below add up.
    bool operator()(std::string S::*ps, SimOptions& s) const {
        s.*ps = szValue;
        return true;
    }
    // An optional tells a text that was given, even an empty one, from none at all.
    bool operator()(std::optional<std::string> S::*ps, SimOptions& s) const {
        s.*ps = szValue;
        return true;
    }
    // Serves both number types; the other members match the plain overloads, which win over a
    // template.
    template <typename T> bool operator()(T S::*pn, SimOptions& s) const {
        const char* pEnd = szValue + std::strlen(szValue);
        std::from_chars_result r = std::from_chars(szValue, pEnd, s.*pn);
        bool bNegative = false;
        if constexpr (std::is_signed_v<T>) {
            // Refuses a minus sign for signed members, where -1 already means that the option was
            // not given. For unsigned ones from_chars does not accept the sign in the first place.
            bNegative = s.*pn < 0;
        }
        // The number must fill the whole value: "12k" stops at the k and is refused, as are a
        // leading space or plus sign and a number too large for the type.
        if (r.ec != std::errc() || r.ptr != pEnd || pEnd == szValue || bNegative) {
            PrintError(std::string(o.szName) + " takes a whole number, not \"" + szValue + "\"");
            return false;
        }
        return true;
    }
    bool operator()(std::vector<std::string> S::*pas, SimOptions& s) const {
        // The kind narrows the choice: "control" passes for --unmappable but not for --no-segment.
        // Repeats of a valid name are kept.
        if (!IsKnownSegment(szValue, o.eKind == OptionKind::kCategoryName)) {
            PrintError(std::string(o.szName) + ": no segment is called \"" + szValue + "\"");
            return false;
        }
        (s.*pas).push_back(szValue);
        return true;
    }
};

// Matches whole arguments only, so "--seed=5" is unknown. The result points into the static table
// and stays valid for the whole run.
const OptionSpec* FindOption(const char* szArg) {
    for (const OptionSpec& o : kOptions) {
        // The names of headings and notes are text for the help; without this test "(none)" typed
        // as an argument would be taken for an option.
        if (o.eKind != kHeading && o.eKind != OptionKind::kNote &&
            std::strcmp(o.szName, szArg) == 0) {
            return &o;
        }
    }
    return nullptr;
}

// The rules between options, once all are read.
bool CheckOptions(const SimOptions& s) {
    // Adds up truth values. A count of 0 is a source too, since -1 stands for none: --generate 0
    // together with --database FILE makes 2 and is refused. An empty file name counts as not
    // given.
    int nSources = !s.strMachinesFile.empty() + !s.strDatabaseFile.empty() + (s.nGenerate >= 0);
    if (nSources > 1) {
        PrintError("give at most one of --machines, --database and --generate");
        return false;
    }
    if (s.bShrinkControl && !kSegmentsResizable) {
        PrintError("--shrink-control: Windows cannot change a segment's size once it is made");
        return false;
    }
    // Tests the command while it still lacks its closing null, so empty really means that there is
    // none.
    if (s.bServe && !s.apCommand.empty()) {
        PrintError("--serve runs no command; give one or the other");
        return false;
    }
    if (!s.bServe && s.apCommand.empty()) {
        PrintError("no command to run: glimmersim [OPTIONS] -- COMMAND [ARGS...] (see --help)");
        return false;
    }
    return true;
}

} // namespace

// A separate scan, because the table has no --help row and ParseOptions would call it unknown; run
// this first. It stops at "--", so in "-- tool --help" the option belongs to the command. It does
// not tell options from their values, so --help counts even where a value is expected.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

void PrintHelp() {
    std::fputs(kUsage, stdout);
    for (const OptionSpec& o : kOptions) {
        if (o.eKind == kHeading) {
            std::printf("\n%s\n", o.szName);
        } else if (o.szHelp != nullptr) {
            PrintOptionHelp(o);
        }
    }
    std::printf("\n%s", kSegmentsHelp);
}

// Works from left to right, so a later value of the same option wins. When it fails, s may hold
// some of the options and must not be used.
bool ParseOptions(int argc, char** argv, SimOptions& s) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            // Keeps argv's own pointers, not copies, so argv must outlive s. With nothing after
            // "--" the command stays empty.
            s.apCommand.assign(argv + i + 1, argv + argc);
            break;
        }
        const OptionSpec* psOption = FindOption(argv[i]);
        if (psOption == nullptr) {
            PrintError(std::string("unknown option \"") + argv[i] + "\" (see --help)");
            return false;
        }
        const char* szValue = nullptr;
        if (psOption->eKind != kFlag) {
            // Whatever comes next is taken as the value, even if it looks like an option; only the
            // end of the line counts as a missing one.
            if (i + 1 == argc) {
                PrintError(std::string(argv[i]) + " needs a value");
                return false;
            }
            // Moves i on to the value, so the loop does not read it as an option and the code page
            // check below gets the value's index.
            szValue = argv[++i];
        }
        // A '?' in place of a character would name another folder than the one given.
        if (std::strcmp(psOption->szName, "--base-dir") == 0 && !ArgumentInCodePage(i)) {
            PrintError(std::string("--base-dir ") + szValue +
                       " has characters the ANSI code page lacks");
            return false;
        }
        ValueStore sStore = {*psOption, szValue};
        // Calls the ValueStore overload for the type of member this row points to; that overload
        // has already printed the error when it returns false.
        if (!std::visit([&](auto pMember) { return sStore(pMember, s); }, psOption->pMember)) {
            return false;
        }
    }
    if (!CheckOptions(s)) {
        return false;
    }
    // Added only after CheckOptions, which tests for an empty command. From here on the list is
    // never empty: with --serve it holds just the null.
    s.apCommand.push_back(nullptr);
    return true;
}

std::string ShortSegmentName(const char* szSegment) {
    // NOTE: names compared as text: the same literal can have another address in another file
    // (mingw-w64 does not merge them).
    for (int k = 0; k < kCategoryCount; ++k) {
        if (std::strcmp(szSegment, kNameSegments[k]) == 0) {
            // For the first category's name segment this gives "music-name", the form that the
            // options take and the help shows.
            return std::string(kCategoryWords[k]) + "-name";
        }
        if (std::strcmp(szSegment, kDirSegments[k]) == 0) {
            return std::string(kCategoryWords[k]) + "-dir";
        }
    }
    // Any name that matches nothing else comes out as "database", so callers must pass one of the
    // service's own segment names.
    return std::strcmp(szSegment, kControlSegment) == 0 ? "control" : "database";
}

// Adds the newline itself, so messages come without one. The text goes through %s, so a percent
// sign in a user's value prints as it is.
void PrintError(const std::string& strMessage) {
    std::fprintf(stderr, "glimmersim: %s\n", strMessage.c_str());
}
