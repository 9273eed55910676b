// The ALSA back end against ALSA's own plugins, no sound card needed: a `file`
// PCM over `null` writes what is played to a raw file and reads the
// microphone from another. Checked: open, play, record, recovery after an
// xrun (no period lost or doubled), an unrecoverable stream, a PCM that does
// not exist.
#include "platform/audio/voice_processing_unit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <atomic>
#include <memory>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using wexo::platform::VoiceProcessingUnit;
using wexo::test::TempDir;

namespace {

constexpr int kRate = 16000;
constexpr size_t kMicFrames = 16000;

int16_t rampAt(size_t k) { return static_cast<int16_t>((k * 37) % 30011 - 15000); }

std::vector<int16_t> readRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// A test-local ALSA configuration: ALSA's own, then PCM "wexo_test" (asym:
// playback into played.raw, capture from mic.raw).
class AlsaPlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream mic(dir_.file("mic.raw"), std::ios::binary);
        for (size_t k = 0; k < kMicFrames; ++k) {
            const int16_t s = static_cast<int16_t>(-rampAt(k));
            mic.write(reinterpret_cast<const char*>(&s), 2);
        }
        mic.close();
        std::ofstream conf(dir_.file("asoundrc"));
        conf << "pcm.wexo_test {\n"
                "  type asym\n"
                "  playback.pcm { type file slave.pcm \"null\" format \"raw\" file \""
             << dir_.file("played.raw") << "\" }\n"
                "  capture.pcm { type file slave.pcm \"null\" format \"raw\" file \"/dev/null\" infile \""
             << dir_.file("mic.raw") << "\" }\n"
                "}\n";
        conf.close();
        const char* old = std::getenv("ALSA_CONFIG_PATH");
        if (old)
            savedPath_ = old;
        hadPath_ = old != nullptr;
        // A new path list makes ALSA read its configuration again.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir_.file("asoundrc")).c_str(), 1);
        VoiceProcessingUnit::faults().clear();
    }

    void TearDown() override
    {
        unit_.reset();
        VoiceProcessingUnit::faults().clear();
        VoiceProcessingUnit::useVirtualBackEnd({});
        if (hadPath_)
            setenv("ALSA_CONFIG_PATH", savedPath_.c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
    }

    // A unit playing a ramp and recording the microphone through `pcm`.
    int startUnit(const std::string& pcm, bool input, bool output)
    {
        VoiceProcessingUnit::useAlsaBackEnd(pcm, [this](const void* s, size_t n, int rate, bool isFloat) {
            std::lock_guard<std::mutex> l(mu_);
            EXPECT_EQ(rate, kRate);
            EXPECT_FALSE(isFloat);
            auto* p = static_cast<const int16_t*>(s);
            sunk_.insert(sunk_.end(), p, p + n);
        });
        int status = 0;
        unit_ = VoiceProcessingUnit::create(status);
        EXPECT_EQ(status, 0);
        wexo::platform::AudioStreamFormat f;
        f.sampleRate = kRate;
        f.bitsPerChannel = 16;
        f.channelsPerFrame = 1;
        EXPECT_EQ(unit_->setStreamFormat(VoiceProcessingUnit::kOutput, f), 0);
        EXPECT_EQ(unit_->setStreamFormat(VoiceProcessingUnit::kInput, f), 0);
        EXPECT_EQ(unit_->enableIO(VoiceProcessingUnit::kInput, input), 0);
        EXPECT_EQ(unit_->enableIO(VoiceProcessingUnit::kOutput, output), 0);
        unit_->setRenderCallback(&AlsaPlugins::render, this);
        unit_->setInputCallback(&AlsaPlugins::input, this);
        EXPECT_EQ(unit_->initialize(), 0);
        return unit_->start();
    }

    static int render(void* ctx, void* data, uint32_t frames, uint32_t bytes)
    {
        auto* self = static_cast<AlsaPlugins*>(ctx);
        EXPECT_EQ(bytes, frames * 2);
        auto* out = static_cast<int16_t*>(data);
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = rampAt(self->rendered_ + i);
        self->rendered_ += frames;
        return 0;
    }

    static int input(void* ctx, uint32_t frames)
    {
        auto* self = static_cast<AlsaPlugins*>(ctx);
        std::vector<int16_t> buf(frames);
        uint32_t bytes = 0;
        EXPECT_EQ(self->unit_->render(buf.data(), frames, bytes), 0);
        EXPECT_EQ(bytes, frames * 2);
        self->recorded_.insert(self->recorded_.end(), buf.begin(), buf.end());
        self->recordedFrames_ += frames;
        if (self->xrunAfter_ && self->recordedFrames_ >= self->xrunAfter_) {
            // Both streams are running by now: the next two calls of each fail as after an xrun.
            VoiceProcessingUnit::faults().fail("snd_pcm_writei", 2, -EPIPE);
            VoiceProcessingUnit::faults().fail("snd_pcm_readi", 2, -EPIPE);
            self->xrunAfter_ = 0;
        }
        return 0;
    }

    // Runs until `frames` were recorded and, when `played`, played; then stops.
    void runUntil(size_t frames, bool input, bool played)
    {
        ASSERT_EQ(startUnit("wexo_test", input, true), 0);
        ASSERT_TRUE(unit_->running());
        EXPECT_TRUE(wexo::test::waitFor([&] {
            return (!played || rendered_ >= frames) && (!input || recordedFrames_ >= frames);
        }));
        EXPECT_EQ(unit_->stop(), 0);
    }

    // The file holds the ramp from its start, every rendered period once, and
    // the speaker's copy is what the file got.
    void expectPlayedRamp()
    {
        const std::vector<int16_t> played = readRaw(dir_.file("played.raw"));
        ASSERT_GE(played.size(), 8000u);
        ASSERT_LE(played.size(), rendered_.load());
        for (size_t k = 0; k < played.size(); ++k)
            ASSERT_EQ(played[k], rampAt(k)) << "frame " << k;
        std::lock_guard<std::mutex> l(mu_);
        EXPECT_EQ(sunk_, played);
    }

    void expectRecordedMic()
    {
        ASSERT_GE(recorded_.size(), 8000u);
        for (size_t k = 0; k < std::min(recorded_.size(), kMicFrames); ++k)
            ASSERT_EQ(recorded_[k], -rampAt(k)) << "frame " << k;
    }

    TempDir dir_;
    std::unique_ptr<VoiceProcessingUnit> unit_;
    std::atomic<size_t> rendered_{0};
    std::atomic<size_t> recordedFrames_{0};
    std::vector<int16_t> recorded_;  // back end's thread while running
    size_t xrunAfter_ = 0;           // frames recorded before the xruns; 0: none
    std::mutex mu_;
    std::vector<int16_t> sunk_;
    std::string savedPath_;
    bool hadPath_ = false;
};

} // namespace

TEST_F(AlsaPlugins, PlaysAndRecordsThroughFilePcms)
{
    runUntil(8000, true, true);
    expectPlayedRamp();
    expectRecordedMic();
}

TEST_F(AlsaPlugins, RecoversFromXrunsWithoutLosingAPeriod)
{
    xrunAfter_ = 4000;
    runUntil(8000, true, true);
    EXPECT_EQ(xrunAfter_, 0u);
    expectPlayedRamp();
    expectRecordedMic();
}

TEST_F(AlsaPlugins, ClosesAStreamThatCannotRecover)
{
    // Playback fails for good after its first period; capture goes on alone.
    VoiceProcessingUnit::faults().fail("snd_pcm_writei", -1, -EBADFD);
    runUntil(8000, true, false);
    EXPECT_EQ(VoiceProcessingUnit::faults().calls("snd_pcm_writei"), 1);
    EXPECT_EQ(rendered_.load(), kRate / 100u);
    EXPECT_TRUE(readRaw(dir_.file("played.raw")).empty());
    expectRecordedMic();
}

TEST_F(AlsaPlugins, RefusesAPcmThatDoesNotExist)
{
    EXPECT_NE(startUnit("wexo_no_such_pcm", true, true), 0);
    EXPECT_FALSE(unit_->running());
}
