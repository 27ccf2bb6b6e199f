// The run, in its fixed order: attach, check every machine, write the page, release.
#include "stats/run.h"

#include <cstdio>

#include "report/report_page.h"
#include "service/service_data.h"
#include "service/text_output.h"
#include "stats/tallies.h"

static TextOutput sStdout;

int RunStatistics() {
    InitTextOutput(sStdout, stdout, IsTerminal(stdout));
    if (!OpenSharedData(sStdout)) {
        return kExitFailure;
    }
    PrefetchView(psAllMachines, static_cast<std::size_t>(nMachines) * kMachineRecordSize);
    for (std::int32_t i = 0; i < nMachines; ++i) {
        CheckMachine(psAllMachines + i, sStdout);
    }
    // The tallies point into the database view: the page comes before the release.
    bool bPage = WriteStatsPage();
    CloseSharedData();
    if (!FlushTextOutput(sStdout)) {
        std::fputs("glimmerstats: cannot write standard output\n", stderr);
        return kExitFailure;
    }
    return bPage ? kExitSuccess : kExitFailure;
}
