// Data buffers against a std::string model, their edge cases, and the dumps.
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "tests/support/test_support.h"
#include "zos/zos_sbuf.h"
#include "zos_mem_fixture.h"

using zostest::MemEnv;
using zostest::PrintCapture;

namespace {

class ZosDbuf : public MemEnv {};

std::string contents(ST_ZOS_DBUF *d)
{
    uint32_t n = Zos_DbufLen(d);
    std::string s(n, '\0');
    if (n) {
        EXPECT_EQ(0u, Zos_DbufCopyD(d, 0, n, s.data()));
    }
    return s;
}

std::string randomBytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s) c = (char)(rng() & 0xFF);
    return s;
}

// One table row: block size of the Dbuf and the largest single append.
struct Case {
    uint32_t blkSize;
    uint32_t maxAppend;
};

TEST_F(ZosDbuf, OperationsAgainstStringModel)
{
    static const Case cases[] = {{24, 10}, {24, 200}, {100, 300}, {1000, 50}, {4064, 9000}, {65504, 70000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("block size " + std::to_string(c.blkSize));
        std::mt19937 rng(c.blkSize * 31 + c.maxAppend);
        ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, c.blkSize);
        ASSERT_NE(nullptr, d);
        std::string model;
        for (int op = 0; op < 3000; op++) {
            uint32_t r = rng() % 100;
            if (r < 35) {
                std::string add = randomBytes(rng, 1 + rng() % c.maxAppend);
                ASSERT_EQ(0u, Zos_DbufPstAddMultD(d, add.data(), (uint32_t)add.size()));
                model += add;
            } else if (r < 45) {
                uint8_t b = (uint8_t)rng();
                ASSERT_EQ(0u, Zos_DbufPstAddD(d, b));
                model += (char)b;
            } else if (r < 50) {
                int v = (int)rng();
                ASSERT_EQ(0u, Zos_DbufPstAddFmtD(d, "<%d|%s>", v, "txt"));
                model += "<" + std::to_string(v) + "|txt>";
            } else if (r < 60 && !model.empty()) {
                uint32_t n = 1 + rng() % (uint32_t)model.size();
                bool front = rng() % 2;
                ASSERT_EQ(0u, Zos_DbufAdjD(d, front ? (int32_t)n : -(int32_t)n));
                model = front ? model.substr(n) : model.substr(0, model.size() - n);
            } else if (r < 70 && !model.empty()) {
                uint32_t n = 1 + rng() % (uint32_t)model.size();
                std::string out(n, '\0');
                bool front = rng() % 2;
                if (front) {
                    ASSERT_EQ(0u, Zos_DbufPreDelMultD(d, n, out.data()));
                    ASSERT_EQ(model.substr(0, n), out);
                    model = model.substr(n);
                } else {
                    ASSERT_EQ(0u, Zos_DbufPstDelMultD(d, n, out.data()));
                    ASSERT_EQ(model.substr(model.size() - n), out);
                    model.resize(model.size() - n);
                }
            } else if (r < 85 && !model.empty()) {
                uint32_t off = rng() % (uint32_t)model.size();
                uint32_t len = rng() % ((uint32_t)model.size() - off + 1);
                std::string out(len, '\0');
                ASSERT_EQ(0u, Zos_DbufCopyD(d, off, len, out.data()));
                ASSERT_EQ(model.substr(off, len), out);
                uint8_t *at = nullptr;
                ASSERT_EQ(0u, Zos_DbufO2D(d, off, &at));
                ASSERT_EQ((uint8_t)model[off], *at);
            } else if (r < 92 && !model.empty()) {
                ST_ZOS_DBUF *flat = Zos_DbufFlat(d);
                ASSERT_NE(nullptr, flat);
                ASSERT_EQ(1u, Zos_DbufIsFlat(flat));
                uint8_t *p = nullptr;
                ASSERT_EQ(0u, Zos_DbufBlkO2D(flat, 0, 0, &p));
                ASSERT_EQ(0, memcmp(p, model.data(), model.size()));
                Zos_DbufDelete(flat);
            } else if (r < 94) {
                ASSERT_EQ(0u, Zos_DbufFree(d));
                model.clear();
            }
            ASSERT_EQ(model.size(), Zos_DbufLen(d));
            uint32_t sum = 0;
            for (uint32_t i = 0; i < Zos_DbufBlkSize(d); i++) {
                uint32_t bl = Zos_DbufBlkLen(d, i);
                ASSERT_GT(bl, 0u); // a block always holds data
                sum += bl;
            }
            ASSERT_EQ(model.size(), sum);
        }
        ASSERT_EQ(model, contents(d));
        wexo::test::TempDir dir;
        if (!model.empty()) {
            ASSERT_EQ(0u, Zos_DbufSaveFile(d, dir.file("out.bin").c_str()));
            ASSERT_EQ(model, wexo::test::readFile(dir.file("out.bin")));
        }
        Zos_DbufDelete(d);
    }
    EXPECT_EQ(0u, log.size()) << log.lines()[0];
}

TEST_F(ZosDbuf, AppendLayout)
{
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 100);
    std::string a(250, 'a');
    ASSERT_EQ(0u, Zos_DbufPstAddMultD(d, a.data(), 250));
    EXPECT_EQ(1u, Zos_DbufBlkSize(d));
    EXPECT_EQ(250u, d->pstFirst->iCap);
    ASSERT_EQ(0u, Zos_DbufPstAddMultD(d, a.data(), 10));
    EXPECT_EQ(2u, Zos_DbufBlkSize(d));
    EXPECT_EQ(100u, d->pstLast->iCap);
    EXPECT_EQ(10u, Zos_DbufBlkLen(d, 1));
    EXPECT_EQ(1u, Zos_DbufPstAddMultD(d, a.data(), 0));
    EXPECT_EQ(260u, Zos_DbufLen(d));
    Zos_DbufDelete(d);
}

// A pool that takes no more memory once primed: a run beyond the block size
// then cannot have one block of its own and is laid out as full blocks plus
// one partial block; a run that needs more blocks than remain fails whole.
bool g_refuse = false;
void *primedOnly(size_t z) { return g_refuse ? nullptr : Zos_Malloc(z); }

TEST_F(ZosDbuf, AppendWithoutOneBigBlock)
{
    static const ST_ZOS_BKT_INFO classes[] = {{56, 2, 4}, {132, 0, 4}};
    ST_ZOS_POOL_INFO info = {"small", classes, primedOnly, Zos_Free, 1, 0, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    ST_ZOS_DBUF *d = Zos_DbufCreate(pool, ZOS_DBUF_TYPE_MSG, 100);
    void *prime[4];
    for (void *&p : prime) p = Zos_PoolAlloc(pool, 100);
    for (void *p : prime) Zos_PoolFree(pool, p);
    g_refuse = true;
    std::string a(500, 'q');
    EXPECT_EQ(1u, Zos_DbufPstAddMultD(d, a.data(), 500));
    EXPECT_TRUE(log.has("DbufAddData alloc data."));
    EXPECT_EQ(0u, Zos_DbufLen(d));
    ASSERT_EQ(0u, Zos_DbufPstAddMultD(d, a.data(), 250));
    ASSERT_EQ(3u, Zos_DbufBlkSize(d));
    EXPECT_EQ(100u, Zos_DbufBlkLen(d, 0));
    EXPECT_EQ(100u, Zos_DbufBlkLen(d, 1));
    EXPECT_EQ(50u, Zos_DbufBlkLen(d, 2));
    EXPECT_EQ(50u, d->pstLast->iCap - d->pstLast->iEnd);
    EXPECT_EQ(a.substr(0, 250), contents(d));
    g_refuse = false;
    Zos_DbufDelete(d);
    Zos_PoolDelete(pool);
}

TEST_F(ZosDbuf, CutCopyAndAddressErrors)
{
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 24);
    // Blocks [AB][CDE]
    Zos_DbufPstAddMultD(d, "AB", 2);
    d->pstLast->iCap = 2; // no tail room left in the first block
    Zos_DbufPstAddMultD(d, "CDE", 3);
    ASSERT_EQ(2u, Zos_DbufBlkSize(d));
    char out[8] = {0};
    ASSERT_EQ(0u, Zos_DbufCopyD(d, 2, 3, out));
    EXPECT_STREQ("CDE", out);
    uint8_t *at = nullptr;
    ASSERT_EQ(0u, Zos_DbufO2D(d, 2, &at));
    EXPECT_EQ('C', *at);
    EXPECT_EQ(1u, Zos_DbufCopyD(d, 5, 0, out));
    EXPECT_TRUE(log.has("DbufCopyD invalid offset."));
    EXPECT_EQ(1u, Zos_DbufCopyD(d, 0, 6, out));
    EXPECT_TRUE(log.has("DbufCopyD invalid length."));
    EXPECT_EQ(1u, Zos_DbufAdjD(d, 0));
    EXPECT_EQ(1u, Zos_DbufAdjD(d, 6));
    EXPECT_TRUE(log.has("DbufAdjD invalid length."));
    memset(out, 0, sizeof out);
    ASSERT_EQ(0u, Zos_DbufPstDelMultD(d, 4, out));
    EXPECT_STREQ("BCDE", out);
    EXPECT_EQ("A", contents(d));
    EXPECT_EQ(0u, Zos_DbufAdjD(d, 1));
    EXPECT_EQ(0u, Zos_DbufLen(d));
    EXPECT_EQ(nullptr, Zos_DbufFlat(d));
    EXPECT_TRUE(log.has("DbufChkValid no data."));
    Zos_DbufDelete(d);
}

TEST_F(ZosDbuf, MemoryBuffersAndCreation)
{
    ST_ZOS_DBUF *m = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MEM, 200);
    void *a = Zos_DbufAlloc(m, 5);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0u, (uintptr_t)a % 8);
    EXPECT_EQ(8u, Zos_DbufLen(m));
    EXPECT_EQ(1u, Zos_DbufPstAddD(m, 'x'));
    EXPECT_TRUE(log.has("DbufChkValid invalid type."));
    EXPECT_EQ(1u, Zos_UbufFree(m, a)); // pieces of a Dbuf go with it
    Zos_DbufDelete(m);

    ST_ZOS_DBUF *w = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 0);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(log.has("DbufCreate invalid size 0, use 24."));
    EXPECT_EQ(24u, w->iBlkSize);
    Zos_DbufDelete(w);
    EXPECT_EQ(nullptr, Zos_DbufCreate(nullptr, 3, 100));
    EXPECT_TRUE(log.has("DbufCreate invalid type."));
    Zos_DbufDelete(w); // the record is back in the pool: refused, nothing freed twice
    EXPECT_TRUE(log.has("DbufDelete invalid id."));
}

TEST_F(ZosDbuf, SaveFileReportsFailures)
{
    ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 100);
    Zos_DbufPstAddMultD(d, "hello", 5);
    EXPECT_EQ(1u, Zos_DbufSaveFile(d, ""));
    EXPECT_TRUE(log.has("DbufSaveFile no file name."));
    EXPECT_EQ(1u, Zos_DbufSaveFile(d, "/nonexistent-dir/x/y.bin"));
    EXPECT_TRUE(log.has("DbufSaveFile open file(/nonexistent-dir/x/y.bin)."));
    // Writes beyond a small file-size limit fail: the save reports it.
    wexo::test::TempDir dir;
    std::string big(200000, 'z');
    Zos_DbufPstAddMultD(d, big.data(), (uint32_t)big.size());
    // The limit is set in a child: in this process it would also cut the
    // test's own output when that goes to a file.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
        _exit(Zos_DbufSaveFile(d, dir.file("limited.bin").c_str()) == 1 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the save should have failed";
    EXPECT_EQ(0u, Zos_DbufSaveFile(d, dir.file("whole.bin").c_str()));
    EXPECT_EQ(200005u, wexo::test::readFile(dir.file("whole.bin")).size());
    Zos_DbufDelete(d);
}

TEST_F(ZosDbuf, DumpsRecordAndPrint)
{
    ST_ZOS_DUMP *dp = Zos_DumpCreate("obj", 2);
    ASSERT_NE(nullptr, dp);
    EXPECT_EQ(nullptr, Zos_DumpCreate("none", 0));
    ST_ZOS_DUMP *empty = Zos_DumpCreate("empty", 3);
    EXPECT_EQ(0u, Zos_DumpStack(dp, "a.c", 12, "first", 7));
    EXPECT_EQ(0u, Zos_DumpStack(dp, nullptr, 0, nullptr, 8));
    EXPECT_EQ(1u, Zos_DumpStack(dp, "a.c", 13, "third", 9));
    EXPECT_TRUE(log.has("DumpStack deap <2> beyond specify <2>."));

    ST_ZOS_DBUF *out = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 200);
    ASSERT_EQ(0u, Zos_DumpPrintBuf(empty, out));
    EXPECT_EQ("Dump <empty> stack is empty.\r\n", contents(out));
    Zos_DbufFree(out);
    ASSERT_EQ(0u, Zos_DumpPrintBuf(dp, out));
    EXPECT_EQ("  Dump \"obj\" 2/2 (Stack Count / Deep Size) \r\n"
              "  Dump Stack:\r\n"
              "    <0>      7  \"first\" \r\n"
              "         \"a.c\":   12  \r\n"
              "    <1>      8  \"\" \r\n",
              contents(out));
    Zos_DbufDelete(out);
    {
        PrintCapture pc;
        EXPECT_EQ(0u, Zos_DumpDbgShow());
        EXPECT_NE(std::string::npos, pc.text.find("[No.1] \r\n"));
        EXPECT_EQ(std::string::npos, pc.text.find("[No.2]"));
    }
    ST_ZOS_DBUF *traced = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 100);
    ASSERT_EQ(0u, Zos_DbufDumpCreate(traced, "traced", 4, "f.c", 3));
    {
        PrintCapture pc;
        EXPECT_EQ(0u, Zos_DbufDumpDbgShow());
        EXPECT_NE(std::string::npos, pc.text.find("ref: 1 len: 0 block: 0)"));
        EXPECT_NE(std::string::npos, pc.text.find("\"msgbuf create\""));
    }
    Zos_DbufDelete(traced);
    EXPECT_EQ(0u, Zos_DumpClear(dp));
    Zos_DumpDelete(dp);
    // "empty" is still registered: the registry frees it at destroy.
}

} // namespace
