// wexo:sanitize
// Video engine observers: every callback, called through its engine base,
// posts the record a Python struct model of the layout table builds, to the
// real "MVD" task; the layout and level requests resolve names against
// stream slots and the capture table; a refused post frees its object; and
// callbacks on four engine threads meet streams that open and close.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvdw_msg.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "zos/zos_evnt.h"

namespace mvdw_obs_test {

namespace {

using namespace wexo::test;

constexpr uint32_t kMarker = 999;            // closes the messages of one case
constexpr uint64_t kTablePtr = ~uint64_t{0}; // the model's mark of a codec-table name
constexpr uint64_t kStrayPtr = 0xDEADu;      // a pointer outside its own object

struct Got {
    uint32_t type;
    size_t obj;
    std::vector<uint8_t> bytes;
    std::string tableName; // message 4: the text its pointer named
};

std::string hex(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The adapter over the recording double, whose task side keeps what reaches
// it (heap objects copied with their inner pointers as offsets, then freed
// as the task would) and can be held to let the queue fill.
class ObsEngine : public MvdwVideoEngine {
public:
    ObsEngine() : MvdwVideoEngine(new RecordingVie) {}
    std::vector<Got> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Got> t;
        t.swap(got);
        return t;
    }
    bool waitMarkers(size_t n)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return markers >= n; });
    }
    void setHold(bool on)
    {
        std::lock_guard<std::mutex> g(mu);
        hold = on;
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Got> got;
    size_t markers = 0;
    bool hold = false;
    std::atomic<bool> keep{true}; // false: count markers only

protected:
    int ProcMvdMsg(struct tagZOS_MSG *m) override
    {
        {
            std::unique_lock<std::mutex> l(mu);
            cv.wait(l, [&] { return !hold; });
        }
        Got g{Zos_MsgGetType(m), Zos_MsgGetObject(m), {}, {}};
        auto *data = static_cast<const uint8_t *>(Zos_MsgGetData(m));
        if (data) {
            g.bytes.assign(data, data + Zos_MsgGetDataLen(m));
            if (g.type == MVDW_MSG_RECV_CODEC && g.bytes.size() == sizeof(ST_MVDW_EVNT_CODEC)) {
                const char *p;
                std::memcpy(&p, g.bytes.data() + 24, sizeof(p));
                if (p) {
                    g.tableName = p;
                    std::memcpy(g.bytes.data() + 24, &kTablePtr, 8);
                }
            }
        } else if (g.obj && g.type != MVDW_MSG_REQUEST_LEVEL && g.type != kMarker) {
            heapCopy(&g);
        }
        std::lock_guard<std::mutex> l(mu);
        if (g.type == kMarker)
            markers++;
        if (keep || g.type == kMarker)
            got.push_back(std::move(g));
        cv.notify_all();
        return 0;
    }

private:
    static void heapCopy(Got *g)
    {
        auto *base = reinterpret_cast<uint8_t *>(g->obj);
        size_t size;
        std::vector<size_t> ptrs;
        if (g->type == MVDW_MSG_RTCP_APP) {
            size = sizeof(ST_MVDW_EVNT_RTCP_APP) + reinterpret_cast<ST_MVDW_EVNT_RTCP_APP *>(base)->wLen;
            ptrs = {24};
        } else {
            size = reinterpret_cast<ST_MVD_EVNT *>(base)->dwLen;
            ptrs = g->type == MVDW_MSG_REC_SPLIT ? std::vector<size_t>{8, 16, 24} : std::vector<size_t>{16};
        }
        g->bytes.assign(base, base + size);
        for (size_t at : ptrs) {
            uint64_t p;
            std::memcpy(&p, base + at, 8);
            if (p)
                p = p >= reinterpret_cast<uintptr_t>(base) && p < reinterpret_cast<uintptr_t>(base) + size
                        ? p - reinterpret_cast<uintptr_t>(base)
                        : kStrayPtr;
            std::memcpy(g->bytes.data() + at, &p, 8);
        }
        g->obj = 1; // "a heap object"
        std::free(base);
    }
};

ObsEngine *g_eng = nullptr;

void fillObs(ST_MVD_FUNC_TBL *t)
{
    t->pfnInit = [] {
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        m->pEngine = g_eng = new ObsEngine;
        return 0;
    };
    t->pfnDestroy = [] {
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr()) {
            delete m->pEngine;
            m->pEngine = nullptr;
        }
        g_eng = nullptr;
        return 0;
    };
}

// Posted until the queue has room (engine threads may just have filled it).
void marker(size_t i)
{
    uint32_t t = Mvd_TaskGetId();
    ASSERT_TRUE(waitFor([&] { return Zos_MsgSendX(t, t, kMarker, i, nullptr, 0) == 0; }));
}

class MvdwObsTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
        Mvdw_SetTblFill(fillObs);
        Mvd_CfgLocate()->ucInitCount = 0;
        ASSERT_EQ(Mvd_TaskStart(), 0);
        ASSERT_NE(g_eng, nullptr);
        eng = g_eng;
        mgr = Mvdw_LocateMgr();
    }
    void TearDown() override
    {
        if (g_eng)
            g_eng->setHold(false);
        closeAll();
        Mvd_TaskStop();
        Mvdw_SetTblFill(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    // A stream slot on an engine channel, as an open leaves it.
    ST_MVDW_STRM *stream(int chn, const char *name)
    {
        std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        if (s) {
            s->iChnId = chn;
            std::snprintf(s->acUniqueName, sizeof(s->acUniqueName), "%s", name);
        }
        return s;
    }
    void closeAll()
    {
        std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr())
            for (ST_MVDW_STRM &s : m->astStrm)
                if (s.bInUse)
                    Mvdw_StrmPut(&s);
    }
    ObsEngine *eng = nullptr;
    ST_MVDW_MGR *mgr = nullptr;
};

// One observer call: its name, numbers and texts (the model's input too).
struct Case {
    const char *op;
    std::vector<long long> n;
    std::vector<std::string> s;
};

std::string json(const Case &c)
{
    std::ostringstream o;
    o << "{\"op\":\"" << c.op << "\",\"n\":[";
    for (size_t i = 0; i < c.n.size(); i++)
        o << (i ? "," : "") << c.n[i];
    o << "],\"s\":[";
    for (size_t i = 0; i < c.s.size(); i++)
        o << (i ? "," : "") << '"' << c.s[i] << '"';
    o << "]}\n";
    return o.str();
}

// Calls the operation through the base the engine holds it by.
void call(MvdwVideoEngine *e, const Case &c)
{
    const std::string op = c.op;
    auto n = [&](size_t i) { return static_cast<int>(c.n.at(i)); };
    auto u = [&](size_t i) { return static_cast<unsigned int>(c.n.at(i)); };
    auto *base = static_cast<ruvedor::ViEBaseObserver *>(e);
    auto *dec = static_cast<ruvedor::ViEDecoderObserver *>(e);
    auto *rtp = static_cast<ruvedor::ViERTPObserver *>(e);
    auto *rtcp = static_cast<ruvedor::ViERTCPObserver *>(e);
    auto *file = static_cast<ruvedor::ViEFileObserver *>(e);
    auto *enc = static_cast<ruvedor::ViEEncoderObserver *>(e);
    auto *cap = static_cast<ruvedor::ViECaptureObserver *>(e);
    auto *ren = static_cast<ruvedor::ViERenderObserver *>(e);
    auto *net = static_cast<ruvedor::ViENetworkObserver *>(e);
    auto *bypass = static_cast<ruvedor::ViEDecodeProcess *>(e);
    auto bytes = [&](size_t i) { return reinterpret_cast<const uint8_t *>(c.s.at(i).data()); };
    auto text = [&](size_t i) { return c.s.at(i).c_str(); };
    if (op == "PerformanceAlarm")
        base->PerformanceAlarm(u(0));
    else if (op == "CurrentCpuLoad")
        base->CurrentCpuLoad(n(0), n(1));
    else if (op == "IncomingCodecChanged") {
        ruvedor::VideoCodec v{};
        std::memcpy(v.payloadName, text(0), std::min(c.s[0].size(), sizeof(v.payloadName)));
        v.payloadType = static_cast<uint8_t>(n(1));
        v.startBitrateKbps = u(2);
        v.maxFramerate = static_cast<uint8_t>(n(3));
        v.width = static_cast<uint16_t>(n(4));
        v.height = static_cast<uint16_t>(n(5));
        dec->IncomingCodecChanged(n(0), v);
    } else if (op == "IncomingRate")
        dec->IncomingRate(n(0), u(1), u(2), u(3), u(4));
    else if (op == "DecodeDiscontinuity")
        dec->DecodeDiscontinuity(n(0), u(1));
    else if (op == "SendFirReqPerSec")
        dec->SendFirReqPerSec(n(0), n(1) != 0);
    else if (op == "RequestNewKeyFrame")
        dec->RequestNewKeyFrame(n(0));
    else if (op == "OnRtpExtRotationSupportedOrNot")
        dec->OnRtpExtRotationSupportedOrNot(n(0), true);
    else if (op == "IncomingSSRCChanged")
        rtp->IncomingSSRCChanged(n(0), u(1));
    else if (op == "IncomingCSRCChanged")
        rtp->IncomingCSRCChanged(n(0), u(1), true);
    else if (op == "RtpExtApp")
        rtp->OnApplicationDataReceived(n(0), static_cast<uint8_t>(n(1)), bytes(0),
                                       static_cast<uint8_t>(c.s[0].size()), u(2));
    else if (op == "RtcpApp")
        rtcp->OnApplicationDataReceived(n(0), static_cast<uint8_t>(n(1)), u(2), c.s[0].empty() ? nullptr : bytes(0),
                                        static_cast<uint16_t>(c.s[0].size()));
    else if (op == "SdesName")
        rtcp->OnSDESNameReceived(n(0), bytes(0), static_cast<uint8_t>(c.s[0].size()));
    else if (op == "PlayFileBegin")
        file->PlayFileBegin(n(0), text(0));
    else if (op == "PlayFileEnded")
        file->PlayFileEnded(n(0), text(0), n(1));
    else if (op == "RecordFileBegin")
        file->RecordFileBegin(text(0));
    else if (op == "RecordFileEnded")
        file->RecordFileEnded(text(0), n(0), n(1), n(2));
    else if (op == "RecordError")
        file->RecordError(text(0), n(0), n(1), n(2));
    else if (op == "RecordFileSplit")
        file->RecordFileSplit(n(0), text(0), text(1), text(2));
    else if (op == "OutgoingRate") {
        const uint8_t rates[4] = {static_cast<uint8_t>(n(1)), static_cast<uint8_t>(n(2)), static_cast<uint8_t>(n(3)),
                                  static_cast<uint8_t>(n(4))};
        enc->OutgoingRate(n(0), rates, u(5), static_cast<uint8_t>(n(6)), static_cast<uint8_t>(n(7)),
                          static_cast<double>(c.n.at(8)) / 1000.0);
    } else if (op == "ProtectionRate")
        enc->ProtectionRate(n(0), u(1), u(2), u(3), u(4), u(5));
    else if (op == "CameraOveruseAlert")
        enc->CameraOveruseAlert();
    else if (op == "SendCodecSize")
        enc->SendCodecSize(n(0), u(1), u(2));
    else if (op == "SendSvcLevel") {
        const uint8_t lv[4] = {static_cast<uint8_t>(n(4)), static_cast<uint8_t>(n(5)), static_cast<uint8_t>(n(6)),
                               static_cast<uint8_t>(n(7))};
        enc->SendSvcLevel(n(0), u(1), u(2), u(3), lv);
    } else if (op == "CodecError")
        enc->CodecError(n(0), n(1), n(2));
    else if (op == "BrightnessAlarm")
        cap->BrightnessAlarm(n(0), ruvedor::Bright);
    else if (op == "CapturedFrameRate")
        cap->CapturedFrameRate(n(0), static_cast<unsigned char>(n(1)));
    else if (op == "NoPictureAlarm")
        cap->NoPictureAlarm(n(0), ruvedor::AlarmRaised);
    else if (op == "InformActualCaptureSize")
        cap->InformActualCaptureSize(n(0), n(1), n(2));
    else if (op == "InformExternalEncodeSize")
        cap->InformExternalEncodeSize(n(0), n(1), n(2));
    else if (op == "ImageRotationChanged")
        ren->ImageRotationChanged(n(0), n(1), n(2), n(3), n(4) != 0);
    else if (op == "RenderFrameRate")
        ren->RenderFrameRate(n(0), u(1));
    else if (op == "RenderDiscontinuity")
        ren->RenderDiscontinuity(n(0), u(1), u(2));
    else if (op == "OnPeriodicDeadOrAlive")
        net->OnPeriodicDeadOrAlive(n(0), true);
    else if (op == "PacketTimeout")
        net->PacketTimeout(n(0), static_cast<ruvedor::ViEPacketTimeout>(n(1)));
    else if (op == "Decode")
        EXPECT_EQ(bypass->Decode(n(0), 96, true, 0, nullptr, 0, nullptr, nullptr), 0);
    else
        ADD_FAILURE() << "no call for " << op;
}

TEST_F(MvdwObsTest, EveryCallbackPostsTheRecordOfTheModel)
{
    const std::string long32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // fills payloadName, no terminator
    const std::vector<Case> cases = {
        {"CurrentCpuLoad", {57, 4}, {}},
        {"IncomingCodecChanged", {3, 96, 800, 30, 1280, 720}, {"H264"}}, // a table name: pointer, no copy
        {"IncomingCodecChanged", {3, 97, 500, 15, 640, 360}, {"X-OWN"}}, // carried in bytes 48-79
        {"IncomingCodecChanged", {3, 98, 1, 5, 16, 16}, {long32}},        // cut to 31 and terminated
        {"IncomingRate", {2, 25, 900, 24, 7}, {}},
        {"DecodeDiscontinuity", {2, 13}, {}},
        {"SendFirReqPerSec", {2, 1}, {}},
        {"SendFirReqPerSec", {2, 0}, {}},
        {"RequestNewKeyFrame", {5}, {}},
        {"RtpExtApp", {1, 3, 0xA5A5A5A5}, {"ABCDEFGHIJKLMN"}}, // 14 bytes: 10 carried, flag intact
        {"RtpExtApp", {1, 4, 7}, {"xy"}},
        {"RtcpApp", {1, 2, 0x41424344}, {"payload"}},
        {"RtcpApp", {1, 2, 0x41424344}, {""}}, // length 0: null pointer
        {"SdesName", {1}, {"alice@example.org"}},
        {"PlayFileBegin", {4097}, {"/clips/a.mp4"}},
        {"PlayFileEnded", {4097, -3}, {"/clips/a.mp4"}},
        {"RecordFileEnded", {0, 10, 20}, {"/rec/x.mp4"}},
        {"RecordError", {-5, 1, 2}, {"/rec/y.avi"}},
        {"RecordFileSplit", {2}, {"base", "done1.mp4", "next2.mp4"}},
        {"OutgoingRate", {6, 1, 2, 3, 4, 1200, 28, 31, 38500}, {}}, // word 3 = 270532
        {"OutgoingRate", {6, 64, 65, 127, 63, 0, 0, 0, 0}, {}},     // each rate masked to 6 bits
        {"ProtectionRate", {6, 900, 1000000, 800000, 50000, 150000}, {}},
        {"SendCodecSize", {6, 640, 480}, {}},
        {"InformExternalEncodeSize", {0x12345, 320, 240}, {}}, // the capture id cut to 16 bits
        {"SendSvcLevel", {6, 1280, 720, 3, 1, 2, 3, 0}, {}},
        {"CodecError", {6, -1, 9}, {}},
        {"CodecError", {6, -2, 0x1FF}, {}},
        {"CodecError", {6, -3, 77}, {}},
        {"CodecError", {6, -4, 1}, {}}, // other errors post nothing
        {"CodecError", {6, 0, 0}, {}},
        {"CapturedFrameRate", {4098, 25}, {}},
        {"CapturedFrameRate", {-2, 15}, {}}, // a signed 64-bit id
        {"InformActualCaptureSize", {0x11002, 1920, 1080}, {}},
        {"ImageRotationChanged", {7, 11, 12, 0, 0}, {}},
        {"ImageRotationChanged", {7, 11, 12, 90, 1}, {}},
        {"ImageRotationChanged", {7, 11, 12, 180, 0}, {}},
        {"ImageRotationChanged", {7, 11, 12, 270, 1}, {}},
        {"RenderFrameRate", {7, 30}, {}},
        {"RenderDiscontinuity", {7, 100, 900}, {}},
        {"PacketTimeout", {8, 0}, {}},
        {"PacketTimeout", {8, 1}, {}},
        {"PacketTimeout", {8, 2}, {}},
        {"PacketTimeout", {8, 3}, {}},
        {"PacketTimeout", {8, 4}, {}},
        {"PacketTimeout", {8, 5}, {}}, // no message
        {"PerformanceAlarm", {80}, {}},
        {"OnRtpExtRotationSupportedOrNot", {1}, {}},
        {"IncomingSSRCChanged", {1, 1234}, {}},
        {"IncomingCSRCChanged", {1, 99}, {}},
        {"RecordFileBegin", {}, {"/rec/z.mp4"}},
        {"CameraOveruseAlert", {}, {}},
        {"BrightnessAlarm", {4097}, {}},
        {"NoPictureAlarm", {4097}, {}},
        {"OnPeriodicDeadOrAlive", {1}, {}},
        {"Decode", {1}, {}},
    };
    std::string input;
    for (const Case &c : cases)
        input += json(c);
    auto model = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_obs_model.py"), input);
    ASSERT_EQ(model.exitCode, 0);
    std::vector<std::string> want;
    std::istringstream lines(model.out);
    for (std::string l; std::getline(lines, l);)
        want.push_back(l);
    ASSERT_EQ(want.size(), cases.size());

    log_.clear();
    for (size_t i = 0; i < cases.size(); i++) {
        call(eng, cases[i]);
        marker(i);
    }
    ASSERT_TRUE(eng->waitMarkers(cases.size()));
    std::vector<Got> got = eng->take();
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(std::to_string(i) + " " + cases[i].op);
        std::vector<Got> mine;
        for (; at < got.size() && got[at].type != kMarker; at++)
            mine.push_back(got[at]);
        ASSERT_LT(at, got.size());
        EXPECT_EQ(got[at++].obj, i);
        if (want[i] == "none") {
            EXPECT_TRUE(mine.empty());
            continue;
        }
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(std::to_string(mine[0].type) + " " + hex(mine[0].bytes), want[i]);
        const bool heap = std::string("RtcpApp PlayFileBegin PlayFileEnded RecordFileEnded RecordError "
                                      "RecordFileSplit")
                              .find(cases[i].op) != std::string::npos;
        EXPECT_EQ(mine[0].obj, heap ? 1u : 0u) << "carrier";
        if (mine[0].type == MVDW_MSG_RECV_CODEC) {
            EXPECT_EQ(mine[0].tableName, cases[i].s[0] == "H264" ? "H264" : "");
        }
    }
    // The three posting errors are logged, the others not.
    size_t logged = 0;
    for (const auto &l : log_.lines())
        if (l.module == "MVD" && l.text.find("CodecError") != std::string::npos) {
            EXPECT_EQ(l.text, "CodecError");
            EXPECT_EQ(l.level, uint32_t{ZOS_LOG_LEVEL_INFO});
            logged++;
        }
    EXPECT_EQ(logged, 3u);
}

// A held task lets the 200-message queue fill: the refused file notices are
// freed by the poster (the sanitizer build's leak check sees any that is
// not), and every accepted one arrives once the task runs again.
TEST_F(MvdwObsTest, APostTheQueueRefusesFreesItsObject)
{
    eng->keep = false;
    eng->setHold(true);
    marker(0); // taken by the task, which now waits
    const int kPosts = 400;
    log_.clear();
    for (int i = 0; i < kPosts; i++) {
        static_cast<ruvedor::ViEFileObserver *>(eng)->PlayFileEnded(4097, "/clips/a-long-enough-name.mp4", i);
        static_cast<ruvedor::ViERTCPObserver *>(eng)->OnApplicationDataReceived(1, 2, 3,
                                                                                 reinterpret_cast<const uint8_t *>("abc"), 3);
    }
    size_t refused = 0;
    for (const auto &l : log_.lines())
        refused += l.text.find("ModPostMsg") != std::string::npos;
    EXPECT_GT(refused, 0u);
    eng->keep = true;
    eng->setHold(false);
    marker(1);
    ASSERT_TRUE(eng->waitMarkers(2));
    std::vector<Got> got = eng->take();
    size_t received = 0;
    for (const Got &g : got)
        received += g.type != kMarker;
    EXPECT_EQ(received + refused, size_t{2 * kPosts});
}

// Layout items: id, four values, name; what the application saw and left.
std::vector<std::string> g_layoutSeen;
int layoutCb(uint32_t a, uint32_t b, struct tagMVD_LAYOUT_ITEM *items, int count, int mode)
{
    g_layoutSeen.push_back(std::to_string(a) + "x" + std::to_string(b) + " n" + std::to_string(count) + " m" +
                           std::to_string(mode));
    for (int i = 0; i < count; i++) {
        g_layoutSeen.push_back(std::to_string(items[i].iSrcId) + ":" + (items[i].pcName ? items[i].pcName : "null"));
        items[i].iX = 10 * i; // placed by the application
    }
    return 7;
}

TEST_F(MvdwObsTest, LayoutNamesChannelAndCaptureSourcesAndReturnsTheApplicationsResult)
{
    ASSERT_NE(stream(3, "merged"), nullptr);
    ASSERT_NE(stream(4, "alice"), nullptr);
    mgr->astCapturer[0] = {};
    mgr->astCapturer[5].dwCaptureId = 4099;
    std::snprintf(mgr->astCapturer[5].acName, sizeof(mgr->astCapturer[5].acName), "%s", "camera-front");
    const char *keep = "kept";
    using Item = ruvedor::ViELayout::Item;
    auto *lay = static_cast<ruvedor::ViELayout *>(eng);

    // Without a callback: -1; an unknown channel: -22103.
    Item one[1] = {{4, 0, 0, 320, 240, 0, keep}};
    EXPECT_EQ(lay->Layout(3, 640, 480, one, 1, 0), -1);
    mgr->pfnLayout = layoutCb;
    EXPECT_EQ(lay->Layout(9, 640, 480, one, 1, 0), MVD_ERR_STRM_ID);
    EXPECT_TRUE(g_layoutSeen.empty());

    Item items[] = {
        {4, 0, 0, 320, 240, 0, keep},    // a channel with a stream: its name
        {5, 0, 0, 320, 240, 0, keep},    // a channel without: unchanged
        {4099, 0, 0, 320, 240, 0, keep}, // a capture in the table: its name
        {4100, 0, 0, 320, 240, 0, keep}, // a capture not in it: unchanged
        {0, 0, 0, 320, 240, 0, keep},    // skipped: no source
        {4, 0, 0, 0, 240, 0, keep},      // skipped: no width
        {4099, 0, 0, 320, 0, 0, keep},   // skipped: no height
    };
    EXPECT_EQ(lay->Layout(3, 1280, 720, items, 7, 2), 7);
    EXPECT_EQ(g_layoutSeen, (std::vector<std::string>{"1280x720 n7 m2", "4:alice", "5:kept", "4099:camera-front",
                                                      "4100:kept", "0:kept", "4:kept", "4099:kept"}));
    // What the application placed reaches the engine's items.
    EXPECT_EQ(items[2].x, 20);
    EXPECT_STREQ(items[2].name, "camera-front");

    // No environment at all: -22006.
    g_layoutSeen.clear();
    closeAll();
    Mvd_TaskStop();
    ObsEngine alone;
    ST_MVD_CFG *cfg = Mvd_CfgLocate();
    auto born = cfg->stTbl.pfnEnvBorn;
    cfg->stTbl.pfnEnvBorn = nullptr;
    EXPECT_EQ(static_cast<ruvedor::ViELayout *>(&alone)->Layout(3, 640, 480, one, 1, 0), MVD_ERR_NO_ENV);
    cfg->stTbl.pfnEnvBorn = born;
}

int levelCb(void *, struct tagMVD_LEVEL_ITEM *, int)
{
    return 0;
}

TEST_F(MvdwObsTest, RequestLevelResolvesItsItemsAndPostsThemWithTheStreamId)
{
    ST_MVDW_STRM *sender = stream(3, "sender");
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(stream(4, "bob"), nullptr);
    using LvlItem = ruvedor::ViELayout::LvlItem;
    auto *lay = static_cast<ruvedor::ViELayout *>(eng);
    LvlItem items[] = {{4, 2}, {5, 3}, {300, 2}, {0, 1}, {4, 0}};
    EXPECT_EQ(lay->RequestLevel(3, items, 5), -1); // no level callback
    EXPECT_EQ(lay->RequestLevel(9, items, 5), MVD_ERR_STRM_ID);
    sender->pfnRequestLvl = levelCb;
    EXPECT_EQ(lay->RequestLevel(3, items, 5), 0);
    EXPECT_EQ(lay->RequestLevel(3, nullptr, 0), 0); // an empty request still reaches the task
    marker(0);
    ASSERT_TRUE(eng->waitMarkers(1));
    std::vector<Got> got = eng->take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, uint32_t{MVDW_MSG_REQUEST_LEVEL});
    EXPECT_EQ(got[0].obj, sender->dwId);
    ASSERT_EQ(got[0].bytes.size(), 5 * sizeof(ST_MVD_LEVEL_ITEM));
    const auto *l = reinterpret_cast<const ST_MVD_LEVEL_ITEM *>(got[0].bytes.data());
    std::vector<std::string> seen;
    for (int i = 0; i < 5; i++)
        seen.push_back(std::to_string(l[i].iSrcId) + "/" + std::to_string(l[i].iLevel) + ":" +
                       (l[i].pcName ? l[i].pcName : "null"));
    // Named, unknown channel, a source above 255 at level 0, two skipped.
    EXPECT_EQ(seen, (std::vector<std::string>{"4/2:bob", "5/3:null", "300/0:null", "0/1:null", "4/0:null"}));
    EXPECT_EQ(got[1].type, uint32_t{MVDW_MSG_REQUEST_LEVEL});
    EXPECT_TRUE(got[1].bytes.empty());
    EXPECT_EQ(lay->RequestLevel(3, items, -1), MVD_ERR_PARM);
    EXPECT_EQ(lay->RequestLevel(3, nullptr, 2), MVD_ERR_PARM);
}

TEST_F(MvdwObsTest, NetworkStatusGoesIntoTheStreamsPairAtOnce)
{
    ST_MVDW_STRM *s = stream(6, "net");
    ASSERT_NE(s, nullptr);
    auto *net = static_cast<ruvedor::ViENetworkObserver *>(eng);
    net->NetwStatusReport(6, 11, 22);
    // The pair holds status2, then status1.
    EXPECT_EQ(s->iSendNetwStatus, 22);
    EXPECT_EQ(s->iRecvNetwStatus, 11);
    net->NetwStatusReport(7, 1, 2); // no stream on that channel
    EXPECT_EQ(s->iSendNetwStatus, 22);
    EXPECT_EQ(s->iRecvNetwStatus, 11);
    marker(0);
    ASSERT_TRUE(eng->waitMarkers(1));
    EXPECT_EQ(eng->take().size(), 1u); // nothing posted
}

TEST_F(MvdwObsTest, TraceLinesGoToTheMmeLogWhateverTheirLevel)
{
    ASSERT_EQ(Mme_OpenLogFile(), 0);
    auto *trace = static_cast<ruvedor::TraceCallback *>(eng);
    std::string want;
    // The engine's length counts the terminator; the log writer flushes every tenth line.
    for (int i = 0; i < 10; i++) {
        std::string line = "engine trace " + std::to_string(i);
        trace->Print(i % 2 ? ruvedor::kTraceWarning : ruvedor::kTraceStateInfo, line.c_str(),
                     static_cast<int>(line.size() + 1));
        trace->Print(ruvedor::kTraceWarning, line.c_str(), 0); // nothing to write
        want += line + "\n";
    }
    std::string log = readFile(dir_.file("log") + "/mme0.log") + readFile(dir_.file("log") + "/mme1.log");
    EXPECT_NE(log.find(want), std::string::npos) << log;
}

// Engine threads call back while streams open and close (the close clears
// the record under the registry's exclusive lock): no torn reads, no crash.
TEST_F(MvdwObsTest, CallbacksOnFourEngineThreadsWhileStreamsOpenAndClose)
{
    eng->keep = false;
    mgr->pfnLayout = [](uint32_t, uint32_t, struct tagMVD_LAYOUT_ITEM *, int, int) { return 0; };
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    auto engineThread = [&](int k) {
        using Item = ruvedor::ViELayout::Item;
        using LvlItem = ruvedor::ViELayout::LvlItem;
        while (!stop) {
            int chn = 1 + (calls++ % 8);
            Item it[2] = {{chn % 8 + 1, 0, 0, 8, 8, 0, nullptr}, {4099, 0, 0, 8, 8, 0, nullptr}};
            LvlItem lv[2] = {{chn % 8 + 1, 1}, {300, 2}};
            static_cast<ruvedor::ViENetworkObserver *>(eng)->NetwStatusReport(chn, k, k);
            static_cast<ruvedor::ViELayout *>(eng)->Layout(chn, 64, 64, it, 2, 0);
            static_cast<ruvedor::ViELayout *>(eng)->RequestLevel(chn, lv, 2);
            static_cast<ruvedor::ViERenderObserver *>(eng)->RenderFrameRate(chn, 30);
            static_cast<ruvedor::ViEFileObserver *>(eng)->PlayFileBegin(chn, "/clips/t.mp4");
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; k++)
        threads.emplace_back(engineThread, k);
    std::vector<ST_MVDW_STRM *> open;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; (calls.load() < 4000 || round < 400) && std::chrono::steady_clock::now() < end; round++) {
        if (open.size() < 8) {
            ST_MVDW_STRM *s = stream(1 + round % 8, "peer");
            if (s) {
                std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
                s->pfnRequestLvl = levelCb;
                open.push_back(s);
            }
        } else {
            std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
            Mvdw_StrmPut(open.front());
            open.erase(open.begin());
        }
        if (round % 8 == 0)
            std::this_thread::yield();
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_GE(calls.load(), 4000);
    marker(0);
    ASSERT_TRUE(eng->waitMarkers(1));
}

} // namespace

} // namespace mvdw_obs_test
