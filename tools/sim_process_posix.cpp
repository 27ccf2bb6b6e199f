// POSIX side of the sample service: fork and exec, and signals passed on to the child.
#include "tools/sim_process.h"

#include "tools/sim_options.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t nChildPid = 0;
static volatile sig_atomic_t nInterrupt = 0;

static void HandleInterrupt(int nSignal) {
    nInterrupt = nSignal;
    if (nChildPid > 0) {
        kill(nChildPid, nSignal);
    }
}

void CatchInterrupts() {
    struct sigaction sAction = {};
    sAction.sa_handler = HandleInterrupt;
    sigemptyset(&sAction.sa_mask);
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(nSignal, &sAction, nullptr);
    }
}

int RunChild(char* const* argv) {
    if (nInterrupt != 0) {
        return 128 + nInterrupt;
    }
    pid_t nPid = fork();
    if (nPid < 0) {
        return -1;
    }
    if (nPid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    nChildPid = nPid;
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    nChildPid = 0;
    if (WIFSIGNALED(nStatus)) {
        return 128 + WTERMSIG(nStatus);
    }
    int nExit = WEXITSTATUS(nStatus);
    if (nExit == 127) {
        return -1;
    }
    return nInterrupt != 0 && nExit == 0 ? 128 + nInterrupt : nExit;
}

bool MakeScratchFolder(std::string& strPath) {
    const char* szTmp = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(szTmp != nullptr && *szTmp ? szTmp : "/tmp") + "/glimmersim.XXXXXX";
    if (mkdtemp(strTemplate.data()) == nullptr) {
        return false;
    }
    strPath = strTemplate;
    return true;
}

bool AbsoluteBaseDir(const std::string& strGiven, std::filesystem::path& pathBase,
                     std::string& strText) {
    std::error_code ec;
    pathBase = std::filesystem::absolute(strGiven, ec);
    if (ec) {
        PrintError("cannot make " + strGiven + " absolute: " + ec.message());
        return false;
    }
    strText = pathBase.string();
    return true;
}

std::filesystem::path LongPathForm(const std::filesystem::path& pathAbsolute) {
    return pathAbsolute;
}

bool ArgumentInCodePage(int) {
    return true; // the arguments are the bytes given
}
