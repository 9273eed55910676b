/*
 * Carries the start and end of a screen broadcast between the extension process and the host app.
 * In the host, observers on each app group's notification centre call two free functions, which
 * look up the process-wide manager and let it walk a copy of its callback list. In the extension,
 * static methods hand the start and the video buffers to the media framework, and post the close
 * signal to the group remembered at the start. Creation and teardown are serialised by one mutex,
 * the manager pointer has a second, and the manager's own state a third.
 */
#include "public_api/wexo_screen_sharing.h"

#include "platform/appinfo/app_state.h"
#include "platform/notify/notification_center.h"
#include "platform/screen/app_group.h"
#include "platform/screen/darwin_notify.h"
#include "platform/screen/screen_buffers.h"
#include "platform/screen/screen_recorder.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_media_device.h"
#include "zez/ios/zez_broadcast_handler.h"

#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <typeinfo>

namespace wexo::api {

namespace {

const char *const kSharingTag = "MorvScreenSharingManagerTAG";

std::mutex g_sharingCreateMu; // one creation or teardown at a time
std::mutex g_managerMu; // the pointer below
std::shared_ptr<WexoScreenSharingManager> g_manager;

// The reference is polymorphic, so typeid gives the derived class of the object, not the base.
// When demangling fails the mangled name is used instead.
std::string className(const WexoScreenSharingCallback &c)
{
    const char *mangled = typeid(c).name();
    int status = 0;
    char *plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : mangled;
    // The demangler allocates with malloc, so the caller frees the buffer, after name has copied
    // it; free accepts the null of a failed call.
    free(plain);
    return name;
}

} // namespace

// Empty defaults let a subclass override just the methods it announces. Dispatch tests the
// implemented() bits first, so an override whose bit is not set is not called by the manager.
void WexoScreenSharingCallback::onBroadcastBegin() {}
void WexoScreenSharingCallback::onBroadcastClosed() {}

std::shared_ptr<WexoScreenSharingManager> WexoScreenSharingManager::create(
    const std::shared_ptr<WexoMediaDevice> &mediaDevice, const std::shared_ptr<WexoScreenSharingCallback> &callback)
{
    // Held until return, so two threads cannot both find no manager and build one each. The
    // pointer has its own mutex because shared() is called below while this one is held.
    std::lock_guard<std::mutex> create(g_sharingCreateMu);
    if (auto m = shared()) {
        WexoLog::info(kSharingTag, "already created");
        return m;
    }
    if (!callback)
        WexoLog::info(kSharingTag, "param callback null");
    WexoLog::info(kSharingTag, "create");
    // The constructor is private, which rules out make_shared; a static member may still call new.
    std::shared_ptr<WexoScreenSharingManager> m(new WexoScreenSharingManager());
    {
        std::lock_guard<std::mutex> l(m->mu_);
        // Must be set before any group is added: observeGroup refuses while live_ is false.
        m->live_ = true;
        m->mediaDevice_ = mediaDevice;
    }
    m->addCallback(callback);
    // A strong pointer in the handler would keep the manager alive for as long as the observer is
    // registered, and its destructor could not be what removes that observer.
    std::weak_ptr<WexoScreenSharingManager> weak = m;
    const uint64_t terminate = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationWillTerminateNotification, [weak](const platform::Notification &) {
            if (auto s = weak.lock())
                s->appWillTerminate();
        });
    {
        std::lock_guard<std::mutex> l(m->mu_);
        m->terminateObserver_ = terminate;
    }
    // Published last, so a thread calling shared() gets either null or a manager whose callback
    // and termination observer are in place.
    std::lock_guard<std::mutex> l(g_managerMu);
    g_manager = m;
    return m;
}

std::shared_ptr<WexoScreenSharingManager> WexoScreenSharingManager::shared()
{
    std::lock_guard<std::mutex> l(g_managerMu);
    return g_manager;
}

void WexoScreenSharingManager::destroy()
{
    std::lock_guard<std::mutex> create(g_sharingCreateMu);
    std::shared_ptr<WexoScreenSharingManager> m;
    {
        std::lock_guard<std::mutex> l(g_managerMu);
        // From here on shared() returns null, so a signal that arrives later finds no manager and
        // is dropped.
        m.swap(g_manager);
    }
    if (!m)
        return;
    WexoLog::info(kSharingTag, "destroy");
    // Called explicitly because the app may still hold a shared_ptr, in which case the destructor
    // does not run now.
    m->stopObserving();
}

WexoScreenSharingManager::~WexoScreenSharingManager()
{
    stopObserving();
}

// Moves the state out under mu_ and unregisters after releasing it. A second run, as when the
// destructor follows destroy, finds an empty map and a zero id and does nothing.
void WexoScreenSharingManager::stopObserving()
{
    std::map<std::string, Group> groups;
    uint64_t terminate;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Also stops an observeGroup that is halfway through on another thread: it tests live_
        // again before storing its observers, and removes them itself when this is false.
        live_ = false;
        callbacks_.clear();
        mediaDevice_.reset();
        groups.swap(groups_);
        terminate = terminateObserver_;
        terminateObserver_ = 0;
    }
    for (auto &[id, g] : groups) {
        g.center->removeObserver(g.start);
        g.center->removeObserver(g.close);
    }
    if (terminate)
        platform::NotificationCenter::defaultCenter().removeObserver(terminate);
}

void WexoScreenSharingManager::addCallback(const std::shared_ptr<WexoScreenSharingCallback> &callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> l(mu_);
    // Compares pointers, so two separate objects of the same class are both listed.
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
        callbacks_.push_back(callback);
}

void WexoScreenSharingManager::removeCallback(const std::shared_ptr<WexoScreenSharingCallback> &callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> l(mu_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

// Returns a copy so that a callback may add or remove callbacks during a round without blocking on
// mu_ or upsetting the loop. An object removed during a round can still be called from that
// round's copy.
std::vector<std::shared_ptr<WexoScreenSharingCallback>> WexoScreenSharingManager::callbacks()
{
    std::lock_guard<std::mutex> l(mu_);
    return callbacks_;
}

WexoText WexoScreenSharingManager::appGroupId()
{
    std::lock_guard<std::mutex> l(mu_);
    return appGroupId_;
}

void WexoScreenSharingManager::setAppGroupId(const WexoText &appGroupId)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        appGroupId_ = appGroupId;
    }
    // Outside the block above because observeGroup locks mu_ itself and the mutex is not
    // recursive. Groups observed earlier stay observed when the id changes or becomes nil.
    if (appGroupId)
        observeGroup(*appGroupId);
}

std::shared_ptr<WexoMediaDevice> WexoScreenSharingManager::mediaDevice()
{
    std::lock_guard<std::mutex> l(mu_);
    return mediaDevice_;
}

// Checks under the lock, registers without it, then checks again. If two threads add the same
// group at once, both may register; emplace accepts one, and the other removes its own observers
// and still returns true.
bool WexoScreenSharingManager::observeGroup(const std::string &appGroupId)
{
    const platform::AppGroupDefaults defaults(appGroupId);
    if (!defaults.valid())
        return false;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!live_)
            return false;
        if (groups_.count(appGroupId))
            return true;
    }
    Group g;
    g.center = platform::DarwinNotifyCenter::forDir(defaults.dir());
    // The handlers capture nothing and reach the manager through shared(), so they neither extend
    // its life nor hold a stale pointer.
    g.start = g.center->addObserver(kStartSignal, [](const std::string &name) {
        sampleHandlerStartScreenSharing(nullptr, nullptr, name.c_str(), nullptr, nullptr);
    });
    g.close = g.center->addObserver(kCloseSignal, [](const std::string &name) {
        sampleHandlerCloseScreenSharing(nullptr, nullptr, name.c_str(), nullptr, nullptr);
    });
    bool kept = false, listed = false;
    // An id of 0 counts as a failed registration; the group is stored only with both observers.
    if (g.start && g.close) {
        std::lock_guard<std::mutex> l(mu_);
        if (live_) {
            kept = groups_.emplace(appGroupId, g).second;
            listed = !kept; // another thread was first
        }
    }
    if (!kept) {
        g.center->removeObserver(g.start);
        g.center->removeObserver(g.close);
    }
    // True whenever the group is being listened to, by this call or by a faster one; false when
    // registration failed or the manager was stopped meanwhile.
    return kept || listed;
}

void WexoScreenSharingManager::broadcastBegan()
{
    WexoLog::info(kSharingTag, "sampleHandlerStartScreenSharing");
    for (auto &c : callbacks()) {
        if (!(c->implemented() & WexoScreenSharingCallback::kOnBroadcastBegin))
            continue;
        WexoLog::info(kSharingTag, "sampleHandlerStartScreenSharing callBcak : %s", className(*c).c_str());
        c->onBroadcastBegin();
    }
}

void WexoScreenSharingManager::broadcastClosed()
{
    WexoLog::info(kSharingTag, "sampleHandlerCloseScreenSharing");
    for (auto &c : callbacks())
        if (c->implemented() & WexoScreenSharingCallback::kOnBroadcastClosed)
            c->onBroadcastClosed();
}

void WexoScreenSharingManager::appWillTerminate()
{
    // The copied pointers keep the centres alive for the posts below, even if stopObserving
    // empties groups_ in between.
    std::vector<std::shared_ptr<platform::DarwinNotifyCenter>> centers;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto &[id, g] : groups_)
            centers.push_back(g.center);
    }
    for (auto &c : centers)
        c->post(kCloseRequest);
}

void sampleHandlerStartScreenSharing(void *, void *, const char *, const void *, const void *)
{
    // The local shared_ptr keeps the manager alive for the whole round, even if destroy runs on
    // another thread.
    if (auto m = WexoScreenSharingManager::shared())
        m->broadcastBegan();
}

void sampleHandlerCloseScreenSharing(void *, void *, const char *, const void *, const void *)
{
    if (auto m = WexoScreenSharingManager::shared())
        m->broadcastClosed();
}

// ---- the extension's side ----

namespace {
std::mutex g_groupMu;
std::string g_startedGroup; // the group of the last broadcast start
} // namespace

WexoBroadcastSampleHandler &WexoBroadcastSampleHandler::shared()
{
    static auto *h = new WexoBroadcastSampleHandler();
    return *h;
}

void WexoBroadcastSampleHandler::broadcastStartedWithAppGroupId(const WexoText &appGroupId,
                                                                platform::BroadcastController *sampleHandler)
{
    {
        std::lock_guard<std::mutex> l(g_groupMu);
        // Stored before the framework is called, so a finish that arrives during that call already
        // finds this group. A nil id is stored as an empty string.
        g_startedGroup = appGroupId.value_or("");
    }
    zez::ios::BroadcastSampleHandler::broadcastStartedWithAppGroupId(appGroupId ? appGroupId->c_str() : "",
                                                                     sampleHandler);
    fprintf(stderr, "broadcastStartedWithAppGroupId\n");
}

void WexoBroadcastSampleHandler::processSampleBuffer(const platform::ScreenSampleBuffer &sampleBuffer, int64_t type)
{
    if (type != static_cast<int64_t>(platform::SampleType::Video))
        return;
    const int r = zez::ios::BroadcastSampleHandler::processSampleBuffer(sampleBuffer, platform::SampleType::Video);
    fprintf(stderr, "MorvBroadcastSampleHandler processSampleBuffer result : %d\n", r);
}

void WexoBroadcastSampleHandler::broadcastFinished()
{
    fprintf(stderr, "MorvBroadcastSampleHandler 直播结束\n");
    std::string group;
    {
        std::lock_guard<std::mutex> l(g_groupMu);
        // Copied so that the lock is not held while posting.
        group = g_startedGroup;
    }
    const platform::AppGroupDefaults defaults(group);
    if (defaults.valid())
        platform::DarwinNotifyCenter::forDir(defaults.dir())->post(WexoScreenSharingManager::kCloseSignal);
}

void WexoBroadcastSampleHandler::broadcastResumed()
{
    fprintf(stderr, "MorvBroadcastSampleHandler 直播恢复\n");
}

void WexoBroadcastSampleHandler::broadcastPaused()
{
    fprintf(stderr, "MorvBroadcastSampleHandler 直播暂停\n");
}

} // namespace wexo::api
