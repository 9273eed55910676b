// wexo:sanitize
// Insertion and payload splitting with payloads from real encoders, checked
// against tshark's dissection of the same packets; timestamp scaling; RED;
// telephone events; payloads whose inner lengths run past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include "tests/modules/audio_coding/neteq/neteq_harness.h"
#include "tests/modules/audio_coding/neteq/real_payloads.h"
#include "tests/modules/audio_coding/neteq/rtp_capture.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::neteq;

namespace {

enum { kPcmu = 0, kOpus = 96, kAmr = 97, kAmrWb = 98, kRed = 100, kEvent = 101, kCn = 13 };

void registerAll(McuHarness& h, int amrFormat = 1)
{
    ASSERT_EQ(h.add(kDecoderPCMu, kPcmu), 0);
    ASSERT_EQ(h.add(kDecoderOpus, kOpus, 16000), 0);
    ASSERT_EQ(h.add(kDecoderAMR, kAmr), 0);
    ASSERT_EQ(h.add(kDecoderAMRWB, kAmrWb, 16000), 0);
    ASSERT_EQ(h.add(kDecoderRED, kRed), 0);
    ASSERT_EQ(h.add(kDecoderAVT, kEvent), 0);
    ASSERT_EQ(h.add(kDecoderCNG, kCn), 0);
    h.mcu.amrPackingFormat = amrFormat;
}

using Fields = std::map<std::string, std::vector<std::string>>;

// One tshark run over the capture: per packet, every occurrence of each field.
std::vector<Fields> dissect(const std::vector<RtpPacket>& packets, const std::string& amrFormat)
{
    TempDir dir;
    const std::string path = dir.file("rtp.pcap");
    EXPECT_TRUE(writeFile(path, pcapCapture(packets)));
    const std::vector<std::string> names = {
        "rtp.seq", "rtp.p_type", "rtp.timestamp-offset", "rtp.block-length", "opus.TOC.config",
        "opus.TOC.c", "opus.FC.m", "opus.FC.v", "amr.nb.cmr", "amr.nb.toc.ft", "amr.toc.q",
        "amr.wb.toc.ft", "rtpevent.event_id", "rtpevent.end_of_event", "rtpevent.volume", "rtpevent.duration"};
    std::string cmd = "tshark -n -r " + shellQuote(path) +
                      " -d udp.port==5004,rtp -d rtp.pt==96,opus -d rtp.pt==97,amr -d rtp.pt==98,amr_wb"
                      " -d rtp.pt==100,rtp_rfc2198 -d rtp.pt==101,rtpevent"
                      " -o " + shellQuote("amr.encoding.version:" + amrFormat) +
                      " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const auto& n : names) cmd += " -e " + n;
    const auto r = runOracle(cmd + " 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Fields> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        Fields f;
        std::istringstream cols(line);
        std::string col;
        for (const auto& n : names) {
            if (!std::getline(cols, col, '\t')) col.clear();
            std::istringstream items(col);
            std::string item;
            while (std::getline(items, item, ',')) f[n].push_back(item);
        }
        out.push_back(f);
    }
    return out;
}

int num(const Fields& f, const std::string& name, size_t i = 0)
{
    const auto it = f.find(name);
    if (it == f.end() || it->second.size() <= i) return -1;
    const std::string& v = it->second[i];
    if (v == "True") return 1;
    if (v == "False") return 0;
    return static_cast<int>(std::stol(v, nullptr, 0));
}

size_t count(const Fields& f, const std::string& name)
{
    const auto it = f.find(name);
    return it == f.end() ? 0 : it->second.size();
}

// Reads back one stored single-frame AMR packet: CMR, FT, Q.
std::array<int, 3> amrHeader(const std::string& b, bool octetAligned)
{
    const auto u = [&b](size_t i) { return static_cast<uint8_t>(b[i]); };
    if (octetAligned) return {u(0) >> 4, (u(1) >> 3) & 0xF, (u(1) >> 2) & 1};
    return {u(0) >> 4, ((u(0) & 0x07) << 1) | (u(1) >> 7), (u(1) >> 6) & 1};
}

TEST(NetEqInsertion, RealPayloadsAgreeWithTshark)
{
    std::vector<RtpPacket> pk;
    uint16_t seq = 100;
    uint32_t ts = 48000;
    auto push = [&](int pt, std::string payload) {
        RtpPacket p;
        p.pt = static_cast<uint8_t>(pt);
        p.seq = seq++;
        p.ts = ts;
        p.payload = std::move(payload);
        p.arrivalMs = 20u * (seq - 100);
        pk.push_back(p);
        ts += 960;
    };
    push(kPcmu, std::string(160, '\x7f'));
    push(kPcmu, std::string(400, '\x7f'));
    for (int ms : {20, 40, 60, 100, 120}) push(kOpus, opusPacket(ms, false));
    for (int ms : {20, 60, 120}) push(kOpus, opusPacket(ms, true));
    push(kOpus, opusCode3(opusPacket(120, true)));             // two 60 ms SILK frames, code 3
    push(kOpus, opusPacket(120, true, false));  // libopus's own code 3, padded
    push(kAmr, packAmrOctetAligned(amrNbFrames(3, 7), 15));
    push(kAmr, packAmrOctetAligned(amrNbFrames(1, 4), 2));
    push(kAmr, packAmrOctetAligned(amrNbFrames(4, 0), 15));
    push(kAmrWb, packAmrOctetAligned(amrWbFrames(2, 8), 15));
    push(kRed, packRed({{kPcmu, 160, std::string(160, 'r')}}, kPcmu, std::string(160, 'p')));
    push(kRed, packRed({{kPcmu, 320, std::string(80, 'o')}, {kPcmu, 160, std::string(80, 'n')}}, kPcmu,
                       std::string(80, 'p')));
    push(kRed, packRed({{kPcmu, 960, std::string(160, 'r')}}, kOpus, opusPacket(20, false)));
    ts -= 960;
    push(kEvent, rtpEvent(5, false, 10, 160));
    ts -= 960;
    push(kEvent, rtpEvent(5, false, 10, 320));
    ts -= 960;
    push(kEvent, rtpEvent(5, true, 10, 480));

    const auto fields = dissect(pk, "RFC 3267 octet aligned");
    ASSERT_EQ(fields.size(), pk.size());

    McuHarness events;
    registerAll(events);
    for (size_t i = 0; i < pk.size(); ++i) {
        const RtpPacket& p = pk[i];
        const Fields& f = fields[i];
        SCOPED_TRACE("packet " + std::to_string(i) + " pt " + std::to_string(p.pt));
        ASSERT_EQ(num(f, "rtp.seq"), p.seq);
        if (p.pt == kEvent) {
            ASSERT_EQ(events.insert(p.pt, p.seq, p.ts, p.payload, p.arrivalMs * 8), 0);
            const auto& q = events.mcu.DTMF_inst;
            ASSERT_EQ(q.EventBufferSize, 1);
            EXPECT_EQ(q.EventQueue[0], num(f, "rtpevent.event_id"));
            EXPECT_EQ(q.EventQueueVolume[0], num(f, "rtpevent.volume"));
            EXPECT_EQ(q.EventQueueEnded[0], num(f, "rtpevent.end_of_event"));
            EXPECT_EQ(q.EventQueueEndTime[0] - q.EventQueueStartTime[0], static_cast<uint32_t>(num(f, "rtpevent.duration")));
            EXPECT_EQ(events.stored().size(), 0u);
            continue;
        }
        McuHarness h;
        registerAll(h);
        ASSERT_EQ(h.insert(p.pt, p.seq, p.ts, p.payload, p.arrivalMs * 8), 0);
        const auto st = h.stored();
        ASSERT_FALSE(st.empty());
        if (p.pt == kPcmu) {
            const size_t chunk = p.payload.size() == 160 ? 160 : 200;
            ASSERT_EQ(st.size(), p.payload.size() / chunk);
            for (size_t k = 0; k < st.size(); ++k) {
                EXPECT_EQ(st[k].bytes.size(), chunk);
                EXPECT_EQ(st[k].ts, p.ts + k * chunk);
            }
        } else if (p.pt == kOpus) {
            const int config = num(f, "opus.TOC.config");
            const int code = num(f, "opus.TOC.c");
            const int frames = code == 0 ? 1 : code < 3 ? 2 : num(f, "opus.FC.m");
            ASSERT_GT(frames, 0);
            const int frameMs10 = config >= 16 ? 25 << (config & 3) : config >= 12 ? ((p.payload[0] & 8) ? 200 : 100)
                                                                                   : std::array{100, 200, 400, 600}[config & 3];
            const int ms = frames * frameMs10 / 10;
            if (code == 3 && frames == 2 && (config == 3 || config == 7 || config == 11)) {
                ASSERT_EQ(st.size(), 2u);  // 120 ms SILK: two 60 ms halves, 960 apart at 16 kHz
                EXPECT_EQ(st[1].ts - st[0].ts, 960u);
                EXPECT_EQ(h.mcu.PacketBuffer_inst.packetDurationMs[0], 60);
            } else {
                ASSERT_EQ(st.size(), 1u);
                EXPECT_EQ(st[0].bytes, p.payload);
                int slot = 0;
                while (h.mcu.PacketBuffer_inst.payloadLengthBytes[slot] == 0) ++slot;
                EXPECT_EQ(h.mcu.PacketBuffer_inst.packetDurationMs[slot], ms);
            }
        } else if (p.pt == kAmr) {
            const size_t frames = count(f, "amr.nb.toc.ft");
            ASSERT_GT(frames, 0u);
            if (frames == 1) {
                ASSERT_EQ(st.size(), 1u);
                EXPECT_EQ(st[0].bytes, p.payload);
            } else {
                ASSERT_EQ(st.size(), frames);
                for (size_t k = 0; k < frames; ++k) {
                    const auto hdr = amrHeader(st[k].bytes, true);
                    EXPECT_EQ(hdr[0], num(f, "amr.nb.cmr"));
                    EXPECT_EQ(hdr[1], num(f, "amr.nb.toc.ft", k));
                    EXPECT_EQ(hdr[2], num(f, "amr.toc.q", k));
                    EXPECT_EQ(st[k].ts, p.ts + 160 * k);
                }
            }
        } else if (p.pt == kAmrWb) {
            EXPECT_EQ(count(f, "amr.wb.toc.ft"), 2u);
            ASSERT_EQ(st.size(), 1u);
            EXPECT_EQ(st[0].bytes, p.payload);
        } else if (p.pt == kRed) {
            const size_t blocks = count(f, "rtp.block-length");
            ASSERT_GE(blocks, 1u);
            const int offset = num(f, "rtp.timestamp-offset", blocks - 1);
            const int length = num(f, "rtp.block-length", blocks - 1);
            const int redundantPt = num(f, "rtp.p_type", blocks);  // after the outer type
            const int primaryPt = num(f, "rtp.p_type", blocks + 1);
            if (redundantPt != primaryPt) {
                ASSERT_EQ(st.size(), 1u);  // only the primary
                EXPECT_EQ(st[0].pt, primaryPt);
                EXPECT_EQ(st[0].red, 0);
            } else {
                ASSERT_EQ(st.size(), 2u);
                EXPECT_EQ(st[0].ts, p.ts - static_cast<uint32_t>(offset));
                EXPECT_EQ(st[0].bytes.size(), static_cast<size_t>(length));
                EXPECT_EQ(st[0].red, 1);
                EXPECT_EQ(st[1].ts, p.ts);
                EXPECT_EQ(st[1].red, 0);
                EXPECT_EQ(st[0].bytes, std::string(static_cast<size_t>(length), blocks == 1 ? 'r' : 'n'));
                EXPECT_EQ(st[1].bytes, std::string(p.payload.size() - 1 - 4 * blocks -
                                                       (blocks == 1 ? 160 : 160), 'p'));
            }
        }
    }
    // The event grew to 480, was ended, and plays until the frame it ends in.
    EXPECT_EQ(events.mcu.DTMF_inst.EventQueueEndTime[0] - events.mcu.DTMF_inst.EventQueueStartTime[0], 480u);
}

TEST(NetEqInsertion, BandwidthEfficientAmrAgreesWithTshark)
{
    std::vector<RtpPacket> pk;
    for (int mode : {7, 0, 5}) {
        RtpPacket p;
        p.pt = kAmr;
        p.seq = static_cast<uint16_t>(10 + pk.size());
        p.ts = 160u * 3 * static_cast<uint32_t>(pk.size());
        p.payload = packAmrBandwidthEfficient(amrNbFrames(3, mode), mode == 0 ? 7 : 15);
        pk.push_back(p);
    }
    const auto fields = dissect(pk, "RFC 3267 BW-efficient");
    ASSERT_EQ(fields.size(), pk.size());
    for (size_t i = 0; i < pk.size(); ++i) {
        McuHarness h;
        registerAll(h, 0);
        ASSERT_EQ(h.insert(kAmr, pk[i].seq, pk[i].ts, pk[i].payload), 0);
        const auto st = h.stored();
        ASSERT_EQ(st.size(), count(fields[i], "amr.nb.toc.ft"));
        ASSERT_EQ(st.size(), 3u);
        for (size_t k = 0; k < st.size(); ++k) {
            const auto hdr = amrHeader(st[k].bytes, false);
            EXPECT_EQ(hdr[0], num(fields[i], "amr.nb.cmr"));
            EXPECT_EQ(hdr[1], num(fields[i], "amr.nb.toc.ft", k));
            EXPECT_EQ(hdr[2], num(fields[i], "amr.toc.q", k));
            EXPECT_EQ(st[k].ts, pk[i].ts + 160 * k);
            // Each stored frame is itself a bandwidth-efficient payload of one frame.
            const int bits = 10 + amrBits(false)[hdr[1]];
            EXPECT_EQ(st[k].bytes.size(), static_cast<size_t>((bits + 7) / 8));
        }
    }
}

TEST(NetEqInsertion, OpusSplitHalvesDecodeToTheWholePacket)
{
    for (bool vbr : {true, false}) {
        // libopus writes the constant-rate one as code 3 with padding itself.
        const std::string whole = vbr ? opusCode3(opusPacket(120, true)) : opusPacket(120, true, false);
        ASSERT_EQ(whole[0] & 3, 3);
        ASSERT_EQ(opus_packet_get_nb_frames(reinterpret_cast<const unsigned char*>(whole.data()), static_cast<opus_int32>(whole.size())), 2);
        McuHarness h;
        registerAll(h);
        ASSERT_EQ(h.insert(kOpus, 1, 0, whole), 0);
        const auto st = h.stored();
        ASSERT_EQ(st.size(), 2u);
        int err = 0;
        OpusDecoder* a = opus_decoder_create(48000, 1, &err);
        OpusDecoder* b = opus_decoder_create(48000, 1, &err);
        std::vector<int16_t> full(5760), halves(5760);
        ASSERT_EQ(opus_decode(a, reinterpret_cast<const unsigned char*>(whole.data()), static_cast<opus_int32>(whole.size()), full.data(), 5760, 0), 5760);
        ASSERT_EQ(opus_decode(b, reinterpret_cast<const unsigned char*>(st[0].bytes.data()), static_cast<opus_int32>(st[0].bytes.size()), halves.data(), 2880, 0), 2880);
        ASSERT_EQ(opus_decode(b, reinterpret_cast<const unsigned char*>(st[1].bytes.data()), static_cast<opus_int32>(st[1].bytes.size()), halves.data() + 2880, 2880, 0), 2880);
        EXPECT_EQ(full, halves) << (vbr ? "vbr" : "cbr");
        opus_decoder_destroy(a);
        opus_decoder_destroy(b);
    }
}

TEST(NetEqInsertion, TimestampScaling)
{
    McuHarness h;
    registerAll(h);
    ASSERT_EQ(h.add(kDecoderG722, 9, 16000), 0);
    // G.722: RTP step 160 becomes 320 inside.
    for (uint16_t s = 0; s < 3; ++s) ASSERT_EQ(h.insert(9, s, 5000 + 160u * s, std::string(160, 'g')), 0);
    auto st = h.stored();
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(st[1].ts - st[0].ts, 320u);
    EXPECT_EQ(st[2].ts - st[1].ts, 320u);
    EXPECT_EQ(RuveDorNetEQ_ScaleTimestampInternalToExternal(&h.mcu, st[2].ts), 5320u);
    // Opus: 60 ms (2880 at 48 kHz) advances the inside clock by 960.
    const std::string sixty = opusPacket(60, true);
    for (uint16_t s = 10; s < 12; ++s) ASSERT_EQ(h.insert(kOpus, s, 90000 + 2880u * (s - 10u), sixty), 0);
    st = h.stored();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1].ts - st[0].ts, 960u);
    EXPECT_EQ(RuveDorNetEQ_ScaleTimestampInternalToExternal(&h.mcu, st[1].ts), 92880u);
    // A jump of 2^30 on the wire wraps like the 32-bit clock (no signed overflow under UBSan).
    ASSERT_EQ(h.insert(kOpus, 12, 90000 + 5760u + (1u << 30), sixty), 0);
    st = h.stored();
    ASSERT_FALSE(st.empty());
    const uint32_t inside = st.back().ts;
    EXPECT_EQ(inside - st[1].ts, static_cast<uint32_t>((5760 + (1u << 30) - 2880) / 3));
    EXPECT_EQ(RuveDorNetEQ_ScaleTimestampInternalToExternal(&h.mcu, inside), 90000 + 5760u + (1u << 30));
    EXPECT_EQ(RuveDorNetEQ_ScaleTimestampInternalToExternal(&h.mcu, inside + 0x40000000u),
              90000 + 5760u + (1u << 30) + 0xC0000000u);
}

// The receive statistics' jitter over a timestamp jump, against RFC 3550 in
// floating point with D in 32-bit two's complement and the Q4 value capped at
// the largest int32: from 2^27 on, 16 |D| no longer fits in 32 bits.
TEST(NetEqInsertion, JitterAfterATimestampJump)
{
    for (uint32_t jump : {1u << 27, 1u << 30, 0x7FFFFFFFu, 0x80000000u, 0xF0000000u}) {
        SCOPED_TRACE(jump);
        McuHarness h;
        registerAll(h);
        double model = 0;
        uint32_t lastTransit = 0;
        for (uint16_t k = 0; k < 20; ++k) {
            const uint32_t ts = 160u * k + (k >= 10 ? jump : 0u), arrival = 160u * k;
            h.insert(kPcmu, k, ts, std::string(160, 'u'), arrival);
            const uint32_t transit = ts - arrival;
            if (k > 0) {
                const double d = std::fabs(static_cast<double>(static_cast<int32_t>(transit - lastTransit)));
                model = std::min(model + (d - model) / 16, INT32_MAX / 16.0);
            }
            lastTransit = transit;
        }
        EXPECT_GT(h.mcu.RTCP_inst.jitter, 0);
        EXPECT_NEAR(h.mcu.RTCP_inst.jitter / 16.0, model, model * 1e-6 + 1);
    }
}

TEST(NetEqInsertion, TelephoneEventsWithPlayoutOffChangeOnlyStatistics)
{
    McuHarness h;
    registerAll(h);
    h.mcu.AVT_PlayoutOn = 0;
    ASSERT_EQ(h.insert(kEvent, 7, 800, rtpEvent(3, false, 10, 160)), 0);
    EXPECT_EQ(h.mcu.DTMF_inst.EventBufferSize, 0);
    EXPECT_EQ(h.mcu.RTCP_inst.received, 1u);
    EXPECT_TRUE(h.stored().empty());
    h.mcu.AVT_PlayoutOn = 1;
    EXPECT_EQ(h.insert(kEvent, 8, 800, std::string(5, '\0')), -DTMF_INSERT_ERROR);
}

TEST(NetEqInsertion, MalformedPayloadsAreRefused)
{
    const std::string opus20 = opusPacket(20, false);
    const std::string amr3 = packAmrOctetAligned(amrNbFrames(3, 7), 15);
    std::string redPast = packRed({{kPcmu, 160, std::string(200, 'r')}}, kPcmu, std::string(10, 'p'));
    redPast.resize(120);
    const struct {
        const char* name;
        int pt;
        std::string payload;
        int rc;
    } rows[] = {
        {"amr toc past the data", kAmr, amr3.substr(0, 4), -PBUFFER_INSERT_ERROR4},
        {"amr frames past the data", kAmr, amr3.substr(0, amr3.size() - 1), -PBUFFER_INSERT_ERROR4},
        {"amr reserved frame type", kAmr, std::string("\xF0\x48\0\0", 4), -PBUFFER_INSERT_ERROR4},
        {"opus 49 frames", kOpus, std::string("\x03\x31") + std::string(49, 'x'), -PBUFFER_INSERT_ERROR4},
        {"opus over 120 ms", kOpus, std::string("\x1B\x03") + std::string(30, 'x'), -PBUFFER_INSERT_ERROR4},
        {"opus zero frames", kOpus, std::string("\x03\x00", 2), -PBUFFER_INSERT_ERROR4},
        {"opus cbr halves unequal", kOpus, std::string("\x5B\x02") + std::string(5, 'x'), -PBUFFER_INSERT_ERROR4},
        {"opus vbr length past the end", kOpus, std::string("\x5B\x82\xFF\x10", 4), -PBUFFER_INSERT_ERROR4},
        {"opus padding past the end", kOpus, std::string("\x5B\x42\x30\x01", 4), -PBUFFER_INSERT_ERROR4},
        {"red block past the end", kRed, redPast, -RED_SPLIT_ERROR2},
        {"red header cut", kRed, std::string("\x80\x00", 2), -RED_SPLIT_ERROR2},
        {"red empty", kRed, std::string(), -RED_SPLIT_ERROR2},
        {"unknown payload type", 55, opus20, -CODEC_DB_NOT_EXIST3},
        {"opus fine", kOpus, opus20, 0},
    };
    for (const auto& r : rows) {
        McuHarness h;
        registerAll(h);
        EXPECT_EQ(h.insert(r.pt, 1, 0, r.payload), r.rc) << r.name;
        if (r.rc != 0) {
            EXPECT_TRUE(h.stored().empty()) << r.name;
        }
    }
}

TEST(NetEqInsertion, FixedFrameAndSampleSplits)
{
    const struct {
        const char* name;
        RuveDorNetEQDecoder kind;
        uint16_t fs;
        int bytes;
        std::vector<int> lengths;  // stored frame sizes in timestamp order
        int tsStep;                // between stored frames, inside clock
        int rc;
    } rows[] = {
        {"g729 two frames and a SID", kDecoderG729AB, 8000, 25, {10, 10, 5}, 80, 0},
        {"ilbc 20 ms frames", kDecoderILBC, 8000, 76, {38, 38}, 160, 0},
        {"ilbc 30 ms frames", kDecoderILBC, 8000, 100, {50, 50}, 240, 0},
        {"ilbc odd length", kDecoderILBC, 8000, 60, {}, 0, -AMBIGUOUS_ILBC_FRAME_SIZE},
        {"l16 8 kHz 60 ms", kDecoderPCM16B, 8000, 960, {480, 480}, 240, 0},
        {"l16 16 kHz 20 ms", kDecoderPCM16Bwb, 16000, 640, {640}, 0, 0},
        {"aac whole", kDecoderAAC32, 32000, 300, {300}, 0, 0},
    };
    for (const auto& r : rows) {
        McuHarness h;
        ASSERT_EQ(h.add(r.kind, 120, r.fs), 0) << r.name;
        EXPECT_EQ(h.insert(120, 1, 1000, std::string(static_cast<size_t>(r.bytes), 'f')), r.rc) << r.name;
        const auto st = h.stored();
        ASSERT_EQ(st.size(), r.lengths.size()) << r.name;
        for (size_t k = 0; k < st.size(); ++k) {
            EXPECT_EQ(st[k].bytes.size(), static_cast<size_t>(r.lengths[k])) << r.name;
            EXPECT_EQ(st[k].ts, 1000u + k * static_cast<uint32_t>(r.tsStep)) << r.name;
        }
    }
}

struct BandwidthCall {
    int calls = 0;
    int32_t len = 0;
    uint16_t seq = 0;
    int16_t redundant = -1;
};

int16_t recordBandwidth(void* state, const uint16_t*, int32_t len, uint16_t seq, uint32_t, uint32_t, int16_t redundant)
{
    auto* c = static_cast<BandwidthCall*>(state);
    ++c->calls;
    c->len = len;
    c->seq = seq;
    c->redundant = redundant;
    return 0;
}

TEST(NetEqInsertion, BandwidthEstimateSeesThePrimaryAndItsCopies)
{
    McuHarness h;
    BandwidthCall call;
    ASSERT_EQ(RuveDorNetEQ_DbAdd(&h.mcu.codec_DB_inst, kDecoderPCMu, 0, RuveDorNetEQ_LengthDecode, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, recordBandwidth, nullptr, nullptr, &call, 8000),
              0);
    ASSERT_EQ(h.add(kDecoderRED, kRed), 0);
    ASSERT_EQ(h.insert(kRed, 9, 1600, packRed({{kPcmu, 160, std::string(160, 'r')}}, kPcmu, std::string(161, 'p'))), 0);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.len, 161);  // the primary, read from its odd offset
    EXPECT_EQ(call.seq, 9);
    EXPECT_EQ(call.redundant, 1);
}

} // namespace
