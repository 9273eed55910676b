// wexo:sanitize
// G.729 pass-through: received payloads reach the decode process in 20-byte
// pieces, RED blocks (RFC 2198, built here by hand) fill lost packets; the
// send side gathers frames by the ARS bandwidth and builds RED that tshark
// dissects; a call of real bcg729 frames through two engines with losses
// decodes in bcg729 and every piece delivered is the one sent.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tools/pcap_io.h"
#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/g729_red.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace channel_g729_test {

namespace {

using namespace ruvedor;
namespace voe = ruvedor::voe;
using wexo::test::voe::RecordingAdm;
using Bytes = std::vector<uint8_t>;

struct Piece {
    uint8_t pt;
    uint32_t ts;
    bool marker;
    Bytes data;
    bool operator==(const Piece&) const = default;
};

class Collect : public VoEDecodeProcess {
public:
    void Decode(int, uint8_t pt, uint32_t ts, bool marker, const uint8_t* data, int length) override
    {
        std::lock_guard<std::mutex> l(m);
        pieces.push_back({pt, ts, marker, Bytes(data, data + length)});
    }
    std::vector<Piece> take()
    {
        std::lock_guard<std::mutex> l(m);
        auto p = pieces;
        pieces.clear();
        return p;
    }
    std::mutex m;
    std::vector<Piece> pieces;
};

class Wire : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        packets.emplace_back(p, p + len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::vector<Bytes> packets;
};

struct G729End {
    G729End()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        net = VoENetwork::GetInterface(engine);
        codec = VoECodec::GetInterface(engine);
        rtp = VoERTP_RTCP::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        id = base->CreateChannel();
        EXPECT_EQ(0, net->RegisterExternalTransport(id, wire));
        scope = new voe::ScopedChannel(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
    }
    ~G729End()
    {
        delete scope;
        rtp->Release();
        codec->Release();
        net->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    RecordingAdm adm;
    Wire wire;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoENetwork* net = nullptr;
    VoECodec* codec = nullptr;
    VoERTP_RTCP* rtp = nullptr;
    // The application sends G.729: the RTP/RTCP module takes type 18.
    void sendG729()
    {
        CodecInst g729;
        ASSERT_EQ(0, AudioCodingModule::Codec("G729AB", g729, 8000));
        ASSERT_EQ(0, codec->SetSendCodec(id, g729));
    }
    int id = -1;
    voe::ScopedChannel* scope = nullptr;
    voe::Channel* ch = nullptr;
};

RuveDorRTPHeader header(uint8_t pt, uint32_t ts, bool marker)
{
    RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof h);
    h.payloadType = pt;
    h.timestamp = ts;
    h.markerBit = marker;
    return h;
}

Bytes bytes(int n, uint8_t first)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = static_cast<uint8_t>(first + i);
    return b;
}

// A G.729 RTP packet as the application hands it over.
Bytes rtpPacket(uint8_t pt, uint16_t seq, uint32_t ts, const Bytes& payload, bool marker = false)
{
    Bytes p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq),
               uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x11, 0x22, 0x33, 0x44};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(ChannelG729, ReceivedPayloadsInPieces)
{
    G729End e;
    Collect dp;
    ASSERT_EQ(0, e.codec->RegisterDecodeProcess(e.id, dp));
    const Bytes g729 = bytes(50, 1);
    auto h = header(18, 1000, true);
    // Not playing: the decode process takes it all the same.
    ASSERT_EQ(0, e.ch->OnReceivedPayloadData(g729.data(), 50, &h));
    const std::vector<Piece> want = {{18, 1000, true, Bytes(g729.begin(), g729.begin() + 20)},
                                     {18, 1160, false, Bytes(g729.begin() + 20, g729.begin() + 40)},
                                     {18, 1320, false, Bytes(g729.begin() + 40, g729.end())}};
    EXPECT_EQ(want, dp.take());
    // Another payload type goes over whole.
    const Bytes pcmu = bytes(160, 7);
    h = header(0, 5000, false);
    ASSERT_EQ(0, e.ch->OnReceivedPayloadData(pcmu.data(), 160, &h));
    EXPECT_EQ((std::vector<Piece>{{0, 5000, false, pcmu}}), dp.take());
    // Without the decode process the payload goes to the jitter buffer.
    ASSERT_EQ(0, e.codec->DeregisterDecodeProcess(e.id));
    h = header(18, 1480, false);
    e.ch->OnReceivedPayloadData(g729.data(), 40, &h);
    EXPECT_TRUE(dp.take().empty());
}

// RFC 2198 by hand: F=1 and type 18, offset 480 and length 60 in 24 bits
// (480 << 10 | 60 = 0x07803C), then the primary's header, type 18.
Bytes handRed(const Bytes& redundant, const Bytes& primary)
{
    Bytes p = {0x92, 0x07, 0x80, 0x3C, 0x12};
    p.insert(p.end(), redundant.begin(), redundant.end());
    p.insert(p.end(), primary.begin(), primary.end());
    return p;
}

TEST(ChannelG729, RedFillsLostPackets)
{
    G729End e;
    Collect dp;
    ASSERT_EQ(0, e.codec->RegisterDecodeProcess(e.id, dp));
    ASSERT_EQ(0, e.rtp->SetFECStatus(e.id, kFecOn, 114));
    // Packets of three frames (60 bytes, 480 units); packet k starts at
    // 480 k and its redundancy is packet k - 1.
    auto payload = [](int k) { return bytes(60, static_cast<uint8_t>(k * 16)); };
    auto send = [&](int k) {
        const Bytes red = handRed(payload(k - 1), payload(k));
        auto h = header(114, uint32_t(480 * k), false);
        return e.ch->OnReceivedPayloadData(red.data(), uint16_t(red.size()), &h);
    };
    // The timestamps the decode process got for a run of packets.
    auto got = [&] {
        std::vector<uint32_t> ts;
        for (const Piece& p : dp.take()) {
            EXPECT_EQ(18, p.pt);
            EXPECT_EQ(20u, p.data.size());
            ts.push_back(p.ts);
        }
        return ts;
    };
    ASSERT_EQ(0, send(1));
    got();
    // No loss: only the new primary.
    ASSERT_EQ(0, send(2));
    EXPECT_EQ((std::vector<uint32_t>{960, 1120, 1280}), got());
    // Packet 3 lost: packet 4's redundancy is packet 3, delivered first.
    ASSERT_EQ(0, send(4));
    EXPECT_EQ((std::vector<uint32_t>{1440, 1600, 1760, 1920, 2080, 2240}), got());
    // Packets 5 and 6 lost: packet 7's redundancy fills 6.
    ASSERT_EQ(0, send(7));
    EXPECT_EQ((std::vector<uint32_t>{2880, 3040, 3200, 3360, 3520, 3680}), got());

    // Malformed: a block longer than the payload, a header cut short.
    struct Bad {
        Bytes payload;
    };
    for (const Bad& b : {Bad{{0x92, 0x07, 0x80, 0x3C, 0x12, 1, 2}}, Bad{{0x92, 0x07, 0x80}}, Bad{{0x92}}}) {
        auto h = header(114, 9000, false);
        EXPECT_EQ(-1, e.ch->OnReceivedPayloadData(b.payload.data(), uint16_t(b.payload.size()), &h));
    }
    EXPECT_TRUE(dp.take().empty());
    // A single block without redundancy.
    const Bytes single = {0x12, 9, 9};
    auto h = header(114, 9000, true);
    ASSERT_EQ(0, e.ch->OnReceivedPayloadData(single.data(), 3, &h));
    EXPECT_EQ((std::vector<Piece>{{18, 9000, true, {9, 9}}}), dp.take());
}

TEST(ChannelG729, SendGathersByArsAndBuildsRed)
{
    G729End e;
    Collect dp;
    e.sendG729();
    ASSERT_EQ(0, e.base->StartSend(e.id));
    // ARS without a decode process leaves frames per packet alone.
    e.ch->OnReceivedAudioArs(0, 24000, 0);
    EXPECT_EQ(3u, e.ch->G729FramesPerPacket());
    ASSERT_EQ(0, e.codec->RegisterDecodeProcess(e.id, dp));
    struct Ars {
        int bandwidth;
        uint32_t frames;
    };
    for (const Ars& a : {Ars{30000, 1}, Ars{24000, 1}, Ars{23999, 2}, Ars{16000, 2}, Ars{15000, 3}, Ars{13333, 3},
                         Ars{13332, 4}, Ars{0, 4}}) {
        e.ch->OnReceivedAudioArs(0, a.bandwidth, 0);
        EXPECT_EQ(a.frames, e.ch->G729FramesPerPacket()) << a.bandwidth;
    }

    // Two per packet: three frames give one packet of 40 bytes; then a
    // 2-byte frame ends the packet at once.
    e.ch->OnReceivedAudioArs(0, 16000, 0);
    uint16_t seq = 1;
    uint32_t ts = 16000;
    auto frame = [&](int n, uint8_t first) {
        const Bytes p = rtpPacket(18, seq++, ts, bytes(n, first), true);
        ts += 160;
        return e.net->SendRTPPacket(e.id, p.data(), int(p.size()));
    };
    ASSERT_EQ(0, frame(20, 0));
    ASSERT_EQ(0, frame(20, 20));
    ASSERT_EQ(0, frame(20, 40));
    ASSERT_EQ(1u, e.wire.packets.size());
    ASSERT_EQ(0, frame(2, 60));
    ASSERT_EQ(2u, e.wire.packets.size());
    auto payloadOf = [](const Bytes& p) { return Bytes(p.begin() + 12, p.end()); };
    auto tsOf = [](const Bytes& p) { return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]; };
    // The module's own sequence numbers and timestamp offset: the steps
    // are ours.
    EXPECT_EQ(bytes(40, 0), payloadOf(e.wire.packets[0]));
    EXPECT_EQ(18, e.wire.packets[0][1] & 0x7F);
    EXPECT_EQ(bytes(22, 40), payloadOf(e.wire.packets[1]));
    EXPECT_EQ(320u, tsOf(e.wire.packets[1]) - tsOf(e.wire.packets[0]));

    // A gap in the timestamps: the frame goes out as it is and the state
    // starts again at three per packet.
    ts += 160;
    ASSERT_EQ(0, frame(20, 100));
    ASSERT_EQ(3u, e.wire.packets.size());
    EXPECT_EQ(bytes(20, 100), payloadOf(e.wire.packets[2]));
    EXPECT_EQ(3u, e.ch->G729FramesPerPacket());
    EXPECT_EQ(-1, e.net->SendRTPPacket(e.id, "\x80\x12", 2));

    // RED: the first packet of two frames is held back and leaves as the
    // second one's redundant block.
    e.wire.packets.clear();
    // An ARS report hands the redundancy decision to the send codec:
    // switch RED on after it.
    e.ch->OnReceivedAudioArs(0, 16000, 0);
    ASSERT_EQ(0, e.rtp->SetFECStatus(e.id, kFecOn, 114));
    ts = 48000;
    for (uint8_t first : {0, 20})
        ASSERT_EQ(0, frame(20, first));
    EXPECT_TRUE(e.wire.packets.empty());
    for (uint8_t first : {40, 60})
        ASSERT_EQ(0, frame(20, first));
    ASSERT_EQ(1u, e.wire.packets.size());
    // 320 << 10 | 40 = 0x050028.
    Bytes want = {0x92, 0x05, 0x00, 0x28, 0x12};
    for (uint8_t first : {0, 20, 40, 60}) {
        const Bytes b = bytes(20, first);
        want.insert(want.end(), b.begin(), b.end());
    }
    const Bytes& red = e.wire.packets[0];
    EXPECT_EQ(want, payloadOf(red));
    EXPECT_EQ(114, red[1] & 0x7F);
    Bytes built(want.size());
    EXPECT_EQ(int(want.size()), voe::BuildG729Red(built.data(), 320, want.data() + 5, 40, want.data() + 45, 40));
    EXPECT_EQ(want, built);

    // tshark reads the blocks.
    wexo::test::TempDir dir;
    wexo::tools::UdpDatagram d;
    d.srcPort = 40000;
    d.dstPort = 5004;
    d.data = red;
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("red.pcap"), {d}));
    auto r = wexo::test::runOracle("tshark -n -r " + wexo::test::shellQuote(dir.file("red.pcap")) +
                                   " -d udp.port==5004,rtp -d rtp.pt==114,rtp_rfc2198 -T fields -E separator='|'"
                                   " -E aggregator=, -e rtp.p_type -e rtp.follow -e rtp.timestamp-offset"
                                   " -e rtp.block-length -e _ws.malformed 2>/dev/null");
    ASSERT_EQ(0, r.exitCode);
    EXPECT_EQ("114,18,18|1,0|320|40|\n", r.out);
    e.base->StopSend(e.id);
}

// 10-byte G.729 frames of a voiced, changing signal from bcg729's encoder.
std::vector<Bytes> encodeSpeech(int frames)
{
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::vector<Bytes> out;
    long n = 0;
    for (int f = 0; f < frames; ++f) {
        int16_t pcm[80];
        for (int i = 0; i < 80; ++i, ++n) {
            const double t = double(n) / 8000;
            pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 180 * t) * (1 + 0.5 * std::sin(2 * M_PI * 3 * t)) +
                                          2000 * std::sin(2 * M_PI * 900 * t));
        }
        uint8_t bits[10];
        uint8_t length = 0;
        bcg729Encoder(enc, pcm, bits, &length);
        EXPECT_EQ(10, length);
        out.emplace_back(bits, bits + 10);
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

TEST(ChannelG729, Bcg729CallWithRedThroughTwoEngines)
{
    G729End a, b;
    Collect dp;
    a.sendG729();
    // The module's timestamps from 0: those the application wrote.
    ASSERT_EQ(0, a.ch->SetInitTimestamp(0));
    ASSERT_EQ(0, a.base->StartSend(a.id));
    ASSERT_EQ(0, a.codec->RegisterDecodeProcess(a.id, dp));  // ARS follows only with one
    a.ch->OnReceivedAudioArs(0, 15000, 0);
    ASSERT_EQ(0, a.rtp->SetFECStatus(a.id, kFecOn, 114));
    ASSERT_EQ(3u, a.ch->G729FramesPerPacket());
    ASSERT_EQ(0, b.rtp->SetFECStatus(b.id, kFecOn, 114));
    ASSERT_EQ(0, b.codec->RegisterDecodeProcess(b.id, dp));
    ASSERT_EQ(0, b.base->StartReceive(b.id));

    // 3 s: 150 pieces of two frames, one RTP packet of 20 bytes each.
    const std::vector<Bytes> frames = encodeSpeech(300);
    std::map<uint32_t, Bytes> sent;
    const uint32_t ts0 = 80000;
    for (int i = 0; i < 150; ++i) {
        Bytes piece = frames[size_t(2 * i)];
        piece.insert(piece.end(), frames[size_t(2 * i + 1)].begin(), frames[size_t(2 * i + 1)].end());
        const uint32_t ts = ts0 + 160 * uint32_t(i);
        sent[ts] = piece;
        const Bytes p = rtpPacket(18, uint16_t(100 + i), ts, piece);
        ASSERT_EQ(0, a.net->SendRTPPacket(a.id, p.data(), int(p.size())));
    }
    // 150 pieces, 3 a packet: 50 packets, the first held back as
    // redundancy; drop one and then two in a row.
    ASSERT_EQ(49u, a.wire.packets.size());
    const std::set<size_t> lost = {10, 20, 21};
    for (size_t k = 0; k < a.wire.packets.size(); ++k)
        if (!lost.count(k)) {
            ASSERT_EQ(0, b.net->ReceivedRTPPacket(b.id, a.wire.packets[k].data(), uint32_t(a.wire.packets[k].size())));
        }

    const std::vector<Piece> got = dp.take();
    std::set<uint32_t> delivered;
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    for (const Piece& p : got) {
        ASSERT_EQ(18, p.pt);
        ASSERT_TRUE(sent.count(p.ts)) << p.ts;
        EXPECT_EQ(sent[p.ts], p.data) << p.ts;
        EXPECT_TRUE(delivered.insert(p.ts).second) << "twice: " << p.ts;
        ASSERT_EQ(20u, p.data.size());
        double energy = 0;
        for (int half = 0; half < 2; ++half) {
            int16_t pcm[80];
            bcg729Decoder(dec, const_cast<uint8_t*>(p.data.data()) + 10 * half, 10, 0, 0, 0, pcm);
            for (int16_t s : pcm)
                energy += double(s) * s;
        }
        EXPECT_GT(energy, 0) << p.ts;
    }
    closeBcg729DecoderChannel(dec);
    // Wire packet k carries packet k (three pieces) as redundancy and
    // packet k + 1 as primary. Lost wire 10 comes back as wire 11's
    // redundancy; of lost wires 20 and 21 wire 22 brings back packet 22, so
    // only packet 21 (pieces 63 to 65) is gone.
    std::set<uint32_t> want;
    for (const auto& [ts, piece] : sent)
        want.insert(ts);
    for (int i = 63; i <= 65; ++i)
        want.erase(ts0 + 160 * uint32_t(i));
    EXPECT_EQ(want.size(), delivered.size());
    EXPECT_EQ(want, delivered);
}

} // namespace

}  // namespace channel_g729_test
