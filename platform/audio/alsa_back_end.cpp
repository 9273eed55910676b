#include "platform/audio/alsa_back_end.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace wexo::platform {

namespace {

snd_pcm_t* openPcm(const std::string& device, snd_pcm_stream_t stream, unsigned rate, snd_pcm_uframes_t period)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), stream, 0) < 0)
        return nullptr;
    // 16-bit mono, about four periods of latency.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                           static_cast<unsigned>(period * 4 * 1000000 / rate)) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaBackEnd : public AudioBackEnd {
public:
    explicit AlsaBackEnd(std::string device) : device_(std::move(device)) {}
    ~AlsaBackEnd() override { stop(); }

    int start(VoiceProcessingUnit& unit, double rate) override
    {
        unit_ = &unit;
        rate_ = static_cast<unsigned>(rate);
        period_ = rate_ / 100;
        if (unit.outputEnabled() && !(play_ = openPcm(device_, SND_PCM_STREAM_PLAYBACK, rate_, period_)))
            return -1;
        if (unit.inputEnabled() && !(capture_ = openPcm(device_, SND_PCM_STREAM_CAPTURE, rate_, period_))) {
            closeAll();
            return -1;
        }
        mic_.assign(period_, 0);
        stopping_ = false;
        thread_ = std::thread([this] { loop(); });
        return 0;
    }

    void stop() override
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        closeAll();
    }

    int fetch(int16_t* out, uint32_t frames) override
    {
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = i < mic_.size() ? mic_[i] : 0;
        return 0;
    }

private:
    void closeAll()
    {
        if (play_)
            snd_pcm_close(play_);
        if (capture_)
            snd_pcm_close(capture_);
        play_ = capture_ = nullptr;
    }

    void loop()
    {
        std::vector<int16_t> spk(period_);
        while (!stopping_) {
            if (capture_) {
                snd_pcm_sframes_t n = snd_pcm_readi(capture_, mic_.data(), period_);
                if (n < 0)
                    n = snd_pcm_recover(capture_, static_cast<int>(n), 1) < 0 ? 0 : 0;
                if (n > 0)
                    unit_->runInput(static_cast<uint32_t>(n));
            }
            if (play_) {
                unit_->runRender(spk.data(), static_cast<uint32_t>(period_), static_cast<uint32_t>(period_ * 2));
                snd_pcm_sframes_t n = snd_pcm_writei(play_, spk.data(), period_);
                if (n < 0)
                    snd_pcm_recover(play_, static_cast<int>(n), 1);
            }
            if (!capture_ && !play_)
                break;
        }
    }

    std::string device_;
    VoiceProcessingUnit* unit_ = nullptr;
    unsigned rate_ = 48000;
    snd_pcm_uframes_t period_ = 480;
    snd_pcm_t* play_ = nullptr;
    snd_pcm_t* capture_ = nullptr;
    std::vector<int16_t> mic_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<AudioBackEnd> makeAlsaBackEnd(const std::string& device)
{
    return std::make_unique<AlsaBackEnd>(device);
}

} // namespace wexo::platform
