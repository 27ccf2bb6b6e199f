// Win32 system calls of the run: the standard streams, processes, waiting, random bytes.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/win32_common.h"

bool IsTerminal(std::FILE* pFile) {
    // NOTE: _isatty() is true for NUL too, where a scheduled task often sends the output; only a
    // console answers GetConsoleMode.
    DWORD mMode;
    return GetConsoleMode(StreamHandle(pFile), &mMode) != 0;
}

StreamKind KindOfStream(std::FILE* pFile, std::size_t& nPipeBytes) {
    // A pipe's buffer is its creator's choice, which the reading end cannot learn here.
    nPipeBytes = 0;
    switch (GetFileType(StreamHandle(pFile))) {
    case FILE_TYPE_DISK:
        return StreamKind::kRegularFile;
    case FILE_TYPE_PIPE:
        return StreamKind::kPipe;
    default:
        return StreamKind::kOther;
    }
}

void IgnoreWriteSignals() {
    // A write to a closed pipe fails with an error on Windows already.
}

int LastWriteError() {
    // NOTE: the C runtime's write keeps the system's error in _doserrno, 0 where none caused the
    // failure (a write that took nothing: ENOSPC). Errors the tool does not name keep the C
    // runtime's reason.
    int errNumber = _doserrno != 0 ? ErrnoFromWin32(static_cast<DWORD>(_doserrno)) : EIO;
    return errNumber != EIO ? errNumber : errno;
}

void Pause(unsigned nMilliseconds) {
    Sleep(nMilliseconds);
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

bool IsProcessRunning(unsigned long nProcessId) {
    // NOTE: not GetExitCodeProcess: a process that ended with exit code 259 (STILL_ACTIVE) would
    // count as running for good.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(nProcessId));
    if (h == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to ask
    }
    bool bRunning = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return bRunning;
}

bool UnpredictableBytes(void* pBuffer, std::size_t nBytes) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(pBuffer),
                                          static_cast<ULONG>(nBytes),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
