// Regular files against real ones: lengths, the look-and-hold of the template, and stamps.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "output/diagnostics.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLength, MeasuresRegularFilesOnly) {
    fs::path pDir = fs::temp_directory_path() / "glimmer_filelength_test";
    fs::create_directories(pDir);
    fs::path pFile = pDir / "db.dat";
    std::ofstream(pFile, std::ios::binary) << std::string(681, '\n');
    EXPECT_EQ(FileLength(pFile.string().c_str()), 681);
    EXPECT_EQ(FileLength((pDir / "absent.dat").string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileLength(pDir.string().c_str()), -1);
    EXPECT_EQ(errno, kNotRegularFileError);
    fs::remove_all(pDir);
}

#ifndef _WIN32
// Every link on the way to the template, and a second name at it, as root sees them: another
// account's link anywhere in the chain is refused, as is a hard link another account may have
// made; root's own chains and names are read.
TEST(OpenRegularFile, JudgesEveryLinkOnTheWayAndEverySecondName) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give links and folders to another account";
    }
    constexpr uid_t kOther = 65534; // nobody
    fs::path pDir = fs::temp_directory_path() / ("glimmer_links_test_" + std::to_string(getpid()));
    fs::remove_all(pDir);
    auto Write = [](const fs::path& p, const char* szText, mode_t nMode) {
        std::ofstream(p, std::ios::binary) << szText;
        ASSERT_EQ(chmod(p.c_str(), nMode), 0);
    };
    auto Link = [](const fs::path& pTarget, const fs::path& pLink, uid_t nOwner) {
        fs::create_symlink(pTarget, pLink);
        ASSERT_EQ(lchown(pLink.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
    };
    auto Folder = [](const fs::path& p, uid_t nOwner, mode_t nMode) {
        fs::create_directories(p);
        ASSERT_EQ(chown(p.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(p.c_str(), nMode), 0);
    };
    struct Case {
        const char* szWhat;
        std::function<void(const fs::path&)> pfnMake; // makes template.html in the folder given
        int errExpected;                              // 0: the good text is read
    };
    const Case aCases[] = {
        {"a file", [&](const fs::path& p) { Write(p / "template.html", "good", 0644); }, 0},
        {"root's link",
         [&](const fs::path& p) {
             Write(p / "good", "good", 0644);
             Link("good", p / "template.html", 0);
         },
         0},
        {"a chain of root's links, relative and absolute",
         [&](const fs::path& p) {
             Folder(p / "a", 0, 0755);
             Write(p / "a" / "good", "good", 0644);
             Link(p / "a" / "hop2", p / "template.html", 0);
             Link("../a/hop3", p / "a" / "hop2", 0);
             Link("good", p / "a" / "hop3", 0);
         },
         0},
        {"root's link through root's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             Write(p / "real" / "good", "good", 0644);
             Link("real", p / "dir", 0);
             Link("dir/good", p / "template.html", 0);
         },
         0},
        {"another account's link",
         [&](const fs::path& p) { Link(p.parent_path() / "secret", p / "template.html", kOther); },
         kForeignLinkError},
        {"root's link, then another account's",
         [&](const fs::path& p) {
             Folder(p / "home", kOther, 0755);
             Link(p.parent_path() / "secret", p / "home" / "template.html", kOther);
             Link("home/template.html", p / "template.html", 0);
         },
         kForeignLinkError},
        {"root's link through another account's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             std::ofstream(p / "real" / "secret") << "secret";
             Link("real", p / "dir", kOther);
             Link("dir/secret", p / "template.html", 0);
         },
         kForeignLinkError},
        {"a loop of root's links",
         [&](const fs::path& p) {
             Link("b", p / "template.html", 0);
             Link("template.html", p / "b", 0);
         },
         ELOOP},
        {"root's link to a folder",
         [&](const fs::path& p) {
             Folder(p / "real", 0, 0755);
             Link("real", p / "template.html", 0);
         },
         kNotRegularFileError},
        {"a hard link to root's file in another account's folder",
         [&](const fs::path& p) {
             ASSERT_EQ(chown(p.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(p.parent_path() / "secret", p / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link to root's file in root's folder that others may write",
         [&](const fs::path& p) {
             ASSERT_EQ(chmod(p.c_str(), 01777), 0);
             fs::create_hard_link(p.parent_path() / "secret", p / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link through root's link, to root's file in another account's folder",
         [&](const fs::path& p) {
             Folder(p / "home", kOther, 0755);
             fs::create_hard_link(p.parent_path() / "secret", p / "home" / "template.html");
             Link("home/template.html", p / "template.html", 0);
         },
         kForeignHardLinkError},
        {"a second name of root's file in root's own folder",
         [&](const fs::path& p) {
             Write(p / "good", "good", 0644);
             fs::create_hard_link(p / "good", p / "template.html");
         },
         0},
        {"a second name of an account's file in its own folder",
         [&](const fs::path& p) {
             ASSERT_EQ(chown(p.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             Write(p / "good", "good", 0644);
             ASSERT_EQ(chown((p / "good").c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(p / "good", p / "template.html");
         },
         0},
    };
    int nCase = 0;
    for (const Case& c : aCases) {
        fs::path pCase = pDir / std::to_string(nCase++);
        Folder(pCase, 0, 0755);
        Write(pDir / "secret", "secret", 0600);
        c.pfnMake(pCase);
        FileStamp sStamp;
        std::FILE* pFile = OpenRegularFile((pCase / "template.html").c_str(), true, sStamp);
        if (c.errExpected == 0) {
            ASSERT_NE(pFile, nullptr) << c.szWhat << ": " << ReasonText(errno);
            char acText[16] = {};
            EXPECT_EQ(std::string(acText, std::fread(acText, 1, sizeof acText, pFile)), "good")
                << c.szWhat;
            std::fclose(pFile);
        } else {
            int errNumber = errno;
            EXPECT_EQ(pFile, nullptr) << c.szWhat;
            if (pFile != nullptr) {
                std::fclose(pFile);
            }
            EXPECT_EQ(errNumber, c.errExpected) << c.szWhat << ": " << ReasonText(errNumber)
                                                << ", expected " << ReasonText(c.errExpected);
        }
        fs::remove(pDir / "secret");
    }
    fs::remove_all(pDir);
}
#endif

#ifndef _WIN32
// A rewrite in place that keeps the size and sets the modification time back, as a careful copy
// does, still changes the stamp: the status change time cannot be set back.
TEST(FileStamp, ARewriteThatKeepsSizeAndTimeStillChangesIt) {
    fs::path pFile =
        fs::temp_directory_path() / ("glimmer_stamp_test_" + std::to_string(getpid()) + ".html");
    std::ofstream(pFile, std::ios::binary) << "the first text";
    FileStamp sOpened;
    std::FILE* pOpened = OpenRegularFile(pFile.c_str(), true, sOpened);
    ASSERT_NE(pOpened, nullptr) << ReasonText(errno);
    struct stat st;
    ASSERT_EQ(stat(pFile.c_str(), &st), 0);
    usleep(20000); // past the coarse step of the file system's clock
    std::ofstream(pFile, std::ios::binary | std::ios::trunc) << "another text..";
    const struct timespec aTimes[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pFile.c_str(), aTimes, 0), 0);
    FileStamp sNow;
    ASSERT_TRUE(StampOfOpenFile(pOpened, sNow));
    EXPECT_EQ(sNow.nSize, sOpened.nSize);
    EXPECT_EQ(sNow.nModifyTime, sOpened.nModifyTime);
    EXPECT_FALSE(SameStamp(sNow, sOpened));
    std::fclose(pOpened);
    fs::remove(pFile);
}
#endif

} // namespace
