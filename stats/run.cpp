// The run, in its fixed order: attach, check every machine, write the page, release.
#include "stats/run.h"

#include <cstdio>

#include "report/report_page.h"
#include "service/service_data.h"
#include "output/text_output.h"
#include "stats/tallies.h"

static TextOutput sStdout;

// Everything that reads the database view. The tallies point into it, so the page comes before
// the release.
static void CheckAndWritePage(void* pbPageWritten) {
    for (std::int32_t i = 0; i < nMachines; ++i) {
        CheckMachine(psAllMachines + i, sStdout);
    }
    *static_cast<bool*>(pbPageWritten) = WriteStatsPage();
}

int RunStatistics() {
    InitTextOutput(sStdout, stdout, IsTerminal(stdout));
    if (!OpenSharedData(sStdout)) {
        return kExitFailure;
    }
    PrefetchView(psAllMachines, static_cast<std::size_t>(nMachines) * kMachineRecordSize);
    bool bPage = false;
    if (!RunGuarded(CheckAndWritePage, &bPage)) {
        // The service shrank its database under the walk: it is unreachable for this run.
        AbandonStatsPage();
        ReportStatError(sStdout, kStatErrorDatabase, "psAllMachines");
        CloseSharedData();
        return kExitFailure;
    }
    CloseSharedData();
    if (!FlushTextOutput(sStdout)) {
        std::fputs("glimmerstats: cannot write standard output\n", stderr);
        return kExitFailure;
    }
    return bPage ? kExitSuccess : kExitFailure;
}
