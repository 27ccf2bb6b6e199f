// The system's processes as the sweep asks of them: whether one still runs.
#include <gtest/gtest.h>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(PageFileDecisions, AProcessIsRunningUntilItHasEnded) {
    EXPECT_TRUE(IsProcessRunning(CurrentProcessId()));
#ifdef _WIN32
    // Exit code 259 is STILL_ACTIVE's value: the end must show all the same.
    STARTUPINFOW sStartup = {};
    sStartup.cb = sizeof sStartup;
    PROCESS_INFORMATION sProcess = {};
    wchar_t wszCommand[] = L"cmd.exe /c exit 259";
    ASSERT_TRUE(CreateProcessW(nullptr, wszCommand, nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &sStartup, &sProcess));
    ASSERT_EQ(WaitForSingleObject(sProcess.hProcess, 30000), WAIT_OBJECT_0);
    DWORD nExit = 0;
    ASSERT_TRUE(GetExitCodeProcess(sProcess.hProcess, &nExit));
    EXPECT_EQ(nExit, 259u);
    // The handle held keeps the id from being reused.
    EXPECT_FALSE(IsProcessRunning(sProcess.dwProcessId));
    CloseHandle(sProcess.hThread);
    CloseHandle(sProcess.hProcess);
#else
    pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    EXPECT_FALSE(IsProcessRunning(static_cast<unsigned long>(nChild)));
#endif
}

} // namespace
