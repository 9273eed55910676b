// wexo:sanitize
// The named conference commands against the local cloud service (alice in process, members
// scripted at the room engine, the media client's recording double): the dispatcher's rows
// and their refusals, the merging, recording and delivery commands as the media client gets
// them, and the replay messages as the replay member is told them, decoded by Python's
// base64.urlsafe_b64decode and compared byte for byte with the JSON they should be.
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"

namespace ziz_conf_cmd_test {

using namespace wexo::test;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

class ZizConfCmd : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    // The texts the replay member was told, decoded.
    std::vector<std::string> decoded(const std::vector<std::string> &texts)
    {
        std::vector<std::string> out;
        if (texts.empty())
            return out;
        const OracleResult r = runPython("import base64,sys\n"
                                         "for a in sys.argv[1:]:\n"
                                         "    sys.stdout.buffer.write(base64.urlsafe_b64decode(a) + b'\\n')\n",
                                         texts);
        EXPECT_EQ(r.exitCode, 0);
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(r.out.substr(at, nl - at));
        return out;
    }
};

TEST_F(ZizConfCmd, DispatcherRowsAndTheirRefusals)
{
    const ZizConfId id = join("r1", {"bob"});
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    // Not JSON: nothing is called.
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdChangeTitle", "{\"x\":"), 1);
    EXPECT_TRUE(log_.has("ConfCommand <ZizConfCmdChangeTitle> invalid parm <{\"x\":>"));
    EXPECT_EQ(Ziz_ConfCommandInner(1, id, "ZizConfCmdChangeTitle", "[1,"), 1);
    EXPECT_TRUE(log_.has("Conf2Command <ZizConfCmdChangeTitle> invalid parm <[1,>"));

    // Video requests need the member's URI.
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdRequestVideo", "{\"ZizConfPictureSizeKey\":1024}"), 1);
    EXPECT_TRUE(log_.has("ConfCommand <ZizConfCmdRequestVideo> null video Uri."));
    EXPECT_EQ(Ziz_ConfCommandInner(1, id, "ZizConfCmdRequestVideoX", ""), 1);
    EXPECT_TRUE(log_.has("Conf2Command <ZizConfCmdRequestVideoX> null video Uri."));
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdRequestVideo",
                              "{\"ZizConfUserUriKey\":\"bob\",\"ZizConfPictureSizeKey\":1024.9,"
                              "\"ZizConfFrameRateKey\":30,\"ZizConfRenderTagKey\":\"t\"}"),
              0);
    EXPECT_EQ(c->videoSubs()["bob"], (std::pair<uint32_t, uint32_t>{1024, 30}));

    // Invitations: the texts of the array in order, anything else skipped.
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdInviteUsers", "[\"carol\",5,{\"a\":1},\"dave\"]"), 0);
    EXPECT_EQ(c->invited(), (std::set<std::string>{"carol", "dave"}));
    EXPECT_TRUE(log_.has("ConfCommand InviteUser <carol>."));
    EXPECT_TRUE(log_.has("ConfCommand InviteUser <dave>."));
    EXPECT_FALSE(log_.has("InviteUser <5>"));

    // DTMF to a telephone member: 15 is sent, 16 and -1 are refused, and the Conf2 form does not
    // know the SIP rows.
    member("r1", "sip:5551", 4);
    ASSERT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == 3; }));
    const char *dtmf = "{\"ZizConfCompositeDtmfKey\":%s,\"ZizConfDtmfTypeKey\":true,\"ZizConfUserUriKey\":\"sip:5551\"}";
    auto dtmfOf = [&](const char *v) {
        char b[160];
        snprintf(b, sizeof b, dtmf, v);
        return std::string(b);
    };
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdSipSendDtmf", dtmfOf("15").c_str()), 0);
    ASSERT_TRUE(toldCount("r1", "sip:5551", 1));
    EXPECT_EQ(decoded(told("r1", "sip:5551")),
              std::vector<std::string>{"{\"cmd\":\"sendSipDtmf\",\"dtmftype\":15,\"inband\":true}"});
    for (const char *bad : {"16", "-1"}) {
        log_.clear();
        EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdSipSendDtmf", dtmfOf(bad).c_str()), 1) << bad;
        EXPECT_TRUE(log_.has("ZizConfCmdSipSendDtmf invalid dtmf type.")) << bad;
    }
    EXPECT_EQ(Ziz_ConfCommandInner(1, id, "ZizConfCmdSipSendDtmf", dtmfOf("5").c_str()), 1);
    EXPECT_TRUE(log_.has("ConfCommand unknown <ZizConfCmdSipSendDtmf>."));
    EXPECT_EQ(told("r1", "sip:5551").size(), 1u);

    // Unknown names, also after a replay or call-data prefix that is not one of theirs.
    for (const char *name : {"NoSuchCommand", "ziz_confstopdelivery", "ZizConfCmdReplayNone"}) {
        log_.clear();
        EXPECT_EQ(Ziz_ConfCommand(id, name, ""), 1) << name;
        EXPECT_TRUE(log_.has(std::string("ConfCommand unknown <") + name + ">.")) << name;
    }
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// The media client's view of the merging, recording and delivery commands.
TEST_F(ZizConfCmd, MediaCommandsAsTheMediaClientGetsThem)
{
    const ZizConfId id = join("r1", {"bob"});
    struct Case {
        const char *name, *parms;
        int result;
        const char *prefix;                // of the media client's lines
        std::vector<std::string> lines;    // after the prefix
        const char *log;                   // a line the refusal writes, or null
    };
    const std::vector<Case> cases = {
        // Only "VideoLevel" given: merge mode 1, 20 fps and canvas 0 (kind 0x200, index 1 -> 2).
        {"Ziz_ConfConfigMediaMerge", "{\"VideoLevel\":512}", 0, "config TvmMediaMergeConfig:", {"1 20 0"}, nullptr},
        {"Ziz_ConfConfigMediaMerge", "{\"VideoLevel\":768,\"MergeMode\":3,\"MergeFPS\":15,\"CanvasMode\":1}", 0,
         "config TvmMediaMergeConfig:", {"2 15 1"}, nullptr},
        // Level 2 reaches the operation as (2, 1, 20, 0), which the conference refuses.
        {"Ziz_ConfConfigMediaMerge", "{\"VideoLevel\":2}", 1, "config TvmMediaMergeConfig:", {}, nullptr},
        {"Ziz_ConfConfigMediaMerge", "", 1, "config TvmMediaMergeConfig:", {},
         "ConfCommand Ziz_ConfConfigMediaMerge get VideoLevel."},
        {"Ziz_ConfConfigMediaLayout", "{\"VideoWidth\":640,\"VideoHeight\":480,\"BitRate\":800,\"MergeFPS\":15}", 0,
         "config TvmMediaMergeConfig_i:", {"640 480 15 800"}, nullptr},
        {"Ziz_ConfConfigMediaLayout", "{\"VideoWidth\":640,\"VideoHeight\":480,\"BitRate\":\"800\",\"MergeFPS\":15}",
         1, "config TvmMediaMergeConfig_i:", {}, "Ziz_ConfConfigMediaLayout Invalid parameter."},
        {"Ziz_ConfConfigMediaMerge_i2", "{\"MergeHeight\":480}", 1, "config TvmMediaMergeConfig_i:", {},
         "ConfCommand Ziz_ConfConfigMediaMerge_i2 get width & height."},
        {"Ziz_ConfStartMediaRecord", "{\"FileName\":\"f.mp4\",\"RecAudio\":true,\"RecVideo\":false}", 0,
         "startRecord ", {"f.mp4 1 0"}, nullptr},
        {"Ziz_ConfStartMediaRecord", "{\"FileName\":\"f.mp4\",\"RecAudio\":1,\"RecVideo\":true}", 1, "startRecord ",
         {}, "Ziz_ConfStartMediaRecord Invalid parameter."},
        {"Ziz_ConfStartMediaRecord",
         "{\"FileName\":\"g.mp4\",\"RecAudio\":true,\"RecVideo\":true,\"VideoLevel\":512,\"MergeMode\":1,"
         "\"MergeFPS\":10,\"MergeSelf\":true}",
         0, "config TvmMediaMerge", {"Config:1 10 0", "Mode:2", "Capture:1"}, nullptr},
        {"Ziz_ConfStopMediaRecord", "", 0, "stopRecord", {""}, nullptr},
        {"Ziz_ConfStartDelivery", "{\"CdnUri\":\"rtmp://cdn/x\"}", 0, "startDelivery ", {"rtmp://cdn/x"}, nullptr},
        {"Ziz_ConfStartDelivery", "{}", 1, "startDelivery ", {}, "Ziz_ConfStartDelivery Invalid parameter."},
        {"Ziz_ConfStopDelivery", "", 0, "stopDelivery", {""}, nullptr},
        {"Ziz_ConfSetMediaMergeMode", "{}", 1, "config TvmMediaMergeMode:", {},
         "Ziz_ConfSetMediaMergeMode Invalid parameter."},
    };
    for (const Case &k : cases) {
        tvm.clear();
        log_.clear();
        EXPECT_EQ(Ziz_ConfCommand(id, k.name, k.parms), k.result) << k.name << " " << k.parms;
        EXPECT_EQ(tvm.calls(k.prefix), k.lines) << k.name << " " << k.parms;
        if (k.log) {
            EXPECT_TRUE(log_.has(k.log)) << k.name << " " << k.parms;
        }
    }
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

TEST_F(ZizConfCmd, ReplayMessagesAsTheReplayMemberIsToldThem)
{
    const ZizConfId id = join("r1", {"bob"});
    // Without a replay member nothing is told.
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdReplayStopPushX", ""), 1);
    EXPECT_TRUE(log_.has("No replayer."));
    // The replay member: a sender with the delivery role.
    member("r1", "rec", 0x104);
    ASSERT_TRUE(pumpUntil([&] { return Ziz_ConfImplGetPartpCount(id) == 3; }));

    struct Case {
        const char *name, *parms;
        const char *sent; // the message, or null for a refusal (1, nothing told)
    };
    const std::vector<Case> cases = {
        {"ZizConfCmdReplayStartPushX", "{\"VideoLevel\":0,\"MergeFPS\":15}", "{\"cmd\":\"StartPush\",\"MergeFPS\":15}"},
        {"ZizConfCmdReplayStopPushX", "", "{\"cmd\":\"StopPush\"}"},
        {"ZizConfCmdReplayStartRecord",
         "{\"ZizConfIsVideoKey\":true,\"ZizConfIsAutoAdjustKey\":false,\"MergeWidth\":640,\"VideoLevel\":-1,"
         "\"ZizConfExInfoKey\":\"ex\",\"FocusUser\":\"bob\",\"RecordWatermarkText\":{\"t\":1},"
         "\"Storage\":{\"Protocol\":\"aws\",\"Bucket\":\"b\"}}",
         "{\"cmd\":\"StartRecord\",\"Video\":true,\"VideoLevel\":4294967295,\"MergeWidth\":640,\"recExInfo\":\"ex\","
         "\"FocusUser\":\"bob\",\"Storage\":{\"Protocol\":\"aws\",\"Bucket\":\"b\"},\"RecordWatermarkText\":{\"t\":1}}"},
        {"ZizConfCmdReplayStartRecord", "{\"Storage\":{\"Protocol\":\"alioss\"},\"RecordWatermarkText\":\"w\"}",
         "{\"cmd\":\"StartRecord\",\"Storage\":{\"Protocol\":\"alioss\"},\"RecordWatermarkText\":\"w\"}"},
        {"ZizConfCmdReplayStartRecord",
         "{\"Storage\":{\"Protocol\":\"qiniu\",\"AccessKey\":\"AK-1\",\"SecretKey\":\"SK-2\",\"BucketName\":\"bk\","
         "\"FileKey\":\"fk\"}}",
         "{\"cmd\":\"StartRecord\",\"Storage\":{\"Protocol\":\"qiniu\",\"AccessKey\":\"AK-1\",\"SecretKey\":\"SK-2\","
         "\"BucketName\":\"bk\",\"FileKey\":\"fk\"}}"},
        {"ZizConfCmdReplayStartRecord",
         "{\"Storage\":{\"Protocol\":\"qiniu\",\"AccessKey\":\"a\",\"SecretKey\":\"s\",\"BucketName\":\"b\"}}", nullptr},
        {"ZizConfCmdReplayStartRecord", "{\"Storage\":{\"Protocol\":\"ftp\"}}", nullptr},
        {"ZizConfCmdReplayStartRecord", "{\"Storage\":{\"Protocol\":7}}", "{\"cmd\":\"StartRecord\"}"},
        {"ZizConfCmdReplayStopRecord", "", "{\"cmd\":\"StopRecord\"}"},
        {"ZizConfCmdReplaySetVideoLevel", "{\"ZizConfVideoLevelKey\":[1,{\"a\":2}]}",
         "{\"cmd\":\"SetVideoLevel\",\"ZizConfVideoLevelKey\":[1,{\"a\":2}]}"},
        {"ZizConfCmdReplaySetVideoLevel", "{}", nullptr},
        {"ZizConfCmdReplayApplyMode", "{\"ZizConfCompositeModeKey\":3}", "{\"cmd\":\"setMergeMode\",\"mergeMode\":3}"},
        {"ZizConfCmdReplayApplyMode", "{\"ZizConfCompositeModeKey\":\"3\"}", nullptr},
        {"ZizConfCmdReplayStartPlay", "", "{\"cmd\":\"play\",\"playFile\":\"playFile.wav\"}"},
        {"ZizConfCmdReplayStartPlay", "{\"PlayFile\":\"a b.wav\"}", "{\"cmd\":\"play\",\"playFile\":\"a b.wav\"}"},
        {"ZizConfCmdReplayStopPlay", "", "{\"cmd\":\"stopPlay\"}"},
        // Layout rectangles in the JSON library's "%f" form; a missing or non-numeric side is 0.
        {"ZizConfCmdReplayApplyLayout",
         "[{\"ZizConfUserUriKey\":\"bob\",\"ZizConfPictureSizeKey\":2,\"ZizConfRectangleKey\":[0,0.5,1,\"x\"]},"
         "{\"ZizConfUserUriKey\":\"rec\",\"ZizConfRectangleKey\":[0.25]}]",
         "{\"cmd\":\"setLayout\",\"layout\":[[\"bob\",2,0.000000,0.500000,1.000000,0.000000],"
         "[\"rec\",0,0.250000,0.000000,0.000000,0.000000]]}"},
        {"ZizConfCmdReplayApplyLayout", "[]", nullptr},
        {"ZizConfCmdReplayApplyLayout", "[{\"ZizConfUserUriKey\":\"bob\",\"ZizConfPictureSizeKey\":2}]", nullptr},
        {"ZizConfCmdReplayApplyLayout", "{\"ZizConfUserUriKey\":\"bob\",\"ZizConfRectangleKey\":[]}", nullptr},
    };
    std::vector<std::string> want;
    for (const Case &k : cases) {
        const size_t before = told("r1", "rec").size();
        EXPECT_EQ(Ziz_ConfCommand(id, k.name, k.parms), k.sent ? 0 : 1) << k.name << " " << k.parms;
        if (k.sent) {
            want.push_back(k.sent);
            EXPECT_TRUE(toldCount("r1", "rec", before + 1)) << k.name << " " << k.parms;
        } else {
            EXPECT_TRUE(log_.has(std::string(k.name) + " invalid parm.")) << k.name;
            EXPECT_EQ(told("r1", "rec").size(), before) << k.name << " " << k.parms;
        }
    }
    ASSERT_TRUE(toldCount("r1", "rec", want.size()));
    EXPECT_EQ(decoded(told("r1", "rec")), want);
    // The message keeps the storage keys; the log line does not show them.
    EXPECT_TRUE(logged("ZizConfCmdReplayStartRecord send <"));
    EXPECT_FALSE(logged("AK-1"));
    EXPECT_FALSE(logged("SK-2"));
    EXPECT_TRUE(logged("\"AccessKey\":\"***\""));
    // The web casting is the conference's own delivery, nothing told (no push address here).
    const size_t before = told("r1", "rec").size();
    tvm.clear();
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdReplayStartWebCasting", ""), 1);
    EXPECT_TRUE(log_.has("ZizConfCmdReplayStartWebCasting."));
    EXPECT_TRUE(log_.has("StartDeliveryPush no address."));
    EXPECT_EQ(Ziz_ConfCommand(id, "ZizConfCmdReplayStopWebCasting", ""), 0);
    EXPECT_EQ(tvm.calls("stopDelivery"), std::vector<std::string>{""});
    EXPECT_EQ(told("r1", "rec").size(), before);
    // An unknown conference.
    EXPECT_EQ(Ziz_ConfCommand(0x1234, "ZizConfCmdReplayStopPlay", ""), 1);
    EXPECT_TRUE(log_.has("ConfImplReplayCmd invalid <4660>."));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// The manager's merge layout: at most 16 named places, handed to the media client's callback.
TEST_F(ZizConfCmd, ManagerLayoutRefusesOverSixteenAndBadItems)
{
    ZizConfMgr &m = ZizConfMgr::Locate();
    std::string sixteen = "[";
    for (int i = 0; i < 16; ++i)
        sixteen += std::string(i ? "," : "") + "{\"name\":\"s" + std::to_string(i) +
                   "\",\"xpos\":1,\"ypos\":2,\"width\":3,\"height\":4}";
    EXPECT_EQ(m.SetLayout((sixteen + "]").c_str()) & 1u, 1u);
    EXPECT_EQ(m.SetLayout((sixteen + ",{\"name\":\"x\"}]").c_str()) & 1u, 0u);
    EXPECT_TRUE(log_.has("SetLayout size over limit."));
    for (const char *bad : {"", "{}", "[1]", "[{\"xpos\":1}]", "[{\"name\":"}) {
        log_.clear();
        EXPECT_EQ(m.SetLayout(bad) & 1u, 0u) << bad;
        EXPECT_TRUE(logged("SetLayout invalid")) << bad;
    }
}

} // namespace ziz_conf_cmd_test
