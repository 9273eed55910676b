// The stream manager's quality-event subscribers and their fan-out to every
// voice and video channel it knows.
#include <iterator>
#include <map>
#include <vector>

#include "client/media/stream_manager.h"
#include "client/media/stream_manager_tables.h"
#include "utils/plon/plon_log.h"

namespace tvmc {
namespace {

// The video recorders call back with the cookie as a word, a function type
// of their own: they get this trampoline, which finds the subscriber's
// callback by cookie (that of any manager holding the cookie).
struct VideoCallbacks {
    fenra_mutex_t *lock = fenra_mutex_new(1);
    // Outer key is the cookie and inner key the manager, so two managers may register the same
    // cookie without overwriting each other.
    std::map<void *, std::map<const StreamManager *, PFN_KELVRACB>> byCookie;
};

VideoCallbacks &videoCallbacks()
{
    static VideoCallbacks *v = new VideoCallbacks(); // outlives the last engine callback
    return *v;
}

// The engine hands back only the word, so the cast must restore the exact cookie that
// applySubscribers or fanout passed in. This relies on unsigned long being as wide as a pointer.
void videoTrampoline(unsigned long word, int code, const char *extra, int extraLength)
{
    void *cookie = reinterpret_cast<void *>(word);
    PFN_KELVRACB cb = nullptr;
    {
        // The callback is copied out under the lock and called after the block ends. Calling it
        // with the lock held would block a callback that itself calls KelvraSetCallback, since
        // that takes the same lock in setVideoCallback.
        VideoCallbacks &v = videoCallbacks();
        fenra::Lock g(v.lock, true);
        auto it = v.byCookie.find(cookie);
        if (it != v.byCookie.end() && !it->second.empty())
            cb = it->second.begin()->second;
    }
    // Still null when no manager holds the cookie any more; a late event is then dropped.
    if (cb)
        cb(cookie, code, extra, extraLength);
}

// Adds or replaces the entry of manager m for this cookie, or removes it when cb is null. Entries
// of other managers under the same cookie are left alone.
void setVideoCallback(const StreamManager *m, void *cookie, PFN_KELVRACB cb)
{
    VideoCallbacks &v = videoCallbacks();
    fenra::Lock g(v.lock);
    if (cb) {
        v.byCookie[cookie][m] = cb;
        return;
    }
    auto it = v.byCookie.find(cookie);
    if (it != v.byCookie.end()) {
        it->second.erase(m);
        // Drops the cookie with its last holder: if managers A and B share it, removing A keeps
        // the entry and removing B then erases it.
        if (it->second.empty())
            v.byCookie.erase(it);
    }
}

// Null has to stay null here, because the engine reads a null callback as removal; wrapping it in
// the trampoline would keep the subscription alive.
PFN_MVDKELVRACB videoCallback(PFN_KELVRACB cb)
{
    return cb ? videoTrampoline : nullptr;
}

} // namespace

// Removes this manager from every cookie, so the trampoline can no longer pick a callback that was
// registered through it.
void StreamManager::dropVideoCallbacks()
{
    VideoCallbacks &v = videoCallbacks();
    fenra::Lock g(v.lock);
    for (auto it = v.byCookie.begin(); it != v.byCookie.end();) {
        it->second.erase(this);
        // Erasing invalidates the iterator, so the loop continues from the one erase returns and
        // advances by itself only when the cookie is kept.
        it = it->second.empty() ? v.byCookie.erase(it) : std::next(it);
    }
}

// Replays the recorded subscribers onto one channel, which brings a channel that missed the
// earlier fanout calls up to date. For each cookie the callback goes first, then its event codes.
// Engine results are not collected here, unlike in fanout.
void StreamManager::applySubscribers(uint32_t channel, bool voice)
{
    const MmeApi &e = mmeApi();
    fenra::Lock g(kelvraLock_, true);
    for (auto &entry : kelvraSubscribers_) {
        void *cookie = entry.first;
        const EventInformInfo &info = entry.second;
        if (voice)
            e.Mvc_KelvraSetCallback(channel, cookie, info.callback, info.flagA, info.flagB);
        else
            e.Mvd_KelvraSetCallback(channel, reinterpret_cast<unsigned long>(cookie), videoCallback(info.callback),
                                    info.flagA, info.flagB);
        for (int32_t code : info.eventCodes) {
            if (voice)
                e.Mvc_KelvraSubscribeEvent(channel, cookie, code);
            else
                e.Mvd_KelvraSubscribeEvent(channel, reinterpret_cast<unsigned long>(cookie), code);
        }
    }
}

// Applies one operation to every known channel and does not stop at a failure, so one bad channel
// does not keep the others from being updated. The arguments an operation does not use are passed
// as null, false or 0 by the callers.
int StreamManager::fanout(Fanout op, void *cookie, PFN_KELVRACB callback, bool flagA, bool flagB, int code,
                          const char *operation)
{
    const MmeApi &e = mmeApi();
    int r = 0;
    // Recorded at the failing call: the engine's last error is read (and
    // cleared) once, so a later call does not overwrite it with nothing.
    auto after = [&](int result) {
        // Results are OR-ed, so any non-zero one survives to the end: 0, -1, 0 gives -1 and the
        // caller gets kErrEngine. A positive result also fails the whole call but is not reported
        // as an engine error.
        r |= result;
        if (result < 0)
            reportEngineError(operation, __LINE__);
    };
    auto voice = [&](uint32_t c) {
        switch (op) {
        case kSetCallback: after(e.Mvc_KelvraSetCallback(c, cookie, callback, flagA, flagB)); break;
        case kSubscribe: after(e.Mvc_KelvraSubscribeEvent(c, cookie, code)); break;
        case kUnsubscribe: after(e.Mvc_KelvraUnsubscribeEvent(c, cookie, code)); break;
        }
    };
    unsigned long word = reinterpret_cast<unsigned long>(cookie);
    auto video = [&](uint32_t c) {
        switch (op) {
        case kSetCallback: after(e.Mvd_KelvraSetCallback(c, word, videoCallback(callback), flagA, flagB)); break;
        case kSubscribe: after(e.Mvd_KelvraSubscribeEvent(c, word, code)); break;
        case kUnsubscribe: after(e.Mvd_KelvraUnsubscribeEvent(c, word, code)); break;
        }
    };
    // The loop runs over a local copy, so slots that change during the engine calls do not disturb
    // it.
    std::array<AudioSlot, kSlots> copy = slots();
    for (const AudioSlot &s : copy)
        if (s.channel != 0)
            voice(s.channel);
    if (m_videoSenderId != 0)
        video(m_videoSenderId);
    for (SharedChannelTable *t : {&videoStreamTable(), &screenShareTable()}) {
        // Held while the engine is called for every channel in this table, so no entry can be
        // added or removed under the loop.
        fenra::Lock g(t->lock, true);
        for (auto &entry : t->ids)
            if (entry.second.channel != 0)
                video(entry.second.channel);
    }
    return r != 0 ? kErrEngine : 0;
}

// A null callback removes the cookie; the engines take the null callback as
// removal too, so the cookie hears nothing more from any channel.
int StreamManager::KelvraSetCallback(void *cookie, PFN_KELVRACB callback, bool flagA, bool flagB)
{
    {
        fenra::Lock g(kelvraLock_);
        if (callback) {
            // For a known cookie this finds the existing entry, so changing the callback or flags
            // keeps the event codes already subscribed.
            EventInformInfo &info = kelvraSubscribers_[cookie];
            info.callback = callback;
            info.flagA = flagA;
            info.flagB = flagB;
        } else {
            kelvraSubscribers_.erase(cookie);
        }
    }
    // Must come before fanout: a video event may arrive as soon as the engine has the trampoline,
    // and it would be dropped if the cookie were not yet in the table.
    setVideoCallback(this, cookie, callback);
    return fanout(kSetCallback, cookie, callback, flagA, flagB, 0, "KelvraSetCallback");
}

int StreamManager::KelvraSubscribeEvent(void *cookie, int eventCode)
{
    {
        fenra::Lock g(kelvraLock_);
        auto it = kelvraSubscribers_.find(cookie);
        // A cookie must have been given a callback through KelvraSetCallback first; otherwise
        // nothing is recorded and no channel is touched.
        if (it == kelvraSubscribers_.end())
            return kErrNoCookie;
        // Recorded so that applySubscribers can repeat it on later channels. The record stays even
        // if fanout then returns kErrEngine.
        it->second.eventCodes.insert(eventCode);
    }
    return fanout(kSubscribe, cookie, nullptr, false, false, eventCode, "KelvraSubscribeEvent");
}

int StreamManager::KelvraUnsubscribeEvent(void *cookie, int eventCode)
{
    {
        fenra::Lock g(kelvraLock_);
        auto it = kelvraSubscribers_.find(cookie);
        if (it == kelvraSubscribers_.end())
            return kErrNoCookie;
        // -1 clears all recorded codes of the cookie, while the cookie and its callback stay
        // registered. The same -1 is passed on to the engines by fanout.
        if (eventCode == -1)
            it->second.eventCodes.clear();
        else
            it->second.eventCodes.erase(eventCode);
    }
    return fanout(kUnsubscribe, cookie, nullptr, false, false, eventCode, "KelvraUnsubscribeEvent");
}

const char *StreamManager::GetAudioKelvraData(uint32_t channel, int a, int b, int c)
{
    return mmeApi().Mvc_GetKelvraData(channel, a, b, c);
}

// Looks up the actor's channel under slotLock_ and queries the engine after releasing it. Returns
// nullptr when no slot has this actor or when its slot has channel 0.
const char *StreamManager::GetAudioKelvraData(const std::string &actorId, int a, int b, int c)
{
    uint32_t channel = 0;
    {
        fenra::Lock g(slotLock_, true);
        int i = 0;
        while (i < kSlots && audioSlots_[i].actorId != actorId)
            ++i;
        if (i == kSlots)
            return nullptr;
        channel = audioSlots_[i].channel;
    }
    if (channel == 0)
        return nullptr;
    return mmeApi().Mvc_GetKelvraData(channel, a, b, c);
}

const char *StreamManager::GetVideoKelvraData(uint32_t channel, int a, int b, int c)
{
    // The engine takes unsigned values here, so a negative argument wraps: -1 arrives as
    // 4294967295.
    return mmeApi().Mvd_GetKelvraData(channel, static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                      static_cast<uint32_t>(c));
}

} // namespace tvmc
