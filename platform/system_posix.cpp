// POSIX system calls of the run: the standard streams, processes, waiting, random bytes.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#include <unistd.h>

// Wraps single system calls as small answers about streams, processes and time, with failure
// folded into the return value. The calls share only process-wide state: errno, and the signal
// settings that let a failed write reach LastWriteError.
bool IsTerminal(std::FILE* pFile) {
    return isatty(fileno(pFile)) != 0;
}

StreamKind KindOfStream(std::FILE* pFile, std::size_t& nPipeBytes) {
    nPipeBytes = 0;
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0) {
        return StreamKind::kOther;
    }
    if (S_ISREG(st.st_mode)) {
        return StreamKind::kRegularFile;
    }
    if (!S_ISFIFO(st.st_mode)) {
        return StreamKind::kOther;
    }
#ifdef F_GETPIPE_SZ
    // On failure this is -1, so nPipeBytes stays 0 and the stream still counts as a pipe.
    int nBytes = fcntl(fileno(pFile), F_GETPIPE_SZ);
    if (nBytes > 0) {
        nPipeBytes = static_cast<std::size_t>(nBytes);
    }
#endif
    return StreamKind::kPipe;
}

void IgnoreWriteSignals() {
    // By default either signal ends the process; ignored, the write fails with EPIPE or EFBIG
    // instead.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int LastWriteError() {
    // Read this right after the failed write, since later calls may overwrite errno.
    return errno;
}

void Pause(unsigned nMilliseconds) {
    usleep(static_cast<useconds_t>(nMilliseconds) * 1000);
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool IsProcessRunning(unsigned long nProcessId) {
    pid_t nPid = static_cast<pid_t>(nProcessId);
    // kill takes 0 and negatives as process groups; the cast back rejects ids that pid_t would
    // truncate, such as 4294967297 to 1.
    if (nPid <= 0 || static_cast<unsigned long>(nPid) != nProcessId) {
        return false;
    }
    // Signal 0 only probes; EPERM means the process exists under another account.
    return kill(nPid, 0) == 0 || errno == EPERM;
}

bool UnpredictableBytes(void* pBuffer, std::size_t nBytes) {
#ifdef __linux__
    char* pOut = static_cast<char*>(pBuffer);
    std::size_t nDone = 0;
    while (nDone < nBytes) {
        // Without blocking: early in a boot, before the generator is seeded, no bytes at all.
        ssize_t n = getrandom(pOut + nDone, nBytes - nDone, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The buffer may be partly filled here.
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
#else
    static_cast<void>(pBuffer);
    static_cast<void>(nBytes);
    return false;
#endif
}
