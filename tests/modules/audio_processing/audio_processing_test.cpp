// wexo:sanitize
// The audio processing module: frame checks and error codes, band splitting,
// channel mixing, and the high-pass filter, level meter, gain, noise and
// voice components through it (filter and meter against Python/NumPy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/high_pass_filter_impl.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "tests/modules/audio_processing/apm_fixtures.h"

namespace audio_processing_test {

using namespace ruvedor;
namespace apm_test = wexo::test::apm;
namespace audio = wexo::test::audio;

namespace {

// AudioProcessing objects come from Create and go back through Destroy, so the unique_ptr needs
// this deleter in place of a plain delete.
struct ApmDeleter {
    void operator()(AudioProcessing* a) const { AudioProcessing::Destroy(a); }
};
using Apm = std::unique_ptr<AudioProcessing, ApmDeleter>;

// Builds a configured module; the defaults are 16 kHz and mono in every direction, so a test names
// only what differs. The checks are EXPECT rather than ASSERT because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one.
Apm MakeApm(int rate = 16000, int in = 1, int out = 1, int reverse = 1) {
    Apm a(AudioProcessing::Create(0, "/ruvedor/audio/test", __FILE__, __LINE__));
    EXPECT_EQ(0, a->set_sample_rate_hz(rate));
    EXPECT_EQ(0, a->set_num_channels(in, out));
    EXPECT_EQ(0, a->set_num_reverse_channels(reverse));
    return a;
}

// Writes one 10 ms frame, rate / 100 samples per channel, so 320 at 32 kHz. Channel 0 takes the
// mono samples from index at onwards, and a second channel takes the same samples plus
// right_offset. The caller must keep at + rate / 100 within mono, since the index is unchecked.
// vad_activity_ is left as it was, which lets a test set it once and watch what the module does to
// it.
void Fill(AudioFrame& f, int rate, int channels, const std::vector<int16_t>& mono, size_t at = 0,
          int16_t right_offset = 0) {
    f.sample_rate_hz_ = rate;
    f.num_channels_ = (uint8_t)channels;
    f.samples_per_channel_ = (uint16_t)(rate / 100);
    // Any value but 0 would do for the meter test, which overwrites this field with 0 after Fill
    // when it wants a frame treated as silence.
    f.energy_ = 0xFFFFFFFF;
    for (int i = 0; i < rate / 100; ++i)
        for (int c = 0; c < channels; ++c)
            f.data_[i * channels + c] = (int16_t)(mono[at + i] + (c ? right_offset : 0));
}

// The length is taken from the frame as it stands now, not from what Fill wrote. After a mix from
// stereo to mono the same frame yields 160 samples instead of 320.
std::vector<int16_t> Samples(const AudioFrame& f) {
    return std::vector<int16_t>(f.data_, f.data_ + f.samples_per_channel_ * f.num_channels_);
}

}  // namespace

TEST(AudioProcessingTest, ErrorCodes) {
    struct Case {
        const char* what;
        std::function<int(AudioProcessing*)> call;
        // The exact return value, mostly a negative code; the far-end scale case expects 1, so a
        // positive result is not an error.
        int expect;
    };
    // The sample count is passed separately from the rate so that the two can disagree, as in
    // 16000 Hz with 80 samples. The shared_ptr temporary lives until the end of the full
    // expression, which keeps the raw pointer from get() valid for the whole call.
    auto frame = [](int rate, int channels, int samples) {
        auto f = std::make_shared<AudioFrame>();
        f->sample_rate_hz_ = rate;
        f->num_channels_ = (uint8_t)channels;
        f->samples_per_channel_ = (uint16_t)samples;
        return f;
    };
    // The refused frames differ from the 16 kHz mono module in one property at a time. The 8000 Hz
    // frame, for example, carries its proper 80 samples, so -7 comes from the rate and not from
    // the length. Lambdas that build a frame capture by reference to reach the helper above.
    const Case cases[] = {
        {"null frame", [](AudioProcessing* a) { return a->ProcessStream(nullptr); }, -5},
        {"null far frame", [](AudioProcessing* a) { return a->AnalyzeReverseStream(nullptr); }, -5},
        {"rate", [&](AudioProcessing* a) { return a->ProcessStream(frame(8000, 1, 80).get()); }, -7},
        {"channels", [&](AudioProcessing* a) { return a->ProcessStream(frame(16000, 2, 160).get()); }, -9},
        {"length", [&](AudioProcessing* a) { return a->ProcessStream(frame(16000, 1, 80).get()); }, -8},
        {"far rate", [&](AudioProcessing* a) { return a->AnalyzeReverseStream(frame(32000, 1, 320).get()); }, -7},
        {"far channels", [&](AudioProcessing* a) { return a->AnalyzeReverseStream(frame(16000, 2, 160).get()); }, -9},
        {"far length", [&](AudioProcessing* a) { return a->AnalyzeReverseStream(frame(16000, 1, 161).get()); }, -8},
        {"far scale without canceller", [&](AudioProcessing* a) { return a->AnalyzeReverseStream(frame(16000, 1, 160).get()); }, 1},
        {"rate 44100", [](AudioProcessing* a) { return a->set_sample_rate_hz(44100); }, -6},
        {"mono in, stereo out", [](AudioProcessing* a) { return a->set_num_channels(1, 2); }, -6},
        {"three far channels", [](AudioProcessing* a) { return a->set_num_reverse_channels(3); }, -6},
        {"delay -20", [](AudioProcessing* a) { return a->set_stream_delay_ms(-20); }, -13},
        {"delay 480 with offset 40", [](AudioProcessing* a) { a->set_delay_offset_ms(40); return a->set_stream_delay_ms(480); }, -13},
        {"delay 300", [](AudioProcessing* a) { return a->set_stream_delay_ms(300); }, 0},
        {"debug recording", [](AudioProcessing* a) { return a->StartDebugRecording("x.aec"); }, -4},
        {"debug recording null", [](AudioProcessing* a) { return a->StartDebugRecording(nullptr); }, -5},
        {"stop debug recording", [](AudioProcessing* a) { return a->StopDebugRecording(); }, -4},
        {"gain mode 3", [](AudioProcessing* a) { return a->gain_control()->set_mode(GainControl::Mode(3)); }, -6},
        {"gain target 32", [](AudioProcessing* a) { return a->gain_control()->set_target_level_dbfs(32); }, -6},
        {"gain compression 91", [](AudioProcessing* a) { return a->gain_control()->set_compression_gain_db(91); }, -6},
        {"gain limits reversed", [](AudioProcessing* a) { return a->gain_control()->set_analog_level_limits(10, 5); }, -6},
        {"gain limits 65536", [](AudioProcessing* a) { return a->gain_control()->set_analog_level_limits(0, 65536); }, -6},
        {"noise level 4", [](AudioProcessing* a) { return a->noise_suppression()->set_level(NoiseSuppression::Level(4)); }, -6},
        {"noise level disabled", [](AudioProcessing* a) { float x, y; return a->noise_suppression()->GetNoiseLevel(&x, &y); }, -12},
        {"noise level null", [](AudioProcessing* a) { float x; return a->noise_suppression()->GetNoiseLevel(&x, nullptr); }, -5},
        {"likelihood 4", [](AudioProcessing* a) { return a->voice_detection()->set_likelihood(VoiceDetection::Likelihood(4)); }, -6},
        {"frame size 20", [](AudioProcessing* a) { return a->voice_detection()->set_frame_size_ms(20); }, -6},
        {"frame size 30", [](AudioProcessing* a) { return a->voice_detection()->set_frame_size_ms(30); }, -6},
        {"RMS disabled", [](AudioProcessing* a) { return a->level_estimator()->RMS(); }, -12},
        {"device rate 7999", [](AudioProcessing* a) { return a->echo_cancellation()->set_device_sample_rate_hz(7999); }, -6},
        {"device rate 96001", [](AudioProcessing* a) { return a->echo_cancellation()->set_device_sample_rate_hz(96001); }, -6},
        {"device rate 96000", [](AudioProcessing* a) { return a->echo_cancellation()->set_device_sample_rate_hz(96000); }, 0},
        {"device rate 8000", [](AudioProcessing* a) { return a->echo_cancellation()->set_device_sample_rate_hz(8000); }, 0},
        {"suppression 5", [](AudioProcessing* a) { return a->echo_cancellation()->set_suppression_level(EchoCancellation::SuppressionLevel(5)); }, -6},
        {"routing 5", [](AudioProcessing* a) { return a->echo_control_mobile()->set_routing_mode(EchoControlMobile::RoutingMode(5)); }, -6},
        {"echo path null", [](AudioProcessing* a) { return a->echo_control_mobile()->SetEchoPath(nullptr, 130); }, -5},
        {"echo path size", [](AudioProcessing* a) { char p[10]; return a->echo_control_mobile()->SetEchoPath(p, 10); }, -6},
        {"metrics disabled", [](AudioProcessing* a) { EchoCancellation::Metrics m; return a->echo_cancellation()->GetMetrics(&m); }, -12},
        {"metrics null", [](AudioProcessing* a) { return a->echo_cancellation()->GetMetrics(nullptr); }, -5},
        {"far scale disabled", [](AudioProcessing* a) { int s = 7; int r = a->echo_cancellation()->GetSuppressFarendScale(&s); return r == 0 && s == 7 ? 0 : -100; }, 0},
        {"noise at 48 kHz", [](AudioProcessing* a) { a->set_sample_rate_hz(48000); return a->noise_suppression()->Enable(true); }, -1},
        {"capture after reset", [&](AudioProcessing* a) { a->ResetNearend(); return a->ProcessStream(frame(16000, 1, 160).get()); }, -1},
        {"far after reset", [&](AudioProcessing* a) { a->ResetFarend(); return a->AnalyzeReverseStream(frame(16000, 1, 160).get()); }, -1},
        {"capture after reset and init", [&](AudioProcessing* a) { a->ResetNearend(); a->Initialize(); return a->ProcessStream(frame(16000, 1, 160).get()); }, 0},
        {"gain mode 0 without level", [&](AudioProcessing* a) { a->gain_control()->Enable(true); return a->ProcessStream(frame(16000, 1, 160).get()); }, -11},
        {"gain mode 0 level out of range still counts", [&](AudioProcessing* a) {
             a->gain_control()->Enable(true);
             // The level 300 is refused with -6, yet the frame then passes, while the case above
             // without any level gets -11. A refused call therefore still counts as having
             // supplied the level for this frame. The -100 is no expected result in this table, so
             // a different answer here shows up as a mismatch.
             if (a->gain_control()->set_stream_analog_level(300) != -6) return -100;
             return a->ProcessStream(frame(16000, 1, 160).get()); }, 0},
        {"voice detection at 48 kHz", [&](AudioProcessing* a) {
             // The rate change and Enable are not checked here; the row only pins the -1 that
             // surfaces when a frame is processed.
             a->set_sample_rate_hz(48000); a->voice_detection()->Enable(true);
             return a->ProcessStream(frame(48000, 1, 480).get()); }, -1},
        {"stereo at 48 kHz", [&](AudioProcessing* a) {
             // At 48 kHz a frame has 480 samples per channel, so this stereo frame holds 960. The
             // filter is on so that a component really runs at this rate.
             a->set_sample_rate_hz(48000); a->set_num_channels(2, 2); a->high_pass_filter()->Enable(true);
             return a->ProcessStream(frame(48000, 2, 480).get()); }, 0},
    };
    for (const Case& c : cases) {
        // A fresh module for each case keeps settings such as a 48 kHz rate or a pending reset
        // from reaching the next one.
        Apm a = MakeApm();
        EXPECT_EQ(c.expect, c.call(a.get())) << c.what;
    }
    // Refused settings change nothing.
    Apm a = MakeApm(32000, 2, 1, 2);
    // The starting values 32000, 2, 1 and 2 all differ from the refused ones, so a partly applied
    // setting would be visible in the getters. The return codes are ignored because the table
    // covers them.
    a->set_sample_rate_hz(44100);
    a->set_num_channels(1, 2);
    a->set_num_reverse_channels(3);
    EXPECT_EQ(32000, a->sample_rate_hz());
    EXPECT_EQ(2, a->num_input_channels());
    EXPECT_EQ(1, a->num_output_channels());
    EXPECT_EQ(2, a->num_reverse_channels());
    // The offset is set to zero first so that it cannot shift the result. The negative delay then
    // reads back as 0, not as -20.
    a->set_delay_offset_ms(0);
    a->set_stream_delay_ms(-20);
    EXPECT_EQ(0, a->stream_delay_ms());
}

TEST(AudioProcessingTest, StreamDelayFlagLastsOneFrame) {
    Apm a = MakeApm();
    // The flag is not reached through the interface pointer, so the test looks at the
    // implementation class behind it.
    auto* impl = static_cast<AudioProcessingImpl*>(a.get());
    AudioFrame f;
    Fill(f, 16000, 1, std::vector<int16_t>(160, 5));
    EXPECT_FALSE(impl->was_stream_delay_set());
    a->set_stream_delay_ms(40);
    EXPECT_TRUE(impl->was_stream_delay_set());
    // One processed frame uses up the flag even though no echo component is enabled. Callers have
    // to give the delay again before each frame that needs it.
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_FALSE(impl->was_stream_delay_set());
}

TEST(AudioProcessingTest, BandSplitOnlyWhereNeeded) {
    // Twenty frames of 320 samples, 200 ms in all. The first two blocks use five of them and the
    // filter block uses the whole tone.
    const auto tone = audio::sine(1000, 32000, 320 * 20, 6000);
    // Level meter alone: samples untouched, VAD field rewritten.
    {
        Apm a = MakeApm(32000);
        ASSERT_EQ(0, a->level_estimator()->Enable(true));
        AudioFrame f;
        for (int k = 0; k < 5; ++k) {
            Fill(f, 32000, 1, tone, k * 320);
            f.vad_activity_ = AudioFrame::kVadActive;
            ASSERT_EQ(0, a->ProcessStream(&f));
            EXPECT_EQ(std::vector<int16_t>(tone.begin() + k * 320, tone.begin() + (k + 1) * 320),
                      Samples(f));
            EXPECT_EQ(AudioFrame::kVadActive, f.vad_activity_);
        }
        // A sine of amplitude 6000 has an RMS of about 4243, which is 17.8 dB below 32768, so the
        // meter should read about 18. The meter reports decibels below full scale as a positive
        // number, hence less than 20 means loud enough.
        EXPECT_LT(a->level_estimator()->RMS(), 20);
    }
    // Voice detector alone: split for the detector, never merged back.
    {
        Apm a = MakeApm(32000);
        ASSERT_EQ(0, a->voice_detection()->Enable(true));
        AudioFrame f;
        for (int k = 0; k < 5; ++k) {
            Fill(f, 32000, 1, tone, k * 320);
            ASSERT_EQ(0, a->ProcessStream(&f));
            EXPECT_EQ(std::vector<int16_t>(tone.begin() + k * 320, tone.begin() + (k + 1) * 320),
                      Samples(f));
            // Fill does not write this field, so a known value here must have come from the
            // detector, although the samples pass through unchanged.
            EXPECT_NE(AudioFrame::kVadUnknown, f.vad_activity_);
        }
    }
    // With the high-pass filter the bands are merged: a 1 kHz tone passes
    // (delayed by the band filters) at nearly the same level.
    {
        Apm a = MakeApm(32000);
        ASSERT_EQ(0, a->high_pass_filter()->Enable(true));
        AudioFrame f;
        std::vector<int16_t> out;
        for (int k = 0; k < 20; ++k) {
            Fill(f, 32000, 1, tone, k * 320);
            ASSERT_EQ(0, a->ProcessStream(&f));
            const auto s = Samples(f);
            out.insert(out.end(), s.begin(), s.end());
        }
        // The fit starts at sample 3200, after ten frames, to leave the start-up of the filters
        // out of it. The tolerance of 300 on 6000 is 5 percent, or roughly 0.4 dB.
        const auto fit = audio::fitSine(out, 1000, 32000, 3200, out.size());
        EXPECT_NEAR(6000, fit.amplitude, 300);
        EXPECT_GT(fit.snrDb, 30);
    }
}

TEST(AudioProcessingTest, StereoMixedToMono) {
    Apm a = MakeApm(16000, 2, 1);
    ASSERT_EQ(0, a->high_pass_filter()->Enable(true));
    std::vector<int16_t> left(160);
    // A ramp gives each sample its own value, so a shifted or swapped sample cannot pass for the
    // right one.
    for (int i = 0; i < 160; ++i) left[i] = (int16_t)(1000 + i);
    AudioFrame f;
    // The odd offset makes every left + right sum odd, so the rounding of the mix is tested as
    // well as its level.
    Fill(f, 16000, 2, left, 0, 301);  // right = left + 301
    ASSERT_EQ(0, a->ProcessStream(&f));
    // The module rewrites the channel count in the caller's frame, and Samples below depends on
    // that.
    EXPECT_EQ(1, f.num_channels_);
    // The mono result is the filtered average (left + right) >> 1.
    std::vector<int16_t> expect(160);
    // For the first sample this is (2000 + 301) >> 1 = 1150, with the half dropped. Rounding up
    // instead would give 1151.
    for (int i = 0; i < 160; ++i) expect[i] = (int16_t)((2 * left[i] + 301) >> 1);
    HighPassFilterState st;
    // A newly initialised state matches that of a module which has seen no frame yet, which is why
    // a single frame can be compared exactly.
    InitHighPassFilterState(&st, 16000);
    HighPassFilterRun(&st, expect.data(), 160);
    EXPECT_EQ(expect, Samples(f));
}

TEST(AudioProcessingTest, HighPassFilterBitExactToPythonRecursion) {
    std::vector<int16_t> in;
    // The fixed seed and the defined wrap-around of uint32_t give the same samples on every run
    // and platform. The upper 16 bits less 32768 cover the full range from -32768 to 32767.
    uint32_t seed = 12345;
    for (int i = 0; i < 1600; ++i) {
        seed = seed * 1103515245u + 12345u;
        in.push_back((int16_t)((seed >> 16) - 32768));
    }
    for (int i = 0; i < 400; ++i) in[i] = i % 2 ? 32767 : -32768;  // drives the clamp
    for (int rate : {8000, 16000}) {
        std::vector<int16_t> ours = in;
        HighPassFilterState st;
        InitHighPassFilterState(&st, rate);
        // The filter works in place, and its state has to carry over from one 80-sample block to
        // the next. The Python side makes a single pass over all 1600 samples, so a state lost at
        // a block boundary would show as a difference.
        for (size_t i = 0; i < ours.size(); i += 80) HighPassFilterRun(&st, &ours[i], 80);
        // The recursion keeps each past output t in two parts, t >> 13 and the low 13 bits moved
        // up by two. The doubling in the sum makes up for the extra bit shifted out compared with
        // the output's shift of 12. Only the output is clamped, not the state. The upper bound
        // gives (134215679 + 2048) >> 12 = 32767 and the lower one (-134219776 + 2048) >> 12 =
        // -32768, so rounding cannot leave the 16-bit range.
        const std::string prog = std::string(audio::kPythonFixedPoint) + "RATE = " +
                                 std::to_string(rate) + "\n" + R"PY(
import array
data = array.array('h', sys.stdin.buffer.read())
b0, b1, b2, a1, a2 = (3798, -7596, 3798, 7807, -3733) if RATE == 8000 else (4012, -8024, 4012, 8002, -3913)
x1 = x2 = y1h = y1l = y2h = y2l = 0
out = array.array('h')
for x in data:
    t = i32(b0 * x + b1 * x1 + b2 * x2 + 2 * (a1 * y1h + a2 * y2h + ((a1 * y1l + a2 * y2l) >> 15)))
    x2, x1 = x1, x
    y2h, y2l = y1h, y1l
    y1h = i16(t >> 13)
    y1l = (t & 0x1FFF) << 2
    out.append((min(max(t, -134219776), 134215679) + 2048) >> 12)
sys.stdout.buffer.write(out.tobytes())
)PY";
        const auto py = audio::runNumpy(prog, audio::toBytes(in));
        // A failed Python run stops the test here, before its missing output could be mistaken for
        // a filter difference.
        ASSERT_EQ(0, py.exitCode);
        EXPECT_EQ(audio::toSamples(py.out), ours) << rate;
    }
    // A constant input dies away.
    Apm a = MakeApm();
    // The 16 kHz input coefficients sum to 4012 - 8024 + 4012 = 0, so a constant has no steady
    // output. A residue of up to 2 is allowed for the fixed-point arithmetic after one second.
    ASSERT_EQ(0, a->high_pass_filter()->Enable(true));
    AudioFrame f;
    const std::vector<int16_t> dc(160, 1000);
    for (int k = 0; k < 100; ++k) {
        // The frame is filled again on each turn because ProcessStream filters it in place;
        // reusing it would feed the filter its own output.
        Fill(f, 16000, 1, dc);
        ASSERT_EQ(0, a->ProcessStream(&f));
    }
    for (int16_t v : Samples(f)) EXPECT_LE(std::abs(v), 2);
}

TEST(AudioProcessingTest, LevelMeterMatchesNumpy) {
    Apm a = MakeApm(16000, 2, 2);
    ASSERT_EQ(0, a->level_estimator()->Enable(true));
    // 127 is the bottom of the scale, the same limit to which the NumPy code below clamps its
    // result.
    EXPECT_EQ(127, a->level_estimator()->RMS());  // nothing measured yet
    AudioFrame f;
    // Silence with energy 0 only counts samples: the previous level stays.
    Fill(f, 16000, 2, std::vector<int16_t>(160, 0));
    f.energy_ = 0;
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_EQ(127, a->level_estimator()->RMS());

    struct Case {
        std::vector<int16_t> left;
        int16_t right_offset;
    };
    // One frame each at the two ends of the sample range: the square swings between the 16-bit
    // limits and the other signal by a single step.
    std::vector<int16_t> square(160), ones(160);
    for (int i = 0; i < 160; ++i) {
        square[i] = i % 2 ? 32767 : -32767;
        ones[i] = i % 2 ? 1 : -1;
    }
    const auto speech = apm_test::speechAt(16000, -26);
    ASSERT_GE(speech.size(), 16000u);
    std::vector<int16_t> all;
    std::vector<int> ours;
    std::string lengths;
    for (const auto& c : std::vector<Case>{{square, 0}, {ones, 0}, {speech, 100}}) {
        // The two short signals give one frame each, and the speech is held to 50 frames, or 8000
        // samples. Dividing first drops any partial frame, so Fill stays inside the vector.
        const size_t frames = std::min<size_t>(c.left.size() / 160, 50);
        for (size_t k = 0; k < frames; ++k) {
            Fill(f, 16000, 2, c.left, k * 160, c.right_offset);
            // The meter is expected to measure the average of the two channels even though the
            // output stays stereo. With an offset of 100 the reference is therefore the left
            // channel plus 50.
            for (int i = 0; i < 160; ++i)
                all.push_back((int16_t)((c.left[k * 160 + i] * 2 + c.right_offset) >> 1));
            ASSERT_EQ(0, a->ProcessStream(&f));
        }
        // Reading the level ends one measurement and starts the next, so it happens once per
        // signal, after its last frame. An extra read inside the loop would split the stretch that
        // NumPy treats as one.
        ours.push_back(a->level_estimator()->RMS());
        lengths += std::to_string(frames * 160) + " ";
    }
    EXPECT_EQ(0, ours[0]);   // full-scale square
    // The mean square is 1, and 10 * log10(1 / 2^30) is -90.3. Half is added after the sign change
    // and the rest cut off, so 90.8 becomes 90.
    EXPECT_EQ(90, ours[1]);  // +-1
    // The samples go in on standard input and the stretch lengths follow as arguments, here 160,
    // 160 and 8000. Each stretch is measured separately, with full scale taken as 2^30, the square
    // of 32768.
    const auto py = wexo::test::runOracle(audio::python() + " -c " + wexo::test::shellQuote(R"PY(
import sys, numpy as np
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.int16).astype(np.float64)
at = 0
for n in (int(v) for v in sys.argv[1:]):
    part = x[at:at + n]
    at += n
    level = 10 * np.log10(np.sum(part * part) / (len(part) * 2.0 ** 30))
    print(int(0.5 - min(max(level, -127.0), 0.0)))
)PY") + " " + lengths, audio::toBytes(all));
    ASSERT_EQ(0, py.exitCode);
    const auto expect = audio::toDoubles(py.out);
    ASSERT_EQ(3u, expect.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ((int)expect[i], ours[i]) << i;
}

TEST(AudioProcessingTest, GainComponentLevels) {
    struct Case {
        int min, max, start;
    };
    // The start level lies in the middle of the range.
    for (const Case& c : {Case{0, 255, 127}, Case{100, 200, 150}, Case{0, 65535, 32767}}) {
        Apm a = MakeApm();
        // The limits are in place before Enable, and the start level is read before any frame has
        // run. Halves are dropped: 0 to 255 gives 127, and 0 to 65535 gives 32767.
        ASSERT_EQ(0, a->gain_control()->set_analog_level_limits(c.min, c.max));
        ASSERT_EQ(0, a->gain_control()->Enable(true));
        EXPECT_EQ(c.start, a->gain_control()->stream_analog_level()) << c.min << ".." << c.max;
    }
}

TEST(AudioProcessingTest, VoiceDetectionAndOutsideDecision) {
    Apm a = MakeApm();
    ASSERT_EQ(0, a->voice_detection()->Enable(true));
    ASSERT_EQ(0, a->voice_detection()->set_likelihood(VoiceDetection::kVeryLowLikelihood));
    const auto speech = apm_test::speechAt(16000, -20);
    AudioFrame f;
    int voiced = 0;
    // The division drops a trailing part shorter than one 10 ms frame, so Fill does not read past
    // the end of the speech.
    for (size_t k = 0; k < speech.size() / 160; ++k) {
        Fill(f, 16000, 1, speech, k * 160);
        ASSERT_EQ(0, a->ProcessStream(&f));
        voiced += a->voice_detection()->stream_has_voice();
        EXPECT_EQ(a->voice_detection()->stream_has_voice() ? AudioFrame::kVadActive
                                                           : AudioFrame::kVadPassive,
                  f.vad_activity_);
    }
    // More than 50 voiced frames means over half a second of speech was found, which shows that
    // the loop above did not merely compare passive with passive.
    EXPECT_GT(voiced, 50);
    // An outside decision replaces the detector for one frame only.
    Fill(f, 16000, 1, std::vector<int16_t>(160, 0));
    f.vad_activity_ = AudioFrame::kVadUnknown;
    // The frame is silent, so the voice reported next can only come from this call. The unknown
    // marker set before it shows that the module leaves the frame's own field alone while an
    // outside decision is in force.
    a->voice_detection()->set_stream_has_voice(true);
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_TRUE(a->voice_detection()->stream_has_voice());
    EXPECT_EQ(AudioFrame::kVadUnknown, f.vad_activity_);
    // The same silent frame again, now with no decision supplied, so the detector answers for
    // itself.
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_FALSE(a->voice_detection()->stream_has_voice());
}

TEST(AudioProcessingTest, NoiseSuppressionAt32kHzFollowsInTheHighBand) {
    // 32 kHz white noise alone, then the module with the suppressor: both
    // bands of the pause noise come down.
    const auto noisy = apm_test::makeNoisySpeech(32000, "whitenoise", 5);
    ASSERT_FALSE(noisy.noisy.empty());
    Apm a = MakeApm(32000);
    ASSERT_EQ(0, a->noise_suppression()->Enable(true));
    ASSERT_EQ(0, a->noise_suppression()->set_level(NoiseSuppression::kHigh));
    std::vector<int16_t> out;
    AudioFrame f;
    for (size_t k = 0; k < noisy.noisy.size() / 320; ++k) {
        Fill(f, 32000, 1, noisy.noisy, k * 320);
        ASSERT_EQ(0, a->ProcessStream(&f));
        const auto s = Samples(f);
        out.insert(out.end(), s.begin(), s.end());
    }
    // Energy above 8 kHz (sox's sinc high-pass) in the pause after 1 s.
    auto highBandDb = [](const std::vector<int16_t>& x, size_t from, size_t to) {
        const std::vector<int16_t> part(x.begin() + from, x.begin() + to);
        const auto r = wexo::test::runOracle(
            "sox -q -t raw -e signed -b 16 -c 1 -r 32000 - -t raw - sinc 9000", audio::toBytes(part));
        const auto hp = audio::toSamples(r.out);
        // The first 3200 filtered samples, 100 ms, are skipped as filter start-up, so the stretch
        // must be longer than that; the half second used below has 16000. Adding 1 keeps the
        // logarithm finite if the energy is zero.
        return 10 * std::log10(apm_test::energy(hp, 3200, hp.size() - 3200) + 1);
    };
    const size_t from = 32000, to = 32000 * 3 / 2;  // 1.0 .. 1.5 s: noise only
    // Input and output are measured over the same stretch, so the difference is due to the module
    // and not to the noise itself. Both vectors must reach at least 48000 samples.
    const double before = highBandDb(noisy.noisy, from, to);
    const double after = highBandDb(out, from, to);
    std::printf("high band pause noise: %.1f dB lower\n", before - after);
    // A drop of 8 dB leaves less than a sixth of the noise energy in the high band.
    EXPECT_GE(before - after, 8.0);
    float level = 0, peak = 0;
    // The query answers 0 here because the suppressor is enabled; the error table expects -12 from
    // it otherwise.
    EXPECT_EQ(0, a->noise_suppression()->GetNoiseLevel(&level, &peak));
    EXPECT_GT(level, 0.0f);
}

}  // namespace audio_processing_test
