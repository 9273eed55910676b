// wexo:sanitize
// The audio file player against sox: WAV and raw PCM files at 8 to 48 kHz
// played at another rate equal sox's resampling of them (SNR), AMR files
// equal opencore's decoder (and stay near ffmpeg's), AAC files and the AAC
// of ffmpeg's MP4 and AVI recordings ffmpeg's decoding and Opus files
// libopus's; two consumers of one
// player get the same samples; the volume saturates; speeds 0.5 and 2.0
// change the duration and keep a tone's frequency (DFT peak).
#include <gtest/gtest.h>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/utility/interface/file_player.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace file_player_test {

namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::TempDir;
using wexo::test::waitFor;
using wexo::test::writeFile;

std::vector<int16_t> Samples(const std::string& raw)
{
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Plays a file to its end at the rate: every block, and the count of each.
struct Played {
    std::vector<int16_t> samples;
    std::vector<int32_t> counts;
};

Played PlayAll(FilePlayer& player, int32_t frequencyHz, int maxBlocks = 3000)
{
    Played p;
    std::vector<int16_t> block(size_t(frequencyHz / 100));
    // The decoder is set up on a thread of its own first.
    EXPECT_TRUE(waitFor([&] {
        int32_t count = -7;
        EXPECT_EQ(0, player.Get10msAudioFromFile(block.data(), count, frequencyHz, 0));
        if (count == -7)
            return false;
        p.samples.insert(p.samples.end(), block.begin(), block.begin() + count);
        p.counts.push_back(count);
        return true;
    }));
    for (int i = 0; i < maxBlocks && player.IsPlayingFile(); ++i) {
        int32_t count = 0;
        if (player.Get10msAudioFromFile(block.data(), count, frequencyHz, 0) != 0)
            break;
        p.samples.insert(p.samples.end(), block.begin(), block.begin() + count);
        p.counts.push_back(count);
    }
    return p;
}

// SNR in dB of got against want at the best lag within +-maxLag samples,
// to an eighth of a sample (decoders and resamplers delay by a few samples,
// not always whole ones); got is interpolated linearly between samples.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int maxLag = 200)
{
    auto snrAt = [&](double lag) {
        double signal = 0, noise = 0;
        for (size_t i = 400; i + 400 < want.size(); ++i) {
            const double at = double(i) + lag;
            const long j = long(std::floor(at));
            if (j < 0 || size_t(j) + 1 >= got.size())
                continue;
            const double frac = at - double(j);
            const double g = (1 - frac) * got[size_t(j)] + frac * got[size_t(j) + 1];
            const double d = double(want[i]) - g;
            signal += double(want[i]) * want[i];
            noise += d * d;
        }
        return signal > 0 ? 10 * std::log10(signal / std::max(noise, 1e-9)) : -1000.0;
    };
    // The whole lags in integers over the range both hold: snrAt's sums at a
    // small fraction of its time where the tests build unoptimised. A first
    // pass sums every eighth sample; the best lag's neighbours are then summed
    // whole.
    const long wantSize = long(want.size()), gotSize = long(got.size());
    const int16_t* w = want.data();
    const int16_t* g = got.data();
    auto snrAtWhole = [&](long lag, long stride) {
        const long from = std::max(400L, -lag), to = std::min(wantSize - 400, gotSize - 1 - lag);
        int64_t signal = 0, noise = 0;
        for (long i = from; i < to; i += stride) {
            const int64_t d = w[i] - g[i + lag];
            signal += int64_t(w[i]) * w[i];
            noise += d * d;
        }
        return signal > 0 ? 10 * std::log10(double(signal) / std::max(double(noise), 1e-9)) : -1000.0;
    };
    auto bestOf = [&](long first, long last, long stride, double& best) {
        long bestLag = first;
        best = -1000;
        for (long lag = first; lag <= last; ++lag) {
            const double snr = snrAtWhole(lag, stride);
            if (snr > best) {
                best = snr;
                bestLag = lag;
            }
        }
        return bestLag;
    };
    double best = -1000;
    const long roughLag = bestOf(-maxLag, maxLag, 8, best);
    const long bestLag = bestOf(std::max(roughLag - 4, long(-maxLag)), std::min(roughLag + 4, long(maxLag)), 1, best);
    for (double frac = -1.0; frac <= 1.0; frac += 0.125)
        best = std::max(best, snrAt(double(bestLag) + frac));
    return best;
}

// The frequency of the strongest DFT bin between lo and hi Hz, 0.25 Hz apart.
double PeakHz(const std::vector<int16_t>& s, double rate, double lo, double hi)
{
    double bestHz = 0, bestPower = -1;
    for (double f = lo; f <= hi; f += 0.25) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * f / rate;
        for (size_t i = 0; i < s.size(); ++i) {
            re += s[i] * std::cos(w * double(i));
            im += s[i] * std::sin(w * double(i));
        }
        const double power = re * re + im * im;
        if (power > bestPower) {
            bestPower = power;
            bestHz = f;
        }
    }
    return bestHz;
}

std::string Sox(const std::string& args)
{
    const auto r = runOracle("sox " + args);
    EXPECT_EQ(0, r.exitCode) << args;
    return r.out;
}

TEST(FilePlayer, PcmFilesAtEveryRateEqualSoxResampling)
{
    TempDir dir;
    struct Case {
        FileFormats format;
        int fileRate;
        int wantedRate;
    } cases[] = {
        {kFormatWav, 8000, 48000},  {kFormatWav, 16000, 8000},  {kFormatWav, 32000, 16000},
        {kFormatWav, 48000, 32000}, {kFormatPcm16kHz, 16000, 48000},
        {kFormatPcm8kHz, 8000, 16000}, {kFormatPcm32kHz, 32000, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.fileRate) + " -> " +
                     std::to_string(c.wantedRate));
        const std::string rate = std::to_string(c.fileRate);
        const std::string path =
            dir.file("in" + rate + (c.format == kFormatWav ? ".wav" : ".pcm"));
        const std::string type = c.format == kFormatWav ? "" : "-t raw -e signed -b 16 ";
        Sox("-n -r " + rate + " -b 16 -c 1 " + type + path + " synth 1 sine 300 sine 1100 vol 0.4");
        const auto reference = Samples(Sox(type + (type.empty() ? "" : "-r " + rate + " -c 1 ") +
                                           path + " -t raw -e signed -b 16 -r " +
                                           std::to_string(c.wantedRate) + " - rate -v"));
        FilePlayer* player = FilePlayer::CreateFilePlayer(1, c.format);
        ASSERT_NE(nullptr, player);
        ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
        const Played played = PlayAll(*player, c.wantedRate);
        EXPECT_EQ(c.fileRate == 48000 ? 32000 : c.fileRate, player->Frequency());
        FilePlayer::DestroyFilePlayer(player);
        for (int32_t count : played.counts) {
            if (count != 0) {
                EXPECT_EQ(c.wantedRate / 100, count);
            }
        }
        EXPECT_NEAR(double(reference.size()), double(played.samples.size()),
                    double(c.wantedRate) / 50);
        EXPECT_GT(SnrDb(reference, played.samples), 30.0);
    }
}

TEST(FilePlayer, SharedConsumersGetTheSameSamples)
{
    TempDir dir;
    const std::string path = dir.file("in.pcm");
    Sox("-n -r 16000 -b 16 -c 1 -t raw -e signed " + path + " synth 1 sine 440 vol 0.5");
    FilePlayer* player = FilePlayer::CreateFilePlayer(2, kFormatPcm16kHz, true);
    ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
    std::vector<int16_t> a(480), b(480);
    int32_t count = -7;
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(0, player->Get10msAudioFromFile(a.data(), count, 48000, 0));
        return count != -7;
    }));
    std::vector<int16_t> first(a.begin(), a.begin() + count), second;
    ASSERT_EQ(0, player->Get10msAudioFromFile(b.data(), count, 48000, 1));
    second.insert(second.end(), b.begin(), b.begin() + count);
    for (int i = 0; i < 90; ++i) {
        ASSERT_EQ(0, player->Get10msAudioFromFile(a.data(), count, 48000, 0));
        EXPECT_EQ(480, count);
        first.insert(first.end(), a.begin(), a.begin() + count);
        ASSERT_EQ(0, player->Get10msAudioFromFile(b.data(), count, 48000, 1));
        second.insert(second.end(), b.begin(), b.begin() + count);
    }
    EXPECT_EQ(first, second);
    FilePlayer::DestroyFilePlayer(player);
}

TEST(FilePlayer, VolumeSaturatesAndSettingsHaveRanges)
{
    TempDir dir;
    const std::string path = dir.file("loud.wav");
    Sox("-n -r 16000 -b 16 -c 1 " + path + " synth 0.5 sine 440 vol 0.8");
    const auto input = Samples(Sox(path + " -t raw -"));
    FilePlayer* player = FilePlayer::CreateFilePlayer(3, kFormatWav);
    EXPECT_EQ(-1, player->Frequency());
    ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 2.0f, 0));
    EXPECT_EQ(-1, player->SetAudioPlaySpeed(0.4f));
    EXPECT_EQ(-1, player->SetAudioPlaySpeed(2.1f));
    EXPECT_EQ(-1, player->SetAudioScaling(2.5f));
    EXPECT_EQ(-1, player->SetAudioScaling(-0.1f));
    const Played played = PlayAll(*player, 16000);
    FilePlayer::DestroyFilePlayer(player);
    ASSERT_EQ(input.size(), played.samples.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const int want = std::max(-32768, std::min(32767, 2 * int(input[i])));
        ASSERT_EQ(want, played.samples[i]) << i;
    }
    EXPECT_EQ(nullptr, FilePlayer::CreateFilePlayer(4, FileFormats(13)));
    EXPECT_EQ(nullptr, FilePlayer::CreateFilePlayer(4, FileFormats(6)));
}

TEST(FilePlayer, SpeedChangesDurationAndKeepsPitch)
{
    TempDir dir;
    const std::string path = dir.file("tone.wav");
    Sox("-n -r 16000 -b 16 -c 1 " + path + " synth 2 sine 440 vol 0.5");
    struct Case {
        float speed;
        double seconds;
    } cases[] = {{0.5f, 4.0}, {2.0f, 1.0}, {1.0f, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        FilePlayer* player = FilePlayer::CreateFilePlayer(5, kFormatWav);
        ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
        ASSERT_EQ(0, player->SetAudioPlaySpeed(c.speed));
        const Played played = PlayAll(*player, 16000);
        FilePlayer::DestroyFilePlayer(player);
        EXPECT_NEAR(c.seconds, double(played.samples.size()) / 16000.0, c.seconds * 0.02);
        const std::vector<int16_t> middle(played.samples.begin() + 1600,
                                          played.samples.begin() + 1600 + 8000);
        EXPECT_NEAR(440.0, PeakHz(middle, 16000, 400, 480), 4.4);
    }
}

// AMR-NB 12.2 kbit/s storage file of a sox tone, made with opencore-amrnb.
std::string AmrFile(const TempDir& dir, std::vector<int16_t>& pcm)
{
    pcm = Samples(Sox("-n -r 8000 -b 16 -c 1 -t raw -e signed - synth 1 sine 350 sine 900 vol 0.4"));
    std::string file = "#!AMR\n";
    void* enc = Encoder_Interface_init(0);
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, MR122, pcm.data() + at, out, 0);
        file.append(reinterpret_cast<char*>(out), size_t(n));
    }
    Encoder_Interface_exit(enc);
    const std::string path = dir.file("tone.amr");
    writeFile(path, file);
    return path;
}

TEST(FilePlayer, AmrFileEqualsOpencoreDecode)
{
    TempDir dir;
    std::vector<int16_t> pcm;
    const std::string path = AmrFile(dir, pcm);
    const auto reference = Samples(runOracle("ffmpeg -v error -i " + path +
                                             " -f s16le -ac 1 -").out);
    ASSERT_GT(reference.size(), 7500u);
    FilePlayer* player = FilePlayer::CreateFilePlayer(6, kFormatCompressed);
    ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
    const Played played = PlayAll(*player, 8000);
    CodecInst codec{};
    player->AudioCodec(codec);
    FilePlayer::DestroyFilePlayer(player);
    // opencore's own decoder of the same frames, frame by frame.
    std::vector<int16_t> direct;
    {
        const std::string file = readFile(path);
        void* dec = Decoder_Interface_init();
        for (size_t at = 6; at + 32 <= file.size(); at += 32) {
            int16_t out[160];
            Decoder_Interface_Decode(dec, reinterpret_cast<const unsigned char*>(file.data()) + at, out, 0);
            direct.insert(direct.end(), out, out + 160);
        }
        Decoder_Interface_exit(dec);
    }
    EXPECT_GT(SnrDb(direct, played.samples, 400), 90.0);
    // ffmpeg's own AMR decoder is a floating-point one: it stays about 25 dB
    // from opencore's fixed-point decoder on the same frames.
    EXPECT_GT(SnrDb(reference, played.samples, 400), 20.0);
}

// ffmpeg's ADTS AAC and our Opus records (packets from libopus) play as
// ffmpeg's and libopus's own decoding of the same files.
TEST(FilePlayer, AacAndOpusFilesEqualTheirDecoders)
{
    TempDir dir;
    {
        const std::string path = dir.file("tone.aac");
        ASSERT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=2,volume=0.5' -ar 32000 "
                               "-ac 1 -c:a aac -b:a 64k -f adts " + path).exitCode);
        const auto reference = Samples(runOracle("ffmpeg -v error -i " + path + " -f s16le -ac 1 -").out);
        ASSERT_GT(reference.size(), 60000u);
        FilePlayer* player = FilePlayer::CreateFilePlayer(7, kFormatAac);
        ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
        const Played played = PlayAll(*player, 32000);
        FilePlayer::DestroyFilePlayer(player);
        // The encoder's priming (about two frames) is trimmed by ffmpeg only,
        // so the lag is searched that far; one second from the middle.
        ASSERT_GT(played.samples.size(), 48000u);
        const std::vector<int16_t> want(reference.begin() + 16000, reference.begin() + 48000);
        const std::vector<int16_t> got(played.samples.begin() + 16000, played.samples.end());
        EXPECT_GT(SnrDb(want, got, 2200), 30.0);
    }
    {
        // 2 s of a tone in 20 ms packets, as "#!opus\n" then records of a
        // 2-byte length, a 4-byte time stamp (48 kHz) and the packet.
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &err);
        ASSERT_EQ(OPUS_OK, err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
        OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
        ASSERT_EQ(OPUS_OK, err);
        std::string file = "#!opus\n";
        std::vector<int16_t> reference;
        for (int k = 0; k < 100; ++k) {
            opus_int16 pcm[320];
            for (int i = 0; i < 320; ++i)
                pcm[i] = opus_int16(8000 * std::sin(2 * M_PI * 440 * (k * 320 + i) / 16000.0));
            unsigned char packet[1500];
            const opus_int32 n = opus_encode(enc, pcm, 320, packet, sizeof packet);
            ASSERT_GT(n, 0);
            const uint32_t length = uint32_t(n) + 4, stamp = 960u * uint32_t(k + 1);
            const char head[6] = {char(length >> 8), char(length), char(stamp >> 24), char(stamp >> 16),
                                  char(stamp >> 8), char(stamp)};
            file.append(head, 6);
            file.append(reinterpret_cast<char*>(packet), size_t(n));
            opus_int16 out[320];
            ASSERT_EQ(320, opus_decode(dec, packet, n, out, 320, 0));
            reference.insert(reference.end(), out, out + 320);
        }
        opus_encoder_destroy(enc);
        opus_decoder_destroy(dec);
        const std::string path = dir.file("tone.opus");
        writeFile(path, file);
        FilePlayer* player = FilePlayer::CreateFilePlayer(8, kFormatCompressed);
        ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
        const Played played = PlayAll(*player, 16000);
        FilePlayer::DestroyFilePlayer(player);
        EXPECT_GT(SnrDb(reference, played.samples, 400), 30.0);
    }
}

// The sound of ffmpeg-made MP4 and AVI recordings, AAC in 1024-sample
// frames, mono or stereo (mixed to mono), plays whole and as ffmpeg decodes
// it. One case a test, so that they run side by side.
struct AacRecording {
    const char* extension;
    FileFormats format;
    int rate, channels, playedAt;
};

void PrintTo(const AacRecording& c, std::ostream* os)
{
    *os << c.extension << " " << c.rate << " Hz " << c.channels << " ch at " << c.playedAt;
}

class FilePlayerAacRecording : public ::testing::TestWithParam<AacRecording> {};

TEST_P(FilePlayerAacRecording, PlaysWhole)
{
    const AacRecording& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("tone" + std::string(c.extension));
    ASSERT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=2,volume=0.5' -f lavfi "
                           "-i testsrc=size=160x120:rate=25:d=2 -ar " + std::to_string(c.rate) +
                           " -ac " + std::to_string(c.channels) + " -c:a aac -b:a 64k "
                           "-c:v libx264 -pix_fmt yuv420p " + path).exitCode);
    const auto reference = Samples(runOracle("ffmpeg -v error -i " + path + " -map 0:a -f s16le -ac 1 -ar " +
                                             std::to_string(c.playedAt) + " -").out);
    const int rate = c.playedAt;
    ASSERT_GT(reference.size(), size_t(rate) * 19 / 10);
    FilePlayer* player = FilePlayer::CreateFilePlayer(9, c.format);
    ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0));
    const Played played = PlayAll(*player, rate);
    FilePlayer::DestroyFilePlayer(player);
    EXPECT_GT(played.samples.size(), reference.size() * 95 / 100);
    ASSERT_GT(played.samples.size(), size_t(rate) * 3 / 2);
    const std::vector<int16_t> want(reference.begin() + rate / 2, reference.begin() + rate * 3 / 2);
    const std::vector<int16_t> got(played.samples.begin() + rate / 2, played.samples.end());
    EXPECT_GT(SnrDb(want, got, 2200), 30.0);
}

// AVI carries AAC at 32 kHz only.
INSTANTIATE_TEST_SUITE_P(
    FfmpegRecordings, FilePlayerAacRecording,
    ::testing::Values(AacRecording{".mp4", kFormatMp4, 32000, 1, 32000}, AacRecording{".avi", kFormatAvi, 32000, 1, 32000},
                      AacRecording{".mp4", kFormatMp4, 48000, 1, 48000}, AacRecording{".mp4", kFormatMp4, 32000, 1, 16000},
                      AacRecording{".avi", kFormatAvi, 32000, 1, 8000}, AacRecording{".mp4", kFormatMp4, 48000, 2, 48000},
                      AacRecording{".mp4", kFormatMp4, 48000, 2, 16000}, AacRecording{".avi", kFormatAvi, 32000, 2, 32000}),
    [](const ::testing::TestParamInfo<AacRecording>& i) {
        const AacRecording& c = i.param;
        return std::string(c.extension + 1) + "_" + std::to_string(c.rate / 1000) + "k" +
               (c.channels == 2 ? "Stereo" : "Mono") + "_At" + std::to_string(c.playedAt / 1000) + "k";
    });
} // namespace

}  // namespace file_player_test
} // namespace ruvedor
