// The audio file recorder: a call's two sources mixed block for block at
// their places on one time line (a lone one a second behind, a late one in
// its place), encoded at half amplitude, full-scale PCM sums limited to 16 bits, stereo
// averaged into a mono file, pauses dropping frames, the recording thread;
// WAV files read by sox, AMR frames equal to opencore's and decoded by ffmpeg, Opus records carrying
// their time stamps and decoded by libopus.
#include <gtest/gtest.h>

#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "modules/utility/interface/file_recorder.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace ruvedor {
namespace file_recorder_test {

namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::TempDir;

// A file in memory: writes land at the position, which Rewind resets.
struct Capture : OutStream {
    std::string bytes;
    size_t position = 0;
    bool Write(const void* buf, int len) override
    {
        if (position + size_t(len) > bytes.size())
            bytes.resize(position + size_t(len));
        std::memcpy(&bytes[position], buf, size_t(len));
        position += size_t(len);
        return true;
    }
    int Rewind() override
    {
        position = 0;
        return 0;
    }
};

CodecInst Codec(const char* name, int freq, int pacsize, int pltype, int rate)
{
    CodecInst c{};
    c.pltype = pltype;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.channels = 1;
    c.rate = rate;
    return c;
}

// Frame k of a tone: 10 ms at the rate.
void Tone(AudioFrame& f, int rate, double hz, double amplitude, int k, int channels = 1)
{
    f.sample_rate_hz_ = rate;
    f.num_channels_ = uint8_t(channels);
    f.samples_per_channel_ = uint16_t(rate / 100);
    for (int i = 0; i < rate / 100; ++i) {
        const double t = double(k * (rate / 100) + i) / rate;
        const int16_t v = int16_t(amplitude * std::sin(2 * M_PI * hz * t));
        for (int c = 0; c < channels; ++c)
            f.data_[i * channels + c] = v;
    }
}

std::vector<int16_t> Pcm(const std::string& raw)
{
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

double Magnitude(const std::vector<int16_t>& s, double rate, double hz)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        re += s[i] * std::cos(2 * M_PI * hz * double(i) / rate);
        im += s[i] * std::sin(2 * M_PI * hz * double(i) / rate);
    }
    return 2 * std::sqrt(re * re + im * im) / double(s.size());
}

// Records frames of a 440 Hz tone at the codec's rate; the file's bytes.
std::string RecordTone(const std::string& path, FileFormats format, const CodecInst& codec,
                       int frames)
{
    FileRecorder* r = FileRecorder::CreateFileRecorder(5, format);
    EXPECT_EQ(0, r->StartRecordingAudioFile(path.c_str(), codec, 0));
    AudioFrame f;
    for (int k = 0; k < frames; ++k) {
        Tone(f, codec.plfreq, 440, 8000, k);
        EXPECT_EQ(0, r->RecordAudioToFile(f, nullptr, 0));
    }
    EXPECT_EQ(0, r->StopRecording());
    FileRecorder::DestroyFileRecorder(r);
    return readFile(path);
}

// The test's tick clock, which the recorder reads for arrival times.
using TickClock = wexo::test::FakeMonoClock;

// Tones that are not periodic in 10 ms: a block paired with the other
// side's neighbour does not add up.
constexpr double kSideHz[2] = {730, 1530};

// Every block k of a recording of raw 16 kHz PCM is the sum of the two
// sides' blocks k where they sent one (`sent[side][k]`).
void ExpectBlockSums(const std::vector<int16_t>& got, const std::vector<std::vector<bool>>& sent)
{
    AudioFrame t[2];
    for (size_t k = 0; k * 160 < got.size(); ++k) {
        for (int s = 0; s < 2; ++s)
            Tone(t[s], 16000, kSideHz[s], 8000, int(k));
        for (int i = 0; i < 160; ++i) {
            int want = 0;
            for (int s = 0; s < 2; ++s)
                if (k < sent[size_t(s)].size() && sent[size_t(s)][k])
                    want += t[s].data_[i];
            ASSERT_EQ(want, got[k * 160 + size_t(i)]) << "block " << k << " sample " << i;
        }
    }
}

// One side alone: its blocks are written a second behind (the other side
// may still come with their partners), at full amplitude for raw PCM; when
// the other side starts, its first block takes the place its arrival gives
// and every later block of each side is mixed with the other's (from a
// second later on, once the new side cannot move back any more).
TEST(FileRecorder, ALoneSideIsWrittenASecondBehindAndTheOtherJoinsAtItsPlace)
{
    TickClock tick{1000};
    Capture out;
    FileRecorder* r = FileRecorder::CreateFileRecorder(1, kFormatWav, true);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(0, r->StartRecordingAudioFile(out, Codec("L16", 16000, 160, 118, 256000), 0));
    std::vector<std::vector<bool>> sent(2, std::vector<bool>(250, false));
    AudioFrame f;
    for (int k = 0; k < 250; ++k) {
        tick.clock.advanceMs(10);
        Tone(f, 16000, kSideHz[0], 8000, k);
        ASSERT_EQ(0, r->RecordAudioToFile(f, nullptr, 0));
        sent[0][size_t(k)] = true;
        if (k >= 150) {
            Tone(f, 16000, kSideHz[1], 8000, k);
            ASSERT_EQ(0, r->RecordAudioToFile(f, nullptr, 1));
            sent[1][size_t(k)] = true;
        }
        if (k == 140) { // 141 blocks of side 0 came: the first 41 are written
            EXPECT_EQ(44u + 41u * 320u, out.bytes.size());
        }
        if (k == 200) { // side 1 could still move back: a second behind
            EXPECT_EQ(44u + 101u * 320u, out.bytes.size());
        }
    }
    // A second after side 1 began, the line reaches both sides' ends.
    EXPECT_EQ(44u + 250u * 320u, out.bytes.size());
    ASSERT_EQ(0, r->StopRecording());
    FileRecorder::DestroyFileRecorder(r);
    const auto got = Pcm(out.bytes.substr(44));
    ASSERT_EQ(250u * 160u, got.size());
    ExpectBlockSums(got, sent);
}

// The fault this guards against: the microphone side reached the recorder
// late and in bursts (its thread parked for 300 ms at a time) while the
// playout side came every 10 ms. Every block still meets its partner, and
// the file grows as the late side catches up, never held to the stop.
TEST(FileRecorder, ASideThatComesLateAndInBurstsKeepsItsPlace)
{
    TickClock tick{1000};
    Capture out;
    FileRecorder* r = FileRecorder::CreateFileRecorder(7, kFormatWav, true);
    ASSERT_EQ(0, r->StartRecordingAudioFile(out, Codec("L16", 16000, 160, 118, 256000), 0));
    constexpr int kBlocks = 600, kBurst = 30;
    std::vector<std::vector<bool>> sent(2, std::vector<bool>(kBlocks, true));
    AudioFrame f;
    int mic = 0;
    for (int k = 0; k < kBlocks; ++k) {
        tick.clock.advanceMs(10);
        Tone(f, 16000, kSideHz[1], 8000, k);
        ASSERT_EQ(0, r->RecordAudioToFile(f, nullptr, 1));
        if ((k + 1) % kBurst == 0) {
            for (; mic <= k; ++mic) {
                Tone(f, 16000, kSideHz[0], 8000, mic);
                ASSERT_EQ(0, r->RecordAudioToFile(f, nullptr, 0));
            }
            EXPECT_EQ(44u + size_t(k + 1) * 320u, out.bytes.size()) << "after block " << k;
        }
    }
    ASSERT_EQ(0, r->StopRecording());
    FileRecorder::DestroyFileRecorder(r);
    const auto got = Pcm(out.bytes.substr(44));
    ASSERT_EQ(size_t(kBlocks) * 160, got.size());
    ExpectBlockSums(got, sent);
}

// The two sides of a call arrive on two threads, each up to three blocks
// ahead of the other, and are queued to the recorder's thread: every block
// is written as soon as both sides have one, oldest with oldest, so the
// stream holds each block's sum in order and nothing waits for the stop.
TEST(FileRecorder, CallSidesAreMixedBlockForBlockWithoutHoldingBack)
{
    struct LockedCapture : OutStream {
        std::mutex lock;
        std::string bytes;
        bool Write(const void* buf, int len) override
        {
            std::lock_guard<std::mutex> guard(lock);
            bytes.append(static_cast<const char*>(buf), size_t(len));
            return true;
        }
        size_t size()
        {
            std::lock_guard<std::mutex> guard(lock);
            return bytes.size();
        }
    } out;
    constexpr int kBlocks = 200, kAhead = 3;
    const double* kHz = kSideHz;
    FileRecorder* r = FileRecorder::CreateFileRecorder(6, kFormatWav, true);
    ASSERT_EQ(0, r->StartRecordingAudioFile(out, Codec("L16", 16000, 160, 118, 256000), 0));
    std::mutex pace;
    std::condition_variable paced;
    int sent[2] = {0, 0};
    bool stuck = false;
    auto side = [&](int source) {
        AudioFrame f;
        for (int k = 0; k < kBlocks; ++k) {
            {
                std::unique_lock<std::mutex> lock(pace);
                if (!paced.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return sent[1 - source] >= k - kAhead; })) {
                    stuck = true;
                    return;
                }
            }
            Tone(f, 16000, kHz[source], 8000, k);
            r->RecordAudioToFile(f, nullptr, source, true);
            std::lock_guard<std::mutex> lock(pace);
            ++sent[source];
            paced.notify_all();
        }
    };
    std::thread mic(side, 0), playout(side, 1);
    mic.join();
    playout.join();
    ASSERT_FALSE(stuck);
    // Every block written while recording: none held back for the stop.
    EXPECT_TRUE(wexo::test::waitFor([&] { return out.size() >= 44u + kBlocks * 320u; }));
    EXPECT_EQ(44u + kBlocks * 320u, out.size());
    ASSERT_EQ(0, r->StopRecording());
    FileRecorder::DestroyFileRecorder(r);
    const auto got = Pcm(out.bytes.substr(44));
    ASSERT_EQ(size_t(kBlocks) * 160, got.size());
    AudioFrame a, b;
    for (int k = 0; k < kBlocks; ++k) {
        Tone(a, 16000, kHz[0], 8000, k);
        Tone(b, 16000, kHz[1], 8000, k);
        for (int i = 0; i < 160; ++i)
            ASSERT_EQ(a.data_[i] + b.data_[i], got[size_t(k * 160 + i)]) << "block " << k << " sample " << i;
    }
}

TEST(FileRecorder, EncodedMixHalvesAndFullScalePcmSumsAreLimited)
{
    TempDir dir;
    {
        // PCMU through the encoder: each source at half amplitude.
        const std::string path = dir.file("mulaw.wav");
        FileRecorder* r = FileRecorder::CreateFileRecorder(2, kFormatWav, true);
        ASSERT_EQ(0, r->StartRecordingAudioFile(path.c_str(), Codec("PCMU", 8000, 80, 0, 64000), 0));
        AudioFrame a, b;
        for (int k = 0; k < 60; ++k) {
            Tone(a, 8000, 440, 20000, k);
            Tone(b, 8000, 1000, 20000, k);
            ASSERT_EQ(0, r->RecordAudioToFile(a, nullptr, 0));
            ASSERT_EQ(0, r->RecordAudioToFile(b, nullptr, 1));
        }
        ASSERT_EQ(0, r->StopRecording());
        FileRecorder::DestroyFileRecorder(r);
        const auto samples = Pcm(runOracle("sox " + path + " -t raw -e signed -b 16 -").out);
        ASSERT_EQ(4800u, samples.size());
        const std::vector<int16_t> mid(samples.begin() + 800, samples.begin() + 4000);
        EXPECT_NEAR(10000, Magnitude(mid, 8000, 440), 500);
        EXPECT_NEAR(10000, Magnitude(mid, 8000, 1000), 500);
    }
    {
        // Two full-scale PCM sources: the sums stop at the 16-bit range.
        const std::string path = dir.file("loud.wav");
        FileRecorder* r = FileRecorder::CreateFileRecorder(3, kFormatWav, true);
        ASSERT_EQ(0, r->StartRecordingAudioFile(path.c_str(), Codec("L16", 16000, 160, 118, 256000), 0));
        AudioFrame a;
        for (int k = 0; k < 30; ++k) {
            Tone(a, 16000, 100, 32767, k);
            ASSERT_EQ(0, r->RecordAudioToFile(a, nullptr, 0));
            ASSERT_EQ(0, r->RecordAudioToFile(a, nullptr, 1));
        }
        ASSERT_EQ(0, r->StopRecording());
        FileRecorder::DestroyFileRecorder(r);
        const auto got = Pcm(runOracle("sox " + path + " -t raw -").out);
        ASSERT_EQ(4800u, got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const int v = int(32767 * std::sin(2 * M_PI * 100 * double(i) / 16000));
            ASSERT_EQ(std::max(-32768, std::min(32767, 2 * int16_t(v))), got[i]) << i;
        }
    }
}

TEST(FileRecorder, StereoAveragedPausesDroppedAndTheThreadRecords)
{
    TempDir dir;
    const std::string path = dir.file("mono.wav");
    FileRecorder* r = FileRecorder::CreateFileRecorder(4, kFormatWav);
    ASSERT_EQ(0, r->StartRecordingAudioFile(path.c_str(), Codec("L16", 16000, 160, 118, 256000), 0));
    AudioFrame stereo;
    stereo.sample_rate_hz_ = 16000;
    stereo.num_channels_ = 2;
    stereo.samples_per_channel_ = 160;
    for (int i = 0; i < 160; ++i) {
        stereo.data_[2 * i] = int16_t(1000 + i);
        stereo.data_[2 * i + 1] = int16_t(-i);
    }
    ASSERT_EQ(0, r->RecordAudioToFile(stereo, nullptr, 0));
    ASSERT_EQ(0, r->SetRecordPause(true));
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(0, r->RecordAudioToFile(stereo, nullptr, 0));
    ASSERT_EQ(0, r->SetRecordPause(false));
    // Queued frames go through the recorder's thread, and none is lost at stop.
    AudioFrame tone;
    for (int k = 0; k < 20; ++k) {
        Tone(tone, 48000, 440, 8000, k);
        ASSERT_EQ(0, r->RecordAudioToFile(tone, nullptr, 0, true));
    }
    ASSERT_EQ(0, r->StopRecording());
    EXPECT_FALSE(r->IsRecording("x.wav"));
    FileRecorder::DestroyFileRecorder(r);
    const auto got = Pcm(runOracle("sox " + path + " -t raw -").out);
    ASSERT_EQ(21u * 160u, got.size());
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ((1000 + i - i + 1) / 2, got[size_t(i)]) << i;
    // The 48 kHz frames were resampled to the file's 16 kHz.
    const std::vector<int16_t> resampled(got.begin() + 160 + 320, got.end());
    EXPECT_NEAR(8000, Magnitude(resampled, 16000, 440), 400);
}

TEST(FileRecorder, AmrFramesAreStoredAndFfmpegDecodesThem)
{
    TempDir dir;
    const std::string path = dir.file("rec.amr");
    const std::string file = RecordTone(path, kFormatCompressed, Codec("AMR", 8000, 160, 103, 12200), 100);
    AudioFrame f;
    ASSERT_EQ("#!AMR\n", file.substr(0, 6));
    // 12.2 kbit/s storage frames: a table-of-contents byte and 31 bytes.
    EXPECT_EQ(0u, (file.size() - 6) % 32);
    EXPECT_GE((file.size() - 6) / 32, 49u);
    EXPECT_EQ(0x3C, uint8_t(file[6]));
    // The file equals opencore's own encoding of the same samples.
    std::string direct = "#!AMR\n";
    void* enc = Encoder_Interface_init(0);
    for (int k = 0; k < 100; k += 2) {
        int16_t pcm[160];
        for (int half = 0; half < 2; ++half) {
            Tone(f, 8000, 440, 8000, k + half);
            std::memcpy(pcm + 80 * half, f.data_, 80 * sizeof(int16_t));
        }
        unsigned char frame[64];
        const int n = Encoder_Interface_Encode(enc, MR122, pcm, frame, 0);
        direct.append(reinterpret_cast<char*>(frame), size_t(n));
    }
    Encoder_Interface_exit(enc);
    EXPECT_EQ(direct, file);
    const std::string directPath = dir.file("direct.amr");
    wexo::test::writeFile(directPath, direct);
    const auto decoded = Pcm(runOracle("ffmpeg -v error -i " + path + " -f s16le -").out);
    const auto yardstick = Pcm(runOracle("ffmpeg -v error -i " + directPath + " -f s16le -").out);
    EXPECT_EQ((file.size() - 6) / 32 * 160, decoded.size());
    ASSERT_GE(decoded.size(), 7200u);
    const std::vector<int16_t> mid(decoded.begin() + 1600, decoded.begin() + 7200);
    const std::vector<int16_t> want(yardstick.begin() + 1600, yardstick.begin() + 7200);
    EXPECT_NEAR(Magnitude(want, 8000, 440), Magnitude(mid, 8000, 440),
                0.12 * Magnitude(want, 8000, 440));
}

TEST(FileRecorder, OpusRecordsCarryTimeStampsAndDecode)
{
    TempDir dir;
    const std::string path = dir.file("rec.opus");
    const std::string file = RecordTone(path, kFormatCompressed, Codec("opus", 16000, 320, 116, 20000), 50);
    ASSERT_EQ("#!opus\n", file.substr(0, 7));
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(OPUS_OK, err);
    std::vector<uint32_t> stamps;
    for (size_t at = 7; at + 6 <= file.size();) {
        const size_t length = size_t(uint8_t(file[at])) << 8 | uint8_t(file[at + 1]);
        ASSERT_GE(length, 4u);
        ASSERT_LE(at + 2 + length, file.size());
        stamps.push_back(uint32_t(uint8_t(file[at + 2])) << 24 | uint32_t(uint8_t(file[at + 3])) << 16 |
                         uint32_t(uint8_t(file[at + 4])) << 8 | uint8_t(file[at + 5]));
        opus_int16 pcm[960];
        EXPECT_EQ(320, opus_decode(dec, reinterpret_cast<const unsigned char*>(file.data()) + at + 6,
                                   opus_int32(length - 4), pcm, 960, 0));
        at += 2 + length;
    }
    opus_decoder_destroy(dec);
    // A 20 ms packet every second 10 ms frame; each record carries 480 per frame offered.
    ASSERT_EQ(25u, stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(960u * (i + 1), stamps[i]) << i;
}

TEST(FileRecorder, FactoryAndStartRefusals)
{
    EXPECT_EQ(nullptr, FileRecorder::CreateFileRecorder(7, kFormatAac));
    EXPECT_EQ(nullptr, FileRecorder::CreateFileRecorder(7, FileFormats(13)));
    FileRecorder* r = FileRecorder::CreateFileRecorder(7, kFormatWav);
    CodecInst c{};
    EXPECT_EQ(-1, r->codec_info(c));
    AudioFrame f;
    Tone(f, 16000, 440, 1000, 0);
    EXPECT_EQ(-1, r->RecordAudioToFile(f, nullptr, 0));
    EXPECT_EQ(-1, r->StartRecordingAudioFile("/nonexistent/dir/x.wav",
                                             Codec("L16", 16000, 160, 118, 256000), 0));
    EXPECT_FALSE(r->IsRecording());
    FileRecorder::DestroyFileRecorder(r);
}

} // namespace

}  // namespace file_recorder_test
} // namespace ruvedor
