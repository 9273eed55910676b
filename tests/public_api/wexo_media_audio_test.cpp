// The media device's audio over the framework's voice-processing device and
// the virtual audio unit stepped by the test: the rates it opens at, a unit
// that fails, the speaker route with and without a headset, and the samples
// the app pushes and pulls itself.
#include "tests/public_api/media_device_fixture.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_api.h"

#include <cstring>
#include <random>

namespace media_device_test {

using wexo::platform::AudioSession;
using wexo::platform::VoiceProcessingUnit;

// Registers itself with the framework as the user of both audio callbacks, so microphone, speaker
// and app-fed blocks end up in two lists that mu guards. A test drives the device, then reads the
// blocks back by id through in() and out(). The output callback also fills the framework's buffer
// from a fixed pattern, which lets a test predict the samples it pulls.
class MediaDeviceAudio : public DeviceFixture {
protected:
    struct Block {
        // An output block records just the request: its samples stay empty and its delays and
        // drift are zero.
        std::string id;
        int rate, channels;
        std::vector<uint8_t> samples;
        int playDelay, recDelay, drift;
    };
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The samples are copied, since the tests compare them after the callback has returned.
        Zez_AudioInputAddCallback(this, [](void *user, const char *id, int rate, int channels, unsigned char *s,
                                           int len, int *, int play, int rec, int drift) {
            auto *self = static_cast<MediaDeviceAudio *>(user);
            std::lock_guard<std::mutex> l(self->mu);
            self->inputs.push_back({id, rate, channels, std::vector<uint8_t>(s, s + len), play, rec, drift});
        });
        Zez_AudioOutputAddCallback(this, [](void *user, const char *id, int rate, int channels, unsigned char *buf,
                                            int len) {
            auto *self = static_cast<MediaDeviceAudio *>(user);
            std::lock_guard<std::mutex> l(self->mu);
            self->outputs.push_back({id, rate, channels, {}, 0, 0, 0});
            // The pattern repeats every five bytes: byte 3 is 250 and byte 5 is 1 again. Five is
            // odd against two-byte samples, so neighbouring samples differ and a shifted or
            // swapped result shows.
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<unsigned char>(self->pattern[size_t(i) % self->pattern.size()]);
            return len;
        });
    }
    void TearDown() override
    {
        // The audio stops first, then the callbacks go: they hold a pointer to this fixture and
        // must not stay registered once it is destroyed.
        device->stopAudio();
        Zez_AudioInputRemoveCallback(this);
        Zez_AudioOutputRemoveCallback(this);
        DeviceFixture::TearDown();
    }
    std::vector<Block> in(const std::string &id) { return named(inputs, id); }
    std::vector<Block> out(const std::string &id) { return named(outputs, id); }
    // The list comes by reference so that it is read under mu; the copy returned can then be
    // checked without the lock.
    std::vector<Block> named(const std::vector<Block> &list, const std::string &id)
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<Block> o;
        for (auto &b : list)
            if (b.id == id)
                o.push_back(b);
        return o;
    }

    std::mutex mu;
    std::vector<Block> inputs, outputs;
    std::vector<uint8_t> pattern{1, 2, 3, 250, 7};
};

TEST_F(MediaDeviceAudio, VoiceIoOpensAtTheConfiguredRates)
{
    auto c = device->mediaConfig();
    c->audioInputSamplingRate = c->audioOutputSamplingRate = 16000;
    c->audioInputChannelNumber = c->audioOutputChannelNumber = 1;
    c->aecType = 2; // -1 to the framework
    ASSERT_TRUE(device->startAudio());
    EXPECT_TRUE(device->audioStart());
    EXPECT_EQ(lines("0=Zez_AudioOutputStart(VoiceIO, 16000, 1)").size(), 1u);
    // An aecType of 2 arrives here as the -1; the number before the equals sign is the call's
    // result.
    EXPECT_EQ(lines("0=Zez_AudioInputStart(VoiceIO, 16000, 1, -1, 0)").size(), 1u);
    EXPECT_EQ(logged("turn on the audio 0"), 1u);
    // The virtual unit moves when it is stepped, so without these steps the block lists below
    // could be empty.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(VoiceProcessingUnit::stepVirtual());
    // The session is asked for the rate; the unit runs at the one the hardware takes.
    EXPECT_DOUBLE_EQ(AudioSession::shared().preferredSampleRate(), 16000);
    const int hardware = static_cast<int>(AudioSession::shared().sampleRate());
    const auto mic = in("VoiceIO");
    ASSERT_FALSE(mic.empty());
    EXPECT_EQ(std::make_pair(mic[0].rate, mic[0].channels), std::make_pair(hardware, 1));
    // One mono block holds 160 frames of two bytes, 320 bytes in all.
    EXPECT_EQ(mic[0].samples.size(), 2u * 160);
    const auto spk = out("VoiceIO");
    ASSERT_FALSE(spk.empty());
    EXPECT_EQ(spk[0].rate, hardware);

    // Starting while already on answers true as well, but it is logged differently and asks
    // nothing more of the framework.
    EXPECT_TRUE(device->startAudio());
    EXPECT_EQ(logged("audio has been turned on"), 1u);
    EXPECT_EQ(lines("Zez_AudioInputStart(").size(), 1u); // no second request
    // After an audio device error the pair runs again.
    clearLines();
    device->restartAudio();
    EXPECT_EQ(logged("restart audio"), 1u);
    EXPECT_EQ(lines("0=Zez_AudioInputStart(VoiceIO, 16000, 1, -1, 0)").size(), 1u);
    EXPECT_TRUE(device->audioStart());
    EXPECT_TRUE(device->stopAudio());
    EXPECT_FALSE(device->audioStart());
    // One stop comes from restartAudio and one from stopAudio; the lines were cleared just before
    // the restart.
    EXPECT_EQ(lines("=Zez_AudioInputStopAll()").size(), 2u);
    EXPECT_EQ(logged("turn off audio"), 1u);
    // Stopping twice is no error: the answer stays true and just the log message differs.
    EXPECT_TRUE(device->stopAudio());
    EXPECT_EQ(logged("audio has been turned off"), 1u);
    device->restartAudio(); // nothing when stopped
    EXPECT_EQ(logged("restart audio"), 1u);
}

TEST_F(MediaDeviceAudio, AFailingUnitIsReported)
{
    VoiceProcessingUnit::faults().fail("AudioOutputUnitStart", -1, -50);
    EXPECT_FALSE(device->startAudio());
    EXPECT_FALSE(device->audioStart());
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice turn on the audio failed"), 1u);
    // After a failed start the audio counts as not started, so the speaker is refused with 7, as
    // before any start.
    EXPECT_EQ(device->enableSpeaker(true), 7);
    // Nothing is left half started: the next start asks afresh and runs.
    VoiceProcessingUnit::faults().clear();
    // Cleared so that the counts of one below belong to the second start alone.
    clearLines();
    EXPECT_TRUE(device->startAudio());
    EXPECT_EQ(lines("0=Zez_AudioOutputStart(VoiceIO, 0, 0)").size(), 1u);
    // With the configuration untouched, the rate and channel count go out as 0, and the default
    // aecType of 1 as 0 too.
    EXPECT_EQ(lines("0=Zez_AudioInputStart(VoiceIO, 0, 0, 0, 0)").size(), 1u);
}

TEST_F(MediaDeviceAudio, SpeakerRoutes)
{
    auto &session = AudioSession::shared();
    EXPECT_EQ(device->enableSpeaker(true), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice audio not start"), 1u);
    EXPECT_FALSE(device->isSpeakerOn());

    // The default is applied by startAudio, so it is set first. It stays on for the headset cases
    // below, which would prove nothing with the default off.
    device->mediaConfig()->defaultSpeakerOn = true;
    ASSERT_TRUE(device->startAudio());
    EXPECT_TRUE(device->speakerOn());
    EXPECT_TRUE(session.speakerOverride());
    EXPECT_TRUE(device->isSpeakerOn());
    EXPECT_EQ(device->getAudioOutputType(), wexo::platform::kAudioSessionPortBuiltInSpeaker);
    EXPECT_EQ(device->enableSpeaker(false), 0);
    EXPECT_FALSE(device->speakerOn());
    EXPECT_FALSE(device->isSpeakerOn());
    device->stopAudio();
    EXPECT_FALSE(device->speakerOn());

    // A headset keeps the speaker as it was, whatever the default says.
    for (const char *port : {wexo::platform::kAudioSessionPortHeadphones, wexo::platform::kAudioSessionPortBluetoothA2DP,
                             wexo::platform::kAudioSessionPortBluetoothHFP}) {
        // The route has to be in place before the start, because that is when the speaker default
        // is considered.
        session.setRouteOutputs({port}, 1);
        // Comparing call counts shows that the start does not even try the override, which a look
        // at speakerOn() alone could not tell.
        const int overrides = session.faults().calls("overrideOutputAudioPort");
        ASSERT_TRUE(device->startAudio()) << port;
        EXPECT_FALSE(device->speakerOn()) << port;
        EXPECT_EQ(session.faults().calls("overrideOutputAudioPort"), overrides) << port;
        EXPECT_EQ(device->getAudioOutputType(), port);
        // Without this stop the next port would find the audio already on and its start would do
        // nothing.
        device->stopAudio();
    }
}

TEST_F(MediaDeviceAudio, PushedAndPulledSamples)
{
    // 480 frames of two channels and two bytes are 1920 bytes. The generator's fixed seed gives
    // the same bytes on each run.
    std::vector<uint8_t> tenMs(480 * 2 * 2); // 48 kHz stereo
    std::mt19937 rng(9);
    for (auto &b : tenMs)
        b = static_cast<uint8_t>(rng());
    // 320 bytes are 160 mono frames of two bytes, 10 ms at 16 kHz.
    char pulled[320];
    // While the devices start by themselves the app has no say.
    EXPECT_EQ(device->inputCustomAudioData(tenMs.data(), tenMs.size(), 48000, 2, 10, 20, 1), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice inputCustomAudioData fail, have auto start audio input "
                         "device"),
              1u);
    EXPECT_EQ(device->getAudioOutputData(pulled, sizeof pulled, 16000, 1), 7);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoMediaDevice getAudioOutputData fail, have auto start audio output"),
              1u);

    auto c = device->mediaConfig();
    // With both flags off startAudio still succeeds, and the app may then push and pull; the same
    // calls answered 7 before.
    c->autoStartAudioInputDevice = c->autoStartAudioOutputDevice = false;
    ASSERT_TRUE(device->startAudio());
    EXPECT_TRUE(lines("Zez_AudioInputStart").empty());
    // Null data is refused with 2 even though the length given is not zero.
    EXPECT_EQ(device->inputCustomAudioData(nullptr, 10, 48000, 2, 0, 0, 0), 2);
    EXPECT_EQ(log->count("inputCustomAudioData fail, without data"), 1u);

    // Pushed: bit for bit, with the delays and drift, under "inputId".
    ASSERT_EQ(device->inputCustomAudioData(tenMs.data(), tenMs.size(), 48000, 2, 10, 20, 1), 0);
    auto got = in("inputId");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::make_tuple(got[0].rate, got[0].channels, got[0].playDelay, got[0].recDelay, got[0].drift),
              std::make_tuple(48000, 2, 10, 20, 1));
    EXPECT_TRUE(got[0].samples == tenMs);
    // Four channels reach the callbacks as the first one; the app's data stays as given.
    const std::vector<uint8_t> given = tenMs;
    // The same 1920 bytes read as four channels are 240 frames of eight bytes. Keeping two bytes
    // of each leaves 480, a quarter of the input.
    ASSERT_EQ(device->inputCustomAudioData(tenMs.data(), tenMs.size(), 48000, 4, 0, 0, 0), 0);
    EXPECT_TRUE(tenMs == given);
    got = in("inputId");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].channels, 1);
    ASSERT_EQ(got[1].samples.size(), tenMs.size() / 4);
    // Frame f starts at byte 2f in the result and at 8f in the input: frame 3 compares bytes 6 and
    // 7 with bytes 24 and 25.
    for (size_t f = 0; f < got[1].samples.size() / 2; ++f)
        ASSERT_EQ(memcmp(&got[1].samples[2 * f], &tenMs[8 * f], 2), 0) << f;

    // Pulled: what the output callback wrote, under "outputId".
    memset(pulled, 0, sizeof pulled);
    ASSERT_EQ(device->getAudioOutputData(pulled, sizeof pulled, 16000, 1), 0);
    const auto asked = out("outputId");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::make_pair(asked[0].rate, asked[0].channels), std::make_pair(16000, 1));
    // The cast matters where char is signed: 250 would otherwise read as -6. The last byte, 319,
    // is pattern[4], which is 7.
    for (size_t i = 0; i < sizeof pulled; ++i)
        ASSERT_EQ(uint8_t(pulled[i]), pattern[i % pattern.size()]) << i;
    EXPECT_EQ(device->getAudioOutputData(nullptr, 10, 16000, 1), 2);
}

} // namespace media_device_test
