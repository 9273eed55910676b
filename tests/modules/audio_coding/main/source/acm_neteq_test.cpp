// wexo:sanitize
// The coding module's NetEQ owner on an injected clock: the stall flush,
// statistics, speech type and VAD labels, errors, and stereo through a
// master and a slave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/main/source/acm_neteq.h"

using namespace ruvedor;

namespace {

// The coding module's NetEQ owner is driven tick by tick on a clock that moves only when a test
// changes this variable. The Acm fixture sets up one PCMU decoder; send() encodes 20 ms of a
// signal and hands it in as an RTP packet, and RecOut() pulls 10 ms of audio into a frame that is
// reused between calls. A steady stream therefore needs one packet for every two pulls. The clock
// is shared by all tests, so those that depend on time set it back to 5000 first.
int64_t gNow = 5000;
int64_t fakeNow() { return gNow; }

std::vector<int16_t> tone(double hz, int n, double amp = 8000)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / 8000.0));
    return s;
}

// A sweep, so that a delay is found without a period's ambiguity.
std::vector<int16_t> chirp(double f0, double f1, int n, double amp)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    double ph = 0;
    for (int i = 0; i < n; ++i) {
        // The sweep starts over every 4000 samples, half a second: from 200 to 1500 Hz it stands
        // at 850 Hz for i = 2000.
        const double f = f0 + (f1 - f0) * std::fmod(i / 4000.0, 1.0);
        // Adding up the phase keeps the wave continuous while the frequency changes, even at the
        // jump back to f0.
        ph += 2 * M_PI * f / 8000.0;
        s[i] = static_cast<int16_t>(amp * std::sin(ph));
    }
    return s;
}

// A ready receiver for channel 1. The order of set-up matters: initialise, allocate the packet
// buffer for the decoder kinds, then register the codec. A failure here is recorded but does not
// stop the test.
struct Acm {
    Acm()
    {
        EXPECT_EQ(acm.Init(), 0);
        const RuveDorNetEQDecoder kinds[1] = {kDecoderPCMu};
        EXPECT_EQ(acm.AllocatePacketBuffer(kinds, 1), 0);
        RuveDorNetEQ_CodecDef def{};
        def.codec = kDecoderPCMu;
        def.payloadType = 0;
        def.funcDecode = RuveDorG711_DecodeU;
        def.codec_fs = 8000;
        EXPECT_EQ(acm.AddCodec(&def, true), 0);
    }
    // Sends the k-th 20 ms of the signal, which must hold at least 160 * (k + 1) samples. Sequence
    // number and timestamp both come from k, so leaving out a k looks like a lost packet to the
    // receiver.
    int send(const std::vector<int16_t>& sig, int k, uint8_t channel = 1)
    {
        uint8_t p[160];
        RuveDorG711_EncodeU(nullptr, sig.data() + 160 * k, 160, p);
        RuveDorRTPHeader h{};
        h.payloadType = 0;
        h.sequenceNumber = static_cast<uint16_t>(k);
        h.timestamp = static_cast<uint32_t>(160 * k);
        h.ssrc = 42;
        h.type.Audio.channel = channel;
        return acm.RecIn(p, 160, h);
    }
    ACMNetEQ acm{fakeNow};
    AudioFrame frame;
};

TEST(ACMNetEQ, StallFlushAfterMoreThanOneSecond)
{
    // The two gaps sit on either side of the limit: exactly 1000 ms keeps the buffer, 1001 ms
    // flushes it.
    for (int gap : {1000, 1001}) {
        SCOPED_TRACE(gap);
        gNow = 5000;
        Acm a;
        const auto sig = tone(300, 8000);
        ASSERT_EQ(a.acm.RecOut(a.frame), 0);  // the first call never flushes
        // Twenty packets are 400 ms of audio, far more than the few blocks pulled here, so a high
        // level afterwards can only mean that nothing was flushed.
        for (int k = 0; k < 20; ++k) ASSERT_EQ(a.send(sig, k), 0);
        // This call marks the time from which the gap is measured.
        ASSERT_EQ(a.acm.RecOut(a.frame), 0);
        gNow += gap;
        ASSERT_EQ(a.acm.RecOut(a.frame), 0);
        ACMNetworkStatistics st;
        ASSERT_EQ(a.acm.NetworkStatistics(&st), 0);
        if (gap == 1000) {
            EXPECT_GT(st.currentBufferSize, 200);
        } else {
            EXPECT_LT(st.currentBufferSize, 80);
        }
    }
}

TEST(ACMNetEQ, PlayoutLabelsAndWaitingTimes)
{
    gNow = 5000;
    Acm a;
    ACMNetworkStatistics st;
    ASSERT_EQ(a.acm.NetworkStatistics(&st), 0);
    // Without any packet there are no waiting times, and -1 says so in all four fields.
    EXPECT_EQ(st.meanWaitingTimeMs, -1);
    EXPECT_EQ(st.medianWaitingTimeMs, -1);
    EXPECT_EQ(st.minWaitingTimeMs, -1);
    EXPECT_EQ(st.maxWaitingTimeMs, -1);
    const auto sig = tone(300, 16000);
    bool sawNormal = false, sawPlc = false;
    AudioFrame::VADActivity beforePlc = AudioFrame::kVadUnknown;
    for (int t = 0; t < 100; ++t) {
        // Packets go in on even ticks, so the missing number 30 would have arrived at tick 60; the
        // concealment is looked for between ticks 56 and 69.
        if (t % 2 == 0 && t / 2 < 40 && t / 2 != 30) {  // packet 30 lost
            ASSERT_EQ(a.send(sig, t / 2), 0);
        }
        gNow += 10;
        // The frame is reused, so its label has to be read before RecOut overwrites it.
        const AudioFrame::VADActivity prev = a.frame.vad_activity_;
        ASSERT_EQ(a.acm.RecOut(a.frame), 0);
        EXPECT_EQ(a.frame.samples_per_channel_, 80);
        EXPECT_EQ(a.frame.sample_rate_hz_, 8000);
        EXPECT_EQ(a.frame.num_channels_, 1);
        if (t > 10 && t < 55 && a.frame.speech_type_ == AudioFrame::kNormalSpeech) sawNormal = true;
        if (t > 55 && t < 70 && a.frame.speech_type_ == AudioFrame::kPLC && !sawPlc) {
            sawPlc = true;
            beforePlc = prev;
            // The first concealed frame repeats the activity label of the frame before it.
            EXPECT_EQ(a.frame.vad_activity_, beforePlc);
        }
    }
    EXPECT_TRUE(sawNormal);
    EXPECT_TRUE(sawPlc);
    EXPECT_EQ(a.acm.CurrentSampFreqHz(), 8000);
    ASSERT_EQ(a.acm.NetworkStatistics(&st), 0);
    EXPECT_GE(st.minWaitingTimeMs, 0);
    EXPECT_LE(st.minWaitingTimeMs, st.medianWaitingTimeMs);
    EXPECT_LE(st.medianWaitingTimeMs, st.maxWaitingTimeMs);
    EXPECT_LE(st.maxWaitingTimeMs, 200);
}

TEST(ACMNetEQ, RefusedArgumentsAndUninitialisedInstances)
{
    ACMNetEQ bare{fakeNow};
    EXPECT_EQ(bare.CurrentSampFreqHz(), -1);
    AudioFrame f;
    f.data_[0] = 1234;
    EXPECT_EQ(bare.RecOut(f), -1);
    EXPECT_EQ(f.data_[0], 0);  // silence, not stale samples
    // count goes in as the room in the list and comes back as the number of entries, here 0.
    uint16_t list[4], count = 4;
    EXPECT_EQ(bare.GetNackList(list, count), 0);
    EXPECT_EQ(count, 0);

    Acm a;
    EXPECT_EQ(a.acm.SetBufferSize(0), -1);
    // Kinds 0 and 39 are both refused as out of range.
    EXPECT_EQ(a.acm.RemoveCodec(static_cast<RuveDorNetEQDecoder>(0)), -1);
    EXPECT_EQ(a.acm.RemoveCodec(static_cast<RuveDorNetEQDecoder>(39)), -1);
    EXPECT_EQ(a.acm.AddCodec(nullptr), -1);
    EXPECT_EQ(a.acm.SetVADMode(static_cast<ACMVADMode>(4)), -1);
    const auto sig = tone(300, 1600);
    // Channels are numbered from 1, so 0 and 3 are refused outright, while 2 is refused because
    // only a slave can take it.
    EXPECT_EQ(a.send(sig, 0, 0), -1);
    EXPECT_EQ(a.send(sig, 0, 3), -1);
    EXPECT_EQ(a.send(sig, 0, 2), -1);  // no slave yet
    EXPECT_EQ(a.acm.SetExtraDelay(1001), -1);
    EXPECT_EQ(a.acm.SetPlayoutMode(fax), 0);
    EXPECT_EQ(a.acm.PlayoutMode(), fax);
    EXPECT_EQ(a.acm.SetBufferSize(50), 0);
    const RuveDorNetEQDecoder kinds[1] = {kDecoderPCMu};
    // The packet limit set above is read back after the buffer has been allocated again.
    ASSERT_EQ(a.acm.AllocatePacketBuffer(kinds, 1), 0);
    int32_t packets = 0;
    a.acm.GetBufferSize(packets);
    EXPECT_EQ(packets, 50);
}

TEST(ACMNetEQ, StereoVoicesStayApartAndAligned)
{
    gNow = 5000;
    Acm a;
    const RuveDorNetEQDecoder kinds[1] = {kDecoderPCMu};
    // The second channel needs its own NetEQ instance, with the codec registered there too; the
    // false in AddCodec below selects the slave.
    ASSERT_EQ(a.acm.AddSlave(kinds, 1), 0);
    EXPECT_EQ(a.acm.NumSlaves(), 1);
    RuveDorNetEQ_CodecDef def{};
    def.codec = kDecoderPCMu;
    def.payloadType = 0;
    def.funcDecode = RuveDorG711_DecodeU;
    def.codec_fs = 8000;
    ASSERT_EQ(a.acm.AddCodec(&def, false), 0);
    a.acm.SetReceivedStereo(true);
    // The sweeps run in opposite directions, so one voice does not resemble the other at any
    // delay.
    const auto left = chirp(200, 1500, 16000, 9000), right = chirp(1500, 300, 16000, 5000);
    std::vector<int16_t> outL, outR;
    for (int t = 0; t < 90; ++t) {
        if (t % 2 == 0 && t / 2 < 45 && t / 2 != 20) {  // the same packet lost on both sides
            ASSERT_EQ(a.send(left, t / 2, 1), 0);
            ASSERT_EQ(a.send(right, t / 2, 2), 0);
        }
        gNow += 10;
        ASSERT_EQ(a.acm.RecOut(a.frame), 0);
        ASSERT_EQ(a.frame.num_channels_, 2);
        ASSERT_EQ(a.frame.samples_per_channel_, 80);
        for (int i = 0; i < 80; ++i) {
            outL.push_back(a.frame.data_[2 * i]);
            outR.push_back(a.frame.data_[2 * i + 1]);
        }
    }
    // Each channel matches its own voice at one common delay.
    auto bestLag = [](const std::vector<int16_t>& out, const std::vector<int16_t>& ref, double* score) {
        int best = 0;
        double bestC = -1;
        for (int lag = 0; lag < 400; ++lag) {
            double c = 0, e = 0, r = 0;
            for (int i = 0; i < 800; ++i) {
                const double o = out[1200 + i], x = ref[1200 + i - lag];
                c += o * x;
                e += o * o;
                r += x * x;
            }
            // Dividing by both energies makes the score independent of level; the 1 avoids a
            // division by zero on silence.
            const double n = c / std::sqrt(e * r + 1);
            if (n > bestC) {
                bestC = n;
                best = lag;
            }
        }
        *score = bestC;
        return best;
    };
    double sl = 0, sr = 0, cross = 0;
    const int lagL = bestLag(outL, left, &sl);
    const int lagR = bestLag(outR, right, &sr);
    // The left output is held against the right voice; even its best score over all delays must
    // stay low.
    bestLag(outL, right, &cross);
    EXPECT_GT(sl, 0.95);
    EXPECT_GT(sr, 0.95);
    EXPECT_LT(cross, 0.2);
    // Equal delays show that master and slave play out in step.
    EXPECT_EQ(lagL, lagR);
}

} // namespace
