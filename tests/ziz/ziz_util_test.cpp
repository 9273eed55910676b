// wexo:sanitize
// The last error (per process, each thread reading its own), the garbage list on the test
// clock (a string is alive at 9 s and released by the first addition at 10 s; the sanitizer
// build reads it), the versions, the print callbacks and the shell forwarders.
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock_drive.h"
#include "tests/ziz/ziz_test_env.h"
#include "util/abnf/abnf.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"
#include "zos/zos_shell.h"

namespace {

using wexo::test::ZizTest;

class ZizLastError : public ZizTest {};

TEST_F(ZizLastError, OneTextPerProcessAndEachThreadReadsItsOwn)
{
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.NoEnv");
    Ziz_SetLastError("Ziz.Ignored"); // nothing without environment
    ASSERT_NE(Ziz_EnvLocateNew(), nullptr);
    EXPECT_EQ(Ziz_GetLastError(), nullptr);

    Ziz_SetLastError("Ziz.InvParm");
    Ziz_SetLastError("Ziz_CliLogin.Ziz.InvState");
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz_CliLogin.Ziz.InvState");
    EXPECT_STREQ(Ziz_EnvLocate()->pcLastErr, "Ziz_CliLogin.Ziz.InvState");

    // Another thread that sets nothing reads the latest; this one keeps its own.
    std::string seen;
    std::thread([&] {
        const char *e = Ziz_GetLastError();
        seen = e ? e : "(null)";
        Ziz_SetLastError("Ziz.Other");
    }).join();
    EXPECT_EQ(seen, "Ziz_CliLogin.Ziz.InvState");
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz_CliLogin.Ziz.InvState");
    EXPECT_STREQ(Ziz_EnvLocate()->pcLastErr, "Ziz.Other");

    // A text read stays valid until this thread's next read, whatever others write.
    const char *mine = Ziz_GetLastError();
    std::thread([] { Ziz_SetLastError("Ziz.Later"); }).join();
    EXPECT_STREQ(mine, "Ziz_CliLogin.Ziz.InvState");

    // A new environment starts without one, for every thread.
    Ziz_EnvDestroy();
    ASSERT_NE(Ziz_EnvLocateNew(), nullptr);
    EXPECT_EQ(Ziz_GetLastError(), nullptr);
}

TEST_F(ZizLastError, EightThreadsEachReadTheirOwn)
{
    ASSERT_NE(Ziz_EnvLocateNew(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                const std::string mine = "Ziz.T" + std::to_string(t) + "." + std::to_string(i);
                Ziz_SetLastError(mine.c_str());
                const char *got = Ziz_GetLastError();
                if (!got || mine != got)
                    ++wrong;
            }
        });
    // A thread that sets nothing reads whatever was set last, whole.
    std::thread reader([&] {
        while (!stop.load()) {
            const char *got = Ziz_GetLastError();
            if (got && std::string(got).rfind("Ziz.T", 0) != 0)
                ++wrong;
        }
    });
    for (auto &t : threads)
        t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

class ZizGarbage : public ZizTest {};

TEST_F(ZizGarbage, AStringLivesTenSecondsAndGoesWithALaterAddition)
{
    ASSERT_NE(Zos_OsenvLocateNew(), nullptr);
    wexo::test::FakeClock clock(0);
    auto drive = clock.driveAll();
    startOs();
    auto cleaned = [&](const char *p) {
        char text[32];
        snprintf(text, sizeof text, "GabCleanUp %p.", static_cast<const void *>(p));
        return log_.has(text);
    };
    char *first = Zos_SysStrAlloc("first string");
    Ziz_GabAddSysStr(first);
    Ziz_GabAddSysStr(nullptr);
    EXPECT_EQ(ui().pump(), 1u);

    clock.advanceMs(9000);
    char *second = Zos_SysStrAlloc("second");
    Ziz_GabAddSysStr(second);
    ui().pump();
    EXPECT_STREQ(first, "first string"); // still ours to read (the sanitizer build checks)
    EXPECT_FALSE(cleaned(first));

    clock.advanceMs(999);
    Ziz_GabAddSysStr(Zos_SysStrAlloc("third"));
    ui().pump();
    EXPECT_STREQ(first, "first string");
    EXPECT_FALSE(cleaned(first));

    clock.advanceMs(1);
    Ziz_GabAddSysStr(Zos_SysStrAlloc("fourth"));
    ui().pump();
    EXPECT_TRUE(cleaned(first));
    EXPECT_FALSE(cleaned(second));
    EXPECT_STREQ(second, "second");
    // The rest goes with the environment (the sanitizer build's leak check sees it).
    Ziz_EnvDestroy();
    // One handed over after the environment went is released at once.
    Ziz_GabAddSysStr(Zos_SysStrAlloc("late"));
    ui().pump();
    EXPECT_EQ(Ziz_EnvLocate(), nullptr);
}

TEST(ZizVersion, Texts)
{
    EXPECT_STREQ(Ziz_GetVersion(), "2.0.4");
    EXPECT_STREQ(Ziz_GetVersionInner(), "2.0.4");
    EXPECT_EQ(Ziz_GetVersionMakerInner(), 2097231u);
    EXPECT_STREQ(Ziz_GetPirolVersion(), "0e4aba6(241025)");
    EXPECT_STREQ(Ziz_GetPirolVersionInner(), "0e4aba6(241025)");
    EXPECT_STREQ(Ziz_GetOstrelVersion(), Ostrel_GetVersion());
    EXPECT_STREQ(Ziz_GetOstrelVersionInner(), Ostrel_GetVersion());
    EXPECT_TRUE(std::regex_match(Ziz_GetPirolVersion(), std::regex("[0-9a-f]{7}\\([0-9]{6}\\)")));
}

class ZizPrint : public ZizTest {};

std::vector<std::string> g_printed;
void keepPrinted(const char *text) { g_printed.push_back(text); }
void keepPrintedX(const char *, const char *, const char *, const char *msg) { g_printed.push_back(msg); }

TEST_F(ZizPrint, CallbacksTakeTheLogAndPrintDisplays)
{
    EXPECT_EQ(Ziz_CliCbSetPrint(keepPrinted), 0);
    EXPECT_EQ(Zos_CfgGetLogDisp(), &keepPrinted);
    EXPECT_EQ(Zos_CfgGetPrintDisp(), &keepPrinted);
    EXPECT_EQ(Ziz_CliCbSetPrintX(keepPrintedX), 0);
    EXPECT_EQ(Zos_CfgGetLogDispX(), &keepPrintedX);
    Ziz_CliCbSetPrintX(nullptr);
    quiet();
}

class ZizShell : public ZizTest {};

uint32_t g_shArgs = 0;
std::string g_shOpt;
uint32_t shellCmd(uint32_t argc, const char **argv)
{
    g_shArgs = argc;
    const char *arg = nullptr;
    if (Ziz_ShGetOpt(argc, argv, "k:", &arg) == 'k' && arg)
        g_shOpt = arg;
    return 0;
}

TEST_F(ZizShell, ForwardsToTheOsShell)
{
    ASSERT_EQ(Ziz_ShInit(), 0);
    ASSERT_EQ(Ziz_ShCmdAdd("zt", "test command", "zt -k value", shellCmd), 0);
    EXPECT_EQ(Zsh_RunLine("zt -k abc"), 0u);
    EXPECT_EQ(g_shArgs, 3u);
    EXPECT_EQ(g_shOpt, "abc");
    Ziz_ShDestory();
}

} // namespace
