// Loss protection: the FEC factors of a worked example, layer shares, caps,
// the loss history, method selection, the hybrid's frame span, and the
// recovery table against the closed form (one FEC packet) and against an
// enumeration of every loss pattern over the RTP FEC sender's own masks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/video_coding/main/source/fec_tables_xor.h"
#include "modules/video_coding/main/source/media_opt_util.h"

using namespace ruvedor;

namespace {

// Opens up the factors that VCMFecMethod keeps protected. ProtectionFactor writes them as FEC's
// share of all packets, x 255, while the RequiredProtectionFactor getters give other numbers after
// UpdateParameters (98 against 159 in the worked example). SetD plants a delta factor so that
// AvgRecoveryFEC can be tried at chosen values.
class FecProbe : public VCMFecMethod {
public:
    uint8_t K() const { return protectionFactorK_; }
    uint8_t D() const { return protectionFactorD_; }
    void SetD(uint8_t d) { protectionFactorD_ = d; }
};

VCMProtectionParameters Example()
{
    VCMProtectionParameters p;
    p.lossPr = 0.05f;
    p.bitRate = 500;
    p.frameRate = 25;
    p.numLayers = 1;
    p.packetsPerFrame = 2;
    p.packetsPerFrameKey = 9;
    return p;
}

// Looks up k FEC packets over m source packets at loss l/255. The table holds rows only for 1 <= k
// <= m, ordered by m and then k, so m(m-1)/2 rows come before those of m. Example: k = 2, m = 3
// gives 3 + 2 - 1 = 4, the fifth row.
int Row(int k, int m, int l)
{
    return kAvgFECRecoveryXOR[(m * (m - 1) / 2 + k - 1) * kAvgFECRecoveryXORColumns + l];
}

// Expected repaired share of the source packets, x 255, by enumerating
// every loss pattern over the sender's masks with repeated XOR repair.
std::vector<int> EnumeratedRow(int k, int m)
{
    const uint8_t* mask = internal::PacketMaskTable(m, k);
    // A mask row is two bytes for up to 16 source packets and six above that. Source packet i is
    // the bit 0x80 >> (i % 8) of byte i / 8, highest bit first; cover turns this round so that
    // packet i is bit i. A first byte of 0xC0 becomes cover 0b11.
    const int w = m > 16 ? 6 : 2;
    std::vector<uint32_t> cover(static_cast<size_t>(k), 0);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < m; ++i)
            if (mask[j * w + i / 8] & (0x80 >> (i % 8)))
                cover[static_cast<size_t>(j)] |= 1u << i;
    const int n = m + k;
    // The chance of a pattern depends only on how many packets it loses, c: p^c (1-p)^(n-c).
    // Summing the repairs by that count lets one enumeration serve all 129 loss values.
    std::vector<double> repairedByCount(static_cast<size_t>(n) + 1, 0);
    for (uint32_t pattern = 0; pattern < (1u << n); ++pattern) {
        // The low m bits of a pattern are lost source packets, the k bits above them lost FEC
        // packets.
        uint32_t lostSrc = pattern & ((1u << m) - 1);
        const uint32_t lostFec = pattern >> m;
        const int before = __builtin_popcount(lostSrc);
        // One repair can leave another FEC packet with a single gap, so passes repeat until one
        // changes nothing. With covers {0,1} and {1} and both sources lost, the second FEC packet
        // restores 1, and the next pass restores 0 from the first. Each repair clears a bit, so
        // the loop ends.
        bool changed = true;
        while (changed) {
            changed = false;
            for (int j = 0; j < k; ++j) {
                uint32_t missing = lostSrc & cover[static_cast<size_t>(j)];
                // XOR gives back a packet only when it is the sole one missing from an FEC packet
                // that arrived; two gaps cannot be told apart.
                if (!(lostFec >> j & 1) && __builtin_popcount(missing) == 1) {
                    lostSrc &= ~missing;
                    changed = true;
                }
            }
        }
        repairedByCount[static_cast<size_t>(__builtin_popcount(pattern))] += before - __builtin_popcount(lostSrc);
    }
    std::vector<int> row;
    for (int l = 0; l <= 128; ++l) {
        double p = l / 255.0, e = 0;
        for (int c = 0; c <= n; ++c)
            e += repairedByCount[static_cast<size_t>(c)] * std::pow(p, c) * std::pow(1 - p, n - c);
        // Dividing by m turns repaired packets into a share of the source. The 1e-9 keeps a whole
        // result that lands a hair low from being floored to the number below. Example: k = m = 1,
        // l = 51 gives 255 x 0.2 x 0.8 = 40.8, stored as 40.
        row.push_back(static_cast<int>(std::floor(255 * e / m + 1e-9)));
    }
    return row;
}

} // namespace

TEST(VcmFecMethod, WorkedExampleFactors)
{
    VCMProtectionParameters p = Example();
    FecProbe probe;
    probe.ProtectionFactor(&p);
    EXPECT_EQ(probe.D(), 98);
    EXPECT_EQ(probe.K(), 96);
    VCMFecMethod fec;
    ASSERT_TRUE(fec.UpdateParameters(&p));
    // The required factors are relative to the source packets, not to all packets: 255 x 98 / (255
    // - 98) = 159.2, and for key frames 255 x 96 / (255 - 96) = 153.96, rounded.
    EXPECT_EQ(fec.RequiredProtectionFactorD(), 159);
    EXPECT_EQ(fec.RequiredProtectionFactorK(), 154);
    // The bit rate uses the unconverted 98, since it is a share of the total rate.
    EXPECT_NEAR(fec.RequiredBitRate(), 98 / 255.0 * 500, 1e-3);
    EXPECT_EQ(fec.RequiredPacketLossER(), 0);

    p.lossPr = 0.003f;   // below 1/255
    // Same object as before, so the earlier 159 and 154 must be overwritten, not left standing.
    ASSERT_TRUE(fec.UpdateParameters(&p));
    EXPECT_EQ(fec.RequiredProtectionFactorD(), 0);
    EXPECT_EQ(fec.RequiredProtectionFactorK(), 0);
    EXPECT_EQ(fec.RequiredBitRate(), 0);
}

// The base layer's share of the rate over its share of the frame rate: the
// same factors as one layer at that rate and frame rate.
TEST(VcmFecMethod, BaseLayerShares)
{
    const float shares[] = {1.0f, 0.6f, 0.4f, 0.25f};
    for (int layers = 1; layers <= 4; ++layers) {
        VCMProtectionParameters p = Example();
        p.bitRate = 4000;
        p.frameRate = 30;
        p.numLayers = layers;
        VCMProtectionParameters single = p;
        single.numLayers = 1;
        // With three layers: 4000 x 0.4 = 1600 at 30 / 4 = 7.5 frames per second.
        single.bitRate = p.bitRate * shares[layers - 1];
        single.frameRate = p.frameRate / static_cast<float>(1 << (layers - 1));
        FecProbe a, b;
        a.ProtectionFactor(&p);
        b.ProtectionFactor(&single);
        EXPECT_EQ(a.D(), b.D()) << layers;
        EXPECT_EQ(a.K(), b.K()) << layers;
        // Without this, two zero factors would pass as equal.
        EXPECT_GT(a.D(), 0);
    }
}

TEST(VcmFecMethod, FactorCapsAndRecoveryEdges)
{
    for (float loss : {0.2f, 0.5f, 1.0f}) {
        for (float keyPackets : {1.0f, 60.0f, 400.0f}) {
            VCMProtectionParameters p = Example();
            p.lossPr = loss;
            p.packetsPerFrameKey = keyPackets;
            FecProbe probe;
            probe.ProtectionFactor(&p);
            EXPECT_LE(probe.K(), 128);
            VCMFecMethod fec;
            fec.UpdateParameters(&p);
            // The cap on K does not cover this one: at 128 the conversion gives 255 x 128 / 127 =
            // 257, more than a uint8_t holds.
            EXPECT_LE(fec.RequiredProtectionFactorK(), 255);
            EXPECT_LE(fec.RequiredProtectionFactorD(), 255);
        }
    }
    VCMProtectionParameters p = Example();
    FecProbe probe;
    probe.SetD(0);
    EXPECT_EQ(probe.AvgRecoveryFEC(&p), 0);
    probe.SetD(255);   // every packet of the frame would be FEC
    EXPECT_EQ(probe.AvgRecoveryFEC(&p), 0);
    probe.SetD(128);   // 2 packets: one FEC over one source at loss 13
    EXPECT_EQ(probe.AvgRecoveryFEC(&p), Row(1, 1, 13));
}

TEST(VcmNackFecMethod, FrameSpanAndDeltaLeftToNack)
{
    struct Case {
        float fps;
        int layers, rtt, frames;
    };
    // The spans fit two round trips of base layer frames: 2 x 30 x 0.1 s = 6, halved to 3 by a
    // second layer. 60 fps at 300 ms would give 36 and is held at 6; 20 ms counts no less than 50
    // ms does, and three layers give 1.
    const Case cases[] = {{30, 1, 20, 3}, {30, 1, 50, 3}, {30, 1, 100, 6}, {30, 2, 100, 3},
                          {30, 3, 200, 1}, {5, 1, 20, 1}, {60, 1, 300, 6}};
    for (const Case& c : cases) {
        VCMProtectionParameters p = Example();
        p.frameRate = c.fps;
        p.numLayers = c.layers;
        p.rtt = c.rtt;
        VCMNackFecMethod m(-1, -1);
        m.UpdateParameters(&p);
        EXPECT_EQ(m.MaxFramesFec(), c.frames) << c.fps << " " << c.layers << " " << c.rtt;
    }
    VCMProtectionParameters p = Example();
    p.rtt = 20;
    VCMNackFecMethod lowRtt(-1, -1);
    lowRtt.UpdateParameters(&p);
    EXPECT_EQ(lowRtt.RequiredProtectionFactorD(), 0);   // delta frames to NACK
    EXPECT_EQ(lowRtt.RequiredProtectionFactorK(), 154);
    const float residual = 12 / 255.0f;   // (int)(0.05 x 255): FEC repairs nothing
    // Retransmitting a share r on top of the source takes r / (1 + r) of the total, here about
    // 22.5 of 500.
    EXPECT_NEAR(lowRtt.RequiredBitRate(), 500 * residual / (residual + 1), 1e-3);
    VCMNackFecMethod threshold(10, 15);
    threshold.UpdateParameters(&p);
    EXPECT_EQ(threshold.RequiredProtectionFactorD(), 159);
    EXPECT_NEAR(threshold.RequiredBitRate(), 98 / 255.0 * 500, 1e-3);   // FEC only above the high threshold
    p.filteredLossPrF = 0.5f;
    p.smoothedKeyPackets = 1;   // 0.25 > 0.1: frequent key losses keep delta FEC
    // The same object again: its delta factor must come back from 0 once key losses are frequent.
    lowRtt.UpdateParameters(&p);
    EXPECT_EQ(lowRtt.RequiredProtectionFactorD(), 159);
}

TEST(VcmLossProtectionLogic, LossHistoryAndFilters)
{
    VCMLossProtectionLogic logic(0);
    EXPECT_EQ(logic.MaxFilteredLossPr(0), 0);
    logic.UpdateMaxLossHistory(40, 0);   // first second: only the short maximum
    EXPECT_EQ(logic.MaxFilteredLossPr(0), 40);
    logic.UpdateMaxLossHistory(90, 500);
    EXPECT_EQ(logic.MaxFilteredLossPr(500), 90);
    logic.UpdateMaxLossHistory(10, 1500);
    EXPECT_EQ(logic.MaxFilteredLossPr(1500), 90);
    EXPECT_EQ(logic.MaxFilteredLossPr(10000), 90);
    // The last update was at 1500, so at 11501 neither the 90 nor the 10 counts.
    EXPECT_EQ(logic.MaxFilteredLossPr(11501), 0);   // older than 10 s
    EXPECT_EQ(logic.FilteredLoss(12000, kNoFilter, 7), 7);
    EXPECT_EQ(logic.FilteredLoss(12100, kMaxFilter, 20), 20);
    VCMLossProtectionLogic avg(0);
    EXPECT_EQ(avg.FilteredLoss(0, kAvgFilter, 100), 120);   // first sample x 1.2

    VCMLossProtectionLogic f(0);
    f.UpdateFilteredLossPrF(51);
    EXPECT_FLOAT_EQ(f.GetFilteredLossPrF(), 0.2f);
    // 0.95 x 0.2 + 0.05 x 0 = 0.19.
    f.UpdateFilteredLossPrF(0);
    EXPECT_FLOAT_EQ(f.GetFilteredLossPrF(), 0.19f);
}

TEST(VcmLossProtectionLogic, MethodSelection)
{
    VCMLossProtectionLogic logic(0);
    EXPECT_FALSE(logic.UpdateMethod());
    EXPECT_FALSE(logic.RemoveMethod(kFec));
    ASSERT_TRUE(logic.SetMethod(kFec));
    VCMProtectionMethod* m = logic.SelectedMethod();
    // Choosing the selected type again returns false but keeps the object, so m stays valid.
    EXPECT_FALSE(logic.SetMethod(kFec));
    EXPECT_EQ(logic.SelectedMethod(), m);
    // Removing a type that is not the selected one still returns true and leaves the selection
    // alone.
    EXPECT_TRUE(logic.RemoveMethod(kNack));
    EXPECT_EQ(logic.SelectedMethod(), m);
    logic.UpdateBitRate(500);
    logic.UpdateFilteredLossPr(13);
    logic.frameRate = 25;
    logic.UpdatePacketsPerFrame(2, 0);
    logic.UpdatePacketsPerFrameKey(9, 0);
    ASSERT_TRUE(logic.UpdateMethod());
    EXPECT_GT(logic.SelectedMethod()->RequiredProtectionFactorD(), 0);
    EXPECT_TRUE(logic.RemoveMethod(kFec));
    EXPECT_EQ(logic.SelectedMethod(), nullptr);
    ASSERT_TRUE(logic.SetMethod(kNackFec, 20, 100));
    EXPECT_EQ(logic.SelectedMethod()->Type(), kNackFec);
    // Here false also means the previous method is gone, unlike the repeated kFec above.
    EXPECT_FALSE(logic.SetMethod(7));
    EXPECT_EQ(logic.SelectedMethod(), nullptr);
}

TEST(VcmAvgFecRecoveryXor, MatchesClosedFormAndEnumeration)
{
    // One FEC packet over m: repaired when exactly one source packet is lost
    // and the FEC packet arrives.
    for (int m = 1; m <= 24; ++m)
        for (int l = 0; l <= 128; ++l) {
            double p = l / 255.0;
            ASSERT_EQ(Row(1, m, l), static_cast<int>(std::floor(255 * p * std::pow(1 - p, m) + 1e-9)))
                << "m " << m << " l " << l;
        }
    const int cols[] = {0, 25, 51, 76, 102, 128};
    const int r11[] = {0, 22, 40, 53, 61, 63}, r14[] = {0, 16, 20, 18, 13, 7}, r124[] = {0, 2, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Row(1, 1, cols[i]), r11[i]);
        EXPECT_EQ(Row(1, 4, cols[i]), r14[i]);
        EXPECT_EQ(Row(1, 24, cols[i]), r124[i]);
    }
    // Patterns double with each packet, 65536 at k = m = 8, which bounds m. k = 1 is covered by
    // the closed form.
    for (int m = 2; m <= 8; ++m)
        for (int k = 2; k <= m; ++k) {
            std::vector<int> row = EnumeratedRow(k, m);
            for (int l = 0; l <= 128; ++l)
                ASSERT_EQ(Row(k, m, l), row[static_cast<size_t>(l)]) << "k " << k << " m " << m << " l " << l;
        }
}
