#include "platform/audio/alsa_back_end.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace wexo::platform {

namespace {

snd_pcm_t* openPcm(const std::string& device, snd_pcm_stream_t stream, unsigned rate, snd_pcm_uframes_t period)
{
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    // 16-bit mono, about four periods of latency.
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                 static_cast<unsigned>(period * 4 * 1000000 / rate));
    if (err < 0) {
        std::fprintf(stderr, "alsa: %s %s: %s\n", device.c_str(),
                     stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture", snd_strerror(err));
        if (pcm)
            snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaBackEnd : public AudioBackEnd {
public:
    AlsaBackEnd(std::string device, SpeakerSink speaker) : device_(std::move(device)), speaker_(std::move(speaker)) {}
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
        closePcm(play_);
        closePcm(capture_);
    }

    static void closePcm(snd_pcm_t*& pcm)
    {
        if (pcm)
            snd_pcm_close(pcm);
        pcm = nullptr;
    }

    // After an xrun the stream is prepared again and the call repeated; an
    // error that recovery cannot mend closes the stream (false).
    bool recover(snd_pcm_t*& pcm, snd_pcm_sframes_t err, const char* what)
    {
        const int r = snd_pcm_recover(pcm, static_cast<int>(err), 1);
        if (r >= 0)
            return true;
        std::fprintf(stderr, "alsa: %s %s: %s; stream closed\n", device_.c_str(), what, snd_strerror(r));
        closePcm(pcm);
        return false;
    }

    // Frames read into mic_, 0 when stopping or the stream closed.
    snd_pcm_uframes_t readPeriod()
    {
        while (capture_ && !stopping_) {
            const int fault = VoiceProcessingUnit::faults().check("snd_pcm_readi");
            const snd_pcm_sframes_t n = fault ? fault : snd_pcm_readi(capture_, mic_.data(), period_);
            if (n >= 0)
                return static_cast<snd_pcm_uframes_t>(n);
            if (!recover(capture_, n, "capture"))
                return 0;
        }
        return 0;
    }

    // Writes the whole period, the part an xrun refused included; gives the
    // frames written.
    snd_pcm_uframes_t writePeriod(const int16_t* samples)
    {
        snd_pcm_uframes_t done = 0;
        while (play_ && !stopping_ && done < period_) {
            const int fault = VoiceProcessingUnit::faults().check("snd_pcm_writei");
            const snd_pcm_sframes_t n = fault ? fault : snd_pcm_writei(play_, samples + done, period_ - done);
            if (n >= 0)
                done += static_cast<snd_pcm_uframes_t>(n);
            else if (!recover(play_, n, "playback"))
                break;
        }
        return done;
    }

    void loop()
    {
        std::vector<int16_t> spk(period_);
        while (!stopping_ && (capture_ || play_)) {
            if (capture_) {
                const snd_pcm_uframes_t n = readPeriod();
                if (n > 0)
                    unit_->runInput(static_cast<uint32_t>(n));
            }
            if (play_) {
                std::fill(spk.begin(), spk.end(), 0);
                unit_->runRender(spk.data(), static_cast<uint32_t>(period_), static_cast<uint32_t>(period_ * 2));
                const snd_pcm_uframes_t n = writePeriod(spk.data());
                if (speaker_ && n > 0)
                    speaker_(spk.data(), n, static_cast<int>(rate_), false);
            }
        }
    }

    std::string device_;
    SpeakerSink speaker_;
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

std::unique_ptr<AudioBackEnd> makeAlsaBackEnd(const std::string& device, SpeakerSink speaker)
{
    return std::make_unique<AlsaBackEnd>(device, std::move(speaker));
}

} // namespace wexo::platform
