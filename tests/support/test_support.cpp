// Helpers shared by the unit tests.
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/platform.h"

// Builds machine records, captures what code writes through a TextOutput, and supplies a reference
// ranking and history data for tests. CaptureOutput gets a temporary file from OpenTestFile, lets
// the callback write, flushes, then reads the file back and deletes it. MakeMachine zeroes the
// record first, so a name under 64 bytes ends in a NUL.
MachineRecord MakeMachine(const std::string& strName, float fTotalSize, std::int32_t nTotalFiles) {
    MachineRecord s = {};
    std::memcpy(s.szName, strName.data(),
                strName.size() < kMachineNameSize ? strName.size() : kMachineNameSize);
    s.fTotalSize = fTotalSize;
    s.nTotalFiles = nTotalFiles;
    return s;
}

std::FILE* OpenTestFile(std::string& strPath) {
    // The process id keeps processes apart; this counter keeps apart captures within one.
    static unsigned nCaptures = 0;
    strPath = (std::filesystem::temp_directory_path() /
               ("glimmer_capture_" + std::to_string(CurrentProcessId()) + "_" +
                std::to_string(nCaptures++)))
                  .string();
    return std::fopen(strPath.c_str(), "w+b");
}

std::string CaptureOutput(const std::function<void(TextOutput&)>& pfnWrite) {
    std::string strPath;
    std::FILE* pFile = OpenTestFile(strPath);
    if (pFile == nullptr) {
        return "<cannot open " + strPath + ">";
    }
    auto psOut = std::make_unique<TextOutput>();
    InitTextOutput(*psOut, pFile, false);
    pfnWrite(*psOut);
    FlushTextOutput(*psOut);
    // C requires a flush or a reposition between writing a stream and reading it.
    std::rewind(pFile);
    std::string strText;
    char acChunk[4096];
    std::size_t n;
    while ((n = std::fread(acChunk, 1, sizeof acChunk, pFile)) > 0) {
        strText.append(acChunk, n);
    }
    std::fclose(pFile);
    std::remove(strPath.c_str());
    return strText;
}

void LiteralAddToTopTen(CategoryStats& s, const MachineRecord* psMachine, float fSize) {
    for (int i = 0; i < kTopTenSize; ++i) {
        // Size 0 marks an empty slot, whose name is not compared. With X 10 and A 5 ranked, "a" of
        // 8 stops at A; with Y 6 between them it takes Y's slot before A is met.
        if (s.fTopSize[i] != 0.0f && SameMachineName(s.asTopMachine[i].szName, psMachine->szName)) {
            return;
        }
        if (fSize > s.fTopSize[i]) {
            // Shifts from the end, so each entry is copied before it is overwritten; the last one
            // drops out.
            for (int j = kTopTenSize - 1; j > i; --j) {
                s.fTopSize[j] = s.fTopSize[j - 1];
                s.asTopMachine[j] = s.asTopMachine[j - 1];
            }
            s.fTopSize[i] = fSize;
            s.asTopMachine[i] = *psMachine;
            return;
        }
    }
}

std::unique_ptr<History> NewHistory(std::int64_t nNow) {
    auto psHistory = std::make_unique<History>();
    StartHistory(*psHistory, nNow);
    return psHistory;
}

std::string RunLine(std::int64_t nTime, std::int32_t nRunMachines, float fSize) {
    const std::int64_t anFiles[6] = {1200000, 300000, 4000, 25000, 90000, 12};
    const float afSize[6] = {0x1p38f, 0x1p37f, 0x1p39f, 1.5e9f, 3e8f, 0.0f};
    char acLine[kHistoryLineMax];
    std::size_t n = FormatHistoryLine(acLine, nTime, nRunMachines, 1629012, fSize, anFiles, afSize);
    return std::string(acLine, n);
}
