// The room protocol's writers as one golden table read back by jq, and its
// readers on replies, messages and media profiles. wexo:sanitize
#include "client/plon_protocol.h"

#include "tests/support/jq_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plon_protocol_test {

using plon::json_o;
using namespace protocol;

struct Golden {
    const char *name;
    std::string text;
    const char *expected;
};

std::vector<Golden> goldens()
{
    RoomInfo room;
    room.title = "Tea \"time\" \\ 1";
    room.password = "pw";
    room.mode = 4;
    ActorInfo actor;
    actor.nick = "Bob \"the\" \\b";
    actor.role = 6;
    actor.state = 12;
    actor.sdkVersion = "sdk-1";
    MediaProfileInfo plain;
    plain.mediaVersion = "2.0";
    MediaProfileInfo all = plain;
    all.videoQualityGrade = 0;
    all.videoBitrate = 800;
    all.videoFramerate = 15;
    all.preferTemporal = 1;
    all.defaultSub = 2;
    all.maxActors = 16;
    all.maxSenders = 0;
    all.videoAspect = 1.77778f;
    all.roomText = "r1";
    all.srtpMode = 1;
    all.svcParam = "s";
    all.startTmmbr = 300;
    all.videoCodec = "H264";
    all.temporalLayers = 0;
    all.keyInterval = 2;
    all.audioCodec = "opus";
    const char *ids[] = {"a1", "b2", nullptr};
    const char *none[] = {nullptr};
    json_o attr;
    attr.from(R"({"PlonActorNick":"N\"x","PlonActorRoles":"6","PlonActorRolesMask":4,"PlonActorStates":8,)"
              R"("PlonActorStatesMask":12,"Other":1,"PlonActorNick2":{"a":1}})");
    json_o unknown;
    unknown.from(R"({"Other":1,"PlonActorRoles":{"x":1}})");
    json_o roomAttr;
    roomAttr.from(R"({"PlonRoomTitle":"T","PlonRoomScreen":"a1","PlonRoomData":"d","PlonRoomPassword":"p",)"
                  R"("PlonRoomRecord":1,"PlonRoomMode":4})");
    ActorMap actors;
    actors["b"] = actor;
    actors["a"].nick = "Al";
    RoomInfo shown = room;
    shown.screen = "a";
    shown.data = "line\nnext";
    MediaSRTPKeys keys;
    keys.setKeys({"A", "", "C"});
    keys.video = "V";
    SRTPKeys filled;
    return {
        {"heart", heartBeat(), R"({"req":"heart"})"},
        {"leave", requestLeave(), R"({"req":"leave"})"},
        {"join", requestJoin("me", false, room, actor, all),
         R"({"req":"join","ver":2,"room":{"psswrd":"pw"},"actor":{"me":{"nick":"Bob \"the\" \\b","role":6,)"
         R"("state":12,"sdkver":"sdk-1"}},"media":{"mdver":"2.0"}})"},
        {"create join", requestJoin("me", true, room, actor, plain),
         R"({"req":"join","ver":2,"room":{"title":"Tea \"time\" \\ 1","psswrd":"pw","hto":60,"hnf":20,"mode":4},)"
         R"("actor":{"me":{"nick":"Bob \"the\" \\b","role":6,"state":12,"sdkver":"sdk-1"}},"media":{"mdver":"2.0"}})"},
        {"create join, every option", requestJoin("me", true, room, actor, all),
         R"({"req":"join","ver":2,"room":{"title":"Tea \"time\" \\ 1","psswrd":"pw","hto":60,"hnf":20,"mode":4},)"
         R"("actor":{"me":{"nick":"Bob \"the\" \\b","role":6,"state":12,"sdkver":"sdk-1"}},"media":{"mdver":"2.0",)"
         R"("vidqg":0,"vidbr":800,"vidfr":15,"vidpt":1,"dsub":2,"maxmem":16,"maxsnd":0,"vidaspw":1.77778,)"
         R"("room":"r1","srtp":1,"svcpam":"s","stmmbr":"300","pvcdc":"H264","tlays":"0","keyinterval":"2",)"
         R"("acdc":"opus"}})"},
        {"kick", requestKickout(true, ids), R"({"req":"kick","inverse":"t","actorId":["a1","b2"]})"},
        {"kick, empty list", requestKickout(false, none), R"({"req":"kick","inverse":"f"})"},
        {"kick, null list", requestKickout(false, nullptr), R"({"req":"kick","inverse":"f"})"},
        {"chat", requestChat(false, ids, "hi \"you\""),
         R"({"req":"chat","inverse":"f","text":"hi \"you\"","actorId":["a1","b2"]})"},
        {"chat, empty list", requestChat(true, none, "x"), R"({"req":"chat","inverse":"t","text":"x"})"},
        {"set actors", requestSetActors(false, ids, attr),
         R"({"req":"actor","inverse":"f","attr":{"nick":"N\"x","role":6,"rolemsk":4,"state":8,"statmsk":12},)"
         R"("actorId":["a1","b2"]})"},
        {"set actors, nothing known", requestSetActors(true, none, unknown),
         R"({"req":"actor","inverse":"t","attr":{}})"},
        {"set room", requestSetRoom(roomAttr, R"({"w":1})"),
         R"({"req":"room","room":{"dat":"d","psswrd":"p","record":"1","screen":"a1","scrprm":{"w":1},"title":"T"}})"},
        {"set room, no screen parameter", requestSetRoom(roomAttr, ""),
         R"({"req":"room","room":{"dat":"d","psswrd":"p","record":"1","screen":"a1","title":"T"}})"},
        {"room member", "{" + notifyRoom(shown) + "}",
         R"({"PlonRoom":{"PlonRoomMode":4,"PlonRoomTitle":"Tea \"time\" \\ 1","PlonRoomPassword":"pw",)"
         R"("PlonRoomScreen":"a","PlonRoomData":"line\nnext"}})"},
        {"actor", notifyActor(actor), R"({"PlonActorNick":"Bob \"the\" \\b","PlonActorRoles":6,"PlonActorStates":12})"},
        {"success", notifySuccess(3, "r\"1", ""), R"({"PlonEvent":3,"PlonRoomId":"r\"1"})"},
        {"success, object text", notifySuccess(8, "r1", R"({"PlonRoom":{}})"),
         R"({"PlonEvent":8,"PlonRoomId":"r1","PlonRoom":{}})"},
        {"success, member text", notifySuccess(7, "r1", R"("PlonChat":{})"),
         R"({"PlonEvent":7,"PlonRoomId":"r1","PlonChat":{}})"},
        {"error", notifyError("r1", 2, -6, 30011, "pass\"word"),
         R"({"PlonEvent":1,"PlonRoomId":"r1","PlonErrorEvt":2,"PlonError":-6,"PlonErrorNumber":30011,)"
         R"("PlonErrorCode":"30011B06.","PlonReason":"pass\"word"})"},
        {"joined", notifySuccess(2, "r1", notifyJoin(shown, actors, 3, "640x360")),
         R"({"PlonEvent":2,"PlonRoomId":"r1","PlonRoom":{"PlonRoomMode":4,"PlonRoomTitle":"Tea \"time\" \\ 1",)"
         R"("PlonRoomPassword":"pw","PlonRoomScreen":"a","PlonRoomData":"line\nnext"},"PlonActor":{)"
         R"("a":{"PlonActorNick":"Al","PlonActorRoles":0,"PlonActorStates":0},)"
         R"("b":{"PlonActorNick":"Bob \"the\" \\b","PlonActorRoles":6,"PlonActorStates":12}},)"
         R"("PlonVideoQualityGrade":3,"PlonVideoSizeDetail":"640x360"})"},
        {"joined, no actors", notifyJoin(RoomInfo(), ActorMap(), -1, ""),
         R"({"PlonRoom":{"PlonRoomMode":0,"PlonRoomTitle":"","PlonRoomPassword":"","PlonRoomScreen":"",)"
         R"("PlonRoomData":""},"PlonActor":{},"PlonVideoQualityGrade":-1,"PlonVideoSizeDetail":""})"},
        {"srtp keys", keys.getKeys(filled), R"({"aud":"A","vid":"V","scr":"C"})"},
    };
}

TEST(PlonProtocol, WritersMatchTheGoldenTableAndJqReadsThem)
{
    std::string all;
    for (const Golden &g : goldens()) {
        EXPECT_EQ(g.text, g.expected) << g.name;
        all += g.text + "\n";
    }
    // One jq run over every text: each one parses and none is lost.
    const std::string n = wexo::test::jq(all, "1");
    EXPECT_EQ(std::count(n.begin(), n.end(), '1'), static_cast<long>(goldens().size()));
}

TEST(PlonProtocol, FreeTextsAreEscapedOnceAndReadBackUnaltered)
{
    RoomInfo room;
    room.title = "He said \"hi\\there\"\tnow";
    ActorInfo actor;
    actor.nick = "a\\\"b\"\\";
    const std::string req = requestJoin("me", true, room, actor, MediaProfileInfo());
    EXPECT_EQ(wexo::test::jq(req, ".room.title"), room.title);
    EXPECT_EQ(wexo::test::jq(req, ".actor.me.nick"), actor.nick);

    // Our own reader takes back what the writer wrote.
    json_o reply;
    ASSERT_TRUE(reply.from(R"({"rep":"join","ret":"t","room":{"title":")" +
                           json_o::escape(room.title) + R"("},"actor":{"me":{"nick":")" + json_o::escape(actor.nick) +
                           R"("}},"srtp":{}})"));
    RoomInfo got;
    ActorMap actors;
    EXPECT_EQ(parseJoinReply(reply, got, actors), nullptr);
    EXPECT_EQ(got.title, room.title);
    EXPECT_EQ(actors["me"].nick, actor.nick);
    EXPECT_EQ(wexo::test::jq(notifyActor(actors["me"]), ".PlonActorNick"), actor.nick);

    // The other control bytes go as \u00XX, which a strict reader takes back.
    const std::string reason = "a\x01\x1f\b\x7f\"z";
    EXPECT_EQ(wexo::test::jq(notifyError("r", 2, -1, 30011, reason), ".PlonReason|explode|map(tostring)|join(\",\")"),
              "97,1,31,8,127,34,122");
}

TEST(PlonProtocol, ReplyEventsByTheirWord)
{
    const struct {
        const char *text;
        int32_t event;
    } cases[] = {
        {R"({"rep":"join"})", 2}, {R"({"rep":"leave"})", 3}, {R"({"rep":"kick"})", 5},  {R"({"rep":"actor"})", 6},
        {R"({"rep":"chat"})", 7}, {R"({"rep":"room"})", 8},  {R"({"rep":"heart"})", 0}, {R"({"rep":{}})", 0},
        {R"({"ret":"t"})", 0},    {R"([1])", 0},
    };
    for (const auto &c : cases) {
        json_o v;
        v.from(c.text);
        EXPECT_EQ(parseReplyEvent(v), c.event) << c.text;
    }
}

TEST(PlonProtocol, JoinReplyFailuresAndBareNumbers)
{
    const struct {
        const char *text;
        const char *failure;
    } cases[] = {
        {R"({"room":1})", "no room info"},
        {R"({"room":{}})", "no actor info"},
        {R"({"room":{},"actor":{"a":{"idx":1},"b":2}})", "invalid actor info"},
        {R"({"room":{},"actor":{}})", "no srtp info"},
        {R"({"room":{},"actor":{},"srtp":{}})", nullptr},
    };
    for (const auto &c : cases) {
        json_o v;
        v.from(c.text);
        RoomInfo room;
        ActorMap actors;
        const char *r = parseJoinReply(v, room, actors);
        EXPECT_STREQ(r, c.failure) << c.text;
    }
    json_o v;
    v.from(R"({"room":{"title":"T\\x","mode":5,"hto":"30","hnf":7,"screen":{}},)"
           R"("actor":{"q":{"nick":"Q","role":"6","state":"8","idx":"1"},"b":{"role":6,"state":8,"idx":2}},)"
           R"("srtp":{"aud":"A","vid":{},"scr":"S"}})");
    RoomInfo room;
    ActorMap actors;
    ASSERT_EQ(parseJoinReply(v, room, actors), nullptr);
    EXPECT_EQ(room.title, "T\\x");
    EXPECT_EQ(room.mode, 5u);
    EXPECT_EQ(room.heartTimeout, 30);
    EXPECT_EQ(room.heartInterval, 7);
    EXPECT_EQ(room.audioKey, "A");
    EXPECT_EQ(room.videoKey, "");
    EXPECT_EQ(room.screenKey, "S");
    // Quoted numbers of a join reply are ignored; bare ones count.
    EXPECT_EQ(actors["q"].role, 0u);
    EXPECT_EQ(actors["q"].index, -1);
    EXPECT_EQ(actors["b"].role, 6u);
    EXPECT_EQ(actors["b"].state, 8u);
    EXPECT_EQ(actors["b"].index, 2);
}

TEST(PlonProtocol, MessageUpdatesTakeQuotedNumbersAndNeverTheMode)
{
    ActorInfo a;
    EXPECT_FALSE(a.update(json_o("[1]")));
    EXPECT_EQ(a.updateCount, 0);
    EXPECT_TRUE(a.update(json_o(R"({"nick":"N","role":"6","state":9,"idx":"3","x":1})")));
    EXPECT_EQ(a.nick, "N");
    EXPECT_EQ(a.role, 6u);
    EXPECT_EQ(a.state, 9u);
    EXPECT_EQ(a.index, 3);
    EXPECT_EQ(a.updateCount, 1);
    EXPECT_TRUE(a.audioActive());   // 9: audio started, video hidden
    EXPECT_FALSE(a.videoActive());
    RoomInfo r;
    r.mode = 4;
    EXPECT_TRUE(r.update(json_o(R"({"mode":0,"title":"x","hto":"9"})")));
    EXPECT_EQ(r.mode, 4u);
    EXPECT_EQ(r.title, "x");
    EXPECT_EQ(r.heartTimeout, 9);
    EXPECT_FALSE(r.update(json_o("5")));
    r.audioKey = "k";
    r.clear();
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.audioKey, "k");
    EXPECT_EQ(r.mode, 4u);
}

TEST(PlonProtocol, MediaProfileAppliesItsKeysAndOutValues)
{
    MediaProfileInfo m;
    uint32_t role = 1;
    int32_t hto = 60, hnf = 20;
    parseJoinMediaProfInfo(json_o(R"({"PlonVideoBitrate":"500","PlonVideoAspect":1.5,"PlonSrtpKey":"k",)"
                                  R"("PlonActorRoles":4,"PlonHeartTimeout":30,"PlonVideoCodec":"VP8","X":{}})"),
                           m, role, hto, hnf);
    EXPECT_EQ(m.videoBitrate, 500);
    EXPECT_FLOAT_EQ(m.videoAspect, 1.5f);
    EXPECT_EQ(m.srtpKey, "k");
    EXPECT_EQ(m.videoCodec, "VP8");
    EXPECT_EQ(role, 4u);
    EXPECT_EQ(hto, 30);
    EXPECT_EQ(hnf, 20);
    parseJoinMediaProfInfo(json_o("[1]"), m, role, hto, hnf);
    EXPECT_EQ(role, 4u);
}

TEST(PlonProtocol, RandomSrtpKeysAreThirtyLowercaseLetters)
{
    MediaSRTPKeys k;
    for (const std::string *s : {&k.audio, &k.video, &k.screen}) {
        ASSERT_EQ(s->size(), 30u);
        for (char c : *s)
            EXPECT_TRUE(c >= 'a' && c <= 'z');
    }
}

} // namespace plon_protocol_test
