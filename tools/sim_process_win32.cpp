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
static bool WideFromAnsi(const std::string& s, std::wstring& w) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                                nullptr, 0);
    w.resize(static_cast<std::size_t>(n));
    return n > 0 && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(),
                                        static_cast<int>(s.size()), w.data(), n) == n;
}

// False where a character has no byte in the code page: the service could not name the folder.
static bool AnsiFromWide(const std::wstring& w, std::string& s) {
    BOOL bDefaulted = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                                nullptr, 0, nullptr, &bDefaulted);
    s.resize(static_cast<std::size_t>(n));
    return n > 0 && !bDefaulted &&
           WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                               s.data(), n, nullptr, nullptr) == n;
}

bool ArgumentInCodePage(int iArg) {
    int nArgs = 0;
    LPWSTR* awArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    if (awArgs == nullptr) {
        return true; // nothing to tell by
    }
    std::string strAnsi;
    bool bIn = iArg >= nArgs || awArgs[iArg][0] == L'\0' || AnsiFromWide(awArgs[iArg], strAnsi);
    LocalFree(awArgs);
    return bIn;
}

bool AbsoluteBaseDir(const std::string& strGiven, std::filesystem::path& pPath,
                     std::string& strText) {
    std::wstring wGiven;
    std::wstring wAbsolute;
    if (!WideFromAnsi(strGiven, wGiven)) {
        PrintError("cannot read " + strGiven + " in the ANSI code page");
        return false;
    }
    if (wGiven.rfind(L"\\\\", 0) == 0) {
        wAbsolute = wGiven; // a share or a \\?\ path: absolute, and not to be rewritten
    } else {
        DWORD n = GetFullPathNameW(wGiven.c_str(), 0, nullptr, nullptr);
        wAbsolute.resize(n);
        n = n == 0 ? 0 : GetFullPathNameW(wGiven.c_str(), n, wAbsolute.data(), nullptr);
        if (n == 0 || n >= wAbsolute.size()) {
            PrintError("cannot make " + strGiven + " absolute");
            return false;
        }
        wAbsolute.resize(n);
    }
    if (!AnsiFromWide(wAbsolute, strText)) {
        PrintError("the absolute form of " + strGiven + " has characters the ANSI code page lacks");
        return false;
    }
    pPath = wAbsolute;
    return true;
}

std::filesystem::path LongPathForm(const std::filesystem::path& pAbsolute) {
    // NOTE: Windows takes a "\\?\" path literally: no "." or "..", and only backslashes.
    if (pAbsolute.native().rfind(L"\\\\?\\", 0) == 0) {
        return pAbsolute;
    }
    std::wstring strPath = std::filesystem::path(pAbsolute).make_preferred().wstring();
    if (strPath.rfind(L"\\\\", 0) == 0) {
        // NOTE: mingw's lexically_normal folds the two backslashes of "\\server\share" into one:
        // only what follows them is normalised.
        return L"\\\\?\\UNC\\" +
               std::filesystem::path(strPath.substr(2)).lexically_normal().wstring();
    }
    strPath = std::filesystem::path(strPath).lexically_normal().wstring();
    if (strPath.size() >= 3 && strPath[1] == L':' && strPath[2] == L'\\') {
        return L"\\\\?\\" + strPath;
    }
    return pAbsolute;
}
