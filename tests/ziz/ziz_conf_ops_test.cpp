// wexo:sanitize
// The per-conference operations by id: one table over every function for an unknown id, a
// leaving conference and the time before the manager starts (error line with the id, result,
// no core call), the argument checks made before the look-up, and 8 threads of operations while
// another leaves and rejoins the same rooms. Against the local cloud service and its conference
// objects (alice in process, bob and telephone members scripted at the room engine, the media
// client's recording double): chats, data, kicks, roles and states, layouts and closes, the
// screen member, video requests, the media-client settings with the relay redirect, the muted
// list, information and shared properties, the SIP commands' chat texts against basenc's
// Base64, and declines as the room instance receives them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/arc.h"
#include "client/plon.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "util/zjson.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_media.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

namespace ziz_conf_ops_test {

using namespace wexo::test;
using Pirol::ZizConf;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

// Log lines as the display gets them: the numeric id stands before the text.
struct Shown {
    // The recorder is created on first use and never deleted, so a log line that arrives late,
    // even while static objects are being destroyed, still finds a live mutex and vector.
    static Shown &instance()
    {
        static Shown *s = new Shown;
        return *s;
    }
    // Static so that its address fits the plain function pointer of the log display. The lock is
    // needed because the thread test logs from several threads at once. A null line is stored as
    // an empty string, since building a std::string from null is undefined.
    static void take(const char *line)
    {
        Shown &s = instance();
        std::lock_guard<std::mutex> g(s.mu);
        s.lines.push_back(line ? line : "");
    }
    // A line holding the id (as the log writes it, "%10u") and then the text.
    bool has(ZizConfId id, const std::string &text)
    {
        // The largest 32-bit value, 4294967295, has ten digits, so "%10u" writes ten characters
        // and a terminator here. Shorter ids are padded on the left: 33555200 becomes two spaces
        // and eight digits.
        char num[16];
        snprintf(num, sizeof num, "%10u", id);
        std::lock_guard<std::mutex> g(mu);
        for (const std::string &l : lines) {
            const size_t at = l.find(num);
            // The search for the text starts at the id's position, so a text standing before the
            // id does not count. The padding also keeps a short id from matching its own copy
            // inside the message, such as "<33555200>", which has no spaces before it.
            if (at != std::string::npos && l.find(text, at) != std::string::npos)
                return true;
        }
        return false;
    }
    // Lines must be dropped between checks that expect the same text, or an earlier line would
    // satisfy a later check.
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        lines.clear();
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

// Takes ownership of a string returned by the library: the text is copied first and the original
// freed after. Null becomes "(null)", which lets a test tell a missing string from an empty one
// with a single comparison.
std::string take(char *s)
{
    std::string out = s ? s : "(null)";
    Zos_SysStrFree(s);
    return out;
}

// Consumes the tree. It is printed into a string of its own before it is deleted, and take() then
// frees that string. A null tree skips the printing and comes out as "(null)", so it differs from
// an empty array, which prints as "[]".
std::string print(tagZJSON *j)
{
    char *t = j ? Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(j);
    return take(t);
}

// These two do nothing. The tests hand over their addresses where a non-null callback is needed,
// and never expect them to be called.
void filter(const char *, void *, int, int, int) {}
void shareData(void *, const void *, int) {}

// ------------------------------------------------------------------ without a service

class ZizConfOpsSweep : public ZizTest {
protected:
    // The order matters: the client comes up first, then the log display is pointed at the
    // recorder, and the manager starts last. The recorder is shared by the whole process, so lines
    // left by an earlier test are cleared here.
    void SetUp() override
    {
        ZizTest::SetUp();
        ASSERT_EQ(Ziz_CliInit(dir_.file("profiles").c_str(), &UiTask::take), 0);
        Zos_CfgSetLogLevel(0x3FFFF);
        Zos_CfgSetLogDisp(&Shown::take);
        Shown::instance().clear();
        ASSERT_EQ(ZizConfMgr::Locate().Init(), 0u);
    }
    // Takes things down in the reverse order of SetUp, with the manager first and the UI tasks
    // pumped while the client still exists. The sweep over unknown ids has already destroyed the
    // manager by this point, so Destroy is called a second time there.
    void TearDown() override
    {
        ZizConfMgr::Locate().Destroy();
        ui().pump();
        Msp_Destroy();
        Ziz_CliDestroy();
        ZizTest::TearDown();
    }
};

// One row describes one function. Every result is widened to long long so that status codes,
// counts, flags and pointers fit one table. Functions returning text are reduced to "is it not
// null", and the void ones use the comma operator to yield a fixed 0.
struct Row {
    // Holds neither the id nor its brackets; the sweep appends " <id>." itself. The spelling has
    // to follow the log exactly, including its irregular names, because it is matched as plain
    // text.
    const char *line; // the error line's text up to the id
    // Commands give 1 for failure, while getters give 0, which stands for a null string, an
    // unmuted flag or an empty count.
    long long want;   // the result for an unknown id (pointers: 0 for null)
    std::function<long long(ZizConfId)> call;
};

// The table is built once and shared by the three passes. The uris array is static because the
// lambdas use it without capturing it and run after this function has returned.
const std::vector<Row> &rows()
{
    static const char *uris[] = {"u1"};
    static const std::vector<Row> r = {
        {"ConfInvite invalid", 1, [](ZizConfId i) { return Ziz_ConfImplInvite(i, uris, 1); }},
        {"ConfInvite invalid", 1, [](ZizConfId i) { return Ziz_ConfImplInvite(i, uris, 0); }},
        {"ConfInviteX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplInviteX(1, i, "[]"); }},
        {"ConfInvite2 invalid", 1, [](ZizConfId i) { return Ziz_ConfImplInvite2(1, i, "[]"); }},
        {"ConfTermX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplTermX(i, "{}"); }},
        {"ConfSetPartpProp invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetPartpProp(i, nullptr, 2); }},
        {"ConfKickOff invalid", 1, [](ZizConfId i) { return Ziz_ConfImplKickOff(i, "u1"); }},
        {"ConfKickOffX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplKickOffX(i, "[]"); }},
        {"ConfDelayX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplDelayX(1, i, 5); }},
        {"ConfLockX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplLockX(1, i, 1); }},
        {"ConfMuteX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplMuteX(1, i, 1, "[]"); }},
        {"ConfSetRoleX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetRoleX(i, "[]", 1, 2); }},
        {"ChangeRole invalid", 1, [](ZizConfId i) { return Ziz_ConfImplChangeRole(1, i, "u1", 2); }},
        {"ConfSetStateX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetStateX(i, "[]", 1, 2); }},
        {"ConfChangeChairmanX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplChangeChairmanX(1, i, "u1"); }},
        {"ConfSetCfgX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetCfgX(1, i, "m"); }},
        {"ConfCtrlVideoX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplCtrlVideoX(1, i, 1, "[]"); }},
        {"ConfChangeDisplayNameX invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplChangeDisplayNameX(1, i, "u1", "n"); }},
        {"ConfSetPropertyX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetPropertyX(1, i, 1, 2); }},
        {"ConfImplSetPropertyEx invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetPropertyEx(1, i, "n", "v"); }},
        {"ConfSetMemberPropertyX invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetMemberPropertyX(1, i, "[]", 1, 2); }},
        {"ConfImplImportCandidate invalid", 1, [](ZizConfId i) { return Ziz_ConfImplImportCandidate(i, {"u1"}); }},
        {"ConfImplExportExcelMembers invalid", 1, [](ZizConfId i) { return Ziz_ConfImplExportExcelMembers(i, 1); }},
        {"ConfImplValidChatPermission invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplValidChatPermission(i, 1, 1, "t"); }},
        {"ConfImplChangeDisplayName invalid", 1, [](ZizConfId i) { return Ziz_ConfImplChangeDisplayName(i, "u1", "n"); }},
        {"ConfChat invalid", 1, [](ZizConfId i) { return Ziz_ConfImplChat(i, nullptr, "hi"); }},
        {"ConfSendData invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSendData(i, nullptr, "t", "c"); }},
        {"ConfSendBpData invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSendBpData(i, "t", "c"); }},
        {"ConfSendUserEvent invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSendUserEvent(i, 3); }},
        {"ConfStartMedia invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartMedia(i, 8, 0); }},
        {"ConfStopMedia invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopMedia(i, 8, 1); }},
        {"ConfStartForward invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartForward(i, "u1", 1); }},
        {"ConfStopForward invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopForward(i, "u1", 1); }},
        {"Ziz_ConfImplStartCdn invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartCdn(i); }},
        {"Ziz_ConfImplStopCdn invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopCdn(i); }},
        {"ConfSetRole invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetRole(i, "u1", 1, 1); }},
        {"ConfSetState invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetState(i, "u1", 1, 1); }},
        {"ConfSetPlayer invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetPlayer(i, "u1"); }},
        {"ConfSetOwner invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetOwner(i, "u1"); }},
        {"ConfStartForwardVideo invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartForwardVideo(i, "u1"); }},
        {"ConfStopForwardVideo invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopForwardVideo(i, "u1"); }},
        {"ConfStartForwardAudio invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartForwardAudio(i, "u1"); }},
        {"ConfStopForwardAudio invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopForwardAudio(i, "u1"); }},
        {"ConfStartVideo invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartVideo(i); }},
        {"ConfStopVideo invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopVideo(i); }},
        {"ConfStartAudio invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartAudio(i); }},
        {"ConfStopAudio invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStopAudio(i); }},
        {"ConfSetTitle invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetTitle(i, "T"); }},
        {"ConfImplSetStatsParam invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetStatsParam(i, 1, 2, 3); }},
        {"ConfSetMergeParam invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMergeParam(i, 0x100, 1, 2, 1); }},
        {"ConfSetMergeParam_i invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetMergeParam_i(i, 1, 2, 3, 4, 5, "u"); }},
        {"ConfImplSetMergeLayout invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMergeLayout(i, 1, 2, 3, 4); }},
        {"ConfSetMergeParam_i2 invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetMergeParam_i2(i, 1, 2, 3, 4, 5, "u", 7); }},
        {"ConfSetMediaMergeMode invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMediaMergeMode(i, 2); }},
        {"ConfSetMediaMergeMode_i invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetMediaMergeMode_i(i, 2, 3, "u"); }},
        {"ConfImplSetMergeCapture invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMergeCapture(i, 1); }},
        {"ConfImplSetMergeKeyInterval invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMergeKeyInterval(i, 9); }},
        {"ConfImplPublishMedia invalid", 1, [](ZizConfId i) { return Ziz_ConfImplPublishMergedVideo(i, "m"); }},
        {"ConfSetPlayoutFilter invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetPlayoutFilter(i, filter); }},
        {"ConfStartDeclivery invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartDelivery(i, "rtmp://x"); }},
        {"ConfStopDeclivery invalid", 0, [](ZizConfId i) { return Ziz_ConfImplStopDelivery(i), 0; }},
        {"ConfStartFileRecRecv invalid", 1, [](ZizConfId i) { return Ziz_ConfImplStartFileRecRecv(i, "f", 1, 1); }},
        {"ConfStopFileRecRecv invalid", 0, [](ZizConfId i) { return Ziz_ConfImplStopFileRecRecv(i), 0; }},
        {"ConfSetCapture invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetScreenCapture(i, "s"); }},
        {"SetFileAsMicrophone invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetFileAsMicrophone(i, "f", 1, 0); }},
        {"SetAdaptiveAspec invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetAdaptiveAspec(i, 1, 1.5f); }},
        {"ConfImplSetRecvShareDataCallback invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetRecvShareDataCallback(i, nullptr, shareData); }},
        {"ConfImplSendShareData invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSendShareData(i, "d", 1, "me"); }},
        {"ConfGetSkpMute invalid", 0, [](ZizConfId i) { return Ziz_ConfImplGetSpkMute(i); }},
        {"ConfSetSpkMute invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetSpkMute(i, 1); }},
        {"ConfGetMicMute invalid", 0, [](ZizConfId i) { return Ziz_ConfImplGetMicMute(i); }},
        {"ConfSetMicMute invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetMicMute(i, 1); }},
        {"ConfImplDspSetRxAnr invalid", 1, [](ZizConfId i) { return Ziz_ConfImplDspSetRxAnr(i, 1, 2); }},
        {"ConfImplSubscribeSpk invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSubscribeAudio(i, 1); }},
        {"ConfImplSubscribeActorAudio invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSubscribeActorAudio(i, "u1", 0); }},
        {"ConfImplGetAudioMutedUserList invalid", 0,
         [](ZizConfId i) { return Ziz_ConfImplGetAudioMutedUserList(i) != nullptr; }},
        {"ConfGetInfo invalid", 0,
         [](ZizConfId i) { return take(Ziz_ConfImplGetInfo(i, "ZizConfTitleKey")) != "(null)"; }},
        {"ConfGetUri invalid", 0, [](ZizConfId i) { return take(Ziz_ConfImplGetUri(i)) != "(null)"; }},
        {"Ziz_ConfImplGetScreenUri invalid", 0, [](ZizConfId i) { return take(Ziz_ConfImplGetScreenUri(i)) != "(null)"; }},
        {"Ziz_ConfImplGetDeliveryUri invalid", 0,
         [](ZizConfId i) { return take(Ziz_ConfImplGetDeliveryUri(i)) != "(null)"; }},
        {"Ziz_ConfImplGetProp invalid", 0, [](ZizConfId i) { return take(Ziz_ConfImplGetProp(i, "n")) != "(null)"; }},
        {"Ziz_ConfImplSetProp invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetProp(i, "n", "v"); }},
        {"ConfGetAllPartp invalid", 0, [](ZizConfId i) { return print(Ziz_ConfImplGetAllPartp(i)) != "(null)"; }},
        {"ConfGetPartpCount invalid", 0, [](ZizConfId i) { return Ziz_ConfImplGetPartpCount(i); }},
        {"ConfImplSendSipDtmf invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSendSipDtmf(i, "", 5, 1); }},
        {"ConfImplSipSessUpdate invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSipSessUpdate(i, "", 0); }},
        {"ConfRequestVideo invalid", 1, [](ZizConfId i) { return Ziz_ConfImplRequestVideo(i, "u1", 256, 15, ""); }},
        {"ConfImplRequestVideoX invalid", 1, [](ZizConfId i) { return Ziz_ConfImplRequestVideoX(i, "u1", 240, 320); }},
        {"ConfSetVideoCapture invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetVideoCapture(i, "cam"); }},
        {"ConfCloseVideoCapture invalid", 1, [](ZizConfId i) { return Ziz_ConfImplCloseVideoCapture(i, nullptr); }},
        {"ConfSetVideoCaptureLayout invalid", 1,
         [](ZizConfId i) { return Ziz_ConfImplSetVideoCaptureLayout(i, 2, "[\"a\"]"); }},
        {"ConfSetScreen invalid", 1, [](ZizConfId i) { return Ziz_ConfImplSetScreen(i, "u1", ""); }},
    };
    // A new operation that looks a conference up by id needs a row above; the sweep covers exactly
    // what the table lists.
    return r;
}

// Runs the whole table three times, once for each reason a look-up can fail, and expects the same
// result and the same error line each time. Callers therefore cannot tell the three cases apart by
// the result.
TEST_F(ZizConfOpsSweep, UnknownLeavingAndBeforeInitGiveTheLineAndTheResult)
{
    ZizConfMgr &m = ZizConfMgr::Locate();
    ZizConfPtr leaving = m.GetConf();
    ASSERT_TRUE(leaving);
    // The flag is set by hand, without a real leave, so the conference stays registered and the
    // refusal can come from the flag alone.
    leaving->leaving = 1;
    ZizConfPtr other = m.GetConf();
    ASSERT_TRUE(other);
    // One past the newest id is a value the manager has not handed out; the assertion below
    // confirms it, because a hit would make the "unknown" pass meaningless.
    const ZizConfId unknown = other->id() + 1;
    ASSERT_FALSE(m.FindConfX(unknown));
    struct Way {
        const char *name;
        ZizConfId id;
    };
    // "before init" has to stay last: its pass destroys the manager, and the "leaving" pass needs
    // a running one. Its id is arbitrary, as no conference can be found by then.
    const Way ways[] = {{"unknown", unknown}, {"leaving", leaving->id()}, {"before init", 0x2000100u}};
    for (const Way &w : ways) {
        if (std::string(w.name) == "before init")
            m.Destroy();
        for (const Row &r : rows()) {
            // Cleared for every row because rows can share a text. Both ConfInvite rows expect the
            // same line, and the second would pass on the first one's output.
            Shown::instance().clear();
            EXPECT_EQ(r.call(w.id), r.want) << w.name << " " << r.line;
            // The expected text is assembled from the row and the id. For 0x2000100, which is
            // 33554688, the first row looks for "ConfInvite invalid <33554688>." after the padded
            // id.
            EXPECT_TRUE(Shown::instance().has(w.id, std::string(r.line) + " <" + std::to_string(w.id) + ">."))
                << w.name << " " << r.line;
        }
    }
    // Nothing reached the conference that is leaving.
    EXPECT_TRUE(leaving->props().empty());
    // The table sets a property, turns off the audio of u1 and mutes the speaker with 1, so each
    // of these three fields would show a trace if a look-up had returned the leaving conference.
    // The pointer held by the test keeps the object readable after the manager is destroyed.
    EXPECT_TRUE(leaving->audioUnsubscribed().empty());
    EXPECT_EQ(leaving->spkMute.load(), 0);
}

// Shows the order of work inside the functions. With an id that belongs to no conference, the
// error line tells which check came first: an argument message without the "invalid <id>" line
// means the look-up was not reached.
TEST_F(ZizConfOpsSweep, ChecksBeforeTheLookUpAndInfoLinesFirst)
{
    // In decimal this is 33555200, the number written out in the expected lines. No conference
    // exists in this test until GetConf is called further down.
    const ZizConfId id = 0x2000300u;
    Shown::instance().clear();
    EXPECT_EQ(Ziz_ConfImplStartDelivery(id, nullptr), 1);
    EXPECT_TRUE(Shown::instance().has(id, "ConfStartDeclivery <33555200> invalid parm <(null)>"));
    EXPECT_EQ(Ziz_ConfImplStartFileRecRecv(id, nullptr, 1, 1), 1);
    EXPECT_TRUE(Shown::instance().has(id, "ConfImplStartFileRecRecv <33555200> invalid parm <(null)>"));
    // The absence of the look-up line is the actual proof of order; the result 1 alone would be
    // the same for a bad argument and for an unknown id.
    EXPECT_FALSE(log_.has("ConfStartDeclivery invalid <33555200>."));
    EXPECT_FALSE(log_.has("ConfStartFileRecRecv invalid <33555200>."));
    // Video arguments are refused before the look-up too.
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "u", 1025, 15, ""), 1);
    EXPECT_TRUE(log_.has("ConfRequestVideo invalid ps 1025."));
    // A rate of 0 is refused even together with size 0. Stopping a video therefore needs size 0
    // with a rate from 1 to 30.
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "u", 0, 0, ""), 1);
    EXPECT_TRUE(log_.has("ConfRequestVideo invalid fs 0."));
    // The size is valid here, so the refusal comes from the rate alone: 31 is one above the limit
    // of 30.
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "u", 1024, 31, ""), 1);
    EXPECT_TRUE(log_.has("ConfRequestVideo invalid fs 31."));
    EXPECT_FALSE(log_.has("ConfRequestVideo invalid <33555200>."));
    // The next block compares a complete sequence of lines, so everything logged so far has to go.
    log_.clear();
    Ziz_ConfImplSetTitle(id, "T");
    Ziz_ConfImplSetStatsParam(id, 1, 2, 3);
    Ziz_ConfImplStopDelivery(id);
    std::vector<std::string> order;
    // Other modules may write in between; filtering by module keeps the sequence comparison
    // independent of them.
    for (const auto &l : log_.lines())
        if (l.module == "ZIZ")
            order.push_back(l.text);
    // Each function logs what it was asked to do before it looks the conference up, so a request
    // for an unknown id still leaves its arguments in the log. ConfStopDeclivery carries no id in
    // its first line.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "ConfSetTitle conf<33555200> <T>.", "ConfSetTitle invalid <33555200>.",
                         "ConfImplSetStatsParam conf<33555200> enable:1 interval:2 level:3.",
                         "ConfImplSetStatsParam invalid <33555200>.", "ConfStopDeclivery.",
                         "ConfStopDeclivery invalid <33555200>."}));
    // A known conference: an empty display name is refused, a count of 0 invites nobody.
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    ASSERT_TRUE(c);
    EXPECT_EQ(Ziz_ConfImplChangeDisplayName(c->id(), "u1", ""), 1);
    EXPECT_TRUE(log_.has("ConfImplChangeDisplayName invalid displayName"));
    // A count of 0 succeeds for a known conference even with a null array, whereas the table
    // expects 1 for the same count with an unknown id: the look-up comes before the count.
    EXPECT_EQ(Ziz_ConfImplInvite(c->id(), nullptr, 0), 0);
    // This conference was never joined. The missing line shows that a count of 0 is answered
    // before an agent is asked for.
    EXPECT_FALSE(log_.has("Invite no agent."));
    // The managed-conference commands refuse a conference joined another way.
    EXPECT_EQ(Ziz_ConfImplInviteX(1, c->id(), "[]"), 1);
    EXPECT_TRUE(log_.has("InviteX not confEx."));
    // An empty member table gives an empty array and a count of 0.
    EXPECT_EQ(print(Ziz_ConfImplGetAllPartp(c->id())), "[]");
    EXPECT_EQ(Ziz_ConfImplGetPartpCount(c->id()), 0u);
}

// Covers the two functions that read JSON from the caller. The screen parameters are translated
// from the public key names to the room's own, and the capture layout must be an array of strings
// combined with a supported pattern.
TEST_F(ZizConfOpsSweep, ScreenParametersAndLayoutTexts)
{
    struct Case {
        const char *in;
        bool ok;
        const char *out;
    };
    // Null and empty text mean "no parameters" and succeed with empty output, while "{}" stays an
    // empty object. Keys outside the three known ones are dropped, as is a known key whose value
    // is not a number, without failing the rest. An array is valid JSON but is refused because an
    // object is needed.
    const Case cases[] = {
        {nullptr, true, ""},
        {"", true, ""},
        {"{}", true, "{}"},
        {"{\"ZizConfScreenVideoSizeKey\":720,\"ZizConfScreenVideoBitrateKey\":900,"
         "\"ZizConfScreenVideoFramerateKey\":15,\"other\":1}",
         true, "{\"PlonVideoSize\":720,\"PlonVideoBitrate\":900,\"PlonVideoFramerate\":15}"},
        {"{\"ZizConfScreenVideoFramerateKey\":10,\"ZizConfScreenVideoSizeKey\":\"x\"}", true,
         "{\"PlonVideoFramerate\":10}"},
        {"not json", false, ""},
        {"[1]", false, ""},
    };
    for (const Case &c : cases) {
        // Starts with other text so that the comparison also proves the output is overwritten when
        // parsing fails or the input is null.
        std::string out = "stale";
        EXPECT_EQ(ZizConf::ParseScreenParms(out, c.in), c.ok) << (c.in ? c.in : "null");
        EXPECT_EQ(out, c.out) << (c.in ? c.in : "null");
    }
    ZizConfPtr conf = ZizConfMgr::Locate().GetConf();
    ASSERT_TRUE(conf);
    const ZizConfId id = conf->id();
    // The conference exists, so the failure comes from the parameters and not from the look-up;
    // the same call with an unknown id gives the "ConfSetScreen invalid" line instead.
    EXPECT_EQ(Ziz_ConfImplSetScreen(id, "u1", "not json"), 1);
    EXPECT_TRUE(log_.has("ConfSetScreen screen param <" + std::to_string(id) + ">."));
    // Four ways of not being an array: an object, an empty text, a cut-off array and null. All end
    // in the same message.
    const char *const bads[] = {"{\"a\":1}", "", "[", nullptr};
    for (const char *bad : bads) {
        log_.clear();
        EXPECT_EQ(Ziz_ConfImplSetVideoCaptureLayout(id, 2, bad), 1);
        EXPECT_TRUE(log_.has("ConfSetVideoCaptureLayout pamtc config.")) << (bad ? bad : "null");
    }
    // This is an array, so it passes the first check, and is then refused because its second
    // element is a number. A separate message distinguishes the two cases.
    EXPECT_EQ(Ziz_ConfImplSetVideoCaptureLayout(id, 2, "[\"a\",3]"), 1);
    EXPECT_TRUE(log_.has("ConfSetVideoCaptureLayout invalid config."));
    // The names are valid here, which leaves the pattern as the cause. Patterns 2 and 4 are
    // accepted in the test against the service.
    EXPECT_EQ(Ziz_ConfImplSetVideoCaptureLayout(id, 1, "[\"a\"]"), 1);
    EXPECT_TRUE(log_.has("SetCaptureLayout invalid pattern 1."));
}

// Looks for races and lifetime errors: operations take ids that another thread may be releasing at
// the same moment. The results are not checked, since a call may meet a live or a released
// conference, but no call may crash or hang, and the manager must end with one conference per
// room.
TEST_F(ZizConfOpsSweep, EightThreadsOfOperationsWhileRoomsAreLeftAndJoined)
{
    ZizConfMgr &m = ZizConfMgr::Locate();
    const std::string rooms[4] = {"r1", "r2", "r3", "r4"};
    // Atomic because the churn thread replaces the ids while the eight workers read them. A worker
    // may still hold an old id after the replacement, and that is one of the cases wanted here.
    std::atomic<ZizConfId> ids[4];
    for (int i = 0; i < 4; ++i) {
        ZizConfPtr found;
        ids[i] = m.GetConfForRoom(rooms[i], false, found)->id();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread churn([&] {
        // 400 rounds over four rooms leave and rejoin each room 100 times.
        for (int n = 0; n < 400; ++n) {
            const int i = n % 4;
            // The release comes before the room is asked for again, so for a short time the
            // published id belongs to a conference that has been let go.
            Ziz_ConfRelease(ids[i].load());
            ZizConfPtr found;
            ZizConfPtr c = m.GetConfForRoom(rooms[i], false, found);
            // If no conference comes back, the old id stays published and the workers go on using
            // an id that has been released.
            if (c) {
                // The property is set before the new id is published below, so that workers
                // reading the new id find a conference that already has data.
                c->SetProp("ZizConfDataKey", "v");
                ids[i] = c->id();
            }
        }
        // Raised after the last round, so the workers overlap with the whole churn.
        stop = true;
    });
    std::vector<std::thread> ops;
    for (int t = 0; t < 8; ++t)
        ops.emplace_back([&, t] {
            static const char *uris[] = {"u1", "u2"};
            // Runs until the churn ends, but at least 50 times, so a worker started late still
            // does its share. Eight workers with 50 rounds give the 400 calls expected at the end.
            for (int n = 0; !stop.load() || n < 50; ++n) {
                // The thread number shifts the starting room: at n = 0 threads 0 and 4 take the
                // first room, threads 1 and 5 the second. Every worker then goes round all four.
                const ZizConfId id = ids[(t + n) % 4].load();
                // Odd rounds set the property and even rounds delete it with null, so writes,
                // deletions and the reads below meet on the same key.
                Ziz_ConfImplSetProp(id, "DSR.Uri", n % 2 ? "a" : nullptr);
                take(Ziz_ConfImplGetProp(id, "DSR.Uri"));
                take(Ziz_ConfImplGetInfo(id, "ZizConfUdidKey"));
                take(Ziz_ConfImplGetUri(id));
                print(Ziz_ConfImplGetAllPartp(id));
                Ziz_ConfImplGetSpkMute(id);
                Ziz_ConfImplSetSpkMute(id, 1);
                Ziz_ConfImplSubscribeActorAudio(id, "u1", n % 2);
                Ziz_ConfImplGetAudioMutedUserList(id);
                Ziz_ConfImplChat(id, nullptr, "x");
                Ziz_ConfImplInvite(id, uris, 2);
                Ziz_ConfImplRequestVideo(id, "u1", 256, 15, "");
                Ziz_ConfImplSetVideoCaptureLayout(id, 2, "[\"a\",\"b\"]");
                Ziz_ConfImplSendUserEvent(id, static_cast<unsigned>(n));
                calls.fetch_add(1);
            }
        });
    // The churn thread is joined first because it raises the stop flag the workers wait for. All
    // threads must end before the locals they capture by reference go out of scope.
    churn.join();
    for (auto &t : ops)
        t.join();
    EXPECT_GE(calls.load(), 400);
    // Each room was rejoined after its last release, so a higher count would mean that a released
    // conference stayed registered, and a lower one that a rejoin was lost.
    EXPECT_EQ(m.Count(), 4u);
}

// ------------------------------------------------------------------ through the local service

using ziz_conf_fixture::Notes;

// The media calls the room client's tables do not carry, recorded.
struct MediaCalls {
    // Never deleted, for the same reason as the log recorder. Its lines are not cleared between
    // tests, so a test should look for its own line or read the last one rather than compare the
    // full list.
    static MediaCalls &instance()
    {
        static MediaCalls *m = new MediaCalls;
        return *m;
    }
    static void add(const std::string &s)
    {
        MediaCalls &m = instance();
        std::lock_guard<std::mutex> g(m.mu);
        m.lines.push_back(s);
    }
    // Returns a copy made under the lock, so the caller can go through it while further calls are
    // being recorded.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return lines;
    }
    std::mutex mu;
    std::vector<std::string> lines;
    // The result handed back by the "share" and "recv" entries. A test that changes it must put 0
    // back, because the object outlives the test.
    std::atomic<int> result{0};
};
// The entries are matched to the members of ZizConfMediaOps by position, so their order has to
// follow the declaration of that type.
const Pirol::ZizConfMediaOps kMediaDouble = {
    [](tvm_handle *, const void *, int n, const char *who) {
        // Records the length and the sender but not the bytes; sending "abc" with length 3 as "me"
        // gives "share 3 me".
        MediaCalls::add("share " + std::to_string(n) + " " + who);
        return MediaCalls::instance().result.load();
    },
    [](tvm_handle *, void *, Pirol::ZizConfShareDataCb) {
        MediaCalls::add("recv");
        return MediaCalls::instance().result.load();
    },
    [](tvm_handle *, const char *name) {
        MediaCalls::add(std::string("publish ") + name);
        return 0;
    },
    [](tvm_handle *, const char *id, int w, int h) {
        MediaCalls::add(std::string("video2 ") + id + " " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    },
    [](Pirol::ZizConfPlayoutFilter f) { MediaCalls::add(f ? "filter on" : "filter off"); },
};

class ZizConfOpsLive : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    // Everything the client may call has to be in place before it starts: the recorder is
    // registered with the service under the name the decline addresses use, and the media table
    // points at the double.
    void beforeClient() override
    {
        decline = new PLON::mirror::PLONIRecorder;
        svc.addObject("#Decline", decline.get());
        Pirol::Ziz_ConfSetMediaOps(&kMediaDouble);
    }
    // The media table is reset after the base class has finished, so calls made while the
    // conferences are taken down still reach the double.
    void TearDown() override
    {
        ZizConfRoom::TearDown();
        Pirol::Ziz_ConfSetMediaOps(nullptr);
    }
    // Waits until the room engine has received a chat equal to the whole line. The form is sender,
    // ">", targets, ":" and text; the target part is empty for a chat to everybody and lists
    // several members separated by commas.
    bool chatSeen(const std::string &room, const std::string &line)
    {
        return pumpUntil([&] {
            for (const std::string &c : engine().chats(room))
                if (c == line)
                    return true;
            return false;
        }, 10000);
    }
    // Returns the recorded media calls that begin with the prefix, with the prefix cut off:
    // "config TvmVideoMergeMode:" selects that setting and leaves the value, such as "2".
    std::vector<std::string> mediaLines(const std::string &prefix) { return tvm.calls(prefix); }
    // Unlike mediaLines, this compares the full line and waits for it, for calls that are made
    // after the operation has already returned.
    bool mediaSeen(const std::string &line)
    {
        return pumpUntil([&] {
            for (const std::string &c : tvm.calls())
                if (c == line)
                    return true;
            return false;
        }, 10000);
    }
    // The handle keeps the recorder alive for the whole test, so its calls can be read while the
    // service uses it.
    Common::Handle<PLON::mirror::PLONIRecorder> decline;
};

// Follows each operation to the room engine or back into alice's member table. A result of 0 means
// that the request was accepted; its effect arrives later, which is why most checks wait.
TEST_F(ZizConfOpsLive, ChatsDataKicksRolesAndStatesAtTheRoomEngine)
{
    const ZizConfId id = join("r1", {"bob", "dan"});
    EXPECT_EQ(Ziz_ConfImplChat(id, nullptr, "hi all"), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">:hi all"));
    EXPECT_EQ(Ziz_ConfImplChat(id, "bob", "to bob"), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">bob:to bob"));
    // An invited member that has not joined, an unknown one, and texts past the limit.
    const char *carol[] = {"carol"};
    // Carol is now in the invited list but not among the members, so a chat to her is refused just
    // as one to a stranger.
    EXPECT_EQ(Ziz_ConfImplInvite(id, carol, 1), 0);
    EXPECT_EQ(Ziz_ConfImplChat(id, "carol", "x"), 1);
    EXPECT_EQ(Ziz_ConfImplChat(id, "zed", "x"), 1);
    // One character over the limit of 4096. The longest allowed text is then sent and compared in
    // full, so a text cut short would be noticed too.
    EXPECT_EQ(Ziz_ConfImplChat(id, nullptr, std::string(4097, 'a').c_str()), 1);
    EXPECT_TRUE(log_.has("Chat too large text 4097."));
    EXPECT_EQ(Ziz_ConfImplChat(id, "bob", std::string(4096, 'b').c_str()), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">bob:" + std::string(4096, 'b')));
    // Typed and bypass data as the room carries them; a member's bypass data is data here.
    EXPECT_EQ(Ziz_ConfImplSendData(id, "bob", "t1", "c1"), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">bob:{\"type\":\"t1\",\"content\":\"c1\"}"));
    EXPECT_EQ(Ziz_ConfImplSendBpData(id, "bt", "bc"), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">:{\"ZizConfDataTypeKey\":\"bt\",\"ZizConfDataContentKey\":\"bc\"}"));
    // Puts a chat from bob directly into the room engine. Its text is itself JSON, so the inner
    // quotes are escaped once for the request and once for C++. The data keys inside make it
    // arrive as a data notification instead of a plain text.
    svc.rooms().run("r1", "{\"req\":\"chat\",\"text\":\"{\\\"ZizConfDataTypeKey\\\":\\\"bt\\\",\\\"ZizConfDataContentKey\\\":"
                          "\\\"from bob\\\"}\",\"inverse\":\"t\",\"actorId\":[]}",
                    "bob");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DATA));
    const auto data = Notes::instance().named(ZIZ_CONF_NTFN_DATA)[0].json;
    // The fields are searched one by one, so the test does not depend on their order. The sender's
    // uri is added on the way, since bob's text does not contain it.
    EXPECT_NE(data.find("\"ZizConfDataTypeKey\":\"bt\""), std::string::npos) << data;
    EXPECT_NE(data.find("\"ZizConfDataContentKey\":\"from bob\""), std::string::npos) << data;
    EXPECT_NE(data.find("\"ZizConfUserUriKey\":\"bob\""), std::string::npos) << data;

    // Roles and states: the changed member as alice's table sees it (states with bits 0, 1 inverted).
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    // The third argument is the mask of bits to change and the fourth their new value, so 0x10
    // with 0x10 sets one bit and leaves the others.
    EXPECT_EQ(Ziz_ConfImplSetRole(id, "bob", 0x10, 0x10), 0);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()["bob"].roles & 0x10) != 0; }));
    // Bit 2 has to be set beforehand, or clearing it below would prove nothing.
    const uint32_t before = c->members()["bob"].states;
    EXPECT_EQ(before & 2u, 2u);
    // Mask 2 with value 0 clears that bit. The next call reaches bit 1 through the forwarding
    // function instead of a state mask.
    EXPECT_EQ(Ziz_ConfImplSetState(id, "bob", 2, 0), 0);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()["bob"].states & 2u) == 0; }));
    EXPECT_EQ(Ziz_ConfImplStopForwardVideo(id, "bob"), 0);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()["bob"].states & 1u) == 0; }));
    // The quotes in the name test the escaping: the name passes through JSON on its way to the
    // room and back and must come out unchanged.
    EXPECT_EQ(Ziz_ConfImplChangeDisplayName(id, "bob", "Bobby \"B\""), 0);
    EXPECT_TRUE(pumpUntil([&] { return c->members()["bob"].nick == "Bobby \"B\""; }));
    // The own media: video and audio started, an option of other bits refused.
    EXPECT_EQ(Ziz_ConfImplStartMedia(id, 12, 0), 0);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()[self].states & 12u) == 12u; }));
    // 12 is 8 + 4, so stopping 4 must leave 8 and not clear both.
    EXPECT_EQ(Ziz_ConfImplStopMedia(id, 4, 0), 0);
    EXPECT_TRUE(pumpUntil([&] { return (c->members()[self].states & 12u) == 8u; }));
    // Option 1 contains neither 4 nor 8 and is refused before anything is sent.
    EXPECT_EQ(Ziz_ConfImplStartMedia(id, 1, 0), 1);
    EXPECT_TRUE(log_.has("StartMedia conf<" + std::to_string(id) + "> invalid opt."));
    EXPECT_EQ(Ziz_ConfImplSetRole(id, "zed", 1, 1), 1);
    EXPECT_TRUE(log_.has("SetRole invalid uri <zed>."));
    EXPECT_EQ(Ziz_ConfImplSetState(id, "", 1, 1), 1);
    // The kick: bob leaves the room; carol, only invited, is dropped.
    EXPECT_EQ(Ziz_ConfImplKickOff(id, "bob"), 0);
    // Alice, bob and dan were three members, so two remain. Carol is still invited at this point
    // and is not counted.
    EXPECT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == 2; }));
    std::vector<std::string> left = {"dan", self};
    // The list comes back in ascending order, and alice's uri is assigned at run time, so the
    // expected pair is sorted instead of written in a fixed order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(print(Ziz_ConfImplGetAllPartp(id)), "[\"" + left[0] + "\",\"" + left[1] + "\"]");
    EXPECT_EQ(Ziz_ConfImplKickOff(id, "carol"), 0);
    EXPECT_TRUE(c->invited().empty());
    // The first call removed carol from the invited list, so she is now neither a member nor
    // invited and the same kick fails.
    EXPECT_EQ(Ziz_ConfImplKickOff(id, "carol"), 1);
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

TEST_F(ZizConfOpsLive, VideoLayoutsScreenAndMediaSettings)
{
    const ZizConfId id = join("r1", {"bob"});
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    // Joining already produced media calls; dropping them lets the checks below compare complete
    // lists.
    tvm.clear();
    // Size 0 at rate 15 stops bob's video; the largest size and rate subscribe it.
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "bob", 1024, 30, "tag"), 0);
    EXPECT_TRUE(pumpUntil([&] { return !mediaLines("video bob ").empty(); }));
    EXPECT_EQ(c->videoSubs()["bob"], (std::pair<uint32_t, uint32_t>{1024, 30}));
    // Removes the entry from the stored subscriptions instead of keeping one with size 0, so the
    // map is empty afterwards.
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "bob", 0, 15, "tag"), 0);
    EXPECT_TRUE(mediaSeen("video bob off " + self));
    EXPECT_TRUE(c->videoSubs().empty());
    // A viewer of the new relay kind records nothing.
    c->relayViewer = 1;
    EXPECT_EQ(Ziz_ConfImplRequestVideo(id, "bob", 256, 15, ""), 0);
    EXPECT_TRUE(c->videoSubs().empty());
    c->relayViewer = 0;
    EXPECT_EQ(Ziz_ConfImplRequestVideoX(id, "bob", 240, 320), 0);
    // The function takes the height before the width: 240 and 320 arrive at the media client as
    // 320x240.
    EXPECT_EQ(MediaCalls::instance().all().back(), "video2 bob 320x240");

    // A layout of 20 names passes the first 15; closing with no name closes them all.
    std::string names = "[";
    for (int i = 0; i < 20; ++i)
        names += std::string(i ? "," : "") + "\"cam" + std::to_string(i) + "\"";
    names += "]";
    EXPECT_EQ(Ziz_ConfImplSetVideoCaptureLayout(id, 2, names.c_str()), 0);
    EXPECT_EQ(mediaLines("config TvmVideoMergeMode:"), std::vector<std::string>{"2"});
    const auto picked = mediaLines("config TvmVideoCapture:");
    // Asserted rather than expected, because front() and back() below would be undefined on an
    // empty list.
    ASSERT_EQ(picked.size(), 15u);
    EXPECT_EQ(picked.front(), "cam0 1");
    EXPECT_EQ(picked.back(), "cam14 1");
    EXPECT_EQ(c->captures().size(), 15u);
    tvm.clear();
    // Switching the pattern first closes the 15 open captures and then opens new ones. Pattern 4
    // takes two of the three names, so c is dropped and 15 + 2 gives 17 calls.
    EXPECT_EQ(Ziz_ConfImplSetVideoCaptureLayout(id, 4, "[\"a\",\"b\",\"c\"]"), 0);
    EXPECT_EQ(mediaLines("config TvmVideoCapture:").size(), 17u); // 15 closed, then a 2 and b 3
    EXPECT_EQ(mediaLines("config TvmVideoCapture:").back(), "b 3");
    tvm.clear();
    // Each open capture is closed with the value -1, which leaves none for the next line.
    EXPECT_EQ(Ziz_ConfImplCloseVideoCapture(id, nullptr), 0);
    EXPECT_EQ(mediaLines("config TvmVideoCapture:"), (std::vector<std::string>{"a -1", "b -1"}));
    // Closing one by name needs that name to be open; "a" has just been closed.
    EXPECT_EQ(Ziz_ConfImplCloseVideoCapture(id, "a"), 1);

    // The screen member with its parameters.
    EXPECT_EQ(Ziz_ConfImplSetScreen(id, "bob", "{\"ZizConfScreenVideoSizeKey\":720}"), 0);
    EXPECT_TRUE(pumpUntil([&] { return engine().screen("r1") == "bob"; }));

    // Media-client settings: the speaker mute stored as given, the client told 1.
    tvm.clear();
    // The value 2 is kept for the getter, while the media client receives a plain on, written as
    // 1.
    EXPECT_EQ(Ziz_ConfImplSetSpkMute(id, 2), 0);
    EXPECT_EQ(mediaLines("config TvmDspSpkMute:"), std::vector<std::string>{"1"});
    EXPECT_EQ(Ziz_ConfImplGetSpkMute(id), 2u);
    EXPECT_EQ(Ziz_ConfImplDspSetRxAnr(id, 1, 2), 0);
    EXPECT_EQ(mediaLines("config TvmDspRxAnr:"), std::vector<std::string>{"1 2"});
    EXPECT_EQ(Ziz_ConfImplSetMergeLayout(id, 640, 480, 1, 2), 0);
    EXPECT_EQ(mediaLines("config TvmMediaMergeConfig_i:"), std::vector<std::string>{"640 480 1 2"});
    EXPECT_EQ(Ziz_ConfImplSetMergeCapture(id, 1), 0);
    EXPECT_EQ(mediaLines("config TvmMediaMergeCapture:"), std::vector<std::string>{"1"});
    EXPECT_EQ(Ziz_ConfImplSetMicMute(id, 1), 0);
    EXPECT_EQ(Ziz_ConfImplGetMicMute(id), 1u);
    // A failed call keeps the flag.
    tvm.setResult("config TvmDspSpkMute", -30004);
    EXPECT_EQ(Ziz_ConfImplSetSpkMute(id, 0), 1);
    EXPECT_TRUE(log_.has("ConfSetSpkMute Conf<" + std::to_string(id) + "> set 0."));
    EXPECT_EQ(Ziz_ConfImplGetSpkMute(id), 2u);
    // Removed again so that later speaker settings in this test do not fail as well.
    tvm.unsetResult("config TvmDspSpkMute");
    // The calls outside the room client's tables.
    EXPECT_EQ(Ziz_ConfImplPublishMergedVideo(id, "mix"), 0);
    EXPECT_EQ(Ziz_ConfImplSetPlayoutFilter(id, filter), 0);
    EXPECT_EQ(Ziz_ConfImplSetRecvShareDataCallback(id, nullptr, shareData), 0);
    EXPECT_EQ(Ziz_ConfImplSendShareData(id, "abc", 3, "me"), 0);
    // Any conference function that sends through the media table turns the client's negative code
    // into 1 for the caller.
    MediaCalls::instance().result = -5;
    EXPECT_EQ(Ziz_ConfImplSendShareData(id, "abc", 3, "me"), 1);
    EXPECT_TRUE(log_.has("ConfImplSendShareData Conf<" + std::to_string(id) + "> send share data len(3)."));
    // The recorder is shared by the whole process, so the failure code would otherwise carry over
    // into later tests.
    MediaCalls::instance().result = 0;
    const auto calls = MediaCalls::instance().all();
    for (const char *want : {"publish mix", "filter on", "recv", "share 3 me"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
    // Device functions pass the room client's codes.
    EXPECT_EQ(Ziz_ConfImplTestStart(9, ""), -30002);
    EXPECT_EQ(Ziz_ConfImplTestStart(3, ""), 0);
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// While a relay conference is attached, speaker operations on the base act on the relay, and the
// base keeps its own flag untouched for the time after. The second half checks the list of members
// whose audio is switched off.
TEST_F(ZizConfOpsLive, SpeakerMuteFollowsTheRelayConferenceAndTheMutedList)
{
    const ZizConfId base = join("r1", {"bob", "abe"});
    const ZizConfId relay = join("r2", {});
    ZizConfPtr b = ZizConfMgr::Locate().FindConf(base);
    ZizConfPtr r = ZizConfMgr::Locate().FindConf(relay);
    ASSERT_TRUE(b && r);
    // Gives the base a flag of its own that differs from the value set next, so the two
    // conferences can be told apart.
    EXPECT_EQ(Ziz_ConfImplSetSpkMute(base, 2), 0);
    // Attaches the relay by hand. From here the speaker functions called with the base's id are
    // redirected.
    b->relayConfId = relay;
    tvm.clear();
    EXPECT_EQ(Ziz_ConfImplSetSpkMute(base, 1), 0);
    EXPECT_EQ(mediaLines("config TvmDspSpkMute:"), std::vector<std::string>{"1"});
    // The relay holds 1 and the base still has 2; the getter, called with the base's id, reads the
    // relay and returns 1.
    EXPECT_EQ(r->spkMute.load(), 1);
    EXPECT_EQ(b->spkMute.load(), 2);
    EXPECT_EQ(Ziz_ConfImplGetSpkMute(base), 1u);
    // The microphone stays the conference's own.
    EXPECT_EQ(Ziz_ConfImplSetMicMute(base, 1), 0);
    EXPECT_EQ(b->micMute.load(), 1);
    EXPECT_EQ(r->micMute.load(), 0);
    // The relay conference gone while still attached: the relay line and the failure results.
    EXPECT_EQ(Ziz_ConfLeave(relay), 0);
    // The leave is finished later, so the test waits until the id can no longer be found. The base
    // still names it, which is the state wanted here.
    EXPECT_TRUE(pumpUntil([&] { return !ZizConfMgr::Locate().FindConfX(relay); }));
    // The getter does not fall back to the base's own 2 when the attached relay is missing: it
    // returns 0 and logs the relay's id.
    EXPECT_EQ(Ziz_ConfImplGetSpkMute(base), 0u);
    EXPECT_TRUE(log_.has("ConfGetSkpMute invalid relay <" + std::to_string(relay) + ">."));
    EXPECT_EQ(Ziz_ConfImplSetSpkMute(base, 1), 1);
    EXPECT_TRUE(log_.has("ConfSetSpkMute invalid relay <" + std::to_string(relay) + ">."));
    // Detached (as the relay's leave does), the base reads its own flag again.
    b->relayConfId = ZIZ_CONF_ID_NONE;
    EXPECT_EQ(Ziz_ConfImplGetSpkMute(base), 2u);

    // The members whose audio is off, ascending; null when every member's is on.
    EXPECT_EQ(Ziz_ConfImplGetAudioMutedUserList(base), nullptr);
    tvm.clear();
    EXPECT_EQ(Ziz_ConfImplSubscribeActorAudio(base, "bob", 0), 0);
    EXPECT_EQ(Ziz_ConfImplSubscribeActorAudio(base, "abe", 0), 0);
    EXPECT_EQ(Ziz_ConfImplSubscribeActorAudio(base, "abe", 0), 0); // already off: nothing more
    // Three calls give two lines, because switching off what is already off is not passed on. The
    // lines keep the order of the calls, bob before abe.
    EXPECT_EQ(mediaLines("subscribe "), (std::vector<std::string>{"bob 0 " + self, "abe 0 " + self}));
    // The list is sorted by uri and not by the time of the change, so abe comes first here.
    EXPECT_STREQ(Ziz_ConfImplGetAudioMutedUserList(base), "{\"ZizConfMemberListKey\":[\"abe\",\"bob\"]}");
    EXPECT_EQ(Ziz_ConfImplSubscribeActorAudio(base, "abe", 1), 0);
    EXPECT_EQ(Ziz_ConfImplSubscribeActorAudio(base, "bob", 1), 0);
    EXPECT_EQ(Ziz_ConfImplGetAudioMutedUserList(base), nullptr);
    // Switches the audio of the whole room, so the recorded subscription carries the room id r1 in
    // place of a member.
    EXPECT_EQ(Ziz_ConfImplSubscribeAudio(base, 0), 0);
    EXPECT_EQ(mediaLines("subscribe r1 "), std::vector<std::string>{"0 " + self});
    EXPECT_EQ(Ziz_ConfLeave(base), 0);
}

// Checks which facts can be read from a joined conference and that changes to a property reach the
// room exactly as often as needed.
TEST_F(ZizConfOpsLive, InformationAndSharedProperties)
{
    // The room is opened with a password beforehand, so the join below has to pass the matching
    // one in its parameters.
    engine().open("r1", "", "abc123");
    const ZizConfId id = Ziz_ConfJoinRoom(
        0, "r1", 1, "Alice", 1, "{\"ZizConfCapacityKey\":8,\"ZizConfPasswordKey\":\"abc123\",\"ZizConfTitleKey\":\"T\"}");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    struct Case {
        const char *key, *want;
    };
    // Three kinds of outcome: values given at the join, known keys without a value yet, and
    // unknown keys. Names are compared with their case, so a changed first letter or a small k in
    // "Titlekey" already makes a key unknown.
    const Case cases[] = {
        {"ZizConfTitleKey", "T"},          {"ZizConfCapacityKey", "8"},        {"ZizConfPasswordKey", "abc123"},
        {"ZizConfUdidKey", "r1"},          {"ZizConfStartTimeKey", "(null)"},  {"ZizConfDurationKey", "(null)"},
        {"zizConfTitleKey", "(null)"},     {"ZizConfTitlekey", "(null)"},      {"title", "(null)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(Ziz_ConfImplGetInfo(id, c.key)), c.want) << c.key;
    EXPECT_TRUE(log_.has("ConfGetInfo unknown name <zizConfTitleKey>."));
    // The number is assigned while the conference is set up, so the test can require that there is
    // one but not which.
    EXPECT_NE(take(Ziz_ConfImplGetInfo(id, "ZizConfNumberKey")), "(null)");
    EXPECT_EQ(take(Ziz_ConfImplGetScreenUri(id)), "r1");
    // rfind with start 0 can match at the beginning only, which makes it a prefix test; the number
    // after "confNum=" is left open.
    EXPECT_EQ(take(Ziz_ConfImplGetUri(id)).rfind("ploni://r1?confNum=", 0), 0u);
    EXPECT_EQ(take(Ziz_ConfImplGetDeliveryUri(id)), "(null)");

    // The same property twice is shared once; a null value deletes it and shares again.
    auto shared = [&] {
        size_t n = 0;
        for (const auto &l : log_.lines())
            n += l.text.find("Plon_SetRoom(") != std::string::npos && l.text.find("PlonRoomData") != std::string::npos;
        return n;
    };
    EXPECT_EQ(Ziz_ConfImplSetProp(id, "DSR.Uri", "u1"), 0);
    // Setting the same value again still succeeds but sends nothing, so the count stays at 1.
    EXPECT_EQ(Ziz_ConfImplSetProp(id, "DSR.Uri", "u1"), 0);
    EXPECT_EQ(shared(), 1u);
    EXPECT_EQ(take(Ziz_ConfImplGetProp(id, "DSR.Uri")), "u1");
    // The room hands the properties back to the members (Base64 values).
    EXPECT_TRUE(pumpUntil([] {
        for (const auto &n : Notes::instance().named(ZIZ_CONF_NTFN_PROP))
            if (n.json.find("DSR.Uri") != std::string::npos && n.json.find("dTE=") != std::string::npos)
                return true;
        return false;
    })) << [] {
        // Runs only when the expectation fails, and lists every property notification received so
        // far.
        std::string all;
        for (const auto &n : Notes::instance().named(ZIZ_CONF_NTFN_PROP))
            all += n.json + "\n";
        return all;
    }();
    EXPECT_EQ(Ziz_ConfImplSetProp(id, "DSR.Uri", nullptr), 0);
    EXPECT_EQ(shared(), 2u);
    EXPECT_EQ(take(Ziz_ConfImplGetProp(id, "DSR.Uri")), "(null)");
    // This property was never set, so deleting it changes nothing and is not shared; the count
    // stays at 2.
    EXPECT_EQ(Ziz_ConfImplSetProp(id, "DSR.PageId", nullptr), 0);
    EXPECT_EQ(shared(), 2u);
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
}

// The Base64 (URL-safe alphabet, padded) of a text, as basenc writes it.
std::string basenc(const std::string &text)
{
    // The text stands between single quotes for the shell and so must not contain one itself.
    // printf with '%s' adds no line break, which would otherwise become part of the encoded text.
    const std::string cmd = "printf '%s' '" + text + "' | basenc --base64url";
    FILE *p = popen(cmd.c_str(), "r");
    // An empty result stands for failure; the caller asserts that the result is not empty before
    // using it.
    if (!p)
        return "";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    // Removes line breaks at the end only. basenc wraps its output after 76 characters, so a text
    // may have at most 57 bytes; the two used here have 48 and 40 bytes and give 64 and 56
    // characters.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Commands for telephone members travel as ordinary chats whose text is encoded JSON. The expected
// text comes from an external program, so the library's encoder is not tested against itself.
TEST_F(ZizConfOpsLive, SipCommandsReachTelephoneMembersAsBase64Chats)
{
    ASSERT_TRUE(haveProgram("basenc"));
    const ZizConfId id = join("r1", {"bob"});
    // No telephone member yet: nothing is sent.
    const size_t chats = engine().chats("r1").size();
    EXPECT_EQ(Ziz_ConfImplSipSessUpdate(id, nullptr, 1), 0);
    // Bob is a member but not a telephone, so tones for him are refused. The update above
    // addresses all telephones and succeeds even when there are none.
    EXPECT_EQ(Ziz_ConfImplSendSipDtmf(id, "bob", 5, 1), 1);
    for (const char *tel : {"sip:5551", "sip:5552"})
        svc.rooms().run("r1", std::string("{\"req\":\"join\",\"room\":{\"psswrd\":\"123456\"},\"actor\":{\"") + tel +
                                  "\":{\"nick\":\"tel\",\"role\":4,\"state\":0}}}",
                        tel);
    // Alice and bob plus the two telephones make four; the commands below need both in alice's
    // member table.
    ASSERT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == 4; }));
    EXPECT_EQ(engine().chats("r1").size(), chats);
    const std::string dtmf = basenc("{\"cmd\":\"sendSipDtmf\",\"dtmftype\":5,\"inband\":true}");
    ASSERT_FALSE(dtmf.empty());
    // The last argument is 7 and appears in the JSON as true: a nonzero value is turned into a
    // flag instead of being written as a number.
    EXPECT_EQ(Ziz_ConfImplSendSipDtmf(id, "sip:5551", 5, 7), 0);
    EXPECT_TRUE(chatSeen("r1", self + ">sip:5551:" + dtmf));
    EXPECT_TRUE(log_.has(" ConfImplSendSipDtmf <{\"cmd\":\"sendSipDtmf\",\"dtmftype\":5,\"inband\":true}>."));
    const std::string off = basenc("{\"cmd\":\"sipUpdate\",\"SipSessVideo\":false}");
    EXPECT_EQ(Ziz_ConfImplSipSessUpdate(id, "", 0), 0);
    // The update goes out as one chat addressed to both telephones, not as one chat for each, with
    // the targets in ascending order.
    EXPECT_TRUE(chatSeen("r1", self + ">sip:5551,sip:5552:" + off));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
}

// A decline needs no joined conference: everything comes from the address in the invitation. The
// first three calls must fail without sending, and the next two reach the recorder registered as
// "#Decline".
TEST_F(ZizConfOpsLive, DeclinesAsTheRoomInstanceReceivesThem)
{
    ZizConfMgr &mgr = ZizConfMgr::Locate();
    // The account is needed below as the expected sender. The returned string belongs to the
    // caller and is freed once it has been copied.
    char *aid = Arc_AcGetAid();
    const std::string account = aid ? aid : "";
    Zos_SysStrFree(aid);
    // A direct room instance needs the application and domain ids: without them nothing goes.
    mgr.SetAppId(0, "");
    EXPECT_EQ(Ziz_ConfImplDeclineInvite("ploni://r9?directPloniId=#Decline", "bob", "busy"), 1);
    EXPECT_TRUE(log_.has("ConfImplDeclineInvite no config."));
    EXPECT_EQ(Ziz_ConfImplDeclineInvite("sip://r9", "bob", "busy"), 1);
    EXPECT_TRUE(log_.has("DeclineInvite invalid uri <sip://r9>."));
    // The scheme is right, but the address names no room instance, so there is nothing to send the
    // decline to.
    EXPECT_EQ(Ziz_ConfImplDeclineInvite("ploni://r9?confNum=5", "bob", "busy"), 1);
    EXPECT_TRUE(log_.has("Join create agent."));
    mgr.SetAppId(12, "d7");
    EXPECT_EQ(Ziz_ConfImplDeclineInvite("ploni://r9?directPloniId=#Decline&password=pw&confNum=5", "bob", "busy"), 0);
    EXPECT_EQ(Ziz_ConfImplDeclineInvite("ploni://r8?ploniId=#Decline", "carol", ""), 0);
    // The notifications arrive after the calls have returned. Asserted because the code below
    // reads both elements.
    ASSERT_TRUE(waitFor([&] { return decline->notify_calls().size() == 2; }));
    auto calls = decline->notify_calls();
    // The order of arrival is not fixed, so the two are sorted by room: r8 becomes element 0 and
    // r9 element 1.
    std::sort(calls.begin(), calls.end(), [](const auto &a, const auto &b) { return std::string(a.roomId.c_str()) < b.roomId.c_str(); });
    // A missing parameter gives "(none)", so it can be told apart from one that is present but
    // empty.
    auto get = [](const Common::StrStrMap &m, const char *k) {
        auto it = m.find(k);
        return it == m.end() ? std::string("(none)") : std::string(it->second.c_str());
    };
    const auto &direct = calls[1];
    EXPECT_EQ(std::string(direct.roomId.c_str()), "r9");
    EXPECT_EQ(std::string(direct.target.c_str()), "bob");
    // The parameters of the address, password, confNum and directPloniId, are passed on together
    // with the fixed notice, the reason, the two configured ids and the sender.
    for (auto [k, v] : std::map<std::string, std::string>{{"notify", "decline"}, {"declineReason", "busy"},
                                                          {"domainId", "d7"}, {"appId", "12"}, {"password", "pw"},
                                                          {"confNum", "5"}, {"directPloniId", "#Decline"},
                                                          {"fromuri", account}})
        EXPECT_EQ(get(direct.params, k.c_str()), v) << k;
    // If no account could be read, the comparison of fromuri above would match an empty string and
    // show nothing.
    EXPECT_FALSE(account.empty());
    const auto &plain = calls[0];
    EXPECT_EQ(std::string(plain.target.c_str()), "carol");
    // An empty reason is still sent, as an empty parameter. The two ids are left out here because
    // this address names its instance through ploniId and not directPloniId.
    EXPECT_EQ(get(plain.params, "declineReason"), "");
    EXPECT_EQ(get(plain.params, "domainId"), "(none)");
    EXPECT_EQ(get(plain.params, "appId"), "(none)");
    // Still two in the end, so none of the three refused declines was delivered late.
    EXPECT_EQ(decline->notify_calls().size(), 2u);
}

} // namespace ziz_conf_ops_test
