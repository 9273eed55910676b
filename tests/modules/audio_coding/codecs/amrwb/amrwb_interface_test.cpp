// wexo:sanitize
// AMR-WB adapter: layouts of RFC 4867 payloads, tshark's dissection, ffmpeg's
// own AMR-WB decoder reading our frames as an .awb file, refused payloads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/amrwb/amrwb_interface.h"
#include "tests/modules/audio_coding/codecs/amr_storage.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"
#include "tests/modules/audio_coding/neteq/rtp_capture.h"

namespace amrwb_interface_test {

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

namespace {

// Checks the AMR-WB adapter by comparing its payloads with hand-worked layouts, tshark's reading
// and ffmpeg's decoding. Enc and Dec each own an instance, set up in the constructor and freed in
// the destructor, with format 1 for octet-aligned and 0 for bandwidth-efficient payloads. Speech
// at 16000 Hz goes through Enc in frames of 320 samples, and the payload strings then go to Dec, a
// capture or a storage file. Both ends of a round trip need the same format.
struct Enc {
    RuveDorAmrWbEncInst* e = nullptr;
    explicit Enc(int format)
    {
        EXPECT_EQ(RuveDorAmrWb_CreateEnc(&e), 0);
        EXPECT_EQ(RuveDorAmrWb_EncoderInit(e, 0), 0);
        EXPECT_EQ(RuveDorAmrWb_EncodeBitmode(e, format), 0);
    }
    ~Enc() { RuveDorAmrWb_FreeEnc(e); }
    std::string encode(const int16_t* pcm, int n, int mode)
    {
        uint8_t out[1404] = {};
        const int len = RuveDorAmrWb_Encode(e, pcm, static_cast<int16_t>(n), out, static_cast<int16_t>(mode));
        // Errors come back as an empty string, so a caller that needs the code itself uses
        // RuveDorAmrWb_Encode.
        return len > 0 ? bytes(out, static_cast<size_t>(len)) : std::string();
    }
};

struct Dec {
    RuveDorAmrWbDecInst* d = nullptr;
    explicit Dec(int format)
    {
        EXPECT_EQ(RuveDorAmrWb_CreateDec(&d), 0);
        EXPECT_EQ(RuveDorAmrWb_DecoderInit(d), 0);
        EXPECT_EQ(RuveDorAmrWb_DecodeBitmode(d, format), 0);
    }
    ~Dec() { RuveDorAmrWb_FreeDec(d); }
    int decode(const std::string& p, std::vector<int16_t>& out)
    {
        // Room for 18 frames of 320 samples; the largest payload decoded here has two.
        std::vector<int16_t> buf(5760);
        int16_t type = 0;
        const int n = RuveDorAmrWb_Decode(d, reinterpret_cast<const uint8_t*>(p.data()),
                                          static_cast<int16_t>(p.size()), buf.data(), &type);
        // Appending lets one vector collect a stream, and an error adds nothing.
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
        return n;
    }
};

TEST(AmrWbAdapter, PayloadLayouts)
{
    const auto& s = speech(16000);
    // Mode 8 has 477 bits, 60 bytes when padded, so one octet-aligned frame takes 1 + 1 + 60 = 62.
    // Mode 2 has 253 bits: bandwidth-efficient, 4 + 6 + 253 = 263 bits fit in 33 bytes. The table
    // byte 0x44 is 0 1000 1 00, type 8 in the last entry; 0x94 is type 2 with another entry to
    // follow, and 0x14 is type 2 as the last.
    struct Case {
        int format, mode, frames;
        size_t length;
        std::vector<uint8_t> head;
    } cases[] = {
        {1, 8, 1, 62, {0xF0, 0x44}},
        {0, 2, 1, 33, {}},
        {1, 2, 2, 1 + 2 + 2 * 32, {0xF0, 0x94, 0x14}},
    };
    for (const auto& c : cases) {
        Enc enc(c.format);
        const std::string p = enc.encode(s.data() + 16000, 320 * c.frames, c.mode);
        ASSERT_EQ(p.size(), c.length) << c.format << "/" << c.mode;
        for (size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(uint8_t(p[i]), c.head[i]) << i;
        }
    }
    // A mode above 8 keeps the last one used; fewer than 320 samples give the CMR byte.
    Enc enc(1);
    // Its output is not needed; the call makes 2 the mode last used.
    enc.encode(s.data() + 16000, 320, 2);
    const std::string p = enc.encode(s.data() + 16320, 320, 9);
    ASSERT_EQ(p.size(), 1u + 1 + 32);
    // 0x14 is type 2 again, so the 9 asked for did not reach the payload.
    EXPECT_EQ(uint8_t(p[1]), 0x14);
    uint8_t out[4];
    // The result here is 1, where the narrowband adapter returns 0 for the same short input.
    EXPECT_EQ(RuveDorAmrWb_Encode(enc.e, s.data(), 100, out, 8), 1);
    EXPECT_EQ(out[0], 0xF0);
}

TEST(AmrWbAdapter, ReceivedPayloads)
{
    Dec oa(1);
    std::vector<int16_t> pcm;
    std::string p = Enc(1).encode(speech(16000).data() + 16000, 320, 8);
    // The high four bits carry the request. The frame after it must decode as usual.
    p[0] = 0x30;  // CMR 3: ignored
    EXPECT_EQ(oa.decode(p, pcm), 320);
    std::string ft12 = p;
    // 0x64 is 0 1100 1 00. The rest of the payload is unchanged, so the type alone causes the
    // refusal.
    ft12[1] = static_cast<char>(0x64);  // FT 12
    EXPECT_EQ(oa.decode(ft12, pcm), -1);
    // The table still announces 60 bytes of speech, but only 38 are left after the two header
    // bytes.
    EXPECT_EQ(oa.decode(p.substr(0, 40), pcm), -1);
    EXPECT_EQ(oa.decode(std::string(), pcm), -1);
}

TEST(AmrWbAdapter, TsharkDissectsOurPayloads)
{
    const auto& s = speech(16000);
    for (int format : {0, 1}) {
        Enc enc(format);
        std::vector<neteq::RtpPacket> pkts;
        for (int i = 0; i < 3; ++i) {
            neteq::RtpPacket p;
            p.pt = 98;
            p.seq = static_cast<uint16_t>(i);
            p.ts = static_cast<uint32_t>(960 * i);
            // The three packets use modes 0, 3 and 6, with three frames in each.
            p.payload = enc.encode(s.data() + 960 * i, 960, 3 * i);
            pkts.push_back(p);
        }
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("w.pcap"), neteq::pcapCapture(pkts)));
        // Payload type 98 is mapped to the wideband dissector and must equal p.pt above.
        const auto r = runOracle("tshark -n -r " + shellQuote(dir.file("w.pcap")) +
                                 " -d udp.port==5004,rtp -d rtp.pt==98,amr_wb -o " +
                                 shellQuote(std::string("amr.encoding.version:RFC 3267 ") +
                                            (format ? "octet aligned" : "BW-efficient")) +
                                 " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e amr.wb.cmr"
                                 " -e amr.wb.toc.ft -e amr.not_enough_data_for_frames -e amr.superfluous_data"
                                 " 2>/dev/null");
        ASSERT_EQ(r.exitCode, 0);
        std::istringstream lines(r.out);
        std::string line;
        int i = 0;
        while (std::getline(lines, line)) {
            const std::string m = std::to_string(3 * i);
            // No request was set, so the CMR reads 15. Packet 1 gives 15, then 3,3,3, then two
            // empty error fields.
            EXPECT_EQ(line, "15\t" + m + "," + m + "," + m + "\t\t") << format << "/" << i;
            ++i;
        }
        // Catches a run in which tshark printed too few lines, which the loop alone would let
        // through.
        EXPECT_EQ(i, 3);
    }
}

TEST(AmrWbAdapter, FfmpegDecodesOurFramesLikeWeDo)
{
    const auto& s = speech(16000);
    // Kept to show afterwards that encoding left the shared speech untouched.
    const std::vector<int16_t> given = s;
    for (int format : {0, 1}) {
        Enc enc(format);
        Dec dec(format);
        std::vector<std::string> payloads;
        std::vector<int16_t> ours;
        for (size_t at = 0; at + 640 <= s.size(); at += 640) {
            payloads.push_back(enc.encode(s.data() + at, 640, 8));
            ASSERT_EQ(dec.decode(payloads.back(), ours), 640);
        }
        EXPECT_TRUE(s == given) << "the encoder wrote into the caller's samples";
        TempDir dir;
        // The flags select the wideband bit counts and the table layout; the second has to follow
        // the format given to enc.
        ASSERT_TRUE(writeAmrStorage(payloads, true, format == 1, dir.file("a.awb")));
        const auto theirs = ffmpegDecode(dir.file("a.awb"), "amr", "amrwb", 16000);
        // Keeps a nearly empty decode from reaching the comparison.
        ASSERT_GT(theirs.size(), ours.size() / 2);
        // At 12 dB the difference has about 1/16 of the signal's power.
        EXPECT_GE(snrDb(ours, theirs), 12.0) << "format " << format;
    }
}

} // namespace

}  // namespace amrwb_interface_test
