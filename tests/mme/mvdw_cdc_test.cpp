// Stream codecs, capture attach, relays, send modes, effect filters and lip
// sync of the video adapter, against the recording double: codec list
// settings as a table, payload swaps with RED and FEC, the send codec's
// engine calls, the AV1 fallback, encoder names, the capture table's users
// across streams, relay entries and the filters' accumulated time.
// wexo:sanitize
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace mvdw_cdc_test {

namespace {

using Trace = std::vector<std::string>;
using wexo::test::RecordingVie;

// The engine's codec list: the adapter's engine names, then "red" and
// "ulpfec"; each camera name gets its own id.
class CodecVie : public RecordingVie {
public:
    std::vector<std::string> names{"VP8", "VP9", "H264-SVC", "H264", "H265", "H263", "H263-1998", "AV1", "JPEG",
                                   "red", "ulpfec"};
    std::string sendName = "H264-SVC";
    int nextCam = 4097;
    int NumberOfCodecs() override { return static_cast<int>(names.size()); }
    int GetCodec(unsigned char i, ruvedor::VideoCodec &c) override
    {
        if (i >= names.size())
            return -1;
        fill(names[i], i, c);
        return 0;
    }
    bool OutValue(const char *name, int i, double *v) override
    {
        if (std::strcmp(name, "AllocateCaptureDevice") == 0) {
            *v = nextCam++;
            return true;
        }
        return RecordingVie::OutValue(name, i, v);
    }
    bool OutCodec(const char *name, int i, ruvedor::VideoCodec *c) override
    {
        if (std::strcmp(name, "GetSendCodec") != 0)
            return false;
        fill(sendName, i, *c);
        return true;
    }
    static void fill(const std::string &n, int i, ruvedor::VideoCodec &c)
    {
        std::snprintf(c.payloadName, sizeof(c.payloadName), "%s", n.c_str());
        c.codecType = static_cast<ruvedor::VideoCodecType>(i);
        c.codecSpecific.H264.profile = 77;
    }
};

// Voice streams resolve through a map instead of the voice layer.
class CdcEngine : public MvdwVideoEngine {
public:
    explicit CdcEngine(MvdwVie *vie) : MvdwVideoEngine(vie) {}
    std::map<uint32_t, int32_t> voice;

protected:
    int voiceEngineChannel(uint32_t iStrmId, ruvedor::VoiceEngine **ppVoe, int32_t *piChnId) override
    {
        auto it = voice.find(iStrmId);
        if (it == voice.end())
            return -1;
        *ppVoe = reinterpret_cast<ruvedor::VoiceEngine *>(0x1000);
        *piChnId = it->second;
        return 0;
    }
};

class MvdwCdc : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        // The engine has both H.264 codecs: the row of H264 on the SVC
        // engine codec is left out, as the set-up does.
        for (int k = 0; k < MVDW_CODEC_CNT; k++)
            if (k != 4)
                m_->astCdc[m_->dwCdcNum++] = g_astMvdwCodecTbl[k];
        vie_ = new CodecVie;
        e_ = new CdcEngine(vie_);
        e_->voice[5] = 7;
        e_->voice[0] = 0; // stream 0: the voice engine itself
        m_->pEngine = e_;
    }
    void TearDown() override
    {
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s); // also deletes a filter still set
        delete m_->pEngine;
        m_->pEngine = nullptr;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    ST_MVDW_STRM *stream(int32_t chn, bool sending = false)
    {
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        s->iChnId = chn;
        s->bSendActive = sending;
        return s;
    }
    bool logged(const std::string &text)
    {
        for (const auto &l : log_.lines())
            if (l.module == "MVD" && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    static ST_MVD_CODEC codec(const char *name, uint32_t pt, uint32_t br = 500000, uint32_t w = 352, uint32_t fr = 30)
    {
        ST_MVD_CODEC c{};
        c.pcName = name;
        c.dwPayload = pt;
        c.dwBitrate = br;
        c.dwWidth = w;
        c.dwHeight = w * 3 / 4;
        c.dwFrameRate = fr;
        return c;
    }
    uint32_t payloadOf(ST_MVDW_STRM *s, const char *name)
    {
        ST_MVD_CODEC c{};
        EXPECT_EQ(e_->GetCdc(s->dwId, name, &c), 0) << name;
        return c.dwPayload;
    }
    std::vector<uint32_t> capIds(const ST_MVDW_STRM *s, size_t n)
    {
        return {s->adwCaptureId, s->adwCaptureId + n};
    }
    std::vector<int> capKinds(const ST_MVDW_STRM *s, size_t n) { return {s->aucCaptureKind, s->aucCaptureKind + n}; }

    ST_MVDW_MGR *m_ = nullptr;
    CodecVie *vie_ = nullptr;
    CdcEngine *e_ = nullptr;
};

TEST_F(MvdwCdc, SetCdcFillsBitRateSnapsH263SizesAndRefusesBadInput)
{
    struct Case {
        const char *what;
        const char *name;
        uint32_t br, width, fr;
        int ref; // the stored reference, -1 leaves the default
        uint8_t layers;
        int ret;
        uint32_t wantBr, wantW, wantH, wantFr;
    } cases[] = {
        {"default reference", "VP8", 0, 352, 30, -1, 0, 0, 150000, 352, 264, 30},
        {"reference above the band", "VP8", 0, 352, 30, 300, 0, 0, 250000, 352, 264, 30},
        {"reference below the band", "VP8", 0, 352, 30, 50, 0, 0, 80000, 352, 264, 30},
        {"given bit rate", "VP9", 400000, 352, 30, 50, 0, 0, 400000, 352, 264, 30},
        {"five SVC layers", "H264-SVC", 500000, 352, 30, -1, 5, MVD_ERR_PARM, 0, 0, 0, 0},
        {"four SVC layers", "H264-SVC", 500000, 352, 30, -1, 4, 0, 500000, 352, 264, 30},
        {"H263 640 wide", "H263-1998", 3000000, 640, 30, -1, 0, 0, 2000000, 352, 288, 30},
        {"H263 1000 wide", "H263-1998", 500000, 1000, 30, -1, 0, 0, 500000, 704, 576, 15},
        {"H263 1500 wide", "H263-1998", 500000, 1500, 30, -1, 0, 0, 500000, 1408, 1152, 3},
        {"H263 100 wide", "H263-1998", 500000, 100, 30, -1, 0, 0, 500000, 128, 96, 30},
        {"frame rate 0", "VP8", 500000, 352, 0, -1, 0, MVD_ERR_PARM, 0, 0, 0, 0},
        {"unknown name", "MPEG2", 500000, 352, 30, -1, 0, MVD_ERR_PARM, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ST_MVDW_STRM *s = stream(-1);
        Mme_ProvSetValueInt("video.ars.br.ref", c.ref < 0 ? 150 : c.ref);
        ASSERT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), c.ref < 0 ? 150 : c.ref);
        ST_MVD_CODEC cdc = codec(c.name, 100, c.br, c.width, c.fr);
        cdc.ucLayerNum = c.layers;
        EXPECT_EQ(e_->SetCdc(s->dwId, &cdc), c.ret);
        if (c.ret == 0) {
            ST_MVD_CODEC got{};
            ASSERT_EQ(e_->GetCdc(s->dwId, c.name, &got), 0);
            EXPECT_EQ(got.dwBitrate, c.wantBr);
            EXPECT_EQ(got.dwWidth, c.wantW);
            EXPECT_EQ(got.dwHeight, c.wantH);
            EXPECT_EQ(got.dwFrameRate, c.wantFr);
            EXPECT_EQ(got.dwPayload, 100u);
        }
        Mvdw_StrmPut(s);
    }
    // The list keeps its own name, not the caller's text.
    ST_MVDW_STRM *s = stream(-1);
    char name[] = "VP8";
    ST_MVD_CODEC own = codec(name, 100);
    ASSERT_EQ(e_->SetCdc(s->dwId, &own), 0);
    std::memcpy(name, "XYZ", 3);
    ST_MVD_CODEC got{};
    EXPECT_EQ(e_->GetCdc(s->dwId, "VP8", &got), 0);
    EXPECT_STREQ(got.pcName, "VP8");
    EXPECT_EQ(e_->SetCdc(1, nullptr), MVD_ERR_PARM);
    ST_MVD_CODEC c = codec("VP8", 100);
    EXPECT_EQ(e_->SetCdc(77, &c), MVD_ERR_STRM_ID);
    EXPECT_TRUE(vie_->take().empty()); // no channel: nothing reaches the engine
}

TEST_F(MvdwCdc, SetCdcSwapsPayloadsWithTheClashingCodecOrWithFecAndRed)
{
    ST_MVDW_STRM *s = stream(3);
    s->ucFecPayload = 127;
    s->ucRedPayload = 116;
    ST_MVD_CODEC vp8 = codec("VP8", 118); // VP9's payload
    ASSERT_EQ(e_->SetCdc(s->dwId, &vp8), 0);
    EXPECT_EQ(payloadOf(s, "VP8"), 118u);
    EXPECT_EQ(payloadOf(s, "VP9"), 122u);
    Trace t = vie_->take();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "SetReceiveCodec(3,VP9,122)");
    EXPECT_EQ(t[1], "SetReceiveCodec(3,VP8,118)");

    ST_MVD_CODEC h265 = codec("H265", 127); // the FEC payload
    ASSERT_EQ(e_->SetCdc(s->dwId, &h265), 0);
    EXPECT_EQ(s->ucFecPayload, 120);
    EXPECT_EQ(vie_->take(), (Trace{"SetReceiveCodec(3,ulpfec,120)", "SetReceiveCodec(3,H265,127)"}));

    ST_MVD_CODEC av1 = codec("AV1", 116); // the RED payload
    ASSERT_EQ(e_->SetCdc(s->dwId, &av1), 0);
    EXPECT_EQ(s->ucRedPayload, 119);
    EXPECT_EQ(vie_->take(), (Trace{"SetReceiveCodec(3,red,119)", "SetReceiveCodec(3,AV1,116)"}));
}

TEST_F(MvdwCdc, SetSendPayloadRefusesWhileRunningStoresWhileSuspendedAndSetsTheEngine)
{
    ST_MVDW_STRM *s = stream(3);
    s->bStarted = 1;
    EXPECT_EQ(e_->SetSendPayload(s->dwId, 121), MvdwVideoEngine::kErrRunning);
    s->bStarted = 0;
    s->iChnId = -1;
    EXPECT_EQ(e_->SetSendPayload(s->dwId, 121), 0);
    EXPECT_EQ(s->ucSendPayload, 121);
    EXPECT_TRUE(vie_->take().empty());
    s->iChnId = 3;
    s->ucSendPayload = 0;
    EXPECT_EQ(e_->SetSendPayload(s->dwId, 99), MvdwVideoEngine::kErrNoPayload);
    EXPECT_EQ(e_->SetSendPayload(77, 121), MVD_ERR_STRM_ID);
    vie_->take();

    ST_MVD_CODEC h = codec("H264", 121, 800000, 640, 25);
    h.ucProfile = 100;
    h.ucLevel = 40;
    ASSERT_EQ(e_->SetCdc(s->dwId, &h), 0);
    vie_->take();
    s->bArsCpuCtrl = 1;
    s->ucArsCpuTarget = 70;
    ASSERT_EQ(e_->SetSendPayload(s->dwId, 121), 0);
    EXPECT_EQ(vie_->take(), (Trace{"DeRegisterExternalSendCodec(3,121)", "DeRegisterExternalReceiveCodec(3,121)",
                                   "PreferSpatialOverTemporal(3,1)", "EnableCpuControl(3,1)",
                                   "SetCpuControlTarget(3,70,70)", "EnableResolutionControl(3,0,0)",
                                   "SetSendCodec(3,H264,121,640,480,800,800,800,25,0,1)",
                                   "SetReceiveCodec(3,H264,121)", "GetEncodeType(3)", "EnableFrameDropper(3,0)"}));
    EXPECT_EQ(s->ucSendPayload, 121);
    EXPECT_EQ(s->dwSendWidth, 640u);
    EXPECT_STREQ(s->pcSendCdc, "H264");
    ST_MVD_CODEC got{};
    EXPECT_EQ(e_->GetSendCdc(s->dwId, &got), 0);
    EXPECT_EQ(got.ucProfile, 100);

    // A failed send codec is the engine-error rule; an external codec is
    // registered after the engine's own.
    vie_->fail["SetSendCodec"] = -5;
    EXPECT_EQ(e_->SetSendPayload(s->dwId, 121), MVD_ERR_ENGINE);
    EXPECT_TRUE(logged("SetSendPayload set send codec. Error -5"));
    vie_->fail.clear();
    ASSERT_EQ(e_->SetExtCdc(s->dwId, "ext264"), 0);
    vie_->take();
    ASSERT_EQ(e_->SetSendPayload(s->dwId, 121), 0);
    Trace t = vie_->take();
    ASSERT_GE(t.size(), 3u); // then the codec rows' two calls
    EXPECT_EQ(t[t.size() - 3], "RegisterExternalReceiveCodec(3,121,ext264,0,0)");
    s->bStarted = 1;
    EXPECT_EQ(e_->SetExtCdc(s->dwId, "x"), MvdwVideoEngine::kErrRunning);
}

TEST_F(MvdwCdc, H264ProfileAndLevelOutsideTheListsKeepTheRecordsValues)
{
    struct Case {
        uint8_t profile, level;
        uint32_t wantProfile, wantLevel;
        const char *warning;
    } cases[] = {
        {66, 31, 66, 31, nullptr},
        {100, 40, 100, 40, nullptr},
        {90, 31, 77, 31, "not support this H264 profile 90"},
        {66, 33, 66, 20, "not support this H264 level 33"},
    };
    for (const Case &c : cases) {
        ST_MVD_CODEC cdc{};
        cdc.ucProfile = c.profile;
        cdc.ucLevel = c.level;
        ruvedor::VideoCodec r{};
        r.codecSpecific.H264.profile = 77;
        r.codecSpecific.H264.level = 20;
        EXPECT_EQ(MvdwVideoEngine::H264Opt2Codec(&cdc, &r), 0);
        EXPECT_EQ(r.codecSpecific.H264.profile, c.wantProfile);
        EXPECT_EQ(r.codecSpecific.H264.level, c.wantLevel);
        if (c.warning) {
            EXPECT_TRUE(logged(c.warning)) << c.warning;
        }
    }
}

TEST_F(MvdwCdc, ParseFillsArsBoundsModeAndLayers)
{
    ST_MVDW_STRM *s = stream(3);
    s->bArsEnable = 1;
    s->dwArsMinBr = 100000;
    s->dwArsMaxBr = 1200000;
    s->dwArsMaxFr = 0;
    s->ucSendMode = 9; // not a mode the engine knows
    ST_MVDW_CODEC e = g_astMvdwCodecTbl[2]; // H264-SVC
    e.stCdc = codec("H264-SVC", 125, 600000, 640, 24);
    e.stCdc.ucLayerNum = 1;
    e.stCdc.ucSvcParm = 2;
    ruvedor::VideoCodec r{};
    ASSERT_EQ(e_->ParseMvdToRuvedorCodec(s, &e, &r), 0);
    EXPECT_EQ(r.startBitrateKbps, 600u);
    EXPECT_EQ(r.maxBitrateKbps, 1200u);
    EXPECT_EQ(r.minBitrateKbps, 100u);
    EXPECT_EQ(r.maxFramerate, 24);
    EXPECT_EQ(r.mode, 0u);
    EXPECT_EQ(r.codecSpecific.H264.svcEnabled, 0);
    EXPECT_EQ(r.codecSpecific.H264.spatialLayers, 1);
    EXPECT_EQ(r.codecSpecific.H264.layers[0].width, 640u);
    EXPECT_FLOAT_EQ(r.codecSpecific.H264.layers[0].frameRate, 24.0f);
    // Values beyond the record's fields are held, never wrapped to 0.
    e.stCdc.dwFrameRate = 256;
    e.stCdc.dwWidth = 70000;
    ASSERT_EQ(e_->ParseMvdToRuvedorCodec(s, &e, &r), 0);
    EXPECT_EQ(r.maxFramerate, 255);
    EXPECT_EQ(r.width, 65535);
    e.stCdc.dwWidth = 640;
    s->ucSendMode = 3;
    e.stCdc.ucLayerNum = 2;
    e.stCdc.astLayer[1] = {320, 240, 12.0f, 200000};
    ASSERT_EQ(e_->ParseMvdToRuvedorCodec(s, &e, &r), 0);
    EXPECT_EQ(r.mode, 3u);
    EXPECT_EQ(r.codecSpecific.H264.svcEnabled, 1);
    EXPECT_EQ(r.codecSpecific.H264.layers[1].width, 320u);
    EXPECT_EQ(r.codecSpecific.H264.h264Reserved, 2u);
}

TEST_F(MvdwCdc, Av1WithTheProbeRegistersItsH264FallbackFirst)
{
    ST_MVDW_STRM *s = stream(3);
    ST_MVD_CODEC h = codec("H264", 121);
    ST_MVD_CODEC a = codec("AV1", 119);
    ASSERT_EQ(e_->SetCdc(s->dwId, &h), 0);
    ASSERT_EQ(e_->SetCdc(s->dwId, &a), 0);
    ASSERT_EQ(e_->SetEncoderCapacityProbe(s->dwId, 1), 0);
    EXPECT_EQ(s->ucCapacityProbe, 1);
    vie_->take();
    ASSERT_EQ(e_->SetSendPayload(s->dwId, 119), 0);
    Trace sends;
    for (const std::string &c : vie_->take())
        if (c.rfind("SetSendCodec(", 0) == 0)
            sends.push_back(c.substr(0, c.find(',', 15)));
    EXPECT_EQ(sends, (Trace{"SetSendCodec(3,H264", "SetSendCodec(3,AV1"}));
    EXPECT_EQ(s->ucFallbackPayload, 121);

    // Without a configured H.264 the probe goes off.
    ST_MVDW_STRM *t = stream(4);
    ASSERT_EQ(e_->SetCdc(t->dwId, &a), 0);
    ASSERT_EQ(e_->SetEncoderCapacityProbe(t->dwId, 2), 0);
    vie_->take();
    ASSERT_EQ(e_->SetSendPayload(t->dwId, 119), 0);
    Trace u = vie_->take();
    EXPECT_NE(std::find(u.begin(), u.end(), "SetEncoderCapacityProbe(4,0)"), u.end());
    EXPECT_EQ(t->ucCapacityProbe, 0);
    EXPECT_TRUE(logged("SetFallbackCodec failed to find fallback codec"));
    t->iChnId = -1;
    EXPECT_EQ(e_->SetEncoderCapacityProbe(t->dwId, 1), MvdwVideoEngine::kErrSuspended);
}

TEST_F(MvdwCdc, EncoderNamesMapToQualityCodes)
{
    struct Case {
        const char *impl;
        int code;
        const char *name;
    } cases[] = {
        {"SVC_OpenH264", 10, "H264-SVC"}, {"SVCOpenH264", 127, "H264-SVC"}, {"SVC", 127, "H264-SVC"},
        {"OpenH264", 10, "H264-SVC"},     {"H264uv", 11, "H264-SVC"},       {"ZezH265", 4, "H265"},
        {"qzH263", 7, "H263"},            {"libaom", 6, "AV1"},             {"WZAV1", 5, "AV1"},
        {"VP9", 13, "VP9"},               {"Mjpg", 9, "JPEG"},              {"vp9", 127, "H264-SVC"},
        {nullptr, 127, "H264-SVC"},
    };
    for (const Case &c : cases) {
        uint8_t code = 0;
        const char *name = nullptr;
        MvdwVideoEngine::UpdateCodec(c.impl, &code, &name);
        EXPECT_EQ(code, c.code) << (c.impl ? c.impl : "null");
        EXPECT_STREQ(name, c.name);
    }
}

TEST_F(MvdwCdc, SupportedCodecsAskTheEngineWithTheCodecType)
{
    vie_->outs["IsCodecSupported#0"] = 1;
    vie_->outs["IsCodecSupported#1"] = 0;
    int enc = -1, dec = -1;
    ASSERT_EQ(e_->CdcIsSupported("AV1", "libaom", nullptr, &enc, &dec), 0);
    EXPECT_EQ(enc, 1);
    EXPECT_EQ(dec, 0);
    EXPECT_EQ(vie_->take(), (Trace{"IsCodecSupported(7,libaom,null)"}));
    EXPECT_EQ(e_->CdcIsSupported("MPEG2", nullptr, nullptr, &enc, &dec), MvdwVideoEngine::kErrNoCodec);
    vie_->outs["GetEncodeSpeed#0"] = 45;
    EXPECT_EQ(e_->GetEncodeSpeed("VP8", "vpx", "/tmp/x.y4m"), 45);
    vie_->fail["GetEncodeSpeed"] = -3;
    EXPECT_EQ(e_->GetEncodeSpeed("VP8", "vpx", "/tmp/x.y4m"), MVD_ERR_ENGINE);
    ST_MVD_CODEC all[4];
    uint32_t n = 4;
    ASSERT_EQ(e_->GetSuptCdc(all, &n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(all[3].pcName, "H264");
}

TEST_F(MvdwCdc, OneCameraOnTwoStreamsStartsOnceAndTheLastDetachReleasesIt)
{
    ST_MVDW_STRM *a = stream(3, true);
    ST_MVDW_STRM *b = stream(4);
    ASSERT_EQ(e_->CaptureAttach(a->dwId, "cam0", 1), 0);
    ASSERT_EQ(e_->CaptureAttach(b->dwId, "cam0", 1), 0);
    EXPECT_EQ(vie_->take(), (Trace{"AllocateCaptureDevice(cam0,4)", "StartCapture(4097)", "RegisterObserver(4097)",
                                   "ConnectCaptureDevice(4097,3,1)"}));
    EXPECT_EQ(std::string(a->pcStatText + 36 * MVDW_STAT_ROW + 18, 6), "Camera");
    ST_MVDW_CAPTURER *c = MvdwVideoEngine::CaptureFind("cam0");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->iRefCnt, 2);
    ASSERT_EQ(e_->CaptureDetach(a->dwId, "cam0"), 0);
    EXPECT_EQ(vie_->take(), (Trace{"DisconnectCaptureDevice(3,4097)"}));
    EXPECT_EQ(c->iRefCnt, 1);
    EXPECT_EQ(a->adwCaptureId[0], 0u);
    ASSERT_EQ(e_->CaptureDetach(b->dwId, nullptr), 0);
    EXPECT_EQ(vie_->take(), (Trace{"RemoveRenderer(4097)", "DeregisterObserver(4097,capture)", "StopCapture(4097)",
                                   "ReleaseCaptureDevice(4097)"}));
    EXPECT_EQ(MvdwVideoEngine::CaptureFind("cam0"), nullptr);
}

TEST_F(MvdwCdc, CaptureKindsReplaceUpdateAndShift)
{
    ST_MVDW_STRM *s = stream(3, true);
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam1", 2), 0);
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam2", 3), 0);
    vie_->take();
    // Another kind for an attached capture only reconnects it.
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam2", 4), 0);
    EXPECT_EQ(vie_->take(), (Trace{"ConnectCaptureDevice(4098,3,4)"}));
    EXPECT_EQ(capKinds(s, 2), (std::vector<int>{2, 4}));
    // Kind 0 leaves the new capture alone at index 0.
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam3", 0), 0);
    EXPECT_EQ(capIds(s, 3), (std::vector<uint32_t>{4099, 0, 0}));
    EXPECT_EQ(MvdwVideoEngine::CaptureFind("cam1"), nullptr);
    EXPECT_EQ(MvdwVideoEngine::CaptureFind("cam2"), nullptr);
    // Detaching the first of three shifts the others down with their kinds.
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam4", 5), 0);
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam5", 6), 0);
    ASSERT_EQ(e_->CaptureDetach(s->dwId, "cam3"), 0);
    EXPECT_EQ(capIds(s, 3), (std::vector<uint32_t>{4100, 4101, 0}));
    EXPECT_EQ(capKinds(s, 3), (std::vector<int>{5, 6, 0}));
}

TEST_F(MvdwCdc, TheSeventeenthSourceIsRefusedAndChangesNothing)
{
    ST_MVDW_STRM *a = stream(3);
    ST_MVDW_STRM *b = stream(4);
    for (int k = 0; k < 16; k++)
        ASSERT_EQ(e_->CaptureAttach(a->dwId, ("cam" + std::to_string(k)).c_str(), 1), 0);
    vie_->take();
    EXPECT_EQ(e_->CaptureAttach(a->dwId, "cam0", 2), 0); // a held capture takes a new kind
    EXPECT_EQ(a->aucCaptureKind[0], 2);
    EXPECT_EQ(e_->CaptureAttach(a->dwId, "cam16", 1), MvdwVideoEngine::kErrFull);
    EXPECT_EQ(e_->CaptureAttach(b->dwId, "cam16", 0), MvdwVideoEngine::kErrFull);
    EXPECT_TRUE(vie_->take().empty());
    EXPECT_EQ(b->adwCaptureId[0], 0u);
    EXPECT_EQ(a->adwCaptureId[15], 4112u);
    EXPECT_EQ(e_->CaptureAttach(b->dwId, "cam3", 1), 0); // a shared source still fits
}

TEST_F(MvdwCdc, RelayEntriesConnectWhileSending)
{
    ST_MVDW_STRM *src = stream(5);
    ST_MVDW_STRM *dst = stream(6);
    ASSERT_EQ(e_->RelayAttach(dst->dwId, src->dwId, 1), 0);
    ASSERT_EQ(e_->RelayAttach(dst->dwId, src->dwId, 2), 0);
    EXPECT_EQ(std::count(dst->adwRelaySrc, dst->adwRelaySrc + 16, src->dwId), 1);
    EXPECT_EQ(dst->aucRelayType[0], 2);
    EXPECT_TRUE(vie_->take().empty());
    dst->bSendActive = 1;
    ASSERT_EQ(e_->RelayAttach(dst->dwId, src->dwId, 3), 0);
    EXPECT_EQ(vie_->take(), (Trace{"ConnectOtherChannel(5,6,3)"}));
    EXPECT_EQ(e_->RelayAttach(dst->dwId, 77, 3), MVD_ERR_STRM_ID);
    EXPECT_EQ(e_->RelayAttach(77, src->dwId, 3), MVD_ERR_STRM_ID);
    EXPECT_EQ(e_->RelayAttach(dst->dwId, 0, 3), MVD_ERR_STRM_ID);
    vie_->fail["DisconnectOtherChannel"] = -1;
    EXPECT_EQ(e_->RelayDetach(dst->dwId, src->dwId), MVD_ERR_ENGINE);
    EXPECT_EQ(dst->bRelay, 1); // the unknown 77 is still listed
    vie_->fail.clear();
    dst->bSendActive = 0;
    ASSERT_EQ(e_->RelayDetach(dst->dwId, 77), 0);
    EXPECT_EQ(dst->bRelay, 0);
}

TEST_F(MvdwCdc, CloseDisconnectsTheRelaySourcesBeforeItDeletesTheChannel)
{
    ST_MVDW_STRM *src = stream(5);
    ST_MVDW_STRM *gone = stream(-1); // a suspended source: nothing to disconnect
    ST_MVDW_STRM *dst = stream(6);
    ASSERT_EQ(e_->RelayAttach(dst->dwId, src->dwId, 1), 0);
    ASSERT_EQ(e_->RelayAttach(dst->dwId, gone->dwId, 1), 0);
    vie_->take();
    ASSERT_EQ(e_->Close(dst->dwId), 0);
    const Trace t = vie_->take();
    const auto disc = std::find(t.begin(), t.end(), "DisconnectOtherChannel(5,6)");
    const auto del = std::find(t.begin(), t.end(), "DeleteChannel(6)");
    ASSERT_NE(disc, t.end());
    ASSERT_NE(del, t.end());
    EXPECT_LT(disc, del);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string &c) { return c.rfind("DisconnectOther", 0) == 0; }),
              1);
}

TEST_F(MvdwCdc, SendModeFiveNeedsTheLayoutCallback)
{
    ST_MVDW_STRM *s = stream(3);
    EXPECT_EQ(e_->SetSendMode(s->dwId, 5), MvdwVideoEngine::kErrNoLayout);
    EXPECT_EQ(s->ucSendMode, 0);
    ASSERT_EQ(e_->SetSendLayout([](uint32_t, uint32_t, tagMVD_LAYOUT_ITEM *, int, int) { return 0; }), 0);
    ASSERT_EQ(e_->SetSendMode(s->dwId, 5), 0);
    EXPECT_TRUE(vie_->take().empty()); // no send codec chosen yet
    s->ucSendPayload = 125;
    ASSERT_EQ(e_->SetSendMode(s->dwId, 9), 0);
    EXPECT_EQ(vie_->take(), (Trace{"GetSendCodec(3)", "SetSendCodec(3,H264-SVC,0,0,0,0,0,0,0,0,0)"}));
    ASSERT_EQ(e_->SetSendMode(s->dwId, 2), 0);
    EXPECT_EQ(vie_->take().back(), "SetSendCodec(3,H264-SVC,0,0,0,0,0,0,0,2,0)");
    vie_->fail["GetSendCodec"] = -1;
    EXPECT_EQ(e_->SetSendMode(s->dwId, 3), MVD_ERR_ENGINE);
    int cookie = 0;
    ASSERT_EQ(e_->SetRequestLvl(s->dwId, &cookie, [](void *, tagMVD_LEVEL_ITEM *, int) { return 0; }), 0);
    EXPECT_EQ(s->pRequestLvlCookie, &cookie);
    EXPECT_EQ(e_->SetRequestLvl(77, nullptr, nullptr), MVD_ERR_STRM_ID);
}

struct FilterSeen {
    std::vector<int> acc;
    std::vector<int> len;
};

void filterCb(unsigned long cookie, uint8_t *, int len, int, int, int accMs)
{
    auto *seen = reinterpret_cast<FilterSeen *>(cookie);
    seen->acc.push_back(accMs);
    seen->len.push_back(len);
}

TEST_F(MvdwCdc, SendFilterAccumulatesFrameIntervalsAndRegistersWithTheChannel)
{
    ST_MVDW_STRM *s = stream(3);
    EXPECT_EQ(e_->TptSetSendFilter(s->dwId, nullptr, 0), 0);
    EXPECT_TRUE(vie_->take().empty());
    FilterSeen seen;
    ASSERT_EQ(e_->TptSetSendFilter(s->dwId, filterCb, reinterpret_cast<unsigned long>(&seen)), 0);
    EXPECT_EQ(vie_->take(), (Trace{"RegisterSendEffectFilter(3)"}));
    ASSERT_NE(s->pstSendFilter, nullptr);
    std::vector<uint8_t> frame(64 * 48 * 3 / 2);
    // 90 kHz stamps 30 fps apart, with a wrap of the stamp on the way.
    for (uint32_t ts : {0xFFFFF000u, 0xFFFFF000u + 3000, 0xFFFFF000u + 6000, 0xFFFFF000u + 9000})
        s->pstSendFilter->Transform(0, frame.data(), ts, 64, 48);
    EXPECT_EQ(seen.acc, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(seen.len[0], 64 * 48 * 3 / 2);
    ASSERT_EQ(e_->TptSetSendFilter(s->dwId, filterCb, 0), 0); // a new cookie, no engine call
    EXPECT_TRUE(vie_->take().empty());
    vie_->fail["DeregisterSendEffectFilter"] = -4;
    EXPECT_EQ(e_->TptSetSendFilter(s->dwId, nullptr, 0), -4);
    EXPECT_EQ(s->pstSendFilter, nullptr);
    vie_->fail["RegisterRenderEffectFilter"] = -6;
    EXPECT_EQ(e_->TptSetRecvFilter(s->dwId, filterCb, 0), -6);
    EXPECT_EQ(s->pstRenderFilter, nullptr);
    EXPECT_EQ(e_->TptSetRecvFilter(77, filterCb, 0), MVD_ERR_STRM_ID);
}

TEST_F(MvdwCdc, FiltersSetWithoutAChannelRegisterWhenItIsMadeAndGoWithTheRecord)
{
    ST_MVDW_STRM *s = stream(-1);
    FilterSeen seen;
    ASSERT_EQ(e_->TptSetSendFilter(s->dwId, filterCb, reinterpret_cast<unsigned long>(&seen)), 0);
    ASSERT_EQ(e_->TptSetRecvFilter(s->dwId, filterCb, reinterpret_cast<unsigned long>(&seen)), 0);
    EXPECT_TRUE(vie_->take().empty()); // no channel yet
    // The filter saw frames on an earlier channel: the new one starts again.
    std::vector<uint8_t> frame(64 * 48 * 3 / 2);
    s->pstSendFilter->Transform(0, frame.data(), 9000, 64, 48);
    s->pstSendFilter->Transform(0, frame.data(), 18000, 64, 48);
    EXPECT_EQ(s->pstSendFilter->AccumulatedMs(), 100);
    s->dwSendStrmId = 0;
    s->ucCdcNum = 0;
    vie_->fail["RegisterRenderEffectFilter"] = -6;
    ASSERT_EQ(e_->StrmOpen(s), 0); // a refused filter is only logged
    const Trace t = vie_->take();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "RegisterSendEffectFilter(" + std::to_string(s->iChnId) + ")");
    EXPECT_EQ(t.back(), "RegisterRenderEffectFilter(" + std::to_string(s->iChnId) + ")");
    EXPECT_TRUE(logged("RegisterRenderEffectFilter"));
    EXPECT_EQ(s->pstSendFilter->AccumulatedMs(), 0);
    s->pstSendFilter->Transform(0, frame.data(), 27000, 64, 48);
    EXPECT_EQ(s->pstSendFilter->AccumulatedMs(), 0); // the first frame after the reset
    // The record's release deletes both (the sanitizer build sees a leak otherwise).
    Mvdw_StrmPut(s);
    EXPECT_EQ(s->pstSendFilter, nullptr);
    EXPECT_EQ(s->pstRenderFilter, nullptr);
}

TEST_F(MvdwCdc, SendModeIPicksTheMergeSourceByUserName)
{
    ST_MVD_FUNC_TBL t{};
    Mvdw_FillRelaySlots(&t);
    ST_MVDW_STRM *s = stream(3);
    ST_MVDW_STRM *relayed = stream(9);
    ST_MVDW_STRM *other = stream(10);
    std::snprintf(relayed->acUniqueName, sizeof(relayed->acUniqueName), "%s", "bob");
    std::snprintf(other->acUniqueName, sizeof(other->acUniqueName), "%s", "carol");
    ASSERT_EQ(e_->CaptureAttach(s->dwId, "cam-a", 1), 0);   // 4097, attached to s
    ASSERT_EQ(e_->CaptureAttach(other->dwId, "carol", 1), 0); // 4098, not attached to s
    ASSERT_EQ(e_->RelayAttach(s->dwId, relayed->dwId, 1), 0);
    s->adwRelaySrc[5] = 77; // a relayed stream that has gone: logged and skipped
    s->adwRelaySrc[6] = other->dwId;
    vie_->take();
    struct Case {
        const char *name;
        int32_t src;
    } cases[] = {{"", -1}, {nullptr, -1}, {"cam-a", 4097}, {"bob", 9}, {"carol", 10}, {"dave", -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(e_->SetSendMode_i(s->dwId, 4, 2, c.name, 0, 40), 0);
        EXPECT_EQ(s->iMergeSrc, c.src) << (c.name ? c.name : "null");
        EXPECT_EQ(vie_->take(), (Trace{"SetEncoderMergeType_i(3,4,2," + std::to_string(c.src) + ",0,40)"}));
    }
    EXPECT_TRUE(logged("SetSendMode_i get stream failed for RelayStrmId: 77."));
    EXPECT_EQ(s->ucSendMode, 4);
    EXPECT_EQ(s->ucScsMode, 2);
    // The table's short forms fill the options they leave out.
    ASSERT_EQ(t.pfnSetSendMode_i(s->dwId, 6, 1, "cam-a"), 0);
    ASSERT_EQ(t.pfnSetSendMode_i2(s->dwId, 6, 1, "cam-a", 0), 0);
    ASSERT_EQ(t.pfnSetSendMode_i3(s->dwId, 6, 1, "cam-a", 1, 9), 0);
    EXPECT_EQ(vie_->take(), (Trace{"SetEncoderMergeType_i(3,6,1,4097,1,17)", "SetEncoderMergeType_i(3,6,1,4097,0,17)",
                                   "SetEncoderMergeType_i(3,6,1,4097,1,9)"}));
    EXPECT_EQ(t.pfnSetSendMode_i3(77, 6, 1, "cam-a", 1, 9), MVD_ERR_STRM_ID);
    EXPECT_TRUE(vie_->take().empty());
}

TEST_F(MvdwCdc, AudioSyncLinksTheVoiceChannelAndUnlinksIt)
{
    ST_MVDW_STRM *s = stream(3);
    EXPECT_EQ(e_->SetAudioSync(s->dwId, 6), MvdwVideoEngine::kErrNoVoice);
    ASSERT_EQ(e_->SetAudioSync(s->dwId, 5), 0);
    EXPECT_EQ(vie_->take(), (Trace{"SetVoiceEngine(1)", "ConnectAudioChannel(3,7)"}));
    EXPECT_EQ(s->dwAudioSyncId, 5u);
    EXPECT_EQ(m_->bVoeLinked, 1u);
    ASSERT_EQ(e_->SetAudioSync(s->dwId, 0), 0);
    EXPECT_EQ(vie_->take(), (Trace{"SetVoiceEngine(0)", "DisconnectAudioChannel(3)"}));
    EXPECT_EQ(m_->bVoeLinked, 0u);
    s->iChnId = -1;
    ASSERT_EQ(e_->SetAudioSync(s->dwId, 5), 0);
    EXPECT_EQ(s->dwAudioSyncId, 5u);
    EXPECT_TRUE(vie_->take().empty());
    EXPECT_EQ(e_->PublishEncoding(s->dwId, "pub"), MvdwVideoEngine::kErrSuspended);
}

TEST_F(MvdwCdc, TableSlotsReachTheOperations)
{
    ST_MVD_FUNC_TBL t{};
    Mvdw_FillCdcSlots(&t);
    Mvdw_FillRelaySlots(&t);
    ST_MVDW_STRM *s = stream(3);
    ST_MVD_CODEC c = codec("VP8", 122);
    EXPECT_EQ(t.pfnSetCdc(s->dwId, &c), 0);
    EXPECT_EQ(t.pfnSetSendMode(77, 1), MVD_ERR_STRM_ID);
    EXPECT_EQ(t.pfnCaptureAttach(s->dwId, "cam0", 1), 0);
    EXPECT_EQ(t.pfnGetSendCdc(s->dwId, &c), MvdwVideoEngine::kErrNoCodec);
}

} // namespace

} // namespace mvdw_cdc_test
