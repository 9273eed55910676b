// wexo:sanitize
// Opus adapter: the CMR padding byte (its layout, stock libopus decoding the
// padded packet exactly like the plain one, tshark's reading of it), the
// received request and the settings derived from it, duration estimates,
// the incoming rate and the bandwidth estimate.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <sstream>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"
#include "tests/modules/audio_coding/neteq/rtp_capture.h"

namespace opus_interface_test {

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

namespace {

struct Enc {
    RuveDorOpusEncInst* e = nullptr;
    explicit Enc(int channels = 1)
    {
        EXPECT_EQ(RuveDorOpus_EncoderCreate(&e, channels), 0);
        EXPECT_EQ(RuveDorOpus_SetBitRate(e, 20000), 0);
    }
    ~Enc() { RuveDorOpus_EncoderFree(e); }
    std::string encode(const int16_t* pcm, int n)
    {
        uint8_t out[1500];
        const int len = RuveDorOpus_Encode(e, pcm, static_cast<int16_t>(n), 1500, out);
        return len > 0 ? bytes(out, static_cast<size_t>(len)) : std::string();
    }
};

struct Dec {
    RuveDorOpusDecInst* d = nullptr;
    explicit Dec(int channels = 1)
    {
        EXPECT_EQ(RuveDorOpus_DecoderCreate(&d, channels), 0);
        EXPECT_EQ(RuveDorOpus_DecoderInit(d), 0);
        EXPECT_EQ(RuveDorOpus_DecoderInitSlave(d), 0);
    }
    ~Dec() { RuveDorOpus_DecoderFree(d); }
};

std::vector<int16_t> stockDecode(const std::vector<std::string>& packets)
{
    int err = 0;
    OpusDecoder* d = opus_decoder_create(16000, 1, &err);
    std::vector<int16_t> out;
    for (const auto& p : packets) {
        int16_t pcm[1920];
        const int n = opus_decode(d, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int>(p.size()), pcm,
                                  1920, 0);
        EXPECT_GT(n, 0);
        out.insert(out.end(), pcm, pcm + std::max(n, 0));
    }
    opus_decoder_destroy(d);
    return out;
}

TEST(OpusAdapter, CmrRidesInOnePaddingByte)
{
    const auto& s = speech(16000);
    Enc plain, padded;
    RuveDorOpus_SetMode(plain.e, true);
    RuveDorOpus_SetMode(padded.e, true);
    ASSERT_EQ(RuveDorOpus_SetSendCMR(padded.e, 24), 0);
    std::vector<std::string> a, b;
    for (size_t at = 0; at + 320 <= s.size(); at += 320) {
        a.push_back(plain.encode(s.data() + at, 320));
        b.push_back(padded.encode(s.data() + at, 320));
        ASSERT_FALSE(a.back().empty());
        if ((a.back()[0] & 3) == 0) {
            // Code 0 becomes code 3 with one frame, a padding flag and one padding byte.
            ASSERT_EQ(b.back().size(), a.back().size() + 3);
            EXPECT_EQ(uint8_t(b.back()[0]), uint8_t(a.back()[0]) | 3);
            EXPECT_EQ(uint8_t(b.back()[1]), 0x41);
            EXPECT_EQ(uint8_t(b.back()[2]), 0x01);
            EXPECT_EQ(b.back().substr(3, a.back().size() - 1), a.back().substr(1));
            EXPECT_EQ(uint8_t(b.back().back()), 0x98);
        }
    }
    // Stock libopus decodes the padded stream sample for sample like the plain one.
    EXPECT_EQ(stockDecode(a), stockDecode(b));

    // tshark sees code 3, the padding flag and one padding byte.
    std::vector<neteq::RtpPacket> pkts;
    for (int i = 0; i < 3; ++i) {
        neteq::RtpPacket p;
        p.pt = 96;
        p.seq = static_cast<uint16_t>(i);
        p.ts = static_cast<uint32_t>(960 * i);
        p.payload = b[static_cast<size_t>(10 + i)];
        pkts.push_back(p);
    }
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("o.pcap"), neteq::pcapCapture(pkts)));
    const auto r = runOracle("tshark -n -r " + shellQuote(dir.file("o.pcap")) +
                             " -d udp.port==5004,rtp -d rtp.pt==96,opus -T fields -E separator=/t"
                             " -e opus.TOC.c -e opus.FC.p -e opus.FC.m -e opus.padding 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line, "3\t1\t1\t01") << line;
        ++n;
    }
    EXPECT_EQ(n, 3);

    // The receiving adapter reads the request; values outside 10..76 are ignored.
    Dec dec;
    int16_t pcm[1920], type;
    std::string p = b[10];
    ASSERT_GT(RuveDorOpus_Decode(dec.d, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int16_t>(p.size()),
                                 pcm, &type),
              0);
    uint8_t level;
    uint32_t rate;
    ASSERT_EQ(RuveDorOpus_GetRedBw(dec.d, &level, &rate), 0);
    EXPECT_EQ(rate, 24000u);
    for (uint8_t ignored : {0x85, 0xCD, 0x18}) {
        p.back() = static_cast<char>(ignored);
        RuveDorOpus_Decode(dec.d, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int16_t>(p.size()), pcm,
                           &type);
        RuveDorOpus_GetRedBw(dec.d, &level, &rate);
        EXPECT_EQ(rate, 24000u) << int(ignored);
    }
}

TEST(OpusAdapter, DurationEstimates)
{
    const auto& s = speech(16000);
    Enc enc;
    Dec dec;
    for (int n : {320, 640, 960}) {
        const std::string p = enc.encode(s.data() + 16000, n);
        EXPECT_EQ(RuveDorOpus_DurationEst(dec.d, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int>(p.size())),
                  n);
    }
    const uint8_t tooLong[] = {0x1B, 0x30, 0, 0, 0, 0};  // 48 frames of 60 ms
    EXPECT_EQ(RuveDorOpus_DurationEst(dec.d, tooLong, sizeof tooLong), 0);
    EXPECT_EQ(RuveDorOpus_DurationEst(dec.d, tooLong, 0), 0);
}

TEST(OpusAdapter, SettingsDerivedFromTheReceivedRequest)
{
    struct Case {
        int cmr, redLoss, rtt, fecMode, configured;
        int rate, frameLength;
        bool dtx, red;
    } cases[] = {
        {41, 0, 100, 0, 320, 21000, 320, false, false},
        {20, 0, 100, 0, 320, 14500, 960, false, false},
        {11, 0, 100, 0, 320, 6000, 960, true, false},
        {41, 0, 2100, 0, 320, 6000, 960, true, false},
        {41, 0, 100, 0, 640, 24000, 960, false, false},
        {40, 20, 100, 1, 320, 17250, 960, false, true},    // two copies share 40 kbit/s
        {40, 20, 100, 0, 320, 24000, 960, false, false},   // no FEC mode: no RED
        {76, 140, 100, 1, 320, 9916, 960, false, true},    // level 2: three shares, two copies
        {76, 0, 100, 0, 320, 24000, 320, false, false},
    };
    for (const auto& c : cases) {
        Dec dec;
        RuveDorOpus_SetRateHoldForTest(dec.d, 0);
        int16_t cmr;
        int32_t rate;
        int16_t fl = 320;
        bool dtx, red;
        EXPECT_EQ(RuveDorOpus_GetRecvCMR(dec.d, c.fecMode, &cmr, &rate, &fl, &dtx, &red), -1);
        EXPECT_EQ(cmr, 0);
        // Deliver the request in a padded packet.
        Enc enc;
        RuveDorOpus_SetSendCMR(enc.e, static_cast<int16_t>(c.cmr));
        const std::string p = enc.encode(speech(16000).data() + 8000, 320);
        int16_t pcm[1920], type;
        RuveDorOpus_Decode(dec.d, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int16_t>(p.size()), pcm, &type);
        RuveDorOpus_UpdateRttAndLoss(dec.d, c.rtt, 0, c.redLoss);
        fl = static_cast<int16_t>(c.configured);
        ASSERT_EQ(RuveDorOpus_GetRecvCMR(dec.d, c.fecMode, &cmr, &rate, &fl, &dtx, &red), 0);
        EXPECT_EQ(cmr, c.cmr);
        EXPECT_EQ(rate, c.rate) << c.cmr << "/" << c.rtt << "/" << c.redLoss;
        EXPECT_EQ(fl, c.frameLength) << c.cmr;
        EXPECT_EQ(dtx, c.dtx) << c.cmr;
        EXPECT_EQ(red, c.red) << c.cmr;
    }
}

TEST(OpusAdapter, IncomingRateAndEstimate)
{
    const auto& s = speech(16000);
    Enc enc;
    Dec dec;
    EXPECT_EQ(RuveDorOpus_SetArsParams(dec.d, 5000, 90000), 0);
    EXPECT_EQ(RuveDorOpus_SetArsParams(dec.d, 20000, 10000), -1);
    EXPECT_EQ(RuveDorOpus_SetArsParams(dec.d, 77000, 80000), -1);
    uint32_t arrival = 16000;
    uint32_t ts = 0;
    for (int i = 0; i < 150; ++i, arrival += 320, ts += 320) {
        const std::string p = enc.encode(s.data() + (320 * i) % (s.size() - 320), 320);
        const auto* b = reinterpret_cast<const uint8_t*>(p.data());
        if (i < 20) {
            // During the rate hold the payload part reads -1.
            RuveDorOpusDecInst* probe = nullptr;
            RuveDorOpus_DecoderCreate(&probe, 1);
            for (int k = 0; k <= i; ++k) RuveDorOpus_GetIncomingRate(probe, b, static_cast<int32_t>(p.size()), arrival);
            EXPECT_EQ(RuveDorOpus_GetIncomingRate(probe, b, static_cast<int32_t>(p.size()), arrival), 16000 - 1);
            RuveDorOpus_DecoderFree(probe);
        }
        ASSERT_EQ(RuveDorOpus_UpdateBwEst(dec.d, b, static_cast<int32_t>(p.size()), static_cast<uint16_t>(i), ts,
                                          arrival, 0),
                  0);
    }
    const int32_t est = RuveDorOpus_Estimate(dec.d);
    EXPECT_GE(est, 11000);
    EXPECT_LE(est, 76000);
    int16_t cmr = 0;
    ASSERT_EQ(RuveDorOpus_GetSendCMR(dec.d, &cmr), 0);
    EXPECT_EQ(cmr, est / 1000);
    EXPECT_EQ(RuveDorOpus_UpdateBwEst(nullptr, nullptr, 0, 0, 0, 0, 0), -1);
}

TEST(OpusAdapter, StereoMasterAndSlaveGiveEachChannel)
{
    std::vector<int16_t> st(2 * 320);
    const auto& s = speech(16000);
    for (int i = 0; i < 320; ++i) {
        st[2 * i] = s[8000 + i];
        st[2 * i + 1] = 0;
    }
    Enc enc(2);
    Dec dec(2);
    std::string p;
    for (int k = 0; k < 5; ++k) p = enc.encode(st.data(), 320);
    int16_t left[1920], right[1920], type;
    const auto* b = reinterpret_cast<const uint8_t*>(p.data());
    ASSERT_EQ(RuveDorOpus_Decode(dec.d, b, static_cast<int16_t>(p.size()), left, &type), 320);
    ASSERT_EQ(RuveDorOpus_DecodeSlave(dec.d, b, static_cast<int16_t>(p.size()), right, &type), 320);
    double el = 0, er = 0;
    for (int i = 0; i < 320; ++i) {
        el += double(left[i]) * left[i];
        er += double(right[i]) * right[i];
    }
    EXPECT_GT(el, 20 * er);
    Dec mono;
    EXPECT_EQ(RuveDorOpus_DecodeSlave(mono.d, b, static_cast<int16_t>(p.size()), right, &type), -1);
}

} // namespace

}  // namespace opus_interface_test
