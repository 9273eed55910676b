// Command files at the heartbeat on the FakeClock (no 10 s wait): a result
// file equal to the golden one, the command file consumed, left alone
// without a room or in a folder others may write, an empty file deleted
// without a result. wexo:sanitize
#include "client/plon.h"
#include "tests/client/plon_media_fixture.h"
#include "tests/support/jq_read.h"
#include "tests/zos/zos_test_env.h"

#include <regex>

namespace plon_cmd_test {

using plon_media_fixture::MediaTest;

class PlonCmd : public MediaTest {
protected:
    std::string cmd() const { return path("alice.cmd"); }
    std::string end() const { return path("alice.end"); }
    // The result file less its header line, which is checked here.
    std::string body()
    {
        const std::string text = read(end());
        const size_t cut = text.find('\n') + 1;
        EXPECT_TRUE(std::regex_match(text.substr(0, cut),
                                     std::regex(R"(#\d+ \d\d:\d\d:\d\d \d{4}/\d\d/\d\d ={50}\n)")))
            << text;
        return text.substr(cut);
    }
};

const char *const kScript = "# a comment\n"
                            "\n"
                            "Plon_StopVideo\n"
                            "Plon_SetMtu 1200\n"
                            "Plon_SubscribeVideo bob 2 10\n"
                            "Plon_StartMediaRecord f 1 1\n";

TEST_F(PlonCmd, AScriptGivesTheGoldenResultAfterOneHeartbeat)
{
    join("r1");
    join("r2");   // the current room: the greatest id
    tvm_.setResult("startRecord", 5);
    write(cmd(), kScript);
    tvm_.clear();
    tasks_.advance(9990);
    EXPECT_TRUE(exists(cmd()));
    tasks_.advance(10);
    EXPECT_FALSE(exists(cmd()));
    EXPECT_EQ(body(), read(wexo::test::sourceDir() + "/tests/client/plon_cmd_golden.end"));
    // The commands ran on the current room.
    EXPECT_EQ(tvm_.calls("startRecord "), std::vector<std::string>{"f 1 1"});
    pump();
    // A second file is run again from its first line; the result is rewritten.
    write(cmd(), "Plon_MediaRecordEnableSync 1\nPlon_StopStatistics\n");
    tasks_.advance(10000);
    EXPECT_EQ(body(), "0\n\n");
    EXPECT_EQ(tvm_.calls("config TvmMediaRecordSync"), std::vector<std::string>{":1"});
}

TEST_F(PlonCmd, ArgumentsAndResultsOfTheTable)
{
    join("r1");
    write(cmd(), "Plon_OpenFileAsCamera\n"
                 "Plon_OpenFileAsCamera cam.svc\n"
                 "Plon_SetFileAsMicrophone m.wav 1 x\n"
                 "Plon_SetFileAsMicrophone m.wav 1 0\n"
                 "Plon_SetVideoCapture front\n"
                 "Plon_StartStatistics s.txt 500 a,b\n"
                 "Plon_SetNetworkLimits 1 2 3 4 5 6 7\n"
                 "Plon_SetNetworkLimits 1 2 3\n"
                 "Plon_CloseFile cam.svc\n"
                 "Plon_StopStatistics\n"
                 "Plon_Leave\n");
    tasks_.advance(10000);
    EXPECT_EQ(body(), "__ffi_failed\n0\n__ffi_failed\n0\n0\n0\n\n__ffi_failed\n\n\n\n");
    EXPECT_EQ(tvm_.calls("openFileAsCamera "), std::vector<std::string>{"cam.svc 1 1"});
    EXPECT_EQ(tvm_.calls("config TvmFileAsMicrophoneTime:"), std::vector<std::string>{"m.wav 1 0 0 0"});
    EXPECT_EQ(tvm_.calls("config TvmVideoCapture:"), std::vector<std::string>{"front 0"});
    EXPECT_EQ(tvm_.calls("setNetworkLimits "), std::vector<std::string>{"1 2 3 4 5 6 7"});
    EXPECT_TRUE(exists(path("s.txt")));
    pump();
    EXPECT_EQ(app().roomCount(), 0u);   // Plon_Leave left the room
}

TEST_F(PlonCmd, WithoutARoomTheFileWaitsForTheNextHeartbeatAfterAJoin)
{
    join("r1");
    Plon_Leave("r1", -1);
    write(cmd(), "Plon_StopVideo\n");
    tasks_.advance(10000);   // the heartbeat finds no room and stops
    EXPECT_TRUE(exists(cmd()));
    EXPECT_FALSE(exists(end()));
    join("r1");
    tasks_.advance(10000);
    EXPECT_FALSE(exists(cmd()));
    EXPECT_EQ(body(), "\n");
}

TEST_F(PlonCmd, AFolderOthersMayWriteIsNotRun)
{
    join("r1");
    write(cmd(), "Plon_StopVideo\n");
    for (mode_t mode : {0770, 0702}) {
        ASSERT_EQ(::chmod(dir_.c_str(), mode), 0);
        tasks_.advance(10000);
        EXPECT_TRUE(exists(cmd())) << std::oct << mode;
        EXPECT_FALSE(exists(end())) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    tasks_.advance(10000);
    EXPECT_FALSE(exists(cmd()));
    EXPECT_TRUE(exists(end()));
}

TEST_F(PlonCmd, AnEmptyFileIsDeletedWithoutAResult)
{
    join("r1");
    wexo::test::LogCapture log;
    write(cmd(), "");
    tasks_.advance(10000);
    EXPECT_FALSE(exists(cmd()));
    EXPECT_FALSE(exists(end()));
    EXPECT_TRUE(log.has("CMD Empty: fgets " + cmd(), ZOS_LOG_LEVEL_WARN));
    // A result file that cannot be made: the command file still goes, nothing runs.
    ASSERT_EQ(::mkdir(end().c_str(), 0700), 0);
    write(cmd(), "Plon_StartMediaRecord f 1 1\n");
    tvm_.clear();
    tasks_.advance(10000);
    EXPECT_FALSE(exists(cmd()));
    EXPECT_TRUE(log.has("CMD Failed: open " + end(), ZOS_LOG_LEVEL_WARN));
    EXPECT_TRUE(tvm_.calls("startRecord").empty());
}

TEST_F(PlonCmd, ACommandWaitingForAnEarlierReplyGivesUp)
{
    join("r1");
    app().setCmdWait(50);
    wexo::test::LogCapture log;
    // The service's replies stay queued: the first request is outstanding
    // when the second command wants the room's permit.
    write(cmd(), "Plon_StopVideo\nPlon_StartVideo\nPlon_StartMediaRecord f 1 1\n");
    tasks_.advance(10000);
    EXPECT_EQ(body(), "\n\n0\n");
    EXPECT_TRUE(log.has("r1: a request is still outstanding, can't lock request", ZOS_LOG_LEVEL_FATAL));
    EXPECT_EQ(wexo::test::jq(notes().back().json, "[.PlonError,.PlonErrorNumber,.PlonReason]|join(\",\")"),
              "-1,30121,request outstanding");
    EXPECT_EQ(app().roomCount(), 1u);
    pump();
    // The reply ended the first request: the room takes requests again.
    write(cmd(), "Plon_StartVideo\n");
    log.clear();
    tasks_.advance(10000);
    EXPECT_EQ(body(), "\n");
    EXPECT_FALSE(log.has("r1: a request is still outstanding, can't lock request"));
}

TEST_F(PlonCmd, LongLinesAndBinaryBytes)
{
    join("r1");
    std::string script = "Plon_StartMediaRecord " + std::string(3000, 'f') + " 1 1\n";
    script += std::string("Plon_StopVideo\0junk\n", 20);
    script += "\x01\x02\xff\n";
    write(cmd(), script);
    tasks_.advance(10000);
    EXPECT_FALSE(exists(cmd()));
    // The long line read 1023 characters at a time: its first piece lacks
    // the numbers, the other two name no command; a NUL ends a name.
    EXPECT_EQ(body(), "__ffi_failed\n__ffi_unknown\n__ffi_unknown\n\n__ffi_unknown\n");
}

} // namespace plon_cmd_test
