// The run, in its fixed order: attach, check every machine, write the page, release.
#include "app/run.h"

#include <cstdio>

#include "output/diagnostics.h"
#include "output/run_time.h"
#include "output/text_output.h"
#include "platform/platform.h"
#include "report/report_page.h"
#include "service/service_data.h"
#include "stats/tallies.h"

static TextOutput sStdout;
// Page-aligned, as the chunks are in the segment: the copy then moves whole pages.
alignas(4096) static MachineRecord asReadChunk[kReadChunkRecords];

// Checks every machine in database order, a chunk at a time; false when the service shrank the
// database under the walk.
static bool CheckAllMachines() {
    return ForEachChunk(nMachines, [](std::int32_t iFirst, std::int32_t nChunk) {
        const MachineRecord* psChunk = ReadMachines(iFirst, nChunk, asReadChunk);
        if (psChunk == nullptr) {
            return false;
        }
        CheckMachines(psChunk, nChunk, sStdout);
        return true;
    });
}

int RunStatistics() {
    // Everything the run writes names the second it started.
    InitRunTime();
    // A closed pipe or a file size limit must fail a write, reported, not end the run unseen.
    IgnoreWriteSignals();
    // The lines are buffered here, a whole buffer to a write; stdio's buffer would only split
    // each of those writes in two.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    InitTextOutput(sStdout, stdout, IsTerminal(stdout));
    InitDiagnostics(&sStdout);
    if (!OpenSharedData(sStdout)) {
        return kExitFailure;
    }
    if (!CheckAllMachines()) {
        // The database is unreachable for this run: no page from half a network.
        ReportDatabaseLost(sStdout);
        CloseSharedData();
        return kExitFailure;
    }
    bool bPage = WriteStatsPage();
    CloseSharedData();
    if (!FlushTextOutput(sStdout)) {
        PrintCannot("write", "standard output", sStdout.errNumber);
        return kExitFailure;
    }
    return bPage ? kExitSuccess : kExitFailure;
}
