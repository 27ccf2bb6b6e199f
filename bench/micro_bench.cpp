// Micro benchmarks of the hot paths: the machine check, the size format, the page writer and
// the history.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "output/gigabytes.h"
#include "output/run_time.h"
#include "report/history_file.h"
#include "report/page_template.h"
#include "report/trend_svg.h"
#include "service/service_data.h"
#include "stats/tallies.h"
#include "tests/support/size_spread.h"
#include "tools/sim_network.h"

namespace {

// Output that goes nowhere, written as the run writes its standard output.
struct NullOutput {
    NullOutput() : pFile(std::fopen("/dev/null", "w")), psOut(std::make_unique<TextOutput>()) {
        InitTextOutput(*psOut, pFile, false);
    }
    ~NullOutput() {
        FlushTextOutput(*psOut);
        std::fclose(pFile);
    }
    std::FILE* pFile;
    std::unique_ptr<TextOutput> psOut;
};

void BM_CheckMachines(benchmark::State& state) {
    DatabaseImage aImage;
    GenerateNetwork(static_cast<std::uint32_t>(state.range(0)), 1, aImage);
    const auto* psMachines = reinterpret_cast<const MachineRecord*>(aImage.data());
    NullOutput sNull;
    for (auto _ : state) {
        ResetTallies();
        // In place, as the walk checks a mapped view.
        CheckMachines(psMachines, static_cast<std::int32_t>(state.range(0)), *sNull.psOut);
        benchmark::DoNotOptimize(sAll);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Time per machine, as bench/run's table shows it.
    state.counters["per_machine"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ResetTallies();
}
BENCHMARK(BM_CheckMachines)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The walk as the run makes it on POSIX: a chunk copied out of a database that is far larger than
// the caches, then checked from the copy. The copy alone is measured too, so the difference is
// what the check costs with its records in the L2 cache.
void BM_CheckChunkedWalk(benchmark::State& state) {
    const std::int32_t nCount = 1000000;
    DatabaseImage aImage;
    GenerateNetwork(static_cast<std::uint32_t>(nCount), 1, aImage);
    const auto* psMachines = reinterpret_cast<const MachineRecord*>(aImage.data());
    // Page-aligned, as the run's buffer is.
    alignas(4096) static MachineRecord asChunk[kReadChunkRecords];
    NullOutput sNull;
    const bool bCheck = state.range(0) != 0;
    for (auto _ : state) {
        ResetTallies();
        for (std::int32_t i = 0; i < nCount; i += kReadChunkRecords) {
            std::int32_t nChunk = std::min(kReadChunkRecords, nCount - i);
            std::memcpy(asChunk, psMachines + i,
                        sizeof(MachineRecord) * static_cast<std::size_t>(nChunk));
            benchmark::ClobberMemory();
            if (bCheck) {
                CheckMachines(asChunk, nChunk, *sNull.psOut);
            }
        }
        benchmark::DoNotOptimize(sAll);
    }
    state.SetLabel(bCheck ? "copy and check" : "copy only");
    state.counters["per_machine"] = benchmark::Counter(
        nCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ResetTallies();
}
BENCHMARK(BM_CheckChunkedWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The totals of a generated network: sums of up to six sizes, so mostly gigabytes and more, and
// few enough (4096) that the branch predictor learns them.
void BM_FormatGigabytesNarrow(benchmark::State& state) {
    DatabaseImage aImage;
    GenerateNetwork(4096, 2, aImage);
    const auto* psMachines = reinterpret_cast<const MachineRecord*>(aImage.data());
    char acText[kGigabytesTextMax];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatGigabytes(acText, psMachines[i++ & 4095].fTotalSize));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatGigabytesNarrow);

// Sizes as a real network's categories and totals hold them, too many to learn (256 KiB of them,
// so they stay in the L2 cache as the records being checked would).
constexpr std::size_t kSizes = 1 << 16;
std::vector<float> RealisticSizes() {
    std::vector<float> aSizes(kSizes);
    std::uint64_t nState = 7;
    for (float& f : aSizes) {
        f = NextRealisticSize(nState);
    }
    return aSizes;
}

void BM_FormatGigabytesRealistic(benchmark::State& state) {
    const std::vector<float> aSizes = RealisticSizes();
    char acText[kGigabytesTextMax];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatGigabytes(acText, aSizes[i++ & (kSizes - 1)]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatGigabytesRealistic);

// The same sizes written back to back, as the Checked lines take them: each text starts where the
// last one ended, so the length is on the path from one to the next and the bytes are stored.
void BM_FormatGigabytesInLine(benchmark::State& state) {
    const std::vector<float> aSizes = RealisticSizes();
    static char acOut[1 << 16];
    char* p = acOut;
    std::size_t i = 0;
    for (auto _ : state) {
        if (p > acOut + sizeof acOut - kGigabytesTextMax) {
            benchmark::DoNotOptimize(acOut);
            p = acOut;
        }
        p += FormatGigabytes(p, aSizes[i++ & (kSizes - 1)]);
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatGigabytesInLine);

// A text field's length, as the page measures each ranked machine's name: BoundedLength (memchr)
// against strnlen, on the generated network's names.
template <std::size_t (*Length)(const char*, std::size_t)>
void BM_NameLength(benchmark::State& state) {
    DatabaseImage aImage;
    GenerateNetwork(4096, 4, aImage);
    const auto* psMachines = reinterpret_cast<const MachineRecord*>(aImage.data());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Length(psMachines[i++ & 4095].szName, kMachineNameSize));
    }
    state.SetItemsProcessed(state.iterations());
}
std::size_t LengthByStrnlen(const char* sz, std::size_t nMax) {
    return strnlen(sz, nMax);
}
BENCHMARK(BM_NameLength<BoundedLength>);
BENCHMARK(BM_NameLength<LengthByStrnlen>);

// Every list full, and a template of about 1 MB that uses each directive many times.
void BM_ExpandTemplate(benchmark::State& state) {
    DatabaseImage aImage;
    GenerateNetwork(10000, 3, aImage);
    const auto* psMachines = reinterpret_cast<const MachineRecord*>(aImage.data());
    NullOutput sNull;
    ResetTallies();
    for (int i = 0; i < 10000; ++i) {
        CheckMachine(psMachines + i, *sNull.psOut);
    }
    std::string strTemplate;
    while (strTemplate.size() < (1u << 20)) {
        strTemplate += "<section><h2>Top</h2>\n%A%0%1%2%3%4%5<p>%T machines, %F files, %G GB</p>\n"
                       "<p>Some ordinary text of the page, copied as it stands.</p></section>\n";
    }
    for (auto _ : state) {
        TemplateExpansion sState = {};
        ExpandTemplate(sState, strTemplate.data(), strTemplate.size(), *sNull.psOut);
        FinishTemplate(sState, *sNull.psOut);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(strTemplate.size()));
    ResetTallies();
}
BENCHMARK(BM_ExpandTemplate);

// The history a run every 15 minutes leaves after 20 years, for a network of 250 machines and a
// million and a half files: 9514 lines, about 1.1 MB.
constexpr std::int64_t kHistoryNow = 1798199100; // 2026-12-25T11:45:00Z
std::string TwentyYearsHistory() {
    std::string strFile = std::string(kHistoryHeader) + "\n";
    const std::int64_t anFiles[6] = {1200000, 300000, 4000, 25000, 90000, 12};
    const float afSize[6] = {0x1p38f, 0x1p37f, 0x1p39f, 1.5e9f, 3e8f, 0.0f};
    auto Keep = [&](std::int64_t t) {
        char acLine[kHistoryLineMax];
        float fSize = 0x1p40f + static_cast<float>(t % 86400) * 0x1p20f;
        strFile.append(acLine, FormatHistoryLine(acLine, t, 250, 1629012, fSize, anFiles, afSize));
        strFile += '\n';
    };
    constexpr std::int64_t kDay = 86400;
    std::int64_t nFirst = kHistoryNow - 20 * 365 * kDay;
    nFirst -= nFirst % kDay;
    for (std::int64_t t = nFirst + kDay - 900; t < kHistoryNow - 90 * kDay; t += kDay) {
        Keep(t);
    }
    for (std::int64_t t = kHistoryNow - 90 * kDay; t < kHistoryNow - 2 * kDay; t += 3600) {
        Keep(t);
    }
    for (std::int64_t t = kHistoryNow - 2 * kDay + 900; t < kHistoryNow; t += 900) {
        Keep(t);
    }
    return strFile;
}

// Reading 20 years' lines into the store, thinned as a run thins them.
void BM_HistoryParse20Years(benchmark::State& state) {
    std::string strFile = TwentyYearsHistory();
    auto psHistory = std::make_unique<History>();
    for (auto _ : state) {
        StartHistory(*psHistory, kHistoryNow);
        HistoryLineReader sReader = {};
        for (std::size_t i = 0; i < strFile.size(); i += 65536) {
            ReadHistoryChunk(sReader, *psHistory, strFile.data() + i,
                             std::min<std::size_t>(65536, strFile.size() - i));
        }
        FinishHistoryRead(sReader, *psHistory);
        benchmark::DoNotOptimize(psHistory->nRows);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(strFile.size()));
}
BENCHMARK(BM_HistoryParse20Years)->Unit(benchmark::kMillisecond);

// The trend of 20 years drawn into the page.
void BM_TrendSvg20Years(benchmark::State& state) {
    std::string strFile = TwentyYearsHistory();
    auto psHistory = std::make_unique<History>();
    StartHistory(*psHistory, kHistoryNow);
    HistoryLineReader sReader = {};
    ReadHistoryChunk(sReader, *psHistory, strFile.data(), strFile.size());
    NullOutput sNull;
    for (auto _ : state) {
        WriteTrendSvg(*psHistory, *sNull.psOut);
    }
}
BENCHMARK(BM_TrendSvg20Years)->Unit(benchmark::kMicrosecond);

// What the history costs a run, all of it: stats-history.csv of 20 years read from the disk, the
// run's line added, the new file written beside it, synced to the disk and renamed over it, in
// the current folder's file system (run it where a page would be written).
void BM_HistoryReadWrite20Years(benchmark::State& state) {
    std::string strFile = TwentyYearsHistory();
    std::FILE* pFile = std::fopen(kHistoryFile, "wb");
    if (pFile == nullptr ||
        std::fwrite(strFile.data(), 1, strFile.size(), pFile) != strFile.size() ||
        std::fclose(pFile) != 0) {
        state.SkipWithError("cannot write stats-history.csv in the current folder");
        return;
    }
    setenv("SOURCE_DATE_EPOCH", std::to_string(kHistoryNow).c_str(), 1);
    InitRunTime();
    auto psOut = std::make_unique<TextOutput>(); // the page's, in the run
    for (auto _ : state) {
        ForgetRunHistory();
        benchmark::DoNotOptimize(RunHistory().nRows);
        SaveHistory(*psOut);
    }
    unsetenv("SOURCE_DATE_EPOCH");
    std::remove(kHistoryFile);
}
BENCHMARK(BM_HistoryReadWrite20Years)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
