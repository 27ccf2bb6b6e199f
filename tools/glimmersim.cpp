// glimmersim: a stand-in for the Glimmerquarry service, holding real segments while a command runs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "service/service_layout.h"
#include "tools/sim_churn.h"
#include "tools/sim_network.h"
#include "tools/sim_options.h"
#include "tools/sim_process.h"
#include "tools/sim_segment.h"

namespace fs = std::filesystem;

static constexpr int kExitUsage = 2;                      // bad options or input
static constexpr std::size_t kCategorySegmentSize = 4096; // the tool maps but never reads them
static constexpr std::size_t kControlFillSize = 4096;     // one page, as the view will be

struct CreatedSegment {
    const char* szName;
    SegmentHandle h;
    void* pView;
    std::size_t nSize;
};

// What this run made, so that exactly that is removed again.
static std::vector<CreatedSegment> asCreated;
static std::vector<fs::path> apathMade; // removed last first

static void Cleanup() {
    for (CreatedSegment& s : asCreated) {
        DestroySegment(s.szName, s.h, s.pView, s.nSize);
    }
    asCreated.clear();
    for (auto it = apathMade.rbegin(); it != apathMade.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);
    }
    apathMade.clear();
}

static bool ReadWholeFile(const std::string& strPath, std::string& strText) {
    std::ifstream f(strPath, std::ios::binary);
    if (!f) {
        PrintError("cannot read " + strPath);
        return false;
    }
    strText.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

static bool LoadNetwork(const SimOptions& s, DatabaseImage& aImage) {
    std::string strText;
    if (!s.strMachinesFile.empty()) {
        std::string strError;
        if (!ReadWholeFile(s.strMachinesFile, strText)) {
            return false;
        }
        if (!ParseMachinesCsv(strText, aImage, strError)) {
            PrintError(s.strMachinesFile + ": " + strError);
            return false;
        }
    } else if (!s.strDatabaseFile.empty()) {
        if (!ReadWholeFile(s.strDatabaseFile, strText)) {
            return false;
        }
        aImage.assign(strText.begin(), strText.end());
    } else if (s.nGenerate >= 0) {
        if (s.nGenerate > INT32_MAX / 2) {
            PrintError("--generate: too many machines");
            return false;
        }
        GenerateNetwork(static_cast<std::uint32_t>(s.nGenerate), s.nSeed, aImage);
    }
    return true;
}

static bool Contains(const std::vector<std::string>& astr, const std::string& str) {
    for (const std::string& strItem : astr) {
        if (strItem == str) {
            return true;
        }
    }
    return false;
}

// Creates one segment holding aContent (zero-filled up to nSize), unless the options leave it
// out or make it unmappable.
static bool MakeSegment(const SimOptions& s, const char* szName, std::size_t nSize,
                        const void* pContent, std::size_t nContent) {
    std::string strShort = ShortSegmentName(szName);
    if (Contains(s.asOmit, strShort)) {
        return true;
    }
    bool bUnmappable = Contains(s.asUnmappable, strShort);
    if (bUnmappable && !kEmptySegmentsPossible) {
        PrintError("--unmappable: Windows cannot make a segment that opens but does not map");
        return false;
    }
    CreatedSegment sSegment = {szName, nullptr, nullptr, bUnmappable ? 0 : nSize};
    sSegment.h = CreateSegment(szName, sSegment.nSize, &sSegment.pView);
    if (sSegment.h == nullptr) {
        PrintError(
            std::string("cannot create segment ") + szName +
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

static bool MakeDirectory(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return true;
    }
    if (!fs::create_directory(path, ec)) {
        PrintError("cannot create folder " + path.string() + ": " + ec.message());
        return false;
    }
    apathMade.push_back(path);
    return true;
}

// The folder and those above it that are missing, each one made removed again afterwards.
static bool MakeDirectories(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return true;
    }
    fs::path pathParent = path.parent_path();
    if (pathParent != path && !pathParent.empty() && !MakeDirectories(pathParent)) {
        return false;
    }
    return MakeDirectory(path);
}

// The base directory (given, or a new temporary folder) and its data folder. The control block
// gets strBase, its text; the files are made through pathBase's long form, so that any length
// works.
static bool MakeBaseDirectory(const SimOptions& s, fs::path& pathBase, std::string& strBase) {
    if (s.strBaseDir.empty()) {
        std::string strScratch;
        if (!MakeScratchFolder(strScratch)) {
            PrintError("cannot create a temporary folder");
            return false;
        }
        if (!AbsoluteBaseDir(strScratch, pathBase, strBase)) {
            return false;
        }
        apathMade.push_back(pathBase);
    } else if (!AbsoluteBaseDir(s.strBaseDir, pathBase, strBase) ||
               !MakeDirectories(LongPathForm(pathBase))) {
        return false;
    }
    return MakeDirectory(LongPathForm(pathBase) / "data");
}

// The records, cut or padded with zeros to the length the options ask for.
static bool WriteDatabaseFile(const SimOptions& s, const DatabaseImage& aImage,
                              const fs::path& pathFile) {
    std::error_code ec;
    if (fs::exists(pathFile, ec)) {
        PrintError(pathFile.string() + " exists already; it is not replaced");
        return false;
    }
    std::ofstream f(pathFile, std::ios::binary);
    apathMade.push_back(pathFile);
    std::size_t nWrite = aImage.size();
    if (s.nDbFileBytes >= 0 && static_cast<unsigned long long>(s.nDbFileBytes) < nWrite) {
        nWrite = static_cast<std::size_t>(s.nDbFileBytes);
    }
    f.write(reinterpret_cast<const char*>(aImage.data()), static_cast<std::streamsize>(nWrite));
    f.close();
    if (!f) {
        PrintError("cannot write " + pathFile.string());
        return false;
    }
    if (s.nDbFileBytes > static_cast<long long>(nWrite)) {
        // Sparse where the file system allows: a file of gigabytes costs nothing.
        fs::resize_file(pathFile, static_cast<std::uintmax_t>(s.nDbFileBytes), ec);
        if (ec) {
            PrintError("cannot extend " + pathFile.string() + ": " + ec.message());
            return false;
        }
    }
    return true;
}

// The control segment naming strBase, the category segments and the database segment.
static bool MakeSegments(const SimOptions& s, const DatabaseImage& aImage,
                         const std::string& strBase) {
    std::string aControl(kBaseDirOffset, '\0');
    aControl.append(strBase).push_back('\0');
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

static bool MakeService(const SimOptions& s, const DatabaseImage& aImage) {
    fs::path pathBase;
    std::string strBase;
    if (!MakeBaseDirectory(s, pathBase, strBase) ||
        (!s.bNoDbFile &&
         !WriteDatabaseFile(s, aImage, LongPathForm(pathBase) / "data" / kDatabaseFileName))) {
        return false;
    }
    return MakeSegments(s, aImage, s.sControlBase.value_or(strBase));
}

static const CreatedSegment* FindCreated(const char* szName) {
    for (const CreatedSegment& s : asCreated) {
        if (std::strcmp(s.szName, szName) == 0 && s.pView != nullptr) {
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

// Runs the command, or serves, with the live writers the options ask for.
static int RunService(const SimOptions& s) {
    LiveWriter sChurn, sShrink;
    const CreatedSegment* psDatabase = FindCreated(kDatabaseSegment);
    if (s.bChurn && psDatabase != nullptr) {
        StartChurn(sChurn, psDatabase->pView, psDatabase->nSize, s.nSeed);
    }
    const CreatedSegment* psControl = FindCreated(kControlSegment);
    if (s.bShrinkControl && psControl != nullptr) {
        StartShrinking(sShrink, psControl->h, psControl->pView, psControl->nSize);
    }
    int nStatus = 0;
    if (s.bServe) {
        nStatus = Serve();
    } else {
        nStatus = RunChild(s.apCommand.data());
        if (nStatus < 0) {
            PrintError(std::string("cannot run ") + s.apCommand[0]);
            nStatus = 127;
        }
    }
    StopWriter(sShrink);
    StopWriter(sChurn);
    return nStatus;
}

int main(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        PrintHelp();
        return 0;
    }
    SimOptions s;
    DatabaseImage aImage;
    if (!ParseOptions(argc, argv, s) || !LoadNetwork(s, aImage)) {
        return kExitUsage;
    }
    CatchInterrupts();
    int nStatus = MakeService(s, aImage) ? RunService(s) : kExitUsage;
    Cleanup();
    return nStatus;
}
