// The live writers: records rewritten under the reader, and a segment shrunk under it.
#include "tools/sim_churn.h"

#include <cstring>
#include <limits>
#include <vector>

#include "service/service_layout.h"
#include "tools/sim_segment.h"

namespace {

// Printable bytes only, so that output lines stay lines; the markup characters are in on purpose.
constexpr char kNameBytes[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                              "-_. &<>\"'";

std::uint64_t Next(std::uint64_t& nState) {
    nState ^= nState << 13;
    nState ^= nState >> 7;
    nState ^= nState << 17;
    return nState;
}

// What a faulty or hostile writer may leave in a size: NaN of either sign, an infinity, a
// negative, zero, or an ordinary size up to 4 TiB.
float RandomOddSize(std::uint64_t& nState) {
    switch (Next(nState) % 8) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return -std::numeric_limits<float>::quiet_NaN();
    case 2:
        return (Next(nState) & 1) ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity();
    case 3:
        return -static_cast<float>(Next(nState) % 1000000);
    case 4:
        return 0.0f;
    default:
        return static_cast<float>(Next(nState) % (std::uint64_t{1} << 42));
    }
}

// Text of random length up to the field's width; at the full width it has no NUL.
void RandomText(std::uint64_t& nState, char* pField, std::size_t nWidth) {
    std::size_t nLength = Next(nState) % (nWidth + 1);
    for (std::size_t i = 0; i < nLength; ++i) {
        pField[i] = kNameBytes[Next(nState) % (sizeof kNameBytes - 1)];
    }
    if (nLength < nWidth) {
        pField[nLength] = '\0';
    }
}

void Churn(LiveWriter* psWriter, MachineRecord* psRecords, std::size_t nRecords,
           std::uint64_t nSeed) {
    std::uint64_t nState = nSeed | 1;
    while (!psWriter->bStop.load(std::memory_order_relaxed)) {
        MachineRecord& s = psRecords[Next(nState) % nRecords];
        switch (Next(nState) % 6) {
        case 0:
            RandomText(nState, s.szName, kMachineNameSize);
            break;
        case 1:
            RandomText(nState, s.szAltHost, kAltHostSize);
            break;
        case 2:
            s.bUseAltHost = static_cast<std::uint8_t>(Next(nState));
            break;
        case 3:
            s.fTotalSize = RandomOddSize(nState);
            s.nTotalFiles = static_cast<std::int32_t>(Next(nState));
            break;
        default: {
            int k = static_cast<int>(Next(nState) % kCategoryCount);
            s.fCatSize[k] = RandomOddSize(nState);
            s.nCatFiles[k] = static_cast<std::int32_t>(Next(nState));
            break;
        }
        }
    }
}

// Ends each round whole, so that the segment is as it was made when the writer stops.
void Shrink(LiveWriter* psWriter, SegmentHandle hSegment, void* pView,
            std::vector<unsigned char> aContents) {
    while (!psWriter->bStop.load(std::memory_order_relaxed)) {
        if (!ResizeSegment(hSegment, 0) || !ResizeSegment(hSegment, aContents.size())) {
            return;
        }
        std::memcpy(pView, aContents.data(), aContents.size());
    }
}

} // namespace

void StartChurn(LiveWriter& sWriter, void* pView, std::size_t nViewSize, std::uint64_t nSeed) {
    std::size_t nRecords = nViewSize / kMachineRecordSize;
    if (nRecords == 0) {
        return;
    }
    sWriter.sThread =
        std::thread(Churn, &sWriter, static_cast<MachineRecord*>(pView), nRecords, nSeed);
}

void StartShrinking(LiveWriter& sWriter, SegmentHandle hSegment, void* pView, std::size_t nSize) {
    const auto* pBytes = static_cast<const unsigned char*>(pView);
    sWriter.sThread = std::thread(Shrink, &sWriter, hSegment, pView,
                                  std::vector<unsigned char>(pBytes, pBytes + nSize));
}

void StopWriter(LiveWriter& sWriter) {
    sWriter.bStop = true;
    if (sWriter.sThread.joinable()) {
        sWriter.sThread.join();
    }
}
