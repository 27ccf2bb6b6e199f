// A Windows program for the tests that holds a file open as another program would: for reading,
// writing or deletion, in a given share mode, or writing a copy of a file in two steps.
//
// Usage: hold_file read|write|delete|doomed|mapped SHARE PATH
//        hold_file write SHARE PATH SOURCE BYTES
// SHARE is any of the letters r, w and d (the share mode), or "-" for none. The first form opens
// the existing PATH: "doomed" for deletion, with the delete disposition set (PATH goes when it
// lets go); "mapped" for reading, then maps a view of it and closes the handle. The second form
// truncates PATH and writes SOURCE's first BYTES bytes into it.
// Prints "held" once the file is held, then waits for a line on standard input (or its end); the
// second form then writes the rest of SOURCE. Exit status 1, with the reason, when a step fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

static DWORD ShareOf(const char* szShare) {
    DWORD mShare = 0;
    for (const char* p = szShare; *p != '\0'; ++p) {
        mShare |= *p == 'r'   ? FILE_SHARE_READ
                  : *p == 'w' ? FILE_SHARE_WRITE
                  : *p == 'd' ? FILE_SHARE_DELETE
                              : 0;
    }
    return mShare;
}

static DWORD AccessOf(const char* szAccess) {
    if (std::strcmp(szAccess, "write") == 0) {
        return GENERIC_WRITE;
    }
    bool bDelete = std::strcmp(szAccess, "delete") == 0 || std::strcmp(szAccess, "doomed") == 0;
    return bDelete ? DELETE : GENERIC_READ;
}

// The hold's second step for "doomed" and "mapped"; false when it failed.
static bool HoldFurther(const char* szAccess, HANDLE& h) {
    if (std::strcmp(szAccess, "doomed") == 0) {
        FILE_DISPOSITION_INFO sDisposition = {TRUE};
        return SetFileInformationByHandle(h, FileDispositionInfo, &sDisposition,
                                          sizeof sDisposition) != 0;
    }
    if (std::strcmp(szAccess, "mapped") == 0) {
        HANDLE hMapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (hMapping == nullptr || MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0) == nullptr) {
            return false;
        }
        CloseHandle(hMapping); // the view holds the file
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return true;
}

static int Fail(const char* szWhat) {
    std::fprintf(stderr, "hold_file: %s failed: error %lu\n", szWhat, GetLastError());
    return 1;
}

// Copies nBytes of hFrom to hTo (all that is left when nBytes is negative).
static bool CopyBytes(HANDLE hFrom, HANDLE hTo, long long nBytes) {
    static char acBuffer[65536];
    while (nBytes != 0) {
        DWORD nWant = sizeof acBuffer;
        if (nBytes > 0 && nBytes < static_cast<long long>(nWant)) {
            nWant = static_cast<DWORD>(nBytes);
        }
        DWORD nRead = 0;
        DWORD nWritten = 0;
        if (!ReadFile(hFrom, acBuffer, nWant, &nRead, nullptr)) {
            return false;
        }
        if (nRead == 0) {
            return nBytes < 0;
        }
        if (!WriteFile(hTo, acBuffer, nRead, &nWritten, nullptr) || nWritten != nRead) {
            return false;
        }
        if (nBytes > 0) {
            nBytes -= nRead;
        }
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: hold_file read|write|delete SHARE PATH [SOURCE BYTES]\n");
        return 2;
    }
    bool bCopy = argc == 6;
    HANDLE hSource = INVALID_HANDLE_VALUE;
    if (bCopy) {
        hSource =
            CreateFileA(argv[4], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hSource == INVALID_HANDLE_VALUE) {
            return Fail("opening the source");
        }
    }
    HANDLE h = CreateFileA(argv[3], AccessOf(argv[1]), ShareOf(argv[2]), nullptr,
                           bCopy ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return Fail("opening the file");
    }
    if (bCopy && !CopyBytes(hSource, h, std::atoll(argv[5]))) {
        return Fail("writing the first part");
    }
    if (!HoldFurther(argv[1], h)) {
        return Fail(argv[1]);
    }
    std::printf("held\n");
    std::fflush(stdout);
    char acLine[16];
    DWORD nRead = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), acLine, sizeof acLine, &nRead, nullptr);
    if (bCopy && !CopyBytes(hSource, h, -1)) {
        return Fail("writing the rest");
    }
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    return 0;
}
