// Two coding modules over real RTP/RTCP modules and a seeded lossy channel
// on one simulated clock (tools/vcm_loop.h), raw I420 pictures of 176 x 144
// (34 packets each). With NACK every picture decodes once, in order and
// byte for byte, and the NACK lists ask for exactly what the channel lost;
// without NACK each loss brings a key-frame request within the key-request
// period and decoding goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "modules/video_coding/main/interface/video_coding.h"
#include "tools/vcm_loop.h"

using wexo::tools::RunVcmLoop;
using wexo::tools::VcmLoopConfig;
using wexo::tools::VcmLoopResult;

namespace {

constexpr int kW = 176, kH = 144, kFrames = 60;

// Every picture differs from every other in every packet.
std::vector<uint8_t> Picture(int n)
{
    std::vector<uint8_t> p(kW * kH * 3 / 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 31 + n * 17 + (i >> 8) * n);
    return p;
}

struct LoopRun {
    VcmLoopResult result;
    std::vector<std::vector<uint8_t>> pictures;   // in decoding order
};

LoopRun Loop(VcmLoopConfig c)
{
    c.width = kW;
    c.height = kH;
    c.cleanStartFrames = 1;
    LoopRun run;
    run.result = RunVcmLoop(
        c,
        [](int n, std::vector<uint8_t>& picture) {
            if (n >= kFrames)
                return false;
            picture = Picture(n);
            return true;
        },
        [&](uint32_t, const uint8_t* p, uint32_t length) { run.pictures.emplace_back(p, p + length); });
    return run;
}

TEST(VcmLoopback, NackRecoversEveryPicture)
{
    struct Case {
        const char* name;
        int loss, burst, reorder, rtt, startSeq;
    } cases[] = {
        {"random loss 10 %", 10, 1, 0, 50, -1},
        {"bursts of 5", 10, 5, 0, 50, -1},
        {"reordering 20 %", 0, 1, 20, 50, -1},
        {"loss with reordering", 10, 1, 20, 80, -1},
        {"round trip 200 ms", 10, 1, 0, 200, -1},
        {"sequence wrap", 10, 2, 0, 50, 65535 - 700},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            VcmLoopConfig config;
            config.lossPct = c.loss;
            config.burst = c.burst;
            config.reorderPct = c.reorder;
            config.rttMs = c.rtt;
            config.startSequence = c.startSeq;
            config.nack = true;
            config.seed = seed;
            const LoopRun run = Loop(config);
            const VcmLoopResult& r = run.result;
            ASSERT_TRUE(r.ok) << r.error;
            std::vector<uint32_t> all(kFrames);
            for (int i = 0; i < kFrames; ++i)
                all[i] = static_cast<uint32_t>(i);
            ASSERT_EQ(r.decoded, all);
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(run.pictures[i], Picture(i)) << "picture " << i;
            EXPECT_EQ(r.decodeErrors, 0);
            EXPECT_EQ(r.keyRequests, 0);
            if (c.loss > 0) {
                EXPECT_GT(r.lost.size(), 100u);
            }
            // Asked for: every loss, and nothing else but late packets.
            std::set<uint16_t> lateOrLost = r.lost;
            lateOrLost.insert(r.reordered.begin(), r.reordered.end());
            EXPECT_TRUE(std::includes(r.nacked.begin(), r.nacked.end(), r.lost.begin(), r.lost.end()));
            EXPECT_TRUE(std::includes(lateOrLost.begin(), lateOrLost.end(), r.nacked.begin(), r.nacked.end()));
            if (c.reorder == 0) {
                EXPECT_EQ(r.nacked, r.lost);
            }
        }
    }
}

TEST(VcmLoopback, GapAboveTheNackListAsksForAKeyFrame)
{
    VcmLoopConfig config;
    config.nack = true;
    config.rttMs = 50;
    config.outageFrame = 20;
    config.outagePackets = 1001;   // about 29 pictures
    const LoopRun run = Loop(config);
    const VcmLoopResult& r = run.result;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lost.size(), 1001u);
    EXPECT_GE(r.keyRequests, 1);
    // Before the gap and from a little after it, every picture, once and in order.
    ASSERT_GE(r.decoded.size(), 25u);
    EXPECT_TRUE(std::is_sorted(r.decoded.begin(), r.decoded.end()));
    EXPECT_EQ(std::adjacent_find(r.decoded.begin(), r.decoded.end()), r.decoded.end());
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(r.decoded[i], i);
    EXPECT_EQ(r.decoded.back(), static_cast<uint32_t>(kFrames - 1));
    const uint32_t resumed = r.decoded[20];
    EXPECT_LE(resumed, 20u + 1001 / 34 + 3);
    EXPECT_EQ(r.decoded.size(), 20u + (kFrames - resumed));
    for (size_t i = 0; i < r.decoded.size(); ++i)
        EXPECT_EQ(run.pictures[i], Picture(static_cast<int>(r.decoded[i])));
}

TEST(VcmLoopback, WithoutNackALossAsksForAKeyFrame)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        VcmLoopConfig config;
        config.lossPct = 2;
        config.burst = 3;
        config.rttMs = 40;
        config.seed = seed;
        const LoopRun run = Loop(config);
        const VcmLoopResult& r = run.result;
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_FALSE(r.lost.empty());
        EXPECT_TRUE(r.nacked.empty());
        ASSERT_GE(r.keyRequests, 1);
        // The damaged picture is handed out when due; the request follows at
        // the next key-request tick (every 500 ms).
        for (int64_t d : r.keyRequestDelayMs)
            EXPECT_LE(d, 500 + 100);
        // Every picture is decoded once and in order; the undamaged ones as sent.
        ASSERT_EQ(r.decoded.size(), static_cast<size_t>(kFrames));
        EXPECT_TRUE(std::is_sorted(r.decoded.begin(), r.decoded.end()));
        int whole = 0;
        for (size_t i = 0; i < r.decoded.size(); ++i)
            whole += run.pictures[i] == Picture(static_cast<int>(r.decoded[i]));
        EXPECT_GE(whole, kFrames - static_cast<int>(r.lost.size()));
        EXPECT_LT(whole, kFrames);
    }
}

TEST(VcmLoopback, CodecsWithoutAnAdapterAreRefused)
{
    const struct {
        const char* name;
        ruvedor::VideoCodecType type;
    } codecs[] = {{"h264", ruvedor::kVideoCodecH264}, {"av1", ruvedor::kVideoCodecAV1}};
    for (const auto& c : codecs) {
        if (ruvedor::VideoCodingModule::IsEncoderSupported(c.type) &&
            ruvedor::VideoCodingModule::IsDecoderSupported(c.type))
            continue;   // its adapter is registered: the loop runs it
        VcmLoopConfig config;
        config.codec = c.name;
        const LoopRun run = Loop(config);
        EXPECT_FALSE(run.result.ok);
        EXPECT_EQ(run.result.error, std::string("codec not available: ") + c.name);
    }
    VcmLoopConfig config;
    config.codec = "vp7";
    EXPECT_EQ(Loop(config).result.error, "unknown codec vp7");
}

} // namespace
