#include "platform/audio/voice_processing_unit.h"

#include <chrono>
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
    explicit VirtualBackEnd(VirtualAudioConfig config) : config_(std::move(config)) {}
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
        if (unit_->inputEnabled())
            unit_->runInput(static_cast<uint32_t>(frames));
        if (unit_->outputEnabled()) {
            const AudioStreamFormat& f = unit_->format(VoiceProcessingUnit::kInput);
            const bool isFloat = f.bitsPerChannel == 32;
            const uint32_t bytes = static_cast<uint32_t>(frames) * (isFloat ? 4 : 2);
            speakerBuf_.assign(bytes, 0);
            unit_->runRender(speakerBuf_.data(), static_cast<uint32_t>(frames), bytes);
            if (config_.speaker)
                config_.speaker(speakerBuf_.data(), static_cast<size_t>(frames), rate_, isFloat);
        }
    }

    void loop()
    {
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now();
        std::unique_lock<std::mutex> l(mu_);
        while (!stopping_) {
            l.unlock();
            const size_t before = next_;
            cycle();
            const int frames = config_.framesPerCycle.empty()
                                   ? 1024
                                   : config_.framesPerCycle[before % config_.framesPerCycle.size()];
            due += std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / (rate_ > 0 ? rate_ : 48000));
            l.lock();
            cv_.wait_until(l, due, [this] { return stopping_; });
        }
    }

    VirtualAudioConfig config_;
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
