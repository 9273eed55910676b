// The conference bridge over the landed conference C interface, against the
// local cloud service and its conference objects (alice in process, bob
// scripted at the room engine, the media client's video requests recorded):
// the join with its cookie and the password kept out of the client log,
// media requests, the command rename, a message, the statistics without
// members and the leave.
#include "public_api/ziz_media_channel_engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "public_api/wexo_json.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "ziz/ziz_conf_media.h"
#include "util/zjson.h"

namespace ziz_media_channel_engine_live_test {

using namespace wexo::api;
using ziz_conf_fixture::Notes;

struct VideoCalls {
    static VideoCalls &instance()
    {
        static VideoCalls *v = new VideoCalls;
        return *v;
    }
    static int add(tvm_handle *, const char *id, int w, int h)
    {
        VideoCalls &v = instance();
        std::lock_guard<std::mutex> l(v.mu);
        v.lines.push_back(std::string(id) + " " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> l(mu);
        for (const auto &x : lines)
            if (x == line)
                return true;
        return false;
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

const Pirol::ZizConfMediaOps kMedia = {
    [](tvm_handle *, const void *, int, const char *) { return 0; },
    [](tvm_handle *, void *, Pirol::ZizConfShareDataCb) { return 0; },
    [](tvm_handle *, const char *) { return 0; },
    &VideoCalls::add,
    [](Pirol::ZizConfPlayoutFilter) {},
};

class BridgeLive : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    void beforeClient() override { Pirol::Ziz_ConfSetMediaOps(&kMedia); }
    void TearDown() override
    {
        ZizConfRoom::TearDown();
        Pirol::Ziz_ConfSetMediaOps(nullptr);
    }
    bool chatSeen(const std::string &line)
    {
        return pumpUntil([&] {
            for (const std::string &c : engine().chats("r1"))
                if (c == line)
                    return true;
            return false;
        }, 10000);
    }
};

TEST_F(BridgeLive, JoinMediaRequestsCommandsStatisticsAndLeave)
{
    ZizMediaChannelEngine bridge;
    engine().open("r1", "", "123456");
    WexoConfJoinParam p;
    p.channelId = "r1";
    p.displayName = "Alice";
    p.password = "123456";
    p.token = "tk-secret-91";
    p.localAudio = true;
    p.capacity = 16;
    p.heartbeatTime = 20;
    p.heartbeatTimeout = 60;
    p.frameRate = 24;
    p.imageRatio = 1.78f;
    const WexoResult joined = bridge.joinConf(&p);
    ASSERT_TRUE(joined.succ);
    const auto id = static_cast<ZizConfId>(joined.longValue);
    EXPECT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[0].cookie, 1u);
    EXPECT_STREQ(Ziz_UeDbGetChannelUid(), "Alice");
    // Neither the password nor the token stand in the client's log.
    for (const auto &l : log_.lines()) {
        EXPECT_EQ(l.text.find("tk-secret-91"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("\"ZizConfPasswordKey\":\"123456\""), std::string::npos) << l.text;
    }

    member("r1", "bob", 4);
    ASSERT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == 2; }));
    Pirol::ZizConfPtr c = Pirol::ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);

    // Sending video, then audio and video off: the own member's state at the service.
    WexoConfMediaParam m;
    m.confId = id;
    m.type = 1;
    m.on = true;
    EXPECT_TRUE(bridge.confMedia(&m).succ);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()[self].states & 12u) == 12u; }));
    m.type = 2;
    m.on = false;
    EXPECT_TRUE(bridge.confMedia(&m).succ);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()[self].states & 12u) == 0u; }));
    // Bob's video at a size, and the same through the command's short name.
    m.type = 3;
    m.uri = "bob";
    m.pictureWidth = 512;
    m.pictureHeight = 288;
    EXPECT_TRUE(bridge.confMedia(&m).succ);
    EXPECT_TRUE(pumpUntil([&] { return VideoCalls::instance().has("bob 512x288"); }));
    WexoConfCmdParam cmd;
    cmd.confId = id;
    cmd.cmdName = "RequestVideoX";
    cmd.cmdParam = R"({"ZizConfUserUriKey":"bob","ZizConfPictureHeightKey":144,"ZizConfPictureWidthKey":256})";
    EXPECT_TRUE(bridge.confSendCmd(&cmd).succ);
    EXPECT_EQ(cmd.cmdName, "ZizConfCmdRequestVideoX");
    EXPECT_TRUE(pumpUntil([&] { return VideoCalls::instance().has("bob 256x144"); }));
    // An unknown command is refused.
    cmd.cmdName = "NoSuchThing";
    EXPECT_FALSE(bridge.confSendCmd(&cmd).succ);

    WexoConfMessageParam msg;
    msg.confId = id;
    msg.content = "hi bob";
    msg.toUserID = "bob";
    EXPECT_TRUE(bridge.sendConfMessage(&msg).succ);
    EXPECT_TRUE(chatSeen(self + ">bob:hi bob"));

    // Statistics without members: the sections the conference has, and an empty list.
    WexoConfStatisticsParam st;
    st.confId = id;
    const WexoResult stats = bridge.getConfStatistics(&st);
    ASSERT_TRUE(stats.succ);
    JsonObj tree = WexoJson::jsonToObj(*stats.strValue);
    ASSERT_TRUE(tree) << *stats.strValue;
    ZJSON *list = Zjson_ObjectGet(tree.get(), "Participants");
    ASSERT_TRUE(list);
    EXPECT_EQ(Zjson_ValueGetType(list), ZJSON_ARRAY);
    EXPECT_EQ(Zjson_ArraySize(list), 0u);
    for (const char *section : {"Config", "Network", "Transport"}) {
        if (ZJSON *s = Zjson_ObjectGet(tree.get(), section)) {
            EXPECT_EQ(Zjson_ValueGetType(s), ZJSON_STRING) << section;
        }
    }

    WexoConfLeaveParam leave;
    leave.confId = id;
    EXPECT_TRUE(bridge.leaveConf(&leave).succ);
    EXPECT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    EXPECT_FALSE(bridge.leaveConf(&leave).succ);
}

} // namespace ziz_media_channel_engine_live_test
