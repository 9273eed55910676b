// wexo:sanitize
// AMR-NB adapter: payload layouts against RFC 4867 examples, tshark's
// dissector and ffmpeg's own AMR decoder reading our frames as an .amr file;
// refused payloads; the request exchange and the bandwidth estimator.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/amr/amr_interface.h"
#include "tests/modules/audio_coding/codecs/amr_storage.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"
#include "tests/modules/audio_coding/neteq/rtp_capture.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

namespace {

// Sends speech through the AMR-NB adapter and compares payloads, decoded samples and rate requests
// with hand-worked values, tshark and ffmpeg. Enc and Dec own one instance each and create,
// initialise and set the payload format in their constructors: 1 is octet-aligned, 0 is
// bandwidth-efficient, and both ends must agree on it. Payloads from Enc go to Dec, into a capture
// for tshark, or into a storage file for ffmpeg. The estimator tests need no sound from the
// decoder; they feed packet times or set an estimate and then read the mode and request that
// follow.
struct Enc {
    RuveDorAmrEncInst* e = nullptr;
    explicit Enc(int format)
    {
        // A constructor cannot use the ASSERT macros, which return a value, so failures are
        // recorded with EXPECT and the test runs on.
        EXPECT_EQ(RuveDorAmr_CreateEnc(&e), 0);
        EXPECT_EQ(RuveDorAmr_EncoderInit(e, 0), 0);
        EXPECT_EQ(RuveDorAmr_EncodeBitmode(e, format), 0);
    }
    ~Enc() { RuveDorAmr_FreeEnc(e); }
    std::string encode(const int16_t* pcm, int n, int mode)
    {
        uint8_t out[1404] = {};
        const int len = RuveDorAmr_Encode(e, pcm, static_cast<int16_t>(n), out, static_cast<int16_t>(mode));
        // An error and a result of 0 both become an empty string. Tests that need to tell them
        // apart call RuveDorAmr_Encode directly.
        return len > 0 ? bytes(out, static_cast<size_t>(len)) : std::string();
    }
};

struct Dec {
    RuveDorAmrDecInst* d = nullptr;
    explicit Dec(int format)
    {
        EXPECT_EQ(RuveDorAmr_CreateDec(&d), 0);
        EXPECT_EQ(RuveDorAmr_DecoderInit(d), 0);
        EXPECT_EQ(RuveDorAmr_DecodeBitmode(d, format), 0);
    }
    ~Dec() { RuveDorAmr_FreeDec(d); }
    int decode(const std::string& p, std::vector<int16_t>& out)
    {
        // 5760 samples are 36 frames of 160; the largest payload decoded here gives 480.
        std::vector<int16_t> buf(5760);
        int16_t type = 0;
        const int n = RuveDorAmr_Decode(d, reinterpret_cast<const uint8_t*>(p.data()),
                                        static_cast<int16_t>(p.size()), buf.data(), &type);
        // Samples are appended, so a caller can collect a whole stream over many calls, and a
        // refused payload leaves out as it was.
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
        return n;
    }
};

TEST(AmrNbAdapter, PayloadLayouts)
{
    const auto& s = speech(8000);
    // Mode 7 has 244 bits a frame, 31 bytes when padded. Octet-aligned, that is 1 CMR byte + 1
    // table byte + 31 = 33; bandwidth-efficient, 4 + 6 + 244 = 254 bits fit in 32 bytes. The table
    // byte 0x3C is 0 0111 1 00: last entry, type 7, good frame. 0xBC is the same with the top bit
    // set, meaning that another entry follows.
    struct Case {
        int format, frames;
        size_t length;
        std::vector<uint8_t> head;  // leading bytes
    } cases[] = {
        {1, 1, 33, {0xF0, 0x3C}},
        {0, 1, 32, {}},
        {1, 3, 1 + 3 + 93, {0xF0, 0xBC, 0xBC, 0x3C}},
    };
    for (const auto& c : cases) {
        Enc enc(c.format);
        const std::string p = enc.encode(s.data() + 8000, 160 * c.frames, 7);
        // Stops here on a wrong length, so the loop below cannot index past the payload.
        ASSERT_EQ(p.size(), c.length) << c.format << "/" << c.frames;
        for (size_t i = 0; i < c.head.size(); ++i) {
            // Plain char may be signed, and 0xF0 would then compare as -16.
            EXPECT_EQ(uint8_t(p[i]), c.head[i]) << i;
        }
    }
    // Fewer than 160 samples: the CMR byte alone and a result of 0.
    Enc enc(1);
    uint8_t out[8] = {};
    // The CMR byte is written although the result is 0, so the buffer has to be looked at
    // directly.
    EXPECT_EQ(RuveDorAmr_Encode(enc.e, s.data(), 100, out, 7), 0);
    EXPECT_EQ(out[0], 0xF0);
    // Modes run from 0 to 7, and here 8 is an error. The wideband adapter falls back to its last
    // mode instead.
    EXPECT_EQ(RuveDorAmr_Encode(enc.e, s.data(), 160, out, 8), -1);
    // More frames than the 1404-byte assembly buffer holds are refused.
    std::vector<int16_t> many(160 * 44);
    std::vector<uint8_t> big(2000);
    EXPECT_EQ(RuveDorAmr_Encode(enc.e, many.data(), static_cast<int16_t>(many.size()), big.data(), 7), -1);
}

TEST(AmrNbAdapter, RequestBitsTravelInTheFirstByte)
{
    Enc enc(1);
    ASSERT_EQ(RuveDorAmr_SetSendCMR(enc.e, 5, 2, 1), 0);
    const std::string p = enc.encode(speech(8000).data() + 4000, 160, 4);
    ASSERT_FALSE(p.empty());
    // The mode request 5 fills the high four bits, and the low four are 2 << 2 | 1 = 9.
    EXPECT_EQ(uint8_t(p[0]), 0x59);
    Dec dec(1);
    std::vector<int16_t> pcm;
    // The received request is taken from the payload as it is decoded, so this has to come before
    // the read below.
    ASSERT_EQ(dec.decode(p, pcm), 160);
    int16_t cmr, len, fec;
    ASSERT_EQ(RuveDorAmr_GetRecvCMR(dec.d, &cmr, &len, &fec), 0);
    EXPECT_EQ(cmr, 5);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(fec, 1);
    // Even on failure cmr is set, to 15, which means no request.
    EXPECT_EQ(RuveDorAmr_GetRecvCMR(nullptr, &cmr, &len, &fec), -1);
    EXPECT_EQ(cmr, 15);
}

TEST(AmrNbAdapter, MalformedPayloadsAreRefused)
{
    Dec oa(1), be(0);
    std::vector<int16_t> pcm;
    const std::string good = Enc(1).encode(speech(8000).data() + 8000, 320, 7);
    // 0x4C is 0 1001 1 00, type 9 in the last table entry. 0xBC promises a further entry that is
    // not there. F3 C0 00 announces one mode 7 frame but has 14 bits left after the 10 header
    // bits, where 244 are needed. The explicit lengths keep the zero byte in that string.
    struct Case {
        const char* what;
        Dec* dec;
        std::string payload;
    } cases[] = {
        {"FT 9 in the table", &oa, std::string("\xF0\x4C", 2) + std::string(40, '\0')},
        {"shorter than the table needs", &oa, good.substr(0, good.size() - 1)},
        {"table runs off the end", &oa, std::string("\xF0\xBC", 2)},
        {"empty", &oa, std::string()},
        {"bandwidth-efficient, truncated", &be, std::string("\xF3\xC0\x00", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.dec->decode(c.payload, pcm), -1) << c.what;
    // The estimator reads the table as well and must refuse the same payload.
    EXPECT_EQ(RuveDorAmr_UpdateBwEstimate(oa.d, reinterpret_cast<const uint8_t*>(cases[0].payload.data()),
                                          static_cast<int32_t>(cases[0].payload.size()), 1, 160, 160, 0),
              -1);
    // The refusals must not have upset the decoder: a good payload still gives its two frames.
    EXPECT_EQ(oa.decode(good, pcm), 320);
}

// tshark reads our payloads (both formats, several frames, CMR and the request bits).
TEST(AmrNbAdapter, TsharkDissectsOurPayloads)
{
    const auto& s = speech(8000);
    for (int format : {0, 1}) {
        Enc enc(format);
        std::vector<neteq::RtpPacket> pkts;
        for (int i = 0; i < 4; ++i) {
            // The last octet-aligned packet carries request bits, which the dissector
            // reads as RFC 4867's reserved bits (and then stops).
            const bool requests = format == 1 && i == 3;
            // The octet-aligned CMR byte has four spare bits that can carry the two extra values;
            // in the bandwidth-efficient layout the table starts right after the CMR.
            RuveDorAmr_SetSendCMR(enc.e, 6, requests ? 3 : 0, requests ? 2 : 0);
            neteq::RtpPacket p;
            p.pt = 97;
            p.seq = static_cast<uint16_t>(i);
            p.ts = static_cast<uint32_t>(480 * i);
            p.payload = enc.encode(s.data() + 480 * i, 480, i % 8);
            pkts.push_back(p);
        }
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("a.pcap"), neteq::pcapCapture(pkts)));
        // The -d options make tshark read port 5004 as RTP and payload type 97 as AMR, so the type
        // must equal p.pt above. Repeated fields are joined by commas.
        const auto r = runOracle("tshark -n -r " + shellQuote(dir.file("a.pcap")) +
                                 " -d udp.port==5004,rtp -d rtp.pt==97,amr -o " +
                                 shellQuote(std::string("amr.encoding.version:RFC 3267 ") +
                                            (format ? "octet aligned" : "BW-efficient")) +
                                 " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e amr.nb.cmr"
                                 " -e amr.nb.toc.ft -e amr.reserved -e amr.not_enough_data_for_frames"
                                 " -e amr.superfluous_data 2>/dev/null");
        ASSERT_EQ(r.exitCode, 0);
        std::istringstream lines(r.out);
        std::string line;
        int i = 0;
        while (std::getline(lines, line)) {
            const std::string mode = std::to_string(i % 8);
            // The columns are CMR, frame types, reserved bits and two error fields that must stay
            // empty. Octet-aligned packet 2 gives 6, then 2,2,2, then 0. In packet 3 the request
            // bits are 3 << 2 | 2 = 14 and no frame types are listed.
            const std::string expected = format == 1 && i == 3 ? "6\t\t14\t\t"
                                         : "6\t" + mode + "," + mode + "," + mode + "\t" + (format ? "0" : "") + "\t\t";
            EXPECT_EQ(line, expected)
                << "format " << format << " packet " << i;
            ++i;
        }
        // Without this count, a run that printed nothing would pass.
        EXPECT_EQ(i, 4);
    }
}

// Our frames written as an .amr file and decoded by ffmpeg's own decoder agree
// with our decode of the payloads; a framing fault would give about 0 dB.
TEST(AmrNbAdapter, FfmpegDecodesOurFramesLikeWeDo)
{
    const auto& s = speech(8000);
    // The speech is held by reference, so a copy is needed to notice an encoder that writes into
    // its input.
    const std::vector<int16_t> given = s;
    for (int format : {0, 1}) {
        Enc enc(format);
        Dec dec(format);
        std::vector<std::string> payloads;
        std::vector<int16_t> ours;
        for (size_t at = 0; at + 480 <= s.size(); at += 480) {
            payloads.push_back(enc.encode(s.data() + at, 480, 7));
            ASSERT_EQ(dec.decode(payloads.back(), ours), 480);
        }
        EXPECT_TRUE(s == given) << "the encoder wrote into the caller's samples";
        TempDir dir;
        // The unpacker has to be told the layout that enc used, or it would look for the table at
        // the wrong bit.
        ASSERT_TRUE(writeAmrStorage(payloads, false, format == 1, dir.file("a.amr")));
        const auto theirs = ffmpegDecode(dir.file("a.amr"), "amr", "amrnb", 8000);
        ASSERT_GT(theirs.size(), ours.size() / 2);
        EXPECT_GE(snrDb(ours, theirs), 12.0) << "format " << format;
    }
}

TEST(AmrNbAdapter, SendRequestFollowsTheEstimate)
{
    Dec dec(1);
    // Rows are best read in pairs. The first two differ in round trip and FEC support, and only
    // the last column moves, from 0 to 2. At 10400 a round trip of 300 instead of 100 changes the
    // answer from mode 0, request 2 to mode 4, request 3.
    struct Case {
        int32_t estimate, rtt, loss;
        bool fecSeen;
        int16_t mode, request, fec;
    } cases[] = {
        {27000, 300, 0, false, 6, 1, 0},
        {27000, 100, 0, true, 6, 1, 2},
        {10400, 100, 0, false, 0, 2, 0},
        {10400, 300, 0, false, 4, 3, 0},
        {8000, 100, 0, false, 0, 3, 0},
        {30000, 100, 12, true, 6, 2, 1},
        {41000, 100, 20, true, 7, 1, 1},
        {15000, 100, 20, true, 5, 2, 2},  // below 16000: no FEC
    };
    // One decoder serves the whole table, so each row sets loss, round trip, FEC support and
    // estimate before it asks.
    for (const auto& c : cases) {
        RuveDorAmr_UpdateRttAndLoss(dec.d, c.rtt, c.loss);
        RuveDorAmr_InformFecSupport(dec.d, c.fecSeen);
        RuveDorAmr_SetEstimateForTest(dec.d, c.estimate, 0);
        int16_t m, r, f;
        ASSERT_EQ(RuveDorAmr_GetSendCMR(dec.d, &m, &r, &f), 0);
        EXPECT_EQ(m, c.mode) << c.estimate << "/" << c.rtt;
        EXPECT_EQ(r, c.request) << c.estimate << "/" << c.rtt;
        EXPECT_EQ(f, c.fec) << c.estimate << "/" << c.rtt;
    }
    // Over-use with an unchanged pair lowers the estimate until the pair moves.
    RuveDorAmr_InformFecSupport(dec.d, 0);
    RuveDorAmr_SetEstimateForTest(dec.d, 27000, 0);
    int16_t m, r, f;
    // This first call fixes the pair that the next one is compared with; its own values are
    // overwritten. Round trip and loss are still those of the last table row.
    RuveDorAmr_GetSendCMR(dec.d, &m, &r, &f);
    RuveDorAmr_SetEstimateForTest(dec.d, 27000, 1);
    RuveDorAmr_GetSendCMR(dec.d, &m, &r, &f);
    EXPECT_EQ(m, 5);
    // The cut from 27000 to 25000 is kept in the estimator itself and not just applied to one
    // answer.
    EXPECT_EQ(RuveDorAmr_Estimate(dec.d), 25000);
    // Without an update the last request is repeated.
    int16_t m2, r2, f2;
    RuveDorAmr_GetSendCMR(dec.d, &m2, &r2, &f2);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(RuveDorAmr_GetSendCMR(nullptr, &m, &r, &f), -1);
}

TEST(AmrNbAdapter, ArsLimitsAreClampedAndChecked)
{
    Dec dec(1);
    EXPECT_EQ(RuveDorAmr_SetArsParams(dec.d, 6000, 50000), 0);
    RuveDorAmr_SetEstimateForTest(dec.d, 100000, 0);
    const std::string p = Enc(1).encode(speech(8000).data(), 160, 7);
    // The first packet sets the estimate from the rates and clamps it to the limits.
    ASSERT_EQ(RuveDorAmr_UpdateBwEstimate(dec.d, reinterpret_cast<const uint8_t*>(p.data()),
                                          static_cast<int32_t>(p.size()), 1, 0, 100, 0),
              0);
    // The payload is 33 bytes, 32 without the CMR. One byte per 20 ms packet is 8 * 50 = 400
    // bit/s, so the estimate is 16000 + 12800 = 28800, inside the limits set above.
    EXPECT_EQ(RuveDorAmr_Estimate(dec.d), 16000 + 32 * 400);
    EXPECT_EQ(RuveDorAmr_SetArsParams(dec.d, 5000, 7000), -1);
    EXPECT_EQ(RuveDorAmr_SetArsParams(dec.d, 43000, 50000), -1);
    // The upper limit lies below the lower one.
    EXPECT_EQ(RuveDorAmr_SetArsParams(dec.d, 20000, 10000), -1);
    EXPECT_EQ(RuveDorAmr_SetArsParams(dec.d, 20000, 30000), 0);
    RuveDorAmr_SetEstimateForTest(dec.d, 100000, 0);
    // Both clocks move on by 160 from the previous packet, so no delay is added and the result
    // shows the upper limit alone at work.
    ASSERT_EQ(RuveDorAmr_UpdateBwEstimate(dec.d, reinterpret_cast<const uint8_t*>(p.data()),
                                          static_cast<int32_t>(p.size()), 2, 160, 260, 0),
              0);
    EXPECT_EQ(RuveDorAmr_Estimate(dec.d), 30000);
}

// Packets that arrive later and later (a growing queue) bring the estimate
// down; a steady stream lets it climb back.
TEST(AmrNbAdapter, EstimatorFollowsQueueingDelay)
{
    Dec dec(1);
    Enc enc(1);
    const std::string p = enc.encode(speech(8000).data() + 8000, 160, 7);
    const auto* b = reinterpret_cast<const uint8_t*>(p.data());
    // Both clocks count samples at 8000 Hz. In the first loop they advance together, so their
    // distance stays at 8000 and no queue builds up.
    uint32_t arrival = 8000;
    uint32_t ts = 0;
    for (int i = 0; i < 100; ++i, ts += 160, arrival += 160)
        RuveDorAmr_UpdateBwEstimate(dec.d, b, static_cast<int32_t>(p.size()), static_cast<uint16_t>(i), ts, arrival, 0);
    const int32_t steady = RuveDorAmr_Estimate(dec.d);
    // Sequence number and both clocks carry on from the first loop without a jump. After 150
    // packets the added delay is 150 * 3 = 450 ms.
    for (int i = 100; i < 250; ++i, ts += 160, arrival += 160 + 24)  // +3 ms per packet
        RuveDorAmr_UpdateBwEstimate(dec.d, b, static_cast<int32_t>(p.size()), static_cast<uint16_t>(i), ts, arrival, 0);
    EXPECT_LT(RuveDorAmr_Estimate(dec.d), steady);
    // However long the queue grows, the estimate must not drop below 8000.
    EXPECT_GE(RuveDorAmr_Estimate(dec.d), 8000);
}

} // namespace
