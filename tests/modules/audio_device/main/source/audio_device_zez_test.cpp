// wexo:sanitize
// Media-framework audio device: framework blocks of any size become exact
// 10 ms blocks with the extra record delays; playout serves any request size
// from whole blocks; secondary inputs are resampled (checked against sox).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "modules/audio_device/main/source/audio_device_impl.h"
#include "modules/audio_device/main/source/audio_device_zez.h"
#include "tests/modules/audio_device/main/source/audio_transport_fake.h"
#include "tests/modules/audio_device/main/source/fake_zez_audio_api.h"
#include "tests/modules/signal_processing/audio_oracles.h"

namespace ruvedor {
namespace audio_device_zez_test {

namespace {

using wexo::test::adm::FakeTransport;
using wexo::test::adm::FakeZezAudio;

// No test here moves this clock, so results that depend on time come from a clock standing still
// at 5,000 ms.
std::atomic<int64_t> g_ms{5000};
int64_t FakeMs() { return g_ms.load(); }

// Fixture for the real device behind the module, with the framework and the transport faked.
// TearDown stops both directions even if a test started neither, and releases the module while
// both fakes, being members, still exist.
class ZezDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioDeviceZez::SetClock(FakeMs);
        adm = CreateAudioDeviceModule(7, AudioDeviceModule::kPlatformDefaultAudio);
        adm->AddRef();
        adm->RegisterAudioCallback(&transport);
        ASSERT_EQ(0, adm->Init());
    }
    void TearDown() override
    {
        adm->StopRecording();
        adm->StopPlayout();
        adm->Terminate();
        adm->Release();
        AudioDeviceZez::SetClock(nullptr);
    }
    // A failing ASSERT leaves this helper but not the calling test. The last check makes sure that
    // the device registered its microphone callback; without it micData would silently do nothing.
    void startRecording()
    {
        ASSERT_EQ(0, adm->InitRecording());
        ASSERT_EQ(0, adm->StartRecording());
        ASSERT_TRUE(zez.mic);
    }
    void startPlayout()
    {
        ASSERT_EQ(0, adm->InitPlayout());
        ASSERT_EQ(0, adm->StartPlayout());
        ASSERT_TRUE(zez.spk);
    }
    FakeZezAudio zez;
    FakeTransport transport;
    AudioDeviceModule* adm = nullptr;
};

// Steps by 7 so that neighbouring samples differ clearly. Values wrap in 16 bits: index 4681 gives
// 32770, stored as -32766. Comparisons still work, as the expected data comes from the same
// vector.
std::vector<int16_t> ramp(size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(i * 7 + 3);
    return v;
}

TEST_F(ZezDeviceTest, RecordBlocksCarryAndExtraDelays)
{
    startRecording();
    // The text reads: device id, rate, channels, then the aec and agc flags side by side, both 0.
    EXPECT_EQ("in+ default 16000 1 00", zez.requests.at(0));
    // At 16 kHz a 10 ms block is 160 samples and a callback brings 512. The first gives 3 blocks
    // and leaves 32 samples; the second has 32 + 512 = 544, giving 3 more and leaving 64. Hence 6
    // blocks and 960 recorded samples, with 64 still held back.
    auto in = ramp(1024);  // two callbacks of 1,024 bytes
    zez.micData("VoiceIO", 16000, 1, in.data(), 1024);
    zez.micData("VoiceIO", 16000, 1, in.data() + 512, 1024);
    ASSERT_EQ(6u, transport.blocks.size());
    const uint32_t delays[] = {80, 70, 60, 70, 70, 60};  // 30 + 30 + extra
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(160u, transport.blocks[i].samples);
        EXPECT_EQ(16000u, transport.blocks[i].rate);
        EXPECT_EQ(delays[i], transport.blocks[i].delay) << i;
    }
    ASSERT_EQ(960u, transport.recorded.size());
    EXPECT_EQ(std::vector<int16_t>(in.begin(), in.begin() + 960), transport.recorded);
    char id[512];
    // The id is the one the callback brought, not the "default" that was requested.
    ASSERT_EQ(0, adm->GetCurrentRecordingDevice(id));
    EXPECT_STREQ("VoiceIO", id);
}

TEST_F(ZezDeviceTest, RecordPathIsBitExactAtAnyRateAndCallbackSize)
{
    // The callback sizes are chosen to miss block borders. With {1, 479, 960, 2, 341} at 48 kHz,
    // the first callback completes nothing, the second fills exactly one block of 480, and the
    // third brings two at once.
    struct Case {
        int rate;
        int channels;
        std::vector<int> frames;  // samples per channel of successive callbacks (cycled)
    } cases[] = {
        {8000, 1, {1024}},  {16000, 1, {441}},       {44100, 1, {341}},
        {48000, 1, {1024}}, {48000, 1, {1, 479, 960, 2, 341}}, {44100, 2, {441, 1024, 7}},
    };
    for (const Case& c : cases) {
        // The fixture's transport is shared by all rows, so its records are emptied and recording
        // restarted before each new format.
        transport.blocks.clear();
        transport.recorded.clear();
        adm->StopRecording();
        startRecording();
        const size_t total = static_cast<size_t>(c.rate) * c.channels;  // one second
        auto in = ramp(total);
        size_t pos = 0;
        for (size_t k = 0; pos < total; ++k) {
            // Counts values over all channels, while the table gives frames: 441 stereo frames are
            // 882 values and, two bytes each, 1,764 bytes in the callback. The last callback is
            // cut to what is left of the second.
            size_t n = static_cast<size_t>(c.frames[k % c.frames.size()]) * c.channels;
            n = std::min(n, total - pos);
            std::vector<int16_t> chunk(in.begin() + pos, in.begin() + pos + n);
            zez.micData("VoiceIO", c.rate, c.channels, chunk.data(), static_cast<int>(n * 2));
            pos += n;
        }
        const size_t block = static_cast<size_t>(c.rate / 100) * c.channels;
        // The rates in the table all divide by 100, so one second is exactly 100 blocks and the
        // whole input must come back.
        ASSERT_EQ(total / block * block, transport.recorded.size()) << c.rate;
        ASSERT_EQ(std::vector<int16_t>(in.begin(), in.begin() + transport.recorded.size()), transport.recorded)
            << c.rate << " " << c.frames[0];
        // Samples are counted per channel, so a 44.1 kHz block has 441 samples in stereo as well.
        for (const auto& b : transport.blocks)
            ASSERT_EQ(static_cast<uint32_t>(c.rate / 100), b.samples);
    }
}

TEST_F(ZezDeviceTest, PlayoutServesAnyRequestSizeFromWholeBlocks)
{
    startPlayout();
    EXPECT_EQ("out+ default 16000 1", zez.requests.at(0));
    bool stalled = false;
    ASSERT_EQ(0, adm->SpeakerMute(&stalled));
    EXPECT_TRUE(stalled);  // no callback since the start
    // Starts as "x" so that the empty id must have been written: before the first callback no
    // current device is known.
    char id[512] = "x";
    adm->GetCurrentPlayoutDevice(id);
    EXPECT_STREQ("", id);

    // A block at 48 kHz mono is 960 bytes. The first 1,024 bytes take 2 blocks and leave 896; the
    // next need 128 more, so 1 block, leaving 832; 40 bytes leave 792; 960 take 1 block and again
    // leave 792; 2,000 take 2 and leave 712; the last byte is served from those.
    struct Step {
        int bytes;
        int requests;  // blocks fetched by this callback
    } steps[] = {{1024, 2}, {1024, 1}, {40, 0}, {960, 1}, {2000, 2}, {1, 0}};
    std::vector<int16_t> played;
    int before = 0;
    for (const Step& s : steps) {
        // The fill pattern makes bytes that the device failed to write show up in the series check
        // below.
        std::vector<uint8_t> buf(s.bytes, 0xAB);
        ASSERT_EQ(s.bytes, zez.spkFill("VoiceIO", 48000, 1, buf.data(), s.bytes));
        EXPECT_EQ(s.requests, transport.playRequests - before) << s.bytes;
        before = transport.playRequests;
        // Joins byte pairs, low byte first. The one-byte step adds no sample and has to stay last,
        // because an odd size earlier would split the pairs of every later step.
        for (int i = 0; i + 1 < s.bytes; i += 2)
            played.push_back(static_cast<int16_t>(buf[i] | (buf[i + 1] << 8)));
    }
    // The transport plays a counter starting at 1, so an unbroken series across the 2,524 samples
    // proves that no carried byte was lost or repeated.
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(i + 1), played[i]) << i;
    adm->GetCurrentPlayoutDevice(id);
    EXPECT_STREQ("VoiceIO", id);
    ASSERT_EQ(0, adm->SpeakerMute(&stalled));
    EXPECT_FALSE(stalled);

    // 441 samples at 44.1 kHz: exactly one block, nothing carried.
    std::vector<uint8_t> buf(882);
    before = transport.playRequests;
    zez.spkFill("VoiceIO", 44100, 1, buf.data(), 882);
    zez.spkFill("VoiceIO", 44100, 1, buf.data(), 882);
    EXPECT_EQ(2, transport.playRequests - before);

    adm->StopPlayout();
    // The stall query works only while playout runs, and fails after the stop.
    EXPECT_EQ(-1, adm->SpeakerMute(&stalled));
    // Playout was requested as "default", but the stop names the device seen in the callbacks.
    EXPECT_EQ("out- VoiceIO", zez.requests.back());
}

TEST_F(ZezDeviceTest, PlayoutRefusesFormatsNoBlockCanCarry)
{
    startPlayout();
    std::vector<uint8_t> buf(64, 0xAB);
    // At 50 Hz, 10 ms hold less than one sample. At 192 kHz stereo they need 1,920 x 2 x 2 = 7,680
    // bytes, twice the 3,840-byte limit of the device buffer. Three and zero channels are refused
    // as well.
    for (auto [rate, ch] : {std::pair{50, 1}, {192000, 2}, {48000, 3}, {48000, 0}}) {
        EXPECT_EQ(0, zez.spkFill("VoiceIO", rate, ch, buf.data(), 64));
        // Although the call returns 0, the framework's buffer must have been overwritten with
        // silence, not left with its old content.
        for (uint8_t b : buf)
            ASSERT_EQ(0, b);
    }
    EXPECT_EQ(0, zez.spkFill(" hidden", 16000, 1, buf.data(), 64));  // leading blank: ignored
    EXPECT_EQ(0, zez.spkFill("", 16000, 1, buf.data(), 64));
}

TEST_F(ZezDeviceTest, MicLevelInputTakesOverAndFormerMainIsMixedIn)
{
    startRecording();
    // Constant signals make the mix easy to read: 1000 + 200 = 1200, whereas either input alone
    // gives 1000 or 200.
    std::vector<int16_t> a(160, 1000), b(160, 200);
    zez.micData("A", 16000, 1, a.data(), 320);  // main
    ASSERT_EQ(1u, transport.blocks.size());
    int level = 77;
    // Set before B's callback, because the transport answers during it. The level makes a round
    // trip: 77 goes in through the pointer and reaches the transport, and 150 comes back through
    // the same pointer.
    transport.micLevelToSet = 150;
    zez.micData("B", 16000, 1, b.data(), 320, &level);  // takes over: has a level
    ASSERT_EQ(2u, transport.blocks.size());
    EXPECT_EQ(77u, transport.blocks[1].micLevel);
    EXPECT_EQ(150, level);
    // A is now secondary: fed, then mixed into B's next blocks.
    for (int i = 0; i < 5; ++i) {
        // A is fed first so that its audio is waiting when B, now the main input, produces the
        // next block.
        zez.micData("A", 16000, 1, a.data(), 320);
        zez.micData("B", 16000, 1, b.data(), 320, &level);
    }
    // The count of secondary inputs is not part of the module interface, so the test casts down to
    // the implementation and its device.
    auto* dev = static_cast<AudioDeviceZez*>(static_cast<AudioDeviceModuleImpl*>(adm)->device());
    EXPECT_EQ(1u, dev->secondaryInputCount());
    EXPECT_EQ(1200, transport.recorded.back());
    // End of A: its converter goes.
    zez.micData("A", 16000, 1, nullptr, 0);
    EXPECT_EQ(0u, dev->secondaryInputCount());
}

TEST_F(ZezDeviceTest, SpecificDeviceIgnoresOtherInputs)
{
    // Must come before the start, since the chosen id is part of the start request checked below.
    ASSERT_EQ(0, adm->SetRecordingDevice("mic1"));
    startRecording();
    EXPECT_EQ("in+ mic1 16000 1 00", zez.requests.at(0));
    std::vector<int16_t> a(160, 1000);
    // Arrives first, which would make it the main input with the default device. With a chosen
    // device it must be dropped.
    zez.micData("other", 16000, 1, a.data(), 320);
    EXPECT_TRUE(transport.blocks.empty());
    zez.micData("mic1", 16000, 1, a.data(), 320);
    // Another format from the unwanted input must neither add a block nor create a converter for
    // mixing.
    zez.micData("other", 48000, 2, a.data(), 320);
    EXPECT_EQ(1u, transport.blocks.size());
    auto* dev = static_cast<AudioDeviceZez*>(static_cast<AudioDeviceModuleImpl*>(adm)->device());
    EXPECT_EQ(0u, dev->secondaryInputCount());
}

TEST_F(ZezDeviceTest, StereoSecondaryInputMatchesSoxMix)
{
    using namespace wexo::test::audio;
    ASSERT_TRUE(haveNumpy());
    startRecording();
    // The numpy script below has this length built in as n = 32000, two seconds at 16 kHz, so both
    // must change together.
    const int seconds = 2;
    // Main and secondary tones differ in frequency, and left and right differ in strength, so a
    // wrong mix or a lost channel shows in the fit.
    auto mainIn = sine(440, 16000, 16000 * seconds, 3000);
    auto left = sine(1000, 48000, 48000 * seconds, 8000);
    auto right = sine(1000, 48000, 48000 * seconds, 6000, 1.2);
    std::vector<int16_t> stereo(left.size() * 2);
    for (size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    // Main 16 kHz mono in 10 ms; the secondary in 1,024-frame callbacks at 48 kHz.
    size_t sp = 0;
    for (size_t m = 0; m + 160 <= mainIn.size(); m += 160) {
        std::vector<int16_t> blk(mainIn.begin() + m, mainIn.begin() + m + 160);
        // Passing a level pointer keeps this input the main one; the secondary passes none and so
        // cannot take over.
        int level = 0;
        zez.micData("VoiceIO", 16000, 1, blk.data(), 320, &level);
        // sp counts values, so 160 main samples stand for 160 x 3 x 2 = 960 secondary ones. The
        // first round sends 2,048 values, the second needs 1,920 and sends none, the third needs
        // 2,880 and sends again. The secondary thus keeps level with the main input or ahead of
        // it.
        while (sp < (m + 160) * 3 * 2 && sp < stereo.size()) {
            const size_t n = std::min<size_t>(2048, stereo.size() - sp);
            zez.micData("second", 48000, 2, stereo.data() + sp, static_cast<int>(n * 2));
            sp += n;
        }
    }
    // Mixing must not change the amount of audio: the main input alone sets the length.
    ASSERT_EQ(mainIn.size(), transport.recorded.size());

    // Reference: sox converts the stereo input to 16 kHz mono (channels averaged).
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("s.raw"), toBytes(stereo)));
    auto ref = wexo::test::runOracle("sox -q -t raw -r 48000 -e signed -b 16 -c 2 " + dir.file("s.raw") +
                                     " -t raw -r 16000 -e signed -b 16 -c 1 - remix 1v0.5,2v0.5 rate -v");
    ASSERT_EQ(0, ref.exitCode);
    // The script cuts this stream by position into main input, recorded mix and sox reference, so
    // the order matters.
    std::string input = toBytes(mainIn) + toBytes(transport.recorded) + ref.out;
    // The converter's delay is a phase shift of the tone: the reference and its
    // quadrature (FFT) fitted by least squares; the gain must stay near 1.
    auto r = runNumpy(
        "import sys, numpy as np\n"
        "d = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').astype(np.float64)\n"
        "n = 32000\n"
        "main, got, ref = d[:n], d[n:2*n], d[2*n:]\n"
        "R = np.fft.rfft(ref); q = np.fft.irfft(R * -1j, n)\n"
        "sl = slice(4000, 28000)\n"
        "a = (got - main)[sl]; B = np.stack([ref[sl], q[sl]], 1)\n"
        "c = np.linalg.lstsq(B, a, rcond=None)[0]; fit = B @ c\n"
        "print(10*np.log10(np.sum(fit*fit)/np.sum((a-fit)**2)), np.hypot(*c))\n",
        input);
    ASSERT_EQ(0, r.exitCode) << r.out;
    auto v = toDoubles(r.out);
    ASSERT_EQ(2u, v.size());
    // 30 dB means that what the fit cannot explain has at most a thousandth of the fitted signal's
    // power.
    EXPECT_GE(v[0], 30.0) << "SNR dB of the mixed secondary input against sox: " << r.out;
    EXPECT_NEAR(1.0, v[1], 0.06) << "gain against sox";
}

} // namespace

}  // namespace audio_device_zez_test
} // namespace ruvedor
