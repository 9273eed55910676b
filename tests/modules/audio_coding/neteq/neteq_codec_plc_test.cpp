// wexo:sanitize
// A real libopus stream through NetEQ with packets dropped: the lost frames
// are the decoder's own concealment, or with in-band FEC in the stream a
// single lost frame is decoded from the next packet's FEC, and the next
// packet follows on without a seam, sample for sample what libopus gives
// when called directly with the same decodes, FEC decodes and concealments.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "tests/modules/audio_coding/neteq/neteq_sim.h"

using namespace wexo::test::neteq;

// Named, as the unity batches put several test files in one unit.
namespace neteq_codec_plc {

constexpr int kFs = 16000, kFrame = 320;

// What NetEQ asked of the decoder, in order: a packet, its FEC, or frames concealed.
struct Op {
    std::string packet;  // empty for a concealment
    int frames;
    bool fec = false;    // the frame before `packet` from its FEC, `frames` samples
};

struct Spy {
    ruvedor::RuveDorOpusDecInst* dec = nullptr;
    std::vector<Op> ops;
};

int16_t spyDecode(void* s, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    auto* spy = static_cast<Spy*>(s);
    const auto* p = reinterpret_cast<const uint8_t*>(encoded);
    if (len > 0) spy->ops.push_back({std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)), 0});
    return ruvedor::RuveDorOpus_Decode(spy->dec, p, len, out, type);
}

int16_t spyPlc(void* s, int16_t* out, int16_t frames)
{
    auto* spy = static_cast<Spy*>(s);
    spy->ops.push_back({{}, frames});
    return ruvedor::RuveDorOpus_DecodePlc(spy->dec, out, frames);
}

int16_t spyFec(void* s, const int16_t* encoded, int16_t len, int16_t* out, int16_t samples, bool* concealed)
{
    auto* spy = static_cast<Spy*>(s);
    const auto* p = reinterpret_cast<const uint8_t*>(encoded);
    const int16_t n = ruvedor::RuveDorOpus_DecodeFec(spy->dec, p, len, out, samples, concealed);
    if (*concealed) spy->ops.push_back({{}, samples / (kFs / 100)});
    else spy->ops.push_back({std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)), samples, true});
    return n;
}

int16_t spyInit(void* s) { return ruvedor::RuveDorOpus_DecoderInit(static_cast<Spy*>(s)->dec); }

int spyDuration(void* s, const uint8_t* p, int len)
{
    return ruvedor::RuveDorOpus_DurationEst(static_cast<Spy*>(s)->dec, p, len);
}

// Two seconds of a voiced signal with a moving pitch, 20 ms packets at 20
// kbit/s; with `lossPercent` the encoder adds in-band FEC at 32 kbit/s.
std::vector<std::string> encodeSpeechLike(int packets, int lossPercent = 0)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kFs, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(lossPercent ? 32000 : 20000));
    if (lossPercent) {
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(lossPercent));
    }
    std::vector<std::string> out;
    double phase = 0;
    for (int k = 0; k < packets; ++k) {
        int16_t pcm[kFrame];
        for (int i = 0; i < kFrame; ++i) {
            const double t = double(k * kFrame + i) / kFs;
            const double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
            phase += 2 * M_PI * f0 / kFs;
            double v = 0;
            for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) * 3000.0 / h;
            pcm[i] = static_cast<int16_t>(v * (0.6 + 0.4 * std::sin(2 * M_PI * 1.1 * t)));
        }
        unsigned char bytes[400];
        const int n = opus_encode(enc, pcm, kFrame, bytes, sizeof(bytes));
        out.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n > 0 ? n : 0));
    }
    opus_encoder_destroy(enc);
    return out;
}

// libopus alone, replaying NetEQ's requests.
std::vector<int16_t> replay(const std::vector<Op>& ops)
{
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kFs, 1, &err);
    std::vector<int16_t> out;
    for (const Op& op : ops) {
        int16_t pcm[1920];
        const auto* bytes = reinterpret_cast<const unsigned char*>(op.packet.data());
        const auto len = static_cast<opus_int32>(op.packet.size());
        const int n = op.fec              ? opus_decode(dec, bytes, len, pcm, op.frames, 1)
                      : op.packet.empty() ? opus_decode(dec, nullptr, 0, pcm, op.frames * kFs / 100, 0)
                                          : opus_decode(dec, bytes, len, pcm, 1920, 0);
        if (n > 0) out.insert(out.end(), pcm, pcm + n);
    }
    opus_decoder_destroy(dec);
    return out;
}

// The stream through one NetEQ instance with `dropped` never arriving, each
// packet `ahead` steps of 20 ms before it is due; with `fec` the codec offers
// its FEC decoder; `extraMs` is the minimum playout delay asked of NetEQ.
struct Played {
    Spy spy;
    std::vector<int16_t> out;
    ruvedor::RuveDorNetEQ_NetworkStatistics stats{};
};

void play(const std::vector<std::string>& stream, const std::set<int>& dropped, bool fec, int ahead, Played& r,
          int extraMs = 0)
{
    const int packets = static_cast<int>(stream.size());
    int size = 0;
    ruvedor::RuveDorNetEQ_AssignSize(&size);
    std::vector<uint64_t> mem(static_cast<size_t>(size) / 8 + 1);
    void* inst = nullptr;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_Assign(&inst, mem.data()), 0);
    ASSERT_EQ(ruvedor::RuveDorNetEQ_Init(inst, kFs), 0);
    ASSERT_EQ(ruvedor::RuveDorOpus_DecoderCreate(&r.spy.dec, 1), 0);
    ruvedor::RuveDorNetEQ_CodecDef def{};
    def.codec = ruvedor::kDecoderOpus;
    def.payloadType = 116;
    def.funcDecode = spyDecode;
    def.funcDecodePLC = spyPlc;
    def.funcDecodeInit = spyInit;
    def.funcDurationEst = spyDuration;
    if (fec) def.funcDecodeFec = spyFec;
    def.codec_state = &r.spy;
    def.codec_fs = kFs;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_CodecDbAdd(inst, &def), 0);
    ruvedor::RuveDorNetEQDecoder kind = ruvedor::kDecoderOpus;
    int slots = 0, bytes = 0;
    ruvedor::RuveDorNetEQ_GetRecommendedBufferSize(inst, &kind, 1, ruvedor::kTCPNormal, &slots, &bytes);
    std::vector<uint64_t> buf(static_cast<size_t>(bytes) / 8 + 1);
    ASSERT_EQ(ruvedor::RuveDorNetEQ_AssignBuffer(inst, slots, buf.data(), bytes), 0);
    static_cast<ruvedor::MainInst_t*>(inst)->MCUinst.PacketBuffer_inst.nowMs = simClock;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_SetExtraDelay(inst, extraMs), 0);

    for (int step = 0; step < packets + 5; ++step) {
        simNowMs() = 20 * step;
        for (int k = step == 0 ? 0 : step + ahead; k <= step + ahead; ++k) {
            if (k >= packets || dropped.count(k)) continue;
            ruvedor::RuveDorNetEQ_RTPInfo info{116, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 3 * kFrame), 7, 0};  // 48 kHz RTP clock
            ASSERT_EQ(ruvedor::RuveDorNetEQ_RecInRTPStruct(inst, &info,
                                                          reinterpret_cast<const uint8_t*>(stream[k].data()),
                                                          static_cast<int16_t>(stream[k].size()),
                                                          static_cast<uint32_t>(step * kFrame)),
                      0);
        }
        for (int call = 0; call < 2; ++call) {
            int16_t out[480];
            int16_t len = 0;
            ASSERT_EQ(ruvedor::RuveDorNetEQ_RecOut(inst, out, &len), 0);
            ASSERT_EQ(len, kFs / 100);
            r.out.insert(r.out.end(), out, out + len);
        }
    }
    ASSERT_EQ(ruvedor::RuveDorNetEQ_GetNetworkStatistics(inst, &r.stats), 0);
}

// Around every loss, from the packet before it to the one after, what was
// played is libopus' output for the same requests, unchanged: no expansion
// of NetEQ's own and no cross-fade at the joins. (Elsewhere NetEQ may
// stretch or shorten decoded speech to keep its level.) Returns the losses.
int lossesPlayedAsLibopusGivesThem(const Played& r)
{
    const auto& ops = r.spy.ops;
    const auto ref = replay(ops);
    const auto lost = [&](size_t i) { return ops[i].packet.empty() || ops[i].fec; };
    std::vector<size_t> at{0};
    for (const Op& op : ops)
        at.push_back(at.back() + (op.fec ? op.frames : op.packet.empty() ? op.frames * kFs / 100 : kFrame));
    EXPECT_EQ(at.back(), ref.size());
    if (at.back() != ref.size()) return -1;
    int bursts = 0;
    for (size_t i = 1; i + 1 < ops.size(); ++i) {
        if (!lost(i) || lost(i - 1)) continue;
        size_t j = i;
        while (j < ops.size() && lost(j)) ++j;
        if (j == ops.size()) break;
        ++bursts;
        // After a frame from FEC that follows a partial concealment, NetEQ
        // may shorten the next packet to win back the extra time: its start
        // must still follow on without a seam.
        const bool stretched = ops[j - 1].fec && j >= i + 2;
        const auto from = ref.begin() + static_cast<long>(at[i - 1]);
        const auto to = ref.begin() + static_cast<long>(stretched ? at[j] + kFs / 400 : at[j + 1]);
        EXPECT_TRUE(std::search(r.out.begin(), r.out.end(), from, to) != r.out.end())
            << "loss of " << (j - i) << " decoder calls after reference sample " << at[i - 1]
            << " not played as libopus gives it";
    }
    return bursts;
}

TEST(NetEqCodecPlc, OpusLossesAreTheDecodersOwnConcealmentJoinedWithoutASeam)
{
    const int packets = 100;
    const auto stream = encodeSpeechLike(packets);
    const std::set<int> dropped = {30, 31, 55, 80};
    Played r;
    play(stream, dropped, false, 0, r);

    // Every dropped packet was concealed by the decoder, none decoded.
    int concealments = 0;
    std::set<std::string> decoded;
    for (const Op& op : r.spy.ops) {
        if (op.packet.empty()) ++concealments;
        else decoded.insert(op.packet);
    }
    for (int k = 0; k < packets; ++k) EXPECT_EQ(decoded.count(stream[k]), dropped.count(k) ? 0u : 1u) << k;
    EXPECT_GE(concealments * 10, 20 * static_cast<int>(dropped.size()));
    EXPECT_EQ(lossesPlayedAsLibopusGivesThem(r), 3);
    EXPECT_GT(r.stats.currentExpandRate, 0) << "concealed samples count as expanded";
    ruvedor::RuveDorOpus_DecoderFree(r.spy.dec);
}

TEST(NetEqCodecPlc, TheLastFrameOfAGapIsDecodedFromTheNextPacketsFec)
{
    const int packets = 100;
    const auto stream = encodeSpeechLike(packets, 10);
    // Single losses and a pair, whose second frame has its FEC in the packet
    // after it and whose first is concealed. Frame 12's next packet comes
    // only after a whole frame was concealed, 45's after half of one, 56's
    // and 90's in time, 64's once 63 was concealed. (The encoder codes FEC
    // for the frames it finds active: 1-17, 41-69 and 86-98 of this signal.)
    const std::set<int> dropped = {12, 45, 56, 63, 64, 90};
    Played r;
    play(stream, dropped, true, 0, r);

    // Each gap's last frame in time: one FEC decode from the next packet, for
    // its 20 ms, and that packet then decoded itself; the rest are concealed.
    std::vector<int> fecOf, conceals;
    for (size_t i = 0; i < r.spy.ops.size(); ++i) {
        const Op& op = r.spy.ops[i];
        if (op.fec) {
            const int k = static_cast<int>(std::find(stream.begin(), stream.end(), op.packet) - stream.begin());
            fecOf.push_back(k - 1);
            EXPECT_EQ(op.frames, kFrame);
            ASSERT_LT(i + 1, r.spy.ops.size());
            EXPECT_EQ(r.spy.ops[i + 1].packet, op.packet);
            EXPECT_FALSE(r.spy.ops[i + 1].fec);
        } else if (op.packet.empty()) {
            conceals.push_back(static_cast<int>(i));
        }
    }
    EXPECT_EQ(fecOf, (std::vector<int>{45, 56, 64, 90}));
    EXPECT_FALSE(conceals.empty()) << "frame 12 and 63 are concealed";
    // The FEC frames really carry the lost speech: different from what the
    // decoder would have concealed in their place.
    const auto upTo12 = [&](OpusDecoder* d) {
        std::vector<int16_t> pcm(1920);
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(opus_decode(d, reinterpret_cast<const unsigned char*>(stream[k].data()),
                                  static_cast<opus_int32>(stream[k].size()), pcm.data(), 1920, 0),
                      kFrame);
    };
    int err = 0;
    OpusDecoder* a = opus_decoder_create(kFs, 1, &err);
    OpusDecoder* b = opus_decoder_create(kFs, 1, &err);
    upTo12(a);
    upTo12(b);
    std::vector<int16_t> plc(kFrame), fec(kFrame);
    EXPECT_EQ(opus_decode(a, nullptr, 0, plc.data(), kFrame, 0), kFrame);
    EXPECT_EQ(opus_decode(b, reinterpret_cast<const unsigned char*>(stream[13].data()),
                          static_cast<opus_int32>(stream[13].size()), fec.data(), kFrame, 1),
              kFrame);
    EXPECT_NE(plc, fec) << "the stream carries no in-band FEC";
    opus_decoder_destroy(a);
    opus_decoder_destroy(b);

    EXPECT_EQ(lossesPlayedAsLibopusGivesThem(r), 5);
    // Recovered frames are lost packets but not concealment: beside the
    // same stream without the FEC decoder, the same loss and at least the
    // three frames recovered in time less expanded (Q14 of the samples played).
    Played plain;
    play(stream, dropped, false, 0, plain);
    EXPECT_EQ(r.stats.currentPacketLossRate, plain.stats.currentPacketLossRate);
    EXPECT_GT(r.stats.currentPacketLossRate, 0);
    const double frame = 16384.0 * kFrame / static_cast<double>(r.out.size());
    EXPECT_GE(plain.stats.currentExpandRate - r.stats.currentExpandRate, 3 * frame - 1)
        << "expand " << r.stats.currentExpandRate << " with FEC, " << plain.stats.currentExpandRate << " without";
    ruvedor::RuveDorOpus_DecoderFree(plain.spy.dec);
    ruvedor::RuveDorOpus_DecoderFree(r.spy.dec);
}

// Each packet arrives just when it is due, as on a link without jitter: NetEQ
// on its own keeps about one packet, so a lost frame falls due before the
// next packet, which holds its FEC, is there. A minimum playout delay of one
// packet keeps that packet in the buffer when the lost frame falls due:
// every single loss is then the FEC decode libopus gives, with nothing of it
// concealed first.
TEST(NetEqCodecPlc, OnePacketOfMinimumDelayDecodesEachSingleLossFromFecBeforeConcealing)
{
    const int packets = 100;
    const auto stream = encodeSpeechLike(packets, 10);
    const std::set<int> dropped = {45, 49, 53, 56, 60, 64, 68, 88, 92, 96};  // frames the encoder codes FEC for
    const auto packetIndex = [&](const std::string& p) {
        return static_cast<int>(std::find(stream.begin(), stream.end(), p) - stream.begin());
    };
    for (const int extraMs : {0, 20}) {
        SCOPED_TRACE(extraMs);
        Played r;
        play(stream, dropped, true, 0, r, extraMs);
        const auto& ops = r.spy.ops;
        // Lost frames decoded whole from FEC right after the packet before
        // them, and concealments between the first and the last packet.
        std::vector<int> inTime;
        size_t first = ops.size(), last = 0;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].packet.empty()) continue;
            first = std::min(first, i);
            last = i;
            if (ops[i].fec && i > 0 && !ops[i - 1].packet.empty() && !ops[i - 1].fec && ops[i].frames == kFrame)
                inTime.push_back(packetIndex(ops[i].packet) - 1);
        }
        int concealed = 0;
        for (size_t i = first; i < last; ++i) concealed += ops[i].packet.empty();
        if (extraMs == 0) {
            EXPECT_TRUE(inTime.empty()) << "without the delay each loss falls due before its FEC is there";
            EXPECT_GE(concealed, static_cast<int>(dropped.size()));
        } else {
            EXPECT_EQ(inTime, std::vector<int>(dropped.begin(), dropped.end()));
            EXPECT_EQ(concealed, 0);
            // Each recovered frame is what libopus' own FEC decode of the next
            // packet gives, played unchanged and joined without a seam (2.5 ms
            // either side; the packet before may be stretched to fill the buffer).
            const auto ref = replay(ops);
            size_t at = 0;
            for (const Op& op : ops) {
                const size_t n = op.fec ? op.frames : op.packet.empty() ? op.frames * kFs / 100 : kFrame;
                if (op.fec) {
                    ASSERT_LE(at + n + kFs / 400, ref.size());
                    const auto from = ref.begin() + static_cast<long>(at - kFs / 400);
                    const auto to = ref.begin() + static_cast<long>(at + n + kFs / 400);
                    EXPECT_TRUE(std::search(r.out.begin(), r.out.end(), from, to) != r.out.end())
                        << "the frame before packet " << packetIndex(op.packet) << " is not libopus' FEC decode";
                }
                at += n;
            }
            EXPECT_GT(r.stats.currentPacketLossRate, 0) << "recovered frames still count as lost";
        }
        ruvedor::RuveDorOpus_DecoderFree(r.spy.dec);
    }
}

// Bursts of two and three losses with one packet of minimum delay: the
// frames before the last are concealed, 20 ms each, and the last is the
// FEC decode of the packet after the burst, played as libopus gives it.
TEST(NetEqCodecPlc, ABurstsLastFrameIsDecodedFromFecAfterTheFramesBeforeItAreConcealed)
{
    const int packets = 100;
    const auto stream = encodeSpeechLike(packets, 10);
    const std::set<int> dropped = {44, 45, 56, 57, 58, 90, 91};  // within frames the encoder codes FEC for
    Played r;
    play(stream, dropped, true, 0, r, 20);
    const auto& ops = r.spy.ops;
    std::vector<int> fecOf, concealedMs;
    int ms = 0;
    for (const Op& op : ops) {
        if (op.packet.empty()) {
            ms += op.frames * 10;
        } else if (op.fec) {
            fecOf.push_back(static_cast<int>(std::find(stream.begin(), stream.end(), op.packet) - stream.begin()) - 1);
            EXPECT_EQ(op.frames, kFrame);
            concealedMs.push_back(ms);
        } else {
            ms = 0;
        }
    }
    EXPECT_EQ(fecOf, (std::vector<int>{45, 58, 91}));
    EXPECT_EQ(concealedMs, (std::vector<int>{20, 40, 20}));
    EXPECT_EQ(lossesPlayedAsLibopusGivesThem(r), 3);
    Played plain;
    play(stream, dropped, false, 0, plain, 20);
    EXPECT_EQ(r.stats.currentPacketLossRate, plain.stats.currentPacketLossRate) << "recovered frames count as lost";
    ruvedor::RuveDorOpus_DecoderFree(plain.spy.dec);
    ruvedor::RuveDorOpus_DecoderFree(r.spy.dec);
}

// Losses of an Opus stream, concealed by the codec or recovered from the next
// packet's FEC, count their whole duration: the rate is the dropped frames'
// share of the time played, whatever the pattern.
TEST(NetEqCodecPlc, LossRateIsTheDroppedFramesShareOfTheTimePlayed)
{
    const int packets = 100;
    const std::set<int> patterns[] = {{30}, {20, 60}, {25, 26, 70}, {10, 30, 31, 32, 50, 80, 90}};
    for (const int ahead : {0, 2}) {
        for (const bool fec : {false, true}) {
            const auto stream = encodeSpeechLike(packets, fec ? 10 : 0);
            for (const auto& dropped : patterns) {
                SCOPED_TRACE(::testing::Message() << dropped.size() << " dropped, ahead " << ahead << ", fec " << fec);
                Played r;
                play(stream, dropped, fec, ahead, r, 20);
                // Each 10 ms call is time played; the decoder start clears the
                // statistics once, so a call either way.
                const double elapsed = (packets + 5) * 2 * (kFs / 100);
                const double want = 16384.0 * static_cast<double>(dropped.size()) * kFrame / elapsed;
                EXPECT_NEAR(r.stats.currentPacketLossRate, want, want * 0.02);
                ruvedor::RuveDorOpus_DecoderFree(r.spy.dec);
            }
        }
    }
}

// The LBRR flag read from a packet says what libopus does with it: a FEC
// decode differs from a concealment exactly where the flag is set, in a
// stream with FEC and in one without.
TEST(NetEqCodecPlc, TheFecFlagOfAPacketIsWhatLibopusDecodes)
{
    for (const int loss : {10, 0}) {
        const auto stream = encodeSpeechLike(60, loss);
        int flagged = 0;
        for (int k = 1; k + 1 < static_cast<int>(stream.size()); ++k) {
            int err = 0;
            OpusDecoder* a = opus_decoder_create(kFs, 1, &err);
            OpusDecoder* b = opus_decoder_create(kFs, 1, &err);
            std::vector<int16_t> pcm(1920), plc(kFrame), fec(kFrame);
            for (int i = 0; i < k; ++i)
                for (OpusDecoder* d : {a, b})
                    ASSERT_EQ(opus_decode(d, reinterpret_cast<const unsigned char*>(stream[i].data()),
                                          static_cast<opus_int32>(stream[i].size()), pcm.data(), 1920, 0),
                              kFrame);
            ASSERT_EQ(opus_decode(a, nullptr, 0, plc.data(), kFrame, 0), kFrame);
            ASSERT_EQ(opus_decode(b, reinterpret_cast<const unsigned char*>(stream[k + 1].data()),
                                  static_cast<opus_int32>(stream[k + 1].size()), fec.data(), kFrame, 1),
                      kFrame);
            const bool flag = ruvedor::RuveDorOpus_PacketHasFec(reinterpret_cast<const uint8_t*>(stream[k + 1].data()),
                                                                static_cast<int>(stream[k + 1].size()));
            EXPECT_EQ(flag, plc != fec) << "loss " << loss << ", frame " << k;
            flagged += flag;
            opus_decoder_destroy(a);
            opus_decoder_destroy(b);
        }
        if (loss) EXPECT_GT(flagged, 20);
        else EXPECT_EQ(flagged, 0);
    }
    const uint8_t celt[] = {0x80, 0x11, 0x22, 0x33};
    EXPECT_FALSE(ruvedor::RuveDorOpus_PacketHasFec(celt, sizeof(celt)));
    EXPECT_FALSE(ruvedor::RuveDorOpus_PacketHasFec(celt, 1));
    EXPECT_FALSE(ruvedor::RuveDorOpus_PacketHasFec(nullptr, 4));
}

} // namespace neteq_codec_plc
