// wexo:sanitize
// Whole NetEQ instances under loss, jitter, reordering, duplicates, SSRC
// change, a stall and clock drift: every call gives exactly 10 ms.
#include <gtest/gtest.h>

#include "tests/modules/audio_coding/neteq/neteq_sim.h"

using namespace wexo::test::neteq;

namespace {

struct Case {
    const char* name;
    NetworkPlan plan;
    // Ceiling for the peak buffered time seen in the run. It is wider where packets arrive late or
    // bunched: the 2000 ms stall is allowed 3000.
    int maxBufferMs;
};

// Starts from the default plan and lets f change only the fields that matter to the case. The
// lambdas passed in must capture nothing, or they would not convert to a function pointer.
NetworkPlan mk(void (*f)(NetworkPlan&))
{
    NetworkPlan p;
    f(p);
    return p;
}

// One test each, so that the long drift runs spread over the cores.
const Case kCases[] = {
    {"clean", mk([](NetworkPlan&) {}), 300},
    {"loss_5", mk([](NetworkPlan& p) { p.lossPct = 5; }), 300},
    {"loss_20", mk([](NetworkPlan& p) { p.lossPct = 20; }), 300},
    {"burst_loss_10_x3", mk([](NetworkPlan& p) { p.lossPct = 10; p.burst = 3; }), 300},
    {"jitter_60ms", mk([](NetworkPlan& p) { p.jitterMs = 60; }), 500},
    {"jitter_200ms", mk([](NetworkPlan& p) { p.jitterMs = 200; }), 900},
    {"reorder", mk([](NetworkPlan& p) { p.reorder = 2; p.jitterMs = 20; }), 500},
    {"duplicates", mk([](NetworkPlan& p) { p.duplicates = true; }), 300},
    {"ssrc_change", mk([](NetworkPlan& p) { p.ssrcChangeAt = 100; }), 300},
    {"stall_2s", mk([](NetworkPlan& p) { p.stallAtMs = 1500; p.stallMs = 2000; }), 3000},
    {"everything", mk([](NetworkPlan& p) { p.lossPct = 15; p.burst = 2; p.jitterMs = 120; p.reorder = 3; p.duplicates = true; }), 900},
    {"drift_plus_half_percent", mk([](NetworkPlan& p) { p.driftPct = 0.5; p.seconds = 600; }), 400},
    {"drift_minus_half_percent", mk([](NetworkPlan& p) { p.driftPct = -0.5; p.seconds = 600; }), 400},
};

// The case's name in the test's name, not the bytes of its plan.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class NetEqOutputNetwork : public ::testing::TestWithParam<Case> {};

TEST_P(NetEqOutputNetwork, ExactlyTenMsPerCallWhateverTheNetworkDoes)
{
    const Case& c = GetParam();
    NetEqInstance n;
    const auto sig = testSignal(8000 * c.plan.seconds);
    const auto packets = plan(c.plan, sig, 7);
    const RunResult r = run(n, packets, c.plan);
    // Asks for more than 99% of the nominal 100 calls a second, less the stall: 600 seconds must
    // give over 59400 calls, and a 2000 ms stall lowers the bound by 200. Without it a run that
    // ended early could pass the checks below.
    EXPECT_GT(r.calls, (c.plan.seconds * 990 - std::max(0, c.plan.stallMs)) / 10);
    EXPECT_EQ(r.wrongLength, 0);
    EXPECT_EQ(r.failures, 0) << "last error " << r.lastError;
    EXPECT_LE(r.maxBufferMs, c.maxBufferMs);
    EXPECT_EQ(std::count(r.played.begin(), r.played.end(), int16_t{0x5555}), 0);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Networks, NetEqOutputNetwork, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// An Opus stand-in that writes as many samples as the packet's table of
// contents claims, however many that is.
int16_t claimDecode(void*, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    *type = 1;
    // With no packet it reports 20 ms at 48 kHz and leaves the output untouched.
    if (!encoded || len < 1) return 960;
    const auto* p = reinterpret_cast<const uint8_t*>(encoded);
    const int config = p[0] >> 3;
    // Frame length in tenths of a millisecond, so that 2.5 ms stays an integer. Configurations
    // from 16 up give 25, 50, 100 or 200, those from 12 to 15 give 100 or 200 by their lowest bit,
    // and the rest give 100 to 600.
    const int tenths = config >= 16 ? (25 << (config & 3)) : config >= 12 ? ((p[0] & 8) ? 200 : 100)
                                                                          : (int[]){100, 200, 400, 600}[config & 3];
    // The low two bits choose one frame, two frames, or a count in the second byte. That count may
    // be zero, which yields no samples, and a missing second byte is taken as one frame.
    int frames = (p[0] & 3) == 0 ? 1 : (p[0] & 3) < 3 ? 2 : (len > 1 ? (p[1] & 0x3F) : 1);
    // The bytes 0x1B, 0x30 mean 48 frames of 600 tenths, so n is 138240. The loop writes all of
    // them and only the returned count is capped, so a caller has to turn away such a packet
    // before decoding it.
    const int n = frames * tenths * 48 / 10;
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(i);
    return static_cast<int16_t>(std::min(n, 32767));
}

TEST(NetEqOutput, OversizedAndRandomPayloadsNeverBreakTheTenMsRule)
{
    NetEqInstance n;
    ruvedor::RuveDorNetEQ_CodecDef def{};
    def.codec = ruvedor::kDecoderOpus;
    def.payloadType = 111;
    def.funcDecode = claimDecode;
    def.codec_fs = 48000;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_CodecDbAdd(n.inst, &def), 0);
    // 48 frames of 60 ms are refused when they arrive.
    std::vector<uint8_t> big{0x1B, 0x30};
    // Two bytes of body for each of the 48 frames claimed.
    big.resize(2 + 96, 0x55);
    ruvedor::RuveDorNetEQ_RTPInfo info{111, 1, 960, 7, 0};
    EXPECT_EQ(ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &info, big.data(), static_cast<int16_t>(big.size()), 0), -1);

    std::mt19937 rng(11);
    // Lengths start at 0, so empty payloads are tried too. The fixed seed makes a failing call
    // repeatable.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 400), pt(0, 3);
    const uint8_t pts[4] = {0, 111, 13, 127};
    int expected = 80;
    for (int call = 0; call < 1500; ++call) {
        std::vector<uint8_t> p(static_cast<size_t>(len(rng)));
        for (auto& b : p) b = static_cast<uint8_t>(byte(rng));
        // One packet per output call, its timestamp advancing 10 ms at 48 kHz. The insert result
        // is ignored because random payloads may be refused; only the output length matters here.
        ruvedor::RuveDorNetEQ_RTPInfo r{pts[pt(rng)], static_cast<uint16_t>(call), static_cast<uint32_t>(call * 480), 7, 0};
        ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &r, p.data(), static_cast<int16_t>(p.size()), static_cast<uint32_t>(call * 80));
        int16_t out[480];
        int16_t l = 0;
        ruvedor::RuveDorNetEQ_RecOut(n.inst, out, &l);
        // Read after the output call, so the expected length follows any change the call itself
        // made.
        expected = n.main()->DSPinst.timestampsPerCall;
        ASSERT_EQ(l, expected) << "call " << call;
    }
}

// An AMR-WB stand-in that writes 20 ms for every entry of the octet-aligned
// table of contents, however many there are.
int16_t tocDecode(void*, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    *type = 1;
    if (!encoded || len < 2) return 320;
    const auto* p = reinterpret_cast<const uint8_t*>(encoded);
    int entries = 1;
    // Byte 0 is skipped as the header. An entry with its top bit set is followed by another, and
    // the scan also stops at the end of the packet.
    for (int i = 1; i < len && (p[i] & 0x80); ++i) ++entries;
    const int n = entries * 320;
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(i);
    return static_cast<int16_t>(std::min(n, 32767));
}

TEST(NetEqOutput, AmrWbPacketOfAThousandNoDataFramesIsNeverDecodedPastTheArea)
{
    NetEqInstance n;
    ruvedor::RuveDorNetEQ_CodecDef def{};
    def.codec = ruvedor::kDecoderAMRWB;
    def.payloadType = 100;
    def.funcDecode = tocDecode;
    def.codec_fs = 16000;
    ASSERT_EQ(ruvedor::RuveDorNetEQ_CodecDbAdd(n.inst, &def), 0);
    ASSERT_EQ(ruvedor::RuveDorNetEQ_SetAmrPackingFormat(n.inst, 1), 0);  // octet-aligned, as the stand-in reads it
    std::vector<uint8_t> pkt{0xF0};  // CMR 15
    pkt.insert(pkt.end(), 999, 0xFC);  // FT 15, Q 1, more entries follow
    pkt.push_back(0x7C);               // the last entry
    for (int call = 0; call < 20; ++call) {
        // Only the first three calls are preceded by a packet; the other seventeen must keep the
        // length with nothing new arriving.
        if (call < 3) {
            ruvedor::RuveDorNetEQ_RTPInfo info{100, static_cast<uint16_t>(call), static_cast<uint32_t>(call) * 320000u, 7, 0};
            ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &info, pkt.data(), static_cast<int16_t>(pkt.size()),
                                                 static_cast<uint32_t>(call * 160));
        }
        int16_t out[480];
        int16_t l = 0;
        ruvedor::RuveDorNetEQ_RecOut(n.inst, out, &l);
        ASSERT_EQ(l, n.main()->DSPinst.timestampsPerCall) << "call " << call;
    }
}

} // namespace
