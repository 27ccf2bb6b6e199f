// Live writers for the sample service: what a busy service does to its segments while they are
// read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

struct LiveWriter {
    std::atomic<bool> bStop{false};
    std::thread sThread;
};

// Starts rewriting records of the view (whole records only) on a thread of its own.
void StartChurn(LiveWriter& sWriter, void* pView, std::size_t nViewSize, std::uint64_t nSeed);

// Starts truncating a created segment to 0 bytes and restoring its size and its nSize bytes of
// contents, over and over, on a thread of its own. POSIX only (kSegmentsResizable).
void StartShrinking(LiveWriter& sWriter, SegmentHandle hSegment, void* pView, std::size_t nSize);

// Stops the writer and waits for it, leaving the segment whole; harmless when it never started.
void StopWriter(LiveWriter& sWriter);
