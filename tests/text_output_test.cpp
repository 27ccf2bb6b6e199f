// Buffered output: whole writes of the size chosen for what the stream goes to, nothing lost or
// reordered across them.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "output/text_output.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

TextOutput sOut;

#ifdef __GLIBC__
// A stream that records the size of every write it is given.
struct WriteLog {
    std::vector<std::size_t> anWrites;
    std::string strBytes;
};

ssize_t LogWrite(void* pCookie, const char* pBytes, std::size_t nBytes) {
    WriteLog* psLog = static_cast<WriteLog*>(pCookie);
    psLog->anWrites.push_back(nBytes);
    psLog->strBytes.append(pBytes, nBytes);
    return static_cast<ssize_t>(nBytes);
}

// An unbuffered stream into sLog, as standard output is made for the run.
std::FILE* OpenWriteLog(WriteLog& sLog) {
    cookie_io_functions_t sFunctions = {nullptr, LogWrite, nullptr, nullptr};
    std::FILE* pFile = fopencookie(&sLog, "w", sFunctions);
    if (pFile != nullptr) {
        std::setvbuf(pFile, nullptr, _IONBF, 0);
    }
    return pFile;
}

TEST(TextOutput, EveryWriteButTheLastIsWholeWhateverTheLinesAre) {
    for (std::size_t nWriteSize :
         {kTextOutputSmallestWrite, kTextOutputDefaultWrite, kTextOutputFileWrite}) {
        WriteLog sLog;
        std::FILE* pFile = OpenWriteLog(sLog);
        ASSERT_NE(pFile, nullptr);
        InitTextOutput(sOut, pFile, false);
        sOut.nWriteSize = sOut.nOwnWriteSize = nWriteSize;
        // Lines of every length up to the carry's, at the cursor and through PutBytes, and a
        // run of bytes longer than a whole write.
        std::string strExpected;
        for (std::size_t i = 0; strExpected.size() < 3 * nWriteSize + 17; ++i) {
            std::string strLine(i % kTextOutputCarry, static_cast<char>('a' + i % 26));
            if (i % 2 == 0) {
                char* p = BeginLine(sOut, strLine.size() + 1);
                std::copy(strLine.begin(), strLine.end(), p);
                p[strLine.size()] = '\n';
                FinishLine(sOut, p + strLine.size() + 1);
            } else {
                char* p = RoomForLine(sOut, LineCursor(sOut), strLine.size());
                SetLineCursor(sOut, std::copy(strLine.begin(), strLine.end(), p));
                EndLine(sOut);
            }
            strExpected += strLine + '\n';
        }
        std::string strLong(nWriteSize + 5, 'L');
        PutBytes(sOut, strLong.data(), strLong.size());
        strExpected += strLong;
        ASSERT_TRUE(FlushTextOutput(sOut));
        std::fclose(pFile);
        EXPECT_EQ(sLog.strBytes, strExpected) << nWriteSize;
        ASSERT_GE(sLog.anWrites.size(), 4u);
        for (std::size_t i = 0; i + 1 < sLog.anWrites.size(); ++i) {
            EXPECT_EQ(sLog.anWrites[i], nWriteSize) << "write " << i << " of " << nWriteSize;
        }
        EXPECT_EQ(sLog.anWrites.back(), strExpected.size() % nWriteSize);
    }
}

// A short run's output stays in the default writes; a long one's takes the stream's own size
// from the first write after a mebibyte, and nothing is lost at the change.
TEST(TextOutput, WritesGrowToTheStreamsOwnSizeAfterTheFirstMebibyte) {
    WriteLog sLog;
    std::FILE* pFile = OpenWriteLog(sLog);
    ASSERT_NE(pFile, nullptr);
    InitTextOutput(sOut, pFile, false);
    sOut.nOwnWriteSize = kTextOutputFileWrite;
    std::string strExpected;
    for (std::size_t i = 0; strExpected.size() < 3 * kTextOutputGrowAfter; ++i) {
        std::string strLine = "Checked machine-" + std::to_string(i) + " (1.00 GB shared)\n";
        char* p = RoomForLine(sOut, LineCursor(sOut), strLine.size());
        SetLineCursor(sOut, std::copy(strLine.begin(), strLine.end(), p));
        strExpected += strLine;
    }
    ASSERT_TRUE(FlushTextOutput(sOut));
    std::fclose(pFile);
    EXPECT_EQ(sLog.strBytes, strExpected);
    const std::size_t nSmall = kTextOutputGrowAfter / kTextOutputDefaultWrite;
    ASSERT_GT(sLog.anWrites.size(), nSmall + 2);
    for (std::size_t i = 0; i + 1 < sLog.anWrites.size(); ++i) {
        EXPECT_EQ(sLog.anWrites[i], i < nSmall ? kTextOutputDefaultWrite : kTextOutputFileWrite)
            << "write " << i;
    }
}
#endif

// The size a stream's writes take, from what it goes to.
TEST(TextOutput, WriteSizeFollowsWhatTheStreamIs) {
    std::string strPath;
    std::FILE* pFile = OpenTestFile(strPath);
    ASSERT_NE(pFile, nullptr) << strPath;
    InitTextOutput(sOut, pFile, false);
    EXPECT_EQ(sOut.nOwnWriteSize, kTextOutputFileWrite) << "a regular file";
    EXPECT_EQ(sOut.nWriteSize, kTextOutputDefaultWrite) << "a regular file, at first";
    std::fclose(pFile);
    std::remove(strPath.c_str());

    int afd[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(afd, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(afd), 0);
#endif
    std::FILE* pPipe = fdopen(afd[1], "wb");
    ASSERT_NE(pPipe, nullptr);
    std::size_t nPipeBytes = 0;
    EXPECT_EQ(KindOfStream(pPipe, nPipeBytes), StreamKind::kPipe);
    InitTextOutput(sOut, pPipe, false);
#ifdef __linux__
    EXPECT_EQ(nPipeBytes, std::size_t{65536}) << "Linux's capacity of a new pipe";
#else
    EXPECT_EQ(nPipeBytes, 0u);
#endif
    EXPECT_EQ(sOut.nWriteSize, kTextOutputDefaultWrite) << "a pipe's capacity";
    std::fclose(pPipe);
#ifdef _WIN32
    _close(afd[0]);
#else
    close(afd[0]);
#endif

#ifdef _WIN32
    std::FILE* pDevice = std::fopen("NUL", "wb");
#else
    std::FILE* pDevice = std::fopen("/dev/null", "wb");
#endif
    ASSERT_NE(pDevice, nullptr);
    InitTextOutput(sOut, pDevice, false);
    EXPECT_EQ(sOut.nWriteSize, kTextOutputDefaultWrite) << "a device";
    std::fclose(pDevice);
}

} // namespace
