// How a POSIX build names a segment's object and its handle, shared by the platform layer that
// opens segments and the sample service that makes them, so that both always agree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

inline constexpr std::size_t kShmNameSize = 256;    // "/NAME" and its NUL: NAME_MAX in /dev/shm
inline constexpr char kShmDirectory[] = "/dev/shm"; // where Linux keeps the objects

struct ShmNameText {
    char sz[kShmNameSize];
};

// "Global\\NAME" is the shared memory object "/NAME"; a name too long for one is empty, which
// no object has.
inline ShmNameText ShmName(const char* szName) {
    static constexpr char kGlobalPrefix[] = "Global\\";
    if (std::strncmp(szName, kGlobalPrefix, sizeof kGlobalPrefix - 1) == 0) {
        szName += sizeof kGlobalPrefix - 1;
    }
    ShmNameText sName;
    int n = std::snprintf(sName.sz, sizeof sName.sz, "/%s", szName);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof sName.sz) {
        sName.sz[0] = '\0';
    }
    return sName;
}

// Descriptors are stored one up, so that descriptor 0 is not a null handle.
inline SegmentHandle HandleFromFd(int fd) {
    return reinterpret_cast<SegmentHandle>(static_cast<std::intptr_t>(fd) + 1);
}
inline int FdFromHandle(SegmentHandle h) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h) - 1);
}
