// A call between two externally transported voice streams of the real voice
// engine through Mvc_* only: a tone on the microphone, SRTP as layer 2 of
// the sending stream, the packets decrypted by plain libsrtp (the oracle),
// then handed to the receiving stream, which plays the tone.
// Files over the same engine: a call recorded to WAV (read by soxi, holding
// both talkers), an "AAC-48" recording read by ffprobe, conversions compared
// with sox's, and a sound's end reported through the task.
// wexo:sanitize  (streams closed and reopened under SRTP traffic both ways)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/modules/audio_device/main/source/fake_zez_audio_api.h"

namespace wexo::test {
namespace {

struct Wire {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> packets;
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return packets.size();
    }
    std::vector<uint8_t> at(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return packets[i];
    }
};

int onSend(uint32_t, void *cookie, const uint8_t *data, int len, int rtp, uint32_t)
{
    auto *w = static_cast<Wire *>(cookie);
    if (!rtp)
        return 0;
    std::lock_guard<std::mutex> g(w->mu);
    w->packets.emplace_back(data, data + len);
    return 0;
}

// Share of the signal's energy at f (Hz), by a Goertzel filter.
double toneShare(const std::vector<int16_t> &x, double f, int rate)
{
    double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, e = 0;
    for (int16_t v : x) {
        double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        e += double(v) * v;
    }
    double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return e > 0 ? 2 * p / (e * double(x.size())) : 0;
}

std::string fromHex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

int16_t ulaw(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

class VoiceCallTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr); // the adapter over the real voice engine
        ASSERT_EQ(Mvc_TaskStart(), 0);
    }
    void TearDown() override
    {
        stopLayer();
        MmeTest::TearDown();
    }
    adm::FakeZezAudio zez_;
};

TEST_F(VoiceCallTest, SrtpProtectedPcmuReachesThePeerAndLibsrtpReadsIt)
{
    Wire wa, wb;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_OpenEL(onSend, &wb, 0, &b), 0);
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(0x30 + 7 * i);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_SetSendPayload(b, 0), 0);
    ASSERT_EQ(Mvc_SrtpSetSend(a, 1, 30, 1, 20, 10, key, 3, 3), 0);
    ASSERT_EQ(Mvc_SrtpEnableSend(a, 1), 0);
    ASSERT_EQ(Mvc_SrtpSetRecv(b, 1, 30, 1, 20, 10, key, 3, 3), 0);
    ASSERT_EQ(Mvc_SrtpEnableRecv(b, 1), 0);
    ASSERT_EQ(Mvc_SetRecv(b, 1), 0);
    ASSERT_EQ(Mvc_SetPlay(b, 1), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);

    // One second of 1 kHz at 16 kHz, as the framework delivers it.
    const int rate = 16000;
    std::vector<int16_t> frame(160);
    int t = 0;
    for (int f = 0; f < 100; f++) {
        for (int16_t &v : frame)
            v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * t++ / rate));
        zez_.micData("default", rate, 1, frame.data(), static_cast<int>(frame.size() * 2));
    }
    ASSERT_TRUE(waitFor([&] { return wa.size() >= 40; })) << wa.size();

    std::vector<std::vector<uint8_t>> wire;
    {
        std::lock_guard<std::mutex> g(wa.mu);
        wire = wa.packets;
    }
    std::string input;
    for (const auto &p : wire)
        input += "unprotect rtp " + toHex(std::string(p.begin(), p.end())) + "\n";
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py") + " libsrtp " +
                           toHex(std::string(reinterpret_cast<const char *>(key), 30)),
                       input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream out(r.out);
    std::vector<int16_t> heard;
    int prevSeq = -1;
    for (const auto &p : wire) {
        std::string status, hex;
        ASSERT_TRUE(out >> status >> hex);
        ASSERT_EQ(status, "ok") << hex;
        std::string plain = fromHex(hex);
        ASSERT_EQ(plain.size(), 172u); // 12 header bytes and 20 ms of PCMU
        ASSERT_EQ(p.size(), 182u);     // and the 80-bit tag
        EXPECT_EQ(plain[1] & 0x7F, 0);
        int seq = (uint8_t(plain[2]) << 8) | uint8_t(plain[3]);
        if (prevSeq >= 0) {
            EXPECT_EQ(seq, (prevSeq + 1) & 0xFFFF);
        }
        prevSeq = seq;
        // No plain payload on the wire.
        EXPECT_NE(std::memcmp(plain.data() + 12, p.data() + 12, 160), 0);
        for (size_t i = 12; i < plain.size(); i++)
            heard.push_back(ulaw(uint8_t(plain[i])));
    }
    // The tone went out (past the first packets, while the engine settles).
    std::vector<int16_t> tail(heard.begin() + static_cast<long>(heard.size() / 2), heard.end());
    EXPECT_GT(toneShare(tail, 1000, 8000), 0.9);

    // The peer stream takes them back through its SRTP layer and plays the tone.
    std::vector<int16_t> played;
    std::vector<int16_t> buf(160);
    for (size_t i = 0; i < wire.size(); i++) {
        ASSERT_EQ(Mvc_TptRecvData(b, wire[i].data(), static_cast<int>(wire[i].size())), 0);
        for (int k = 0; k < 2; k++) {
            std::fill(buf.begin(), buf.end(), 0);
            zez_.spkFill("default", rate, 1, buf.data(), static_cast<int>(buf.size() * 2));
            played.insert(played.end(), buf.begin(), buf.end());
        }
    }
    std::vector<int16_t> end(played.begin() + static_cast<long>(played.size() / 2), played.end());
    EXPECT_GT(toneShare(end, 1000, rate), 0.5);
    EXPECT_EQ(Mvc_Close(a), 0);
    EXPECT_EQ(Mvc_Close(b), 0);
}

// RED (RFC 2198) on the engine's send path: every packet goes out under the
// RED type, the first as the primary block alone, each later one carrying
// the previous packet's PCMU frame 160 samples back and then its own.
TEST_F(VoiceCallTest, RedPacketsCarryThePreviousFrame)
{
    Wire wa;
    uint32_t a = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_RedEnable(a, 1, 105), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    std::vector<int16_t> frame(160);
    int t = 0;
    for (int f = 0; f < 60; f++) {
        for (int16_t &v : frame)
            v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * t++ / 16000));
        zez_.micData("default", 16000, 1, frame.data(), static_cast<int>(frame.size() * 2));
    }
    ASSERT_TRUE(waitFor([&] { return wa.size() >= 20; })) << wa.size();
    std::vector<std::vector<uint8_t>> wire;
    {
        std::lock_guard<std::mutex> g(wa.mu);
        wire = wa.packets;
    }
    std::string previous;
    for (size_t i = 0; i < wire.size(); i++) {
        const auto &p = wire[i];
        SCOPED_TRACE(i);
        ASSERT_GE(p.size(), 13u);
        EXPECT_EQ(p[1] & 0x7F, 105);
        EXPECT_EQ((p[1] & 0x80) != 0, i == 0); // the marker on the first packet only
        const uint8_t *pl = p.data() + 12;
        std::string primary;
        if (i == 0) {
            ASSERT_EQ(p.size(), 12u + 1 + 160);
            EXPECT_EQ(pl[0], 0); // last block, PCMU
            primary.assign(reinterpret_cast<const char *>(pl + 1), 160);
        } else {
            ASSERT_EQ(p.size(), 12u + 5 + 160 + 160);
            EXPECT_EQ(pl[0], 0x80); // another block follows, PCMU
            EXPECT_EQ((pl[1] << 16 | pl[2] << 8 | pl[3]), (160 << 10) | 160);
            EXPECT_EQ(pl[4], 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(pl + 5), 160), previous);
            primary.assign(reinterpret_cast<const char *>(pl + 165), 160);
        }
        previous = primary;
    }
    EXPECT_EQ(Mvc_Close(a), 0);
}

// The caller's filters on the real engine's audio threads: a record filter
// puts a 1 kHz tone on a silent microphone, which the far end's packets
// carry; a playout filter that zeroes makes the far end's speaker silent; a
// filter removed during the call is not called again.
struct FilterLog {
    std::atomic<int> recCalls{0}, playCalls{0};
    std::atomic<long> phase{0};
};
FilterLog g_filterLog;
void addTone(unsigned long, uint32_t, int16_t *p, int bytes, int rate, int channels)
{
    g_filterLog.recCalls++;
    const int n = bytes / 2 / std::max(channels, 1);
    for (int i = 0; i < n; i++) {
        long t = g_filterLog.phase++;
        for (int c = 0; c < channels; c++)
            p[i * channels + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * t / rate));
    }
}
void zeroOut(unsigned long, uint32_t, int16_t *p, int bytes, int, int)
{
    g_filterLog.playCalls++;
    std::memset(p, 0, static_cast<size_t>(bytes));
}

TEST_F(VoiceCallTest, FiltersChangeWhatIsSentAndPlayed)
{
    Wire wa, wb;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_OpenEL(onSend, &wb, 0, &b), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_SetRecv(b, 1), 0);
    ASSERT_EQ(Mvc_SetPlay(b, 1), 0);
    ASSERT_EQ(Mvc_SetRecordFilter(a, addTone, 1), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    const int rate = 16000;
    std::vector<int16_t> silence(160, 0);
    for (int f = 0; f < 100; f++)
        zez_.micData("default", rate, 1, silence.data(), static_cast<int>(silence.size() * 2));
    ASSERT_TRUE(waitFor([&] { return wa.size() >= 40; })) << wa.size();
    std::vector<std::vector<uint8_t>> wire;
    {
        std::lock_guard<std::mutex> g(wa.mu);
        wire = wa.packets;
    }
    std::vector<int16_t> sent;
    for (const auto &p : wire)
        for (size_t i = 12; i < p.size(); i++)
            sent.push_back(ulaw(p[i]));
    std::vector<int16_t> tail(sent.begin() + static_cast<long>(sent.size() / 2), sent.end());
    EXPECT_GT(toneShare(tail, 1000, 8000), 0.9);

    // Removed: no further call, and the microphone's silence goes out.
    ASSERT_EQ(Mvc_SetRecordFilter(a, nullptr, 0), 0);
    const int calls = g_filterLog.recCalls.load();
    EXPECT_GT(calls, 0);
    const size_t before = wa.size();
    for (int f = 0; f < 50; f++)
        zez_.micData("default", rate, 1, silence.data(), static_cast<int>(silence.size() * 2));
    ASSERT_TRUE(waitFor([&] { return wa.size() >= before + 20; })) << wa.size();
    EXPECT_EQ(g_filterLog.recCalls.load(), calls);

    // The far end plays the tone, unless its playout filter zeroes it.
    auto play = [&](size_t from, size_t to) {
        std::vector<int16_t> played, buf(160);
        for (size_t i = from; i < to; i++) {
            EXPECT_EQ(Mvc_TptRecvData(b, wire[i].data(), static_cast<int>(wire[i].size())), 0);
            for (int k = 0; k < 2; k++) {
                std::fill(buf.begin(), buf.end(), 0);
                zez_.spkFill("default", rate, 1, buf.data(), static_cast<int>(buf.size() * 2));
                played.insert(played.end(), buf.begin(), buf.end());
            }
        }
        return std::vector<int16_t>(played.begin() + static_cast<long>(played.size() / 2), played.end());
    };
    const size_t half = wire.size() / 2;
    EXPECT_GT(toneShare(play(0, half), 1000, rate), 0.5);
    ASSERT_EQ(Mvc_SetPlayoutFilter(b, zeroOut, 2), 0);
    std::vector<int16_t> heard = play(half, wire.size());
    EXPECT_GT(g_filterLog.playCalls.load(), 0);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(Mvc_Close(a), 0);
    EXPECT_EQ(Mvc_Close(b), 0);
}

// A dump of the stream's sent RTP, made by the engine at the adapter's
// request, reads in tshark (through the shared rtpdump-to-pcap reader) as the
// packets the stream handed to its send callback.
TEST_F(VoiceCallTest, RtpDumpOfTheSentStreamReadsInTshark)
{
    Wire wa;
    uint32_t a = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    int e = 0;
    MvcwVoiceEngine *ad = Mvcw_VoiceAdapter(&e);
    ASSERT_NE(ad, nullptr);
    TempDir dir;
    const std::string dump = dir.file("sent.rtp"), pcap = dir.file("sent.pcap");
    ASSERT_EQ(ad->RecRtpStart(a, dump.c_str(), 1), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    std::vector<int16_t> frame(160);
    int t = 0;
    for (int f = 0; f < 60; f++) {
        for (int16_t &v : frame)
            v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * t++ / 16000));
        zez_.micData("default", 16000, 1, frame.data(), static_cast<int>(frame.size() * 2));
    }
    ASSERT_TRUE(waitFor([&] { return wa.size() >= 20; })) << wa.size();
    ASSERT_EQ(Mvc_SetSend(a, 0), 0);
    ASSERT_EQ(ad->RecRtpStop(a, 1), 0);
    std::vector<std::vector<uint8_t>> wire;
    {
        std::lock_guard<std::mutex> g(wa.mu);
        wire = wa.packets;
    }
    ASSERT_EQ(runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/support/rtpdump2pcap.py") + " " +
                        shellQuote(dump) + " " + shellQuote(pcap))
                  .exitCode,
              0);
    auto shark = runOracle("tshark -r " + shellQuote(pcap) +
                           " -d udp.port==5004,rtp -Y rtp -T fields -e rtp.p_type -e rtp.seq -e udp.payload 2>/dev/null");
    ASSERT_EQ(shark.exitCode, 0);
    std::istringstream in(shark.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), wire.size());
    for (size_t i = 0; i < wire.size(); i++) {
        SCOPED_TRACE(i);
        const int seq = (wire[i][2] << 8) | wire[i][3];
        EXPECT_EQ(lines[i], "0\t" + std::to_string(seq) + "\t" +
                                toHex(std::string(wire[i].begin(), wire[i].end())));
    }
    EXPECT_EQ(Mvc_Close(a), 0);
}

// Streams closed and reopened while SRTP traffic runs both ways: the engine
// threads' transport and encryption handlers meet records being cleared and
// taken again (run under ThreadSanitizer by scripts/test-tsan mme).
TEST_F(VoiceCallTest, StreamsReopenUnderSrtpTrafficBothWays)
{
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(0x11 * i + 5);
    Wire wire[2];
    std::atomic<uint32_t> ids[2] = {0, 0};
    auto open = [&](int side) {
        uint32_t id = 0;
        ASSERT_EQ(Mvc_OpenEL(onSend, &wire[side], 0, &id), 0);
        ASSERT_EQ(Mvc_SetSendPayload(id, 0), 0);
        ASSERT_EQ(Mvc_SrtpSetSend(id, 1, 30, 1, 20, 10, key, 3, 3), 0);
        ASSERT_EQ(Mvc_SrtpSetRecv(id, 1, 30, 1, 20, 10, key, 3, 3), 0);
        ASSERT_EQ(Mvc_SrtpEnableSend(id, 1), 0);
        ASSERT_EQ(Mvc_SrtpEnableRecv(id, 1), 0);
        ASSERT_EQ(Mvc_SetRecv(id, 1), 0);
        ASSERT_EQ(Mvc_SetPlay(id, 1), 0);
        ASSERT_EQ(Mvc_SetSend(id, 1), 0);
        ids[side] = id;
    };
    open(0);
    open(1);
    std::atomic<bool> stop{false};
    std::atomic<size_t> delivered{0};
    // The framework's side: microphone and speaker every 10 ms of audio.
    std::thread device([&] {
        std::vector<int16_t> frame(160), out(160);
        int t = 0;
        while (!stop) {
            for (int16_t &v : frame)
                v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 500.0 * t++ / 16000));
            zez_.micData("default", 16000, 1, frame.data(), 320);
            zez_.spkFill("default", 16000, 1, out.data(), 320);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The network: each side's packets to the other side's current stream.
    std::thread net([&] {
        while (!stop) {
            for (int side = 0; side < 2; side++) {
                std::vector<std::vector<uint8_t>> batch;
                {
                    std::lock_guard<std::mutex> g(wire[side].mu);
                    batch.swap(wire[side].packets);
                }
                for (const auto &p : batch)
                    if (Mvc_TptRecvData(ids[1 - side], p.data(), static_cast<int>(p.size())) == 0)
                        delivered++;
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; round++) {
        size_t before = delivered.load();
        ASSERT_TRUE(waitFor([&] { return delivered.load() >= before + 4; })) << round;
        int side = round % 2;
        ASSERT_EQ(Mvc_Close(ids[side]), 0);
        open(side);
    }
    stop = true;
    device.join();
    net.join();
    EXPECT_EQ(Mvc_Close(ids[0]), 0);
    EXPECT_EQ(Mvc_Close(ids[1]), 0);
}

/* ---- Files over the real engine ---- */

std::vector<int16_t> samples(const std::string &bytes)
{
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// The best normalised cross-correlation of `x` against `ref` over lags
// 0..maxLag of either one.
double bestCorr(const std::vector<int16_t> &x, const std::vector<int16_t> &ref, int maxLag)
{
    double best = 0;
    for (int lag = -maxLag; lag <= maxLag; lag++) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < x.size(); i++) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(ref.size()))
                continue;
            xy += double(x[i]) * ref[j];
            xx += double(x[i]) * x[i];
            yy += double(ref[j]) * ref[j];
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

class FileCallTest : public VoiceCallTest {
protected:
    void SetUp() override
    {
        VoiceCallTest::SetUp();
        int e = 0;
        ad_ = Mvcw_VoiceAdapter(&e);
        ASSERT_NE(ad_, nullptr);
    }
    // sox's samples of a file, as raw 16-bit mono at `rate`.
    static std::vector<int16_t> soxRead(const std::string &f, int rate)
    {
        return samples(runOracle("sox " + shellQuote(f) + " -t raw -e signed -b 16 -c 1 -r " + std::to_string(rate) +
                                 " - 2>/dev/null")
                           .out);
    }
    static std::string soxi(const std::string &opt, const std::string &f)
    {
        std::string out = runOracle("soxi " + opt + " " + shellQuote(f) + " 2>/dev/null").out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    MvcwVoiceEngine *ad_ = nullptr;
    TempDir dir_;
};

// B talks into its microphone; A sends a sox-made sweep from a file in
// place of its microphone. B's call recording holds what B said and what B
// heard, as long as the call ran.
TEST_F(FileCallTest, CallRecordingHoldsBothTalkersAsSoxiSeesIt)
{
    const std::string sweep = dir_.file("sweep.wav"), call = dir_.file("call.wav");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(sweep) + " synth 3 sine 300-3000 vol 0.3")
                  .exitCode,
              0);
    Wire wa, wb;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_OpenEL(onSend, &wb, 0, &b), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_SetSendPayload(b, 0), 0);
    ASSERT_EQ(ad_->SndSendStartX(a, sweep.c_str(), 2, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    ASSERT_EQ(Mvc_SetRecv(b, 1), 0);
    ASSERT_EQ(Mvc_SetPlay(b, 1), 0);
    ASSERT_EQ(Mvc_SetSend(b, 1), 0);

    // The file takes the microphone's place only once its player has set up
    // its decoder, on a thread of its own: until A's packets carry the file,
    // silent microphone frames go in and those packets stay off B's wire.
    const int rate = 16000, frames = 100; // 1 s
    std::vector<int16_t> mic, heard, frame(160), buf(160);
    size_t skipped = 0;
    ASSERT_TRUE(waitFor([&] {
        std::fill(frame.begin(), frame.end(), 0);
        for (int k = 0; k < 2; k++)
            zez_.micData("default", rate, 1, frame.data(), static_cast<int>(frame.size() * 2));
        if (!waitFor([&] { return wa.size() > skipped; }))
            return false;
        const std::vector<uint8_t> p = wa.at(skipped++);
        // PCMU bytes of a loud sample, not of the silence around 0xFF/0x7F.
        return std::count_if(p.begin() + std::min<size_t>(12, p.size()), p.end(),
                             [](uint8_t v) { return (v & 0x7F) < 0x60; }) > 20;
    }));
    ASSERT_EQ(Mvc_RecCallStart(b, call.c_str(), 2), 0);

    int t = 0;
    for (int f = 0; f < frames; f += 2) {
        for (int k = 0; k < 2; k++) {
            // A falling sweep, 2.5 kHz to 400 Hz over the second: speech-like
            // enough that noise suppression lets it through.
            for (int16_t &v : frame) {
                const double s = double(t++) / rate;
                v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (2500 * s - 1050 * s * s)));
            }
            mic.insert(mic.end(), frame.begin(), frame.end());
            zez_.micData("default", rate, 1, frame.data(), static_cast<int>(frame.size() * 2));
        }
        const size_t n = skipped + static_cast<size_t>(f / 2 + 1);
        ASSERT_TRUE(waitFor([&] { return wa.size() >= n; })) << wa.size();
        std::vector<uint8_t> p = wa.at(n - 1);
        ASSERT_EQ(Mvc_TptRecvData(b, p.data(), static_cast<int>(p.size())), 0);
        for (int k = 0; k < 2; k++) {
            std::fill(buf.begin(), buf.end(), 0);
            zez_.spkFill("default", rate, 1, buf.data(), static_cast<int>(buf.size() * 2));
            heard.insert(heard.end(), buf.begin(), buf.end());
        }
    }
    ASSERT_TRUE(waitFor([&] { return wb.size() >= frames / 2; })) << wb.size();
    ASSERT_EQ(Mvc_RecCallStop(b), 0);

    EXPECT_EQ(soxi("-r", call), "16000");
    EXPECT_EQ(soxi("-c", call), "1");
    EXPECT_NEAR(std::stod(soxi("-D", call)), frames * 0.01, 0.04);
    const std::vector<int16_t> rec = soxRead(call, rate);
    ASSERT_GT(rec.size(), 8000u);
    // Past the first packets, while the jitter buffer fills.
    auto tail = [](const std::vector<int16_t> &v) {
        return std::vector<int16_t>(v.begin() + static_cast<long>(v.size() / 2), v.end());
    };
    const std::vector<int16_t> recTail = tail(rec);
    double hasHeard = bestCorr(recTail, tail(heard), 960), hasSaid = bestCorr(recTail, tail(mic), 960);
    EXPECT_GT(hasHeard, 0.4);
    EXPECT_GT(hasSaid, 0.4);
    // The heard side is the far end's sweep, not our own tone.
    EXPECT_LT(bestCorr(tail(heard), tail(mic), 960), 0.3);
    EXPECT_EQ(Mvc_Close(a), 0);
    EXPECT_EQ(Mvc_Close(b), 0);
}

// The microphone recorded under "AAC-48" is ADTS AAC at 48 kHz for ffprobe.
TEST_F(FileCallTest, Aac48RecordingReadsInFfprobe)
{
    Mvcw_LocateMgr()->stRecCodec.pcName = "AAC-48";
    const std::string f = dir_.file("mic.aac");
    ASSERT_EQ(ad_->RecMicStart(f.c_str(), 10), 0);
    std::vector<int16_t> frame(160);
    int t = 0;
    for (int i = 0; i < 100; i++) {
        for (int16_t &v : frame)
            v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1000.0 * t++ / 16000));
        zez_.micData("default", 16000, 1, frame.data(), static_cast<int>(frame.size() * 2));
    }
    ASSERT_TRUE(waitFor([&] { return readFile(f).size() > 2000; })) << readFile(f).size();
    ASSERT_EQ(ad_->RecMicStop(), 0);
    Mvcw_LocateMgr()->stRecCodec.pcName = nullptr;
    const std::string head = readFile(f);
    ASSERT_GE(head.size(), 2u);
    EXPECT_EQ(uint8_t(head[0]), 0xFF); // an ADTS sync word, no container
    EXPECT_EQ(uint8_t(head[1]) & 0xF0, 0xF0);
    auto probe = runOracle("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                           shellQuote(f));
    ASSERT_EQ(probe.exitCode, 0) << probe.out;
    EXPECT_EQ(probe.out, "aac,48000\n");
}

// WAV to PCM to WAV and WAV to AMR to WAV, each compared with sox's reading
// of the same files.
TEST_F(FileCallTest, ConversionsRoundTripAgainstSox)
{
    const std::string wav = dir_.file("in.wav"), pcm = dir_.file("in.pcm"), back = dir_.file("back.wav"),
                      amr = dir_.file("in.amr"), amrWav = dir_.file("amr.wav");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(wav) + " synth 1 sine 300-3000 vol 0.4").exitCode,
              0);
    const std::vector<int16_t> orig = soxRead(wav, 16000);
    ASSERT_EQ(orig.size(), 16000u);

    ASSERT_EQ(ad_->ConvertFileX(wav.c_str(), 2, pcm.c_str(), 1), 0);
    EXPECT_TRUE(samples(readFile(pcm)) == orig);
    ASSERT_EQ(ad_->ConvertFileX(pcm.c_str(), 1, back.c_str(), 2), 0);
    EXPECT_EQ(soxi("-r", back) + " " + soxi("-c", back) + " " + soxi("-b", back), "16000 1 16");
    EXPECT_TRUE(soxRead(back, 16000) == orig);

    ASSERT_EQ(ad_->ConvertFileX(wav.c_str(), 2, amr.c_str(), 8), 0);
    EXPECT_EQ(readFile(amr).substr(0, 6), "#!AMR\n");
    const std::vector<int16_t> amr8k =
        samples(runOracle("ffmpeg -v error -i " + shellQuote(amr) + " -f s16le -ac 1 -ar 8000 -").out);
    const std::vector<int16_t> orig8k = samples(
        runOracle("sox " + shellQuote(wav) + " -t raw -e signed -b 16 -r 8000 - 2>/dev/null").out);
    ASSERT_GT(amr8k.size(), 7000u);
    EXPECT_GT(bestCorr(amr8k, orig8k, 200), 0.7);
    ASSERT_EQ(ad_->ConvertFileX(amr.c_str(), 8, amrWav.c_str(), 2), 0);
    EXPECT_EQ(soxi("-r", amrWav), "16000");
    EXPECT_GT(bestCorr(soxRead(amrWav, 16000), orig, 3000), 0.7);

    // A missing source is the engine's error, the WAV left unmade.
    EXPECT_EQ(ad_->ConvertFileX(dir_.file("none.pcm").c_str(), 1, dir_.file("none.wav").c_str(), 2), MVC_ERR_ENGINE);
}

// A file sent in place of the microphone, played to its end: the engine's
// report on its thread reaches the caller through the task as the stream's
// file end.
std::atomic<int> g_fileEnds{0};
std::atomic<int> g_fileEndStrm{0};
std::atomic<int> g_fileEndType{0};

void onFileEnd(ST_MVC_EVNT *e, unsigned long)
{
    if (e->iType != MVC_EVNT_FILE_END && e->iType != MVC_EVNT_STRM_FILE_END)
        return;
    g_fileEndType = e->iType;
    g_fileEndStrm = e->iStrmId;
    g_fileEnds++;
}

TEST_F(FileCallTest, TheEndOfASentFileIsReportedThroughTheTask)
{
    const std::string f = dir_.file("beep.wav");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(f) + " synth 0.1 sine 800").exitCode, 0);
    g_fileEnds = 0;
    ASSERT_EQ(Mvc_EvntAddCallback(7, onFileEnd, ~0u), 0);
    Wire wa;
    uint32_t a = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    ASSERT_EQ(ad_->SndSendStartX(a, f.c_str(), 2, 0, 0, 0, 0, 0), 0);
    // Microphone frames drive the file; a loaded engine may drop some, so
    // they come until the end is told.
    std::vector<int16_t> frame(160, 0);
    ASSERT_TRUE(waitFor([&] {
        if (g_fileEnds.load() > 0)
            return true;
        zez_.micData("default", 16000, 1, frame.data(), static_cast<int>(frame.size() * 2));
        return false;
    }));
    EXPECT_EQ(g_fileEnds.load(), 1);
    EXPECT_EQ(g_fileEndType.load(), MVC_EVNT_STRM_FILE_END);
    EXPECT_EQ(g_fileEndStrm.load(), static_cast<int>(a));
    EXPECT_EQ(Mvc_Close(a), 0);
    Mvc_EvntRemoveCallback(7);
}

// A local sound heard to its end: the speaker plays the file, and its end
// reaches the callback as the sound's (stream -1).
TEST_F(FileCallTest, ALocalSoundIsHeardAndItsEndReported)
{
    const std::string f = dir_.file("ring.wav");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(f) + " synth 0.3 sine 300-2000 vol 0.5").exitCode,
              0);
    g_fileEnds = 0;
    g_fileEndStrm = 0;
    ASSERT_EQ(Mvc_EvntAddCallback(8, onFileEnd, ~0u), 0);
    ASSERT_EQ(Mvc_SndPlayStartX(f.c_str(), 2, 0, 1, 0, 0), 0);
    std::vector<int16_t> buf(160), heard;
    ASSERT_TRUE(waitFor([&] {
        if (g_fileEnds.load() > 0)
            return true;
        std::fill(buf.begin(), buf.end(), 0);
        zez_.spkFill("default", 16000, 1, buf.data(), static_cast<int>(buf.size() * 2));
        heard.insert(heard.end(), buf.begin(), buf.end());
        return false;
    }));
    EXPECT_EQ(g_fileEndType.load(), MVC_EVNT_FILE_END);
    EXPECT_EQ(g_fileEndStrm.load(), -1);
    // The player sets up its decoder on a thread of its own and the speaker
    // plays silence until it is done, however many pulls that takes: the
    // file is compared from where it begins to be heard.
    const auto start = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return std::abs(v) > 50; });
    ASSERT_NE(start, heard.end());
    EXPECT_GT(bestCorr(std::vector<int16_t>(start, heard.end()), soxRead(f, 16000), 800), 0.9);
    EXPECT_EQ(Mvc_SndPlayStop(), 0);
    Mvc_EvntRemoveCallback(8);
}

// The file operations reach the engine's files through their table slots
// (no Mvc_* function calls them): each answers 0 on a real stream and real
// files, and what it makes is what sox, soxi and the rtpdump header say.
int countBlocks(unsigned long cookie, const void *, uint32_t)
{
    ++*reinterpret_cast<int *>(cookie);
    return 0;
}

// The voice layer's mutex, held around slot calls as the Mvc_* frame holds it.
struct LayerLock {
    LayerLock() { Zos_MutexLock(&Mvc_EnvLocate()->stMutex); }
    ~LayerLock() { Zos_MutexUnlock(&Mvc_EnvLocate()->stMutex); }
};

TEST_F(FileCallTest, TheFileSlotsReachTheEngine)
{
    const std::string wav = dir_.file("tone.wav"), mic = dir_.file("mic.wav"), dump = dir_.file("out.rtp"),
                      pcm = dir_.file("tone.pcm");
    ASSERT_EQ(runOracle("sox -n -r 16000 -c 1 -b 16 " + shellQuote(wav) + " synth 2 sine 440 vol 0.4").exitCode, 0);
    Wire wa;
    uint32_t a = 0;
    ASSERT_EQ(Mvc_OpenEL(onSend, &wa, 0, &a), 0);
    ASSERT_EQ(Mvc_SetSendPayload(a, 0), 0);
    ASSERT_EQ(Mvc_SetPlay(a, 1), 0);
    ASSERT_EQ(Mvc_SetSend(a, 1), 0);
    const ST_MVC_FUNC_TBL &t = Mvc_CfgLocate()->stTbl;
    std::vector<int16_t> buf(160);
    // The device runs: a speaker pull and a microphone block every call.
    auto tick = [&](int blocks) {
        for (int i = 0; i < blocks; i++) {
            zez_.micData("default", 16000, 1, buf.data(), static_cast<int>(buf.size() * 2));
            zez_.spkFill("default", 16000, 1, buf.data(), static_cast<int>(buf.size() * 2));
        }
    };
    int blocks = 0;
    uint32_t ms = 0;
    {
        LayerLock lock;
        ASSERT_EQ(t.pfnFileGetInfo(wav.c_str(), 2, &ms), 0);
        EXPECT_NEAR(ms, 2000, 40);
        ASSERT_EQ(Mvc_SndPlayStartX(wav.c_str(), 2, 0, 1, 0, 0), 0);
        EXPECT_EQ(t.pfnSndPlaySetVolume(0.5f), 0);
        EXPECT_EQ(t.pfnSndPlaySuspend(1), 0);
        EXPECT_EQ(t.pfnSndPlaySuspend(0), 0);
        EXPECT_EQ(t.pfnGetSndPlayPosition(&ms), 0);
        EXPECT_EQ(t.pfnTonePlay(3, 0), 0); // a channel plays out
        EXPECT_EQ(t.pfnToneStop(), 0);
        EXPECT_EQ(Mvc_SndPlayStop(), 0);
        EXPECT_EQ(t.pfnSndPlayStartByType(wav.c_str(), 2, 0, 1, 13), 0);
        EXPECT_EQ(t.pfnSndPlayStopByType(13), 0);
        EXPECT_EQ(t.pfnSndSendAndPlayStart(a, wav.c_str(), 2, 0, 1), 0);
        EXPECT_EQ(t.pfnSndSendAndPlaySuspend(a, 1), 0);
        EXPECT_EQ(t.pfnSetSndSendAndPlaySpeed(a, 1.5f), 0);
        EXPECT_EQ(t.pfnGetSndSendAndPlayPosition(a, &ms), 0);
        EXPECT_EQ(t.pfnSndSendAndPlayStop(a), 0);
        EXPECT_EQ(t.pfnRecRtpStart(a, dump.c_str(), 1), 0);
        EXPECT_EQ(t.pfnRecMicStart(mic.c_str(), 2), 0);
    }
    tick(100);
    {
        LayerLock lock;
        EXPECT_EQ(t.pfnRecMicStop(), 0);
        // The microphone into the caller's writer.
        EXPECT_EQ(t.pfnRecSndStartX(a, reinterpret_cast<unsigned long>(&blocks), 2, countBlocks), 0);
    }
    tick(100);
    {
        LayerLock lock;
        EXPECT_EQ(t.pfnRecSndStop(a), 0);
        EXPECT_EQ(t.pfnRecRtpStop(a, 1), 0);
        EXPECT_EQ(t.pfnSndPlayRtpFileStart(a, dump.c_str()), 0);
        EXPECT_EQ(t.pfnSndPlayRtpFilePause(a, 1), 0);
        EXPECT_EQ(t.pfnSndPlayRtpFileStop(a), 0);
        EXPECT_EQ(t.pfnConvertFileX(wav.c_str(), 2, pcm.c_str(), 1), 0);
        EXPECT_EQ(t.pfnFileRecover(dir_.path().c_str()), 0);
    }
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(readFile(dump).substr(0, 12), "#!rtpplay1.0");
    EXPECT_EQ(soxi("-r", mic), "16000");
    EXPECT_TRUE(samples(readFile(pcm)) == soxRead(wav, 16000));
    EXPECT_EQ(Mvc_Close(a), 0);
}

} // namespace
} // namespace wexo::test
