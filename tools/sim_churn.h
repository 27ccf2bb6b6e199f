// A live writer for the sample service: rewrites random database records while the tool reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

struct ChurnWriter {
    std::atomic<bool> bStop{false};
    std::thread sThread;
};

// Starts rewriting records of the view (whole records only) on a thread of its own.
void StartChurn(ChurnWriter& sChurn, void* pView, std::size_t nViewSize, std::uint64_t nSeed);

// Stops the writer and waits for it; harmless when it never started.
void StopChurn(ChurnWriter& sChurn);
