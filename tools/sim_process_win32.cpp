// Windows side of the sample service: CreateProcess, and console interrupts.
#include "tools/sim_process.h"

#include "tools/sim_options.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

static constexpr int kInterruptStatus = 128 + 2; // as a shell reports SIGINT
static volatile LONG bInterrupted = 0;

// The child in the same console gets the event too; cleaning up waits until it has ended.
static BOOL WINAPI HandleConsoleEvent(DWORD) {
    InterlockedExchange(&bInterrupted, 1);
    return TRUE;
}

void CatchInterrupts() {
    SetConsoleCtrlHandler(HandleConsoleEvent, TRUE);
}

// Quotes one argument the way the C runtime's command-line parser reads it back.
static void AppendQuoted(std::string& strLine, const char* szArg) {
    std::string strArg(szArg);
    if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos) {
        strLine += strArg;
        return;
    }
    strLine += '"';
    std::size_t nSlashes = 0;
    for (char c : strArg) {
        if (c == '\\') {
            ++nSlashes;
            continue;
        }
        strLine.append(c == '"' ? 2 * nSlashes + 1 : nSlashes, '\\');
        nSlashes = 0;
        strLine += c;
    }
    strLine.append(2 * nSlashes, '\\');
    strLine += '"';
}

int RunChild(char* const* argv) {
    std::string strLine;
    for (char* const* p = argv; *p != nullptr; ++p) {
        if (p != argv) {
            strLine += ' ';
        }
        AppendQuoted(strLine, *p);
    }
    STARTUPINFOA sStartup = {};
    sStartup.cb = sizeof sStartup;
    PROCESS_INFORMATION sProcess = {};
    if (bInterrupted != 0) {
        return kInterruptStatus;
    }
    if (!CreateProcessA(nullptr, strLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &sStartup, &sProcess)) {
        return -1;
    }
    WaitForSingleObject(sProcess.hProcess, INFINITE);
    DWORD nExit = 1;
    GetExitCodeProcess(sProcess.hProcess, &nExit);
    CloseHandle(sProcess.hThread);
    CloseHandle(sProcess.hProcess);
    return bInterrupted != 0 && nExit == 0 ? kInterruptStatus : static_cast<int>(nExit);
}

bool MakeScratchFolder(std::string& strPath) {
    char szTemp[MAX_PATH + 1];
    DWORD nLength = GetTempPathA(sizeof szTemp, szTemp);
    if (nLength == 0 || nLength > MAX_PATH) {
        return false;
    }
    for (unsigned nTry = 0; nTry < 100; ++nTry) {
        std::string strCandidate = std::string(szTemp) + "glimmersim-" +
                                   std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(GetTickCount() + nTry);
        if (CreateDirectoryA(strCandidate.c_str(), nullptr)) {
            strPath = strCandidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

// The narrow strings of the command line and the control block are the ANSI code page's, which
// std::filesystem does not use for them.
static bool WideFromAnsi(const std::string& str, std::wstring& wsz) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, str.data(),
                                static_cast<int>(str.size()), nullptr, 0);
    wsz.resize(static_cast<std::size_t>(n));
    return n > 0 && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, str.data(),
                                        static_cast<int>(str.size()), wsz.data(), n) == n;
}

// False where a character has no byte in the code page: the service could not name the folder.
static bool AnsiFromWide(const std::wstring& wsz, std::string& str) {
    BOOL bDefaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wsz.data(),
                                static_cast<int>(wsz.size()), nullptr, 0, nullptr, &bDefaulted);
    str.resize(static_cast<std::size_t>(n));
    return n > 0 && !bDefaulted &&
           WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wsz.data(),
                               static_cast<int>(wsz.size()), str.data(), n, nullptr, nullptr) == n;
}

bool ArgumentInCodePage(int iArg) {
    int nArgs = 0;
    LPWSTR* awszArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    if (awszArgs == nullptr) {
        return true; // nothing to tell by
    }
    std::string strAnsi;
    bool bIn = iArg >= nArgs || awszArgs[iArg][0] == L'\0' || AnsiFromWide(awszArgs[iArg], strAnsi);
    LocalFree(awszArgs);
    return bIn;
}

bool AbsoluteBaseDir(const std::string& strGiven, std::filesystem::path& pathBase,
                     std::string& strText) {
    std::wstring wszGiven;
    std::wstring wszAbsolute;
    if (!WideFromAnsi(strGiven, wszGiven)) {
        PrintError("cannot read " + strGiven + " in the ANSI code page");
        return false;
    }
    if (wszGiven.rfind(L"\\\\", 0) == 0) {
        wszAbsolute = wszGiven; // a share or a \\?\ path: absolute, and not to be rewritten
    } else {
        DWORD n = GetFullPathNameW(wszGiven.c_str(), 0, nullptr, nullptr);
        wszAbsolute.resize(n);
        n = n == 0 ? 0 : GetFullPathNameW(wszGiven.c_str(), n, wszAbsolute.data(), nullptr);
        if (n == 0 || n >= wszAbsolute.size()) {
            PrintError("cannot make " + strGiven + " absolute");
            return false;
        }
        wszAbsolute.resize(n);
    }
    if (!AnsiFromWide(wszAbsolute, strText)) {
        PrintError("the absolute form of " + strGiven + " has characters the ANSI code page lacks");
        return false;
    }
    pathBase = wszAbsolute;
    return true;
}

std::filesystem::path LongPathForm(const std::filesystem::path& pathAbsolute) {
    // NOTE: Windows takes a "\\?\" path literally: no "." or "..", and only backslashes.
    if (pathAbsolute.native().rfind(L"\\\\?\\", 0) == 0) {
        return pathAbsolute;
    }
    std::wstring wszPath = std::filesystem::path(pathAbsolute).make_preferred().wstring();
    if (wszPath.rfind(L"\\\\", 0) == 0) {
        // NOTE: mingw's lexically_normal folds the two backslashes of "\\server\share" into one:
        // only what follows them is normalised.
        return L"\\\\?\\UNC\\" +
               std::filesystem::path(wszPath.substr(2)).lexically_normal().wstring();
    }
    wszPath = std::filesystem::path(wszPath).lexically_normal().wstring();
    if (wszPath.size() >= 3 && wszPath[1] == L':' && wszPath[2] == L'\\') {
        return L"\\\\?\\" + wszPath;
    }
    return pathAbsolute;
}
