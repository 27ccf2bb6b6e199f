// The run, in its fixed order: attach, check every machine, release.
#include "stats/run.h"

#include <cstdio>

#include "service/service_data.h"
#include "service/text_output.h"
#include "stats/tallies.h"

static TextOutput sStdout;

int RunStatistics() {
    InitTextOutput(sStdout, stdout, IsTerminal(stdout));
    if (!OpenSharedData(sStdout)) {
        return kExitFailure;
    }
    for (std::int32_t i = 0; i < nMachines; ++i) {
        CheckMachine(psAllMachines + i, sStdout);
    }
    CloseSharedData();
    if (!FlushTextOutput(sStdout)) {
        std::fputs("glimmerstats: cannot write standard output\n", stderr);
        return kExitFailure;
    }
    return kExitSuccess;
}
