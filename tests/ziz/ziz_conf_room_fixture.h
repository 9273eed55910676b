// Alice's client against the local cloud service and its conference objects, with the media
// client's recording double: a room joined as a video conference, scripted members joining it
// with a role, and what the room engine took (chats, as "<from>><to,...>:<text>").
#pragma once

#include <string>
#include <vector>

#include "arc/Client/arc.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "ziz/ziz_conf_impl.h"
#include "zos/zos_mem.h"

namespace ziz_conf_room_fixture {

using ziz_conf_fixture::Notes;

inline cloudtest::CloudConfig aliceConfig()
{
    cloudtest::CloudConfig c;
    cloudtest::CloudAccount a;
    a.name = "alice";
    a.password = "alice-pass-7";
    c.accounts.push_back(a);
    return c;
}

class ZizConfRoom : public ziz_conf_fixture::ZizConfClient {
protected:
    ZizConfRoom() : svc(aliceConfig(), true), objects(&svc.rooms().engine()) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        objects.serveOn(svc);
        beforeClient();
        startClient(svc, "alice", "alice-pass-7");
        char *uid = Arc_AcGetUid();
        self = uid ? uid : "";
        Zos_SysStrFree(uid);
    }
    // What a fixture adds to the service or the client before the client starts.
    virtual void beforeClient() {}
    void TearDown() override
    {
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    wexo::test::RoomEngine &engine() { return svc.rooms().engine(); }
    // A member without a session joins the room with its role.
    void member(const std::string &room, const std::string &who, int role)
    {
        svc.rooms().run(room.c_str(),
                        "{\"req\":\"join\",\"room\":{\"psswrd\":\"123456\"},\"actor\":{\"" + who + "\":{\"nick\":\"" +
                            who + "\",\"role\":" + std::to_string(role) + ",\"state\":0}}}",
                        who);
    }
    // Alice in the room (a video conference), then each member (role 4); the conference id.
    ZizConfId join(const std::string &room, const std::vector<std::string> &others = {}, const char *parms = "")
    {
        engine().open(room, "", "123456");
        const size_t before = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK).size();
        const ZizConfId id = Ziz_ConfJoinRoom(0, room.c_str(), 1, "Alice", 1, parms);
        EXPECT_GE(id, 0x2000000u);
        EXPECT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK, before + 1));
        for (const std::string &o : others)
            member(room, o, 4);
        EXPECT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == others.size() + 1; }));
        return id;
    }
    // A log line holding the text.
    bool logged(const std::string &part) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The chats of the room that went from alice to `to`, their texts.
    std::vector<std::string> told(const std::string &room, const std::string &to)
    {
        std::vector<std::string> out;
        const std::string head = self + ">" + to + ":";
        for (const std::string &c : engine().chats(room))
            if (c.rfind(head, 0) == 0)
                out.push_back(c.substr(head.size()));
        return out;
    }
    bool toldCount(const std::string &room, const std::string &to, size_t n)
    {
        return pumpUntil([&] { return told(room, to).size() >= n; }, 10000);
    }
    wexo::test::TvmDouble tvm;
    cloudtest::CloudService svc;
    cloudtest::conf::ConfObjects objects;
    std::string self;
};

} // namespace ziz_conf_room_fixture
