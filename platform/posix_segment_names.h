// How a POSIX build names and holds a segment: shared by the platform layer that opens segments
// and the sample service that makes them, so that both always agree.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

// "Global\\NAME" is the shared memory object "/NAME".
inline std::string ShmName(const char* szName) {
    static constexpr char kGlobalPrefix[] = "Global\\";
    if (std::strncmp(szName, kGlobalPrefix, sizeof kGlobalPrefix - 1) == 0) {
        szName += sizeof kGlobalPrefix - 1;
    }
    return std::string("/") + szName;
}

// Descriptors are stored one up, so that descriptor 0 is not a null handle.
inline SegmentHandle HandleFromFd(int fd) {
    return reinterpret_cast<SegmentHandle>(static_cast<std::intptr_t>(fd) + 1);
}
inline int FdFromHandle(SegmentHandle h) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h) - 1);
}
