// The stream manager's receive path over the engine double: five speakers
// over four scored slots, the score cap and rules, the muted speaker, the RTP
// hand-off filter, DTMF to the slot's actor, lip sync bound and moved with a
// slot, the playout filters, and the slots' packets through their send callback.
// wexo:sanitize
#include <algorithm>

#include "tests/client/media/stream_manager_fixture.h"

namespace stream_manager_test {
namespace {

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t type = 111)
{
    std::vector<uint8_t> p(20, 0);
    p[0] = 0x80;
    p[1] = type;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return p;
}

class StreamManagerRecv : public StreamManagerTest {
protected:
    int hear(StreamManager &m, const std::string &actor, int times = 1)
    {
        int r = 0;
        auto p = rtp(1, 1, 1);
        for (int i = 0; i < times; ++i)
            r = m.onAudioReceived(actor, p.data(), static_cast<int>(p.size()));
        return r;
    }
    static std::vector<int> scores(StreamManager &m)
    {
        std::vector<int> v;
        for (auto &s : m.slots())
            v.push_back(s.score);
        return v;
    }
    static std::vector<std::string> actors(StreamManager &m)
    {
        std::vector<std::string> v;
        for (auto &s : m.slots())
            v.push_back(s.actorId);
        return v;
    }
};

TEST_F(StreamManagerRecv, FiveSpeakersInTurnOverFourSlots)
{
    StreamManager &m = make();
    for (const char *a : {"ann", "bob", "cid", "dan"})
        hear(m, a);
    EXPECT_EQ(scores(m), (std::vector<int>{147, 148, 149, 150}));
    EXPECT_EQ(dbl().count("Mvc_OpenEL"), 4);
    auto before = m.slots();
    dbl().take();
    // The fifth speaker takes the lowest slot after the -1 of its packet: ann's.
    dbl().setResult("Mvc_TptRecvData", 7);
    EXPECT_EQ(hear(m, "eve"), 7);
    EXPECT_EQ(actors(m), (std::vector<std::string>{"eve", "bob", "cid", "dan"}));
    EXPECT_EQ(scores(m), (std::vector<int>{150, 147, 148, 149}));
    EXPECT_EQ(m.slots()[0].channel, before[0].channel) << "the slot keeps its channel";
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvc_TptRecvData(" + std::to_string(before[0].channel) +
                                                      ",p,20)"}))
        << "no channel is opened after the fourth";
}

TEST_F(StreamManagerRecv, ScoreRulesAndTheCap)
{
    StreamManager &m = make();
    hear(m, "ann");
    hear(m, "bob");
    EXPECT_EQ(scores(m), (std::vector<int>{149, 150, 0, 0})) << "slots at 0 stay at 0";
    hear(m, "ann", 2);
    EXPECT_EQ(scores(m), (std::vector<int>{155, 148, 0, 0}));
    hear(m, "ann", 2000);
    EXPECT_EQ(scores(m)[0], 3002) << "+3 while at most 2999";
    hear(m, "bob");
    EXPECT_EQ(scores(m)[0], 3001);
    hear(m, "ann", 5);
    EXPECT_EQ(scores(m)[0], 3001) << "above 2999 nothing is added";
}

TEST_F(StreamManagerRecv, MutedSpeakerDropsPackets)
{
    StreamManager &m = make();
    hear(m, "ann");
    m.setSpkMute(true);
    dbl().take();
    dbl().setResult("Mvc_TptRecvData", 5);
    EXPECT_EQ(hear(m, "ann"), 0);
    EXPECT_EQ(hear(m, "bob"), 0);
    EXPECT_EQ(scores(m), (std::vector<int>{150, 0, 0, 0}));
    EXPECT_TRUE(dbl().take().empty());
    m.setSpkMute(false);
    EXPECT_EQ(hear(m, "ann"), 5);
}

TEST_F(StreamManagerRecv, HandOffFiltersRepeatsAndControlPackets)
{
    StreamManager &m = make(true);
    handedLengths().clear();
    struct Row {
        std::vector<uint8_t> packet;
        bool forwarded;
        const char *why;
    } rows[] = {
        {rtp(10, 1000, 0xA), true, "first SSRC"},
        {rtp(10, 1000, 0xA), false, "repeat"},
        {rtp(11, 1000, 0xA), true, "greater sequence number"},
        {rtp(5, 1160, 0xA), true, "later timestamp"},
        {rtp(5, 1160, 0xA), false, "repeat again"},
        {rtp(5, 1160, 0xB), true, "new SSRC"},
        {rtp(6, 1200, 0xB, 200), false, "sender report"},
        {rtp(6, 1200, 0xB, 192), false, "FIR"},
        {rtp(6, 1200, 0xB, 207), false, "feedback type 207"},
        {std::vector<uint8_t>(11, 0x80), false, "short"},
    };
    auto v1 = rtp(7, 1300, 0xB);
    v1[0] = 0x40;
    for (Row &r : rows) {
        handedLengths().clear();
        int n = m.onAudioReceived("ann", r.packet.data(), static_cast<int>(r.packet.size()));
        EXPECT_EQ(!handedLengths().empty(), r.forwarded) << r.why;
        EXPECT_EQ(n, r.forwarded ? static_cast<int>(r.packet.size()) : 0) << r.why;
    }
    handedLengths().clear();
    EXPECT_EQ(m.onAudioReceived("ann", v1.data(), static_cast<int>(v1.size())), 0);
    EXPECT_TRUE(handedLengths().empty()) << "not RTP version 2";
    EXPECT_TRUE(dbl().take().empty()) << "no voice channel in hand-off mode";
}

struct Dtmf {
    std::vector<std::string> got;
    static void cb(void *cookie, const char *actor, int digit, bool end, bool inband)
    {
        static_cast<Dtmf *>(cookie)->got.push_back(std::string(actor) + ":" + std::to_string(digit) + ":" +
                                                   (end ? "e" : "-") + (inband ? "i" : "o"));
    }
};

TEST_F(StreamManagerRecv, DtmfReachesOnlyTheSlotsActor)
{
    StreamManager &m = make();
    Dtmf d;
    m.DtmfAddCallback(&d, Dtmf::cb);
    hear(m, "ann");
    hear(m, "bob");
    ST_MVC_EVNT_DTMF e{};
    e.stHdr.iType = MVC_EVNT_DTMF;
    e.stHdr.iLen = 24;
    e.stHdr.iStrmId = static_cast<int32_t>(m.slots()[1].channel);
    e.iEvent = 5;
    e.bEnd = 1;
    e.bInband = 0;
    tvmc::ProcMvcMessage(&e.stHdr, reinterpret_cast<unsigned long>(&m));
    e.stHdr.iStrmId = 999; // no slot's channel
    tvmc::ProcMvcMessage(&e.stHdr, reinterpret_cast<unsigned long>(&m));
    e.stHdr.iStrmId = static_cast<int32_t>(m.slots()[0].channel);
    e.stHdr.iType = MVC_EVNT_QUALITY;
    tvmc::ProcMvcMessage(&e.stHdr, reinterpret_cast<unsigned long>(&m));
    e.stHdr.iType = MVC_EVNT_DTMF;
    e.bEnd = 0;
    e.bInband = 7;
    tvmc::ProcMvcMessage(&e.stHdr, reinterpret_cast<unsigned long>(&m));
    EXPECT_EQ(d.got, (std::vector<std::string>{"bob:5:eo", "ann:5:-i"}));
}

TEST_F(StreamManagerRecv, LipSyncBindsAndMovesWithTheSlot)
{
    StreamManager &m = make();
    hear(m, "ann");
    const int64_t annVideo = m.getVideoChannel("ann", false, sendCb, 0, false);
    const std::string annVoice = std::to_string(m.slots()[0].channel);
    dbl().take();
    m.SetAudioVideoSync(true);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetAudioSync(" + std::to_string(annVideo) + "," +
                                                      annVoice + ")"}));
    // A video opened while on is bound at once.
    hear(m, "bob");
    const std::string bobVoice = std::to_string(m.slots()[1].channel);
    dbl().take();
    const int64_t bobVideo = m.getVideoChannel("bob", false, sendCb, 0, false);
    auto calls = dbl().take();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "Mvd_SetAudioSync(" + std::to_string(bobVideo) + "," + bobVoice + ")"),
              calls.end());
    // cid and dan fill the slots; eve takes over ann's: ann unbound, eve bound (no video: logged, 0).
    hear(m, "cid");
    hear(m, "dan");
    dbl().take();
    hear(m, "eve");
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetAudioSync(" + std::to_string(annVideo) + ",0)",
                                                      "Mvc_TptRecvData(" + annVoice + ",p,20)"}));
    m.SetAudioVideoSync(false);
    calls = dbl().take();
    EXPECT_EQ(calls.size(), 2u) << "every receive video unbound";
    EXPECT_EQ(m.VideoSetSync("", 3, false), -1);
}

struct Played {
    std::vector<std::string> got;
    static void manager(void *cookie, const char *actor, uint8_t *samples, int bytes, int rate, int stereo)
    {
        samples[0] = 42;
        static_cast<Played *>(cookie)->got.push_back(std::string(actor) + " " + std::to_string(bytes) + " " +
                                                     std::to_string(rate) + " " + std::to_string(stereo));
    }
    static std::vector<std::string> &global()
    {
        static std::vector<std::string> g;
        return g;
    }
    static void process(const char *actor, uint8_t *, int bytes, int, int)
    {
        global().push_back(std::string(actor) + " " + std::to_string(bytes));
    }
};

TEST_F(StreamManagerRecv, PlayoutFiltersByTheSlotOfTheChannel)
{
    StreamManager &m = make();
    Played p;
    m.SetPlayoutFilter(&p, Played::manager);
    hear(m, "ann");
    const uint32_t ann = m.slots()[0].channel;
    auto calls = dbl().take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Mvc_SetPlayoutFilter(" + std::to_string(ann) + ",fn,w)"),
              calls.end());
    int16_t samples[160] = {};
    StreamManager::playoutFilter2(reinterpret_cast<unsigned long>(&m), ann, samples, 320, 16000, 0);
    StreamManager::playoutFilter2(reinterpret_cast<unsigned long>(&m), ann + 50, samples, 320, 16000, 0);
    EXPECT_EQ(p.got, (std::vector<std::string>{"ann 320 16000 0"}));
    EXPECT_EQ(reinterpret_cast<uint8_t *>(samples)[0], 42) << "the filter may change the samples";

    // Through the engine's call of the installed filter and cookie.
    EXPECT_TRUE(dbl().playout(ann, samples, 320, 8000, 1));
    EXPECT_EQ(p.got.back(), "ann 320 8000 1");

    // With the process-wide filter set, a slot opened later uses it, bound to its slot.
    Played::global().clear();
    StreamManager::SetGlobalPlayoutFilter(Played::process);
    hear(m, "bob");
    const uint32_t bob = m.slots()[1].channel;
    p.got.clear();
    EXPECT_TRUE(dbl().playout(bob, samples, 640, 16000, 0));
    EXPECT_EQ(Played::global(), (std::vector<std::string>{"bob 640"}));
    EXPECT_TRUE(p.got.empty());
    // ann is heard on, cid and dan fill the free slots, eve takes the lowest: bob's.
    hear(m, "ann", 3);
    hear(m, "cid");
    hear(m, "dan");
    hear(m, "eve");
    ASSERT_EQ(m.slots()[1].actorId, "eve");
    EXPECT_TRUE(dbl().playout(bob, samples, 640, 16000, 0));
    EXPECT_EQ(Played::global().back(), "eve 640") << "the slot's actor of now";
}

int g_sent = 0;
void *g_sentUser = nullptr;
int countingSend(uint32_t, void *user, const uint8_t *, int length, int isRtp, uint32_t)
{
    g_sent += length * (isRtp ? 1 : 0);
    g_sentUser = user;
    return 0;
}

TEST_F(StreamManagerRecv, SlotPacketsGoThroughTheMediaClientsCallback)
{
    StreamManager &m = make();
    m.SetAudioSendCallback(countingSend);
    hear(m, "ann");
    g_sent = 0;
    EXPECT_EQ(dbl().sendRtp(false, m.slots()[0].channel, 1, 160, 9, 40), 0);
    EXPECT_EQ(g_sent, 52);
    EXPECT_EQ(g_sentUser, &user_) << "the engine user given to init";
    // The statistics of an actor's slot.
    dbl().setText("Mvc_GetRecvStats", "recv stats");
    EXPECT_STREQ(m.AudioGetRecvStats("ann"), "recv stats");
    EXPECT_EQ(m.AudioGetRecvStats("bob"), nullptr);
    EXPECT_EQ(m.AudioGetRecvStats(""), nullptr);
}

} // namespace
} // namespace stream_manager_test
