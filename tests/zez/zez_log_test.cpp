#include "tests/zez/zez_test_util.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>

#include "tests/support/test_support.h"

using zeztest::ZezTest;

namespace {
std::string readStream(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}
} // namespace

using ZezLog = ZezTest;

TEST_F(ZezLog, LevelsReachCallbackAndErrorStream)
{
    FILE *err = tmpfile();
    ASSERT_NE(err, nullptr);
    zez::setLogErrorStream(err);
    Zez_LogSetCallback(nullptr);
    Zez_LogSetLevel(0);
    EXPECT_EQ(Zez_LogInfo("info %d", 1), 6);   // no callback: the length
    EXPECT_EQ(Zez_LogError("boom %s", "x"), 6);
    EXPECT_EQ(readStream(err), "boom x\n");    // only the error line

    Zez_LogSetLevel(4);
    Zez_LogSetCallback(zeztest::logHook);
    Zez_LogError("quiet");
    EXPECT_EQ(readStream(err), "boom x\n");
    EXPECT_EQ(logsWith("quiet").size(), 1u);

    Zez_LogSetLevel(3); // warnings stay off the stream, errors go
    Zez_LogWarn("warned");
    Zez_LogError("errored");
    EXPECT_EQ(readStream(err), "boom x\nerrored\n");
    zez::setLogErrorStream(nullptr);
    fclose(err);

    std::string big(3000, 'a');
    Zez_LogInfo("%s", big.c_str());
    auto lines = logsWith("aaaa");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 2047u);
}

TEST_F(ZezLog, LastErrorIsReadOncePerThread)
{
    char code[16], msg[2048];
    Zez_SetLastError(10001, "first %d", 1);
    Zez_SetLastError(12008, "second");
    std::thread([] {
        char c[16], m[2048];
        EXPECT_EQ(Zez_GetLastError(c, m), 0);
        EXPECT_STREQ(c, "");
        EXPECT_STREQ(m, "");
    }).join();
    EXPECT_EQ(Zez_GetLastError(code, msg), 12008);
    EXPECT_STREQ(code, "12008B08.");
    EXPECT_STREQ(msg, "second");
    EXPECT_EQ(Zez_GetLastError(code, msg), 0);
    EXPECT_STREQ(code, "");
    EXPECT_STREQ(msg, "");
    // Code and message clear independently.
    Zez_SetLastError(10004, "m");
    EXPECT_EQ(Zez_GetLastError(nullptr, msg), 10004);
    EXPECT_STREQ(msg, "m");
    EXPECT_EQ(Zez_GetLastError(code, msg), 10004);
    EXPECT_STREQ(msg, "");
}

TEST_F(ZezLog, VersionAndLifecycleLines)
{
    EXPECT_STREQ(Zez_GetVersion(), "005d46d(241014)-7.1.44");
    EXPECT_EQ(Zez_GetApiLevel(), 3);
    EXPECT_STREQ(Zez_GetLibPath(), "");
    Zez_OnIntialize();
    EXPECT_EQ(logsWith("Zez Intialize API 3 VERSION:005d46d(241014)-7.1.44").size(), 1u);
    Zez_OnTerminate(); // clears the callback first
    EXPECT_EQ(Zez_LogGetCallback(), nullptr);
    EXPECT_TRUE(logsWith("Zez Terminate").empty());
}

TEST_F(ZezLog, ThreadsAndLocks)
{
    void *lock = Zez_LockNew();
    ASSERT_NE(lock, nullptr);
    Zez_Lock(lock, 1);
    Zez_Lock(lock, 1); // two readers at once
    Zez_Unlock(lock, 0);
    Zez_Unlock(lock, 0); // released whichever way it was taken
    std::atomic<int> ran{0};
    struct Arg {
        void *lock;
        std::atomic<int> *ran;
    } arg{lock, &ran};
    EXPECT_EQ(Zez_StartThread(
                  [](void *p) -> void * {
                      auto *a = static_cast<Arg *>(p);
                      Zez_Lock(a->lock, 0); // exclusive: only possible when every shared hold was released
                      a->ran->store(1);
                      Zez_Unlock(a->lock, 0);
                      return nullptr;
                  },
                  &arg),
              0);
    EXPECT_TRUE(wexo::test::waitFor([&] { return ran.load() == 1; }));
    Zez_Lock(lock, 0); // the thread has released it before this returns
    Zez_Unlock(lock, 0);
    EXPECT_EQ(Zez_StartThread(nullptr, nullptr), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_SleepThread(1), 0);
    EXPECT_EQ(Zez_LockDelete(lock), 0);
}

// Misused handles get -10001 and the last error instead of a double free, a
// hang or a success: a deleted lock, a foreign pointer, a second delete, an
// unlock never taken, a writer taking its own lock again, a reader asking to
// write, the delete of a held lock. A good lock still works afterwards.
TEST_F(ZezLog, MisusedLockHandlesAreRefused)
{
    void *lock = Zez_LockNew();
    ASSERT_NE(lock, nullptr);
    int foreign = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"unlock never taken", [&] { return Zez_Unlock(lock, 0); }},
        {"foreign handle", [&] { return Zez_Lock(&foreign, 1); }},
        {"null lock", [&] { return Zez_Lock(nullptr, 0); }},
        {"writer again", [&] {
             EXPECT_EQ(Zez_Lock(lock, 0), 0);
             int r = Zez_Lock(lock, 0);
             EXPECT_EQ(Zez_Lock(lock, 1), ZEZ_ERR_INVALID_ARG);
             EXPECT_EQ(Zez_LockDelete(lock), ZEZ_ERR_INVALID_ARG); // held
             EXPECT_EQ(Zez_Unlock(lock, 0), 0);
             return r;
         }},
        {"reader asks to write", [&] {
             EXPECT_EQ(Zez_Lock(lock, 1), 0);
             int r = Zez_Lock(lock, 0);
             EXPECT_EQ(Zez_Unlock(lock, 1), 0);
             return r;
         }},
        {"unlock on another thread", [&] {
             EXPECT_EQ(Zez_Lock(lock, 1), 0);
             int r = 0;
             std::thread([&] {
                 r = Zez_Unlock(lock, 1);
                 char code[16];
                 EXPECT_EQ(Zez_GetLastError(code, nullptr), 10001); // the thread's own
             }).join();
             EXPECT_EQ(Zez_Unlock(lock, 1), 0);
             Zez_SetLastError(10001, "on the other thread");
             return r;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Zez_GetLastError(nullptr, nullptr);
        EXPECT_EQ(c.call(), ZEZ_ERR_INVALID_ARG);
        char code[16];
        EXPECT_EQ(Zez_GetLastError(code, nullptr), 10001);
    }
    // Still a working lock.
    ASSERT_EQ(Zez_Lock(lock, 0), 0);
    ASSERT_EQ(Zez_Unlock(lock, 0), 0);
    ASSERT_EQ(Zez_LockDelete(lock), 0);
    // Deleted: every use is refused, the second delete too.
    EXPECT_EQ(Zez_LockDelete(lock), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_Lock(lock, 1), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_Lock(lock, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_Unlock(lock, 0), ZEZ_ERR_INVALID_ARG);
}
