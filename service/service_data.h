// The run's side of the service: attaching to its segments, reading its control block and
// records, counting its machines. The records' layout is service_layout.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/service_layout.h"

// The segments the run holds are module-level in service_data.cpp, from OpenSharedData to
// CloseSharedData.
struct TextOutput;

inline constexpr int kStatErrorControl = 50;  // control block not mapped
inline constexpr int kStatErrorName = 62;     // a category name segment cannot be mapped
inline constexpr int kStatErrorDir = 72;      // a category directory segment cannot be mapped
inline constexpr int kStatErrorDatabase = 83; // machine database not mapped
inline constexpr int kStatErrorDbFile = 90;   // the database file cannot be measured

// Records read from the database segment at a time: 1024 records are 85 pages, so that every
// chunk starts and ends on a page boundary and no page is copied in two reads, and the chunk
// stays in L2. The sizes it was chosen among are in bench/figures.md.
inline constexpr std::int32_t kReadChunkRecords = 1024;
static_assert(kReadChunkRecords * kMachineRecordSize % 4096 == 0, "chunks of whole pages");

// Calls fVisit(iFirst, nChunk) for the walk's chunks of nCount records in order, each of
// kReadChunkRecords or what remains, while it returns true; false when a visit returned false.
// The loop counts what remains, so that a count at INT32_MAX cannot carry the index past it.
template <typename Visit> bool ForEachChunk(std::int32_t nCount, Visit fVisit) {
    std::int32_t iFirst = 0;
    while (iFirst < nCount) {
        std::int32_t nLeft = nCount - iFirst;
        std::int32_t nChunk = nLeft < kReadChunkRecords ? nLeft : kReadChunkRecords;
        if (!fVisit(iFirst, nChunk)) {
            return false;
        }
        iFirst += nChunk;
    }
    return true;
}

struct SegmentView;

// nBytes at nOffset of a segment attached for reading: in place or copied into pBuffer, bytes
// past what the segment held at attach as zeros. Null when the service shrank the segment under
// the read (errno 0) or the read failed (errno set).
const void* ReadHeldBytes(const SegmentView& sView, std::size_t nOffset, std::size_t nBytes,
                          void* pBuffer);

// The number of machine records, set by OpenSharedData.
extern std::int32_t nMachines;

// Attaches to every segment the run needs and sets nMachines. When the service's data cannot be
// reached it writes the one "Stat Error" line to sOut, flushed, then the reason on standard
// error, and returns false; what it had attached is left for process exit to reclaim.
bool OpenSharedData(TextOutput& sOut);

// nCount records from record iFirst on, read from the database segment: in place, or copied into
// psBuffer (room for kReadChunkRecords). Null when the service shrank the segment under the read.
const MachineRecord* ReadMachines(std::int32_t iFirst, std::int32_t nCount,
                                  MachineRecord* psBuffer);

// After ReadMachines failed: the line-83 "Stat Error" line and its reason.
void ReportDatabaseLost(TextOutput& sOut);

// Releases all that OpenSharedData obtained; safe after a partial open.
void CloseSharedData();

// Writes the "Stat Error" line for nLine and szLabel to sOut, flushed.
void ReportStatError(TextOutput& sOut, int nLine, const char* szLabel);

// The database path from a base directory: false when it would not fit kPathBufferSize.
bool FormDatabasePath(const char* szBaseDir, std::size_t nBaseDirLength,
                      char (&szPath)[kPathBufferSize]);

// Records to read: whole records in the file, but never more than the view holds.
std::int32_t CountMachines(std::int64_t nFileLength, std::size_t nViewSize);

// Bytes of records the walk may read past twice what the segment stores: a service writes its
// records, so they are stored, while a sparse object reads as zeros, and one of hundreds of
// gigabytes that stores nothing would have the run print billions of empty Checked lines. Twice,
// and a margin, for pages a service has just grown the segment by and not yet written.
inline constexpr std::uint64_t kUnstoredRecordBytes = 1 << 20;

// Whether the segment stores enough of the nCount records the walk will read.
bool StoresTheRecords(std::int32_t nCount, std::uint64_t nStoredBytes);
