// wexo:sanitize
// The conference statistics against the local cloud service (alice in process, members
// scripted at the room engine, the media client's recording double for the room client's
// texts): names exactly as written, the relay variants (none, attached, gone), the transport
// text of the room's UDP socket against a real socket on loopback, JSON, quality and event
// statistics, member states and roles; the call-data requests as the channel entry receives
// them and their notifications; SIP invitations through the gateway entry with their cookie.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/raw_socket.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_sts.h"
#include "ziz/ziz_kelvra_prv.h"
#include "ziz/ziz_sgw.h"

namespace ziz_conf_sts_test {

using namespace wexo::test;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;
using ziz_conf_fixture::Notes;

std::string own(char *s)
{
    std::string out = s ? s : "(null)";
    Zos_SysStrFree(s);
    return out;
}
std::string shown(const char *s) { return s ? s : "(null)"; }

class ZizConfSts : public ziz_conf_room_fixture::ZizConfRoom {};

TEST_F(ZizConfSts, NamesRelaysAndTheRoomClientsTexts)
{
    // The quality statistics read the room's quality data on their own ticks: off here, where
    // the reads are counted.
    Ziz_KelvraConfModStop();
    const ZizConfId id = join("r1", {"bob"});
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    tvm.setText("config", "CFG");
    tvm.setText("network " + c->clientId(), "NET");
    tvm.setText("actor bob", "BOB");
    struct Row {
        const char *name;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"ZizConfStsConfig", "CFG"},        {"ZizConfStsNetwork", "NET"},
        {"ZizConfStsParticipant", "BOB"},   {"ZizConfStsTransport", "(null)"},
        {"ZizConfStsConfigRelay", "(null)"}, {"ZizConfStsNetworkRelay", "(null)"},
        {"ZizConfStsTransportRelay", "(null)"}, {"ZizConfStsParticipantRelay", "(null)"},
        {"zizconfstsconfig", "(null)"},      {"ZizConfStsConfig ", "(null)"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(shown(Ziz_ConfGetStatisticsInner(id, r.name, "bob")), r.want) << r.name;
    // Without relay nothing is logged; an unknown name is.
    EXPECT_FALSE(logged("invalid relay"));
    EXPECT_FALSE(logged("ConfGetTransportStatistics"));
    EXPECT_TRUE(log_.has("ConfGetStatistics unknown <zizconfstsconfig>."));
    EXPECT_EQ(Ziz_ConfGetStatisticsBy("Conf2GetStatistics", id, "ZizConfStsconfig", nullptr), nullptr);
    EXPECT_TRUE(log_.has("Conf2GetStatistics unknown <ZizConfStsconfig>."));
    // An empty source is null.
    tvm.setText("config", "");
    EXPECT_EQ(own(Ziz_ConfImplGetConfigStatistics(id)), "(null)");
    tvm.setText("config", "CFG");

    // Attached to a relay conference: its texts; gone, the relay line and null.
    const ZizConfId relay = join("r2");
    c->relayConfId = relay;
    EXPECT_EQ(shown(Ziz_ConfGetStatisticsInner(id, "ZizConfStsConfigRelay", nullptr)), "CFG");
    EXPECT_EQ(shown(Ziz_ConfGetStatisticsInner(id, "ZizConfStsParticipantRelay", "bob")), "BOB");
    tvm.setStats("{\"relay\":1}");
    EXPECT_EQ(own(Ziz_ConfImplGetJsonStats(id)), "{\"relay\":1}");
    EXPECT_EQ(Ziz_ConfLeave(relay), 0);
    ASSERT_TRUE(pumpUntil([&] { return !ZizConfMgr::Locate().FindConfX(relay); }));
    const std::string r = std::to_string(relay);
    struct Gone {
        std::function<char *()> call;
        const char *line;
    };
    const std::vector<Gone> gone = {
        {[&] { return Ziz_ConfImplGetRelayConfigStatistics(id); }, "ConfImplGetRelayConfigStatistics invalid relay <"},
        {[&] { return Ziz_ConfImplGetRelayNetworkStatistics(id); }, "ConfImplGetRelayNetworkStatistics invalid relay <"},
        {[&] { return Ziz_ConfImplGetRelayTransportStatistics(id); },
         "ConfImplGetRelayTransportStatistics invalid relay <"},
        {[&] { return Ziz_ConfImplGetRelayPartpStatistics(id, "bob"); }, "ConfImplGetRelayPartpStatistics invalid relay <"},
        {[&] { return Ziz_ConfImplGetJsonStats(id); }, "ConfGetJsonStats invalid relay <"},
        {[&] { return Ziz_ConfImplGetKelvraData(id); }, "ConfGetKelvraData invalid relay <"},
    };
    for (const Gone &g : gone) {
        EXPECT_EQ(own(g.call()), "(null)") << g.line;
        EXPECT_TRUE(log_.has(g.line + r + ">.")) << g.line;
    }
    c->relayConfId = ZIZ_CONF_ID_NONE;

    // The conference's own JSON statistics; the quality data registered once, read each time.
    tvm.setStats("{\"own\":2}");
    EXPECT_EQ(own(Ziz_ConfImplGetJsonStats(id)), "{\"own\":2}");
    tvm.clear();
    EXPECT_EQ(own(Ziz_ConfImplGetKelvraData(id)), "(null)");
    EXPECT_EQ(own(Ziz_ConfImplGetKelvraData(id)), "(null)");
    EXPECT_EQ(tvm.calls("kelvraRegister"), std::vector<std::string>{""});
    EXPECT_EQ(tvm.calls("getKelvraData "), (std::vector<std::string>{"2 3 3 4096", "2 3 3 4096"}));

    // Events: collected, then emptied by the read.
    c->RecordEvent(1065);
    c->RecordEvent(7);
    tagZJSON *ev = nullptr;
    const std::string first = own(Ziz_ConfImplGetEventJsonStats(id));
    ev = Zjson_Parse(nullptr, first.c_str(), static_cast<uint32_t>(first.size()));
    ASSERT_NE(ev, nullptr) << first;
    EXPECT_EQ(Zjson_ObjectSize(ev), 2u);
    EXPECT_NE(Zjson_ObjectGetString(ev, "1065"), nullptr);
    EXPECT_NE(Zjson_ObjectGetString(ev, "7"), nullptr);
    Zjson_Delete(ev);
    EXPECT_EQ(own(Ziz_ConfImplGetEventJsonStats(id)), "{}");

    // Member states (bits 0 and 1 of the room's inverted) and the own roles.
    const auto members = c->members();
    EXPECT_EQ(Ziz_ConfImplGetPartpMediaState(id, "bob"), members.at("bob").states);
    EXPECT_EQ(Ziz_ConfImplGetPartpMediaState(id, "bob") & 3u, 3u);
    EXPECT_EQ(Ziz_ConfImplGetPartpMediaState(id, "zed"), 0u);
    EXPECT_EQ(Ziz_ConfImplGetRoles(id), members.at(self).roles);
    EXPECT_EQ(Ziz_ConfImplGetRoles(0x1234), 0u);
    EXPECT_TRUE(log_.has("ConfImplGetRoles invalid <4660>."));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// The room's UDP socket to its relay is the conference's own connection.
TEST_F(ZizConfSts, TransportIsTheRoomsSocketOnLoopback)
{
    const ZizConfId id = join("r1");
    EXPECT_EQ(own(Ziz_ConfImplGetTransportStatistics(id)), "(null)");
    RawSocket relaySide("127.0.0.1");
    ASSERT_TRUE(relaySide.ok());
    timeval tv{5, 0};
    setsockopt(relaySide.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string relay = "127.0.0.1:" + std::to_string(relaySide.port());
    ZizConfMgr::Locate().SetRelayRoom(relay, "r1");
    ASSERT_EQ(Ziz_ConfCarrierUdpSend("r1", "ping", 4), 0);
    char b[16];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ASSERT_EQ(recvfrom(relaySide.fd(), b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &flen), 4);
    // The socket is bound to the wildcard address; its port is the one the datagram came from.
    EXPECT_EQ(own(Ziz_ConfImplGetTransportStatistics(id)),
              "Local:  0.0.0.0:" + std::to_string(ntohs(from.sin_port)) + "\r\nRemote: " + relay);
    EXPECT_EQ(shown(Ziz_ConfGetStatisticsInner(id, "ZizConfStsTransport", nullptr)),
              own(Ziz_ConfImplGetTransportStatistics(id)));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

TEST_F(ZizConfSts, CallDataReachesTheChannelEntryAndEndsInItsNotification)
{
    Common::Handle<PLON::mirror::PLONERecorder> entry = new PLON::mirror::PLONERecorder;
    svc.addObject("#CdEntry", entry.get());
    ASSERT_EQ(Ziz_ConfDbSetChannelEntry("#CdEntry"), 0);
    EXPECT_EQ(Ziz_ConfImplSendCdStatistics("12", "r1", "dom", "app", "d1"), 0);
    EXPECT_TRUE(log_.has("ConfImplSendCdStatistics ConfNum:12 RoomId:r1 Domain:dom AppId:app."));
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_CD_STS_OK));
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_CD_STS_OK)[0].cookie, 0u);
    // Through the command, whose name only begins with the call-data name.
    EXPECT_EQ(Ziz_ConfCommand(0, "Ziz_ConfSendCdSubscribeV2",
                              "{\"ConfNum\":\"13\",\"RoomId\":\"r2\",\"Domain\":\"d\",\"AppId\":\"a\",\"Data\":\"x\"}"),
              0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_CD_SUB_OK));
    {
        const auto s = entry->sendCdStatistics_calls();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(std::vector<std::string>({s[0].confNum.c_str(), s[0].roomId.c_str(), s[0].domain.c_str(),
                                            s[0].appId.c_str(), s[0].data.c_str()}),
                  (std::vector<std::string>{"12", "r1", "dom", "app", "d1"}));
        const auto u = entry->sendCdSubscribe_calls();
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(std::string(u[0].confNum.c_str()) + u[0].data.c_str(), "13x");
    }
    // An empty text is refused unsent, by the function and by the command.
    EXPECT_EQ(Ziz_ConfImplSendCdStatistics("12", "r1", "dom", "app", ""), 1);
    EXPECT_TRUE(log_.has("ConfImplSendCdStatistics input params invalid."));
    EXPECT_EQ(Ziz_ConfImplSendCdSubscribe("12", nullptr, "dom", "app", "d"), 1);
    EXPECT_TRUE(log_.has("ConfImplSendCdSubscribe input params invalid."));
    EXPECT_EQ(Ziz_ConfCommand(0, "Ziz_ConfSendCdStatistics",
                              "{\"ConfNum\":\"13\",\"RoomId\":\"r2\",\"Domain\":\"d\",\"AppId\":\"a\",\"Data\":\"\"}"),
              1);
    EXPECT_TRUE(log_.has("Ziz_ConfSendCdStatistics Invalid parameter."));
    EXPECT_EQ(entry->sendCdStatistics_calls().size(), 1u);
    // The service's refusal: the failure notification with the reason in the log.
    entry->sendCdStatistics_answer({false});
    EXPECT_EQ(Ziz_ConfImplSendCdStatistics("12", "r1", "dom", "app", "d2"), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_CD_STS_FAIL));
    EXPECT_TRUE(logged("ConfImplSendCdStatistics Failed Reason:"));
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_CD_STS_FAIL)[0].cookie, 0u);
}

TEST_F(ZizConfSts, SipInvitationsEndInTheirNotificationWithTheCookie)
{
    const ZizConfId id = join("r1");
    const long long number = objects.numberOf("r1");
    ASSERT_GT(number, 0);
    EXPECT_EQ(Ziz_SgwDeliSipInviteX(77, std::to_string(number).c_str(), "s3cr3t-pw9", "5551", nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(note(ZIZ_SGW_NTFN_INVITE_OK));
    EXPECT_EQ(Notes::instance().named(ZIZ_SGW_NTFN_INVITE_OK)[0].cookie, 77u);
    // The gateway's member is in the room.
    const auto actors = engine().actors("r1");
    EXPECT_NE(std::find(actors.begin(), actors.end(), "sip:5551"), actors.end());
    // A number of no conference: the failure with the cookie and the reason.
    EXPECT_EQ(Ziz_SgwDeliSipInviteX(78, "999999", "pw", "5552", "100", "net", "{}"), 0);
    ASSERT_TRUE(note(ZIZ_SGW_NTFN_INVITE_FAIL));
    const auto f = Notes::instance().named(ZIZ_SGW_NTFN_INVITE_FAIL)[0];
    EXPECT_EQ(f.cookie, 78u);
    EXPECT_NE(f.json.find("\"ZizConfDetailReasonKey\":\"plon-error:room not found\""), std::string::npos) << f.json;
    EXPECT_NE(f.json.find("\"ZizConfReasonKey\":1001"), std::string::npos) << f.json;
    // Bad arguments: nothing sent; the password is never logged.
    EXPECT_EQ(Ziz_SgwDeliSipInviteX(79, "", "pw", "5551", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Ziz_SgwDeliSipInviteX(79, "12", "pw", nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(log_.has("SgwDeliSipInviteX input params invalid."));
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.InvParm");
    for (const auto &l : log_.lines()) {
        if (l.module == "ZIZ") {
            EXPECT_EQ(l.text.find("s3cr3t-pw9"), std::string::npos) << l.text;
        }
    }
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

} // namespace ziz_conf_sts_test
