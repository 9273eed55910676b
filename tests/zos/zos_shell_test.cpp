#include "zos/zos_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zos/zos_mem_fixture.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_print.h"

using zostest::PrintCapture;

namespace {

class Shell : public zostest::MemEnv {
protected:
    void SetUp() override
    {
        Zos_OsenvDetach();
        MemEnv::SetUp();
        ASSERT_EQ(Zos_ModInit(), 0u);
        ASSERT_EQ(Zsh_Init(), 0u);
    }
    void TearDown() override
    {
        Zsh_Destroy();
        Zos_ModDestroy();
        MemEnv::TearDown();
        Zos_OsenvDetach();
    }
    std::string run(const char *line, uint32_t *rc = nullptr)
    {
        PrintCapture pc;
        uint32_t r = Zsh_RunLine(line);
        if (rc)
            *rc = r;
        return pc.text;
    }
};

TEST_F(Shell, HelpLayout)
{
    std::string out = run("help");
    EXPECT_EQ(out.rfind("Command         Description\r\n-------         ----------------------------\r\n"
                        "help            display helpful information about builtin commands\r\n"
                        "history         display command history\r\n"
                        "exit            exit system\r\n",
                        0),
              0u);
    EXPECT_NE(out.find("tk              display task statistics\r\n"), std::string::npos);
    EXPECT_NE(out.find("pmm             display pmem pool statistics\r\n"), std::string::npos);
    EXPECT_EQ(run("help exit"), "exit: exit\r\n    exit system\r\n");
    EXPECT_EQ(run("help ll"), "ll: ll <LOG NAME> <ERROR|INFO|WARN|DEBUG|FATAL|ALL> <ON|OFF>\r\n    set log level\r\n");
    EXPECT_EQ(run("help nope"), "No command named nope.\r\n");
}

TEST_F(Shell, VariablesHistoryAndCommands)
{
    uint32_t rc;
    EXPECT_EQ(run("export A 1"), "");
    EXPECT_EQ(run("export A 50%/x", &rc), "");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(run("export B"), "");
    EXPECT_EQ(run("env"), "A=50%%//x\r\nB=\r\n\r\n");
    EXPECT_EQ(run("echo A"), "50%%//x\r\n\r\n");
    EXPECT_EQ(run("echo 9%"), "9%%\r\n\r\n");
    EXPECT_EQ(run("echo B"), "\r\n\r\n");
    EXPECT_EQ(run("unset C"), "\r\n");
    EXPECT_EQ(run("unset A"), "\r\n");
    EXPECT_EQ(run("env"), "B=\r\n\r\n");
    run("echo", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(run("history"), "-----------------------------------\r\n"
                              "0       export A 1\r\n1       export A 50%/x\r\n2       export B\r\n"
                              "3       env\r\n4       echo A\r\n5       echo 9%\r\n6       echo B\r\n"
                              "7       unset C\r\n8       unset A\r\n9       env\r\n10      echo\r\n"
                              "11      history\r\n-----------------------------------\r\n");

    static int calls;
    calls = 0;
    auto first = [](uint32_t, const char **) -> uint32_t { return ++calls, 7u; };
    auto second = [](uint32_t, const char **) -> uint32_t { return 8u; };
    EXPECT_EQ(Zsh_CmdAddX("mine", "my command", nullptr, first), 0u);
    EXPECT_EQ(Zsh_CmdAddX("mine", "other", nullptr, second), 0u); // the first entry stays
    EXPECT_EQ(Zsh_CmdAddX("", "x", nullptr, second), 1u);
    run("mine a b", &rc);
    EXPECT_EQ(rc, 7u);
    EXPECT_EQ(calls, 1);
    run("nothing", &rc);
    EXPECT_EQ(rc, 1u);
}

TEST_F(Shell, StatisticsAndLogLevels)
{
    Zos_CfgSetLogFileEnable(0); // no file in the working folder
    ASSERT_EQ(Zos_LogInit(), 0u);
    uint32_t rc;
    std::string tk = run("tk", &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_NE(tk.find("NAME     ID         TYPE   ENTRY    STATE   PRI Q_BUSY Q_PEEK T_BUSY T_PEEK"),
              std::string::npos);
    EXPECT_NE(tk.find("MOD_MGR"), std::string::npos);
    run("mm", &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(log.has("BUCKET      TOTAL       FREE"));
    EXPECT_EQ(run("ll ZOS info on"), "log id <ZOS> level <info> open success.\r\n");
    EXPECT_EQ(run("ll ZOS info off"), "log id <ZOS> level <info> close success.\r\n");
    run("lp maybe", &rc);
    EXPECT_EQ(rc, 1u);
    run("lp ON", &rc);
    EXPECT_EQ(rc, 0u);
    Zos_LogDestroy();
}

TEST_F(Shell, OptionScanner)
{
    struct Case {
        std::vector<const char *> argv;
        std::vector<std::pair<int, const char *>> want; // letter, argument
    };
    const Case cases[] = {
        {{"cmd", "-a"}, {{'a', nullptr}}},
        {{"cmd", "-bX"}, {{'b', "X"}}},
        {{"cmd", "-b", "Y", "-a"}, {{'b', "Y"}, {'a', nullptr}}},
        {{"cmd", "-cZ"}, {{'c', "Z"}}},
        {{"cmd", "-c", "-a"}, {{'c', nullptr}, {'a', nullptr}}},
        {{"cmd", "-d"}, {{'?', "-d"}}},
        {{"cmd", "-ax"}, {{'?', nullptr}}},
        {{"cmd", "word"}, {{'?', "word"}}},
        {{"cmd", "-b"}, {{'?', nullptr}}},
    };
    for (const Case &c : cases) {
        Zsh_CmdResetOpt();
        for (auto &w : c.want) {
            const char *arg = "unset";
            int got = Zsh_CmdGetOpt(static_cast<uint32_t>(c.argv.size()), const_cast<const char **>(c.argv.data()),
                                    "ab:c::", &arg);
            EXPECT_EQ(got, w.first) << c.argv[1];
            if (w.second) {
                EXPECT_STREQ(arg, w.second) << c.argv[1];
            } else if (w.first != '?') {
                EXPECT_EQ(arg, nullptr) << c.argv[1];
            }
        }
        const char *arg;
        EXPECT_EQ(Zsh_CmdGetOpt(static_cast<uint32_t>(c.argv.size()), const_cast<const char **>(c.argv.data()),
                                "ab:c::", &arg),
                  -1)
            << c.argv[1];
    }
}

} // namespace
