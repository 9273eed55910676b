/*
 * Exercises the file layer against real files in a temporary directory: open modes, reading and
 * writing, sizes past 32 bits, whole-file loading, copying, removal and a recursive directory
 * walk. Most of these calls answer 0 for success and 1 for failure, but the existence checks
 * answer 1 for yes and the size query gives the size itself. Handles, loaded buffers and names
 * read from a directory belong to the caller, who must close or free them.
 */
#include "zos/zos_file.h"
#include "zos/port/zpios_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_mem.h"

using namespace wexo::test;

namespace {

// Counts directory entries, which include "." and ".." and the descriptor opened for the listing
// itself. The surplus is the same each time, so only the difference between two calls means
// anything.
int openFdCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

} // namespace

class ZfileTest : public ZosEnvTest {
protected:
    TempDir dir;
};

// Needs no environment because it only turns flags into text.
TEST(ZpiosFile, OpenModes)
{
    // Compare rows to see how flags combine: 0x01 gives "r" and 0x21 gives "rb", so 0x20 adds the
    // "b". It chooses no mode alone, which is why 0x20 is refused below.
    const std::pair<uint32_t, const char *> cases[] = {
        {0x01, "r"},   {0x03, "r+"},  {0x05, "w+"},  {0x09, "a+"},  {0x02, "w"},  {0x04, "w"},  {0x08, "a"},
        {0x10, "w+"},  {0x21, "rb"},  {0x24, "wb"},  {0x27, "w+b"}, {0x32, "w+b"}, {0x11, "w+"}, {0x0B, "a+"},
    };
    for (auto &[flags, mode] : cases) {
        // Four bytes just hold the longest mode, "w+b", and its terminator.
        char buf[4];
        const char *m = Zpios_FileMode(flags, buf);
        ASSERT_NE(m, nullptr) << flags;
        EXPECT_STREQ(m, mode) << flags;
    }
    char buf[4];
    EXPECT_EQ(Zpios_FileMode(0x20, buf), nullptr);
    EXPECT_EQ(Zpios_FileMode(0, buf), nullptr);
}

TEST_F(ZfileTest, ReadWriteSeekTell)
{
    std::string p = dir.file("a.bin");
    ZFILE f = nullptr;
    // Flags that give no mode fail the open, and the handle stays null.
    ASSERT_EQ(Zfile_Open(p.c_str(), 0x20, &f), 1);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(Zfile_Open(p.c_str(), 0x27, &f), 0);
    // The count goes in as the bytes wanted and comes out as the bytes done, so it must be set
    // again before each read.
    size_t n = 5;
    ASSERT_EQ(Zfile_Write(f, "hello", &n), 0);
    EXPECT_EQ(n, 5u);
    // The origins are this layer's own: 0, which the C library takes as the start of the file, is
    // refused here. Pass the ZFILE_SEEK constants.
    EXPECT_EQ(Zfile_Seek(f, 0, 0), 1);
    EXPECT_EQ(Zfile_Seek(f, 4, 0), 1);
    ASSERT_EQ(Zfile_Seek(f, ZFILE_SEEK_SET, 1), 0);
    char buf[8] = {0};
    n = sizeof(buf);
    ASSERT_EQ(Zfile_Read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ello");
    n = sizeof(buf);
    ASSERT_EQ(Zfile_Read(f, buf, &n), 0);   // end of file is success
    EXPECT_EQ(n, 0u);
    uint32_t pos = 0;
    ASSERT_EQ(Zfile_Tell(f, &pos), 0);
    EXPECT_EQ(pos, 5u);
    // Positions from 2^32 on do not fit the 32-bit answer.
    ASSERT_EQ(Zfile_Seek(f, ZFILE_SEEK_SET, 0xFFFFFFFFLL), 0);
    // 0xFFFFFFFF is the last position that fits; one more fails instead of wrapping to 0.
    EXPECT_EQ(Zfile_Tell(f, &pos), 0);
    EXPECT_EQ(pos, 0xFFFFFFFFu);
    ASSERT_EQ(Zfile_Seek(f, ZFILE_SEEK_SET, 0x100000000LL), 0);
    EXPECT_EQ(Zfile_Tell(f, &pos), 1);
    EXPECT_EQ(Zfile_Close(f), 0);
}

TEST_F(ZfileTest, FileSizeIsSixtyFourBits)
{
    std::string p = dir.file("sparse");
    ZFILE f = nullptr;
    ASSERT_EQ(Zfile_Open(p.c_str(), 0x24, &f), 0);
    // Seeking past the end and writing one byte gives a size of 0x100000010 + 1 without filling
    // four gigabytes, as the gap stays a hole where the file system supports it.
    ASSERT_EQ(Zfile_Seek(f, ZFILE_SEEK_SET, 0x100000010LL), 0);
    size_t n = 1;
    ASSERT_EQ(Zfile_Write(f, "x", &n), 0);
    uint64_t size = 0;
    EXPECT_EQ(Zpios_FileSize(f, &size), 0);
    EXPECT_EQ(size, 0x100000011ull);
    // Starts at 1 so that the 0 below must have been written by the call. Asking for the size
    // moves the position, so a caller in the middle of a file has to seek back.
    uint32_t pos = 1;
    ASSERT_EQ(Zfile_Tell(f, &pos), 0);
    EXPECT_EQ(pos, 0u);   // left at the start
    Zfile_Close(f);
    EXPECT_EQ(Zfile_StatSize(p.c_str()), 0x100000011ull);
}

TEST_F(ZfileTest, LoadAndStatus)
{
    char *buf = nullptr;
    // Starts at 99 so that the 0 below shows that a failed load resets the size. An empty file
    // counts as a failure, like a missing one.
    size_t size = 99;
    writeFile(dir.file("empty"), "");
    EXPECT_EQ(Zfile_Load(dir.file("empty").c_str(), &buf, &size), 1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Zfile_Load(dir.file("missing").c_str(), &buf, &size), 1);
    EXPECT_EQ(Zfile_Load("", &buf, &size), 1);
    writeFile(dir.file("abc"), "abc");
    ASSERT_EQ(Zfile_Load(dir.file("abc").c_str(), &buf, &size), 0);
    EXPECT_EQ(size, 3u);
    // The buffer holds one byte more than the reported size, a terminator, so text can be used as
    // a C string.
    EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
    Zos_Free(buf);

    // A directory and an empty path both give 0, so 0 does not tell an empty file from something
    // that is no file.
    EXPECT_EQ(Zfile_StatSize(dir.path().c_str()), 0u);
    EXPECT_EQ(Zfile_StatSize(dir.file("abc").c_str()), 3u);
    EXPECT_EQ(Zfile_StatSize(""), 0u);
    EXPECT_EQ(Zfile_IsExistFile(dir.path().c_str()), 0u);
    EXPECT_EQ(Zfile_IsExistDir(dir.path().c_str()), 1u);
    EXPECT_EQ(Zfile_IsExistFile(dir.file("abc").c_str()), 1u);
    EXPECT_EQ(Zfile_IsExistDir(dir.file("abc").c_str()), 0u);

    ST_ZFILE_INFO info;
    // Sets the mode explicitly because the one a new file gets depends on the process's umask.
    chmod(dir.file("abc").c_str(), 0640);
    ASSERT_EQ(Zfile_Stat(dir.file("abc").c_str(), &info), 0);
    EXPECT_EQ(info.ucType, ZFILE_TYPE_REG);
    EXPECT_EQ(info.iPerm, (uint32_t)(ZFILE_PERM_USR_R | ZFILE_PERM_USR_W | ZFILE_PERM_GRP_R));
    struct stat abc;
    ASSERT_EQ(stat(dir.file("abc").c_str(), &abc), 0);
    EXPECT_EQ(info.llModTime, abc.st_mtime);  // the kernel's, whatever the date
    EXPECT_EQ(Zfile_Stat(dir.file("missing").c_str(), &info), 1);
    // The structure was last filled for a three-byte file, so 0 shows that a failed query clears
    // it.
    EXPECT_EQ(info.ullSize, 0u);

    ASSERT_EQ(Zfile_DirMake(dir.file("made").c_str(), ZFILE_PERM_USR_R | ZFILE_PERM_USR_W | ZFILE_PERM_USR_X), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZfileTest, CopyNeverLeavesAPartialFile)
{
    std::string big(100000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values, zeros included, before it
    // repeats. A copy that stopped at a zero or mixed up its blocks would differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7);
    writeFile(dir.file("src"), big);
    // The destination comes first, then the source.
    ASSERT_EQ(Zfile_Copy(dir.file("dst").c_str(), dir.file("src").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("dst")), big);

    EXPECT_EQ(Zfile_Copy(dir.file("dst2").c_str(), dir.file("missing").c_str()), 1);
    // The source is opened before the destination is created, or the destination is removed again;
    // either way none is left behind.
    EXPECT_EQ(access(dir.file("dst2").c_str(), F_OK), -1);
    EXPECT_EQ(Zfile_Copy("", dir.file("src").c_str()), 1);
    // A destination that cannot be opened.
    EXPECT_EQ(Zfile_Copy(dir.path().c_str(), dir.file("src").c_str()), 1);
}

TEST_F(ZfileTest, RemovalNeverFollowsLinks)
{
    TempDir outside;
    writeFile(outside.file("keep"), "precious");
    std::string root = dir.file("tree");
    mkdir(root.c_str(), 0700);
    mkdir((root + "/d").c_str(), 0700);
    mkdir((root + "/d/e").c_str(), 0700);
    writeFile(root + "/f", "1");
    writeFile(root + "/d/g", "2");
    writeFile(root + "/d/e/h", "3");
    // One link leads to a directory from deep in the tree, the next to a file from the top.
    // Following either could delete something outside the tree.
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/d/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("keep").c_str(), (root + "/flink").c_str()), 0);

    // Empties the directory but keeps the directory itself; the call further down removes both.
    ASSERT_EQ(Zfile_DirRemoveChild(root.c_str()), 0);
    EXPECT_EQ(Zfile_IsExistDir(root.c_str()), 1u);
    ZDIR d = nullptr;
    ASSERT_EQ(Zfile_DirOpen(root.c_str(), &d), 0);
    std::set<std::string> left;
    char *name = nullptr;
    // The reader also returns "." and "..", and each name is a separate string to free.
    while (Zfile_DirReadX(d, &name, nullptr) == 0) {
        left.insert(name);
        Zos_SysStrFree(name);
    }
    Zfile_DirClose(d);
    EXPECT_EQ(left, (std::set<std::string>{".", ".."}));
    EXPECT_EQ(readFile(outside.file("keep")), "precious");

    // Puts something back so that the full removal is tried on a directory that is not empty.
    writeFile(root + "/x", "1");
    EXPECT_EQ(Zfile_DirRemoveX(root.c_str()), 0);
    EXPECT_EQ(Zfile_IsExistDir(root.c_str()), 0u);
    EXPECT_EQ(Zfile_DirRemoveChild(dir.file("missing").c_str()), 1);
    EXPECT_EQ(Zfile_DirRemoveX(nullptr), 1);
    // A path longer than any buffer is refused, not cut.
    std::string longPath = root + "/" + std::string(5000, 'a');
    EXPECT_EQ(Zfile_DirRemoveChild(longPath.c_str()), 1);
}

TEST_F(ZfileTest, WalkOrderAndRelativePaths)
{
    // R holds f and d; d holds g; a link to R must not be walked.
    std::string base = dir.path() + "/";
    std::string root = base + "R";
    mkdir(root.c_str(), 0700);
    mkdir((root + "/d").c_str(), 0700);
    writeFile(root + "/f", "1");
    writeFile(root + "/d/g", "2");
    ASSERT_EQ(symlink(root.c_str(), (root + "/d/loop").c_str()), 0);

    // The second argument is the length of the leading part to leave out of relative paths. It
    // counts the final slash of the base, so the root itself reads "R/".
    ST_ZDIRX *w = Zfile_DirXOpen(root.c_str(), (uint32_t)base.size());
    ASSERT_NE(w, nullptr);
    std::vector<std::string> rel;
    while (Zfile_DirXNext(w) == 0) {
        rel.push_back(Zfile_DirXRelPath(w));
        // Holds at each step: the full path is the base followed by the relative path.
        EXPECT_EQ(std::string(Zfile_DirXAccPath(w)), base + rel.back());
    }
    Zfile_DirXClose(w);
    // The four are R/, R/d/, R/d/g and R/f. The link is not merely left unentered, it is not
    // reported at all.
    ASSERT_EQ(rel.size(), 4u);
    EXPECT_EQ(rel[0], "R/");
    // The platform's order decides between f and d, but d/g follows d/ at once.
    auto it = std::find(rel.begin(), rel.end(), "R/d/");
    ASSERT_NE(it, rel.end());
    // Guards the read below: R/d/ must not be the last item.
    ASSERT_NE(it + 1, rel.end());
    EXPECT_EQ(*(it + 1), "R/d/g");
    EXPECT_NE(std::find(rel.begin(), rel.end(), "R/f"), rel.end());

    // Prefix checks: 0, past the end, not after a '/'.
    EXPECT_EQ(Zfile_DirXOpen(root.c_str(), 0), nullptr);
    EXPECT_EQ(Zfile_DirXOpen(root.c_str(), (uint32_t)root.size()), nullptr);
    EXPECT_EQ(Zfile_DirXOpen(root.c_str(), (uint32_t)base.size() + 1), nullptr);
    // A walk must start at a directory, not at a file.
    EXPECT_EQ(Zfile_DirXOpen((root + "/f").c_str(), (uint32_t)base.size()), nullptr);
    EXPECT_EQ(Zfile_DirXNext(nullptr), 1u);
    EXPECT_EQ(Zfile_DirXAccPath(nullptr), nullptr);
}

TEST_F(ZfileTest, WalkClosedMidwayLeavesNoDirectoryOpen)
{
    std::string base = dir.path() + "/";
    std::string p = base + "deep";
    mkdir(p.c_str(), 0700);
    for (int i = 0; i < 10; ++i) {
        p += "/l" + std::to_string(i);
        mkdir(p.c_str(), 0700);
        writeFile(p + "/file", "x");
    }
    int before = openFdCount();
    ST_ZDIRX *w = Zfile_DirXOpen((base + "deep").c_str(), (uint32_t)base.size());
    ASSERT_NE(w, nullptr);
    // Each level holds a file and at most one directory. Even if the file always comes first,
    // eight steps are deep/, l0/ and then three pairs ending at l3/, so at least deep, l0, l1 and
    // l2 have been opened.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Zfile_DirXNext(w), 0u);
    EXPECT_GT(openFdCount(), before + 3);
    Zfile_DirXClose(w);
    // Closing must release the directories of all levels still being walked, not only the deepest.
    EXPECT_EQ(openFdCount(), before);

    // A full walk sees all 21 items.
    w = Zfile_DirXOpen((base + "deep").c_str(), (uint32_t)base.size());
    int count = 0;
    while (Zfile_DirXNext(w) == 0) ++count;
    // One root, then ten levels of a directory and a file each: 1 + 10 * 2.
    EXPECT_EQ(count, 21);
    // Asking again after the end keeps answering 1.
    EXPECT_EQ(Zfile_DirXNext(w), 1u);
    Zfile_DirXClose(w);
}
