// wexo:sanitize
// AAC adapter: ADTS streams read by ffprobe, raw access units decoded with
// the configuration from the ES descriptor, the descriptor parsed field by
// field (ISO/IEC 14496-1) by code of its own, and a host-registered codec
// driven through its class table with its output bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/interface/codec_class_lookup.h"
#include "tests/modules/codec_class_scope.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::codecs;

namespace {

// Runs speech and noise through the AAC encoder and checks the result with outside tools, with the
// matching decoder and with a fake host codec. This helper cuts speech into 1024-sample blocks and
// returns the coded bytes joined, plus the separate frames on request. The ADTS test hands the
// joined stream to ffprobe and ffmpeg, while raw access units carry no header to split on, so the
// raw test needs the frame list. Instances go through create, init, use and free in that order.
// The last test reads its results partly from g_fake, which the class table functions fill.
std::string encodeStream(int fs, int rate, bool adts, std::vector<std::string>* frames = nullptr)
{
    RuveDorAACEncInst* enc = nullptr;
    EXPECT_EQ(RuveDorAAC_CreateEncoder(&enc, 1), 0);
    EXPECT_EQ(RuveDorAAC_EncoderInit(enc, fs, rate, 1024, adts), 0);
    const auto& s = speech(fs);
    std::string out;
    // A tail shorter than 1024 samples is dropped, so the encoder sees whole frames only.
    for (size_t at = 0; at + 1024 <= s.size(); at += 1024) {
        uint8_t buf[2048];
        const int n = RuveDorAAC_Encode(enc, s.data() + at, 1024, buf, sizeof buf);
        EXPECT_GE(n, 0);
        // A result of 0 means the encoder is still holding its first frame back. Skipping it keeps
        // empty entries out of the list, whose users expect 1024 samples from each entry.
        if (n > 0) {
            out += bytes(buf, static_cast<size_t>(n));
            if (frames) frames->push_back(bytes(buf, static_cast<size_t>(n)));
        }
    }
    RuveDorAAC_FreeEncoder(enc);
    return out;
}

TEST(AacAdapter, FfprobeReadsOurAdtsStreams)
{
    for (int fs : {16000, 32000, 48000}) {
        std::vector<std::string> frames;
        const std::string stream = encodeStream(fs, fs == 16000 ? 16000 : 32000, true, &frames);
        ASSERT_FALSE(stream.empty());
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("a.aac"), stream));
        const auto r = runOracle("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels"
                                 " -of default=nw=1 " + shellQuote(dir.file("a.aac")));
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("codec_name=aac"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("profile=LC"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("sample_rate=" + std::to_string(fs)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("channels=1"), std::string::npos) << r.out;
        // And our ADTS decoder plays it back close to the input.
        RuveDorAACDecInst* dec = nullptr;
        ASSERT_EQ(RuveDorAAC_CreateDecoder(&dec, true), 0);
        ASSERT_EQ(RuveDorAAC_DecoderInit(dec), 0);
        std::vector<int16_t> ours;
        for (const auto& f : frames) {
            int16_t pcm[2048], type;
            // The result counts samples, not bytes. One frame gives 1024, half of what pcm can
            // hold.
            ASSERT_EQ(RuveDorAAC_Decode(dec, reinterpret_cast<const uint8_t*>(f.data()), static_cast<int16_t>(f.size()),
                                        pcm, &type),
                      1024);
            ours.insert(ours.end(), pcm, pcm + 1024);
        }
        const auto theirs = ffmpegDecode(dir.file("a.aac"), "aac", "aac", fs);
        // Guards the comparison below against an empty or very short ffmpeg result.
        ASSERT_GT(theirs.size(), ours.size() / 2);
        // Both sides decode the same stream, so coding loss does not count here. 40 dB allows a
        // difference with 1/10000 of the signal's power.
        EXPECT_GE(snrDb(theirs, ours), 40.0) << fs;
        RuveDorAAC_FreeDecoder(dec);
    }
}

// AAC-LC lets a frame take up to 6144 bits; at a high rate many frames pass 512
// bytes, and every one of them must come out (a refused frame is lost audio).
TEST(AacAdapter, LargeFramesAreKept)
{
    RuveDorAACEncInst* enc = nullptr;
    ASSERT_EQ(RuveDorAAC_CreateEncoder(&enc, 1), 0);
    // 256000 bit/s at 48000 Hz is 256000 * 1024 / 48000 = 5461 bits, or about 683 bytes, for an
    // average frame, which is well past 512.
    ASSERT_EQ(RuveDorAAC_EncoderInit(enc, 48000, 256000, 1024, true), 0);
    // The fixed seed repeats the same noise on each run. Noise is hard to compress, so the frames
    // really use the rate they are given.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    std::string stream;
    size_t largest = 0;
    int frames = 0;
    for (int k = 0; k < 40; ++k) {
        std::vector<int16_t> pcm(1024);
        for (auto& x : pcm) x = static_cast<int16_t>(noise(rng));
        uint8_t buf[4096];
        const int n = RuveDorAAC_Encode(enc, pcm.data(), 1024, buf, sizeof buf);
        // This has to stop the test before the casts below, where a negative n would turn into a
        // huge size.
        ASSERT_GE(n, 0) << "frame " << k;
        // 6144 bits are 768 bytes, and the ADTS header without a checksum adds 7. The buffer is
        // much larger, so an oversized frame would show up here.
        EXPECT_LE(n, 768 + 7);
        if (n > 0) ++frames;
        largest = std::max(largest, static_cast<size_t>(n));
        stream += bytes(buf, static_cast<size_t>(n));
    }
    RuveDorAAC_FreeEncoder(enc);
    EXPECT_GT(largest, 512u);
    EXPECT_EQ(frames, 39);  // the encoder holds one frame back
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("big.aac"), stream));
    // The stream holds 39 frames; asking for 38 leaves room for one frame lost at the decoder's
    // edges.
    EXPECT_GE(ffmpegDecode(dir.file("big.aac"), "aac", "aac", 48000).size(), 38u * 1024);
}

TEST(AacAdapter, EsDescriptorParsesFieldByField)
{
    RuveDorAACEncInst* enc = nullptr;
    ASSERT_EQ(RuveDorAAC_CreateEncoder(&enc, 1), 0);
    std::vector<std::string> cookies;
    for (int fs : {16000, 32000, 48000}) {
        // The same instance is initialised three times, so each cookie must reflect the latest
        // init and not the first one. The hex copy is taken before the next round starts.
        ASSERT_EQ(RuveDorAAC_EncoderInit(enc, fs, 32000, 1024, false), 0);
        void* cookie = nullptr;
        ASSERT_EQ(RuveDorAAC_GetEncoderCookie(enc, &cookie), 36);
        cookies.push_back(toHex(bytes(static_cast<const uint8_t*>(cookie), 36)));
    }
    // Lengths are read 7 bits per byte, with the top bit meaning that more follows: 80 80 80 1F
    // gives 31, which is 36 less the 5 bytes of tag and length.
    const auto r = runPython(R"PY(
import sys
for arg in sys.argv[1:]:
    d = bytes.fromhex(arg); p = 0
    def tag():
        global p
        t = d[p]; p += 1; n = 0
        while True:
            b = d[p]; p += 1; n = (n << 7) | (b & 0x7F)
            if not b & 0x80: return t, n
    t, n = tag(); assert t == 3 and n == len(d) - p, (t, n)
    es_id = int.from_bytes(d[p:p+2], 'big'); flags = d[p+2]; p += 3
    t, n = tag(); assert t == 4 and n == 20
    oti, st = d[p], d[p+1]; buf = int.from_bytes(d[p+2:p+5], 'big')
    mx = int.from_bytes(d[p+5:p+9], 'big'); avg = int.from_bytes(d[p+9:p+13], 'big'); p += 13
    t, n = tag(); assert t == 5 and n == 2
    asc = int.from_bytes(d[p:p+2], 'big'); p += 2
    aot, sfi, ch = asc >> 11, (asc >> 7) & 15, (asc >> 3) & 15
    rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
    t, n = tag(); assert t == 6 and n == 1
    print(es_id, flags, hex(oti), st >> 2, buf, mx, avg, aot, rates[sfi], ch, d[p])
)PY",
                             cookies);
    ASSERT_EQ(r.exitCode, 0);
    // Only the sampling rate differs between the rows. For 32000 the two configuration bytes are
    // 0x1288: 0x1288 >> 11 is object type 2, the next four bits are index 5, which is 32000 in the
    // table, and the next four are 1 channel.
    EXPECT_EQ(r.out, "0 0 0x40 5 6144 32000 32000 2 16000 1 2\n"
                     "0 0 0x40 5 6144 32000 32000 2 32000 1 2\n"
                     "0 0 0x40 5 6144 32000 32000 2 48000 1 2\n");
    RuveDorAAC_FreeEncoder(enc);
}

TEST(AacAdapter, RawDecoderTakesItsConfigurationFromTheCookie)
{
    std::vector<std::string> frames;
    // The joined stream is ignored because nothing in it marks where one raw unit ends.
    encodeStream(32000, 32000, false, &frames);
    ASSERT_GT(frames.size(), 10u);
    RuveDorAACDecInst* dec = nullptr;
    ASSERT_EQ(RuveDorAAC_CreateDecoder(&dec, false), 0);
    EXPECT_EQ(RuveDorAAC_DecoderInit(dec), -1);  // raw without a configuration
    uint8_t cookie[36];
    // The configuration 12 88 inside must match the 32000 Hz mono encoder above. The bytes contain
    // zeros, so the copy uses an explicit count.
    std::memcpy(cookie, "\x03\x80\x80\x80\x1F\x00\x00\x00\x04\x80\x80\x80\x14\x40\x15\x00\x18\x00"
                        "\x00\x00\x7D\x00\x00\x00\x7D\x00\x05\x80\x80\x80\x02\x12\x88\x06\x01\x02", 36);
    // 32 bytes end after 0x12, the first of the two configuration bytes. The refused cookie must
    // not leave a half-set configuration behind, which the next line checks.
    EXPECT_EQ(RuveDorAAC_DecoderInitCookie(dec, 32, cookie), -1);
    EXPECT_EQ(RuveDorAAC_DecoderInit(dec), -1);  // still unconfigured
    ASSERT_EQ(RuveDorAAC_DecoderInitCookie(dec, 36, cookie), 0);
    ASSERT_EQ(RuveDorAAC_DecoderInit(dec), 0);
    int16_t pcm[2048], type = 0;
    for (const auto& f : frames)
        EXPECT_EQ(RuveDorAAC_Decode(dec, reinterpret_cast<const uint8_t*>(f.data()), static_cast<int16_t>(f.size()),
                                    pcm, &type),
                  1024);
    const uint8_t junk[] = {0xFF, 0x00, 0x13, 0x37, 0x42};
    // Junk may give an error or some samples. The test asks only that the result stays within one
    // frame.
    EXPECT_EQ(RuveDorAAC_Decode(dec, junk, sizeof junk, pcm, &type) <= 1024, true);
    RuveDorAAC_FreeDecoder(dec);
}

// A host codec registered under the AAC names: its output is copied into the
// caller's buffer, never past its capacity.
struct FakeCodec {
    // The output function received at creation; the coding function delivers its bytes through it.
    ZezCodecOutput out = nullptr;
    int resets = 0;
    int32_t rate = 0;
};
// Encoder and decoder both get the address of this one object, so a later creation replaces the
// output function of an earlier one.
FakeCodec g_fake;

const ZezCodecClass kFakeClass = {
    [](const char*, ZezCodecOutput out, void*) -> void* {
        g_fake.out = out;
        return &g_fake;
    },
    [](void*, const unsigned char* data, unsigned len, unsigned, uintptr_t tag, int) -> int {
        // The bytes live only until this function returns, so the receiver has to copy them during
        // the call. They arrive as 200 and then 100, which puts a capacity of 250 in the middle of
        // the second piece.
        std::vector<unsigned char> produced(300, 0xAB);
        g_fake.out(nullptr, produced.data(), 200, tag, 0);
        g_fake.out(nullptr, produced.data(), 100, tag, 1);
        (void)data;
        (void)len;
        // Deliberately different from the 300 bytes delivered: the results expected below follow
        // the delivered bytes, not this value.
        return 600;
    },
    [](void*, const ZezCodec* config) -> int {
        ++g_fake.resets;
        // The cast holds only while the adapter passes a RuveDorAACCodecConfig here.
        g_fake.rate = reinterpret_cast<const RuveDorAACCodecConfig*>(config)->sampleRate;
        return 0;
    },
    nullptr, nullptr, [](void*) -> int { return 0; }};

TEST(AacAdapter, RegisteredCodecOutputStopsAtCapacity)
{
    wexo::test::CodecLookupScope lookup([](const char* name) -> const ZezCodecClass* {
        // The 16 characters include the last dot, so any name that goes on from this prefix gets
        // the fake class.
        return std::strncmp(name, "com.korvane.aac.", 16) == 0 ? &kFakeClass : nullptr;
    });
    RuveDorAACEncInst* enc = nullptr;
    ASSERT_EQ(RuveDorAAC_CreateEncoder(&enc, 1), 0);
    ASSERT_EQ(RuveDorAAC_EncoderInit(enc, 48000, 48000, 1024, false), 0);
    EXPECT_EQ(g_fake.rate, 48000);
    std::vector<int16_t> pcm(1024);
    std::vector<uint8_t> out(400, 0);
    // 200 bytes fit whole and 50 of the next 100 are taken. The vector is longer than the stated
    // capacity, so byte 250 shows whether anything was written past it.
    EXPECT_EQ(RuveDorAAC_Encode(enc, pcm.data(), 1024, out.data(), 250), 250);
    EXPECT_EQ(out[249], 0xAB);
    EXPECT_EQ(out[250], 0);
    EXPECT_EQ(RuveDorAAC_Encode(enc, pcm.data(), 1024, out.data(), 400), 300);
    RuveDorAAC_FreeEncoder(enc);
    RuveDorAACDecInst* dec = nullptr;
    ASSERT_EQ(RuveDorAAC_CreateDecoder(&dec, false), 0);
    ASSERT_EQ(RuveDorAAC_DecoderInit(dec), 0);
    int16_t samples[2048], type;
    const uint8_t payload[3] = {1, 2, 3};
    // The same 300 bytes are now read as 16-bit samples, which makes 150. The payload's content
    // does not matter to the fake.
    EXPECT_EQ(RuveDorAAC_Decode(dec, payload, 3, samples, &type), 150);
    RuveDorAAC_FreeDecoder(dec);
}

} // namespace
