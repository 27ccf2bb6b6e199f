// Regular files against real ones: lengths, the look-and-hold of the template, and stamps.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// Both failures give -1, so errno alone tells an absent file from a folder; each check of it comes
// straight after its call, before another call could change it.
TEST(FileLength, MeasuresRegularFilesOnly) {
    fs::path pathDir = fs::temp_directory_path() / "glimmer_filelength_test";
    fs::create_directories(pathDir);
    fs::path pathFile = pathDir / "db.dat";
    // The unnamed stream closes at the end of this statement, so all 681 bytes are in the file
    // when it is measured. Binary mode matters on Windows, where text mode would write each
    // newline as two bytes, 1362 in all.
    std::ofstream(pathFile, std::ios::binary) << std::string(681, '\n');
    EXPECT_EQ(FileLength(pathFile.string().c_str()), 681);
    EXPECT_EQ(FileLength((pathDir / "absent.dat").string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileLength(pathDir.string().c_str()), -1);
    EXPECT_EQ(errno, kNotRegularFileError);
    fs::remove_all(pathDir);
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
    fs::path pathDir =
        fs::temp_directory_path() / ("glimmer_links_test_" + std::to_string(getpid()));
    // Leftovers under the same process id would make the set-up throw, since create_symlink and
    // create_hard_link do not replace an existing name.
    fs::remove_all(pathDir);
    // The mode is set by chmod after the write, so the umask has no say in it. An ASSERT in these
    // helpers leaves only the helper: the failure is recorded, but the case still runs on.
    auto Write = [](const fs::path& path, const char* szText, mode_t nMode) {
        std::ofstream(path, std::ios::binary) << szText;
        ASSERT_EQ(chmod(path.c_str(), nMode), 0);
    };
    // lchown changes the link itself, where chown would follow it and give away the target; a
    // group of -1 leaves the group alone. A relative target is kept as given and resolved from the
    // folder that holds the link, not from the current one.
    auto Link = [](const fs::path& pathTarget, const fs::path& pathLink, uid_t nOwner) {
        fs::create_symlink(pathTarget, pathLink);
        ASSERT_EQ(lchown(pathLink.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
    };
    auto Folder = [](const fs::path& path, uid_t nOwner, mode_t nMode) {
        fs::create_directories(path);
        ASSERT_EQ(chown(path.c_str(), nOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(path.c_str(), nMode), 0);
    };
    struct Case {
        const char* szWhat;
        std::function<void(const fs::path&)> pfnMake; // makes template.html in the folder given
        int errExpected;                              // 0: the good text is read
    };
    const Case aCases[] = {
        {"a file", [&](const fs::path& path) { Write(path / "template.html", "good", 0644); }, 0},
        {"root's link",
         [&](const fs::path& path) {
             Write(path / "good", "good", 0644);
             Link("good", path / "template.html", 0);
         },
         0},
        {"a chain of root's links, relative and absolute",
         [&](const fs::path& path) {
             Folder(path / "a", 0, 0755);
             Write(path / "a" / "good", "good", 0644);
             // The walk goes template.html, a/hop2 by its absolute path, a/hop3 by way of "..",
             // then a/good. Each relative step counts from the folder of the link just read.
             Link(path / "a" / "hop2", path / "template.html", 0);
             Link("../a/hop3", path / "a" / "hop2", 0);
             Link("good", path / "a" / "hop3", 0);
         },
         0},
        {"root's link through root's link to a folder",
         [&](const fs::path& path) {
             Folder(path / "real", 0, 0755);
             Write(path / "real" / "good", "good", 0644);
             Link("real", path / "dir", 0);
             // Here the link sits in the middle of a path: the last part, good, is a plain file,
             // so the folder parts of a target must be resolved too.
             Link("dir/good", path / "template.html", 0);
         },
         0},
        {"another account's link",
         [&](const fs::path& path) {
             // The target exists and root can read it, so neither a missing file nor a denied read
             // can explain the refusal, only the link's owner.
             Link(path.parent_path() / "secret", path / "template.html", kOther);
         },
         kForeignLinkError},
        {"root's link, then another account's",
         [&](const fs::path& path) {
             Folder(path / "home", kOther, 0755);
             Link(path.parent_path() / "secret", path / "home" / "template.html", kOther);
             // The first link is root's and passes; the foreign one shows only at the second hop,
             // so judging just the name given would let it through.
             Link("home/template.html", path / "template.html", 0);
         },
         kForeignLinkError},
        {"root's link through another account's link to a folder",
         [&](const fs::path& path) {
             Folder(path / "real", 0, 0755);
             std::ofstream(path / "real" / "secret") << "secret";
             Link("real", path / "dir", kOther);
             Link("dir/secret", path / "template.html", 0);
         },
         kForeignLinkError},
        {"a loop of root's links",
         [&](const fs::path& path) {
             // The two links name each other, so the walk has to give up by itself, with the error
             // the system uses for too many links.
             Link("b", path / "template.html", 0);
             Link("template.html", path / "b", 0);
         },
         ELOOP},
        {"root's link to a folder",
         [&](const fs::path& path) {
             Folder(path / "real", 0, 0755);
             Link("real", path / "template.html", 0);
         },
         kNotRegularFileError},
        {"a hard link to root's file in another account's folder",
         [&](const fs::path& path) {
             // A hard link has no owner of its own: the file reads as root's under either name.
             // What is left to judge by is its second name and the folder's owner, who could have
             // made that name.
             ASSERT_EQ(chown(path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(path.parent_path() / "secret", path / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link to root's file in root's folder that others may write",
         [&](const fs::path& path) {
             // The folder stays root's, but mode 01777 lets every account add names to it; the
             // sticky bit restricts only removing and renaming.
             ASSERT_EQ(chmod(path.c_str(), 01777), 0);
             fs::create_hard_link(path.parent_path() / "secret", path / "template.html");
         },
         kForeignHardLinkError},
        {"a hard link through root's link, to root's file in another account's folder",
         [&](const fs::path& path) {
             Folder(path / "home", kOther, 0755);
             fs::create_hard_link(path.parent_path() / "secret", path / "home" / "template.html");
             // The folder that counts is home, where the hard link lies, not root's folder where
             // the walk began.
             Link("home/template.html", path / "template.html", 0);
         },
         kForeignHardLinkError},
        {"a second name of root's file in root's own folder",
         [&](const fs::path& path) {
             // Two names alone are no reason to refuse: only root can add names to this folder,
             // which has mode 0755.
             Write(path / "good", "good", 0644);
             fs::create_hard_link(path / "good", path / "template.html");
         },
         0},
        {"a second name of an account's file in its own folder",
         [&](const fs::path& path) {
             ASSERT_EQ(chown(path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
             Write(path / "good", "good", 0644);
             // The file now belongs to the folder's owner. That is the difference from the refused
             // case above, where the folder is also another account's but the file is root's.
             ASSERT_EQ(chown((path / "good").c_str(), kOther, static_cast<gid_t>(-1)), 0);
             fs::create_hard_link(path / "good", path / "template.html");
         },
         0},
    };
    int nCase = 0;
    for (const Case& c : aCases) {
        fs::path pathCase = pathDir / std::to_string(nCase++);
        Folder(pathCase, 0, 0755);
        // Made anew before each case's links, with mode 0600, so that only its owner and root can
        // read it.
        Write(pathDir / "secret", "secret", 0600);
        c.pfnMake(pathCase);
        FileStamp sStamp;
        std::FILE* pFile = OpenRegularFile((pathCase / "template.html").c_str(), true, sStamp);
        if (c.errExpected == 0) {
            ASSERT_NE(pFile, nullptr) << c.szWhat << ": " << ReasonText(errno);
            char acText[16] = {};
            // The buffer has room for "secret" as well, so a wrongly followed link shows its whole
            // text in the failure message.
            EXPECT_EQ(std::string(acText, std::fread(acText, 1, sizeof acText, pFile)), "good")
                << c.szWhat;
            std::fclose(pFile);
        } else {
            // Saved first, because the checks and fclose below may change errno.
            int errNumber = errno;
            EXPECT_EQ(pFile, nullptr) << c.szWhat;
            if (pFile != nullptr) {
                std::fclose(pFile);
            }
            EXPECT_EQ(errNumber, c.errExpected) << c.szWhat << ": " << ReasonText(errNumber)
                                                << ", expected " << ReasonText(c.errExpected);
        }
        // A hard link made by the case keeps the old file alive, so removing this name makes the
        // next case's secret a new file with a single name. Otherwise the next write would reuse
        // the old file, second name included.
        fs::remove(pathDir / "secret");
    }
    fs::remove_all(pathDir);
}
#endif

#ifndef _WIN32
// A rewrite in place that keeps the size and sets the modification time back, as a careful copy
// does, still changes the stamp: the status change time cannot be set back.
TEST(FileStamp, ARewriteThatKeepsSizeAndTimeStillChangesIt) {
    fs::path pathFile =
        fs::temp_directory_path() / ("glimmer_stamp_test_" + std::to_string(getpid()) + ".html");
    std::ofstream(pathFile, std::ios::binary) << "the first text";
    FileStamp sOpened;
    std::FILE* pOpened = OpenRegularFile(pathFile.c_str(), true, sOpened);
    ASSERT_NE(pOpened, nullptr) << ReasonText(errno);
    struct stat sStat;
    // Taken before the rewrite, to hold the times that are put back afterwards, down to the
    // nanosecond.
    ASSERT_EQ(stat(pathFile.c_str(), &sStat), 0);
    usleep(20000); // past the coarse step of the file system's clock
    // Both texts have 14 bytes. Truncating keeps the same file behind the name, so the handle
    // opened earlier sees the new text; a replacement by rename would leave it on the old file.
    std::ofstream(pathFile, std::ios::binary | std::ios::trunc) << "another text..";
    const struct timespec aTimes[2] = {sStat.st_atim, sStat.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pathFile.c_str(), aTimes, 0), 0);
    FileStamp sNow;
    ASSERT_TRUE(StampOfOpenFile(pOpened, sNow));
    // These two checks prove that the disguise worked: had the size or the modification time
    // differed, the stamps would differ without the status change time playing a part.
    EXPECT_EQ(sNow.nSize, sOpened.nSize);
    EXPECT_EQ(sNow.nModifyTime, sOpened.nModifyTime);
    EXPECT_FALSE(SameStamp(sNow, sOpened));
    std::fclose(pOpened);
    fs::remove(pathFile);
}
#endif

// Every entry once, "." and ".." left out, across as many reads of the folder as its entries
// take (here about eight times what one read holds).
TEST(FolderListing, ListsEveryEntryOnceAcrossReads) {
    fs::path pathDir = fs::temp_directory_path() / "glimmer_listing_test";
    fs::remove_all(pathDir);
    fs::create_directories(pathDir / "a folder");
    std::set<std::string> setExpected = {"a folder"};
    for (int i = 0; i < 400; ++i) {
        // The padding makes each name 68 to 70 characters long, so that 400 entries outgrow a
        // single read.
        std::string strName = "entry-" + std::to_string(i) + "-" + std::string(60, 'x');
        std::ofstream(pathDir / strName) << i;
        setExpected.insert(strName);
    }
    fs::path pathOld = fs::current_path();
    // OpenFolderListing takes no path; the test makes its folder the current one to have it
    // listed.
    fs::current_path(pathDir);
    // A multiset keeps repeats, so an entry returned twice, say at the seam between two reads,
    // makes the comparison fail where a set would hide it.
    std::multiset<std::string> setListed;
    FolderListing sListing;
    ASSERT_TRUE(OpenFolderListing(sListing));
    while (const char* szName = NextFolderEntry(sListing)) {
        // The name is copied into a string here, before the next call, so the pointer need not
        // stay valid beyond one turn.
        setListed.insert(szName);
    }
    CloseFolderListing(sListing);
    // Restored before the removal, as Windows does not remove a folder that is a process's current
    // one, and later tests in this process resolve relative paths from it.
    fs::current_path(pathOld);
    fs::remove_all(pathDir);
    EXPECT_EQ(setListed, std::multiset<std::string>(setExpected.begin(), setExpected.end()));
}

} // namespace
