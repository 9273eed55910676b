// wexo:sanitize
#include "zos/zos_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "util/zmd5.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

using namespace wexo::test;

namespace {

bool saveData(const std::string &path, const std::string &data)
{
    ST_ZFILE_SS *s = nullptr;
    if (Zfile_OpenS(path.c_str(), &s) != 0) return false;
    for (size_t off = 0; off < data.size(); off += 4096) {
        uint32_t n = (uint32_t)std::min<size_t>(4096, data.size() - off);
        if (Zfile_WriteS(s, data.data() + off, &n) != 0) {
            Zfile_CloseS(s);
            return false;
        }
    }
    return Zfile_CloseS(s) == 0;
}

// Content of save generation g: a header naming g, then bytes derived from g.
std::string generation(uint32_t g, size_t size)
{
    std::string s = "GEN" + std::to_string(g) + "\n";
    size_t head = s.size();
    s.resize(size);
    for (size_t i = head; i < size; ++i) s[i] = (char)('a' + (i * 31 + g * 7) % 26);
    return s;
}

// The generation a content claims, or -1 when it is not exactly one generation.
long wholeGeneration(const std::string &content, size_t size)
{
    if (content.compare(0, 3, "GEN") != 0) return -1;
    long g = std::strtol(content.c_str() + 3, nullptr, 10);
    return content == generation((uint32_t)g, size) ? g : -1;
}

} // namespace

class ZfileSafeSave : public ZosEnvTest {
protected:
    TempDir dir;
};

TEST_F(ZfileSafeSave, RecoveryFileLayoutDuringAndAfterSave)
{
    std::string target = dir.file("t.txt");
    std::string rec = target + "2ss";
    ST_ZFILE_SS *s = nullptr;
    ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
    uint32_t n = 3;
    ASSERT_EQ(Zfile_WriteS(s, "abc", &n), 0);
    ASSERT_EQ(Zfile_CloseS(s), 0);
    EXPECT_EQ(readFile(target), "abc");
    EXPECT_EQ(access(rec.c_str(), F_OK), -1);

    // Make the final copy fail (the target is a directory): the complete
    // recovery file stays, with the length and the MD5 of the data.
    std::string blocked = dir.file("blocked");
    mkdir(blocked.c_str(), 0700);
    ASSERT_EQ(Zfile_OpenS(blocked.c_str(), &s), 0);
    std::string provisional = readFile(blocked + "2ss");
    EXPECT_EQ(provisional, std::string("#2ss\0\0\0\0", 8) + std::string(16, '\xFF'));
    n = 3;
    ASSERT_EQ(Zfile_WriteS(s, "abc", &n), 0);
    EXPECT_EQ(Zfile_CloseS(s), 1);
    std::string complete = readFile(blocked + "2ss");
    ASSERT_EQ(complete.size(), 27u);
    EXPECT_EQ(complete.substr(0, 8), std::string("#2ss\0\0\0\3", 8));
    EXPECT_EQ(complete.substr(24), "abc");
    EXPECT_EQ(toHex(complete.substr(8, 16)), runOracle("tail -c +25 " + shellQuote(blocked + "2ss") +
                                                          " | md5sum | cut -c1-32 | tr -d '\\n'").out);

    // Once the target can be written, the next open replays it first.
    rmdir(blocked.c_str());
    ASSERT_EQ(Zfile_OpenS(blocked.c_str(), &s), 0);
    EXPECT_EQ(readFile(blocked), "abc");
    EXPECT_TRUE(log_.has("Recovery file <" + blocked + "> ok.", ZOS_LOG_LEVEL_INFO));
    EXPECT_EQ(Zfile_CloseS(s), 0);   // nothing written: target untouched, recovery gone
    EXPECT_EQ(readFile(blocked), "abc");
    EXPECT_EQ(access((blocked + "2ss").c_str(), F_OK), -1);
}

TEST_F(ZfileSafeSave, EmptySaveAndErrors)
{
    std::string target = dir.file("t");
    ST_ZFILE_SS *s = nullptr;
    ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
    EXPECT_EQ(Zfile_CloseS(s), 0);
    EXPECT_EQ(access(target.c_str(), F_OK), -1);
    EXPECT_EQ(access((target + "2ss").c_str(), F_OK), -1);

    writeFile(target, "old");
    ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
    uint32_t n = 10;
    ASSERT_EQ(Zfile_WriteS(s, "0123456789", &n), 0);
    // A total past 0xFFFFFFFF fails before touching the data, and spoils the save.
    n = 0xFFFFFFFFu;
    EXPECT_EQ(Zfile_WriteS(s, "x", &n), 1);
    n = 1;
    EXPECT_EQ(Zfile_WriteS(s, "x", &n), 1);
    EXPECT_EQ(Zfile_CloseS(s), 1);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(access((target + "2ss").c_str(), F_OK), -1);

    EXPECT_EQ(Zfile_OpenS(nullptr, &s), 1);
    EXPECT_EQ(Zfile_OpenS(target.c_str(), nullptr), 1);
    EXPECT_EQ(Zfile_CloseS(nullptr), 1);
    // The recovery file cannot be created in a missing folder.
    EXPECT_EQ(Zfile_OpenS(dir.file("no/such").c_str(), &s), 1);
}

TEST_F(ZfileSafeSave, DamagedRecoveryFilesAreIgnored)
{
    std::string target = dir.file("t");
    writeFile(target, "old");
    // Length field larger than the data: digest mismatch, target left alone.
    std::string data = "new data";
    uint8_t digest[16];
    Zmd5_Str(data.data(), data.size(), digest);
    std::string rec = std::string("#2ss\0\0\0\x20", 8) + std::string((char *)digest, 16) + data;
    const std::string cases[] = {rec, "#2s", "#2ss\0\0", std::string("XXXX\0\0\0\x08", 8) + std::string((char *)digest, 16) + data};
    for (const auto &c : cases) {
        writeFile(target + "2ss", c);
        ST_ZFILE_SS *s = nullptr;
        ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(Zfile_CloseS(s), 0);
    }
    EXPECT_TRUE(log_.has("Recovery file <" + target + "2ss> digest mismatch.", ZOS_LOG_LEVEL_WARN));
    EXPECT_TRUE(log_.has("Invalid recovery file <" + target + "2ss>.", ZOS_LOG_LEVEL_WARN));
    // The same file with the right length is replayed.
    rec[7] = 0x08;
    writeFile(target + "2ss", rec);
    ST_ZFILE_SS *s = nullptr;
    ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
    EXPECT_EQ(readFile(target), "new data");
    Zfile_CloseS(s);
}

// The target as a plain reader sees it: one whole generation, or -1.
long loadedGeneration(const std::string &path, size_t size)
{
    char *buf = nullptr;
    size_t n = 0;
    if (Zfile_Load(path.c_str(), &buf, &n) != 0) return -1;
    long g = wholeGeneration(std::string(buf, n), size);
    Zos_Free(buf);
    return g;
}

// A child saves generation after generation and is killed at random points.
// Right after each kill the plain loader reads the last whole generation or
// the one being saved, never a torn file; after the next open the target is
// always one whole generation.
TEST_F(ZfileSafeSave, SurvivesKillAtRandomPoints)
{
    const size_t kSize = 300000;
    // In memory (/dev/shm): every save forces its file to the device, which
    // costs a disk flush each time on a disk folder.
    struct ShmDir {
        std::string path;
        ShmDir()
        {
            char t[] = "/dev/shm/wexo-ssave-XXXXXX";
            path = mkdtemp(t) ? t : "";
        }
        ~ShmDir()
        {
            if (!path.empty()) runOracle("rm -rf " + shellQuote(path));
        }
    } shm;
    ASSERT_FALSE(shm.path.empty());
    std::string target = shm.path + "/state";
    ASSERT_TRUE(saveData(target, generation(0, kSize)));
    std::mt19937 rng(20240131);
    long lastSeen = 0;
    int sawRecovery = 0;
    for (int round = 0; round < 25; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            for (uint32_t g = (uint32_t)lastSeen + 1;; ++g) {
                if (!saveData(target, generation(g, kSize))) _exit(3);
                if (write(pipeFds[1], "s", 1) != 1) _exit(4);
            }
        }
        close(pipeFds[1]);
        // Once the child has saved at least once, kill it somewhere in a later save.
        char c;
        ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
        struct timespec ts = {0, (long)(rng() % 8000000)};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
        long seen = loadedGeneration(target, kSize);
        ASSERT_GE(seen, lastSeen) << "round " << round << ": torn or older target";

        // A recovery file with its final header carries the data's MD5.
        std::string rec = readFile(target + "2ss");
        if (rec.size() >= 24 && rec.compare(4, 4, std::string(4, '\0')) != 0) {
            ++sawRecovery;
            EXPECT_EQ(toHex(rec.substr(8, 16)), runOracle("tail -c +25 " + shellQuote(target + "2ss") +
                                                             " | md5sum | cut -c1-32 | tr -d '\\n'").out);
        }
        ST_ZFILE_SS *s = nullptr;
        ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
        ASSERT_EQ(Zfile_CloseS(s), 0);
        long g = wholeGeneration(readFile(target), kSize);
        ASSERT_GT(g, lastSeen) << "round " << round;
        ASSERT_GE(g, seen) << "round " << round;
        lastSeen = g;
    }
    EXPECT_GT(lastSeen, 0);
    RecordProperty("replayed", sawRecovery);
}

// Runs in a forked child: a private mount namespace (a user namespace too
// when not root) with a small tmpfs on `dir`. False when it cannot be made.
bool smallTmpfs(const std::string &dir, const char *size)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    std::string opts = std::string("size=") + size;
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

// A disk that fills while the new content is published (a 256 KiB tmpfs
// holds the old file and the complete recovery file, not a second copy):
// the save fails, the plain loader still reads the old file, and no
// temporary file is left; the one-step save likewise with content the disk
// cannot hold at all.
TEST_F(ZfileSafeSave, FullDiskLeavesTheOldFile)
{
    const size_t kOld = 20000, kNew = 150000, kHuge = 300000;
    std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!smallTmpfs(small, "256k")) _exit(2);
        auto oneStep = [](const std::string &path, const std::string &data) {
            return Zfile_SaveData(path.c_str(), data.data(), data.size()) == 0;
        };
        const struct {
            const char *name;
            bool (*save)(const std::string &, const std::string &);
            size_t size;
        } saves[] = {{"safe", saveData, kNew}, {"one-step", oneStep, kHuge}};
        for (const auto &s : saves) {
            std::string target = small + "/" + s.name;
            if (!s.save(target, generation(1, kOld))) _exit(3);
            if (s.save(target, generation(2, s.size))) _exit(4);
            if (loadedGeneration(target, kOld) != 1) _exit(5);
            if (access((target + "2ss.tmp").c_str(), F_OK) == 0) _exit(6);
            Zfile_Remove((target + "2ss").c_str());
            Zfile_Remove(target.c_str());
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 2: no tmpfs; 3: first save; 4: the save did not fail; 5: old file
    // gone or torn; 6: temporary file left.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ZfileSafeSave, ScrambledFiles)
{
    std::string path = dir.file("s.bin");
    ASSERT_EQ(Zfile_UnreadableFileSaveData(path.c_str(), 1, 1, "300", "abc", 3), 0);
    std::string raw = readFile(path);
    uint8_t k = 300 & 0xFF;
    EXPECT_EQ(raw, std::string("\x00\x8B\xAD\xCF\x01\x01", 6) + (char)('a' ^ k) + (char)('b' ^ k) + (char)('c' ^ k));

    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(Zfile_UnreadableFileLoad(path.c_str(), "300", &data, &size), 0);
    EXPECT_EQ(std::string((char *)data, size), "abc");
    Zos_Free(data);
    // Another key gives other bytes, not an error.
    ASSERT_EQ(Zfile_UnreadableFileLoad(path.c_str(), "  -7xyz", &data, &size), 0);
    uint8_t wrong = (uint8_t)-7;
    EXPECT_EQ(std::string((char *)data, size), std::string() + (char)('a' ^ k ^ wrong) + (char)('b' ^ k ^ wrong) +
                                                   (char)('c' ^ k ^ wrong));
    Zos_Free(data);
    // A plain file loads unchanged.
    writeFile(dir.file("plain"), "<xml/>");
    ASSERT_EQ(Zfile_UnreadableFileLoad(dir.file("plain").c_str(), "1", &data, &size), 0);
    EXPECT_EQ(std::string((char *)data, size), "<xml/>");
    Zos_Free(data);
    // A key without digits is 0: data stored as it is.
    ASSERT_EQ(Zfile_UnreadableFileSaveData(path.c_str(), 1, 1, "key", "abc", 3), 0);
    EXPECT_EQ(readFile(path).substr(6), "abc");

    EXPECT_EQ(Zfile_UnreadableFileSaveData(path.c_str(), 2, 1, "1", "abc", 3), 1);
    EXPECT_TRUE(log_.has("Unreadable file unknown type(2)."));
    EXPECT_EQ(Zfile_UnreadableFileSaveData(path.c_str(), 1, 1, "", "abc", 3), 1);
    EXPECT_EQ(Zfile_UnreadableFileSaveData("", 1, 1, "1", "abc", 3), 1);
    EXPECT_EQ(Zfile_UnreadableFileLoad(path.c_str(), "", &data, &size), 1);
    // A failed save reports it: the target is a directory.
    mkdir(dir.file("dir").c_str(), 0700);
    EXPECT_EQ(Zfile_UnreadableFileSaveData(dir.file("dir").c_str(), 1, 1, "1", "abc", 3), 1);
}

TEST_F(ZfileSafeSave, ScrambledStream)
{
    std::string path = dir.file("c.bin");
    ZFILE f = nullptr;
    ASSERT_EQ(Zfile_Open(path.c_str(), 0x24, &f), 0);
    size_t n = 4;
    ASSERT_EQ(Zfile_WriteC(f, 1, "513", "line", &n), 0);
    EXPECT_EQ(n, 4u);
    n = 4;
    EXPECT_EQ(Zfile_WriteC(f, 1, "", "line", &n), 1);
    EXPECT_EQ(Zfile_WriteC(f, 2, "1", "line", &n), 1);
    n = 0;
    EXPECT_EQ(Zfile_WriteC(f, 1, "1", "line", &n), 1);
    EXPECT_EQ(Zfile_WriteC(nullptr, 1, "1", "line", &n), 1);
    Zfile_Close(f);
    uint8_t k = 513 & 0xFF;
    EXPECT_EQ(readFile(path), std::string() + (char)('l' ^ k) + (char)('i' ^ k) + (char)('n' ^ k) + (char)('e' ^ k));
}

TEST_F(ZfileSafeSave, ScrambledSaveOfADataBuffer)
{
    ASSERT_EQ(Zos_MemInit(), 0u);
    ASSERT_EQ(Zos_DbufInit(), 0u);
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 64);
    ASSERT_NE(d, nullptr);
    std::string text;
    for (int i = 0; i < 50; ++i) text += "<item n=\"" + std::to_string(i) + "\"/>";   // spans many blocks
    ASSERT_EQ(Zos_DbufPstAddMultD(d, text.data(), (uint32_t)text.size()), 0u);
    std::string path = dir.file("prov.xml");
    ASSERT_EQ(Zfile_UnreadableFileSave(path.c_str(), 1, 1, "77", d), 0u);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(Zfile_UnreadableFileLoad(path.c_str(), "77", &data, &size), 0u);
    EXPECT_EQ(std::string((char *)data, size), text);
    Zos_Free(data);
    EXPECT_EQ(readFile(path).size(), text.size() + 6);
    EXPECT_EQ(Zfile_UnreadableFileSave(path.c_str(), 1, 1, "77", nullptr), 1u);
    Zos_DbufDelete(d);
    Zos_DbufDestroy();
    Zos_MemDestroy();
}

// The one-step save: the new bytes in place with the old file's mode, nothing
// left beside it, and a complete recovery file of an older safe save gone, so
// the next safe save cannot replay it over the new content.
TEST_F(ZfileSafeSave, SaveDataReplacesInOneStep)
{
    std::string target = dir.file("t");
    writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::string data = "stale";
    uint8_t digest[16];
    Zmd5_Str(data.data(), data.size(), digest);
    writeFile(target + "2ss", std::string("#2ss\0\0\0\x05", 8) + std::string((char *)digest, 16) + data);

    ASSERT_EQ(Zfile_SaveData(target.c_str(), "new", 3), 0);
    EXPECT_EQ(readFile(target), "new");
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(access((target + "2ss").c_str(), F_OK), -1);
    EXPECT_EQ(access((target + "2ss.tmp").c_str(), F_OK), -1);
    ST_ZFILE_SS *s = nullptr;
    ASSERT_EQ(Zfile_OpenS(target.c_str(), &s), 0);
    EXPECT_EQ(Zfile_CloseS(s), 0);
    EXPECT_EQ(readFile(target), "new");

    // A target that cannot be replaced (a folder), a missing folder, bad arguments.
    std::string blocked = dir.file("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_EQ(Zfile_SaveData(blocked.c_str(), "x", 1), 1);
    EXPECT_EQ(access((blocked + "2ss.tmp").c_str(), F_OK), -1);
    EXPECT_TRUE(log_.has("SaveData <" + blocked + "> write error.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Zfile_SaveData(dir.file("no/such").c_str(), "x", 1), 1);
    EXPECT_EQ(Zfile_SaveData(nullptr, "x", 1), 1);
    EXPECT_EQ(Zfile_SaveData(target.c_str(), nullptr, 1), 1);
    EXPECT_EQ(readFile(target), "new");
}
