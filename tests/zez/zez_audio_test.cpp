/*
 * Feeds hand-made PCM to the audio entry points and checks the mixer, the microphone callbacks,
 * the level reports and the loopback. Speaker blocks come from the g_sources entries whose
 * addresses are registered as user pointers, so a test changes what is played by overwriting an
 * entry. Microphone blocks are kept in g_mic and reported codes are tallied in g_codes. Durations
 * follow from the samples fed in, so thirty seconds of silence is just a loop of buffers.
 */
#include "tests/zez/zez_test_util.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using zeztest::ZezTest;

namespace {

// Speaker callbacks write a scripted block and report a scripted byte count.
struct Source {
    std::vector<int16_t> samples;
    // Returned as it stands, however many bytes were copied: {1, 1, 1, 1} with 999 writes 8 bytes
    // and claims 999, and with 0 it leaves data in the buffer that must not be mixed.
    int result;
};
Source g_sources[3];

int speaker(void *user, const char *, int, int, unsigned char *buf, int len)
{
    const Source &s = *static_cast<Source *>(user);
    size_t n = std::min(s.samples.size() * 2, static_cast<size_t>(len));
    memcpy(buf, s.samples.data(), n);
    return s.result;
}

struct MicCall {
    int rate, channels, len;
    // False when the callback got a null block, which is how the end of the input arrives; an
    // empty data vector alone would not tell that from a block of length 0.
    bool samples;
    std::vector<int16_t> data;
};
std::vector<MicCall> g_mic;

std::map<unsigned, int> g_codes;
void countCode(void *, unsigned code, const char *, int)
{
    g_codes[code]++;
}

void mic(void *, const char *, int rate, int channels, unsigned char *samples, int len, int *, int, int, int)
{
    MicCall c{rate, channels, len, samples != nullptr, {}};
    if (samples)
        c.data.assign(reinterpret_cast<int16_t *>(samples), reinterpret_cast<int16_t *>(samples) + len / 2);
    g_mic.push_back(c);
}

class ZezAudio : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        g_mic.clear();
        Zez_AudioSetListener(zeztest::audioHook);
    }
    std::vector<int16_t> out(int samples, const char *id = "spk")
    {
        // Filled with 1234 beforehand so that a sample left alone shows up; the mixing table
        // expects 0 where no source wrote.
        std::vector<int16_t> buf(static_cast<size_t>(samples), 1234);
        Zez_OnAudioOutput(id, 48000, 1, reinterpret_cast<unsigned char *>(buf.data()), samples * 2);
        return buf;
    }
    void input(const char *id, std::vector<int16_t> pcm, int rate = 16000, int channels = 1)
    {
        Zez_OnAudioInput(id, rate, channels, reinterpret_cast<unsigned char *>(pcm.data()),
                         static_cast<int>(pcm.size() * 2), nullptr, 0, 0, 0);
    }
    int kelvraCount(const std::string &code)
    {
        std::string d = Zez_GetKelvraData(2, 2, 0);
        int n = 0;
        for (size_t at = d.find(code); at != std::string::npos; at = d.find(code, at + 1))
            n++;
        return n;
    }
};

} // namespace

TEST_F(ZezAudio, SpeakerMixingTable)
{
    // Source results are in bytes: 6 means three samples, so the fourth comes out as 0. Saturation
    // is per sample: 30000 + 30000 becomes 32767, while 1 + -2 in the same block is still -1.
    struct {
        const char *what;
        std::vector<Source> sources;
        std::vector<int16_t> expected;
    } cases[] = {
        {"one source", {{{100, -100, 7}, 6}}, {100, -100, 7, 0}},
        {"saturates up", {{{30000, 32767, 1}, 6}, {{30000, 32767, -2}, 6}}, {32767, 32767, -1, 0}},
        {"saturates down", {{{-30000, -32768}, 4}, {{-30000, -5}, 4}}, {-32768, -32768, 0, 0}},
        {"second writes nothing", {{{5, 6, 7, 8}, 8}, {{9, 9, 9, 9}, 0}}, {5, 6, 7, 8}},
        {"first writes nothing", {{{1, 1, 1, 1}, 0}, {{2, 3, 4, 5}, 8}}, {2, 3, 4, 5}},
        {"only the bytes written mix", {{{10, 10, 10, 10}, 8}, {{1, 1, 1, 1}, 4}}, {11, 11, 10, 10}},
        {"a count past the buffer is cut", {{{10, 10, 10, 10}, 8}, {{1, 1, 1, 1}, 999}}, {11, 11, 11, 11}},
    };
    for (auto &c : cases) {
        zez::audioResetForTest();
        for (size_t i = 0; i < c.sources.size(); i++) {
            g_sources[i] = c.sources[i];
            Zez_AudioOutputAddCallback(&g_sources[i], speaker);
        }
        EXPECT_EQ(out(4), c.expected) << c.what;
    }
}

TEST_F(ZezAudio, MicrophoneBuffersReachTheCallbacks)
{
    int user;
    Zez_AudioInputAddCallback(&user, mic);
    std::vector<int16_t> four(480 * 4);
    // The first channel carries the running index and the other three -1, so output sample n must
    // be 4 * n: 479 gives 1916. An average of the channels would show at once.
    for (size_t i = 0; i < four.size(); i++)
        four[i] = static_cast<int16_t>(i % 4 == 0 ? i : -1);
    input("mic", four, 48000, 4);
    ASSERT_EQ(g_mic.size(), 1u);
    EXPECT_EQ(g_mic[0].channels, 1);
    EXPECT_EQ(g_mic[0].len, 960);
    EXPECT_EQ(g_mic[0].data[1], 4);
    EXPECT_EQ(g_mic[0].data[479], 479 * 4);
    std::vector<int16_t> stereo{1, 2, 3, 4};
    input("mic", stereo, 48000, 2);
    EXPECT_EQ(g_mic.back().channels, 2);
    EXPECT_EQ(g_mic.back().data, stereo);
    // Two blocks, one event: it names the first block's four channels, though the callback was
    // given one.
    ASSERT_EQ(audioEvents().size(), 1u);
    EXPECT_EQ(audioEvents()[0].json, "{\"AudioInput\":\"mic\",\"SamplingRate\":48000,\"ChannelNumber\":4}");
    EXPECT_EQ(kelvraCount("I161"), 1);
    Zez_OnAudioInputDidStop("mic");
    EXPECT_FALSE(g_mic.back().samples);
    EXPECT_EQ(g_mic.back().len, 0);
    // Bad buffers are reported and not delivered... except to keep the callbacks in step.
    clearCaptured();
    Zez_OnAudioInput(nullptr, 16000, 1, nullptr, 0, nullptr, 0, 0, 0);
    std::vector<unsigned char> b(4);
    Zez_OnAudioOutput("spk", 0, 1, b.data(), 4);
    auto ev = audioEvents();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].json, "{\"ErrorCode\":\"10001B08.\", \"ErrorNumber\":10001, \"AudioError\":\"invalid id\"}");
    EXPECT_NE(ev[1].json.find("invalid audio data"), std::string::npos);
}

TEST_F(ZezAudio, LevelsAndSilenceWarningsFollowTheAudioTime)
{
    // 100 ms buffers at 16 kHz: a level check every 5 buffers (500 ms of audio).
    std::vector<int16_t> silent(1600, 0), loud(1600);
    for (size_t i = 0; i < loud.size(); i++)
        loud[i] = static_cast<int16_t>(16384 * sin(i * 0.1));
    auto checks = [&](int n, const std::vector<int16_t> &pcm) {
        for (int i = 0; i < n * 5; i++)
            input("mic", pcm);
    };
    // Steps add up, as neither the silence nor the counts are cleared between them: 59 + 1 + 60 +
    // 120 checks make 240, or 120 s. Codes 157 and 160 come once per 30 s of silence, 158 at 120
    // s.
    struct {
        const char *what;
        int silentChecks;
        int i157, i158, i160;
    } steps[] = {
        {"29.5 s of silence", 59, 0, 0, 0},
        {"30 s", 1, 1, 0, 1},
        {"60 s", 60, 2, 0, 2},
        {"120 s", 120, 4, 1, 4},
    };
    g_codes.clear();
    int key;
    Zez_KelvraSetCallback(&key, countCode, 1, 1); // every error and warning
    for (auto &s : steps) {
        checks(s.silentChecks, silent);
        SCOPED_TRACE(s.what);
        EXPECT_EQ(g_codes[157], s.i157);
        EXPECT_EQ(g_codes[158], s.i158);
        EXPECT_EQ(g_codes[160], s.i160);
    }
    EXPECT_EQ(logsWith("[Kelvra]Zez_OnAudioInput: id mic has low input level (less than -80) for more than 120 seconds")
                  .size(),
              1u);
    EXPECT_EQ(logsWith("(less than -60) for more than 30 seconds").size(), 4u);
    auto ev = audioEvents();
    ASSERT_GT(ev.size(), 2u);
    EXPECT_EQ(ev[1].code, 9);
    EXPECT_EQ(ev[1].json, "{\"AudioInput\":\"mic\",\"SamplingRate\":16000,\"ChannelNumber\":1,"
                          "\"AudioInputVolume\":-100,\"AudioInputVolumeAvg\":-100}");
    // One loud check resets all three durations.
    g_codes.clear();
    // The silence had reached 120 s; 29.5 s more stops one check short of the next warning at 150
    // s, and after the loud check another 29.5 s stays below 30 s.
    checks(59, silent);
    checks(1, loud);
    checks(59, silent);
    // Holds because g_codes was cleared after the table: reading g_codes[157] there inserts the
    // key even at count 0.
    EXPECT_TRUE(g_codes.empty());
    Zez_KelvraSetCallback(&key, nullptr, 0, 0);
    // Every 5 s of audio (359 checks of 500 ms), the 300th being the loud one.
    EXPECT_EQ(logsWith("Zez_OnAudioInput: id mic, freq 16000, chn 1, dBov -100 ").size(), 34u);
    // 359 checks give a line at every tenth, 35 in all, and the loud one takes one of them. Its
    // RMS is 16384 / sqrt(2) = 11585, and 20 * log10(11585 / 32768) = -9.03.
    EXPECT_EQ(logsWith("Zez_OnAudioInput: id mic, freq 16000, chn 1, dBov -9 ").size(), 1u);
    auto last = audioEvents().back();
    EXPECT_NE(last.json.find("\"AudioInputVolume\":-100"), std::string::npos);
    // The loud level: a sine at half scale is -9 dBov (truncated).
    std::string values = Zez_GetKelvraData(2, 1, 0);
    EXPECT_NE(values.find("\"cs_a_vol\":0"), std::string::npos) << values;
}

TEST_F(ZezAudio, SpeakerLevelEveryFiveSeconds)
{
    // A constant 16384 is half of full scale: 20 * log10(0.5) = -6.02, reported as -6.
    g_sources[0] = {std::vector<int16_t>(480, 16384), 960};
    Zez_AudioOutputAddCallback(&g_sources[0], speaker);
    for (int i = 0; i < 501; i++) // 10 ms each: the report comes after more than 5 s
        out(480);
    auto ev = audioEvents();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].code, 6);
    EXPECT_EQ(ev[1].json, "{\"AudioOutput\":\"spk\",\"SamplingRate\":48000,\"ChannelNumber\":1,"
                          "\"AudioOutputVolume\":-6,\"AudioOutputVolumeAvg\":-6}");
    EXPECT_EQ(kelvraCount("I162"), 1);
    EXPECT_NE(std::string(Zez_GetKelvraData(2, 1, 0)).find("\"cr_a_vol\":74"), std::string::npos);
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static int filtered = 0;
    Zez_AudioOutputSetFilter([](const char *, int, int, short *, int len) { return filtered = len; });
    std::vector<unsigned char> b(8);
    EXPECT_EQ(Zez_OnAudioOutput("spk", 48000, 1, b.data(), 8), 8);
}

TEST_F(ZezAudio, LoopbackLimiterMatchesNumpyModel)
{
    int user;
    ASSERT_EQ(Zez_AudioloopbackStart(&user), 0);
    ASSERT_EQ(Zez_AudioLoopBackSetWeight(0.8), 0);
    EXPECT_EQ(Zez_AudioLoopBackSetWeight(1.5), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_AudioLoopBackGetWeight(), 0.8);
    // Loud microphone and speaker blocks: the limiter has to act.
    std::vector<int16_t> micPcm(480), spk(480);
    for (int i = 0; i < 480; i++) {
        // Weighted by 0.8 the microphone peaks at 24000, and with 25000 from the speaker the sums
        // can get near 49000, well past 32767.
        micPcm[static_cast<size_t>(i)] = static_cast<int16_t>(30000 * sin(i * 0.05));
        spk[static_cast<size_t>(i)] = static_cast<int16_t>(25000 * sin(i * 0.07 + 0.3));
    }
    // With an empty ring the first block is only the speaker's own.
    g_sources[0] = {spk, 960};
    Zez_AudioOutputAddCallback(&g_sources[0], speaker);
    EXPECT_EQ(out(480), spk);
    input("mic", micPcm, 48000);
    std::vector<int16_t> mixed = out(480);

    // Order matters in the model: the microphone sample is weighted and truncated, the sum is
    // scaled by k and truncated again, and then the range is checked. A clip lowers k, and each
    // sample closes 1/32 of the gap to 1. From k = 1, v = 49000 sets k to 0.669, which is 0.679
    // for the next sample.
    std::string prog = R"PY(
import sys, numpy as np
data = np.array([int(x) for x in sys.stdin.read().split()], dtype=np.int64)
spk, mic = data[:480], data[480:]
w, k, out = 0.8, 1.0, []
for o, m in zip(spk, mic):
    v = int(k * float(o + int(w * m)))
    if v >= 32768:
        out.append(32767); k = 32767.0 / v
    elif v <= -32769:
        out.append(-32768); k = -32768.0 / v
    else:
        out.append(v)
    if k < 1.0:
        k = k + (1.0 - k) / 32
print(" ".join(str(x) for x in out))
)PY";
    std::string in;
    for (auto s : spk)
        in += std::to_string(s) + " ";
    for (auto s : micPcm)
        in += std::to_string(s) + " ";
    auto r = zeztest::python(prog, in);
    ASSERT_EQ(r.exitCode, 0);
    std::string got;
    for (auto s : mixed)
        got += (got.empty() ? "" : " ") + std::to_string(s);
    EXPECT_EQ(got + "\n", r.out);
    EXPECT_EQ(out(480), spk); // the ring is empty again: the reader never passes the writer

    // A microphone block longer than the ring keeps its newest 6400 bytes.
    std::vector<int16_t> longMic(4000);
    for (size_t i = 0; i < longMic.size(); i++)
        longMic[i] = static_cast<int16_t>(i);
    input("mic", longMic, 48000);
    // Overwrites the registered entry in place, so no new callback is needed. A silent speaker
    // leaves the weighted microphone alone in the output. 8000 bytes went in and 6400 fit, so
    // sample 800 is the oldest left: 0.8 * 800 = 640 at the front and 3199 at the back.
    g_sources[0] = {std::vector<int16_t>(3200, 0), 6400};
    std::vector<int16_t> looped = out(3200);
    EXPECT_EQ(looped.front(), static_cast<int16_t>(0.8 * 800));
    EXPECT_EQ(looped.back(), static_cast<int16_t>(0.8 * 3999));
    EXPECT_EQ(Zez_AudioloopbackStop(&user), 0);
    EXPECT_EQ(Zez_AudioloopbackStart(nullptr), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_AudioloopbackStop(nullptr), ZEZ_ERR_INVALID_ARG);
    // The refused start with a null key is logged as well, hence two.
    EXPECT_EQ(logsWith("Zez Audioloopback Start").size(), 2u);
}
