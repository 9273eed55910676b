// The engine's device, media and screen events: audio route changes, the
// status bar turning, the media framework's render and error events, camera
// changes, the broadcast extension's start and end, and the raw frame
// observers.
#include "public_api/wexo_engine.h"

#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_session.h"
#include "platform/camera/capture_session.h"
#include "platform/notify/notification_center.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_client_block.h"
#include "public_api/wexo_frame_callbacks.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_utils.h"
#include "zez/zez.h"
#include "util/zjson.h"

#include <mutex>
#include <vector>

namespace wexo::api {

namespace {

// Tag for the engine's own reports. kFramesTag marks the lines of the frame observers and of the
// status bar handler.
constexpr const char *kEventsTag = "WexoEngine";
constexpr const char *kFramesTag = "MorvMediaDevice";

// The engine is one per process, and so are its application observers.
std::mutex g_deviceObserversMu;
// Ids of the registrations made by observeDevice. The list is swapped as a whole under
// g_deviceObserversMu, and the calls into the notification center are made outside that lock.
std::vector<uint64_t> g_deviceObservers;

// The lock of the broadcast end's test-and-clear (one stop per start).
std::mutex g_broadcastMu;

// Takes the number under "reason" from the notification's JSON, so {"reason":2} gives 2. Text that
// is not a JSON object gives 0, which audioSessionRouteChange treats as a reason that changes no
// output.
int64_t routeChangeReason(const std::string &userInfo)
{
    JsonObj obj = WexoJson::jsonToObj(userInfo);
    if (!obj || obj->ucType != ZJSON_OBJECT)
        return 0;
    return Zjson_ObjectGetNumber(obj.get(), "reason");
}

// The pointer belongs to `t`, so use it only while `t` lives. A missing id becomes a printable
// word because %s needs a valid pointer.
const char *renderText(const WexoText &t) { return t ? t->c_str() : "(null)"; }

// The three render reports: the canvas of the render id to the handlers implementing `method`,
// or "render object not found".
void reportRender(WexoEngine &engine, const WexoText &renderId, bool async, uint32_t method,
                  void (WexoEventHandler::*call)(const std::shared_ptr<WexoVideoCanvas> &),
                  void (*line)(const WexoText &))
{
    // The block owns a reference to the engine and a copy of the id, so both outlive the caller
    // when it runs later. The canvas is looked up inside the block, which gives the one that
    // exists at delivery.
    WexoClientBlock::shared().post(
        [self = engine.shared_from_this(), renderId, method, call, line] {
            auto device = self->mediaDevice;
            WexoCanvas canvas = device ? device->getCanvasByRenderId(renderId) : nullptr;
            // Without a canvas neither the event's own log line nor a handler is reached, so
            // handlers never get a null canvas from here.
            if (!canvas) {
                WexoLog::error(kEventsTag, "render object not found");
                return;
            }
            line(renderId);
            for (const auto &handler : self->callbacks())
                if (handler->implemented() & method)
                    (handler.get()->*call)(canvas);
        },
        async);
}

// The two kinds of frame observers: their slot, the framework's lists and the log texts.
template <typename C>
struct FrameKind;

// Both directions of audio are entered under the same `user` pointer. That pointer is the key for
// removal, so remove() has to get the one that add() got.
template <>
struct FrameKind<WexoAudioFrameCallback> {
    static constexpr const char *kRegister = "registerAudioFrameCallback";
    static constexpr const char *kRegistered = "registerAudioFrameCallback is registered";
    static constexpr const char *kRemove = "removeAudioFrameCallback";
    static std::shared_ptr<WexoAudioFrameCallback> get() { return WexoFrameObservers::shared().audio(); }
    static void set(const std::shared_ptr<WexoAudioFrameCallback> &c) { WexoFrameObservers::shared().setAudio(c); }
    static bool inDelivery() { return WexoFrameObservers::inAudioDelivery(); }
    static void add(void *user)
    {
        Zez_AudioInputAddCallback(user, zezAudioInputCallback);
        Zez_AudioOutputAddCallback(user, zezAudioOutputCallback);
    }
    static void remove(void *user)
    {
        Zez_AudioInputRemoveCallback(user);
        Zez_AudioOutputRemoveCallback(user);
    }
};

// Same shape as the audio kind, with capture and render as the two directions. The templates below
// rely on both kinds offering the same member names.
template <>
struct FrameKind<WexoVideoFrameCallback> {
    static constexpr const char *kRegister = "registerVideoFrameCallback";
    static constexpr const char *kRegistered = "registerVideoFrameCallback is registered";
    static constexpr const char *kRemove = "removeVideoFrameCallback";
    static std::shared_ptr<WexoVideoFrameCallback> get() { return WexoFrameObservers::shared().video(); }
    static void set(const std::shared_ptr<WexoVideoFrameCallback> &c) { WexoFrameObservers::shared().setVideo(c); }
    static bool inDelivery() { return WexoFrameObservers::inVideoDelivery(); }
    static void add(void *user)
    {
        Zez_VideoCaptureAddCallback(user, zezVideoCaptureCallback);
        Zez_VideoRenderAddCallback(user, zezVideoRenderCallback);
    }
    static void remove(void *user)
    {
        Zez_VideoCaptureRemoveCallback(user);
        Zez_VideoRenderRemoveCallback(user);
    }
};

// The framework's entries brought in line with the stored observer (after a change made
// during a delivery).
template <typename C>
void syncFrameEntries(void *user)
{
    using K = FrameKind<C>;
    // Held over the test and the change that follows, so a registration outside a delivery cannot
    // come between them.
    std::lock_guard<std::mutex> l(WexoFrameObservers::shared().registrationMu);
    // The slot is read when this block runs, not when it was posted, so the last change wins. If a
    // delivery registers an observer and then removes it, both queued blocks find the slot empty
    // and both take the entries out.
    if (K::get()) {
        K::add(user);
        return;
    }
    K::remove(user);
    WexoLog::info(kFramesTag, "%s", K::kRemove);
}

// The observer and the framework's entries gone (after the deliveries in flight).
template <typename C>
void dropFrames(void *user)
{
    using K = FrameKind<C>;
    std::lock_guard<std::mutex> l(WexoFrameObservers::shared().registrationMu);
    // The slot is emptied first, so a frame that arrives before the entries are gone finds no
    // observer.
    K::set(nullptr);
    K::remove(user);
}

// Registers, replaces or, with a null callback, removes the observer of one kind. The framework's
// entries carry the engine pointer and the observer sits in a shared slot, so the entries change
// only when the slot goes from empty to filled or back.
template <typename C>
void registerFrames(WexoEngine &engine, const std::shared_ptr<C> &callback)
{
    using K = FrameKind<C>;
    WexoLog::info(kFramesTag, "%s", K::kRegister);
    // This test has to come before registrationMu is taken. Another thread may hold that mutex
    // inside K::remove while it waits for this very delivery to end, and then neither could go on.
    if (K::inDelivery()) {
        // The framework delivers under its list's lock, so its list cannot change from here: the
        // observer changes now (the next frame reads it), the list on the main queue.
        const bool listChanges = !callback || !K::get();
        // listChanges has to be worked out before this line. Afterwards get() would return the new
        // callback, and a first registration would look like a replacement that needs no entries.
        K::set(callback);
        // Replacing observer A with B gives listChanges false, as the entries are already there. A
        // first observer or a null callback gives true and queues the sync, whose block keeps the
        // engine alive until it has run.
        if (listChanges)
            WexoClientBlock::shared().post([self = engine.shared_from_this()] { syncFrameEntries<C>(self.get()); },
                                           true);
        else
            WexoLog::info(kFramesTag, "%s", K::kRegistered);
        return;
    }
    std::lock_guard<std::mutex> l(WexoFrameObservers::shared().registrationMu);
    if (callback) {
        // The entries already deliver to whatever the slot holds, so a replacement only swaps the
        // slot and adds nothing to the framework's lists.
        if (K::get()) {
            K::set(callback);
            WexoLog::info(kFramesTag, "%s", K::kRegistered);
            return;
        }
        K::add(&engine);
        K::set(callback);
        return;
    }
    // A null callback gets here even when nothing was registered. The slot is then set to null
    // again and the removal is still asked for.
    K::set(nullptr);
    // Returns after the deliveries in flight: nothing reaches the old observer afterwards.
    K::remove(&engine);
    WexoLog::info(kFramesTag, "%s", K::kRemove);
}

} // namespace

// ---- application observers ----

void WexoEngine::observeDevice()
{
    // The center keeps these callbacks, so a shared pointer in them would keep the engine alive.
    // With a weak one, lock() gives null once the engine is gone and the notification is dropped.
    // The engine must already be owned by a shared_ptr here, so this cannot be called from its
    // constructor.
    std::weak_ptr<WexoEngine> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    std::vector<uint64_t> ids;
    ids.push_back(center.addObserver(platform::kAudioSessionRouteChangeNotification,
                                     [weak](const platform::Notification &n) {
                                         if (auto e = weak.lock())
                                             e->audioSessionRouteChange(n);
                                     }));
    ids.push_back(center.addObserver(platform::kDeviceOrientationDidChange, [weak](const platform::Notification &n) {
        if (auto e = weak.lock())
            e->deviceOrientationChanged(n);
    }));
    ids.push_back(center.addObserver(platform::kApplicationDidChangeStatusBarOrientationNotification,
                                     [weak](const platform::Notification &n) {
                                         if (auto e = weak.lock())
                                             e->statusBarOrientationChanged(n);
                                     }));
    // The new observers are in place before the old ones go, so no notification falls in a gap. A
    // second call stores its three ids and then removes the three of the first call.
    std::vector<uint64_t> old;
    {
        std::lock_guard<std::mutex> l(g_deviceObserversMu);
        old.swap(g_deviceObservers);
        g_deviceObservers = std::move(ids);
    }
    for (uint64_t id : old)
        center.removeObserver(id);
}

// Ends what observeDevice and the two frame registrations began. The swap leaves the id list
// empty, so a second call has no observers to remove, while the frame entries are dropped on every
// call.
void WexoEngine::stopObservingDevice()
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> l(g_deviceObserversMu);
        ids.swap(g_deviceObservers);
    }
    for (uint64_t id : ids)
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    // A later engine registers under another address: entries left behind would deliver twice.
    dropFrames<WexoAudioFrameCallback>(this);
    // The key has to be `this`, the same address that registerFrames passed as &engine when it
    // added the entries.
    dropFrames<WexoVideoFrameCallback>(this);
}

// ---- frame observers ----

void WexoEngine::registerAudioFrameCallback(const std::shared_ptr<WexoAudioFrameCallback> &callback)
{
    // The template argument is deduced from the callback's type, and it picks the FrameKind. A
    // null callback removes the observer.
    registerFrames(*this, callback);
}

void WexoEngine::registerVideoFrameCallback(const std::shared_ptr<WexoVideoFrameCallback> &callback)
{
    registerFrames(*this, callback);
}

// Read from the process-wide slot, not from a member of this engine. A change made during a
// delivery shows here at once, before the framework's lists have followed.
std::shared_ptr<WexoAudioFrameCallback> WexoEngine::audioFrameCallback() const
{
    return WexoFrameObservers::shared().audio();
}

std::shared_ptr<WexoVideoFrameCallback> WexoEngine::videoFrameCallback() const
{
    return WexoFrameObservers::shared().video();
}

// ---- media-framework events ----

void WexoEngine::onZezNotify(const char *name, int, const char *info)
{
    // `name` and `info` may be null. The substitutes are for the log only, and the parser below
    // gets the pointers as they came.
    WexoLog::info(kEventsTag, "%s %s", name ? name : "(null)", info ? info : "(null)");
    const WexoMediaNotify event = WexoMediaNotify::initWithData(name, info);
    // Types 1 to 3 become handler events and type 4 restarts the audio. Other types end with the
    // log line above. If the payload of a type is absent, the render id is passed on as nullopt.
    switch (event.type) {
    case 1:
        notifyRenderReceived(event.renderReceived ? event.renderReceived->renderId : std::nullopt, false);
        break;
    case 2:
        notifyRenderStart(event.renderStart ? event.renderStart->renderId : std::nullopt, false);
        break;
    case 3:
        notifyVideoError(event.videoError ? event.videoError->renderId : std::nullopt, false);
        break;
    case 4:
        // The local shared_ptr keeps the device alive through the call, even if the member is
        // reset meanwhile.
        if (auto device = mediaDevice)
            device->restartAudio();
        break;
    default:
        break;
    }
}

void WexoEngine::notifyRenderReceived(const WexoText &renderId, bool async)
{
    WexoLog::info(kEventsTag, "async:%i notifyRenderReceived", async ? 1 : 0);
    // The bit and the member function have to belong to the same event, since reportRender tests
    // the one and calls the other.
    reportRender(*this, renderId, async, WexoEventHandler::kOnRenderReceived, &WexoEventHandler::onRenderReceived,
                 [](const WexoText &id) { WexoLog::info(kEventsTag, "received rendering data %s", renderText(id)); });
}

void WexoEngine::notifyRenderStart(const WexoText &renderId, bool async)
{
    WexoLog::info(kEventsTag, "async:%i notifyRenderStart", async ? 1 : 0);
    reportRender(*this, renderId, async, WexoEventHandler::kOnRenderStart, &WexoEventHandler::onRenderStart,
                 [](const WexoText &id) { WexoLog::info(kEventsTag, "render start %s", renderText(id)); });
}

void WexoEngine::notifyVideoError(const WexoText &renderId, bool async)
{
    WexoLog::debug(kEventsTag, "async:%i notifyVideoError", async ? 1 : 0);
    reportRender(*this, renderId, async, WexoEventHandler::kOnVideoError, &WexoEventHandler::onVideoError,
                 [](const WexoText &) { WexoLog::error(kEventsTag, "video error"); });
}

// ---- camera ----

void WexoEngine::notifyCameraUpdate(bool async)
{
    WexoLog::info(kEventsTag, "async:%i notifyCameraUpdate", async ? 1 : 0);
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self] {
            WexoLog::info(kEventsTag, "camera change");
            {
                // Guards the walk over the channel table. The scope closes before the handlers are
                // called, so this block does not hold the engine mutex while app code runs.
                std::lock_guard<std::recursive_mutex> lock(self->mutex());
                for (const auto &entry : self->rtcChannels) {
                    const auto &channel = entry.second;
                    // Only channels whose own participant has a video bind the camera again. The
                    // others are left as they are.
                    if (channel && channel->selfParticipant && channel->selfParticipant->video)
                        channel->bindCameraIfNeed();
                }
            }
            for (const auto &handler : self->callbacks())
                if (handler->implemented() & WexoEventHandler::kOnCameraUpdate)
                    handler->onCameraUpdate();
        },
        async);
}

// ---- audio route ----

void WexoEngine::audioSessionRouteChange(const platform::Notification &notification)
{
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self, info = notification.userInfo] {
            // The block is queued, so the process's engine may have been cleared or replaced
            // before it runs. A stale engine must not touch the audio output.
            if (WexoEngine::shared() != self)
                return; // destroyed meanwhile
            const int64_t reason = routeChangeReason(info);
            // Only a device that came (1) or went (2) can call for another output. Every other
            // reason skips to the report below.
            if (reason == 1) {
                WexoLog::console("AVAudioSessionRouteChangeReasonNewDeviceAvailable");
                self->changeAudioOut();
            } else if (reason == 2) {
                WexoLog::console("AVAudioSessionRouteChangeReasonOldDeviceUnavailable");
                self->changeAudioOut();
            }
            // Sent for each reason with the type as it is now. After reason 1 or 2 handlers may
            // get two reports, one from changeAudioOut and this one.
            self->notifyAudioOutputTypeChange(WexoUtils::getAudioOutputType(), false);
        },
        true);
}

// Brings the real output back in line with the device's stored speaker choice after a route
// change. It does nothing unless the device manages its audio output itself and audio has started.
void WexoEngine::changeAudioOut()
{
    auto device = mediaDevice;
    if (!device || !device->useInternalAudioDeviceLogic.load() || !device->audioStart())
        return;
    if (!WexoUtils::isAudioReceiver(device->getAudioOutputType()))
        return;
    // Compares the real state with the wanted one. If isSpeaker() is false and speakerOn() is
    // true, the speaker is switched on again and the change is reported. If both are equal there
    // is nothing to do.
    if (WexoUtils::isSpeaker() == device->speakerOn())
        return;
    device->enableSpeaker(device->speakerOn());
    notifyAudioOutputTypeChange(device->getAudioOutputType(), false);
}

void WexoEngine::notifyAudioOutputTypeChange(const std::string &type, bool async)
{
    WexoLog::info(kEventsTag, "async:%i notifyAudioOutputTypeChange", async ? 1 : 0);
    auto self = shared_from_this();
    // `type` is captured by value, because the caller's string may be gone when a queued block
    // runs.
    WexoClientBlock::shared().post(
        [self, type] {
            WexoLog::info(kEventsTag, "audio output change %s", type.c_str());
            for (const auto &handler : self->callbacks())
                if (handler->implemented() & WexoEventHandler::kOnAudioOutputTypeChange)
                    handler->onAudioOutputTypeChange(type);
        },
        async);
}

// ---- orientation ----

void WexoEngine::deviceOrientationChanged(const platform::Notification &) {}

// The notification's content is not used, and the orientation is asked of the app instead. It is
// stored on the engine and also passed to the framework as an angle.
void WexoEngine::statusBarOrientationChanged(const platform::Notification &)
{
    WexoLog::error(kFramesTag, "statusBarOrientationChanged");
    const int orientation = platform::appStatusBarOrientation();
    statusBarOrientation = orientation;
    // The framework gets the angle counted the other way round: 90 becomes 270, and 0 becomes 360,
    // not 0.
    Zez_VideoScreenOrientation(360 - WexoUtils::orientationToAngle(orientation));
}

// ---- screen capture ----

void WexoEngine::onBroadcastBegin()
{
    // The id is set before handlers hear of the start, because onBroadcastClosed sends a stop only
    // if it finds one to take.
    if (auto device = mediaDevice)
        device->setCurrentScreenCaptureId(device->screenCaptureVideoFileId());
    notifyScreenCaptureStart(false);
}

void WexoEngine::onBroadcastClosed()
{
    auto device = mediaDevice;
    if (!device)
        return;
    bool stop;
    {
        // Taking the id also clears it, so of two close events only the first gets true. The lock
        // ends before the notification, so handlers do not run under it.
        std::lock_guard<std::mutex> l(g_broadcastMu);
        stop = device->takeCurrentScreenCaptureId();
    }
    if (stop)
        notifyScreenCaptureStop(false);
}

void WexoEngine::notifyScreenCaptureStart(bool async)
{
    WexoLog::info(kEventsTag, "notifyScreenCaptureStart async=%d", async ? 1 : 0);
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self] {
            for (const auto &handler : self->callbacks())
                if (handler->implemented() & WexoEventHandler::kOnScreenCaptureStart)
                    handler->onScreenCaptureStart();
        },
        async);
}

void WexoEngine::notifyScreenCaptureStop(bool async)
{
    WexoLog::info(kEventsTag, "notifyScreenCaptureStop async=%d", async ? 1 : 0);
    auto self = shared_from_this();
    WexoClientBlock::shared().post(
        [self] {
            for (const auto &handler : self->callbacks())
                if (handler->implemented() & WexoEventHandler::kOnScreenCaptureStop)
                    handler->onScreenCaptureStop();
        },
        async);
}

// Ends this device's own capture once someone else is the channel's screen sharer. Without a
// current window id there is nothing to close.
void WexoEngine::checkCloseScreenOrWindowCapture(const std::shared_ptr<WexoChannel> &channel)
{
    auto device = mediaDevice;
    if (!channel || !device || !device->currentScreenshareWindowId())
        return;
    // The two ids are read under the channel's lock, which is released before the device is
    // called. With uid "a", a screenUserId of "b" stops the capture and "a" leaves it running.
    auto lock = channel->lock();
    const bool otherShares = channel->screenUserId != channel->uid;
    lock.lock.unlock();
    if (otherShares)
        device->enableScreenCapture(false);
}

} // namespace wexo::api
