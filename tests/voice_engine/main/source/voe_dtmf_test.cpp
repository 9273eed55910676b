// VoEDtmf: the argument and state table; out-of-band events between two
// engines on 127.0.0.1, read back by tshark's RTP-event dissector and by the
// receiver's detection; in-band digits found by spandsp in the receiver's
// decoded audio and by its own detector; local feedback heard on the speaker
// (NumPy's Goertzel) and the microphone muted for the event.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/lo_capture.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/voice_pair.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_network.h"

namespace voe_dtmf_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::VoiceEnd;

// What a detection observer was told, in order.
class Events : public VoETelephoneEventObserver {
public:
    struct Event {
        bool inband;
        int code;
        bool end;
        bool operator==(const Event&) const = default;
    };
    void OnReceivedTelephoneEventInband(int, int code, bool end) override { add({true, code, end}); }
    void OnReceivedTelephoneEventOutOfBand(int, int code, bool end) override { add({false, code, end}); }
    std::vector<Event> get()
    {
        std::lock_guard<std::mutex> l(m);
        return seen;
    }
    size_t ends()
    {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (const Event& e : seen)
            n += e.end;
        return n;
    }

private:
    void add(Event e)
    {
        std::lock_guard<std::mutex> l(m);
        seen.push_back(e);
    }
    std::mutex m;
    std::vector<Event> seen;
};

class NullWire : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// One engine, one channel on an external transport, driven through the
// device callbacks as the audio device would drive it.
struct DtmfEngine {
    DtmfEngine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        dtmf = VoEDtmf::GetInterface(engine);
        net = VoENetwork::GetInterface(engine);
        xmedia = VoEExternalMedia::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        ch = base->CreateChannel();
        EXPECT_EQ(0, net->RegisterExternalTransport(ch, wire));
    }
    ~DtmfEngine()
    {
        base->DeleteChannel(ch);
        xmedia->Release();
        net->Release();
        dtmf->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    AudioTransport& transport() { return *static_cast<VoiceEngineImpl*>(engine); }
    // 10 ms of a 700 Hz microphone tone at 8 kHz.
    void capture()
    {
        int16_t mic[80];
        for (int i = 0; i < 80; ++i, ++micN)
            mic[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 700.0 * micN / 8000));
        uint32_t newLevel = 0;
        ASSERT_EQ(0, transport().RecordedDataIsAvailable(mic, 80, 2, 1, 8000, 0, 0, 0, newLevel));
    }
    // 10 ms of the speaker at 8 kHz, appended to `speaker`.
    void play()
    {
        int16_t out[80] = {};
        uint32_t n = 0;
        ASSERT_EQ(0, transport().NeedMorePlayData(80, 2, 1, 8000, out, n));
        speaker.insert(speaker.end(), out, out + 80);
    }

    RecordingAdm adm;
    NullWire wire;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoEDtmf* dtmf = nullptr;
    VoENetwork* net = nullptr;
    VoEExternalMedia* xmedia = nullptr;
    int ch = -1;
    long micN = 0;
    std::vector<int16_t> speaker;
};

TEST(VoEDtmf, ArgumentsAndStates)
{
    DtmfEngine e;
    // Before sending.
    EXPECT_EQ(-1, e.dtmf->SendTelephoneEvent(e.ch, 1, true, 160, 10));
    EXPECT_EQ(23027, e.base->LastError());
    ASSERT_EQ(0, e.base->StartSend(e.ch));

    struct Case {
        int code;
        bool outOfBand;
        int lengthMs;
        int attenuationDb;
        int error;  // 0: accepted
    };
    const Case cases[] = {
        {16, false, 160, 10, 23005},   {16, true, 160, 10, 0},      {255, true, 160, 10, 0},
        {256, true, 160, 10, 23005},   {-1, true, 160, 10, 23005},  {1, true, 99, 10, 23005},
        {1, true, 100, 10, 0},         {1, false, 60000, 10, 0},    {1, true, 60001, 10, 23005},
        {1, true, 160, 36, 0},         {1, true, 160, 37, 23005},   {1, false, 160, -1, 23005},
    };
    for (const Case& c : cases) {
        e.base->LastError();
        const int r = e.dtmf->SendTelephoneEvent(e.ch, c.code, c.outOfBand, c.lengthMs, c.attenuationDb);
        EXPECT_EQ(c.error ? -1 : 0, r) << c.code << " " << c.outOfBand << " " << c.lengthMs << " " << c.attenuationDb;
        EXPECT_EQ(c.error, e.base->LastError()) << c.code << " " << c.lengthMs << " " << c.attenuationDb;
    }
    // The in-band queue holds 20; the one accepted above is the first.
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(0, e.dtmf->SendTelephoneEvent(e.ch, 3, false, 100, 10)) << i;
    EXPECT_EQ(-1, e.dtmf->SendTelephoneEvent(e.ch, 3, false, 100, 10));
    EXPECT_EQ(23036, e.base->LastError());
    // Out of band the RTP module's queue of 20 likewise.
    int accepted = 0;
    for (int i = 0; i < 25 && e.dtmf->SendTelephoneEvent(e.ch, 4, true, 100, 10) == 0; ++i)
        ++accepted;
    EXPECT_EQ(23224, e.base->LastError());
    EXPECT_LE(accepted, 20);

    unsigned char pt = 0;
    EXPECT_EQ(0, e.dtmf->GetSendTelephoneEventPayloadType(e.ch, pt));
    EXPECT_EQ(108, pt);  // the codec database's, registered at Init
    EXPECT_EQ(-1, e.dtmf->SetSendTelephoneEventPayloadType(e.ch, 128));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(0, e.dtmf->SetSendTelephoneEventPayloadType(e.ch, 127));
    EXPECT_EQ(0, e.dtmf->GetSendTelephoneEventPayloadType(e.ch, pt));
    EXPECT_EQ(127, pt);

    bool on = false;
    EXPECT_EQ(0, e.dtmf->SetDtmfPlayoutStatus(e.ch, true));
    EXPECT_EQ(0, e.dtmf->GetDtmfPlayoutStatus(e.ch, on));
    EXPECT_TRUE(on);
    EXPECT_EQ(0, e.dtmf->SetDtmfPlayoutStatus(e.ch, false));
    EXPECT_EQ(0, e.dtmf->GetDtmfPlayoutStatus(e.ch, on));
    EXPECT_FALSE(on);

    bool feedback = false, direct = true;
    EXPECT_EQ(0, e.dtmf->GetDtmfFeedbackStatus(feedback, direct));
    EXPECT_TRUE(feedback);
    EXPECT_FALSE(direct);

    // Detection: an unknown method stores nothing; status without detection
    // leaves the method alone.
    Events events;
    bool enabled = true;
    TelephoneEventDetectionMethods method = kInAndOutOfBand;
    EXPECT_EQ(0, e.dtmf->GetTelephoneEventDetectionStatus(e.ch, enabled, method));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(kInAndOutOfBand, method);
    EXPECT_EQ(-1, e.dtmf->RegisterTelephoneEventDetection(e.ch, static_cast<TelephoneEventDetectionMethods>(3), events));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(0, e.dtmf->RegisterTelephoneEventDetection(e.ch, kOutOfBand, events));
    EXPECT_EQ(-1, e.dtmf->RegisterTelephoneEventDetection(e.ch, kInBand, events));
    EXPECT_EQ(23088, e.base->LastError());
    EXPECT_EQ(0, e.dtmf->GetTelephoneEventDetectionStatus(e.ch, enabled, method));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(kOutOfBand, method);
    EXPECT_EQ(0, e.dtmf->DeRegisterTelephoneEventDetection(e.ch));
    EXPECT_EQ(0, e.dtmf->DeRegisterTelephoneEventDetection(e.ch));
    EXPECT_EQ(23088, e.base->LastError());

    // Local tones need a playing device.
    EXPECT_EQ(-1, e.dtmf->PlayDtmfTone(1, 200, 10));
    EXPECT_EQ(23100, e.base->LastError());
    EXPECT_EQ(-1, e.dtmf->StartPlayingDtmfTone(1, 10));
    EXPECT_EQ(23100, e.base->LastError());
    ASSERT_EQ(0, e.base->StartPlayout(e.ch));
    EXPECT_EQ(-1, e.dtmf->PlayDtmfTone(16, 200, 10));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(-1, e.dtmf->PlayDtmfTone(1, 99, 10));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(0, e.dtmf->PlayDtmfTone(1, 200, 10));

    // Unknown channel, uninitialised engine.
    EXPECT_EQ(-1, e.dtmf->SendTelephoneEvent(e.ch + 7, 1));
    EXPECT_EQ(23002, e.base->LastError());
    e.base->StopSend(e.ch);
    e.base->StopPlayout(e.ch);
    e.base->Terminate();
    EXPECT_EQ(-1, e.dtmf->SetSendTelephoneEventPayloadType(e.ch, 101));
    EXPECT_EQ(23026, e.base->LastError());
}

// The blocks of 10 ms in which NumPy's Goertzel finds the DTMF pair of
// `digit` (row, column Hz) well above the other pairs: "first last count".
std::string toneBlocks(const std::vector<int16_t>& samples, int low, int high)
{
    const char* program = R"(
import sys, numpy as np
x = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').astype(float)
low, high = float(sys.argv[1]), float(sys.argv[2])
def power(b, f):
    k = 2 * np.cos(2 * np.pi * f / 8000)
    s1 = s2 = 0.0
    for v in b:
        s1, s2 = v + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2
hits = [i for i in range(len(x) // 80)
        if min(power(x[80*i:80*i+80], low), power(x[80*i:80*i+80], high)) > 1e9]
print(hits[0] if hits else -1, hits[-1] if hits else -1, len(hits))
)";
    std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    auto r = wexo::test::runPython(program, {std::to_string(low), std::to_string(high)}, raw);
    EXPECT_EQ(0, r.exitCode);
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}

// The send frames as the channel encodes them.
class MicHook : public VoEMediaProcess {
public:
    void Process(int, ProcessingTypes, int16_t audio10ms[], int length, int, int) override
    {
        int peak = 0;
        for (int i = 0; i < length; ++i)
            peak = std::max(peak, std::abs(int(audio10ms[i])));
        peaks.push_back(peak);
    }
    std::vector<int> peaks;
};

TEST(VoEDtmf, LocalFeedback)
{
    // Digit 5 is 770 + 1336 Hz; 400 ms out of band gives a 320 ms local
    // tone.
    for (bool direct : {true, false}) {
        DtmfEngine e;
        MicHook mic;
        ASSERT_EQ(0, e.xmedia->RegisterExternalMediaProcessing(e.ch, kRecordingPerChannel, mic));
        ASSERT_EQ(0, e.base->StartSend(e.ch));
        ASSERT_EQ(0, e.dtmf->SetDtmfFeedbackStatus(true, direct));
        for (int i = 0; i < 5; ++i) {
            e.capture();
            e.play();
        }
        ASSERT_EQ(0, e.dtmf->SendTelephoneEvent(e.ch, 5, true, 400, 10));
        // Ten blocks of playout before the next microphone block: only
        // direct feedback sounds before the event goes out.
        for (int i = 0; i < 10; ++i)
            e.play();
        for (int i = 0; i < 60; ++i) {
            e.capture();
            e.play();
        }
        const std::string heard = toneBlocks(e.speaker, 770, 1336);
        if (direct) {
            EXPECT_EQ("5 36 32", heard);
            // Muted for 400 ms from the request: the first 40 microphone
            // blocks after it are silent, then the microphone is back.
            ASSERT_EQ(size_t(65), mic.peaks.size());
            for (size_t i = 0; i < 5; ++i)
                EXPECT_GT(mic.peaks[i], 1000) << i;
            for (size_t i = 5; i < 45; ++i)
                EXPECT_EQ(0, mic.peaks[i]) << i;
            for (size_t i = 45; i < 65; ++i)
                EXPECT_GT(mic.peaks[i], 1000) << i;
        } else {
            // The tone starts with the first microphone block, when the
            // RTP module starts the event; the microphone is not muted.
            EXPECT_EQ("15 46 32", heard);
            for (int peak : mic.peaks)
                EXPECT_GT(peak, 1000);
        }
        e.base->StopSend(e.ch);
    }
    // Feedback off, or an event that is no digit: no local tone.
    for (int code : {5, 16}) {
        DtmfEngine e;
        ASSERT_EQ(0, e.base->StartSend(e.ch));
        ASSERT_EQ(0, e.dtmf->SetDtmfFeedbackStatus(code == 16, false));
        ASSERT_EQ(0, e.dtmf->SendTelephoneEvent(e.ch, code, true, 400, 10));
        for (int i = 0; i < 50; ++i) {
            e.capture();
            e.play();
        }
        EXPECT_EQ("-1 -1 0", toneBlocks(e.speaker, 770, 1336)) << code;
        e.base->StopSend(e.ch);
    }
}

// Two engines on 127.0.0.1: A sends, B receives and detects.
struct LoopbackPair {
    LoopbackPair()
    {
        portA = wexo::test::voe::bindLoopback(a);
        portB = wexo::test::voe::bindLoopback(b);
        EXPECT_GT(portA, 0);
        EXPECT_GT(portB, 0);
        EXPECT_EQ(0, a.ch->SetSendDestination(uint16_t(portB), "127.0.0.1", -1, uint16_t(portB + 1)));
        EXPECT_EQ(0, b.ch->SetSendDestination(uint16_t(portA), "127.0.0.1", -1, uint16_t(portA + 1)));
        dtmfA = VoEDtmf::GetInterface(a.engine);
        dtmfB = VoEDtmf::GetInterface(b.engine);
        EXPECT_EQ(0, a.base->StartReceive(a.id));
        EXPECT_EQ(0, b.base->StartReceive(b.id));
        EXPECT_EQ(0, a.base->StartSend(a.id));
        wexo::test::voe::receiveOnlyFrom(b, a);
        EXPECT_EQ(0, b.ch->StartPlayout());
        // Room for a late socket or test thread on a loaded machine: the
        // tones are not cut by concealment.
        EXPECT_EQ(0, b.ch->SetMinimumPlayoutDelay(100));
    }
    ~LoopbackPair()
    {
        a.base->StopSend(a.id);
        b.ch->StopPlayout();
        dtmfA->Release();
        dtmfB->Release();
    }
    // Paces A's microphone and B's playout at 10 ms until `done`; B's
    // decoded audio at 8 kHz is kept.
    bool run(const std::function<bool()>& done, int maxBlocks = 600)
    {
        base = counts();
        for (int n = 0; n < maxBlocks; ++n) {
            a.pushTone(8000, sample);
            sample += 80;
            // B plays only once what A sent has reached it: a late socket
            // thread on a loaded machine would otherwise turn tones into
            // concealment. (For audio only: the repeated end packets of
            // telephone events do not show in B's counters one for one.)
            if (lockstep && !delivered())
                return false;
            AudioFrame f;
            f.sample_rate_hz_ = 8000;
            if (b.ch->GetAudioFrame(-1, f) == 0)
                heard.insert(heard.end(), f.data_, f.data_ + f.samples_per_channel_);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Packets A sent and B received, counted from the start of a run (B's
    // receive restarts between runs in some tests).
    std::pair<uint32_t, uint32_t> counts()
    {
        uint32_t unused = 0, sent = 0, in = 0;
        a.module->DataCountersRTP(&unused, &sent, &unused, &unused);
        b.module->DataCountersRTP(&unused, &unused, &unused, &in);
        return {sent, in};
    }
    bool delivered()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            auto [sent, in] = counts();
            if (in - base.second >= sent - base.first)
                return true;
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "B received " << in - base.second << " of the " << sent - base.first
                              << " packets A sent";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    VoiceEnd a, b;
    std::pair<uint32_t, uint32_t> base;
    bool lockstep = false;
    int portA = -1, portB = -1;
    VoEDtmf* dtmfA = nullptr;
    VoEDtmf* dtmfB = nullptr;
    long sample = 0;
    std::vector<int16_t> heard;
};

TEST(VoEDtmf, OutOfBandOnLoopbackReadByTshark)
{
    wexo::test::TempDir dir;
    LoopbackPair p;
    Events events;
    ASSERT_EQ(0, p.dtmfB->RegisterTelephoneEventDetection(p.b.id, kOutOfBand, events));
    // A's packets to B as they cross lo.
    const uint16_t sentinel = wexo::test::freeLoopbackPort(true);
    const std::string filter =
        "udp and (dst port " + std::to_string(p.portB) + " or port " + std::to_string(sentinel) + ")";
    wexo::test::LoCapture capture(dir.file("lo.pcap"), filter, dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << "dumpcap cannot capture on lo: " << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(dir.file("lo.pcap"), sentinel, "start")) << capture.log();
    // "159#" with the default type, then "0" with 101.
    for (int code : {1, 5, 9, 11})
        ASSERT_EQ(0, p.dtmfA->SendTelephoneEvent(p.a.id, code, true, 160, 12));
    ASSERT_TRUE(p.run([&] { return events.ends() >= 4; }));
    // B takes telephone events on 101 from now on.
    ASSERT_EQ(0, p.b.base->StopReceive(p.b.id));
    ASSERT_EQ(0, p.b.ch->StopPlayout());
    CodecInst te{};
    te.pltype = 101;
    std::strcpy(te.plname, "telephone-event");
    te.plfreq = 8000;
    te.channels = 1;
    ASSERT_EQ(0, p.b.ch->SetRecPayloadType(te)) << p.b.base->LastError();
    ASSERT_EQ(0, p.b.base->StartReceive(p.b.id));
    ASSERT_EQ(0, p.b.ch->StartPlayout());
    ASSERT_EQ(0, p.dtmfA->SetSendTelephoneEventPayloadType(p.a.id, 101));
    ASSERT_EQ(0, p.dtmfA->SendTelephoneEvent(p.a.id, 0, true, 160, 12));
    ASSERT_TRUE(p.run([&] { return events.ends() >= 5; }));
    ASSERT_TRUE(wexo::test::markCaptured(dir.file("lo.pcap"), sentinel, "end")) << capture.log();
    capture.stop();

    // B's observer: each event opens and ends, in order (ends may repeat
    // nothing: the module reports an end once).
    std::vector<int> opened, ended;
    for (const Events::Event& ev : events.get()) {
        EXPECT_FALSE(ev.inband);
        auto& list = ev.end ? ended : opened;
        if (list.empty() || list.back() != ev.code)
            list.push_back(ev.code);
    }
    EXPECT_EQ((std::vector<int>{1, 5, 9, 11, 0}), opened);
    EXPECT_EQ((std::vector<int>{1, 5, 9, 11, 0}), ended);

    // tshark on the capture.
    auto r = wexo::test::runOracle(
        "tshark -n -r " + wexo::test::shellQuote(dir.file("lo.pcap")) + " -d udp.port==" + std::to_string(p.portB) +
        ",rtp -d rtp.pt==108,rtpevent -d rtp.pt==101,rtpevent -Y rtpevent"
        " -T fields -E separator='|' -e rtp.p_type -e rtpevent.event_id -e rtpevent.end_of_event"
        " -e rtpevent.volume -e rtpevent.duration -e rtp.timestamp 2>/dev/null");
    ASSERT_EQ(0, r.exitCode);
    struct Row {
        std::string pt, event;
        bool end;
        std::string volume;
        long duration;
        std::string ts;
    };
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream c(line);
        std::string cell;
        while (std::getline(c, cell, '|'))
            cells.push_back(cell);
        ASSERT_EQ(6u, cells.size()) << line;
        rows.push_back({cells[0], cells[1], cells[2] == "1", cells[3], std::stol(cells[4]), cells[5]});
    }
    // Per event: the steps grow, then three end packets of 1280 units
    // (160 ms at 8 kHz), all with the event's first timestamp.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"108", "1"}, {"108", "5"}, {"108", "9"}, {"108", "11"}, {"101", "0"}};
    size_t i = 0;
    for (const auto& [pt, event] : want) {
        ASSERT_LT(i, rows.size()) << event;
        const std::string ts = rows[i].ts;
        long last = 0;
        int ends = 0;
        for (; i < rows.size() && rows[i].ts == ts; ++i) {
            EXPECT_EQ(pt, rows[i].pt) << event;
            EXPECT_EQ(event, rows[i].event);
            EXPECT_EQ("12", rows[i].volume);
            if (rows[i].end) {
                ++ends;
                EXPECT_EQ(1280, rows[i].duration) << event;
            } else {
                EXPECT_EQ(0, ends) << event;
                EXPECT_GT(rows[i].duration, last) << event;
                last = rows[i].duration;
            }
        }
        EXPECT_EQ(3, ends) << event;
    }
    EXPECT_EQ(rows.size(), i);
}

TEST(VoEDtmf, InbandOnLoopbackFoundBySpandspAndDetection)
{
    LoopbackPair p;
    p.lockstep = true;
    Events events;
    ASSERT_EQ(0, p.dtmfB->RegisterTelephoneEventDetection(p.b.id, kInBand, events));
    for (int code : {1, 5, 9, 11})
        ASSERT_EQ(0, p.dtmfA->SendTelephoneEvent(p.a.id, code, false, 160, 6));
    // The tones, their gaps and the jitter buffer's delay, then 300 ms
    // more so that the last tone is whole in what B heard.
    ASSERT_TRUE(p.run([&] { return events.ends() >= 4; }, 800));
    int tail = 30;
    p.run([&] { return --tail == 0; });
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, p.heard.data(), static_cast<int>(p.heard.size()));
    char digits[64] = {};
    dtmf_rx_get(rx, digits, 63);
    dtmf_rx_free(rx);
    EXPECT_EQ(std::string("159#"), digits);
    std::vector<int> ended;
    for (const Events::Event& ev : events.get()) {
        EXPECT_TRUE(ev.inband);
        if (ev.end)
            ended.push_back(ev.code);
    }
    EXPECT_EQ((std::vector<int>{1, 5, 9, 11}), ended);
}

} // namespace

}  // namespace voe_dtmf_test
