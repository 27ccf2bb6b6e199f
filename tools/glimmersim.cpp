// glimmersim: a stand-in for the Glimmerquarry service, holding real segments while a command runs.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "service/service_data.h"
#include "tools/sim_churn.h"
#include "tools/sim_network.h"
#include "tools/sim_process.h"
#include "tools/sim_segment.h"

namespace fs = std::filesystem;

static constexpr int kExitUsage = 2;                      // bad options or input
static constexpr std::size_t kCategorySegmentSize = 4096; // the tool maps but never reads them
static constexpr std::size_t kControlFillSize = 4096;     // one page, as the view will be

static const char kHelp[] =
    "Usage: glimmersim [OPTIONS] -- COMMAND [ARGS...]\n"
    "       glimmersim [OPTIONS] --serve\n"
    "\n"
    "Stands in for the Glimmerquarry service on a machine where none runs. It creates a base\n"
    "directory holding data/SearchMachineDB.dat, the control segment (naming that directory),\n"
    "the twelve category segments and the machine-database segment, runs COMMAND while it holds\n"
    "them, then removes every segment and file it made, also when interrupted (Ctrl-C). It exits\n"
    "with COMMAND's exit status. With --serve it runs no command: it prints one line when the\n"
    "segments are in place and holds them until its standard input ends (Ctrl-D; Ctrl-Z then\n"
    "Enter on Windows) or it is interrupted, so that other programs can use them meanwhile.\n"
    "\n"
    "Machines (one of these):\n"
    "  --machines FILE        CSV, first line a header, then one row a machine:\n"
    "                         name,alt_host,use_alt_host,total_bytes,total_files, then bytes and\n"
    "                         files for music, picture, movie, files, doc and other (17 fields).\n"
    "                         Sizes are bytes (decimal, nan or inf allowed); use_alt_host is a\n"
    "                         byte, 0 to 255 (0x80 style too); a field may be double-quoted.\n"
    "                         Blank lines and lines starting with # are skipped.\n"
    "  --database FILE        a raw database image: 340-byte records back to back\n"
    "  --generate N           N synthetic machines: sizes from bytes to terabytes, some names\n"
    "                         differing from others only by letter case, some alternate hosts\n"
    "  --seed S               seed for --generate (default 1); a seed gives the same network\n"
    "                         on every platform\n"
    "  (none)                 a network of no machines\n"
    "\n"
    "Failure paths, to show the tool's error handling for real:\n"
    "  --no-control           create no control segment\n"
    "  --no-database          create no machine-database segment\n"
    "  --no-segment NAME      create no category segment NAME: music-name, music-dir,\n"
    "                         picture-name, ..., other-dir (repeatable)\n"
    "  --unmappable NAME      create segment NAME (control, database, or a category segment)\n"
    "                         empty, so that it opens but cannot be mapped (POSIX only)\n"
    "  --db-file-bytes N      make SearchMachineDB.dat N bytes long, cut or padded with zeros\n"
    "                         (default: the records' size)\n"
    "  --db-segment-bytes N   make the database segment N bytes (default: the records' size)\n"
    "  --no-db-file           create no SearchMachineDB.dat\n"
    "  --base-dir DIR         use DIR as the base directory (made if missing) instead of a new\n"
    "                         temporary folder; an existing database file there is refused\n"
    "  --control-base TEXT    put TEXT in the control block as the base directory, instead of\n"
    "                         the real one (a path too long, or one that does not exist)\n"
    "  --control-fill         fill the control segment's base directory to the end of its\n"
    "                         page, with no NUL\n"
    "\n"
    "A live service:\n"
    "  --churn                while COMMAND runs (or while serving), keep rewriting random\n"
    "                         records of the database segment as fast as possible: names with\n"
    "                         and without NUL, sizes including NaN, infinities and negatives,\n"
    "                         file counts, the alternate-host byte\n"
    "\n"
    "Segments: on Windows the named file mappings \"Global\\QV72_GlimmerControl\",\n"
    "\"Global\\qv72_musicname\", ... \"Global\\QV72_SearchMachineDB\"; on Linux the POSIX shared\n"
    "memory objects /dev/shm/QV72_GlimmerControl, /dev/shm/qv72_musicname, ... Only one\n"
    "service, real or sample, can hold them at a time.\n"
    "\n"
    "On Windows, creating \"Global\\\" segments needs the right to create global objects\n"
    "(SeCreateGlobalPrivilege): run glimmersim from an elevated (administrator) prompt or as a\n"
    "service. Without it the segments cannot be created and glimmersim says so.\n";

struct SimOptions {
    std::string sMachinesFile;
    std::string sDatabaseFile;
    long long nGenerate = -1;
    unsigned long long nSeed = 1;
    bool bNoControl = false;
    bool bNoDatabase = false;
    bool bNoDbFile = false;
    long long nDbFileBytes = -1;
    long long nDbSegmentBytes = -1;
    std::vector<std::string> asOmit;
    std::vector<std::string> asUnmappable;
    std::string sBaseDir;
    std::string sControlBase;
    bool bControlBaseSet = false;
    bool bControlFill = false;
    bool bChurn = false;
    bool bServe = false;
    std::vector<char*> apCommand;
};

struct CreatedSegment {
    const char* szName;
    SegmentHandle h;
    void* pView;
    std::size_t nSize;
};

// What this run made, so that exactly that is removed again.
static std::vector<CreatedSegment> asCreated;
static std::vector<fs::path> aMadePaths; // removed last first

static void Fail(const std::string& sMessage) {
    std::fprintf(stderr, "glimmersim: %s\n", sMessage.c_str());
}

static void Cleanup() {
    for (CreatedSegment& s : asCreated) {
        DestroySegment(s.szName, s.h, s.pView, s.nSize);
    }
    asCreated.clear();
    for (auto it = aMadePaths.rbegin(); it != aMadePaths.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);
    }
    aMadePaths.clear();
}

template <typename T> static bool ParseNumber(const char* sz, T& n) {
    const char* pEnd = sz + std::strlen(sz);
    std::from_chars_result r = std::from_chars(sz, pEnd, n);
    return r.ec == std::errc() && r.ptr == pEnd && pEnd != sz;
}

// The short names of options: "music-name" for "Global\\qv72_musicname", and so on.
static std::string ShortSegmentName(const char* szSegment) {
    for (int k = 0; k < kCategoryCount; ++k) {
        if (szSegment == kNameSegments[k]) {
            return std::string(kCategoryWords[k]) + "-name";
        }
        if (szSegment == kDirSegments[k]) {
            return std::string(kCategoryWords[k]) + "-dir";
        }
    }
    return szSegment == kControlSegment ? "control" : "database";
}

static bool IsKnownSegment(const std::string& sShort, bool bCategoryOnly) {
    for (int k = 0; k < kCategoryCount; ++k) {
        if (sShort == ShortSegmentName(kNameSegments[k]) ||
            sShort == ShortSegmentName(kDirSegments[k])) {
            return true;
        }
    }
    return !bCategoryOnly && (sShort == "control" || sShort == "database");
}

static bool ParseOptions(int argc, char** argv, SimOptions& s) {
    for (int i = 1; i < argc; ++i) {
        std::string sArg = argv[i];
        const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
        auto Takes = [&](auto& value) {
            if (szValue == nullptr) {
                Fail(sArg + " needs a value");
                return false;
            }
            ++i;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
                value = szValue;
                return true;
            } else {
                if (!ParseNumber(szValue, value) || value < 0) {
                    Fail(sArg + " takes a whole number, not \"" + szValue + "\"");
                    return false;
                }
                return true;
            }
        };
        std::string sValue;
        bool bOk = true;
        if (sArg == "--") {
            s.apCommand.assign(argv + i + 1, argv + argc);
            break;
        } else if (sArg == "--machines") {
            bOk = Takes(s.sMachinesFile);
        } else if (sArg == "--database") {
            bOk = Takes(s.sDatabaseFile);
        } else if (sArg == "--generate") {
            bOk = Takes(s.nGenerate);
        } else if (sArg == "--seed") {
            bOk = Takes(s.nSeed);
        } else if (sArg == "--no-control") {
            s.bNoControl = true;
        } else if (sArg == "--no-database") {
            s.bNoDatabase = true;
        } else if (sArg == "--no-db-file") {
            s.bNoDbFile = true;
        } else if (sArg == "--db-file-bytes") {
            bOk = Takes(s.nDbFileBytes);
        } else if (sArg == "--db-segment-bytes") {
            bOk = Takes(s.nDbSegmentBytes);
        } else if (sArg == "--base-dir") {
            bOk = Takes(s.sBaseDir);
        } else if (sArg == "--control-base") {
            bOk = Takes(s.sControlBase);
            s.bControlBaseSet = true;
        } else if (sArg == "--control-fill") {
            s.bControlFill = true;
        } else if (sArg == "--churn") {
            s.bChurn = true;
        } else if (sArg == "--serve") {
            s.bServe = true;
        } else if (sArg == "--no-segment" || sArg == "--unmappable") {
            bOk = Takes(sValue);
            if (bOk && !IsKnownSegment(sValue, sArg == "--no-segment")) {
                Fail(sArg + ": no segment is called \"" + sValue + "\"");
                return false;
            }
            (sArg == "--no-segment" ? s.asOmit : s.asUnmappable).push_back(sValue);
        } else {
            Fail("unknown option \"" + sArg + "\" (see --help)");
            return false;
        }
        if (!bOk) {
            return false;
        }
    }
    int nSources = !s.sMachinesFile.empty() + !s.sDatabaseFile.empty() + (s.nGenerate >= 0);
    if (nSources > 1) {
        Fail("give at most one of --machines, --database and --generate");
        return false;
    }
    if (s.bServe && !s.apCommand.empty()) {
        Fail("--serve runs no command; give one or the other");
        return false;
    }
    if (!s.bServe && s.apCommand.empty()) {
        Fail("no command to run: glimmersim [OPTIONS] -- COMMAND [ARGS...] (see --help)");
        return false;
    }
    s.apCommand.push_back(nullptr);
    return true;
}

static bool ReadWholeFile(const std::string& sPath, std::string& sText) {
    std::ifstream f(sPath, std::ios::binary);
    if (!f) {
        Fail("cannot read " + sPath);
        return false;
    }
    sText.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

static bool LoadNetwork(const SimOptions& s, DatabaseImage& aImage) {
    std::string sText;
    if (!s.sMachinesFile.empty()) {
        std::string sError;
        if (!ReadWholeFile(s.sMachinesFile, sText)) {
            return false;
        }
        if (!ParseMachinesCsv(sText, aImage, sError)) {
            Fail(s.sMachinesFile + ": " + sError);
            return false;
        }
    } else if (!s.sDatabaseFile.empty()) {
        if (!ReadWholeFile(s.sDatabaseFile, sText)) {
            return false;
        }
        aImage.assign(sText.begin(), sText.end());
    } else if (s.nGenerate >= 0) {
        if (s.nGenerate > INT32_MAX / 2) {
            Fail("--generate: too many machines");
            return false;
        }
        GenerateNetwork(static_cast<std::uint32_t>(s.nGenerate), s.nSeed, aImage);
    }
    return true;
}

static bool Contains(const std::vector<std::string>& as, const std::string& s) {
    for (const std::string& sItem : as) {
        if (sItem == s) {
            return true;
        }
    }
    return false;
}

// Creates one segment holding aContent (zero-filled up to nSize), unless the options leave it
// out or make it unmappable.
static bool MakeSegment(const SimOptions& s, const char* szName, std::size_t nSize,
                        const void* pContent, std::size_t nContent) {
    std::string sShort = ShortSegmentName(szName);
    if (Contains(s.asOmit, sShort)) {
        return true;
    }
    bool bUnmappable = Contains(s.asUnmappable, sShort);
#ifdef _WIN32
    if (bUnmappable) {
        Fail("--unmappable: Windows cannot make a segment that opens but does not map");
        return false;
    }
#endif
    CreatedSegment sSegment = {szName, nullptr, nullptr, bUnmappable ? 0 : nSize};
    sSegment.h = CreateSegment(szName, sSegment.nSize, &sSegment.pView);
    if (sSegment.h == nullptr) {
        Fail(std::string("cannot create segment ") + szName +
             " (is another service running? on Windows, this needs the right to create global "
             "objects)");
        return false;
    }
    if (sSegment.pView != nullptr && nContent > 0) {
        std::memcpy(sSegment.pView, pContent, nContent < nSize ? nContent : nSize);
    }
    asCreated.push_back(sSegment);
    return true;
}

static bool MakeDirectory(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        return true;
    }
    if (!fs::create_directory(p, ec)) {
        Fail("cannot create folder " + p.string() + ": " + ec.message());
        return false;
    }
    aMadePaths.push_back(p);
    return true;
}

static bool MakeBaseDirectory(const SimOptions& s, const DatabaseImage& aImage, fs::path& pBase) {
    if (s.sBaseDir.empty()) {
        std::string sScratch;
        if (!MakeScratchFolder(sScratch)) {
            Fail("cannot create a temporary folder");
            return false;
        }
        pBase = sScratch;
        aMadePaths.push_back(pBase);
    } else {
        std::error_code ec;
        pBase = fs::absolute(s.sBaseDir, ec);
        if (ec || !MakeDirectory(pBase)) {
            return false;
        }
    }
    fs::path pData = pBase / "data";
    if (!MakeDirectory(pData)) {
        return false;
    }
    if (s.bNoDbFile) {
        return true;
    }
    fs::path pFile = pData / kDatabaseFileName;
    std::error_code ec;
    if (fs::exists(pFile, ec)) {
        Fail(pFile.string() + " exists already; it is not replaced");
        return false;
    }
    std::ofstream f(pFile, std::ios::binary);
    aMadePaths.push_back(pFile);
    std::size_t nWrite = aImage.size();
    if (s.nDbFileBytes >= 0 && static_cast<unsigned long long>(s.nDbFileBytes) < nWrite) {
        nWrite = static_cast<std::size_t>(s.nDbFileBytes);
    }
    f.write(reinterpret_cast<const char*>(aImage.data()), static_cast<std::streamsize>(nWrite));
    f.close();
    if (!f) {
        Fail("cannot write " + pFile.string());
        return false;
    }
    if (s.nDbFileBytes > static_cast<long long>(nWrite)) {
        // Sparse where the file system allows: a file of gigabytes costs nothing.
        fs::resize_file(pFile, static_cast<std::uintmax_t>(s.nDbFileBytes), ec);
        if (ec) {
            Fail("cannot extend " + pFile.string() + ": " + ec.message());
            return false;
        }
    }
    return true;
}

static bool MakeService(const SimOptions& s, const DatabaseImage& aImage) {
    fs::path pBase;
    if (!MakeBaseDirectory(s, aImage, pBase)) {
        return false;
    }
    std::string sBase = s.bControlBaseSet ? s.sControlBase : pBase.string();
    std::string aControl(kBaseDirOffset, '\0');
    aControl.append(sBase).push_back('\0');
    if (s.bControlFill) {
        aControl.assign(kControlFillSize, 'x'); // a page: the view ends where the text does
    }
    if (!s.bNoControl &&
        !MakeSegment(s, kControlSegment, aControl.size(), aControl.data(), aControl.size())) {
        return false;
    }
    for (int k = 0; k < kCategoryCount; ++k) {
        if (!MakeSegment(s, kNameSegments[k], kCategorySegmentSize, nullptr, 0) ||
            !MakeSegment(s, kDirSegments[k], kCategorySegmentSize, nullptr, 0)) {
            return false;
        }
    }
    std::size_t nSegment = aImage.size();
    if (s.nDbSegmentBytes >= 0) {
        nSegment = static_cast<std::size_t>(s.nDbSegmentBytes);
    }
    if (nSegment == 0) {
        nSegment = 1; // a Windows mapping cannot be empty
    }
    return s.bNoDatabase ||
           MakeSegment(s, kDatabaseSegment, nSegment, aImage.data(), aImage.size());
}

static const CreatedSegment* FindCreated(const char* szName) {
    for (const CreatedSegment& s : asCreated) {
        if (s.szName == szName && s.pView != nullptr) {
            return &s;
        }
    }
    return nullptr;
}

// Holds the segments until standard input ends or an interrupt comes.
static int Serve() {
    std::printf("glimmersim: serving; end standard input or interrupt to stop\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    SimOptions s;
    DatabaseImage aImage;
    if (!ParseOptions(argc, argv, s) || !LoadNetwork(s, aImage)) {
        return kExitUsage;
    }
    CatchInterrupts();
    int nStatus = kExitUsage;
    if (MakeService(s, aImage)) {
        ChurnWriter sChurn;
        if (s.bChurn) {
            const CreatedSegment* psDatabase = FindCreated(kDatabaseSegment);
            if (psDatabase != nullptr) {
                StartChurn(sChurn, psDatabase->pView, psDatabase->nSize, s.nSeed);
            }
        }
        if (s.bServe) {
            nStatus = Serve();
        } else {
            nStatus = RunChild(s.apCommand.data());
            if (nStatus < 0) {
                Fail(std::string("cannot run ") + s.apCommand[0]);
                nStatus = 127;
            }
        }
        StopChurn(sChurn);
    }
    Cleanup();
    return nStatus;
}
