// wexo:sanitize
// A real libopus stream through NetEQ with packets dropped: the lost frames
// are the decoder's own concealment and the next packet follows on without a
// seam, sample for sample what libopus gives when called directly with the
// same decodes and concealments.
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

// What NetEQ asked of the decoder, in order: a packet, or frames concealed.
struct Op {
    std::string packet;  // empty for a concealment
    int frames;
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

int16_t spyInit(void* s) { return ruvedor::RuveDorOpus_DecoderInit(static_cast<Spy*>(s)->dec); }

int spyDuration(void* s, const uint8_t* p, int len)
{
    return ruvedor::RuveDorOpus_DurationEst(static_cast<Spy*>(s)->dec, p, len);
}

// Two seconds of a voiced signal with a moving pitch, 20 ms packets at 20 kbit/s.
std::vector<std::string> encodeSpeechLike(int packets)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kFs, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(20000));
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
        const int n = op.packet.empty()
                          ? opus_decode(dec, nullptr, 0, pcm, op.frames * kFs / 100, 0)
                          : opus_decode(dec, reinterpret_cast<const unsigned char*>(op.packet.data()),
                                        static_cast<opus_int32>(op.packet.size()), pcm, 1920, 0);
        if (n > 0) out.insert(out.end(), pcm, pcm + n);
    }
    opus_decoder_destroy(dec);
    return out;
}

TEST(NetEqCodecPlc, OpusLossesAreTheDecodersOwnConcealmentJoinedWithoutASeam)
{
    const int packets = 100;
    const auto stream = encodeSpeechLike(packets);
    const std::set<int> dropped = {30, 31, 55, 80};

    int size = 0;
    ruvedor::RuveDorNetEQ_AssignSize(&size);
    std::vector<uint64_t> mem(static_cast<size_t>(size) / 8 + 1);
    void* inst = nullptr;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_Assign(&inst, mem.data()), 0);
    ASSERT_EQ(ruvedor::RuveDorNetEQ_Init(inst, kFs), 0);
    Spy spy;
    ASSERT_EQ(ruvedor::RuveDorOpus_DecoderCreate(&spy.dec, 1), 0);
    ruvedor::RuveDorNetEQ_CodecDef def{};
    def.codec = ruvedor::kDecoderOpus;
    def.payloadType = 116;
    def.funcDecode = spyDecode;
    def.funcDecodePLC = spyPlc;
    def.funcDecodeInit = spyInit;
    def.funcDurationEst = spyDuration;
    def.codec_state = &spy;
    def.codec_fs = kFs;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_CodecDbAdd(inst, &def), 0);
    ruvedor::RuveDorNetEQDecoder kind = ruvedor::kDecoderOpus;
    int slots = 0, bytes = 0;
    ruvedor::RuveDorNetEQ_GetRecommendedBufferSize(inst, &kind, 1, ruvedor::kTCPNormal, &slots, &bytes);
    std::vector<uint64_t> buf(static_cast<size_t>(bytes) / 8 + 1);
    ASSERT_EQ(ruvedor::RuveDorNetEQ_AssignBuffer(inst, slots, buf.data(), bytes), 0);
    static_cast<ruvedor::MainInst_t*>(inst)->MCUinst.PacketBuffer_inst.nowMs = simClock;

    std::vector<int16_t> played;
    for (int k = 0; k < packets + 5; ++k) {
        simNowMs() = 20 * k;
        if (k < packets && !dropped.count(k)) {
            ruvedor::RuveDorNetEQ_RTPInfo info{116, static_cast<uint16_t>(k), static_cast<uint32_t>(k * 3 * kFrame), 7, 0};  // 48 kHz RTP clock
            ASSERT_EQ(ruvedor::RuveDorNetEQ_RecInRTPStruct(inst, &info,
                                                          reinterpret_cast<const uint8_t*>(stream[k].data()),
                                                          static_cast<int16_t>(stream[k].size()),
                                                          static_cast<uint32_t>(k * kFrame)),
                      0);
        }
        for (int call = 0; call < 2; ++call) {
            int16_t out[480];
            int16_t len = 0;
            ASSERT_EQ(ruvedor::RuveDorNetEQ_RecOut(inst, out, &len), 0);
            ASSERT_EQ(len, kFs / 100);
            played.insert(played.end(), out, out + len);
        }
    }

    // Every dropped packet was concealed by the decoder, none decoded.
    int concealments = 0;
    std::set<std::string> decoded;
    for (const Op& op : spy.ops) {
        if (op.packet.empty()) ++concealments;
        else decoded.insert(op.packet);
    }
    for (int k = 0; k < packets; ++k) EXPECT_EQ(decoded.count(stream[k]), dropped.count(k) ? 0u : 1u) << k;
    EXPECT_GE(concealments * 10, 20 * static_cast<int>(dropped.size()));

    // Around every loss, from the packet before it to the one after, what was
    // played is libopus' output for the same requests, unchanged: no
    // expansion of NetEQ's own and no cross-fade at the joins. (Elsewhere
    // NetEQ may stretch or shorten decoded speech to keep its level.)
    const auto ref = replay(spy.ops);
    std::vector<size_t> at{0};
    for (const Op& op : spy.ops) at.push_back(at.back() + (op.packet.empty() ? op.frames * kFs / 100 : kFrame));
    ASSERT_EQ(at.back(), ref.size());
    int bursts = 0;
    for (size_t i = 1; i + 1 < spy.ops.size(); ++i) {
        if (!spy.ops[i].packet.empty() || spy.ops[i - 1].packet.empty()) continue;
        size_t j = i;
        while (j < spy.ops.size() && spy.ops[j].packet.empty()) ++j;
        if (j == spy.ops.size()) break;
        ++bursts;
        const auto from = ref.begin() + static_cast<long>(at[i - 1]);
        const auto to = ref.begin() + static_cast<long>(at[j + 1]);
        EXPECT_TRUE(std::search(played.begin(), played.end(), from, to) != played.end())
            << "concealment of " << (j - i) << " frames after reference sample " << at[i - 1]
            << " not played as libopus gives it";
    }
    EXPECT_EQ(bursts, 3);

    ruvedor::RuveDorNetEQ_NetworkStatistics st{};
    ASSERT_EQ(ruvedor::RuveDorNetEQ_GetNetworkStatistics(inst, &st), 0);
    EXPECT_GT(st.currentExpandRate, 0) << "concealed samples count as expanded";
    ruvedor::RuveDorOpus_DecoderFree(spy.dec);
}

} // namespace neteq_codec_plc
