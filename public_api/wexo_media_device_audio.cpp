// The media device's audio (the voice-processing device "VoiceIO", the
// speaker route, samples the app pushes and pulls itself) and its screen
// capture (in the app, or through the broadcast upload extension).
#include "public_api/wexo_media_device.h"

#include "platform/appinfo/app_info.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/wexo_text.h"
#include "public_api/wexo_utils.h"
#include "zez/ios/zez_api.h"

#include <limits.h>
#include <string.h>

namespace wexo::api {

// ---- audio ----

WexoAudioParam WexoMediaDevice::audioRequest(bool start)
{
    WexoAudioParam p;
    p.start = start;
    // A stop request carries only the start flag; the other fields keep their defaults and the
    // configuration is not read.
    if (!start)
        return p;
    // Takes mu_, so the caller must not hold it. As the configuration is read for every start,
    // changed settings apply from the next start or restart.
    const auto c = mediaConfig();
    p.inputDeviceId = std::string(kAudioDeviceId);
    p.outputDeviceId = std::string(kAudioDeviceId);
    p.aecType = c->aecType;
    p.agcMode = c->agcMode;
    p.inputSamplingRate = c->audioInputSamplingRate;
    p.outputSamplingRate = c->audioOutputSamplingRate;
    p.inputChannelNumber = c->audioInputChannelNumber;
    p.outputChannelNumber = c->audioOutputChannelNumber;
    p.autoStartAudioInputDevice = c->autoStartAudioInputDevice;
    p.autoStartAudioOutputDevice = c->autoStartAudioOutputDevice;
    return p;
}

bool WexoMediaDevice::startAudio()
{
    if (audioStart_.load()) {
        WexoLog::info(kTag, "audio has been turned on");
        return true;
    }
    // Read once before the start, so the log line and the route below use the same value.
    const bool speaker = mediaConfig()->defaultSpeakerOn;
    // Started only when the devices asked for are: a failed microphone is reported.
    if (!ZezEngine::shared().dealAudio(audioRequest(true)).succ) {
        WexoLog::error(kTag, "turn on the audio failed");
        ZezEngine::shared().dealAudio(audioRequest(false)); // no half-started pair
        return false;
    }
    // Must come before enableSpeaker, which refuses with 7 while this flag is false.
    audioStart_ = true;
    WexoLog::info(kTag, "turn on the audio %d", speaker);
    // With a headset connected the route is left alone, whatever the configured default is.
    if (!WexoUtils::isAnyHeadsetPortType()) {
        enableSpeaker(speaker);
        speakerOn_ = speaker;
    }
    return audioStart_.load();
}

bool WexoMediaDevice::stopAudio()
{
    if (!audioStart_.load()) {
        WexoLog::info(kTag, "audio has been turned off");
        return true;
    }
    // Done while audioStart_ is still true, since enableSpeaker would otherwise refuse and leave
    // the speaker on.
    enableSpeaker(false);
    ZezEngine::shared().dealAudio(audioRequest(false));
    WexoLog::info(kTag, "turn off audio");
    audioStart_ = false;
    speakerOn_ = false;
    audioInterrupt_ = false;
    return !audioStart_.load();
}

void WexoMediaDevice::restartAudio()
{
    // Restarting does not turn on audio that was off.
    if (!audioStart_.load())
        return;
    WexoLog::info(kTag, "restart audio");
    ZezEngine::shared().dealAudio(audioRequest(false));
    if (ZezEngine::shared().dealAudio(audioRequest(true)).succ) {
        // audioStart_ stayed true during the restart, so this call is accepted and brings back the
        // route last asked for.
        enableSpeaker(speakerOn_.load());
    } else {
        WexoLog::error(kTag, "turn on the audio failed");
        ZezEngine::shared().dealAudio(audioRequest(false));
        // After a failed restart the flags are the same as after stopAudio, so a later startAudio
        // makes a full new attempt.
        audioStart_ = false;
        speakerOn_ = false;
    }
    audioInterrupt_ = false;
}

bool WexoMediaDevice::isSpeakerOn()
{
    // Asks for the actual route, which can differ from speakerOn_, the last one requested. With
    // audio off the answer is false even if the system route is the speaker.
    return audioStart_.load() && WexoUtils::isSpeaker();
}

int64_t WexoMediaDevice::enableSpeaker(bool on)
{
    if (!audioStart_.load()) {
        WexoLog::error(kTag, "audio not start");
        return 7;
    }
    // Remembered so that restartAudio can apply it again.
    speakerOn_ = on;
    WexoUtils::setSpeaker(on);
    return 0;
}

std::string WexoMediaDevice::getAudioOutputType()
{
    return WexoUtils::getAudioOutputType();
}

int64_t WexoMediaDevice::inputCustomAudioData(const void *data, size_t length, int sampleRateHz, int channels,
                                              int playDelayMS, int recDelayMS, int clockDrift)
{
    // Checked first, so with an auto-started microphone the answer is 7 even when data is null.
    // The raw pointer spares the audio thread the lock; it needs no null test because init sets it
    // before publishing the device.
    if (configNow_.load(std::memory_order_acquire)->autoStartAudioInputDevice) {
        WexoLog::error(kTag, "inputCustomAudioData fail, have auto start audio input device");
        return 7;
    }
    if (!data) {
        WexoLog::error(kTag, "inputCustomAudioData fail, without data");
        return 2;
    }
    // The framework takes the length as an int, so a larger one would not survive the cast below.
    if (length > static_cast<size_t>(INT_MAX))
        return 7;
    // The framework's parameter is not const. With one or two channels it gets the app's own
    // buffer, without a copy.
    auto *samples = static_cast<unsigned char *>(const_cast<void *>(data));
    if (channels >= 3) {
        // The framework mixes more than two channels down in place: not in the app's data.
        thread_local std::vector<int16_t> copy;
        // Rounded up so that an odd length fits: 5 bytes need 3 samples, which is 6 bytes. The
        // vector belongs to the thread and keeps its capacity, so concurrent callers do not share
        // it and repeated calls seldom allocate.
        copy.resize((length + 1) / 2);
        memcpy(copy.data(), data, length);
        samples = reinterpret_cast<unsigned char *>(copy.data());
    }
    Zez_OnAudioInput(kCustomInputId, sampleRateHz, channels, samples, static_cast<int>(length), nullptr, playDelayMS,
                     recDelayMS, clockDrift);
    return 0;
}

int64_t WexoMediaDevice::getAudioOutputData(char *buffer, int length, int sampleRateHz, int channels)
{
    if (configNow_.load(std::memory_order_acquire)->autoStartAudioOutputDevice) {
        WexoLog::error(kTag, "getAudioOutputData fail, have auto start audio output");
        return 7;
    }
    // A length of 0 is let through; a negative one is answered like a missing buffer.
    if (!buffer || length < 0)
        return 2;
    Zez_OnAudioOutput(kCustomOutputId, sampleRateHz, channels, reinterpret_cast<unsigned char *>(buffer), length);
    return 0;
}

// ---- screen capture ----

std::vector<WexoMediaDeviceWindow> WexoMediaDevice::windows()
{
    std::vector<WexoMediaDeviceWindow> list;
    const int n = Zez_WindowGetCount();
    for (int i = 0; i < n; ++i) {
        char id[512], name[512];
        // A window that cannot be read is left out, so positions in the result may differ from the
        // framework's indexes.
        if (Zez_WindowGetName(i, id, name) != 0)
            continue;
        id[sizeof id - 1] = name[sizeof name - 1] = '\0';
        list.push_back({std::string(id), std::string(name)});
    }
    return list;
}

void WexoMediaDevice::setScreenCaptureProperty(int width, int height, int framerate)
{
    {
        // Only stored: a capture already running keeps its settings until it is started again.
        std::lock_guard<std::mutex> l(mu_);
        screenWidth_ = width;
        screenHeight_ = height;
        screenFramerate_ = framerate;
    }
    WexoLog::info(kTag, "setScreenCaptureProperty width:%d height:%d framerate:%d", width, height, framerate);
}

WexoText WexoMediaDevice::currentScreenshareWindowId()
{
    std::lock_guard<std::mutex> l(mu_);
    return currentScreenshareWindowId_;
}

void WexoMediaDevice::stopWindowCapture()
{
    WexoText id;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Taking and clearing the id in one locked step means that two calls cannot both close the
        // same window. The request itself is sent after the lock is released.
        id.swap(currentScreenshareWindowId_);
    }
    if (!id)
        return;
    WexoCameraParam p;
    p.type = 1;
    p.camera = id;
    ZezEngine::shared().dealCamera(p);
}

bool WexoMediaDevice::enableScreenCapture(bool enable)
{
    // Turning the capture off answers true even when nothing was being captured.
    if (!enable) {
        stopWindowCapture();
        return true;
    }
    // A running capture is closed first, so the new one starts with the latest size and rate and
    // its id does not overwrite one still open. If the new start fails, the old capture is gone
    // too.
    stopWindowCapture();
    const std::vector<WexoMediaDeviceWindow> list = windows();
    if (list.empty() || !list[0].windowId || list[0].windowId->empty()) {
        WexoLog::error(kTag, "screen window not found");
        return false;
    }
    WexoCameraParam p;
    p.type = 0;
    p.camera = list[0].windowId;
    {
        // The settings are copied under the lock so that the bridge can be called without it.
        std::lock_guard<std::mutex> l(mu_);
        p.framerate = screenFramerate_;
        p.width = screenWidth_;
        p.height = screenHeight_;
    }
    const bool ok = ZezEngine::shared().dealCamera(p).succ;
    if (ok) {
        std::lock_guard<std::mutex> l(mu_);
        // Recorded only on success, so after a failed start a later stop has no id and sends no
        // request.
        currentScreenshareWindowId_ = p.camera;
    }
    return ok;
}

WexoText WexoMediaDevice::currentScreenCaptureId()
{
    std::lock_guard<std::mutex> l(mu_);
    return currentScreenCaptureId_;
}

void WexoMediaDevice::setCurrentScreenCaptureId(const WexoText &id)
{
    std::lock_guard<std::mutex> l(mu_);
    currentScreenCaptureId_ = id;
}

bool WexoMediaDevice::takeCurrentScreenCaptureId()
{
    std::lock_guard<std::mutex> l(mu_);
    // The test and the clearing share one lock, so of two threads arriving together just one gets
    // true.
    const bool was = currentScreenCaptureId_.has_value();
    currentScreenCaptureId_.reset();
    return was;
}

bool WexoMediaDevice::enableScreenCapture(bool enable, const WexoText &appGroupId, const WexoText &preferredExtension)
{
    char os[64] = {0};
    Papp_GetOsVersion(os, sizeof os);
    WexoLog::info(kTag, "enableScreenCapture systemVersion=%s", os);
    const double version = osVersion();
    // These tests apply to turning the capture off as well as on.
    if (version < 12) {
        WexoLog::error(kTag, "enableScreenCapture off app not surport < iOS 12.0");
        return false;
    }
    // The version is read up to its second dot, so 13.0 and 13.0.1 both give exactly 13 and are
    // refused, while 13.1 passes.
    if (version == 13) {
        WexoLog::error(kTag, "enableScreenCapture off app not surport iOS 13.0");
        return false;
    }
    if (enable) {
        int framerate;
        {
            // Only the frame rate goes to the extension; the width and height set with it are used
            // by the in-app capture alone.
            std::lock_guard<std::mutex> l(mu_);
            framerate = screenFramerate_;
        }
        // The extension's signals are the group's: heard before it can send one.
        if (auto m = screenSharingManager(); m && appGroupId)
            m->observeGroup(*appGroupId);
        if (!ZezEngine::shared()
                 .startScreenAppExtension(std::string(kScreenCaptureVideoFileId), framerate, appGroupId,
                                          preferredExtension)
                 .succ) {
            WexoLog::error(kTag, "enableScreenCapture true callZezFuc fail");
            return false;
        }
        WexoLog::info(kTag, "enableScreenCapture enable=1.appGroupId=%s.preferredExtension=%s", textOrNull(appGroupId),
                      textOrNull(preferredExtension));
        // Set only after a successful start, as this id is what later entitles a stop to be
        // reported to the engine.
        setCurrentScreenCaptureId(std::string(kScreenCaptureVideoFileId));
        return true;
    }
    // The result decides the log line and the return value only: the id is cleared and the engine
    // told below even when this request fails.
    const bool ok = ZezEngine::shared().stopScreenAppExtension().succ;
    if (ok)
        WexoLog::info(kTag, "enableScreenCapture enable=0.appGroupId=%s.preferredExtension=%s", textOrNull(appGroupId),
                      textOrNull(preferredExtension));
    else
        WexoLog::error(kTag, "enableScreenCapture false callZezFuc fail");
    // One stop report, whoever clears the id first (the engine on the extension's close, or here).
    if (takeCurrentScreenCaptureId())
        if (auto e = rtcEngine())
            e->notifyScreenCaptureStop(true);
    return ok;
}

} // namespace wexo::api
