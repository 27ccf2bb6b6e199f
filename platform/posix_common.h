// What the POSIX platform files share: an open descriptor's name under /proc.
#pragma once

#include <cstdio>

// "/proc/self/fd/N": the file an open descriptor holds, reachable by name.
struct FdPathText {
    char sz[32]; // "/proc/self/fd/" and any descriptor number
};
inline FdPathText FdPath(int fd) {
    FdPathText sPath;
    std::snprintf(sPath.sz, sizeof sPath.sz, "/proc/self/fd/%d", fd);
    return sPath;
}
