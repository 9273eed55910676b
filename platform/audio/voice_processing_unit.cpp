#include "platform/audio/voice_processing_unit.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/audio/alsa_back_end.h"

namespace wexo::platform {

namespace {

std::mutex g_configMu;
VirtualAudioConfig g_virtual;
std::string g_alsaDevice;  // empty: virtual back end
SpeakerSink g_alsaSpeaker;
std::atomic<int> g_unitsAlive{0};
std::mutex g_stepMu;
AudioBackEnd* g_stepTarget = nullptr;

// Cycles of the configured frame counts, paced in real time on a thread of
// its own or run one by one through step().
class VirtualBackEnd : public AudioBackEnd {
public:
    explicit VirtualBackEnd(VirtualAudioConfig config)
        : config_(std::move(config)), reversed_(config_.echoResponse.rbegin(), config_.echoResponse.rend())
    {
    }
    ~VirtualBackEnd() override { stop(); }

    int start(VoiceProcessingUnit& unit, double rate) override
    {
        unit_ = &unit;
        rate_ = static_cast<int>(rate);
        stopping_ = false;
        if (config_.realTime && !config_.callbacksStall)
            thread_ = std::thread([this] { loop(); });
        if (!config_.realTime) {
            std::lock_guard<std::mutex> l(g_stepMu);
            g_stepTarget = this;
        }
        return 0;
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> l(g_stepMu);
        if (g_stepTarget == this)
            g_stepTarget = nullptr;
    }

    int fetch(int16_t* out, uint32_t frames) override
    {
        if (config_.microphone)
            config_.microphone(out, frames, rate_);
        else
            std::memset(out, 0, frames * sizeof(int16_t));
        if (!config_.echoResponse.empty())
            addEcho(out, frames);
        if (config_.record)
            append(config_.record->mic, config_.record->micStartNs, out, frames);
        return 0;
    }

    bool step() override
    {
        if (config_.callbacksStall)
            return false;
        cycle();
        return true;
    }

private:
    void cycle()
    {
        const int frames = config_.framesPerCycle.empty()
                               ? 1024
                               : config_.framesPerCycle[next_++ % config_.framesPerCycle.size()];
        if (frames <= 0)
            return;
        // With an echo path the speaker block is rendered first, so that it
        // and the microphone block cover the same interval and any delay
        // from 0 up is heard exactly.
        const bool echo = !config_.echoResponse.empty();
        if (unit_->inputEnabled() && !echo)
            unit_->runInput(static_cast<uint32_t>(frames));
        if (unit_->outputEnabled()) {
            const AudioStreamFormat& f = unit_->format(VoiceProcessingUnit::kInput);
            const bool isFloat = f.bitsPerChannel == 32;
            const uint32_t bytes = static_cast<uint32_t>(frames) * (isFloat ? 4 : 2);
            speakerBuf_.assign(bytes, 0);
            unit_->runRender(speakerBuf_.data(), static_cast<uint32_t>(frames), bytes);
            if (config_.speaker)
                config_.speaker(speakerBuf_.data(), static_cast<size_t>(frames), rate_, isFloat);
            played(speakerBuf_.data(), static_cast<uint32_t>(frames), isFloat);
        } else if (echo) {
            silent(static_cast<uint32_t>(frames));
        }
        if (unit_->inputEnabled() && echo)
            unit_->runInput(static_cast<uint32_t>(frames));
        now_ += static_cast<uint64_t>(frames);
    }

    void loop()
    {
        if (config_.realTimePriority) {
            sched_param param{};
            param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0 && config_.realTimeDenied)
                config_.realTimeDenied->store(true);
        }
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now();
        std::unique_lock<std::mutex> l(mu_);
        const int first = config_.framesPerCycle.empty() ? 1024 : config_.framesPerCycle[0];
        if (config_.cyclePhaseFrames >= 0 && first > 0 && rate_ > 0) {
            const int64_t period = int64_t{first} * 1000000000 / rate_;
            const int64_t phase = int64_t{config_.cyclePhaseFrames % first} * 1000000000 / rate_;
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            due = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::nanoseconds(alignedCycleStartNs(now, period, phase))));
            if (cv_.wait_until(l, due, [this] { return stopping_; }))
                return;
        }
        while (!stopping_) {
            l.unlock();
            const size_t before = next_;
            // The device's clock is this schedule, which a late thread catches
            // up on: its streams start at the cycle's instant on it, not when
            // the thread got to the cycle.
            cycleNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            cycle();
            const int frames = config_.framesPerCycle.empty()
                                   ? 1024
                                   : config_.framesPerCycle[before % config_.framesPerCycle.size()];
            due += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / (rate_ > 0 ? rate_ : 48000));
            l.lock();
            cv_.wait_until(l, due, [this] { return stopping_; });
        }
    }

    static int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void append(std::vector<int16_t>& to, int64_t& startNs, const int16_t* samples, uint32_t n)
    {
        std::lock_guard<std::mutex> l(config_.record->mu);
        config_.record->rate = rate_;
        if (startNs < 0)
            startNs = cycleNs_ >= 0 ? cycleNs_ : nowNs();
        to.insert(to.end(), samples, samples + n);
    }

    // The speaker's samples of this cycle: into the echo history and the
    // record.
    void played(const uint8_t* data, uint32_t frames, bool isFloat)
    {
        if (config_.echoResponse.empty() && !config_.record)
            return;
        played16_.resize(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            float v;
            if (isFloat) {
                float f;
                std::memcpy(&f, data + 4 * i, 4);
                v = f * 32768.0f;
            } else {
                int16_t x;
                std::memcpy(&x, data + 2 * i, 2);
                v = x;
            }
            v = std::clamp(v, -32768.0f, 32767.0f);
            played16_[i] = static_cast<int16_t>(v);
        }
        if (!config_.echoResponse.empty())
            remember(played16_.data(), frames);
        if (config_.record)
            append(config_.record->speaker, config_.record->speakerStartNs, played16_.data(), frames);
    }

    // A cycle in which the speaker does not play: silence on the echo path.
    void silent(uint32_t frames)
    {
        played16_.assign(frames, 0);
        remember(played16_.data(), frames);
    }

    // The speaker's samples at device time now_ .. now_ + frames.
    void remember(const int16_t* samples, uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i)
            history_.push_back(samples[i]);
        // Keep what the longest path still reaches.
        const size_t keep = config_.echoResponse.size() + delaySamples() + 8192;
        if (history_.size() > 2 * keep) {
            const size_t drop = history_.size() - keep;
            history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
            historyStart_ += drop;
        }
    }

    size_t delaySamples() const
    {
        return static_cast<size_t>(std::max(0, config_.echoDelayMs)) * static_cast<size_t>(rate_) / 1000;
    }

    // The microphone sample at device time t hears
    // sum_k h[k] * speaker[t - delay - k]; the speaker before it started
    // (or long gone) counts as silence.
    void addEcho(int16_t* out, uint32_t frames)
    {
        const int64_t taps = static_cast<int64_t>(reversed_.size());
        const int64_t delay = static_cast<int64_t>(delaySamples());
        const int64_t have = static_cast<int64_t>(historyStart_ + history_.size());
        for (uint32_t i = 0; i < frames; ++i) {
            const int64_t newest = static_cast<int64_t>(now_ + i) - delay;  // speaker time for k = 0
            const int64_t kMin = std::max<int64_t>(0, newest - have + 1);
            const int64_t kMax = std::min<int64_t>(taps - 1, newest - static_cast<int64_t>(historyStart_));
            // With the response reversed both run forward: h[k] is
            // reversed_[taps - 1 - k] against the speaker at newest - k.
            double acc = 0;
            if (kMin <= kMax) {
                const int64_t from = taps - 1 - kMax;
                acc = dot(reversed_.data() + from,
                          history_.data() + (newest - taps + 1 + from - static_cast<int64_t>(historyStart_)),
                          static_cast<size_t>(kMax - kMin + 1));
            }
            const double v = std::clamp(out[i] + acc, -32768.0, 32767.0);
            out[i] = static_cast<int16_t>(std::lrint(v));
        }
    }

    // Four partial sums: a single one makes each tap wait for the last, and
    // a room of 150 ms at 48 kHz then costs the unit's thread half of its
    // cycle, so a slowed core makes it miss its deadlines.
    static double dot(const float* a, const float* b, size_t n)
    {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        size_t j = 0;
        for (; j + 4 <= n; j += 4) {
            s0 += static_cast<double>(a[j]) * b[j];
            s1 += static_cast<double>(a[j + 1]) * b[j + 1];
            s2 += static_cast<double>(a[j + 2]) * b[j + 2];
            s3 += static_cast<double>(a[j + 3]) * b[j + 3];
        }
        for (; j < n; ++j)
            s0 += static_cast<double>(a[j]) * b[j];
        return (s0 + s1) + (s2 + s3);
    }

    VirtualAudioConfig config_;
    std::vector<float> reversed_;  // the echo response, last tap first
    std::vector<float> history_;
    size_t historyStart_ = 0;  // device time of history_[0]
    uint64_t now_ = 0;          // device time (samples) of this cycle's start
    int64_t cycleNs_ = -1;      // real-time cycles: this cycle's instant (steady clock, ns); step(): -1
    std::vector<int16_t> played16_;
    VoiceProcessingUnit* unit_ = nullptr;
    int rate_ = 48000;
    size_t next_ = 0;
    std::vector<uint8_t> speakerBuf_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

int64_t alignedCycleStartNs(int64_t nowNs, int64_t periodNs, int64_t phaseNs)
{
    // Floor division: the clock's zero may lie after now on some clocks.
    int64_t k = nowNs / periodNs;
    if (nowNs % periodNs < 0)
        --k;
    int64_t t = k * periodNs + phaseNs;
    if (t < nowNs)
        t += periodNs;
    return t;
}

AudioFaults& VoiceProcessingUnit::faults()
{
    static auto* f = new AudioFaults();
    return *f;
}

void VoiceProcessingUnit::useVirtualBackEnd(const VirtualAudioConfig& config)
{
    std::lock_guard<std::mutex> l(g_configMu);
    g_virtual = config;
    g_alsaDevice.clear();
    g_alsaSpeaker = nullptr;
}

void VoiceProcessingUnit::useAlsaBackEnd(const std::string& device, SpeakerSink speaker)
{
    std::lock_guard<std::mutex> l(g_configMu);
    g_alsaDevice = device.empty() ? "default" : device;
    g_alsaSpeaker = std::move(speaker);
}

bool VoiceProcessingUnit::stepVirtual()
{
    std::lock_guard<std::mutex> l(g_stepMu);
    return g_stepTarget && g_stepTarget->step();
}

int VoiceProcessingUnit::unitsAlive() { return g_unitsAlive.load(); }

std::unique_ptr<VoiceProcessingUnit> VoiceProcessingUnit::create(int& status)
{
    status = faults().check("AudioComponentInstanceNew");
    if (status != 0)
        return nullptr;
    g_unitsAlive++;
    return std::unique_ptr<VoiceProcessingUnit>(new VoiceProcessingUnit());
}

VoiceProcessingUnit::~VoiceProcessingUnit()
{
    if (backEnd_)
        backEnd_->stop();
    g_unitsAlive--;
}

int VoiceProcessingUnit::enableIO(Scope scope, bool on)
{
    if (int code = faults().check("EnableIO"))
        return code;
    (scope == kOutput ? outputEnabled_ : inputEnabled_) = on;
    return 0;
}

int VoiceProcessingUnit::setRenderCallback(AudioRenderFn fn, void* context)
{
    if (int code = faults().check("SetRenderCallback"))
        return code;
    render_ = fn;
    renderContext_ = context;
    return 0;
}

int VoiceProcessingUnit::setShouldAllocateBuffer(bool on)
{
    if (int code = faults().check("ShouldAllocateBuffer"))
        return code;
    shouldAllocate_ = on;
    return 0;
}

int VoiceProcessingUnit::setInputCallback(AudioInputFn fn, void* context)
{
    if (int code = faults().check("SetInputCallback"))
        return code;
    input_ = fn;
    inputContext_ = context;
    return 0;
}

int VoiceProcessingUnit::setStreamFormat(Scope scope, const AudioStreamFormat& format)
{
    if (int code = faults().check("StreamFormat"))
        return code;
    formats_[scope] = format;
    return 0;
}

int VoiceProcessingUnit::setBypassVoiceProcessing(bool bypass)
{
    if (int code = faults().check("BypassVoiceProcessing"))
        return code;
    bypass_ = bypass;
    return 0;
}

int VoiceProcessingUnit::setVoiceProcessingAGC(bool on)
{
    if (int code = faults().check("VoiceProcessingEnableAGC"))
        return code;
    agc_ = on;
    return 0;
}

int VoiceProcessingUnit::initialize()
{
    if (int code = faults().check("AudioUnitInitialize"))
        return code;
    initialized_ = true;
    return 0;
}

int VoiceProcessingUnit::uninitialize()
{
    if (int code = faults().check("AudioUnitUninitialize"))
        return code;
    initialized_ = false;
    return 0;
}

int VoiceProcessingUnit::start()
{
    if (int code = faults().check("AudioOutputUnitStart"))
        return code;
    if (running_)
        return 0;
    std::string alsa;
    SpeakerSink alsaSpeaker;
    VirtualAudioConfig config;
    {
        std::lock_guard<std::mutex> l(g_configMu);
        alsa = g_alsaDevice;
        alsaSpeaker = g_alsaSpeaker;
        config = g_virtual;
    }
    const double rate = formats_[kOutput].sampleRate > 0 ? formats_[kOutput].sampleRate : 48000;
    if (alsa.empty())
        backEnd_ = std::make_unique<VirtualBackEnd>(config);
    else
        backEnd_ = makeAlsaBackEnd(alsa, std::move(alsaSpeaker));
    running_ = true;
    const int r = backEnd_->start(*this, rate);
    if (r != 0) {
        running_ = false;
        backEnd_.reset();
    }
    return r;
}

int VoiceProcessingUnit::stop()
{
    const int code = faults().check("AudioOutputUnitStop");
    if (backEnd_) {
        backEnd_->stop();
        backEnd_.reset();
    }
    running_ = false;
    return code;
}

int VoiceProcessingUnit::render(int16_t* data, uint32_t frames, uint32_t& bytes)
{
    if (int code = faults().check("AudioUnitRender"))
        return code;
    if (!backEnd_ || !inputEnabled_)
        return -1;
    bytes = frames * 2;
    return backEnd_->fetch(data, frames);
}

int VoiceProcessingUnit::runInput(uint32_t frames)
{
    return input_ ? input_(inputContext_, frames) : 0;
}

int VoiceProcessingUnit::runRender(void* data, uint32_t frames, uint32_t bytes)
{
    return render_ ? render_(renderContext_, data, frames, bytes) : 0;
}

} // namespace wexo::platform
