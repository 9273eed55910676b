// wexo:sanitize
// The forwarders, one table over them with an unknown conference: the entry event (read through
// the diagnostic event hook), the refusals, and the callee each reaches, known by its own error
// line; the media-client settings that need no conference at the receive stage and the media
// engine's double; and on a conference of the table: the delivery check of the states, the
// property sources, the mute answers as 0 or 1, and the texts handed out living on the garbage
// list for their period on the test clock.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/media/tvm_api.h"
#include "tests/support/clock_drive.h"
#include "tests/support/mme_double/mme_double.h"
#include "tests/support/test_support.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "utils/plon/transport/udp_transport.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"

namespace ziz_conf_fwd_test {

using namespace wexo::test;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

using ziz_conf_fixture::DiagEvents;
class ZizConfFwd : public ziz_conf_fixture::ZizConfNoSession {};

int layout(uint32_t, uint32_t, struct tagMVD_LAYOUT_ITEM *, int, int) { return 0; }
void filter(const char *, void *, int, int, int) {}
std::string text(const char *s) { return s ? s : "(null)"; }

struct Row {
    const char *what;
    std::function<long long(ZizConfId)> call;
    long long want;
    std::vector<std::string> events; // in order
    const char *line;                // the callee's line before " <id>.", or a line of the function itself
    bool withId = true;              // the line ends " <id>."
    const char *absent = nullptr;    // a callee's line that must not come (refused before the call)
};

std::vector<Row> rows()
{
    auto ev = [](const char *e) { return std::vector<std::string>{e}; };
    auto ev2 = [](const char *e, const char *f) { return std::vector<std::string>{e, f}; };
    const std::vector<std::string> none;
    return {
        {"SendText", [](ZizConfId i) { return Ziz_ConfSendText(i, nullptr, ""); }, 1, ev("Ziz_ConfSendText"),
         "ConfChat invalid"},
        {"SendData", [](ZizConfId i) { return Ziz_ConfSendData(i, nullptr, "t", "c"); }, 1, ev("Ziz_ConfSendData"),
         "ConfSendData invalid"},
        {"SendData no content", [](ZizConfId i) { return Ziz_ConfSendData(i, nullptr, "t", ""); }, 1,
         ev2("Ziz_ConfSendData", "Ziz_ConfSendData.Ziz.InvParm"), "ConfSendData no type or content.", false,
         "ConfSendData invalid"},
        {"SendData no type", [](ZizConfId i) { return Ziz_ConfSendData(i, nullptr, nullptr, "c"); }, 1,
         ev2("Ziz_ConfSendData", "Ziz_ConfSendData.Ziz.InvParm"), "ConfSendData no type or content.", false,
         "ConfSendData invalid"},
        {"SendBypassData", [](ZizConfId i) { return Ziz_ConfSendBypassData(i, "t", nullptr); }, 1,
         ev("Ziz_ConfSendBypassData"), "ConfSendBpData invalid"},
        {"SendBypassData no type", [](ZizConfId i) { return Ziz_ConfSendBypassData(i, "", "c"); }, 1,
         ev2("Ziz_ConfSendBypassData", "Ziz_ConfSendBypassData.Ziz.InvParm"), "ConfSendBypassData no type.", false,
         "ConfSendBpData invalid"},
        {"SendUserEvent", [](ZizConfId i) { return Ziz_ConfSendUserEvent(i, 4); }, 1, ev("Ziz_ConfSendUserEvent"),
         "ConfSendUserEvent invalid"},
        {"InviteUser", [](ZizConfId i) { return Ziz_ConfInviteUser(i, "u1"); }, 1, ev("Ziz_ConfInviteUser"),
         "ConfInvite invalid"},
        {"InviteUser line", [](ZizConfId i) { return Ziz_ConfInviteUser(i, "u1"); }, 1, ev("Ziz_ConfInviteUser"),
         "ConfInviteUser <u1>.", false},
        {"DeclineInvite", [](ZizConfId) { return Ziz_ConfDeclineInvite("sip://r", "u", nullptr); }, 1,
         ev("Ziz_ConfDeclineInvite"), "DeclineInvite invalid uri <sip://r>.", false},
        {"DeclineInvite null", [](ZizConfId) { return Ziz_ConfDeclineInvite(nullptr, "u", "r"); }, 1,
         ev2("Ziz_ConfDeclineInvite", "Ziz_ConfDeclineInvite.Ziz.InvUri"), "DeclineInvite null", false,
         "DeclineInvite invalid uri <(null)>."},
        {"KickUser", [](ZizConfId i) { return Ziz_ConfKickUser(i, "u2"); }, 1, ev("Ziz_ConfKickUser"),
         "ConfKickOff invalid"},
        {"KickUser line", [](ZizConfId i) { return Ziz_ConfKickUser(i, "u2"); }, 1, ev("Ziz_ConfKickUser"),
         "ConfKickUser <u2>.", false},
        {"SetVideoCapture", [](ZizConfId i) { return Ziz_ConfSetVideoCapture(i, "cam"); }, 1,
         ev("Ziz_ConfSetVideoCapture"), "ConfSetVideoCapture invalid"},
        {"CloseVideoCapture", [](ZizConfId i) { return Ziz_ConfCloseVideoCapture(i, nullptr); }, 1,
         ev("Ziz_ConfCloseVideoCapture"), "ConfCloseVideoCapture invalid"},
        {"SetVideoCaptureLayout", [](ZizConfId i) { return Ziz_ConfSetVideoCaptureLayout(i, 2, "[\"a\"]"); }, 1,
         ev("Ziz_ConfSetVideoCaptureLayout"), "ConfSetVideoCaptureLayout invalid"},
        {"SetScreenCapture", [](ZizConfId i) { return Ziz_ConfSetScreenCapture(i, "s"); }, 1,
         ev("Ziz_ConfSetScreenCapture"), "ConfSetCapture invalid"},
        {"SetFileAsMicrophone", [](ZizConfId i) { return Ziz_ConfSetFileAsMicrophone(i, "f", 1, 0); }, 1,
         ev("Ziz_ConfSetFileAsMicrophone"), "SetFileAsMicrophone invalid"},
        {"SetAdaptiveAspect", [](ZizConfId i) { return Ziz_ConfSetAdaptiveAspect(i, 1, 1.5f); }, 1,
         ev("Ziz_ConfSetAdaptiveAspect"), "SetAdaptiveAspec invalid"},
        {"SetScreenUser", [](ZizConfId i) { return Ziz_ConfSetScreenUser(i, "u1", ""); }, 1,
         ev("Ziz_ConfSetScreenUser"), "ConfSetScreen invalid"},
        {"StartSend", [](ZizConfId i) { return Ziz_ConfStartSend(i, 8); }, 1, ev("Ziz_ConfStartSend"),
         "ConfStartMedia invalid"},
        {"StopSend", [](ZizConfId i) { return Ziz_ConfStopSend(i, 8); }, 1, ev("Ziz_ConfStopSend"),
         "ConfStopMedia invalid"},
        {"StartSendAll", [](ZizConfId i) { return Ziz_ConfStartSendAll(i, 8); }, 1, ev("Ziz_ConfStartSendAll"),
         "ConfStartMedia invalid"},
        {"StopSendAll", [](ZizConfId i) { return Ziz_ConfStopSendAll(i, 8); }, 1, ev("Ziz_ConfStopSendAll"),
         "ConfStopMedia invalid"},
        {"StartCdn", [](ZizConfId i) { return Ziz_ConfStartCdn(i); }, 1, ev("Ziz_ConfStartCdn"),
         "Ziz_ConfImplStartCdn invalid"},
        {"StopCdn", [](ZizConfId i) { return Ziz_ConfStopCdn(i); }, 1, ev("Ziz_ConfStopCdn"),
         "Ziz_ConfImplStopCdn invalid"},
        {"StartForwardVideo", [](ZizConfId i) { return Ziz_ConfStartForwardVideo(i, "u"); }, 1, none,
         "ConfStartForwardVideo invalid"},
        {"StopForwardVideo", [](ZizConfId i) { return Ziz_ConfStopForwardVideo(i, "u"); }, 1, none,
         "ConfStopForwardVideo invalid"},
        {"StartForwardAudio", [](ZizConfId i) { return Ziz_ConfStartForwardAudio(i, "u"); }, 1, none,
         "ConfStartForwardAudio invalid"},
        {"StopForwardAudio", [](ZizConfId i) { return Ziz_ConfStopForwardAudio(i, "u"); }, 1, none,
         "ConfStopForwardAudio invalid"},
        {"StartVideo", [](ZizConfId i) { return Ziz_ConfStartVideo(i); }, 1, none, "ConfStartVideo invalid"},
        {"StopVideo", [](ZizConfId i) { return Ziz_ConfStopVideo(i); }, 1, none, "ConfStopVideo invalid"},
        {"StartAudio", [](ZizConfId i) { return Ziz_ConfStartAudio(i); }, 1, none, "ConfStartAudio invalid"},
        {"StopAudio", [](ZizConfId i) { return Ziz_ConfStopAudio(i); }, 1, none, "ConfStopAudio invalid"},
        {"SetMergeCapture", [](ZizConfId i) { return Ziz_ConfSetMergeCapture(i, 1); }, 1, none,
         "ConfImplSetMergeCapture invalid"},
        {"SetMergeKeyInterval", [](ZizConfId i) { return Ziz_ConfSetMergeKeyInterval(i, 9); }, 1, none,
         "ConfImplSetMergeKeyInterval invalid"},
        {"SetPlayoutFilter", [](ZizConfId i) { return Ziz_ConfSetPlayoutFilter(i, filter); }, 1, none,
         "ConfSetPlayoutFilter invalid"},
        {"SetLayoutEx", [](ZizConfId) { return Ziz_ConfSetLayoutEx("{"); }, 1, none, "ConfSetLayoutEx failed.", false},
        {"SetLayoutEx line", [](ZizConfId) { return Ziz_ConfSetLayoutEx("{"); }, 1, none, "ConfSetLayoutEx info <{>.",
         false},
        {"SetRole", [](ZizConfId i) { return Ziz_ConfSetRole(i, "u", 0x3A, 0x5); }, 1, ev("Ziz_ConfSetRole"),
         "ConfSetRole invalid"},
        {"SetRole line", [](ZizConfId i) { return Ziz_ConfSetRole(i, "u", 0x3A, 0x5); }, 1, ev("Ziz_ConfSetRole"),
         "ConfSetRole 3A:5.", false},
        {"GetRole", [](ZizConfId i) { return Ziz_ConfGetRole(i); }, 0, ev("Ziz_ConfGetRole"), "ConfImplGetRoles invalid"},
        {"SetState", [](ZizConfId i) { return Ziz_ConfSetState(i, "u", 0x1, 0x1); }, 1, ev("Ziz_ConfSetState"),
         "ConfSetState invalid"},
        {"SetState line", [](ZizConfId i) { return Ziz_ConfSetState(i, "u", 0x1, 0xB); }, 1, ev("Ziz_ConfSetState"),
         "ConfSetState 1:B.", false},
        {"SetState delivery", [](ZizConfId i) { return Ziz_ConfSetState(i, "u", 0x200, 0x200); }, 1,
         ev("Ziz_ConfSetState"), "ConfSetState not delivery member mask:200.", false, "ConfSetState invalid"},
        {"SetPlayer", [](ZizConfId i) { return Ziz_ConfSetPlayer(i, "u"); }, 1, ev("Ziz_ConfSetPlayer"),
         "ConfSetPlayer invalid"},
        {"SetOwner", [](ZizConfId i) { return Ziz_ConfSetOwner(i, "u"); }, 1, ev("Ziz_ConfSetOwner"),
         "ConfSetOwner invalid"},
        {"ChangeDisplayName", [](ZizConfId i) { return Ziz_ConfChangeDisplayName(i, "u", "n"); }, 1, none,
         "ConfImplChangeDisplayName invalid"},
        {"GetPartpCount", [](ZizConfId i) { return Ziz_ConfGetPartpCount(i); }, 0, ev("Ziz_ConfGetPartpCount"),
         "ConfGetPartpCount invalid"},
        {"GetAllPartp", [](ZizConfId i) { return Ziz_ConfGetAllPartp(i) != nullptr; }, 0, none,
         "ConfGetAllPartp invalid"},
        {"GetProp uri", [](ZizConfId i) { return Ziz_ConfGetProp(i, "ZizConfUriKey") != nullptr; }, 0,
         ev("Ziz_ConfGetProp"), "ConfGetUri invalid"},
        {"GetProp screen", [](ZizConfId i) { return Ziz_ConfGetProp(i, "ScreenURI") != nullptr; }, 0,
         ev("Ziz_ConfGetProp"), "Ziz_ConfImplGetScreenUri invalid"},
        {"GetProp delivery", [](ZizConfId i) { return Ziz_ConfGetProp(i, "DeliveryURI") != nullptr; }, 0,
         ev("Ziz_ConfGetProp"), "Ziz_ConfImplGetDeliveryUri invalid"},
        {"GetProp property", [](ZizConfId i) { return Ziz_ConfGetProp(i, "DSR.PageId") != nullptr; }, 0,
         ev("Ziz_ConfGetProp"), "Ziz_ConfImplGetProp invalid"},
        {"GetProp parameter", [](ZizConfId i) { return Ziz_ConfGetProp(i, "title") != nullptr; }, 0,
         ev("Ziz_ConfGetProp"), "ConfGetInfo invalid"},
        {"SetProp", [](ZizConfId i) { return Ziz_ConfSetProp(i, "DSR.Uri", "v"); }, 1, ev("Ziz_ConfSetProp"),
         "Ziz_ConfImplSetProp invalid"},
        {"SetProp no name", [](ZizConfId i) { return Ziz_ConfSetProp(i, "", "v"); }, 1,
         ev2("Ziz_ConfSetProp", "Ziz_ConfSetProp.Ziz.InvParm"), "ConfSetProp no name.", false,
         "Ziz_ConfImplSetProp invalid"},
        {"SetProp title", [](ZizConfId i) { return Ziz_ConfSetProp(i, "title", "v"); }, 1, ev("Ziz_ConfSetProp"),
         "ConfSetProp unknown <title>.", false, "Ziz_ConfImplSetProp invalid"},
        {"GetSpkMute", [](ZizConfId i) { return Ziz_ConfGetSpkMute(i); }, 0, none, "ConfGetSkpMute invalid"},
        {"GetMicMute", [](ZizConfId i) { return Ziz_ConfGetMicMute(i); }, 0, none, "ConfGetMicMute invalid"},
        {"SetSpkMute", [](ZizConfId i) { return Ziz_ConfSetSpkMute(i, 1); }, 1, none, "ConfSetSpkMute invalid"},
        {"SetMicMute", [](ZizConfId i) { return Ziz_ConfSetMicMute(i, 1); }, 1, none, "ConfSetMicMute invalid"},
        {"SubscribeAudio", [](ZizConfId i) { return Ziz_ConfSubscribeAudio(i, 1); }, 1, none,
         "ConfImplSubscribeSpk invalid"},
        {"SubscribeUserAudio", [](ZizConfId i) { return Ziz_ConfSubscribeUserAudio(i, "u", 0); }, 1, none,
         "ConfImplSubscribeActorAudio invalid"},
        {"SubscribeUserAudio empty", [](ZizConfId i) { return Ziz_ConfSubscribeUserAudio(i, "", 0); }, 1, none,
         "ConfSubscribeUserAudio<33554688> empty user uri.", false, "ConfImplSubscribeActorAudio invalid"},
        {"GetAudioMutedUserList", [](ZizConfId i) { return Ziz_ConfGetAudioMutedUserList(i) != nullptr; }, 0, none,
         "ConfImplGetAudioMutedUserList invalid"},
        {"DspSetRxAnr", [](ZizConfId i) { return Ziz_ConfDspSetRxAnr(i, 1, 2); }, 1, none, "ConfImplDspSetRxAnr invalid"},
        {"GetJsonStats", [](ZizConfId i) { return Ziz_ConfGetJsonStats(i) != nullptr; }, 0, none,
         "ConfGetJsonStats invalid"},
        {"GetStatistics", [](ZizConfId i) { return Ziz_ConfGetStatistics(i, "zizconfstsconfig", nullptr) != nullptr; },
         0, none, "ConfGetStatistics unknown <zizconfstsconfig>.", false},
    };
}

TEST_F(ZizConfFwd, EveryForwarderItsEventRefusalAndCallee)
{
    const ZizConfId id = 0x2000100u;
    ASSERT_FALSE(ZizConfMgr::Locate().FindConfX(id));
    for (const Row &r : rows()) {
        log_.clear();
        EXPECT_EQ(r.call(id), r.want) << r.what;
        EXPECT_EQ(DiagEvents::instance().take(), r.events) << r.what;
        const std::string line = r.withId ? std::string(r.line) + " <" + std::to_string(id) + ">." : r.line;
        EXPECT_TRUE(log_.has(line)) << r.what << ": " << line;
        if (r.absent) {
            EXPECT_FALSE(log_.has(std::string(r.absent) + " <" + std::to_string(id) + ">.") || log_.has(r.absent))
                << r.what;
        }
    }
    // Without a conference the answer is still a text: the member's state 0.
    EXPECT_STREQ(Ziz_ConfGetPartpProp(id, "u"), "{\"ZizConfStateKey\":0}");
    EXPECT_EQ(DiagEvents::instance().take(), std::vector<std::string>{"Ziz_ConfGetPartpProp"});
    EXPECT_EQ(Ziz_ConfGetEventJsonStats(id), nullptr);
}

TEST_F(ZizConfFwd, MediaClientSettingsWithoutAConference)
{
    // The receive stage takes (delay, jitter, loss, bandwidth, reorder, queue) from the direction
    // and the six values in the public order (delay, jitter, loss, reorder, bandwidth, queue).
    tvm::UDPTransport &rx = tvm::UDPReceiver::Instance();
    ASSERT_EQ(Ziz_ConfSetNetworkLimits(0, 100, 20, 5, 10, 64000, 50), 0);
    // The stage keeps the bandwidth in bytes per second.
    EXPECT_EQ((std::vector<int>{rx.delay(), rx.jitter(), rx.loss(), rx.bandwidth() * 8, rx.reorder(), rx.maxQueue()}),
              (std::vector<int>{100, 20, 5, 64000, 10, 50}));
    tvm::UDPTransport &tx = tvm::UDPSender::Instance();
    ASSERT_EQ(Ziz_ConfSetNetworkLimits(1, 40, 0, 2, 0, 0, 30), 0);
    EXPECT_EQ((std::vector<int>{tx.delay(), tx.loss(), tx.maxQueue()}), (std::vector<int>{40, 2, 30}));
    EXPECT_EQ(rx.delay(), 100);
    rx.setLimit(0, 0, 0, 0, 0, 1000);
    tx.setLimit(0, 0, 0, 0, 0, 1000);
    EXPECT_TRUE(DiagEvents::instance().take().empty());

    // Files, layout and the environment's audio switches reach the media engine.
    MmeDouble &mme = MmeDouble::instance();
    mme.reset();
    mme.install();
    EXPECT_EQ(Ziz_ConfOpenFileAsCamera("clip.avi"), 0);
    EXPECT_EQ(Ziz_ConfCloseFile("clip.avi"), 0);
    EXPECT_EQ(Ziz_ConfSetLayout(layout), 0);
    EXPECT_EQ(Ziz_ConfDspSetEnable(1), 0);
    EXPECT_EQ(Ziz_ConfDspSetTxAnr(1, 3), 0);
    const std::vector<std::string> calls = mme.take();
    mme.uninstall();
    EXPECT_EQ(calls, (std::vector<std::string>{"Mvd_FilePlayAsCamera(\"clip.avi\",4294967295,1)",
                                                "Mvd_FilePlayStop(\"clip.avi\")", "Mvd_SetSendLayout(fn)",
                                                "Mvc_DspSetAecEnable(1)", "Mvc_DspSetAnrEnable(1)",
                                                "Mvc_DspSetAnrEnable(1)", "Mvc_DspSetAnrMode(3)"}));
    EXPECT_EQ(DiagEvents::instance().take(),
              (std::vector<std::string>{"Ziz_ConfOpenFileAsCamera", "Ziz_ConfCloseFile"}));
}

TEST_F(ZizConfFwd, StatesPropertiesMuteAnswersAndTheirTexts)
{
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    ASSERT_TRUE(c);
    const ZizConfId id = c->id();
    Pirol::ZizConfParms m;
    m["title"] = "Weekly";
    m["roomId"] = "r7";
    m["password"] = "Secret9";
    c->setParms(m);
    c->SetProp("DSR.Uri", "dsr://page");
    // A member that is not the delivery member gets no delivery state; other masks pass on.
    log_.clear();
    EXPECT_EQ(Ziz_ConfSetState(id, "u1", 0x100, 0x100), 1);
    EXPECT_TRUE(log_.has("ConfSetState not delivery member mask:100."));
    EXPECT_FALSE(log_.has("ConfSetState 100:100."));
    EXPECT_EQ(Ziz_ConfSetState(id, "u1", 0x1, 0x1), 1); // the body refuses a URI that is not a member
    EXPECT_TRUE(log_.has("ConfSetState 1:1."));
    EXPECT_TRUE(log_.has("SetState invalid uri <u1>."));
    // Sources of the properties: the property, the parameter, the URI without its password.
    EXPECT_EQ(text(Ziz_ConfGetProp(id, "DSR.Uri")), "dsr://page");
    EXPECT_EQ(text(Ziz_ConfGetProp(id, "ZizConfTitleKey")), "Weekly");
    EXPECT_EQ(text(Ziz_ConfGetProp(id, "ZizConfUriKey")), "ploni://r7?title=Weekly");
    EXPECT_EQ(text(Ziz_ConfGetProp(id, "DSR.PageId")), "(null)");
    EXPECT_EQ(Ziz_ConfSetProp(id, "DSR.PageId", "3"), 0);
    EXPECT_EQ(text(Ziz_ConfGetProp(id, "DSR.PageId")), "3");
    EXPECT_EQ(Ziz_ConfSetProp(id, "title", "x"), 1);
    EXPECT_EQ(c->parm("title"), "Weekly");
    // Any non-zero mute state answers 1.
    for (int state : {0, 1, 2, 7}) {
        c->spkMute = state;
        c->micMute = state;
        EXPECT_EQ(Ziz_ConfGetSpkMute(id), state ? 1 : 0) << state;
        EXPECT_EQ(Ziz_ConfGetMicMute(id), state ? 1 : 0) << state;
    }
    EXPECT_STREQ(Ziz_ConfGetAllPartp(id), "[]");
    EXPECT_STREQ(Ziz_ConfGetPartpProp(id, "u1"), "{\"ZizConfStateKey\":0}");
}

class ZizConfFwdGarbage : public ZizTest {};

TEST_F(ZizConfFwdGarbage, HandedOutTextsLiveTheirPeriodOnTheGarbageList)
{
    // The test clock drives the garbage list's time.
    FakeClock clock(0);
    auto drive = clock.driveAll();
    ASSERT_EQ(Ziz_CliInit(dir_.file("profiles").c_str(), &UiTask::take), 0);
    Zos_CfgSetLogLevel(0x3FFFF);
    ASSERT_EQ(ZizConfMgr::Locate().Init(), 0u);
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    ASSERT_TRUE(c);
    Pirol::ZizConfParms m;
    m["title"] = "Weekly";
    m["roomId"] = "r7";
    c->setParms(m);
    const char *title = Ziz_ConfGetProp(c->id(), "ZizConfTitleKey");
    const char *all = Ziz_ConfGetAllPartp(c->id());
    const char *prop = Ziz_ConfGetPartpProp(c->id(), "u1");
    ASSERT_TRUE(title && all && prop);
    ui().pump();
    auto cleaned = [&](const char *p) {
        char t[32];
        snprintf(t, sizeof t, "GabCleanUp %p.", static_cast<const void *>(p));
        return log_.has(t);
    };
    clock.advanceMs(9999);
    Ziz_GabAddSysStr(Zos_SysStrAlloc("later"));
    ui().pump();
    // Still the app's to read (the sanitizer build checks).
    EXPECT_STREQ(title, "Weekly");
    EXPECT_STREQ(all, "[]");
    EXPECT_STREQ(prop, "{\"ZizConfStateKey\":0}");
    EXPECT_FALSE(cleaned(title) || cleaned(all) || cleaned(prop));
    clock.advanceMs(1);
    Ziz_GabAddSysStr(Zos_SysStrAlloc("last"));
    ui().pump();
    EXPECT_TRUE(cleaned(title) && cleaned(all) && cleaned(prop));
    ZizConfMgr::Locate().Destroy();
    ui().pump();
    Msp_Destroy();
    Ziz_CliDestroy();
}

} // namespace ziz_conf_fwd_test
