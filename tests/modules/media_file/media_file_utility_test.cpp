// wexo:sanitize
// Audio file layouts against files that sox, ffmpeg, opencore-amrnb and libopus
// make or read: blocks equal to the samples sox stores, ADTS frames equal to
// ffmpeg's packets, our WAV read by soxi and Python's wave, our AMR decoded by
// ffmpeg, our Opus records decoded by libopus.
#include <gtest/gtest.h>

#include <opencore-amrnb/interf_enc.h>
#include <openssl/evp.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/media_file/source/media_file_utility.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// open the caller still gets the wrapper, and its first read or Init call then fails the test.
std::unique_ptr<FileWrapper> OpenIn(const std::string& path, bool loop = false)
{
    std::unique_ptr<FileWrapper> f(FileWrapper::Create());
    EXPECT_EQ(0, f->OpenFile(path.c_str(), true, loop));
    return f;
}

// The caller owns the wrapper. Tests that pass the file on to another program or reader let it go
// out of scope first, so that the file is closed and complete.
std::unique_ptr<FileWrapper> OpenOut(const std::string& path)
{
    std::unique_ptr<FileWrapper> f(FileWrapper::Create());
    EXPECT_EQ(0, f->OpenFile(path.c_str(), false));
    return f;
}

// The payload type is left at -1, so the utility has to recognise the codec by name, frequency and
// packet size alone.
CodecInst Codec(const char* name, int freq, int pacsize = 160, int channels = 1)
{
    CodecInst c{};
    c.pltype = -1;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.channels = channels;
    return c;
}

// A failed ASSERT leaves only this helper, not the test that called it. The failure is recorded,
// and the test goes on with whatever file is there.
void Shell(const std::string& command)
{
    ASSERT_EQ(0, runOracle(command).exitCode) << command;
}

// Gives the same hexadecimal form that ffmpeg prints in its framemd5 lists, so the two can be
// compared as strings.
std::string Md5Hex(const uint8_t* data, size_t length)
{
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr);
    return wexo::test::toHex(std::string(reinterpret_cast<char*>(digest), n));
}

// Each pair is a value and the number of bytes to store it in, lowest byte first: {1000, 4}
// becomes E8 03 00 00. Bits above the given width are dropped.
std::string Le(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    std::string s;
    for (auto [v, n] : fields)
        for (int i = 0; i < n; ++i)
            s.push_back(char(v >> (8 * i)));
    return s;
}

// ---------------------------------------------------------------------------
// WAV files made by sox and ffmpeg: the blocks hold exactly the samples sox
// reads from them.

struct WavCase {
    const char* maker;
    int rate;
    int bits;
    int channels;
    // Counted per channel, with the rate first rounded down to whole kHz: 11025 Hz is treated as
    // 11000 and gives 110, and 44100 Hz gives 440.
    uint32_t samplesPer10ms;
};

// Each file is read twice in step, once as mono and once as separate channels, and every sample is
// compared with the raw data that sox extracts from the same file.
TEST(ModuleFileUtilityWav, ReadsSoxAndFfmpegFilesInExactBlocks)
{
    const WavCase cases[] = {
        {"sox", 11025, 8, 1, 110},    {"sox", 22050, 16, 2, 220},  {"sox", 44100, 16, 1, 440},
        {"sox", 44100, 8, 2, 440},    {"ffmpeg", 11025, 16, 2, 110}, {"ffmpeg", 22050, 8, 1, 220},
        {"ffmpeg", 44100, 16, 2, 440}, {"ffmpeg", 16000, 16, 1, 160}, {"sox", 8000, 8, 2, 80},
    };
    TempDir dir;
    for (const WavCase& c : cases) {
        SCOPED_TRACE(std::string(c.maker) + " " + std::to_string(c.rate) + "/" +
                     std::to_string(c.bits) + "/" + std::to_string(c.channels));
        const std::string wav = dir.file("in.wav"), raw = dir.file("in.raw"),
                          wide = dir.file("wide.raw");
        if (std::string(c.maker) == "sox")
            Shell("sox -n -r " + std::to_string(c.rate) + " -b " + std::to_string(c.bits) + " -c " +
                std::to_string(c.channels) + " " + wav +
                " synth 0.3 sine 300 sine 1200 noise vol 0.5 2>/dev/null");
        else
            Shell("ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=0.3:a=0.4' -ar " +
                std::to_string(c.rate) + " -ac " + std::to_string(c.channels) + " -c:a " +
                (c.bits == 8 ? "pcm_u8 " : "pcm_s16le ") + wav);
        // The stored samples, and every sample widened to signed 16 bit.
        Shell("sox " + wav + " -t raw " + raw);
        // The widened copy lets sox confirm the step from 8 to 16 bits independently of the
        // arithmetic in this test.
        Shell("sox " + wav + " -t raw -e signed-integer -b 16 " + wide);
        const std::string stored = readFile(raw), widened = readFile(wide);
        const uint32_t bytesPerSample = c.bits / 8;
        // Size of 10 ms as stored in the file: 44100 Hz, 16 bit, stereo gives 440 * 2 * 2 = 1760
        // bytes.
        const uint32_t block = c.samplesPer10ms * bytesPerSample * c.channels;
        const size_t blocks = stored.size() / block;
        // Guards against a maker that produced little or nothing, since the block loop below would
        // then pass without comparing much.
        ASSERT_GT(blocks, 20u);

        ModuleFileUtility mono(1), stereo(2);
        // Each reader needs its own open file, because reading a block advances the file position.
        auto monoIn = OpenIn(wav), stereoIn = OpenIn(wav);
        ASSERT_EQ(0, mono.InitWavReading(*monoIn));
        ASSERT_EQ(0, stereo.InitWavReading(*stereoIn));
        CodecInst codec;
        ASSERT_EQ(0, mono.codec_info(codec));
        EXPECT_STREQ("L16", codec.plname);
        // The reported frequency is the rounded one: 22050 Hz appears as 22000.
        EXPECT_EQ(c.rate / 1000 * 1000, codec.plfreq);
        EXPECT_EQ(c.channels, codec.channels);

        std::vector<uint8_t> out(1920), left(960), right(960);
        for (size_t b = 0; b < blocks; ++b) {
            SCOPED_TRACE(b);
            const int32_t got = mono.ReadWavDataAsMono(*monoIn, out.data(), out.size());
            const uint32_t samples = c.samplesPer10ms;
            // 16-bit samples, 8-bit ones widened.
            ASSERT_EQ(int32_t(samples * 2), got);
            for (uint32_t s = 0; s < samples; ++s) {
                // Expected mono sample from the stored ones.
                auto storedSample = [&](uint32_t ch) -> int {
                    // This is a sample index in the interleaved data, not a byte offset, so the
                    // 16-bit branch doubles it.
                    const size_t at = (b * samples + s) * c.channels + ch;
                    // 8-bit WAV samples are unsigned with silence at 128. The offset is removed
                    // later, after the channels have been mixed.
                    if (bytesPerSample == 1)
                        return uint8_t(stored[at]);
                    return int16_t(uint8_t(stored[2 * at]) | uint8_t(stored[2 * at + 1]) << 8);
                };
                int expected = storedSample(0);
                // The mean of both channels rounds halves upwards: 3 and 4 give 4, and -3 and -4
                // give -3.
                if (c.channels == 2)
                    expected = (storedSample(0) + storedSample(1) + 1) >> 1;
                // Widening comes after the mixing, and the order shows in the result. Stored
                // values 129 and 130 average to 130 and widen to 512, whereas widening first would
                // give 384.
                if (bytesPerSample == 1)
                    expected = (expected - 128) * 256;
                const int actual = int16_t(out[2 * s] | out[2 * s + 1] << 8);
                ASSERT_EQ(expected, actual) << "sample " << s;
                if (c.channels == 1 && bytesPerSample == 1) {
                    // sox widens 8-bit samples the same way.
                    const size_t at = 2 * (b * samples + s);
                    ASSERT_EQ(int16_t(uint8_t(widened[at]) | uint8_t(widened[at + 1]) << 8),
                              actual);
                }
            }
            // Separate channels are delivered as stored, without widening, and the return value
            // counts the bytes of one channel, which is half a block.
            if (c.channels == 2) {
                ASSERT_EQ(int32_t(block / 2),
                          stereo.ReadWavDataAsStereo(*stereoIn, left.data(), right.data(), 960));
                for (uint32_t s = 0; s < samples; ++s)
                    for (uint32_t k = 0; k < bytesPerSample; ++k) {
                        // A stereo pair holds the left sample and then the right one, so the right
                        // channel's bytes lie one sample width after the left's.
                        const size_t at = ((b * samples + s) * 2) * bytesPerSample + k;
                        ASSERT_EQ(uint8_t(stored[at]), left[s * bytesPerSample + k]);
                        ASSERT_EQ(uint8_t(stored[at + bytesPerSample]),
                                  right[s * bytesPerSample + k]);
                    }
            }
        }
        // The partial block left over ends a file that cannot loop.
        EXPECT_EQ(0, mono.ReadWavDataAsMono(*monoIn, out.data(), out.size()));
        // The end is reported in two steps, 0 from the read that meets it and -1 from then on, and
        // the position returns to zero.
        EXPECT_EQ(-1, mono.ReadWavDataAsMono(*monoIn, out.data(), out.size()));
        EXPECT_EQ(0u, mono.PlayoutPositionMs());
    }
}

// Builds everything up to the data chunk, which callers pass in extraChunks. The RIFF size stays
// 0, so the accepted files also show that the reader does not depend on it.
std::string WavHeader(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& extraChunks, uint32_t fmtSize = 16)
{
    const uint32_t bps = bits / 8;
    // Byte rate and block alignment follow from the other fields: 16000 Hz, 16 bit, mono gives
    // 32000 and 2.
    std::string fmt = Le({{tag, 2}, {channels, 2}, {rate, 4}, {rate * bps * channels, 4},
                          {bps * channels, 2}, {bits, 2}});
    // A size above 16 pads the format chunk with zeros, which is how the 18-byte variant is made.
    fmt.resize(fmtSize, '\0');
    return "RIFF" + Le({{0, 4}}) + "WAVE" + "fmt " + Le({{fmtSize, 4}}) + fmt + extraChunks;
}

// Feeds handmade headers to the reader. The refused ones cover missing or truncated chunks, sizes
// that run past the end of the file, and formats the reader does not take.
TEST(ModuleFileUtilityWav, HeaderCases)
{
    // 10 ms blocks whose first sample is the block number.
    std::string data;
    for (int b = 0; b < 10; ++b)
        for (int s = 0; s < 160; ++s)
            data += Le({{uint32_t(s == 0 ? b : 0), 2}});
    const std::string dataChunk = "data" + Le({{uint32_t(data.size()), 4}}) + data;
    struct Case {
        const char* what;
        std::string file;
        int32_t result;
    };
    // The odd LIST chunk has 3 bytes and one of padding; a reader that ignored the padding would
    // look for the next chunk one byte early. The oversized block is 960 samples * 2 channels * 2
    // bytes = 3840 bytes, twice the limit.
    const Case cases[] = {
        {"fmt of 18 bytes, odd LIST chunk", WavHeader(1, 1, 16000, 16,
                                                      "LIST" + Le({{3, 4}}) + "abc" + '\0' + dataChunk, 18),
         0},
        {"A-law", WavHeader(6, 1, 8000, 8, dataChunk), 0},
        {"too short", "RIFF" + Le({{0, 4}}), -1},
        {"no RIFF", "RIFX" + Le({{0, 4}}) + "WAVE", -1},
        {"no WAVE", "RIFF" + Le({{0, 4}}) + "AVI ", -1},
        {"float samples", WavHeader(3, 1, 16000, 32, dataChunk), -1},
        {"three channels", WavHeader(1, 3, 16000, 16, dataChunk), -1},
        {"24 bits", WavHeader(1, 1, 16000, 24, dataChunk), -1},
        {"PCM at 12 kHz", WavHeader(1, 1, 12000, 16, dataChunk), -1},
        {"fmt cut short", WavHeader(1, 1, 16000, 16, "").substr(0, 30), -1},
        {"other chunk past the end", WavHeader(1, 1, 16000, 16, "junk" + Le({{1000, 4}})), -1},
        {"no fmt", "RIFF" + Le({{0, 4}}) + "WAVE" + dataChunk, -1},
        {"block over 1920 bytes", WavHeader(1, 2, 96000, 16, dataChunk), -1},
        {"fmt size 0xFFFFFFFF", "RIFF" + Le({{0, 4}}) + "WAVE" + "fmt " + Le({{0xFFFFFFFF, 4}}) +
                                    std::string(20, '\x01'),
         -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(dir.file("c.wav"), c.file));
        auto in = OpenIn(dir.file("c.wav"));
        ModuleFileUtility u(1);
        EXPECT_EQ(c.result, u.InitWavReading(*in));
        // An accepted header must also leave the file at the start of the sample data, which the
        // first block read shows.
        if (c.result == 0) {
            uint8_t out[640];
            EXPECT_GT(u.ReadWavDataAsMono(*in, out, sizeof out), 0);
        }
    }
}

TEST(ModuleFileUtilityWav, StartAndStopPointsLoopOnlyALoopingFile)
{
    TempDir dir;
    std::string data;
    // Block b starts with the value b + 1, so the first byte of a block names it and none of the
    // ten can be mistaken for silence.
    for (int b = 0; b < 10; ++b)
        for (int s = 0; s < 80; ++s)
            data += Le({{uint32_t(s == 0 ? b + 1 : 0), 2}});
    ASSERT_TRUE(writeFile(dir.file("l.wav"), WavHeader(1, 1, 8000, 16,
                                                       "data" + Le({{uint32_t(data.size()), 4}}) + data)));
    uint8_t out[160];
    {
        auto in = OpenIn(dir.file("l.wav"), true);
        ModuleFileUtility u(1);
        // The range from 20 to 50 ms covers the third, fourth and fifth blocks. A looping file
        // returns to the start point after the stop point, not to the beginning of the data.
        ASSERT_EQ(0, u.InitWavReading(*in, 20, 50));
        std::vector<int> firsts;
        for (int i = 0; i < 7; ++i) {
            ASSERT_EQ(160, u.ReadWavDataAsMono(*in, out, sizeof out));
            firsts.push_back(out[0]);
        }
        EXPECT_EQ((std::vector<int>{3, 4, 5, 3, 4, 5, 3}), firsts);
    }
    {
        auto in = OpenIn(dir.file("l.wav"));
        ModuleFileUtility u(1);
        // Without looping, a stop point at 30 ms allows three blocks, and the next read fails
        // although the file holds more data.
        ASSERT_EQ(0, u.InitWavReading(*in, 0, 30));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(160, u.ReadWavDataAsMono(*in, out, sizeof out));
        EXPECT_EQ(-1, u.ReadWavDataAsMono(*in, out, sizeof out));
    }
    {
        // A start point past the data.
        auto in = OpenIn(dir.file("l.wav"));
        ModuleFileUtility u(1);
        // The file holds ten blocks of 10 ms, so 200 ms lies beyond its end and the start itself
        // has to fail.
        EXPECT_EQ(-1, u.InitWavReading(*in, 200, 0));
    }
}

// Writes known bytes in each supported layout and lets two independent readers judge the header
// and, for 16-bit files, the samples.
TEST(ModuleFileUtilityWav, WrittenFilesPassSoxiAndPythonWave)
{
    struct Case {
        CodecInst codec;
        const char* soxiEncoding;
        int rate, bits, channels;
    };
    const Case cases[] = {
        {Codec("L16", 16000, 320), "Signed Integer PCM", 16000, 16, 1},
        {Codec("L16", 32000, 320, 2), "Signed Integer PCM", 32000, 16, 2},
        {Codec("PCMU", 8000), "u-law", 8000, 8, 1},
        {Codec("PCMA", 8000), "A-law", 8000, 8, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soxiEncoding);
        const std::string path = dir.file("out.wav");
        const uint32_t block = c.rate / 100 * (c.bits / 8) * c.channels;
        // The seven extra bytes form an incomplete block: they are accepted by the write but must
        // not be counted in the finished header.
        std::vector<uint8_t> bytes(block * 25 + 7);
        // The step of 37 is odd, so the pattern repeats only after 256 bytes, and a shifted or
        // swapped byte shows in the comparison.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        {
            auto out = OpenOut(path);
            ModuleFileUtility u(1);
            ASSERT_EQ(0, u.InitWavWriting(*out, c.codec));
            ASSERT_EQ(int32_t(bytes.size()), u.WriteWavData(*out, bytes.data(), bytes.size()));
            // The chunk sizes are known only once the data is written, so this call has to come
            // last and while the file is still open.
            ASSERT_EQ(0, u.UpdateWavHeader(*out));
        }
        const auto soxi = runOracle("soxi " + shellQuote(path));
        ASSERT_EQ(0, soxi.exitCode);
        EXPECT_NE(std::string::npos, soxi.out.find("Sample Rate    : " + std::to_string(c.rate)));
        EXPECT_NE(std::string::npos, soxi.out.find("Channels       : " + std::to_string(c.channels)));
        EXPECT_NE(std::string::npos, soxi.out.find(c.soxiEncoding)) << soxi.out;
        // The data chunk ends at the last whole 10 ms block.
        EXPECT_EQ(std::to_string(25 * c.rate / 100) + "\n",
                  runOracle("soxi -s " + shellQuote(path)).out);
        // Python's wave module reads only PCM, so the u-law and A-law files are checked by soxi
        // alone.
        if (c.bits == 16) {
            const auto py = runPython(
                "import sys, wave\n"
                "w = wave.open(sys.argv[1])\n"
                "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                "sys.stdout.write(w.readframes(w.getnframes()).hex())\n",
                {path});
            ASSERT_EQ(0, py.exitCode);
            // The first printed line is channels, sample width, rate and frame count, for example
            // "1 2 16000 4000" for 250 ms of mono at 16 kHz. The samples follow as hexadecimal.
            std::ostringstream head;
            head << c.channels << " 2 " << c.rate << " " << 25 * c.rate / 100 << "\n";
            EXPECT_EQ(head.str() + wexo::test::toHex(std::string(bytes.begin(),
                                                                 bytes.begin() + block * 25)),
                      py.out);
        }
    }
}

TEST(ModuleFileUtilityWav, WriterRefusesCodecsWithoutWavLayout)
{
    TempDir dir;
    auto out = OpenOut(dir.file("x.wav"));
    ModuleFileUtility u(1);
    EXPECT_EQ(-1, u.InitWavWriting(*out, Codec("opus", 48000)));
    EXPECT_EQ(-1, u.InitWavWriting(*out, Codec("G722", 16000)));
    // Unlike the reader, which takes 44100 Hz files, the writer refuses this rate for L16.
    EXPECT_EQ(-1, u.InitWavWriting(*out, Codec("L16", 44100)));
    CodecInst codec;
    // A refused start leaves no codec behind, so asking for it and writing data both fail.
    EXPECT_EQ(-1, u.codec_info(codec));
    EXPECT_EQ(-1, u.WriteWavData(*out, nullptr, 10));
}

// ---------------------------------------------------------------------------
// Raw PCM

TEST(ModuleFileUtilityPcm, BlocksEqualSoxRawSamples)
{
    TempDir dir;
    // Each pair holds a rate and the bytes of a 10 ms block of 16-bit mono: 8000 Hz gives 80
    // samples, or 160 bytes.
    const std::pair<uint32_t, uint32_t> rates[] = {{8000, 160}, {16000, 320}, {32000, 640},
                                                   {48000, 960}};
    for (auto [rate, block] : rates) {
        SCOPED_TRACE(rate);
        const std::string raw = dir.file("in.pcm");
        // 0.205 seconds are twenty and a half blocks, so the file ends in the middle of a block at
        // each of the rates.
        Shell("sox -n -r " + std::to_string(rate) +
            " -t raw -e signed-integer -b 16 -c 1 -L " + raw + " synth 0.205 sine 500 noise");
        const std::string expected = readFile(raw);
        ModuleFileUtility u(1);
        auto in = OpenIn(raw);
        // Raw PCM has no header, so the caller supplies the rate, and the codec reported
        // afterwards follows from it.
        ASSERT_EQ(0, u.InitPCMReading(*in, 0, 0, rate));
        CodecInst codec;
        ASSERT_EQ(0, u.codec_info(codec));
        EXPECT_EQ(int32_t(rate), codec.plfreq);
        std::string got;
        std::vector<uint8_t> out(block);
        // A buffer one byte too small is refused before anything is consumed; otherwise the blocks
        // below would not line up with the beginning of the file.
        EXPECT_EQ(-1, u.ReadPCMData(*in, out.data(), block - 1));
        for (size_t b = 0; b < expected.size() / block; ++b) {
            ASSERT_EQ(int32_t(block), u.ReadPCMData(*in, out.data(), block));
            got.append(out.begin(), out.end());
        }
        EXPECT_EQ(expected.substr(0, got.size()), got);
        // The half block at the end ends reading.
        EXPECT_EQ(-1, u.ReadPCMData(*in, out.data(), block));
        EXPECT_EQ(-1, u.ReadPCMData(*in, out.data(), block));
    }
}

TEST(ModuleFileUtilityPcm, LoopingCompletesTheLastBlockFromTheStartPoint)
{
    TempDir dir;
    std::string file;
    // Each of the 200 samples holds its own index. All are below 256, so the low byte of a sample
    // is enough to tell where it came from.
    for (int i = 0; i < 80 * 5 / 2; ++i)  // two and a half 8 kHz blocks
        file += Le({{uint32_t(i), 2}});
    ASSERT_TRUE(writeFile(dir.file("l.pcm"), file));
    ModuleFileUtility u(1);
    auto in = OpenIn(dir.file("l.pcm"), true);
    // A start point of 10 ms skips the first 80 samples, both now and whenever the file loops.
    ASSERT_EQ(0, u.InitPCMReading(*in, 10, 0, 8000));
    uint8_t out[160];
    ASSERT_EQ(160, u.ReadPCMData(*in, out, sizeof out));
    EXPECT_EQ(80, out[0]);  // second block: sample 80
    ASSERT_EQ(160, u.ReadPCMData(*in, out, sizeof out));
    // 40 samples left (160..199), then the block from the start point (80..).
    EXPECT_EQ(160, out[0]);
    // Byte 78 is the low half of sample 39 in the block, the last one before the file ends: 160 +
    // 39 = 199. The next sample, at byte 80, already comes from the start point.
    EXPECT_EQ(199, out[78]);
    EXPECT_EQ(80, out[80]);
    EXPECT_EQ(20u, u.PlayoutPositionMs());  // restarted at 10 ms, then one block
}

// The length follows from the file size: 32000 bytes are 16000 samples, which is 1000 ms at 16 kHz
// and 2000 ms at 8 kHz. Unsupported formats, a missing file and a null name give -1.
TEST(ModuleFileUtilityPcm, DurationsFromFileSize)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.pcm"), std::string(32000, '\0')));
    ModuleFileUtility u(1);
    EXPECT_EQ(1000, u.FileDurationMs(dir.file("a.pcm").c_str(), kFormatPcm16kHz));
    EXPECT_EQ(2000, u.FileDurationMs(dir.file("a.pcm").c_str(), kFormatPcm8kHz));
    EXPECT_EQ(-1, u.FileDurationMs(dir.file("a.pcm").c_str(), kFormatPcm32kHz));
    EXPECT_EQ(-1, u.FileDurationMs(dir.file("a.pcm").c_str(), kFormatPreEncoded));
    EXPECT_EQ(-1, u.FileDurationMs(dir.file("missing").c_str(), kFormatPcm16kHz));
    EXPECT_EQ(-1, u.FileDurationMs(nullptr, kFormatPcm16kHz));
    // For a WAV file the rate comes from the header and not from the format argument.
    Shell("sox -n -r 16000 -b 16 -c 1 " + dir.file("a.wav") + " synth 1.5 sine 400");
    EXPECT_EQ(1500, u.FileDurationMs(dir.file("a.wav").c_str(), kFormatWav));
}

// ---------------------------------------------------------------------------
// AMR and Opus storage files

// AMR frames encoded by opencore-amrnb: every speech mode and, with DTX over
// silence, SID frames (mode 8) and NO_DATA (mode 15).
std::vector<std::string> AmrFrames()
{
    // The argument turns discontinuous transmission on. Without it the encoder would go on
    // producing speech frames during silence.
    void* enc = Encoder_Interface_init(1);
    std::vector<std::string> frames;
    short pcm[160];
    // Five frames for each of the eight modes make up the first 40 entries. The decoding test
    // takes exactly that range as its speech part, so the order matters.
    for (int mode = 0; mode <= 7; ++mode)
        for (int f = 0; f < 5; ++f) {
            // The phase runs on across the frames of a mode, which keeps the tone continuous, and
            // the pitch rises with the mode.
            for (int i = 0; i < 160; ++i)
                pcm[i] = short(8000 * std::sin((f * 160 + i) * 0.07 * (mode + 1)));
            unsigned char out[64];
            const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), pcm, out, 0);
            frames.emplace_back(reinterpret_cast<char*>(out), n);
        }
    Encoder_Interface_exit(enc);
    // The silence goes to a fresh encoder, so nothing is left over from the tones. All 30 frames
    // ask for MR122, and the frame types come from the encoder's own decision.
    enc = Encoder_Interface_init(1);
    std::memset(pcm, 0, sizeof pcm);
    for (int f = 0; f < 30; ++f) {
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, MR122, pcm, out, 0);
        frames.emplace_back(reinterpret_cast<char*>(out), n);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

// Writes the frames through the utility as an AMR storage file.
void WriteAmr(const std::string& path, const std::vector<std::string>& frames)
{
    auto out = OpenOut(path);
    ModuleFileUtility u(1);
    // Starting the recording also writes the file header, so the caller passes only frames, each
    // one whole with its leading type byte.
    ASSERT_EQ(0, u.InitCompressedWriting(*out, Codec("AMR", 8000, 160)));
    for (const std::string& f : frames)
        ASSERT_EQ(int32_t(f.size()),
                  u.WriteCompressedData(*out, reinterpret_cast<const uint8_t*>(f.data()),
                                        f.size()));
}

// Checks the written file twice: ffprobe and ffmpeg must find and decode the frames, and the
// utility must return each frame unchanged.
TEST(ModuleFileUtilityCompressed, AmrOfOpencoreFramesDecodesInFfmpegAndReadsBack)
{
    const std::vector<std::string> frames = AmrFrames();
    std::set<int> modes;
    // The frame type sits in four bits of the first byte: 0x3C shifted right by 3 and masked with
    // 15 is mode 7.
    for (const std::string& f : frames)
        modes.insert((uint8_t(f[0]) >> 3) & 15);
    // Makes sure the encoder really produced the silence types as well, since the reading checks
    // would otherwise pass without covering them.
    ASSERT_EQ((std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 15}), modes);
    TempDir dir;
    const std::string path = dir.file("a.amr"), speech = dir.file("speech.amr");
    WriteAmr(path, frames);
    // ffmpeg's demuxer finds every frame; its decoder (no SID or NO_DATA support)
    // turns the speech frames of modes 0-7 into 20 ms of 8 kHz audio each.
    EXPECT_EQ("stream," + std::to_string(frames.size()) + "\n",
              runOracle("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                        "-of csv " + shellQuote(path)).out);
    WriteAmr(speech, std::vector<std::string>(frames.begin(), frames.begin() + 40));
    const auto decoded = runOracle("ffmpeg -v error -i " + shellQuote(speech) + " -f s16le -");
    ASSERT_EQ(0, decoded.exitCode);
    // Each frame decodes to 160 samples of two bytes, hence 320 bytes for each of the 40 frames.
    EXPECT_EQ(40u * 320, decoded.out.size());

    ModuleFileUtility u(1);
    auto in = OpenIn(path);
    ASSERT_EQ(0, u.InitCompressedReading(*in));
    CodecInst codec;
    ASSERT_EQ(0, u.codec_info(codec));
    // The codec is recognised from the file's header and reported in lower case, although the
    // recording was started with "AMR".
    EXPECT_STREQ("amr", codec.plname);
    EXPECT_EQ(112, codec.pltype);
    uint8_t buf[64];
    for (const std::string& f : frames) {
        ASSERT_EQ(int32_t(f.size()), u.ReadCompressedData(*in, buf, sizeof buf));
        ASSERT_EQ(f, std::string(reinterpret_cast<char*>(buf), f.size()));
    }
    EXPECT_EQ(-1, u.ReadCompressedData(*in, buf, sizeof buf));

    // A start point of 40 ms begins at the fourth frame.
    ModuleFileUtility s(2);
    auto in2 = OpenIn(path);
    // Frames are skipped until the position has passed the start point. After two frames it is
    // exactly 40 ms, which is not enough, so a third goes too and frames[3] is the first one
    // returned.
    ASSERT_EQ(0, s.InitCompressedReading(*in2, 40, 0));
    ASSERT_EQ(int32_t(frames[3].size()), s.ReadCompressedData(*in2, buf, sizeof buf));
    EXPECT_EQ(frames[3], std::string(reinterpret_cast<char*>(buf), frames[3].size()));
    EXPECT_EQ(-1, s.ReadCompressedData(*in2, buf, 5));  // too little room for the next
    EXPECT_EQ(-1, u.FileDurationMs(dir.file("none").c_str(), kFormatCompressed));
    EXPECT_GT(u.FileDurationMs(path.c_str(), kFormatCompressed), 0);
}

// Builds a file of timed Opus records by hand, has the utility write the same content, and checks
// that packets read from it after a start point still decode.
TEST(ModuleFileUtilityCompressed, OpusRecordsDecodeInLibopus)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(OPUS_OK, err);
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(OPUS_OK, err);
    std::vector<std::string> packets;
    // The header line is 7 bytes long, the offset that is subtracted below.
    std::string file = "#!opus\n";
    for (int f = 0; f < 25; ++f) {
        int16_t pcm[320];
        for (int i = 0; i < 320; ++i)
            pcm[i] = int16_t(6000 * std::sin((f * 320 + i) * 0.05));
        uint8_t packet[400];
        const int n = opus_encode(enc, pcm, 320, packet, sizeof packet);
        ASSERT_GT(n, 0);
        packets.emplace_back(reinterpret_cast<char*>(packet), n);
        // Stamps count at 48 kHz whatever the coding rate, so a 20 ms packet of 320 samples at 16
        // kHz advances them by 960.
        const uint32_t stamp = uint32_t(f) * 960;
        // The stored length covers the four stamp bytes as well as the packet: 60 bytes of Opus
        // give 64, stored as 00 40 with the high byte first.
        const uint32_t length = uint32_t(n) + 4;
        file += char(length >> 8);
        file += char(length);
        for (int k = 3; k >= 0; --k)
            file += char(stamp >> (8 * k));
        file += packets.back();
    }
    opus_encoder_destroy(enc);
    TempDir dir;
    const std::string path = dir.file("o.opus");
    {
        auto out = OpenOut(path);
        ModuleFileUtility u(1);
        ASSERT_EQ(0, u.InitCompressedWriting(*out, Codec("opus", 16000, 320)));
        // The utility writes the header line itself, so only the records behind it are handed
        // over. The comparison with the handmade file then covers both parts.
        ASSERT_EQ(int32_t(file.size() - 7),
                  u.WriteCompressedData(*out, reinterpret_cast<const uint8_t*>(file.data()) + 7,
                                        file.size() - 7));
    }
    ASSERT_EQ(file, readFile(path));
    ModuleFileUtility u(1);
    auto in = OpenIn(path);
    ASSERT_EQ(0, u.InitCompressedReading(*in, 100, 0));  // skips records up to past 100 ms
    CodecInst codec;
    ASSERT_EQ(0, u.codec_info(codec));
    EXPECT_STREQ("opus", codec.plname);
    EXPECT_EQ(116, codec.pltype);
    uint8_t buf[400];
    // Record f is stamped f * 20 ms. Record 6 at 120 ms is the first past 100 ms and is consumed
    // in finding that out, so reading goes on with record 7.
    for (size_t f = 7; f < packets.size(); ++f) {
        SCOPED_TRACE(f);
        // A read returns the packet alone; the length and the stamp are stripped, and the bytes
        // can go straight to the decoder.
        const int32_t n = u.ReadCompressedData(*in, buf, sizeof buf);
        ASSERT_EQ(int32_t(packets[f].size()), n);
        ASSERT_EQ(packets[f], std::string(reinterpret_cast<char*>(buf), n));
        int16_t pcm[320];
        ASSERT_EQ(320, opus_decode(dec, buf, n, pcm, 320, 0));
    }
    opus_decoder_destroy(dec);
}

// Damaged files must fail at the right moment: a bad header when reading is started, and a bad
// record when it is read or skipped.
TEST(ModuleFileUtilityCompressed, BadFilesAreRefused)
{
    // The length 0x0180 is 384 and includes the four stamp bytes, which leaves 380 for the packet.
    // The explicit string lengths keep the NUL bytes in.
    std::string bigRecord = "#!opus\n" + std::string("\x01\x80", 2) + std::string(4, '\0') +
                            std::string(380, 'x');
    struct Case {
        const char* what;
        std::string file;
        // A nonzero start point makes the start skip records, so the same damage that otherwise
        // shows up in the first read already fails InitCompressedReading.
        uint32_t start;
        int32_t init;
        int32_t read;  // with 64 bytes of room
    };
    const Case cases[] = {
        {"no header", "#!AMR-WB\n", 0, -1, 0},
        {"header line too long", "#!" + std::string(70, 'A') + "\n", 0, -1, 0},
        {"no newline", "#!AMR", 0, -1, 0},
        {"AMR mode 9", "#!AMR\n" + std::string(1, char(9 << 3)), 0, 0, -1},
        {"AMR mode 9 while skipping", "#!AMR\n" + std::string(1, char(9 << 3)), 40, -1, 0},
        {"AMR payload cut short", "#!AMR\n" + std::string(1, char(7 << 3)) + "abc", 0, 0, -1},
        {"Opus length below 4", "#!opus\n" + std::string("\x00\x03", 2) + std::string(4, '\0'), 0,
         0, -1},
        {"Opus length below 4 while skipping",
         "#!opus\n" + std::string("\x00\x03", 2) + std::string(4, '\0'), 10, -1, 0},
        {"Opus packet of 380 bytes, 64 of room", bigRecord, 0, 0, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(dir.file("c"), c.file));
        auto in = OpenIn(dir.file("c"));
        ModuleFileUtility u(1);
        ASSERT_EQ(c.init, u.InitCompressedReading(*in, c.start, 0));
        // The read result counts only where the start succeeded; in the other cases the table
        // holds a placeholder 0.
        if (c.init == 0) {
            uint8_t buf[64];
            EXPECT_EQ(c.read, u.ReadCompressedData(*in, buf, sizeof buf));
        }
    }
    // The 0x0180 record carries 380 bytes.
    ASSERT_TRUE(writeFile(dir.file("big"), bigRecord));
    // The record refused with 64 bytes of room is read in full with 400, which shows that the room
    // was the reason and not the record.
    auto in = OpenIn(dir.file("big"));
    ModuleFileUtility u(1);
    ASSERT_EQ(0, u.InitCompressedReading(*in));
    uint8_t buf[400];
    EXPECT_EQ(380, u.ReadCompressedData(*in, buf, sizeof buf));

    ModuleFileUtility w(1);
    auto out = OpenOut(dir.file("w"));
    // The packet size is part of the check: AMR with 160 samples is accepted in the tests above,
    // while 320 is refused.
    EXPECT_EQ(-1, w.InitCompressedWriting(*out, Codec("amr", 8000, 320)));
    EXPECT_EQ(-1, w.InitCompressedWriting(*out, Codec("aac", 16000, 1024)));  // exact case
    EXPECT_EQ(0, w.InitCompressedWriting(*out, Codec("AAC", 16000, 1024)));
    EXPECT_EQ(-1, w.WriteCompressedData(*out, nullptr, 3));
}

// ---------------------------------------------------------------------------
// AAC ADTS

TEST(ModuleFileUtilityAac, FramesEqualFfmpegPackets)
{
    // Uses ffmpeg's own packet list as the reference: the size and MD5 of each frame returned by
    // the utility must match it, ADTS header included.
    TempDir dir;
    for (int rate : {16000, 32000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("a.aac");
        Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.6' -ar " + std::to_string(rate) +
            " -ac 1 -c:a aac -f adts " + path);
        // Copying the stream without decoding makes framemd5 hash the stored packets and not the
        // audio they decode to.
        const auto md5 = runOracle("ffmpeg -v error -i " + path + " -c copy -f framemd5 -");
        ASSERT_EQ(0, md5.exitCode);
        std::vector<std::pair<int, std::string>> expected;  // size, md5
        std::istringstream lines(md5.out);
        // Lines beginning with '#' are the list's header. The others hold six comma-separated
        // fields padded with spaces, of which the fifth is the size and the sixth the hash.
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, ',');)
                f.push_back(x.substr(x.find_first_not_of(' ')));
            ASSERT_EQ(6u, f.size());
            expected.emplace_back(std::stoi(f[4]), f[5]);
        }
        // Keeps the comparison from passing on an almost empty list, and makes the fixed index 3
        // used further down valid.
        ASSERT_GT(expected.size(), 10u);

        ModuleFileUtility u(1);
        auto in = OpenIn(path);
        ASSERT_EQ(0, u.InitAACReading(*in));
        CodecInst codec;
        ASSERT_EQ(0, u.codec_info(codec));
        EXPECT_EQ(rate, codec.plfreq);
        // The payload type depends on the sample rate, and the codec's cookie carries the text
        // "adts" to mark the framing.
        EXPECT_EQ(rate == 16000 ? 112 : 111, codec.pltype);
        EXPECT_EQ(4, codec.cookielen);
        EXPECT_EQ(0, std::memcmp(codec.cookie, "adts", 4));
        uint8_t buf[2048];
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const int32_t n = u.ReadAACData(*in, buf, sizeof buf);
            ASSERT_EQ(expected[i].first, n);
            ASSERT_EQ(expected[i].second, Md5Hex(buf, n));
        }
        EXPECT_EQ(-1, u.ReadAACData(*in, buf, sizeof buf));

        // Looping starts again at the first frame; a start point skips 32 ms frames.
        ModuleFileUtility l(2);
        auto loop = OpenIn(path, true);
        // Each skipped frame counts as 32 ms at both rates. Two frames only reach 64 ms and do not
        // pass it, so a third is skipped and frame 3 comes first.
        ASSERT_EQ(0, l.InitAACReading(*loop, 64, 0));
        ASSERT_EQ(expected[3].first, l.ReadAACData(*loop, buf, sizeof buf));
        EXPECT_EQ(expected[3].second, Md5Hex(buf, expected[3].first));
        for (size_t i = 4; i < expected.size(); ++i)
            ASSERT_EQ(expected[i].first, l.ReadAACData(*loop, buf, sizeof buf));
        // After the last frame the reader returns to the start point, so frame 3 follows again and
        // not frame 0.
        ASSERT_EQ(expected[3].first, l.ReadAACData(*loop, buf, sizeof buf));
        EXPECT_EQ(expected[3].second, Md5Hex(buf, expected[3].first));
        // The call must fail, not return a truncated frame that a decoder could not use.
        EXPECT_EQ(-1, l.ReadAACData(*loop, buf, 100));  // frame larger than the room
    }
    // 44.1 kHz (index 4) is refused.
    Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.2' -ar 44100 -ac 1 -c:a aac -f adts " +
        dir.file("b.aac"));
    ModuleFileUtility u(1);
    auto in = OpenIn(dir.file("b.aac"));
    EXPECT_EQ(-1, u.InitAACReading(*in));
    // A broken second header fails its read.
    const std::string bad = std::string("\xFF\xF1\x60\x40\x01\x3F\xFC", 7) + "\x01\x02" +
                            std::string(7, '\0');  // frame of 9 bytes, then garbage
    ASSERT_TRUE(writeFile(dir.file("c.aac"), bad));
    ModuleFileUtility c(1);
    auto cin = OpenIn(dir.file("c.aac"));
    ASSERT_EQ(0, c.InitAACReading(*cin));
    uint8_t buf[64];
    // The frame length counts the 7 header bytes and the 2 payload bytes. The first read succeeds
    // although the next header is broken, because that header is judged only by its own read.
    EXPECT_EQ(9, c.ReadAACData(*cin, buf, sizeof buf));
    EXPECT_EQ(-1, c.ReadAACData(*cin, buf, sizeof buf));
}

// ---------------------------------------------------------------------------
// Pre-encoded files

TEST(ModuleFileUtilityPreEncoded, TypeByteSelectsTheCodecAndFramesLoop)
{
    // The file begins with one byte for the codec, then stores each frame behind a two-byte
    // length. Reading has to name the same codec as the file does.
    TempDir dir;
    const std::string path = dir.file("p.enc");
    {
        auto out = OpenOut(path);
        ModuleFileUtility u(1);
        EXPECT_EQ(-1, u.InitPreEncodedWriting(*out, Codec("opus", 48000)));
        ASSERT_EQ(0, u.InitPreEncodedWriting(*out, Codec("PCMU", 8000)));
        const uint8_t a[3] = {1, 2, 3}, b[1] = {9};
        // The result includes the length field: 2 + 3 = 5 bytes here and 2 + 1 = 3 for the next
        // frame.
        EXPECT_EQ(5, u.WritePreEncodedData(*out, a, 3));
        EXPECT_EQ(3, u.WritePreEncodedData(*out, b, 1));
        EXPECT_EQ(-1, u.WritePreEncodedData(*out, nullptr, 1));
    }
    // The lengths are stored low byte first, as 03 00 and 01 00. The count of 9 is needed because
    // the expected content holds NUL bytes.
    EXPECT_EQ(std::string("\x08\x03\x00\x01\x02\x03\x01\x00\x09", 9), readFile(path));
    {
        auto in = OpenIn(path);
        ModuleFileUtility u(1);
        // PCMA is a known codec, but the type byte in the file says otherwise, so the start is
        // refused.
        EXPECT_EQ(-1, u.InitPreEncodedReading(*in, Codec("PCMA", 8000)));
    }
    {
        auto in = OpenIn(path);
        ModuleFileUtility u(1);
        EXPECT_EQ(-1, u.InitPreEncodedReading(*in, Codec("iLBC", 8000)));
    }
    auto in = OpenIn(path, true);
    ModuleFileUtility u(1);
    // The name is matched without regard to case. The file is opened for looping, which the third
    // read below relies on.
    ASSERT_EQ(0, u.InitPreEncodedReading(*in, Codec("pcmu", 8000)));
    uint8_t buf[8];
    EXPECT_EQ(3, u.ReadPreEncodedData(*in, buf, sizeof buf));
    EXPECT_EQ(1, u.ReadPreEncodedData(*in, buf, sizeof buf));
    EXPECT_EQ(9, buf[0]);
    // Looping goes back to the first frame behind the type byte; starting at the type byte itself
    // would read it as part of a length.
    EXPECT_EQ(3, u.ReadPreEncodedData(*in, buf, sizeof buf));  // looped
    EXPECT_EQ(-1, u.ReadPreEncodedData(*in, buf, 0));
}

// Names are matched without regard to case, and L16 is told apart by its rate. A refusal has to
// leave the type at kCodecNone, so both the result and the type are checked.
TEST(ModuleFileUtilityCodec, NamesAndRates)
{
    struct Case {
        const char* name;
        int freq;
        int32_t result;
        MediaFileUtility_CodecType type;
    };
    const Case cases[] = {
        {"pcmu", 8000, 0, kCodecPcmu},      {"PCMA", 8000, 0, kCodecPcma},
        {"AACLC", 48000, 0, kCodecAac},     {"l16", 8000, 0, kCodecL16_8kHz},
        {"L16", 16000, 0, kCodecL16_16kHz}, {"L16", 32000, 0, kCodecL16_32kHz},
        {"L16", 48000, 0, kCodecL16_48kHz}, {"L16", 44100, -1, kCodecNone},
        {"AMR", 8000, 0, kCodecAmr},        {"g722", 16000, 0, kCodecG722},
        {"opus", 48000, -1, kCodecNone},    {"", 8000, -1, kCodecNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleFileUtility u(1);
        EXPECT_EQ(c.result, u.set_codec_info(Codec(c.name, c.freq)));
        EXPECT_EQ(c.type, u.codec_type());
    }
}

} // namespace
} // namespace ruvedor
