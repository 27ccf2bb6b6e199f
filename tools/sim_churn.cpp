// The live writer: what a busy service does to its database while it is being read.
#include "tools/sim_churn.h"

#include <cstring>
#include <limits>

#include "service/service_data.h"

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

void Churn(ChurnWriter* psChurn, MachineRecord* psRecords, std::size_t nRecords,
           std::uint64_t nSeed) {
    std::uint64_t nState = nSeed | 1;
    while (!psChurn->bStop.load(std::memory_order_relaxed)) {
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

} // namespace

void StartChurn(ChurnWriter& sChurn, void* pView, std::size_t nViewSize, std::uint64_t nSeed) {
    std::size_t nRecords = nViewSize / kMachineRecordSize;
    if (nRecords == 0) {
        return;
    }
    sChurn.sThread =
        std::thread(Churn, &sChurn, static_cast<MachineRecord*>(pView), nRecords, nSeed);
}

void StopChurn(ChurnWriter& sChurn) {
    sChurn.bStop = true;
    if (sChurn.sThread.joinable()) {
        sChurn.sThread.join();
    }
}
