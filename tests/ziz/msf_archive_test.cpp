// The archive writer and the backup lists: a tree with a file, a subfolder, a symlink and a
// FIFO packed with each compression and read back by GNU tar and Python's tarfile (names,
// order, modes, sizes), the member-name offsets, and a backup list kept to its capacity.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ziz/ziz_test_env.h"
#include "ziz/msf/msf_archive.h"
#include "ziz/msf/msf_backup.h"
#include "zos/zos_file.h"

namespace msf_archive_test {

using wexo::test::haveProgram;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::writeFile;
using wexo::test::ZizTest;

class MsfArchive : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        startOs();
        logs_ = dir_.file("logs");
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((logs_ + "/old").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(logs_ + "/a.log", "alpha\n"));
        ASSERT_TRUE(writeFile(logs_ + "/old/b.log", std::string(20000, 'b'))); // more than one chunk
        ASSERT_EQ(symlink("a.log", (logs_ + "/link.log").c_str()), 0);
        ASSERT_EQ(mkfifo((logs_ + "/pipe").c_str(), 0644), 0);
        file_ = dir_.file("x.txt");
        ASSERT_TRUE(writeFile(file_, "x"));
    }
    std::string logs_, file_;
};

// Each line "name mode size" as GNU tar and Python's tarfile list the archive.
const char *kTarfile = R"PY(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        print("%s %o %d" % (m.name + ("/" if m.isdir() else ""), m.mode, m.size))
)PY";

std::string gnuTarListing(const std::string &path)
{
    auto r = runOracle("tar -tvf " + shellQuote(path));
    if (r.exitCode != 0)
        return "tar failed";
    // "-rwxr-xr-x user/group 6 2026-01-01 00:00 logs/a.log"
    std::string out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        char mode[16], owner[128], day[16], time[16], name[512];
        unsigned long long size = 0;
        if (sscanf(line.c_str(), "%15s %127s %llu %15s %15s %511s", mode, owner, &size, day, time, name) != 6)
            return "unread line " + line;
        const std::string m = mode;
        const char *bits = m == "drwxr-xr-x" ? "755" : m == "-rwxr-xr-x" ? "755" : "?";
        out += std::string(name) + " " + bits + " " + std::to_string(size) + "\n";
    }
    return out;
}

TEST_F(MsfArchive, EachCompressionPacksTheTreeAsTarAndTarfileRead)
{
    if (!haveProgram("tar") || !haveProgram("python3") || !haveProgram("gzip") || !haveProgram("bzip2"))
        GTEST_SKIP() << "tar, python3, gzip or bzip2 missing";
    struct Case {
        uint32_t code;
        const char *check; // a tool's test of the compressed form, or "" for the plain tar
    };
    for (const Case &c : {Case{1, "gzip -t"}, Case{2, "bzip2 -t"}, Case{5, ""}}) {
        SCOPED_TRACE(c.code);
        const std::string out = dir_.file("out" + std::to_string(c.code) + ".tar");
        ST_MSF_ARCHIVE *a = Msf_ArchiveNew(out.c_str(), c.code);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Msf_ArchiveAddPath(a, (logs_ + "//").c_str(), -1), 0u);
        EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), -1), 0u);
        EXPECT_EQ(Msf_ArchiveEnd(a), 0u);

        if (*c.check)
            EXPECT_EQ(runOracle(std::string(c.check) + " " + shellQuote(out)).exitCode, 0);
        else
            EXPECT_EQ(readFile(out).substr(257, 5), "ustar");
        auto py = runPython(kTarfile, {out});
        ASSERT_EQ(py.exitCode, 0);
        const std::string tar = gnuTarListing(out);
        // The same members, order, modes and sizes whichever reader.
        EXPECT_EQ(tar, py.out);

        // The folder first, each subfolder right before its contents; links and FIFOs skipped.
        std::vector<std::string> names;
        for (size_t at = 0; at < tar.size();) {
            size_t end = tar.find('\n', at);
            names.push_back(tar.substr(at, tar.find(' ', at) - at));
            at = end + 1;
        }
        ASSERT_EQ(names.size(), 5u) << tar;
        EXPECT_EQ(names[0], "logs/");
        EXPECT_EQ(names[4], "x.txt");
        const auto old = std::find(names.begin(), names.end(), "logs/old/");
        ASSERT_NE(old, names.end());
        ASSERT_NE(old + 1, names.end());
        EXPECT_EQ(old[1], "logs/old/b.log");
        EXPECT_NE(std::find(names.begin(), names.end(), "logs/a.log"), names.end());
        EXPECT_NE(tar.find("logs/old/b.log 755 20000\n"), std::string::npos);
        EXPECT_NE(tar.find("logs/a.log 755 6\n"), std::string::npos);
        EXPECT_EQ(tar.substr(0, 12), "logs/ 755 0\n");
    }
}

TEST_F(MsfArchive, OffsetsChooseTheMemberNameAndBadOnesAreRefused)
{
    if (!haveProgram("python3"))
        GTEST_SKIP() << "python3 missing";
    const std::string out = dir_.file("names.tar");
    ST_MSF_ARCHIVE *a = Msf_ArchiveNew(out.c_str(), 5);
    ASSERT_NE(a, nullptr);
    const int32_t len = int32_t(file_.size());
    EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), -1), 0u);          // x.txt
    EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), len - 5), 0u);     // x.txt again
    EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), len - 2), 0u);     // xt
    EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), len), 1u);         // past the end
    EXPECT_EQ(Msf_ArchiveAddPath(a, file_.c_str(), -2), 1u);
    EXPECT_EQ(Msf_ArchiveAddPath(a, logs_.c_str(), int32_t(logs_.size()) - 2), 1u); // not after a '/'
    EXPECT_EQ(Msf_ArchiveAddPath(a, dir_.file("absent").c_str(), -1), 1u);
    EXPECT_EQ(Msf_ArchiveAddPath(a, "///", -1), 1u);
    EXPECT_EQ(Msf_ArchiveAddPath(a, nullptr, -1), 1u);
    EXPECT_EQ(Msf_ArchiveEnd(a), 0u);
    auto py = runPython(kTarfile, {out});
    EXPECT_EQ(py.out, "x.txt 755 1\nx.txt 755 1\nxt 755 1\n");

    EXPECT_EQ(Msf_ArchiveNew("", 1), nullptr);
    EXPECT_EQ(Msf_ArchiveNew(dir_.file("no/such/dir.tar").c_str(), 1), nullptr);
    EXPECT_TRUE(log_.has("New no file name."));
}

class MsfBackup : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        startOs();
    }
    std::string backup(const std::string &name)
    {
        const std::string p = dir_.file(name);
        EXPECT_TRUE(writeFile(p, "<PROVISION/>"));
        return p;
    }
    static std::vector<std::string> paths(const ST_MSF_BACKUP_LIST &l)
    {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < l.ucCount; ++i)
            v.push_back(l.astEntry[i].pcPath);
        return v;
    }
};

TEST_F(MsfBackup, FullListDropsTheOldestOrTheNewcomerAndNeverMore)
{
    ST_MSF_BACKUP_LIST l{};
    ASSERT_EQ(Msf_BackupFileInit(&l, nullptr, 3), 0u);
    EXPECT_EQ(Msf_BackupFileInit(&l, nullptr, 3), 1u);
    const std::string a = backup("20260101_000000_000.xml"), b = backup("20260101_000001_000.xml"),
                      c = backup("20260101_000001_500.xml"), d = backup("20260101_000002_000.xml"),
                      e = backup("20260101_000002_100.xml");
    EXPECT_EQ(Msf_AppendBackupFile(&l, b.c_str(), 101), 0u);
    EXPECT_EQ(Msf_AppendBackupFile(&l, a.c_str(), 100), 0u);
    EXPECT_EQ(Msf_AppendBackupFile(&l, c.c_str(), 101), 0u); // equal times keep their order
    EXPECT_EQ(paths(l), (std::vector<std::string>{a, b, c}));
    // Not newer than the oldest: the new copy goes.
    const std::string same = backup("20260101_000000_001.xml");
    EXPECT_EQ(Msf_AppendBackupFile(&l, same.c_str(), 100), 0u);
    EXPECT_FALSE(Zfile_IsExistFile(same.c_str()));
    EXPECT_EQ(paths(l), (std::vector<std::string>{a, b, c}));
    // Newer: the oldest file goes from disk and the list.
    EXPECT_EQ(Msf_AppendBackupFile(&l, d.c_str(), 102), 0u);
    EXPECT_FALSE(Zfile_IsExistFile(a.c_str()));
    EXPECT_EQ(paths(l), (std::vector<std::string>{b, c, d}));
    ASSERT_EQ(remove(b.c_str()), 0); // already gone: no error
    EXPECT_EQ(Msf_AppendBackupFile(&l, e.c_str(), 103), 0u);
    EXPECT_EQ(paths(l), (std::vector<std::string>{c, d, e}));
    EXPECT_TRUE(Zfile_IsExistFile(c.c_str()) && Zfile_IsExistFile(d.c_str()) && Zfile_IsExistFile(e.c_str()));

    EXPECT_EQ(Msf_BackupFileClean(&l), 0u);
    EXPECT_EQ(l.ucCount, 0u);
    EXPECT_TRUE(Zfile_IsExistFile(c.c_str())); // the copies stay
    EXPECT_EQ(Msf_BackupFileDestroy(&l), 0u);
    EXPECT_EQ(Msf_BackupFileClean(&l), 1u);
    EXPECT_EQ(Msf_BackupFileClean(nullptr), 1u);
}

TEST_F(MsfBackup, CapacityIsCutTo64AndZeroDoesNothing)
{
    ST_MSF_BACKUP_LIST big{}, none{};
    ASSERT_EQ(Msf_BackupFileInit(&big, nullptr, 100), 0u);
    EXPECT_EQ(big.ucCapacity, 64u);
    ASSERT_EQ(Msf_BackupFileInit(&none, nullptr, 0), 0u);
    const std::string a = backup("20260101_000000_000.xml");
    EXPECT_EQ(Msf_AppendBackupFile(&none, a.c_str(), 1), 1u);
    EXPECT_EQ(Msf_LoadBackupFileList(&none, dir_.path().c_str(), nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(none.ucCount, 0u);
    EXPECT_TRUE(Zfile_IsExistFile(a.c_str()));
    EXPECT_EQ(Msf_LoadBackupFileList(&big, dir_.file("absent").c_str(), nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(Msf_LoadBackupFileList(&big, "", nullptr, nullptr, nullptr), 1u);
    Msf_BackupFileDestroy(&big);
    Msf_BackupFileDestroy(&none);
}

TEST_F(MsfBackup, LoadingTakesOnlyDatedCopiesOfItsOwnRoot)
{
    // Other files of the app, another list's copies and a folder stay out and on disk.
    ASSERT_TRUE(writeFile(dir_.file("contact.xml"), "<PROVISION/>"));
    ASSERT_TRUE(writeFile(dir_.file("provision-v1.xml"), "<PROVISION/>"));
    ASSERT_TRUE(writeFile(dir_.file("20260101_000000_000.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<TERMINAL>"));
    const std::string mine = backup("20260101_000001_000.xml");
    const std::string mine2 = backup("20260101_000002_000.XML");
    ASSERT_EQ(mkdir(dir_.file("20260101_000003_000.xml").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir_.file("2026010_000004_000.xml"), "<PROVISION/>"));
    ST_MSF_BACKUP_LIST l{};
    ASSERT_EQ(Msf_BackupFileInit(&l, nullptr, 8), 0u);
    ASSERT_EQ(Msf_LoadBackupFileList(&l, dir_.path().c_str(), ".xml", "provision-v1.xml", "PROVISION"), 0u);
    std::vector<std::string> got = paths(l);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{mine, mine2}));
    Msf_BackupFileDestroy(&l);
    EXPECT_TRUE(Zfile_IsExistFile(dir_.file("contact.xml").c_str()));
}

} // namespace msf_archive_test
