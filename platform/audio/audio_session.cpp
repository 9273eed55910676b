#include "platform/audio/audio_session.h"
#include "platform/appinfo/app_state.h"

#include "platform/notify/notification_center.h"

namespace wexo::platform {

const char* const kAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
const char* const kAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
const char* const kAudioSessionMediaServicesResetNotification = "AVAudioSessionMediaServicesWereResetNotification";
const char* const kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
const char* const kAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
const char* const kAudioSessionModeDefault = "AVAudioSessionModeDefault";
const char* const kAudioSessionModeVoiceChat = "AVAudioSessionModeVoiceChat";
const char* const kAudioSessionModeVideoChat = "AVAudioSessionModeVideoChat";
const char* const kAudioSessionPortBuiltInReceiver = "Receiver";
const char* const kAudioSessionPortBuiltInSpeaker = "Speaker";
const char* const kAudioSessionPortHeadphones = "Headphones";
const char* const kAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
const char* const kAudioSessionPortBluetoothLE = "BluetoothLE";
const char* const kAudioSessionPortBluetoothHFP = "BluetoothHFP";
const char* const kAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";

AudioSession& AudioSession::shared()
{
    static auto* s = new AudioSession();
    return *s;
}

int AudioSession::setCategory(const std::string& category, const std::string& mode, uint32_t options)
{
    if (int code = faults_.check("setCategory"))
        return code;
    std::lock_guard<std::mutex> l(mu_);
    category_ = category;
    mode_ = mode;
    options_ = options;
    return 0;
}

int AudioSession::setPreferredSampleRate(double rate)
{
    if (int code = faults_.check("setPreferredSampleRate"))
        return code;
    std::lock_guard<std::mutex> l(mu_);
    preferred_ = rate;
    return 0;
}

int AudioSession::setActive(bool active, bool notifyOthers)
{
    if (int code = faults_.check("setActive"))
        return code;
    std::lock_guard<std::mutex> l(mu_);
    active_ = active;
    if (!active && notifyOthers)
        notified_++;
    return 0;
}

int AudioSession::overrideOutputAudioPort(bool speaker)
{
    if (int code = faults_.check("overrideOutputAudioPort"))
        return code;
    std::lock_guard<std::mutex> l(mu_);
    speakerOverride_ = speaker;
    return 0;
}

std::vector<std::string> AudioSession::currentOutputs() const
{
    std::lock_guard<std::mutex> l(mu_);
    // The receiver gives way to the speaker when asked; other ports (a headset) only to the override.
    const bool toSpeaker =
        speakerOverride_ || (category_ == kAudioSessionCategoryPlayAndRecord && (options_ & kAudioSessionDefaultToSpeaker) &&
                             !outputs_.empty() && outputs_[0] == kAudioSessionPortBuiltInReceiver);
    if (toSpeaker)
        return {kAudioSessionPortBuiltInSpeaker};
    return outputs_;
}

bool AudioSession::speakerOverride() const
{
    std::lock_guard<std::mutex> l(mu_);
    return speakerOverride_;
}

void AudioSession::setRouteOutputs(const std::vector<std::string>& outputs, int reason)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        outputs_ = outputs;
    }
    NotificationCenter::defaultCenter().post(kAudioSessionRouteChangeNotification,
                                             "{\"reason\":" + std::to_string(reason) + "}");
}

std::string AudioSession::category() const
{
    std::lock_guard<std::mutex> l(mu_);
    return category_;
}

std::string AudioSession::mode() const
{
    std::lock_guard<std::mutex> l(mu_);
    return mode_;
}

uint32_t AudioSession::options() const
{
    std::lock_guard<std::mutex> l(mu_);
    return options_;
}

double AudioSession::preferredSampleRate() const
{
    std::lock_guard<std::mutex> l(mu_);
    return preferred_;
}

double AudioSession::sampleRate() const
{
    std::lock_guard<std::mutex> l(mu_);
    return hardwareRate_;
}

bool AudioSession::isActive() const
{
    std::lock_guard<std::mutex> l(mu_);
    return active_;
}

int AudioSession::notifiedDeactivations() const
{
    std::lock_guard<std::mutex> l(mu_);
    return notified_;
}

void AudioSession::changeRoute(double newHardwareRate, int reason)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        hardwareRate_ = newHardwareRate;
    }
    NotificationCenter::defaultCenter().post(kAudioSessionRouteChangeNotification,
                                             "{\"reason\":" + std::to_string(reason) + "}");
}

void AudioSession::beginInterruption()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        active_ = false;
    }
    NotificationCenter::defaultCenter().post(kAudioSessionInterruptionNotification, "{\"type\":1}");
}

void AudioSession::endInterruption(bool shouldResume)
{
    NotificationCenter::defaultCenter().post(kAudioSessionInterruptionNotification,
                                             std::string("{\"type\":0,\"option\":") + (shouldResume ? "1" : "0") +
                                                 "}");
}

void AudioSession::resetMediaServices()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        active_ = false;
    }
    NotificationCenter::defaultCenter().post(kAudioSessionMediaServicesResetNotification, "");
}

void AudioSession::applicationDidBecomeActive()
{
    appBecomeActive();
}

void AudioSession::reset(double hardwareRate)
{
    faults_.clear();
    std::lock_guard<std::mutex> l(mu_);
    category_.clear();
    mode_.clear();
    options_ = 0;
    preferred_ = 0;
    hardwareRate_ = hardwareRate;
    active_ = false;
    notified_ = 0;
    outputs_ = {kAudioSessionPortBuiltInReceiver};
    speakerOverride_ = false;
}

} // namespace wexo::platform
