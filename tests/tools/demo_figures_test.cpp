// The SDK demo's figures on made-up client folders: bursts planted at known
// offsets in speech-like noise (some never arriving), frame logs with gaps,
// the engine's statistics texts, the receive stages' counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/demo_figures_core.h"
#include "tools/wav_io.h"

using namespace wexo::demo;
namespace fs = std::filesystem;

namespace {

// Speech-like: noise through a resonance that moves, in syllables of about
// 200 ms, with a voiced buzz whose harmonics pass near 2 kHz.
std::vector<double> speechLike(size_t n, unsigned seed, double level)
{
    // A fixed seed gives the same noise on every run, and different seeds keep the sent and the
    // heard background apart.
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    std::vector<double> x(n);
    double y1 = 0, y2 = 0, phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The resonance swings between 500 and 2000 Hz, 1.3 times a second, so it touches the
        // burst's 2 kHz tone at the top of its swing.
        const double f = 500 + 1500 * (0.5 + 0.5 * std::sin(2 * M_PI * 1.3 * t));
        // Two-pole filter with its poles at radius 0.97. A radius of 1 or more would make the
        // output grow without end.
        const double r = 0.97, c = 2 * r * std::cos(2 * M_PI * f / kRate);
        const double y = g(rng) + c * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double pitch = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
        // The phase is summed up sample by sample. Computed as pitch times time, it would jump
        // whenever the pitch moves, and the clicks would spread over the whole spectrum. The pitch
        // runs from 90 to 150 Hz, so the 20th harmonic lies between 1800 and 3000 Hz.
        phase += 2 * M_PI * pitch / kRate;
        double buzz = 0;
        for (int h = 1; h <= 20; ++h)
            buzz += std::sin(h * phase) / h;
        // The positive half of a 2.5 Hz sine is a syllable of 200 ms; the negative half is cut to
        // 200 ms of silence.
        const double env = std::max(0.0, std::sin(2 * M_PI * 2.5 * t));
        x[i] = level * env * (0.02 * y + 0.3 * buzz);
    }
    return x;
}

// Mixes a burst into what is already there instead of replacing it. A burst that runs over the end
// is cut; `at` itself must not be negative, since the loop checks the upper end alone.
void addBurst(std::vector<double> &x, long at, double gain = 1.0)
{
    const std::vector<double> t = burstTemplate();
    for (int i = 0; i < kBurstLen && at + i < static_cast<long>(x.size()); ++i)
        x[at + i] += gain * t[i];
}

std::vector<int16_t> pcm(const std::vector<double> &x)
{
    std::vector<int16_t> s(x.size());
    // The upper limit is 32767/32768 and not 1.0, because 1.0 would scale to 32768, one more than
    // int16_t holds. -1.0 gives -32768, which fits.
    for (size_t i = 0; i < x.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -1.0, 32767.0 / 32768) * 32768));
    return s;
}

void writeWav(const fs::path &p, const std::vector<int16_t> &s)
{
    wexo::tools::Wav w;
    w.rate = kRate;
    w.channels = 1;
    w.samples = s;
    std::string why;
    // ASSERT leaves this helper and not the test that called it: the failure is recorded, and the
    // caller goes on.
    ASSERT_TRUE(wexo::tools::writeWav(p.string(), w, why)) << why;
}

void writeText(const fs::path &p, const std::string &text)
{
    // Binary mode keeps the line ends as given on every platform, and trunc replaces an earlier
    // file whole, which the damaged-file test uses to spoil files that were good.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

// A remote participant's text as the engine gives it: the voice stream's
// receive text (loss the middle of EpdRate/lr/dc), the video stream's.
std::string participantStats(double audioLoss, double audioKbps, double videoKbps)
{
    char b[1024];
    // The arguments follow the text, bit rate before loss, not the parameter list. %g writes 3 as
    // "3" and 2.5 as "2.5". The voice part spells its key "BitRate" and the video part "Bitrate",
    // so a lookup has to disregard case.
    std::snprintf(b, sizeof b,
                  "Audio Receiving Stats:\r\n"
                  "  Packets:        450               \r\n"
                  "  BitRate:        %g                \r\n"
                  "  EpdRate/lr/dc:  2/%g/0            \r\n"
                  "  Tmos:           4.1               \r\n"
                  "Video Receiving Stats:\r\n"
                  "  Packets:        900               \r\n"
                  "  Bitrate:        %g                \r\n"
                  "  FPS/FIR:        15/0              \r\n"
                  "  SMOS:            4.1\r\n"
                  "Subscribe Stats:\r\n"
                  "  Channel Audio:  true\r\n"
                  "  Audio:          true\r\n",
                  audioKbps, audioLoss, videoKbps);
    return b;
}

// The voice stream's full text, where a report gives it: sections of their own.
const char *kFullVoiceText = "Audio Receiving Stats:\r\n"
                             "Sent Statistics:                  \r\n"
                             "  Lost Ratio:     N/A               \r\n"
                             "Received Statistics:              \r\n"
                             "  Lost:           14                \r\n"
                             "  Lost Ratio:     6                 \r\n"
                             "  Bitrate:        23.5              \r\n"
                             "Configuration:                    \r\n"
                             "  Mic:            N/A               \r\n"
                             "    Channel Mute: 0                 \r\n"
                             "  Pkt Len:        40                \r\n"
                             "Video Receiving Stats:\r\n"
                             "Received Statistics:              \r\n"
                             "  Lost Ratio:     4                 \r\n";

// Quotes a text for JSON, escaping the characters these texts can hold: carriage return, newline,
// quote and backslash. Other control characters pass unchanged and would make the JSON invalid, so
// the input must have none.
std::string jsonString(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '\r')
            o += "\\r";
        else if (c == '\n')
            o += "\\n";
        else if (c == '"' || c == '\\')
            o += std::string("\\") + c;
        else
            o += c;
    }
    return o + "\"";
}

struct Planted {
    std::vector<double> delaysMs;   // of the bursts that arrive
    std::vector<long> ks;
};

// Builds the client folders the figures are read from. client() writes what one side sent and
// queues a Pending entry; heard(), called once after the last client(), turns the entries into
// what the other side received. All times derive from t0 and the planted delays, so the expected
// figures can be worked out by hand.
class DemoFigures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders. A folder left by an earlier run under the same name is removed first.
        dir_ = fs::temp_directory_path() /
               ("demo_figures_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One direction's files: `from` pushes 12 s from t0, `to` pulls from t0
    // + 0.3 s; burst k heard `delay(k)` ms later; frames every 1/15 s
    // arriving `vdelay` ms later except `lostFrames`.
    void client(const std::string &name, const std::string &peer, int64_t t0, const std::vector<double> &delays,
                const std::vector<long> &lostBursts, const std::vector<long> &lostFrames, double vdelayMs,
                unsigned seed)
    {
        const fs::path d = dir_ / name;
        fs::create_directories(d);
        const size_t n = 12 * kRate;
        std::vector<double> sent = speechLike(n, seed, 0.4);
        std::string sa;
        // A block is 10 ms, and its time wobbles by 0 to 2 µs (b % 3). heard() repeats this term
        // for the blocks that hold bursts, so a change here has to be made there too.
        for (size_t b = 0; b < n / kBlock; ++b)
            sa += "{\"seq\":" + std::to_string(b) + ",\"mono_us\":" + std::to_string(t0 + 10000 * b + (b % 3)) + "}\n";
        // Burst k starts at second k, and the last one must fit whole: burst 11 ends at sample
        // 176320 of 192000, while burst 12 would start at the very end. That leaves bursts 1 to
        // 11.
        for (long k = 1; k * kRate + kBurstLen <= static_cast<long>(n); ++k)
            addBurst(sent, k * kRate);
        writeWav(d / "sent.wav", pcm(sent));
        writeText(d / "sent_audio.jsonl", sa);
        std::string frames;
        for (long f = 0; f < 12 * 15; ++f)
            frames += "{\"frame\":" + std::to_string(f) + ",\"mono_us\":" + std::to_string(t0 + f * 66667) + "}\n";
        writeText(d / "sent_frames.jsonl", frames);
        // The client joins 0.1 s before t0 and leaves 12 s after it; these two times bound the
        // window of the figures.
        writeText(d / "steps.jsonl", "{\"step\":\"engine\",\"mono_us\":" + std::to_string(t0 - 900000) +
                                         "}\n{\"step\":\"joined\",\"mono_us\":" + std::to_string(t0 - 100000) +
                                         ",\"join_ms\":410,\"login_ms\":220}\n{\"step\":\"left\",\"mono_us\":" +
                                         std::to_string(t0 + 12000000) + "}\n");
        // What `peer` hears of `name` is written into `peer`'s folder below.
        pending_.push_back({name, peer, t0, delays, lostBursts, lostFrames, vdelayMs, seed});
    }

    // Writes into the listener's folder, which that listener's own client() call creates, so both
    // calls must come first.
    void heard()
    {
        for (const auto &p : pending_) {
            const fs::path d = dir_ / p.to;
            // Pulling starts 0.3 s after pushing, so sample numbers in heard.wav and sent.wav do
            // not line up. They can be matched through the logged block times alone.
            const int64_t start = p.t0 + 300000;   // pulls begin
            const size_t n = 12 * kRate;
            std::vector<double> h = speechLike(n, p.seed + 100, 0.3);
            std::string ha;
            for (size_t b = 0; b < n / kBlock; ++b)
                ha += "{\"seq\":" + std::to_string(b) + ",\"mono_us\":" + std::to_string(start + 10000 * b) + "}\n";
            // The same burst numbers as in client(). `delays` is indexed by burst number, so it
            // needs 12 entries, of which entry 0 is not used.
            for (long k = 1; k <= 11; ++k) {
                if (std::find(p.lostBursts.begin(), p.lostBursts.end(), k) != p.lostBursts.end())
                    continue;
                // sent at t0 + 10000*(100k) + (100k % 3) µs
                const double sentUs = static_cast<double>(p.t0 + 1000000 * k + (100 * k) % 3);
                const double heardUs = sentUs + p.delays[k] * 1000;
                // Turns the arrival time into a position in the heard file. Burst 1 with 97 ms:
                // sent at t0 + 1000001 µs, heard at t0 + 1097001, which is 797001 µs after the
                // pulls began, or sample 12752 at 16 kHz. Rounding to a sample moves the burst by
                // at most half of 62.5 µs.
                const long at = std::lround((heardUs - start) * kRate / 1e6);
                if (at + kBurstLen > static_cast<long>(n))
                    continue;
                addBurst(h, at, 0.8);   // a codec's gain
            }
            writeWav(d / "heard.wav", pcm(h));
            writeText(d / "heard_audio.jsonl", ha);
            std::string rf;
            for (long f = 0; f < 12 * 15; ++f) {
                // A lost frame simply has no line in the log; the gap in the frame numbers is the
                // one trace of it.
                if (std::find(p.lostFrames.begin(), p.lostFrames.end(), f) != p.lostFrames.end())
                    continue;
                const int64_t s = p.t0 + f * 66667;
                // The stamp carries the low 32 bits of the send time alone. With t0 = 5000000000
                // frame 0 is stamped 705032704, so a reader has to compare it with the sender's
                // log modulo 2^32.
                rf += "{\"frame\":" + std::to_string(f) + ",\"sent_us\":" + std::to_string(s & 0xFFFFFFFF) +
                      ",\"mono_us\":" + std::to_string(s + std::llround(p.vdelayMs * 1000)) +
                      ",\"width\":640,\"height\":360}\n";
                // One picture whose number could not be read. Its time is 1 ms after frame 30 was
                // sent, well before frame 30 arrives, so the log is not in order of time.
                if (f == 30)
                    rf += "{\"frame\":-1,\"sent_us\":-1,\"mono_us\":" + std::to_string(s + 1000) +
                          ",\"width\":640,\"height\":360}\n";
            }
            writeText(d / "recv_frames.jsonl", rf);
            std::string st;
            for (int s = 1; s <= 11; ++s) {
                // "Lost" stands in both sections, and the 5 under "Send Statistic" must not be
                // taken for the receive side. Received packets and losses are running totals, 97
                // and 3 a second, while the ratio is 3 until the last report says 4.
                const std::string net = "Send Statistic:\r\n  Lost:          5\r\nRecv Statistic:\r\n"
                                        "  Packets:       " + std::to_string(97 * s) + "|40|0|2\r\n  Lost:          " +
                                        std::to_string(3 * s) + "\r\n  Lost Ratio:    " +
                                        std::to_string(s == 11 ? 4 : 3) + "\r\n";
                // The list holds the listener itself too, under its member id.
                const std::string config = "Audio Config:\r\n  Codec:          opus\r\n  Pkt Len:        60\r\n"
                                           "Video Config:\r\n  Bitrate:        730\r\nSVC:\r\n160 90 70\r\n";
                // The listener's entry comes first, so a reader that takes the first participant
                // finds no figures. The last report has its own voice loss, 2.5 after ten times 3,
                // to tell the last value from the median.
                const std::string json = "{\"Config\":" + jsonString(config) + ",\"Network\":" + jsonString(net) +
                                         ",\"Participants\":[{\"id-" + p.to +
                                         "\":\"Publish Stats:\\r\\n\"},{\"id-" + p.from + "\":" +
                                         jsonString(participantStats(s == 11 ? 2.5 : 3, 24 + s % 2, 500 + s)) + "}]}";
                st += "{\"mono_us\":" + std::to_string(p.t0 + s * 1000000) + ",\"stats\":" + json + "}\n";
            }
            writeText(d / "stats.jsonl", st);
            // The message times come from the t0 of the direction heard here, but "sent" is this
            // listener's own message and "received" the peer's. With starts 2.5 ms apart, the two
            // directions therefore get different message delays.
            writeText(d / "summary.json",
                      "{\"name\":\"" + p.to + "\",\"peer\":\"" + p.from +
                          "\",\"uid\":\"id-" + p.to + "\",\"peer_uid\":\"id-" + p.from +
                          "\",\"seed\":7,\"seconds\":12,\"limits\":{\"delay_ms\":40,\"jitter_ms\":10,\"loss_pct\":3},"
                          "\"login_ms\":220,\"join_ms\":410,\"message\":{\"sent_mono_us\":" +
                          std::to_string(p.t0 + 3000000) + ",\"received_mono_us\":" + std::to_string(p.t0 + 3042000) +
                          ",\"text\":\"hi\",\"count\":1},\"stage\":{\"audio\":{\"in\":1000,\"dropped\":31},"
                          "\"video\":{\"in\":3000,\"dropped\":90}},\"exit\":\"ok\"}\n");
        }
    }

    // One direction, kept until heard() writes it. `t0` is the sender's start, the delays are in
    // milliseconds, and the lists of losses hold burst and frame numbers.
    struct Pending {
        std::string from, to;
        int64_t t0;
        std::vector<double> delays;
        std::vector<long> lostBursts, lostFrames;
        double vdelayMs;
        unsigned seed;
    };
    fs::path dir_;
    std::vector<Pending> pending_;
};

TEST(DemoFiguresFilter, TemplateIsTheHannBurst)
{
    const std::vector<double> t = burstTemplate();
    // 320 samples are 20 ms at 16 kHz.
    ASSERT_EQ(t.size(), 320u);
    EXPECT_DOUBLE_EQ(t[0], 0.0);
    EXPECT_NEAR(t[319], 0.0, 1e-12);
    double peak = 0;
    for (double v : t)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 0.01);
    // numpy.hanning(320)[100] * 0.5 * sin(2 pi 2000 * 100 / 16000)
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * 100 / 319.0);
    // The window divides by 319, one less than the length, so that it comes down to zero on the
    // last sample and not one step beyond it.
    EXPECT_NEAR(t[100], 0.5 * w * std::sin(2 * M_PI * 2000 * 100 / 16000.0), 1e-12);
}

TEST(DemoFiguresFilter, FindsPlantedBurstsInSpeechAndNothingElse)
{
    const size_t n = 10 * kRate;
    std::vector<double> x = speechLike(n, 3, 0.5);
    // Offsets off the block grid, one burst left out (7), one weak (0.3 of full).
    const std::vector<long> at = {9000, 25013, 41111, 57005, 73997, 89000, 105321, 137777, 153000};
    // Gain 0.6 on a template with a peak of 0.5 gives the 0.3. The nearest neighbours, 73997 and
    // 89000, are 15003 samples or about 0.94 s apart, and both have to be found.
    for (long a : at)
        addBurst(x, a, a == 89000 ? 0.6 : 1.0);
    const std::vector<Detection> got = findBursts(pcm(x), 0.5);
    ASSERT_EQ(got.size(), at.size());
    for (size_t i = 0; i < at.size(); ++i) {
        // One sample of leeway, as the speech under a burst can shift the best match a little.
        EXPECT_NEAR(got[i].sample, at[i], 1) << i;
        EXPECT_GT(got[i].score, 0.5) << i;
    }
    // Speech alone, and silence, hold no burst.
    EXPECT_TRUE(findBursts(pcm(speechLike(n, 4, 0.8)), 0.5).empty());
    EXPECT_TRUE(findBursts(std::vector<int16_t>(n, 0), 0.5).empty());
    // 100 samples are fewer than the template's 320: the search must give nothing instead of
    // reading past the end.
    EXPECT_TRUE(findBursts(std::vector<int16_t>(100, 5), 0.5).empty());
}

TEST(DemoFiguresFilter, OneDetectionPerSecondWindow)
{
    // Two bursts 300 ms apart: the stronger alone is taken.
    std::vector<double> x(3 * kRate, 0.0);
    // The weaker burst comes first, so taking the first match over the threshold would give 16000.
    // The third burst is 19200 samples, or 1.2 s, after the second and counts on its own.
    addBurst(x, 16000, 0.5);
    addBurst(x, 20800, 1.0);
    addBurst(x, 40000, 1.0);
    const std::vector<Detection> got = findBursts(pcm(x), 0.5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sample, 20800);
    EXPECT_EQ(got[1].sample, 40000);
}

TEST(DemoFiguresFilter, QuantilesAsNumpyPercentile)
{
    // numpy.percentile([5, 1, 4, 2, 3, 10], [50, 95]) = [3.5, 8.75]
    const Quantiles q = quantiles({5, 1, 4, 2, 3, 10});
    EXPECT_DOUBLE_EQ(q.median, 3.5);
    EXPECT_DOUBLE_EQ(q.p95, 8.75);
    EXPECT_EQ(q.n, 6u);
    EXPECT_EQ(quantiles({}).n, 0u);
    EXPECT_DOUBLE_EQ(quantiles({7}).p95, 7);
}

TEST(DemoFiguresFilter, BlockClockMapsSamplesToPullTimes)
{
    // Pairs of block number and time in µs; block 2 is left out. A block has 160 samples of 62.5
    // µs.
    const BlockClock c({{0, 1000}, {1, 11000}, {3, 40000}});
    EXPECT_DOUBLE_EQ(*c.at(0), 1000);
    EXPECT_DOUBLE_EQ(*c.at(159), 1000 + 159 * 62.5);
    // Sample 160 takes block 1's own logged time and is not counted on from block 0.
    EXPECT_DOUBLE_EQ(*c.at(160), 11000);
    EXPECT_FALSE(c.at(2 * 160 + 5));   // block 2 never logged
    // 16 samples into block 3: 40000 + 16 * 62.5 = 41000. The gap before it has no influence.
    EXPECT_DOUBLE_EQ(*c.at(3 * 160 + 16), 41000);
    EXPECT_FALSE(c.at(-1));
    EXPECT_EQ(*c.first(), 1000);
    EXPECT_EQ(*c.last(), 40000);
}

TEST(DemoFiguresFilter, StatisticsTextRows)
{
    const StatsRows r = parseStatsText(participantStats(2.5, 24.5, 612));
    // The last argument picks a field between the slashes: "2/2.5/0" has fields 0 to 2, so asking
    // for 3 gives no value instead of the last one.
    EXPECT_EQ(*r.number("audio", "", "EpdRate/lr/dc", 1), 2.5);
    EXPECT_EQ(*r.number("audio", "", "EpdRate/lr/dc", 0), 2);
    EXPECT_FALSE(r.number("audio", "", "EpdRate/lr/dc", 3));
    EXPECT_EQ(*r.number("audio", "", "Bitrate"), 24.5);   // "BitRate"
    EXPECT_EQ(*r.number("video", "", "Bitrate"), 612);
    EXPECT_EQ(*r.number("video", "", "FPS/FIR", 0), 15);
    EXPECT_FALSE(r.number("video", "", "Nothing"));
    EXPECT_FALSE(r.number("screen", "", "Bitrate"));
    // That section has no such row, and a rate from the streams above must not be handed out in
    // its place.
    EXPECT_FALSE(r.number("", "Subscribe Stats", "Bitrate"));

    const StatsRows f = parseStatsText(kFullVoiceText);
    // The same row name stands in three places of this text, so stream and section together have
    // to select the value: 6 here, none under "Sent Statistics", 4 for the video.
    EXPECT_EQ(*f.number("audio", "Received Statistics", "Lost Ratio"), 6);
    EXPECT_FALSE(f.number("audio", "Sent Statistics", "Lost Ratio"));   // "N/A"
    EXPECT_EQ(*f.number("audio", "Configuration", "Pkt Len"), 40);
    EXPECT_EQ(*f.number("video", "Received Statistics", "Lost Ratio"), 4);

    std::string net;
    const std::string json = "{\"Network\":\"Recv Statistic:\\r\\n  Lost Ratio:    5\\r\\n\",\"Participants\":"
                             "[{\"alice\":\"A\"},{\"bob\":\"B\"}]}";
    // The network text comes back through the pointer, with its JSON escapes turned into real line
    // ends, or the parser below would find no rows.
    EXPECT_EQ(participantText(json, "bob", &net), "B");
    EXPECT_EQ(*parseStatsText(net).number("", "Recv Statistic", "Lost Ratio"), 5);
    // By a URI holding the name; a single other participant; none when unsure.
    EXPECT_EQ(participantText("{\"Participants\":[{\"sip:bob@x\":\"B\"},{\"carol\":\"C\"}]}", "bob"), "B");
    EXPECT_EQ(participantText("{\"Participants\":[{\"u-17\":\"B\"}]}", "bob"), "B");
    EXPECT_EQ(participantText("{\"Participants\":[{\"u-17\":\"B\"},{\"u-18\":\"C\"}]}", "bob"), "");
    // By the room's member ids: the peer's, or the one that is not one's own.
    const std::string two = "{\"Participants\":[{\"100_2\":\"SELF\"},{\"100_1\":\"PEER\"}]}";
    EXPECT_EQ(participantText(two, "bob", nullptr, "100_1", "100_2"), "PEER");
    EXPECT_EQ(participantText(two, "bob", nullptr, "", "100_2"), "PEER");
    // The ids swapped pick the other entry, which shows that the choice rests on the ids and not
    // on the order of the list.
    EXPECT_EQ(participantText(two, "bob", nullptr, "100_2", "100_1"), "SELF");
    // Text that is not JSON, or JSON of another shape, gives an empty string and no exception.
    EXPECT_EQ(participantText("not json", "bob"), "");
    EXPECT_EQ(participantText("[1,2]", "bob"), "");
}

TEST_F(DemoFigures, BothDirectionsFromTheClientsFiles)
{
    std::vector<double> dab(12), dba(12);
    for (int k = 0; k < 12; ++k) {
        dab[k] = 90 + 7 * (k % 4);    // 90, 97, 104, 111, ...
        dba[k] = 130 + 3 * (k % 5);
    }
    // Larger than 2^32, so that the 32-bit frame stamps differ from the full send times.
    const int64_t t0 = 5000000000;
    client("alice", "bob", t0, dab, {4, 9}, {3, 4, 5, 20, 100, 101}, 120.0, 1);
    // Bob starts 2.5 ms after alice, so each expected value shows whose clock start it was taken
    // from.
    client("bob", "alice", t0 + 2500, dba, {}, {}, 95.5, 2);
    heard();

    ClientFiles a, b;
    std::string why;
    ASSERT_TRUE(readClient((dir_ / "alice").string(), a, why)) << why;
    ASSERT_TRUE(readClient((dir_ / "bob").string(), b, why)) << why;
    const Direction ab = figures(a, b, 0.5), ba = figures(b, a, 0.5);

    // The window: from the later join to the earlier leave less a second:
    // bursts 1..10 of alice's, 1..10 (and 11, if inside) of bob's.
    const Window w = window(a, b);
    // Bob joined last, 0.1 s before his start at t0 + 2500; alice left first, at t0 + 12 s.
    EXPECT_EQ(w.begin, t0 + 2500 - 100000);
    EXPECT_EQ(w.end, t0 + 11000000);

    std::vector<double> want;
    for (long k = 1; k <= 10; ++k)
        if (k != 4 && k != 9)
            want.push_back(dab[k]);
    // Alice's burst 11 was pushed at t0 + 11000002, 2 µs after the window's end, so ten are left.
    // Bursts 4 and 9 never arrive.
    EXPECT_EQ(ab.bursts_sent, 10);
    EXPECT_EQ(ab.bursts_arrived, 8);
    ASSERT_EQ(ab.bursts.size(), want.size());
    // 0.07 ms is one sample of 0.0625 ms and a little more: the burst was planted on a whole
    // sample, and the search may be off by one.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(ab.bursts[i].delay_ms, want[i], 0.07) << i;
    const Quantiles q = quantiles(want);
    EXPECT_NEAR(ab.m2e.median, q.median, 0.07);
    EXPECT_NEAR(ab.m2e.p95, q.p95, 0.07);
    EXPECT_EQ(ba.bursts_arrived, ba.bursts_sent);

    // Frames: the window holds frames 0..165 of alice's less those before it.
    EXPECT_EQ(ab.frames_sent - ab.frames_arrived, 6);
    // 2 s after the window's start: 3, 4, 5 and 20 are before it, 100 and 101 after.
    EXPECT_EQ(ab.frames_after_recovery, ab.frames_sent - 29);
    EXPECT_EQ(ab.frames_lost_after_recovery, 2);
    EXPECT_EQ(ab.frames_unreadable, 1);
    // Zero although the received stamps have lost their upper bits.
    EXPECT_EQ(ab.stamp_mismatches, 0);
    EXPECT_NEAR(ab.video.median, 120.0, 0.01);
    EXPECT_NEAR(ba.video.p95, 95.5, 0.01);
    EXPECT_EQ(ba.frames_lost_after_recovery, 0);

    // Loss from the stages, pooled over the media; from the reports, the last and per second.
    EXPECT_NEAR(*ab.lossAudio, 3.1, 1e-9);
    EXPECT_NEAR(*ab.lossVideo, 3.0, 1e-9);
    // 31 of 1000 and 90 of 3000 packets are pooled to 121 of 4000, or 3.025 %. The mean of the two
    // percentages would be 3.05.
    EXPECT_NEAR(*ab.lossPooled, 100.0 * 121 / 4000, 1e-9);
    EXPECT_EQ(*ab.repAudioLast, 2.5);
    EXPECT_FALSE(ab.repVideoLast);   // the video stream's text gives none
    EXPECT_EQ(*ab.repNetworkLast, 4);
    EXPECT_EQ(*ab.repNetworkMedian, 3);
    // Report 11 is stamped t0 + 11000000, exactly the window's end, and still counts.
    EXPECT_EQ(ab.repAudio.size(), 11u);
    EXPECT_EQ(*ab.repAudioMedian, 3);
    // Losses belong in the total as well: 33 / (1067 + 33) is 3 %.
    EXPECT_NEAR(*ab.repNetworkCumulative, 3.0, 1e-9);   // 33 lost, 1067 media packets
    EXPECT_EQ(*ab.packetMs, 60);   // the configuration's "Pkt Len"
    // The reports alternate between 24 and 25 kbit/s, and the tolerance takes in both.
    EXPECT_NEAR(*ab.kbpsAudio, 24.5, 0.51);
    EXPECT_EQ(*ab.kbpsVideo, 506.5);   // the reports from 2 s into the window: 502..511
    // Each client's own message time in its summary, the peer's arrival in the peer's.
    EXPECT_NEAR(*ab.messageMs, 42.0 - 2.5, 1e-9);
    EXPECT_NEAR(*ba.messageMs, 42.0 + 2.5, 1e-9);
    EXPECT_EQ(*ab.messageCount, 1);
}

TEST_F(DemoFigures, DamagedOrMissingFilesAreNamed)
{
    std::vector<double> d(12, 100);
    client("alice", "bob", 1000000000, d, {}, {}, 50, 1);
    client("bob", "alice", 1000000000, d, {}, {}, 50, 2);
    heard();
    ClientFiles c;
    std::string why;
    // The second line holds a string where a number belongs. It is a complete line in the middle
    // of the file, so it counts as damage, and the message has to give the file and the line,
    // counted from 1.
    writeText(dir_ / "alice" / "sent_frames.jsonl", "{\"frame\":0,\"mono_us\":1}\n{\"frame\":\"x\",\"mono_us\":2}\n"
                                                    "{\"frame\":2,\"mono_us\":3}\n");
    EXPECT_FALSE(readClient((dir_ / "alice").string(), c, why));
    EXPECT_NE(why.find("sent_frames.jsonl:2"), std::string::npos) << why;

    // A last line cut short (a killed client) is dropped, not an error.
    writeText(dir_ / "alice" / "sent_frames.jsonl", "{\"frame\":0,\"mono_us\":1}\n{\"frame\":1,\"mo");
    // A new object, so that nothing from the failed read can add to the count checked below.
    c = ClientFiles();
    EXPECT_TRUE(readClient((dir_ / "alice").string(), c, why)) << why;
    EXPECT_EQ(c.sentFrames.size(), 1u);

    // Alice's folder reads well by now, so the spoiling goes on in bob's.
    fs::remove(dir_ / "bob" / "heard.wav");
    c = ClientFiles();
    EXPECT_FALSE(readClient((dir_ / "bob").string(), c, why));
    EXPECT_NE(why.find("heard.wav"), std::string::npos) << why;

    // The file exists and starts with the right letters, so a check for its presence or its first
    // bytes would not be enough to refuse it.
    writeText(dir_ / "bob" / "heard.wav", "RIFF....WAVEjunk");
    c = ClientFiles();
    EXPECT_FALSE(readClient((dir_ / "bob").string(), c, why));

    // heard.wav is still damaged at this point, so the test also requires that of the two bad
    // files the summary is the one named.
    writeText(dir_ / "bob" / "summary.json", "{\"name\":");
    c = ClientFiles();
    EXPECT_FALSE(readClient((dir_ / "bob").string(), c, why));
    EXPECT_NE(why.find("summary.json"), std::string::npos) << why;
}

} // namespace
