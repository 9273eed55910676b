// wexo:sanitize
// Audio device buffer: block sizes, channel selection, delivery rules, mic
// levels, delay warnings, playout failures and the raw files (read by sox).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/audio_device/main/source/audio_device_buffer.h"
#include "tests/modules/audio_device/main/source/audio_transport_fake.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace {

using wexo::test::adm::FakeTransport;

// Makes each value equal to its index plus start, so a recorded value tells which input sample it
// came from. That is how the tests below detect dropped, shifted or swapped channels.
std::vector<int16_t> ramp(size_t n, int start = 0)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(start + static_cast<int>(i));
    return v;
}

TEST(AudioDeviceBuffer, RecordedBlockSizesAndChannelSelection)
{
    // One row per block handed to SetRecordedBuffer. firstKept and step describe the expected
    // output as an arithmetic series over the input: a right-channel block has firstKept 1 and
    // step 2, so it must come out as 1, 3, 5 and so on up to 959.
    struct Case {
        uint8_t channels;
        AudioDeviceModule::ChannelType select;
        int selectResult;
        uint32_t samples;
        int result;
        int firstKept;  // input index of the block's first sample
        int step;
    } cases[] = {
        {2, AudioDeviceModule::kChannelBoth, 0, 480, 0, 0, 1},
        {2, AudioDeviceModule::kChannelBoth, 0, 960, 0, 0, 1},   // 3,840 bytes: the limit
        {2, AudioDeviceModule::kChannelBoth, 0, 961, -1, 0, 1},  // 3,844 bytes
        {2, AudioDeviceModule::kChannelLeft, 0, 480, 0, 0, 2},
        {2, AudioDeviceModule::kChannelRight, 0, 480, 0, 1, 2},
        {1, AudioDeviceModule::kChannelRight, -1, 160, 0, 0, 1},  // mono refuses a selection
    };
    for (const Case& c : cases) {
        // A fresh buffer and transport for each row: the refused 961-sample row expects delivery
        // to fail, which holds only while no earlier block has been accepted.
        AudioDeviceBuffer b;
        FakeTransport t;
        b.RegisterAudioCallback(&t);
        b.SetRecordingSampleRate(48000);
        b.SetRecordingChannels(c.channels);
        EXPECT_EQ(c.selectResult, b.SetRecordingChannel(c.select));
        // The largest row covers 961 stereo samples, or 1,922 values, so 2,000 values keep every
        // row inside the input.
        const auto in = ramp(2000);
        EXPECT_EQ(c.result, b.SetRecordedBuffer(in.data(), c.samples)) << c.samples;
        EXPECT_EQ(c.result == 0 ? 0 : -1, b.DeliverRecordedData());
        if (c.result != 0) {
            EXPECT_TRUE(t.blocks.empty());  // nothing recorded before: counters stay 0
            continue;
        }
        ASSERT_EQ(1u, t.blocks.size());
        // bytesPerSample covers all delivered channels: 480 stereo samples at 4 bytes give 960
        // values, while a single selected channel at 2 bytes gives 480.
        const uint32_t values = t.blocks[0].samples * t.blocks[0].bytesPerSample / 2;
        ASSERT_EQ(c.step == 2 ? c.samples : c.samples * c.channels, values);
        for (uint32_t i = 0; i < values; ++i)
            ASSERT_EQ(c.firstKept + static_cast<int>(i) * c.step, t.recorded[i]) << i;
    }
}

TEST(AudioDeviceBuffer, RefusedOversizeBlockKeepsThePreviousOne)
{
    AudioDeviceBuffer b;
    FakeTransport t;
    b.RegisterAudioCallback(&t);
    b.SetRecordingSampleRate(16000);
    b.SetRecordingChannels(2);
    const auto in = ramp(4000, 7);
    // An accepted block must be in place before the oversize one. The second call passes 961
    // stereo samples, 3,844 bytes, and is refused.
    ASSERT_EQ(0, b.SetRecordedBuffer(in.data(), 160));
    EXPECT_EQ(-1, b.SetRecordedBuffer(in.data(), 961));
    // Delivery still succeeds here, unlike after a refusal on a new buffer, because the accepted
    // block of 160 samples and its counters are kept.
    ASSERT_EQ(0, b.DeliverRecordedData());
    ASSERT_EQ(1u, t.blocks.size());
    EXPECT_EQ(160u, t.blocks[0].samples);
}

TEST(AudioDeviceBuffer, DeliveryRulesMicLevelAndDelays)
{
    wexo::test::apm::TraceLines trace(kTraceWarning);
    AudioDeviceBuffer b;
    FakeTransport t;
    const auto in = ramp(160);
    EXPECT_EQ(-1, b.DeliverRecordedData());  // no format
    b.SetRecordingSampleRate(16000);
    b.SetRecordingChannels(1);
    ASSERT_EQ(0, b.SetRecordedBuffer(in.data(), 160));
    EXPECT_EQ(0, b.DeliverRecordedData());  // no transport: warning, 0
    b.RegisterAudioCallback(&t);

    b.SetCurrentMicLevel(120);
    // The fake writes this value to the transport's mic-level output during the next delivery.
    // NewMicLevel must then return 200, while the transport itself was told the current level,
    // 120.
    t.micLevelToSet = 200;
    // The delay passed on is the sum of the first two arguments, 200 + 100 = 300. That is the
    // largest sum that gives no warning; 200 + 101 = 301 further down does.
    b.SetVQEData(200, 100, 0);
    ASSERT_EQ(0, b.DeliverRecordedData());
    EXPECT_EQ(200u, b.NewMicLevel());
    EXPECT_EQ(300u, t.blocks.back().delay);
    EXPECT_EQ(120u, t.blocks.back().micLevel);
    // With -1 the fake leaves the mic-level output alone, so 55 is never offered.
    // DeliverRecordedData still returns 0: a failing transport is not a failure of the delivery
    // call.
    t.recordResult = -1;
    t.micLevelToSet = 55;
    ASSERT_EQ(0, b.DeliverRecordedData());
    EXPECT_EQ(200u, b.NewMicLevel());  // failure keeps the previous level
    t.recordResult = 0;
    // On success the fake writes this 0, so the stored level moves from 200 to 0 and is not held
    // over from the earlier delivery.
    t.micLevelToSet = 0;
    b.SetVQEData(200, 101, 0);
    ASSERT_EQ(0, b.DeliverRecordedData());
    EXPECT_EQ(0u, b.NewMicLevel());  // untouched out-value counts as 0

    auto lines = trace.drain();
    // Comes from the one delivery made before a transport was registered; the later ones must not
    // add to it.
    EXPECT_EQ(1u, trace.count(lines, "failed to deliver recorded data (AudioTransport does not exist)"));
    EXPECT_EQ(1u, trace.count(lines, "too long delay (play:200 rec:101)"));
    EXPECT_EQ(0u, trace.count(lines, "too long delay (play:200 rec:100)"));
}

TEST(AudioDeviceBuffer, PlayoutFailuresGiveSilenceNotStaleAudio)
{
    AudioDeviceBuffer b;
    FakeTransport t;
    int16_t out[960] = {};
    EXPECT_EQ(-1, b.RequestPlayoutData(160));  // no format
    b.SetPlayoutSampleRate(48000);
    b.SetPlayoutChannels(2);
    // Still no transport at this point, but a missing transport gives 0, as the end of this test
    // shows. The -1 therefore comes from the size: 961 stereo samples need 3,844 bytes.
    EXPECT_EQ(-1, b.RequestPlayoutData(961));
    b.RegisterAudioCallback(&t);
    // Request and fetch both count samples per channel. 480 stereo samples fill all 960 values of
    // out, and the fake's counter starts at 1, so the last value is 960.
    ASSERT_EQ(480, b.RequestPlayoutData(480));
    ASSERT_EQ(480, b.GetPlayoutData(out));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(960, out[959]);

    // The fake writes its counter into the audio buffer even when it returns -1, here 961 to 1920.
    // Zeros below therefore prove that data from a failed request is thrown away.
    t.playResult = -1;
    b.RequestPlayoutData(480);
    ASSERT_EQ(480, b.GetPlayoutData(out));
    for (int16_t s : out)
        ASSERT_EQ(0, s);

    t.playResult = 0;
    // A good request first refills the block with non-zero audio. Without it, the silence checked
    // after the transport is removed could simply be left over from the failed request above.
    b.RequestPlayoutData(480);
    b.RegisterAudioCallback(nullptr);
    EXPECT_EQ(0, b.RequestPlayoutData(480));
    ASSERT_EQ(480, b.GetPlayoutData(out));
    for (int16_t s : out)
        ASSERT_EQ(0, s);
}

TEST(AudioDeviceBuffer, RawFilesHoldEveryBlockAndSwitchFiles)
{
    wexo::test::TempDir dir;
    AudioDeviceBuffer b;
    FakeTransport t;
    b.RegisterAudioCallback(&t);
    b.SetRecordingSampleRate(16000);
    b.SetRecordingChannels(1);
    b.SetPlayoutSampleRate(16000);
    b.SetPlayoutChannels(1);
    const std::string in1 = dir.path() + "/in1.pcm", in2 = dir.path() + "/in2.pcm", out = dir.path() + "/out.pcm";
    // The parent directory does not exist, so opening fails; the next start must work despite
    // that.
    EXPECT_EQ(-1, b.StartInputFileRecording((dir.path() + "/missing/x.pcm").c_str()));
    ASSERT_EQ(0, b.StartInputFileRecording(in1.c_str()));
    ASSERT_EQ(0, b.StartOutputFileRecording(out.c_str()));
    // Ten blocks of 160 samples running from -800 to 799, so the files are checked with negative
    // and positive values.
    const auto in = ramp(1600, -800);
    ASSERT_EQ(0, b.SetRecordedBuffer(in.data(), 160));
    // Starts the second file without stopping the first. Block 0 must be alone in in1 and blocks 1
    // to 9 in in2, with nothing lost or doubled at the switch.
    ASSERT_EQ(0, b.StartInputFileRecording(in2.c_str()));
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(0, b.SetRecordedBuffer(in.data() + 160 * i, 160));
    int16_t block[160];
    // Five blocks of 160 samples take the fake's counter from 1 to 800, the series expected in the
    // output file.
    for (int i = 0; i < 5; ++i) {
        b.RequestPlayoutData(160);
        b.GetPlayoutData(block);
    }
    // Both recordings are stopped before sox reads the files, so the reads see finished files.
    b.StopInputFileRecording();
    b.StopOutputFileRecording();

    // sox reads the raw files as 16 kHz mono 16-bit PCM.
    auto soxRead = [](const std::string& path) {
        // Raw files carry no header, so rate, sample type and channel count must be given here and
        // must match the buffer's settings above. The output takes the same format, so the samples
        // pass through unconverted.
        auto r = wexo::test::runOracle("sox -q -t raw -r 16000 -e signed -b 16 -c 1 " + path + " -t raw -");
        std::vector<int16_t> v(r.out.size() / 2);
        memcpy(v.data(), r.out.data(), v.size() * 2);
        return v;
    };
    EXPECT_EQ(std::vector<int16_t>(in.begin(), in.begin() + 160), soxRead(in1));
    EXPECT_EQ(std::vector<int16_t>(in.begin() + 160, in.end()), soxRead(in2));
    auto played = soxRead(out);
    ASSERT_EQ(800u, played.size());
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(i + 1, played[i]);
}

} // namespace
} // namespace ruvedor
