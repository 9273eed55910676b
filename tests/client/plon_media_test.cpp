// The media controls through the C functions against the media client's
// recording double: every operation's room-id rule, its exact configuration
// text or call, client or environment, and its result passed back; the
// stored transport values reaching only later joins; the media templates as
// a table of kinds, stream types and modes with their failures and ids.
#include "client/plon.h"
#include "client/plon_tvm_media.h"
#include "mme/mvd.h"
#include "tests/client/plon_media_fixture.h"
#include "tests/support/jq_read.h"
#include "tests/zos/zos_test_env.h"

#include <functional>

namespace plon_media_test {

using plon_media_fixture::MediaTest;
using wexo::test::jq;

void kelvraEvent(void *, int32_t, const char *, int32_t) {}

// (room id) → result.
using Call = std::function<int32_t(const char *)>;

struct Row {
    const char *name;
    char rule;                       // a, b, c (pipeline), f (file as microphone), n (no room)
    Call call;
    std::vector<std::string> lines;  // the double's calls for room r1 (or for no room)
    const char *key;                 // whose scripted result comes back; null: 0 whatever it answers
};

alignas(8) char g_info[4096];
int g_cookie, g_events[2];
const int32_t g_tracks[1] = {7}, g_ids[1] = {101};
const media_module_ctx_t g_module = {6, {1, 2, 3, 0}, {}};
const media_module_ctx_t *const g_modules[1] = {&g_module};
uint32_t g_position;
char g_kelvra[64];

media_outstream_ctx_t output()
{
    media_outstream_ctx_t o{};
    o.iType = 5;
    std::strcpy(o.acUrl, "x");
    return o;
}
const media_outstream_ctx_t g_output = output();
const merge_layout_item_t *g_items = reinterpret_cast<const merge_layout_item_t *>(g_info);
media_instream_ctx_t *info() { return reinterpret_cast<media_instream_ctx_t *>(g_info); }

const std::vector<Row> &rows()
{
    static const std::vector<Row> r = {
        {"ConfigMediaMerge2", 'a', [](const char *id) { return Plon_ConfigMediaMerge2(id, 1, 2, 3, 1); },
         {"config TvmMediaMergeConfig:1 3 1", "config TvmMediaMergeMode:2"}, "config TvmMediaMergeMode"},
        {"SetMediaMerge_i2", 'a', [](const char *id) { return Plon_SetMediaMerge_i2(id, 1, 2, 3, 4, 5, "u", 7); },
         {"config TvmMediaMergeMode:6", "config TvmMediaMergeMode_i:3 4 u 1 17", "config TvmMediaMergeConfig_i:1 2 5 7"},
         "config TvmMediaMergeConfig_i"},
        {"SetMediaMergeMode", 'b', [](const char *id) { return Plon_SetMediaMergeMode(id, 3); },
         {"config TvmMediaMergeMode:3"}, "config TvmMediaMergeMode"},
        {"SetMediaMergeMode_i", 'b', [](const char *id) { return Plon_SetMediaMergeMode_i(id, 2, 1, nullptr); },
         {"config TvmMediaMergeMode_i:2 1  1 17"}, "config TvmMediaMergeMode_i"},
        {"SetVideoMergeMode", 'b', [](const char *id) { return Plon_SetVideoMergeMode(id, 4); },
         {"config TvmVideoMergeMode:4"}, "config TvmVideoMergeMode"},
        {"SetVideoCapture", 'b', [](const char *id) { return Plon_SetVideoCapture(id, "cam", 1); },
         {"config TvmVideoCapture:cam 1"}, "config TvmVideoCapture"},
        {"SetVideoCapture null", 'b', [](const char *id) { return Plon_SetVideoCapture(id, nullptr, 0); },
         {"config TvmVideoCapture: 0"}, "config TvmVideoCapture"},
        {"SetScreenCapture", 'b', [](const char *id) { return Plon_SetScreenCapture(id, "scr"); },
         {"config TvmScreenCapture:scr"}, "config TvmScreenCapture"},
        {"EnableAdaptiveAspect", 'b', [](const char *id) { return Plon_EnableAdaptiveAspect(id, 5, 1.5f); },
         {"config TvmVideoAspect:1 1.500000"}, "config TvmVideoAspect"},
        {"SetVideoProtect", 'a', [](const char *id) { return Plon_SetVideoProtect(id, 2); },
         {"config TvmVideoSendProtect:1"}, "config TvmVideoSendProtect"},
        {"StartMediaDelivery", 'a', [](const char *id) { return Plon_StartMediaDelivery(id, "rtmp://h/a"); },
         {"startDelivery rtmp://h/a"}, "startDelivery"},
        {"StopMediaDelivery", 'a', [](const char *id) { return Plon_StopMediaDelivery(id); }, {"stopDelivery"},
         "stopDelivery"},
        {"StartMediaRecord", 'a', [](const char *id) { return Plon_StartMediaRecord(id, "f.mp4", 2, 0); },
         {"startRecord f.mp4 1 0"}, "startRecord"},
        {"StopMediaRecord", 'a', [](const char *id) { return Plon_StopMediaRecord(id); }, {"stopRecord"},
         "stopRecord"},
        {"StartMediaOutput", 'a', [](const char *id) { return Plon_StartMediaOutput(id); }, {"startMediaOutput"},
         "startMediaOutput"},
        // The media client's result, never a plain 0.
        {"StopMediaOutput", 'a', [](const char *id) { return Plon_StopMediaOutput(id); }, {"stopMediaOutput"},
         "stopMediaOutput"},
        {"MediaRecordEnableSync", 'a', [](const char *id) { return Plon_MediaRecordEnableSync(id, 3); },
         {"config TvmMediaRecordSync:1"}, "config TvmMediaRecordSync"},
        {"SetFileAsMicrophone", 'f', [](const char *id) { return Plon_SetFileAsMicrophone(id, "m.wav", 1, 0); },
         {"config TvmFileAsMicrophoneTime:m.wav 1 0 0 0"}, "config TvmFileAsMicrophoneTime"},
        {"SuspendFileAsMicrophone", 'b', [](const char *id) { return Plon_SuspendFileAsMicrophone(id, 1); },
         {"config TvmFileAsMicrophonePause:1"}, "config TvmFileAsMicrophonePause"},
        {"SetFileAsMicrophoneSpeed", 'b', [](const char *id) { return Plon_SetFileAsMicrophoneSpeed(id, 1.25f); },
         {"config TvmFileAsMicrophoneSpeed:1.250000"}, "config TvmFileAsMicrophoneSpeed"},
        {"SetAudioPlayMark", 'b', [](const char *id) { return Plon_SetAudioPlayMark(id, 1, nullptr, 3); },
         {"setAudioPlayMark 1 3"}, "setAudioPlayMark"},
        {"GetAudioPlayPosition", 'b', [](const char *id) { return Plon_GetAudioPlayPosition(id, &g_position); },
         {"getAudioPlayPosition"}, "getAudioPlayPosition"},
        {"DtmfSend", 'a', [](const char *id) { return Plon_DtmfSend(id, 5, 100, 1); }, {"dtmf 5 100 1"}, "dtmf"},
        {"SetStatsParam", 'a', [](const char *id) { return Plon_SetStatsParam(id, 1, 2, 3); },
         {"config TvmJsonStatsParam:1 2 3 "}, "config TvmJsonStatsParam"},
        {"KelvraRegister", 'a', [](const char *id) { return Plon_KelvraRegister(id); }, {"kelvraRegister"},
         "kelvraRegister"},
        {"KelvraDeregister", 'a', [](const char *id) { return Plon_KelvraDeregister(id, 4); },
         {"kelvraDeregister 4"}, "kelvraDeregister"},
        {"GetKelvraData", 'a',
         [](const char *id) { return Plon_GetKelvraData(id, 1, 2, 3, g_kelvra, sizeof g_kelvra); },
         {"getKelvraData 1 2 3 64"}, "getKelvraData"},
        {"KelvraSetCallback", 'a', [](const char *id) { return Plon_KelvraSetCallback(id, &g_cookie, kelvraEvent, 1, 0); },
         {"kelvraSetCallback 1 0"}, "kelvraSetCallback"},
        {"KelvraSubscribeEvent", 'a', [](const char *id) { return Plon_KelvraSubscribeEvent(id, g_events, 2); },
         {"kelvraSubscribeEvent 2"}, "kelvraSubscribeEvent"},
        {"KelvraUnsubscribeEvent", 'a', [](const char *id) { return Plon_KelvraUnsubscribeEvent(id, g_events, 2); },
         {"kelvraUnsubscribeEvent 2"}, "kelvraUnsubscribeEvent"},
        {"MediaAddStream", 'c', [](const char *id) { return Plon_MediaAddStream(id, 1, "u", 1, 0, 1, 1); },
         {"mediaAddStream 1 u 1011"}, "mediaAddStream"},
        {"MediaGetMediaInfo", 'c', [](const char *id) { return Plon_MediaGetMediaInfo(id, 3, info()); },
         {"mediaGetMediaInfo 3"}, "mediaGetMediaInfo"},
        {"MediaSetMediaInfo", 'c', [](const char *id) { return Plon_MediaSetMediaInfo(id, 3, info()); },
         {"mediaSetMediaInfo 3"}, "mediaSetMediaInfo"},
        {"MediaStartStream", 'c', [](const char *id) { return Plon_MediaStartStream(id, 3, 1); },
         {"mediaStartStream 3 1"}, "mediaStartStream"},
        {"MediaStartAllStream", 'c', [](const char *id) { return Plon_MediaStartAllStream(id, 0); },
         {"mediaStartAllStream 0"}, "mediaStartAllStream"},
        {"MediaAddProcess", 'c', [](const char *id) { return Plon_MediaAddProcess(id, 1, g_tracks, 1, g_modules); },
         {"mediaAddProcess 1 [7] [6:1,2,3]"}, "mediaAddProcess"},
        {"MediaAddOutput", 'c', [](const char *id) { return Plon_MediaAddOutput(id, 1, g_ids, &g_output); },
         {"mediaAddOutput 1 [101] 5 x"}, "mediaAddOutput"},
        {"MediaDeleteStream", 'c', [](const char *id) { return Plon_MediaDeleteStream(id, 3); },
         {"mediaDeleteStream 3"}, "mediaDeleteStream"},
        {"MediaDeleteProcess", 'c', [](const char *id) { return Plon_MediaDeleteProcess(id, 3); },
         {"mediaDeleteProcess 3"}, "mediaDeleteProcess"},
        {"MediaStartProcess", 'c', [](const char *id) { return Plon_MediaStartProcess(id, 3); },
         {"mediaStartProcess 3"}, "mediaStartProcess"},
        {"MediaProcessRegisterTrack", 'c', [](const char *id) { return Plon_MediaProcessRegisterTrack(id, 3, 4); },
         {"mediaProcessRegisterTrack 3 4"}, "mediaProcessRegisterTrack"},
        {"MediaProcessDeRegisterTrack", 'c',
         [](const char *id) { return Plon_MediaProcessDeRegisterTrack(id, 3, 4); },
         {"mediaProcessDeRegisterTrack 3 4"}, "mediaProcessDeRegisterTrack"},
        {"MediaProcessSetLayout", 'c', [](const char *id) { return Plon_MediaProcessSetLayout(id, 3, 2, g_items); },
         {"mediaProcessSetLayout 3 2"}, "mediaProcessSetLayout"},
        {"MediaDeleteOutput", 'c', [](const char *id) { return Plon_MediaDeleteOutput(id, 3); },
         {"mediaDeleteOutput 3"}, "mediaDeleteOutput"},
        {"MediaStop", 'c', [](const char *id) { return Plon_MediaStop(id); }, {"mediaStop"}, "mediaStop"},
        {"PlayFileToSpeaker", 'n', [](const char *) { return Plon_PlayFileToSpeaker("s.wav", 1); },
         {"env TvmPlayFileToSpeaker:s.wav 1"}, "config TvmPlayFileToSpeaker"},
        {"OpenFileAsCamera", 'n', [](const char *) { return Plon_OpenFileAsCamera("c.svc"); },
         {"openFileAsCamera c.svc 1 1"}, "openFileAsCamera"},
        {"CloseFile", 'n', [](const char *) { return Plon_CloseFile("c.svc"); }, {"closeFile c.svc"}, "closeFile"},
        {"SetNetworkLimits", 'n', [](const char *) { return Plon_SetNetworkLimits(1, 2, 3, 4, 5, 6, 7); },
         {"setNetworkLimits 1 2 3 4 5 6 7"}, "setNetworkLimits"},
        {"SetCodecImpl", 'n', [](const char *) { return Plon_SetCodecImpl("hw"); }, {"env TvmVideoCodecImpl:hw"},
         "config TvmVideoCodecImpl"},
        {"SetCodecSpeed", 'n', [](const char *) { return Plon_SetCodecSpeed(nullptr); }, {"env TvmVideoCodecSpeed:"},
         "config TvmVideoCodecSpeed"},
        {"DspSetMicAgc", 'n', [](const char *) { return Plon_DspSetMicAgc(1, 2); }, {"env TvmDspMicAgc:1 2"},
         "config TvmDspMicAgc"},
        {"DspSetSpkGain", 'n', [](const char *) { return Plon_DspSetSpkGain(3); }, {"env TvmDspSpkGain:3"},
         "config TvmDspSpkGain"},
        {"DspSetSpkScale", 'n', [](const char *) { return Plon_DspSetSpkScale(4); }, {"env TvmDspSpkScale:4"},
         "config TvmDspSpkScale"},
        {"DspSetAecMode", 'n', [](const char *) { return Plon_DspSetAecMode(2); }, {"env TvmDspAECMode:2"},
         "config TvmDspAECMode"},
        {"DspSetHowlSuppMode", 'n', [](const char *) { return Plon_DspSetHowlSuppMode(1); },
         {"env TvmDspHowlSuppMode:1"}, "config TvmDspHowlSuppMode"},
        {"DspGetSpkLevel", 'n', [](const char *) { return Plon_DspGetSpkLevel(); }, {"dspGetSpkLevel"},
         "dspGetSpkLevel"},
        {"DspGetMicLevel", 'n', [](const char *) { return Plon_DspGetMicLevel(); }, {"dspGetMicLevel"},
         "dspGetMicLevel"},
        // Stored for later joins: nothing reaches the media client.
        {"SetMtu", 'n', [](const char *) { return Plon_SetMtu(1200); }, {}, nullptr},
        {"SetMinSndRecvBWE", 'n', [](const char *) { return Plon_SetMinSndRecvBWE(100, 200); }, {}, nullptr},
        {"SetMaxSndRecvBWE", 'n', [](const char *) { return Plon_SetMaxSndRecvBWE(900, 800); }, {}, nullptr},
        {"SetSendFecRedLevel", 'n', [](const char *) { return Plon_SetSendFecRedLevel(2, 1); }, {}, nullptr},
    };
    return r;
}

class PlonMediaControls : public MediaTest {};

TEST_F(PlonMediaControls, EveryOperationAsATable)
{
    join("r1");
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        // The refusals of the room-id rule reach nothing.
        struct Refusal {
            const char *id;
            int32_t a, b, c, f;
        };
        const Refusal refusals[] = {{nullptr, -30003, -30003, -30002, 0},
                                    {"", -30003, -30003, -30002, 0},
                                    {"ghost", -30003, -30003, -30003, -30003}};
        if (row.rule != 'n') {
            for (const Refusal &r : refusals) {
                tvm_.clear();
                const int32_t expected = row.rule == 'a' ? r.a : row.rule == 'b' ? r.b : row.rule == 'c' ? r.c : r.f;
                const int32_t got = row.call(r.id);
                if (row.rule == 'f' && expected == 0) {
                    // No room id: the process-wide environment.
                    EXPECT_EQ(tvm_.calls(), std::vector<std::string>{"env TvmFileAsMicrophoneTime:m.wav 1 0 0 0"});
                    continue;
                }
                EXPECT_EQ(got, expected) << (r.id ? r.id : "(null)");
                EXPECT_TRUE(tvm_.calls().empty()) << (r.id ? r.id : "(null)");
            }
        }
        // The room's (or the environment's) call, its result passed back.
        tvm_.clear();
        if (row.key && std::string(row.key) == "dtmf")
            tvm_.result = 17;
        else if (row.key)
            tvm_.setResult(row.key, 17);
        EXPECT_EQ(row.call("r1"), row.key ? 17 : 0);
        EXPECT_EQ(tvm_.calls(), row.lines);
        // A failure comes back too.
        if (row.key && std::string(row.key) == "dtmf")
            tvm_.result = -5;
        else if (row.key)
            tvm_.setResult(row.key, -5);
        EXPECT_EQ(row.call("r1"), row.key ? -5 : 0);
        tvm_.result = 0;
        if (row.key)
            tvm_.setResult(row.key, 0);
    }
}

TEST_F(PlonMediaControls, ArgumentChecksBeforeTheMediaClient)
{
    join("r1");
    tvm_.clear();
    struct Case {
        const char *name;
        int32_t got;
    };
    const Case cases[] = {
        {"GetAudioPlayPosition null", Plon_GetAudioPlayPosition("r1", nullptr)},
        {"MediaAddStream null url", Plon_MediaAddStream("r1", 1, nullptr, 0, 0, 1, 1)},
        {"MediaGetMediaInfo null", Plon_MediaGetMediaInfo("r1", 1, nullptr)},
        {"MediaSetMediaInfo null", Plon_MediaSetMediaInfo("r1", 1, nullptr)},
        {"MediaAddProcess no modules", Plon_MediaAddProcess("r1", 1, g_tracks, 0, g_modules)},
        {"MediaAddProcess null modules", Plon_MediaAddProcess("r1", 1, g_tracks, 1, nullptr)},
        {"MediaAddOutput null ids", Plon_MediaAddOutput("r1", 1, nullptr, &g_output)},
        {"MediaAddOutput null record", Plon_MediaAddOutput("r1", 1, g_ids, nullptr)},
        {"MediaProcessSetLayout null", Plon_MediaProcessSetLayout("r1", 1, 1, nullptr)},
        {"KelvraSetCallback null", Plon_KelvraSetCallback("r1", nullptr, kelvraEvent, 0, 0)},
        {"KelvraSubscribeEvent null", Plon_KelvraSubscribeEvent("r1", nullptr, 1)},
        {"KelvraSubscribeEvent 0", Plon_KelvraSubscribeEvent("r1", g_events, 0)},
        {"KelvraUnsubscribeEvent null", Plon_KelvraUnsubscribeEvent("r1", nullptr, 1)},
        {"StartTest 7", Plon_StartTest(7, "")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, -30002) << c.name;
    EXPECT_TRUE(tvm_.calls().empty());
    // Checked before the room is looked up.
    EXPECT_EQ(Plon_KelvraSetCallback("ghost", nullptr, kelvraEvent, 0, 0), -30002);
}

TEST_F(PlonMediaControls, AFailingMergeConfigurationSendsNoModeAndLastErrorsNameTheCall)
{
    join("r1");
    tvm_.clear();
    tvm_.setResult("config TvmMediaMergeConfig", -7);
    EXPECT_EQ(Plon_ConfigMediaMerge2("r1", 1, 2, 3, 0), -7);
    EXPECT_EQ(tvm_.calls(), std::vector<std::string>{"config TvmMediaMergeConfig:1 3 0"});
    EXPECT_EQ(lastError(), "7B06. Plon_ConfigMediaMerge2(r1,1,2,3,0)");
    // SetMediaMerge_i stops at its first failure, merge mode 6 always first.
    tvm_.clear();
    tvm_.setResult("config TvmMediaMergeMode_i", -8);
    EXPECT_EQ(Plon_SetMediaMerge_i2("r1", 1, 2, 3, 4, 5, nullptr, 7), -8);
    EXPECT_EQ(tvm_.calls(), (std::vector<std::string>{"config TvmMediaMergeMode:6",
                                                       "config TvmMediaMergeMode_i:3 4  1 17"}));

    wexo::test::LogCapture log;
    EXPECT_EQ(Plon_SetVideoMergeMode("ghost", 4), -30003);
    EXPECT_EQ(lastError(), "30003B06. Plon_SetVideoMergeMode(ghost,4)");
    EXPECT_TRUE(log.has("-30003=Plon_SetVideoMergeMode(ghost,4)", ZOS_LOG_LEVEL_FATAL));
    // -30004: the media client recorded the engine's error; it stays.
    tvm_.setResult("config TvmVideoMergeMode", -30004);
    EXPECT_EQ(Plon_SetVideoMergeMode("r1", 4), -30004);
    EXPECT_EQ(lastError(), "30003B06. Plon_SetVideoMergeMode(ghost,4)");
}

TEST_F(PlonMediaControls, TransportValuesReachOnlyLaterJoins)
{
    join("r1");
    tvm_.clear();
    EXPECT_EQ(Plon_SetMtu(1200), 0);
    EXPECT_EQ(Plon_SetMinSndRecvBWE(100, 200), 0);
    EXPECT_EQ(Plon_SetMaxSndRecvBWE(900, 800), 0);
    EXPECT_EQ(Plon_SetSendFecRedLevel(2, 1), 0);
    EXPECT_TRUE(tvm_.calls().empty());
    join("r2");
    const std::vector<std::string> c = tvm_.calls("config ");
    for (const char *want : {"TvmNetwMtu:1200", "TvmMinSndRecvBWE:100 200", "TvmMaxSndRecvBWE:900 800",
                             "TvmFecRedLevel:2 1"})
        EXPECT_NE(std::find(c.begin(), c.end(), want), c.end()) << want;
}

TEST_F(PlonMediaControls, CloseFileWithoutAPathReportsAndStillCallsTheClient)
{
    for (const char *file : {static_cast<const char *>(nullptr), ""}) {
        tvm_.clear();
        const size_t before = notes().size();
        tvm_.setResult("closeFile", 0);
        EXPECT_EQ(Plon_CloseFile(file), 0);
        ASSERT_EQ(notes().size(), before + 1);
        const auto n = notes().back();
        EXPECT_EQ(n.reply, 1);
        EXPECT_EQ(n.event, 1);
        EXPECT_EQ(jq(n.json, "[.PlonError,.PlonErrorNumber,.PlonReason,.PlonRoomId]|join(\",\")"),
                  "-1,30002,invalid param,");
        EXPECT_EQ(tvm_.calls(), std::vector<std::string>{std::string("closeFile ") + (file ? "" : "(null)")});
    }
}

TEST_F(PlonMediaControls, ActorStreamsNameAListedActorOrTheRoom)
{
    join("r1");
    tvm_.clear();
    struct Case {
        const char *url;
        int32_t merger;
        int32_t result;
        const char *line;
    };
    const Case cases[] = {
        {"bob", 0, 0, "mediaAddActor bob 0 0011"},
        {"r1", 0, 0, "mediaAddActor r1 0 0011"},
        {"alice", 0, 0, "mediaAddActor alice 1 0011"},
        {"carol", 0, -1, nullptr},
        {"carol", 1, 0, "mediaAddActor carol 0 0111"},
    };
    for (const Case &c : cases) {
        tvm_.clear();
        EXPECT_EQ(Plon_MediaAddStream("r1", 5, c.url, 0, c.merger, 1, 1), c.result) << c.url;
        EXPECT_EQ(tvm_.calls(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.url;
    }
}

// The templates.

PlonMediaTrackInfo tracks(int32_t flag0, int32_t flag1, int32_t value = 0)
{
    PlonMediaTrackInfo t{};
    t.astTracks[0] = {7, flag0, flag0 ? value : 0};
    t.astTracks[1] = {8, flag1, flag1 ? value : 0};
    return t;
}

PlonMediaTemplateContext context(int32_t kind, int32_t mode, const char *target = "rtmp://h/live")
{
    return PlonMediaTemplateContext{kind, 21, 22, 23, 24, mode, 9, target};
}

TEST_F(PlonMediaControls, TemplatesOfEveryKindStreamTypeAndMode)
{
    join("r1");
    struct Case {
        int32_t kind, type, mode;
        int32_t result;                  // an id, or the refusal
        std::vector<std::string> lines;  // the pipeline calls
    };
    const std::string out = " rtmp://h/live";
    const std::vector<Case> cases = {
        {0, 1, 1, 1, {"mediaAddProcess 1 [7] [6:0,1,9 3:2,0,0]", "mediaAddOutput 1 [101] 5" + out}},
        {0, 2, 2, 1, {"mediaAddProcess 2 [7,8] [5:2,2,9 3:2,0,0]", "mediaAddOutput 1 [101] 5" + out}},
        {1, 1, 1, 1, {"mediaAddProcess 1 [7] [6:0,1,9 3:0,0,0]", "mediaAddOutput 1 [101] 8" + out}},
        {1, 1, 2, 1, {"mediaAddProcess 1 [7] [6:0,1,9 3:0,0,0]", "mediaAddOutput 1 [101] 8" + out}},
        {1, 2, 1, -21979, {}},
        {2, 1, 2, 1, {"mediaAddProcess 1 [7] [6:0,1,9 3:1,0,0]", "mediaAddOutput 1 [101] 8" + out}},
        {2, 2, 1, -21979, {}},
        {3, 1, 1, 1, {"mediaAddProcess 1 [7] [6:0,1,9]", "mediaAddOutput 1 [101] 8" + out}},
        {3, 2, 2, 1, {"mediaAddProcess 2 [7,8] [5:2,2,9]", "mediaAddOutput 1 [101] 8" + out}},
        {4, 1, 1, 1, {"mediaAddProcess 1 [7] [6:0,1,9 3:4,0,0]", "mediaAddOutput 1 [101] 5" + out}},
        {4, 2, 2, 1, {"mediaAddProcess 2 [7,8] [5:2,2,9 3:4,0,0]", "mediaAddOutput 1 [101] 5" + out}},
        {5, 1, 1, -21979, {}},
        {5, 3, 1, -21979, {}},
        {0, 3, 1, -21979, {}},
        {0, 0, 1, -21999, {}},
        {0, 1, 3, -21980, {}},
        {0, 1, 0, -21980, {}},
        {6, 1, 1, -21996, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.type << " mode " << c.mode);
        ASSERT_EQ(Plon_MediaStop("r1"), 0);
        tvm_.nextProcess = 101;
        tvm_.clear();
        const PlonMediaTrackInfo t = tracks(0, 0);
        const PlonMediaTemplateContext x = context(c.kind, c.mode);
        EXPECT_EQ(Plon_MediaAddTemplate("r1", c.type, &t, &x), c.result);
        EXPECT_EQ(tvm_.calls(), c.lines);
    }

    // Kind 5: the flagged track is the second; a value makes its process bare.
    struct Five {
        PlonMediaTrackInfo tracks;
        int32_t result;
        std::vector<std::string> lines;
    };
    const std::vector<Five> fives = {
        {tracks(1, 0), 1,
         {"mediaAddProcess 1 [8] [6:0,1,9 3:2,0,0]", "mediaAddProcess 1 [7] [6:2,23,24 3:11,21,22]",
          "mediaAddOutput 2 [101,102] 6" + out}},
        {tracks(0, 1, 5), 1,
         {"mediaAddProcess 1 [7] [6:0,1,9 3:2,0,0]", "mediaAddProcess 1 [8] []", "mediaAddOutput 2 [101,102] 6" + out}},
        {tracks(1, 1), -21979, {}},
        {tracks(0, 0), -21979, {}},
    };
    for (const Five &f : fives) {
        ASSERT_EQ(Plon_MediaStop("r1"), 0);
        tvm_.nextProcess = 101;
        tvm_.clear();
        const PlonMediaTemplateContext x = context(5, 1);
        EXPECT_EQ(Plon_MediaAddTemplate("r1", 2, &f.tracks, &x), f.result);
        EXPECT_EQ(tvm_.calls(), f.lines);
    }

    // Null arguments and rooms.
    const PlonMediaTrackInfo t = tracks(0, 0);
    const PlonMediaTemplateContext x = context(0, 1), noTarget = context(0, 1, nullptr);
    tvm_.clear();
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 1, nullptr, &x), -21999);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 1, &t, nullptr), -21999);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 1, &t, &noTarget), -21999);
    EXPECT_EQ(Plon_MediaAddTemplate(nullptr, 1, &t, &x), -1);
    EXPECT_EQ(Plon_MediaAddTemplate("ghost", 1, &t, &x), -1);
    EXPECT_EQ(Plon_MediaDeleteTemplate(nullptr, 1), -1);
    EXPECT_EQ(Plon_MediaDeleteTemplate("ghost", 1), -1);
    EXPECT_TRUE(tvm_.calls().empty());
}

TEST_F(PlonMediaControls, AFailedTemplateLeavesNothingLive)
{
    join("r1");
    const PlonMediaTrackInfo t = tracks(0, 0), five = tracks(1, 0);
    const PlonMediaTemplateContext x = context(0, 1), x5 = context(5, 1);
    // The output fails: the processes go.
    tvm_.setResult("mediaAddOutput", -4);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 1, &t, &x), -4);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 2, &five, &x5), -4);
    EXPECT_TRUE(tvm_.livePipeline().empty());
    tvm_.unsetResult("mediaAddOutput");
    // The video process fails: the audio process goes.
    tvm_.setResult("mediaAddProcess 1 [7] [6:2,23,24 3:11,21,22]", -6);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 2, &five, &x5), -6);
    EXPECT_TRUE(tvm_.livePipeline().empty());
    // The first process fails (0 counts as a failure): nothing else is asked.
    tvm_.clear();
    tvm_.setResult("mediaAddProcess", 0);
    EXPECT_EQ(Plon_MediaAddTemplate("r1", 1, &t, &x), 0);
    EXPECT_EQ(tvm_.calls("mediaAddOutput").size(), 0u);
    EXPECT_EQ(app().getRoom("r1")->templateCount(), 0u);
}

TEST_F(PlonMediaControls, TemplateIdsWrapToTheLowestFreeAndDeleteInOrder)
{
    join("r1");
    plon::PlonApp &a = app();
    const PlonMediaTrackInfo t = tracks(0, 0), five = tracks(1, 0);
    const PlonMediaTemplateContext x = context(0, 1), x5 = context(5, 1);
    EXPECT_EQ(a.MediaAddTemplate("r1", 2, &five, &x5), 1);
    for (int32_t id = 2; id <= 9999; ++id)
        ASSERT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), id);
    const size_t live = tvm_.livePipeline().size();
    EXPECT_EQ(live, 9999u * 2 + 1);
    // All ids taken: refused, and what it made is deleted again.
    wexo::test::LogCapture log;
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), -21999);
    EXPECT_TRUE(log.has("[Room::MediaAddTemplate] AllocateTemplateId failed with ret=-1"));
    EXPECT_EQ(tvm_.livePipeline().size(), live);

    // A kind-5 template: first process, second process, output, in that order.
    tvm_.clear();
    EXPECT_EQ(Plon_MediaDeleteTemplate("r1", 1), 0);
    EXPECT_EQ(tvm_.calls(), (std::vector<std::string>{"mediaDeleteProcess 101", "mediaDeleteProcess 102",
                                                       "mediaDeleteOutput 201"}));
    EXPECT_EQ(Plon_MediaDeleteTemplate("r1", 1), -21999);
    // A failing delete keeps the record; a retry deletes only what is left.
    tvm_.setResult("mediaDeleteOutput", -9);
    EXPECT_EQ(Plon_MediaDeleteTemplate("r1", 7), -9);
    EXPECT_TRUE(log.has("[Room::MediaDeleteTemplate] failed to delete output id=207"));
    tvm_.unsetResult("mediaDeleteOutput");
    tvm_.clear();
    EXPECT_EQ(Plon_MediaDeleteTemplate("r1", 7), 0);
    EXPECT_EQ(tvm_.calls(), std::vector<std::string>{"mediaDeleteOutput 207"});
    // The lowest free id comes next.
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), 1);
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), 7);
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), -21999);
    // MediaStop forgets them and starts at 1 again.
    tvm_.clear();
    EXPECT_EQ(Plon_MediaStop("r1"), 0);
    EXPECT_EQ(tvm_.calls(), std::vector<std::string>{"mediaStop"});
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), 1);
    EXPECT_EQ(a.MediaAddTemplate("r1", 1, &t, &x), 2);
}

} // namespace plon_media_test
