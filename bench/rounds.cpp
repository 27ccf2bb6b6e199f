// One size of the end-to-end benchmark: the tool and the floor in turns, round by round, timed
// here with the monotonic clock, so that no process start of the timer's own lands on either side
// and a noisy moment hits both. Run by bench/run inside the sample service, in a work folder that
// holds template.html.
// Usage: bench_rounds ROUNDS TOOL FLOOR DATABASE_OBJECT [CONSUMER...]
// Each round runs the tool and the floor twice for each consumer, on one CPU.
// Prints for each consumer of standard output (null for /dev/null, pipe, or file, one in the work
// folder; all three in that order by default):
//   consumer tool_us floor_us ratio tool_peak_rss_kb floor_peak_rss_kb stdout_bytes
//            tool_cpu_us floor_cpu_us cpu_ratio
// (medians of the rounds' means; the ratios are the medians of the rounds' ratios, the peaks the
// largest seen). CPU time is user plus system time of the run, from wait4: on a shared machine
// it spreads far less than the wall time, which waits on the disk and on other processes. With
// BENCH_EACH_ROUND set, each round's two means go to standard error too.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

enum class Consumer { kDevNull, kPipe, kFile };
constexpr Consumer kConsumers[] = {Consumer::kDevNull, Consumer::kPipe, Consumer::kFile};
constexpr const char* kConsumerNames[] = {"/dev/null", "pipe", "file"};
constexpr const char* kConsumerWords[] = {"null", "pipe", "file"};
constexpr const char* kOutputFile = "stdout.txt";
// What a reader at the end of a pipe takes at a time, as cat does.
constexpr std::size_t kPipeReadBytes = 128 * 1024;

[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "bench_rounds: %s: %s\n", szWhat, std::strerror(errno));
    std::exit(1);
}

double NowUs() {
    timespec sNow;
    clock_gettime(CLOCK_MONOTONIC, &sNow);
    return static_cast<double>(sNow.tv_sec) * 1e6 + static_cast<double>(sNow.tv_nsec) / 1e3;
}

struct Timing {
    double dUs;
    double dCpuUs;
    long nRssKb;
};

double Microseconds(const timeval& sTime) {
    return static_cast<double>(sTime.tv_sec) * 1e6 + static_cast<double>(sTime.tv_usec);
}

// One run of aszArgv with its standard output going to eConsumer. Opening the consumer (and
// truncating the file) is done before the clock starts, syncing and closing it after it stops.
Timing RunOnce(const std::vector<char*>& aszArgv, Consumer eConsumer, int iCpu) {
    static std::vector<char> acDrain(kPipeReadBytes);
    int fdOut = -1, fdRead = -1;
    if (eConsumer == Consumer::kPipe) {
        int afd[2];
        if (pipe2(afd, O_CLOEXEC) != 0) {
            Fail("pipe");
        }
        fdRead = afd[0];
        fdOut = afd[1];
    } else {
        fdOut = eConsumer == Consumer::kDevNull
                    ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                    : open(kOutputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fdOut < 0) {
        Fail("open the consumer");
    }
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_adddup2(&sActions, fdOut, STDOUT_FILENO);
    // The child on iCpu: it takes the affinity the spawner has, which then gets its own back.
    cpu_set_t sAll, sOne;
    sched_getaffinity(0, sizeof sAll, &sAll);
    CPU_ZERO(&sOne);
    CPU_SET(static_cast<std::size_t>(iCpu), &sOne);
    if (sched_setaffinity(0, sizeof sOne, &sOne) != 0) {
        Fail("set the CPU");
    }
    double dStart = NowUs();
    pid_t nPid;
    int errSpawn = posix_spawn(&nPid, aszArgv[0], &sActions, nullptr, aszArgv.data(), environ);
    sched_setaffinity(0, sizeof sAll, &sAll);
    if (errSpawn != 0) {
        errno = errSpawn;
        Fail(aszArgv[0]);
    }
    if (fdRead >= 0) {
        close(fdOut);
        fdOut = -1;
        while (read(fdRead, acDrain.data(), acDrain.size()) > 0) {
        }
    }
    int nStatus = 0;
    rusage sUsage;
    if (wait4(nPid, &nStatus, 0, &sUsage) != nPid) {
        Fail("wait");
    }
    double dEnd = NowUs();
    posix_spawn_file_actions_destroy(&sActions);
    // The file's pages written back before the next run, not during it: whichever run came next
    // would pay for them.
    if (eConsumer == Consumer::kFile && fsync(fdOut) != 0) {
        Fail("sync the output file");
    }
    if (fdRead >= 0) {
        close(fdRead);
    }
    if (fdOut >= 0) {
        close(fdOut);
    }
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        std::fprintf(stderr, "bench_rounds: %s failed (status %d)\n", aszArgv[0], nStatus);
        std::exit(1);
    }
    return {dEnd - dStart, Microseconds(sUsage.ru_utime) + Microseconds(sUsage.ru_stime),
            sUsage.ru_maxrss};
}

double Median(std::vector<double> ad) {
    std::sort(ad.begin(), ad.end());
    return ad[(ad.size() - 1) / 2];
}

long FileBytes(const char* szPath) {
    struct stat st;
    if (stat(szPath, &st) != 0) {
        Fail(szPath);
    }
    return static_cast<long>(st.st_size);
}

} // namespace

int main(int nArgs, char** aszArgs) {
    if (nArgs < 5) {
        std::fprintf(stderr,
                     "usage: bench_rounds ROUNDS TOOL FLOOR DATABASE_OBJECT [CONSUMER...]\n");
        return 2;
    }
    std::vector<std::size_t> aiConsumers;
    for (int i = 5; i < nArgs; ++i) {
        std::size_t c = 0;
        while (c < std::size(kConsumerWords) && std::strcmp(aszArgs[i], kConsumerWords[c]) != 0) {
            ++c;
        }
        if (c == std::size(kConsumerWords)) {
            std::fprintf(stderr, "bench_rounds: no consumer %s (null, pipe or file)\n", aszArgs[i]);
            return 2;
        }
        aiConsumers.push_back(c);
    }
    if (aiConsumers.empty()) {
        aiConsumers = {0, 1, 2};
    }
    int nRounds = std::atoi(aszArgs[1]);
    // Each round's times on standard error, to see how they spread.
    const bool bEachRound = std::getenv("BENCH_EACH_ROUND") != nullptr;
    std::vector<char*> aszTool = {aszArgs[2], nullptr};
    // Once to warm the caches and to learn the sizes of the output and the page.
    std::vector<int> aiCpus;
    cpu_set_t sAllowed;
    sched_getaffinity(0, sizeof sAllowed, &sAllowed);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(static_cast<std::size_t>(i), &sAllowed)) {
            aiCpus.push_back(i);
        }
    }
    RunOnce(aszTool, Consumer::kFile, aiCpus[0]);
    std::string strStdoutBytes = std::to_string(FileBytes(kOutputFile));
    std::string strPageBytes = std::to_string(FileBytes("stats.html"));
    std::string strTemplate = "template.html";
    std::vector<char*> aszFloor = {aszArgs[3],         aszArgs[4],          strStdoutBytes.data(),
                                   strTemplate.data(), strPageBytes.data(), nullptr};
    RunOnce(aszFloor, Consumer::kFile, aiCpus[0]);

    struct Series {
        std::vector<double> adTool, adFloor, adRatio, adToolCpu, adFloorCpu, adCpuRatio;
        long nToolRss = 0, nFloorRss = 0;
    } asSeries[std::size(kConsumers)];
    for (int iRound = 0; iRound < nRounds; ++iRound) {
        // A round's runs share one CPU, the next round's the next CPU: the CPUs of a shared
        // machine differ by half under load, and a pair on one CPU sees the same.
        int iCpu = aiCpus[static_cast<std::size_t>(iRound) % aiCpus.size()];
        for (std::size_t c : aiConsumers) {
            // Tool, floor, floor, tool (the other way round in the next round): a run that pays
            // for the one before it, whatever that was, is on both sides alike.
            bool bToolFirst = iRound % 2 == 0;
            const std::vector<char*>& aszFirst = bToolFirst ? aszTool : aszFloor;
            const std::vector<char*>& aszSecond = bToolFirst ? aszFloor : aszTool;
            Timing asRun[4] = {
                RunOnce(aszFirst, kConsumers[c], iCpu), RunOnce(aszSecond, kConsumers[c], iCpu),
                RunOnce(aszSecond, kConsumers[c], iCpu), RunOnce(aszFirst, kConsumers[c], iCpu)};
            Timing sFirst = {(asRun[0].dUs + asRun[3].dUs) / 2,
                             (asRun[0].dCpuUs + asRun[3].dCpuUs) / 2,
                             std::max(asRun[0].nRssKb, asRun[3].nRssKb)};
            Timing sSecond = {(asRun[1].dUs + asRun[2].dUs) / 2,
                              (asRun[1].dCpuUs + asRun[2].dCpuUs) / 2,
                              std::max(asRun[1].nRssKb, asRun[2].nRssKb)};
            Timing sTool = bToolFirst ? sFirst : sSecond;
            Timing sFloor = bToolFirst ? sSecond : sFirst;
            Series& s = asSeries[c];
            s.adTool.push_back(sTool.dUs);
            s.adFloor.push_back(sFloor.dUs);
            s.adRatio.push_back(sTool.dUs / sFloor.dUs);
            s.adToolCpu.push_back(sTool.dCpuUs);
            s.adFloorCpu.push_back(sFloor.dCpuUs);
            s.adCpuRatio.push_back(sTool.dCpuUs / sFloor.dCpuUs);
            if (bEachRound) {
                std::fprintf(stderr, "round %d cpu %d %s %.1f %.1f cpu time %.1f %.1f\n", iRound,
                             iCpu, kConsumerNames[c], sTool.dUs, sFloor.dUs, sTool.dCpuUs,
                             sFloor.dCpuUs);
            }
            s.nToolRss = std::max(s.nToolRss, sTool.nRssKb);
            s.nFloorRss = std::max(s.nFloorRss, sFloor.nRssKb);
        }
    }
    for (std::size_t c : aiConsumers) {
        const Series& s = asSeries[c];
        std::printf("%s %.1f %.1f %.4f %ld %ld %s %.1f %.1f %.4f\n", kConsumerNames[c],
                    Median(s.adTool), Median(s.adFloor), Median(s.adRatio), s.nToolRss, s.nFloorRss,
                    strStdoutBytes.c_str(), Median(s.adToolCpu), Median(s.adFloorCpu),
                    Median(s.adCpuRatio));
    }
    return 0;
}
