// The conference bridge over a recording table of the C entry points: the
// join JSON against expected texts (both sorted by jq), the member state and
// role, the join refusals, the masked console and log lines, cookies, the
// media requests, screen share, statistics, commands, leaves, messages and
// the SIP invitation as the C calls receive them.
#include "public_api/ziz_media_channel_engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "public_api/wexo_json.h"
#include "tests/public_api/public_api_test_util.h"
#include "tests/support/test_support.h"

namespace ziz_media_channel_engine_test {

using namespace wexo::api;

// The calls made, one text each: name, then the arguments (a null text as "NULL").
struct Recorder {
    static Recorder &instance()
    {
        static Recorder *r = new Recorder;
        return *r;
    }
    static std::string s(const char *t) { return t ? t : "NULL"; }
    static void add(std::string line)
    {
        Recorder &r = instance();
        std::lock_guard<std::mutex> l(r.mu);
        r.calls.push_back(std::move(line));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<std::string> console;
    unsigned joinAnswer = 0x2000001;
    int answer = 0;          // of the int calls
    int captureAnswer = 0;   // of confSetScreenCapture
    std::vector<std::pair<std::string, std::string>> statistics; // (name or user, text)
};

Recorder &rec()
{
    return Recorder::instance();
}

std::string n(long long v)
{
    return std::to_string(v);
}

const ZizConfCalls kRecording = {
    [](unsigned region, const char *room, unsigned long cookie) {
        Recorder::add("queryRoom " + n(region) + " " + Recorder::s(room) + " " + n(cookie));
        return rec().answer;
    },
    [](unsigned region, const char *room, unsigned long cookie, const char *name, int video, const char *parms) {
        Recorder::add("joinRoom " + n(region) + " " + Recorder::s(room) + " " + n(cookie) + " " + Recorder::s(name) +
                      " " + n(video) + " " + Recorder::s(parms));
        return rec().joinAnswer;
    },
    [](const char *uri, unsigned long cookie, const char *pwd, unsigned role, const char *parms) {
        Recorder::add("join " + Recorder::s(uri) + " " + n(cookie) + " " + Recorder::s(pwd) + " " + n(role) + " " +
                      Recorder::s(parms));
        return rec().joinAnswer;
    },
    [](unsigned id) {
        Recorder::add("leave " + n(id));
        return rec().answer;
    },
    [](unsigned long cookie, long long number) {
        Recorder::add("cancelReservation " + n(cookie) + " " + n(number));
        return rec().answer;
    },
    [](unsigned id, unsigned opt) {
        Recorder::add("startSend " + n(id) + " " + n(opt));
        return rec().answer;
    },
    [](unsigned id, unsigned opt) {
        Recorder::add("stopSend " + n(id) + " " + n(opt));
        return rec().answer;
    },
    [](unsigned id, const char *name, const char *parms) {
        Recorder::add("command " + n(id) + " " + Recorder::s(name) + " " + Recorder::s(parms));
        return rec().answer;
    },
    [](unsigned id, const char *name) {
        Recorder::add("setVideoCapture " + n(id) + " " + Recorder::s(name));
        return rec().answer;
    },
    [](unsigned id, int on) {
        Recorder::add("subscribeAudio " + n(id) + " " + n(on));
        return rec().answer;
    },
    [](unsigned id, int on) {
        Recorder::add("setMicMute " + n(id) + " " + n(on));
        return rec().answer;
    },
    [](unsigned id) {
        Recorder::add("startCdn " + n(id));
        return rec().answer;
    },
    [](unsigned id) {
        Recorder::add("stopCdn " + n(id));
        return rec().answer;
    },
    [](unsigned id, const char *name) {
        Recorder::add("setScreenCapture " + n(id) + " " + Recorder::s(name));
        return rec().captureAnswer;
    },
    [](unsigned id, const char *uri, const char *parms) {
        Recorder::add("setScreenUser " + n(id) + " " + Recorder::s(uri) + " " + Recorder::s(parms));
        return rec().answer;
    },
    [](unsigned id, int on, float ratio) {
        Recorder::add("setAdaptiveAspect " + n(id) + " " + n(on) + " " + std::to_string(ratio));
        return rec().answer;
    },
    [](unsigned id, const char *uri, int on) {
        Recorder::add("subscribeUserAudio " + n(id) + " " + Recorder::s(uri) + " " + n(on));
        return rec().answer;
    },
    [](unsigned id, const char *uri, unsigned mask, unsigned roles) {
        Recorder::add("setRole " + n(id) + " " + Recorder::s(uri) + " " + n(mask) + " " + n(roles));
        return rec().answer;
    },
    [](unsigned id, const char *uri, unsigned mask, unsigned states) {
        Recorder::add("setState " + n(id) + " " + Recorder::s(uri) + " " + n(mask) + " " + n(states));
        return rec().answer;
    },
    [](unsigned id, const char *uri) {
        Recorder::add("kick " + n(id) + " " + Recorder::s(uri));
        return rec().answer;
    },
    [](unsigned id, const char *name, const char *uri) -> const char * {
        Recorder::add("statistics " + n(id) + " " + Recorder::s(name) + " " + Recorder::s(uri));
        const std::string key = uri ? uri : name;
        for (const auto &[k, text] : rec().statistics)
            if (k == key)
                return text.c_str();
        return nullptr;
    },
    [](unsigned id, const char *uri, const char *text) {
        Recorder::add("sendText " + n(id) + " " + Recorder::s(uri) + " " + Recorder::s(text));
        return rec().answer;
    },
    [](unsigned id, const char *name, const char *value) {
        Recorder::add("setProp " + n(id) + " " + Recorder::s(name) + " " + Recorder::s(value));
        return rec().answer;
    },
    [](unsigned long cookie, const char *num, const char *pwd, const char *callee, const char *caller,
       const char *core, const char *parm) {
        Recorder::add("sipInvite " + n(cookie) + " " + Recorder::s(num) + " " + Recorder::s(pwd) + " " +
                      Recorder::s(callee) + " " + Recorder::s(caller) + " " + Recorder::s(core) + " " +
                      Recorder::s(parm));
        return rec().answer;
    },
    [](int type, const char *id) -> const char * {
        static std::string uri;
        if (type != 3 || !id || !*id || id[0] == '-')
            return nullptr;
        uri = std::string("[username:") + id + "@example.com]";
        return uri.c_str();
    },
    [](const char *uid) {
        Recorder::add("setChannelUid " + Recorder::s(uid));
        return 0;
    },
    [](int flag) {
        Recorder::add("setStsEnable " + n(flag));
        return 0;
    },
    [](int size) {
        Recorder::add("setMtuSize " + n(size));
        return 0;
    },
    [](const char *line) { rec().console.push_back(line); },
};

// jq's sorted form of a JSON text.
std::string sorted(const std::string &json)
{
    const wexo::test::OracleResult r = wexo::test::runOracle("jq -S -c .", json);
    EXPECT_EQ(r.exitCode, 0) << json;
    return r.out;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec().take();
        rec().console.clear();
        rec().statistics.clear();
        rec().joinAnswer = 0x2000001;
        rec().answer = 0;
        rec().captureAnswer = 0;
        log = public_api_test::LogCapture::install();
    }
    void TearDown() override { public_api_test::LogCapture::done(); }
    // The one call made since the last look.
    std::string only()
    {
        auto calls = rec().take();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? "" : calls.back();
    }

    ZizMediaChannelEngine bridge{kRecording};
    std::shared_ptr<public_api_test::LogCapture> log;
};

TEST_F(Bridge, JoinJsonOfDefaultsAndVariants)
{
    struct Case {
        const char *what;
        void (*edit)(WexoConfJoinParam &);
        const char *json;
    };
    const Case cases[] = {
        {"defaults", [](WexoConfJoinParam &) {},
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfRoleKey":7,"ZizConfFpsKey":0,
             "ZizConfStateKey":3})"},
        {"a channel's default configuration",
         [](WexoConfJoinParam &p) {
             const WexoChannelConfig c;
             p.localAudio = c.publishLocalAudio;
             p.localVideo = c.publishLocalVideo;
             p.capacity = c.capacity;
             p.heartbeatTime = c.heartbeatTime;
             p.heartbeatTimeout = c.heartbeatTimeout;
             p.frameRate = c.frameRate;
             p.imageRatio = c.videoRatio;
             p.resolutionInfo = c.customVideoResolution;
             p.password = "123456";
             p.token = "tok/1";
         },
         R"({"ZizConfCapacityKey":16,"ZizConfPasswordKey":"123456","ZizConfQualityGradeKey":0,
             "ZizConfHbTimeKey":20,"ZizConfHbTimeoutKey":60,"ZizConfRoleKey":7,"ZizConfFpsKey":24,
             "ZizConfImageRatioKey":"1.78","ZizConfChannelTokenKey":"tok/1","ZizConfStateKey":15})"},
        {"video only", [](WexoConfJoinParam &p) { p.localVideo = true; },
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfRoleKey":7,"ZizConfFpsKey":0,
             "ZizConfStateKey":7})"},
        {"custom bits OR-ed, the media bits untouched",
         [](WexoConfJoinParam &p) {
             p.localAudio = true;
             p.customState = 0x31;
         },
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfRoleKey":7,"ZizConfFpsKey":0,
             "ZizConfStateKey":59})"},
        {"negative numbers written signed",
         [](WexoConfJoinParam &p) {
             p.customState = -5;
             p.capacity = -2;
             p.heartbeatTime = -3;
         },
         R"({"ZizConfCapacityKey":-2,"ZizConfQualityGradeKey":0,"ZizConfHbTimeKey":-3,"ZizConfRoleKey":7,
             "ZizConfFpsKey":0,"ZizConfStateKey":-5})"},
        {"heartbeat 0 sent, -1 left out, ratio rounded, role 0x107",
         [](WexoConfJoinParam &p) {
             p.heartbeatTime = 0;
             p.imageRatio = 1.7777f;
             p.customRole = 0x100;
         },
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfHbTimeKey":0,"ZizConfRoleKey":263,
             "ZizConfFpsKey":0,"ZizConfImageRatioKey":"1.78","ZizConfStateKey":3})"},
        {"every optional member",
         [](WexoConfJoinParam &p) {
             p.webCastingUri = "rtmp://cdn/a";
             p.smoothMode = true;
             p.customProperty = "abc";
             p.resolutionInfo = "{\"w\":640}";
             p.defaultBitrate = 800;
             p.maxResolution = 2;
             p.heartbeatTimeout = 0;
             p.password = "";
         },
         R"({"ZizConfCapacityKey":6,"ZizConfPasswordKey":"","ZizConfQualityGradeKey":2,
             "ZizConfWebCastingUriKey":"rtmp://cdn/a","ZizConfSmoothModeKey":true,"ZizConfHbTimeoutKey":0,
             "ZizConfRoleKey":7,"ZizConfFpsKey":0,"ZizConfDataKey":"YWJj","ZizConfResolutionInfoKey":"{\"w\":640}",
             "ZizConfDefaultBitrateKey":800,"ZizConfStateKey":3})"},
        {"texts with escapes and other scripts",
         [](WexoConfJoinParam &p) {
             p.webCastingUri = "rtmp://h/\u00e9\u4e2d\x01\t\"\\";
             p.resolutionInfo = "\x7f\u2028";
         },
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfWebCastingUriKey":"rtmp://h/\u00e9\u4e2d\u0001\t\"\\",
             "ZizConfRoleKey":7,"ZizConfFpsKey":0,"ZizConfResolutionInfoKey":"\u007f\u2028","ZizConfStateKey":3})"},
        {"an empty resolution and a ratio of 0 left out",
         [](WexoConfJoinParam &p) {
             p.resolutionInfo = "";
             p.imageRatio = 0;
         },
         R"({"ZizConfCapacityKey":6,"ZizConfQualityGradeKey":0,"ZizConfRoleKey":7,"ZizConfFpsKey":0,
             "ZizConfStateKey":3})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WexoConfJoinParam p;
        p.channelId = "room-1";
        p.displayName = "alice";
        p.regionId = 12;
        c.edit(p);
        const WexoResult r = bridge.joinConf(&p);
        EXPECT_TRUE(r.succ);
        EXPECT_EQ(r.longValue, 0x2000001);
        const auto calls = rec().take();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "setChannelUid alice");
        const std::string head = "joinRoom 12 room-1 ";
        ASSERT_EQ(calls[1].rfind(head, 0), 0u) << calls[1];
        const size_t json = calls[1].find(" alice 1 ");
        ASSERT_NE(json, std::string::npos);
        EXPECT_EQ(sorted(calls[1].substr(json + 9)), sorted(c.json));
        // Byte for byte what WexoJson prints of the same members, in the order written.
        const std::string sent = calls[1].substr(json + 9);
        EXPECT_EQ(WexoJson::objToJson(WexoJson::jsonToObj(sent).get()), sent);
    }
}

TEST_F(Bridge, JoinRefusalsCookiesAndTheUriMode)
{
    // A fresh bridge counts from 1.
    EXPECT_EQ(bridge.genCookie(), 1);
    EXPECT_EQ(bridge.genCookie(), 2);
    WexoConfQueryParam q;
    q.channelId = "r9";
    const WexoResult qr = bridge.queryConf(&q);
    EXPECT_TRUE(qr.succ);
    EXPECT_EQ(qr.cookie, 3);
    EXPECT_EQ(only(), "queryRoom 0 r9 3");
    rec().answer = 1;
    EXPECT_FALSE(bridge.queryConf(&q).succ);
    rec().take();

    WexoConfJoinParam p;
    p.channelId = "r1";
    for (unsigned refused : {0xFFFFFFFFu, 1000u, 1001u}) {
        rec().joinAnswer = refused;
        const WexoResult r = bridge.joinConf(&p);
        EXPECT_FALSE(r.succ) << refused;
        EXPECT_EQ(static_cast<unsigned>(r.error), refused);
        EXPECT_EQ(r.longValue, 0);
    }
    rec().joinAnswer = 1002;
    EXPECT_TRUE(bridge.joinConf(&p).succ);
    rec().take();

    // URI mode: the state and display name only; the password and role as arguments.
    p.joinUriMode = true;
    p.displayName = "Al";
    p.password = "pw";
    p.localAudio = true;
    p.customRole = 0x10;
    rec().joinAnswer = 0x2000005;
    const WexoResult u = bridge.joinConf(&p);
    EXPECT_TRUE(u.succ);
    EXPECT_EQ(u.longValue, 0x2000005);
    EXPECT_EQ(only(), "join r1 9 pw 23 {\"ZizConfStateKey\":11,\"ZizConfDisplayNameKey\":\"Al\"}");
    WexoConfJoinExParam x;
    x.confUri = "ploni://r2";
    x.displayName = "Bo";
    x.role = 0x200;
    EXPECT_TRUE(bridge.joinConfEx(&x).succ);
    EXPECT_EQ(only(), "join ploni://r2 10 NULL 519 {\"ZizConfStateKey\":3,\"ZizConfDisplayNameKey\":\"Bo\"}");
    // A text that is not UTF-8 makes no JSON: refused without a call.
    p = WexoConfJoinParam();
    p.token = std::string("\xff\xfe");
    const WexoResult bad = bridge.joinConf(&p);
    EXPECT_FALSE(bad.succ);
    EXPECT_EQ(bad.error, -1);
    EXPECT_TRUE(rec().take().empty());
    EXPECT_EQ(log->count("WexoLogError-(null):ZizMediaChannelEngine joinConf a parameter text is not UTF-8"), 1u);
    // A nil parameter reads as zeros: capacity 0, heartbeats 0.
    p = WexoConfJoinParam();
    EXPECT_TRUE(bridge.joinConf(nullptr).succ);
    auto calls = rec().take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "setChannelUid NULL");
    EXPECT_EQ(calls[1], "joinRoom 0 NULL 12 NULL 1 {\"ZizConfCapacityKey\":0,\"ZizConfQualityGradeKey\":0,"
                        "\"ZizConfHbTimeKey\":0,\"ZizConfHbTimeoutKey\":0,\"ZizConfRoleKey\":7,"
                        "\"ZizConfFpsKey\":0,\"ZizConfStateKey\":3}");
}

TEST_F(Bridge, PasswordAndTokenMaskedOnTheConsoleAndInTheLog)
{
    WexoConfJoinParam p;
    p.channelId = "r1";
    p.password = "se\"cr\\et";
    p.token = "tok-77";
    p.resolutionInfo = "\"ZizConfChannelTokenKey\":\"x";
    EXPECT_TRUE(bridge.joinConf(&p).succ);
    const auto calls = rec().take();
    ASSERT_EQ(calls.size(), 2u);
    // The C call gets the real values.
    EXPECT_NE(calls[1].find(R"("ZizConfPasswordKey":"se\"cr\\et")"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find(R"("ZizConfChannelTokenKey":"tok-77")"), std::string::npos) << calls[1];
    ASSERT_EQ(rec().console.size(), 1u);
    const std::string shown = rec().console[0];
    EXPECT_EQ(shown.rfind(" WexoJson  {", 0), 0u) << shown;
    EXPECT_EQ(shown.find("cr"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("tok-77"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("ZizConfPasswordKey":"***")"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("ZizConfChannelTokenKey":"***")"), std::string::npos) << shown;
    // The resolution text that looks like a member stays as it was.
    EXPECT_NE(shown.find(R"("ZizConfResolutionInfoKey":"\"ZizConfChannelTokenKey\":\"x")"), std::string::npos)
        << shown;
    // Still valid JSON, the same members.
    EXPECT_TRUE(WexoJson::jsonToObj(shown.substr(11)));
    const auto lines = log->with("ZizMediaChannelEngine joinConf ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("cr"), std::string::npos);
    EXPECT_EQ(lines[0].find("tok-77"), std::string::npos);
    EXPECT_EQ(lines[0].substr(lines[0].find('{')), shown.substr(11));
}

TEST_F(Bridge, MediaRequestsByType)
{
    struct Case {
        int64_t type;
        bool on;
        const char *call; // null: no call, failure
    };
    const Case cases[] = {
        {0, true, "startSend 77 8"},
        {0, false, "stopSend 77 8"},
        {1, true, "startSend 77 4"},
        {2, false, "stopSend 77 12"},
        {3, true,
         "command 77 ZizConfCmdRequestVideoX {\"ZizConfUserUriKey\":\"[username:bob@example.com]\","
         "\"ZizConfPictureHeightKey\":288,\"ZizConfPictureWidthKey\":512}"},
        {4, true, "setVideoCapture 77 cam-1"},
        {5, false, "subscribeAudio 77 0"},
        {6, true, "setMicMute 77 1"},
        {7, true, "startCdn 77"},
        {7, false, "stopCdn 77"},
        {8, true, "command 77 ZizConfCmdReplayStartRecord {\"rec\":1}"},
        {8, false, "command 77 ZizConfCmdReplayStopRecord {\"rec\":1}"},
        {10, true, "setAdaptiveAspect 77 1 1.500000"},
        {11, false, "subscribeUserAudio 77 bob 0"},
        {12, true, nullptr},
        {-1, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        WexoConfMediaParam p;
        p.type = c.type;
        p.on = c.on;
        p.confId = 77;
        p.uri = "[username:bob@example.com]";
        p.userId = "bob";
        p.camera = "cam-1";
        p.recordParam = "{\"rec\":1}";
        p.ratio = 1.5f;
        p.pictureWidth = 512;
        p.pictureHeight = 288;
        EXPECT_EQ(bridge.confMedia(&p).succ, c.call != nullptr);
        const auto calls = rec().take();
        if (c.call)
            EXPECT_EQ(calls, std::vector<std::string>{c.call});
        else
            EXPECT_TRUE(calls.empty());
    }
    // A refusing C call is a failure.
    rec().answer = 1;
    WexoConfMediaParam p;
    p.confId = 1;
    EXPECT_FALSE(bridge.confMedia(&p).succ);
}

TEST_F(Bridge, ScreenShare)
{
    WexoConfMediaParam p;
    p.type = 9;
    p.confId = 5;
    p.userId = "me";
    p.camera = "screen-1";
    p.on = false;
    EXPECT_TRUE(bridge.confMedia(&p).succ);
    EXPECT_EQ(only(), "setScreenUser 5 NULL NULL");

    p.on = true;
    EXPECT_TRUE(bridge.confMedia(&p).succ);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"setScreenCapture 5 screen-1", "setScreenUser 5 me NULL"}));
    EXPECT_EQ(rec().console, (std::vector<std::string>{"confMedia bindScreenCapture result : 0 screen-1",
                                                       "confMedia binduser no param result : 0"}));
    rec().console.clear();
    p.screenShareBitrate = 900;
    p.screenShareResolution = 720;
    EXPECT_TRUE(bridge.confMedia(&p).succ);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"setScreenCapture 5 screen-1",
                                                      "setScreenUser 5 me {\"ZizConfScreenVideoBitrateKey\":900,"
                                                      "\"ZizConfScreenVideoSizeKey\":720}"}));
    EXPECT_EQ(rec().console.back(), "confMedia binduser result : 0");
    // A capture that cannot be bound ends it.
    rec().captureAnswer = 1;
    EXPECT_FALSE(bridge.confMedia(&p).succ);
    EXPECT_EQ(only(), "setScreenCapture 5 screen-1");
}

TEST_F(Bridge, StatisticsAsOneJsonText)
{
    WexoConfStatisticsParam p;
    p.confId = 9;
    // No sections and no members: only the empty list.
    WexoResult r = bridge.getConfStatistics(&p);
    EXPECT_TRUE(r.succ);
    EXPECT_EQ(r.strValue, "{\"Participants\":[]}");
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"statistics 9 ZizConfStsConfig NULL",
                                                      "statistics 9 ZizConfStsNetwork NULL",
                                                      "statistics 9 ZizConfStsTransport NULL"}));
    // Texts are carried as strings; a member without one is left out.
    rec().statistics = {{"ZizConfStsConfig", "{\"a\":1}"}, {"ZizConfStsTransport", "t"}, {"bob", "{\"rtt\":5}"}};
    p.partArray = {"bob", "carol"};
    r = bridge.getConfStatistics(&p);
    EXPECT_EQ(sorted(*r.strValue),
              sorted(R"({"Config":"{\"a\":1}","Transport":"t","Participants":[{"bob":"{\"rtt\":5}"}]})"));
    EXPECT_EQ(rec().take().back(), "statistics 9 ZizConfStsParticipant carol");
    EXPECT_EQ(log->count("ZizMediaChannelEngine getStatistics userid\xEF\xBC\x9A" "carol"), 1u);
    EXPECT_EQ(log->count("ZizMediaChannelEngine getStatistics {\"rtt\":5}"), 1u);
}

TEST_F(Bridge, CommandsLeavesMessagesPropertiesAndInvitations)
{
    WexoConfCmdParam c;
    c.confId = 3;
    c.cmdName = "RequestVideoX";
    c.cmdParam = "{}";
    EXPECT_TRUE(bridge.confSendCmd(&c).succ);
    EXPECT_EQ(only(), "command 3 ZizConfCmdRequestVideoX {}");
    EXPECT_EQ(c.cmdName, "ZizConfCmdRequestVideoX");
    c.cmdName = "ZizConfCmdChangeTitle";
    EXPECT_TRUE(bridge.confSendCmd(&c).succ);
    EXPECT_EQ(only(), "command 3 ZizConfCmdChangeTitle {}");

    WexoConfLeaveParam l;
    l.confId = 0x2000009;
    EXPECT_TRUE(bridge.leaveConf(&l).succ);
    EXPECT_EQ(only(), "leave 33554441");
    l.type = 1;
    l.confId = 123456789012LL;
    EXPECT_TRUE(bridge.leaveConf(&l).succ);
    EXPECT_EQ(only(), "cancelReservation 0 123456789012");
    l.type = 2;
    EXPECT_TRUE(bridge.leaveConf(&l).succ);
    EXPECT_TRUE(rec().take().empty());

    WexoConfMessageParam m;
    m.confId = 4;
    m.content = "hi";
    for (WexoText to : {WexoText(), WexoText("")}) {
        m.toUserID = to;
        EXPECT_TRUE(bridge.sendConfMessage(&m).succ);
        EXPECT_EQ(only(), "sendText 4 NULL hi");
    }
    m.toUserID = "bob";
    EXPECT_TRUE(bridge.sendConfMessage(&m).succ);
    EXPECT_EQ(only(), "sendText 4 bob hi");

    WexoConfCustomPropertyParam cp;
    cp.confId = 4;
    cp.customProperty = "{\"k\":\"v\"}";
    const WexoResult pr = bridge.confUpdateCustomProperty(&cp);
    EXPECT_TRUE(pr.succ);
    EXPECT_EQ(pr.cookie, 0);
    EXPECT_EQ(only(), "setProp 4 ZizConfDataKey eyJrIjoidiJ9");

    WexoConfInviteSipUserParam s;
    s.channelNumber = 5000000001LL;
    s.userId = "100";
    s.password = "pw";
    s.callerNum = "";
    s.coreNetId = "core";
    const WexoResult sr = bridge.confInviteSipUser(&s);
    EXPECT_TRUE(sr.succ);
    EXPECT_EQ(sr.cookie, 1);
    EXPECT_EQ(only(), "sipInvite 1 5000000001 pw 100 NULL core NULL");

    EXPECT_EQ(bridge.userIdToUserUri("bob"), "[username:bob@example.com]");
    EXPECT_EQ(bridge.userIdToUserUri("-x"), "-x");

    // Member commands address the member's URI, the custom bits OR-ed in.
    EXPECT_TRUE(bridge.confSetRole(6, std::string("bob"), 0x10, 0x10, 0x100, 0x100).succ);
    EXPECT_EQ(only(), "setRole 6 [username:bob@example.com] 272 272");
    EXPECT_TRUE(bridge.confSetState(6, std::string("-x"), 4, 0, 0x20, 0x20).succ);
    EXPECT_EQ(only(), "setState 6 -x 36 32");
    rec().answer = 1;
    EXPECT_FALSE(bridge.confKick(6, std::string("bob")).succ);
    EXPECT_EQ(only(), "kick 6 [username:bob@example.com]");
    rec().answer = 0;
    // The event objects' value classes, by shape (a nil one reads as zeros).
    struct SetState {
        int64_t confId = 8;
        WexoText userId = std::string("bob");
        int32_t maskState = 1, state = 1, maskCustomState = 0x40, customState = 0;
    } st;
    EXPECT_TRUE(bridge.confSetState(&st).succ);
    EXPECT_EQ(only(), "setState 8 [username:bob@example.com] 65 1");
    struct Kick {
        int64_t confId = 0;
        WexoText userId;
    };
    EXPECT_TRUE(bridge.confKick(static_cast<const Kick *>(nullptr)).succ);
    EXPECT_EQ(only(), "kick 0 NULL");

    bridge.beforeCliStart(false);
    EXPECT_TRUE(rec().take().empty());
    bridge.beforeCliStart(true);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"setStsEnable 1", "setMtuSize 1236"}));
}

} // namespace ziz_media_channel_engine_test
