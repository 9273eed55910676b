/*
 * Adds, finds and removes actors under a reader-writer lock and rates how well the remote ones are
 * received. Process drives the periodic work: it copies the actor references, rates reception on
 * every 33rd pass when there are two or more actors, and logs statistics texts at intervals.
 * BuildReport leaves its score estimates in the actors; quality reads them back, and
 * GetNetWorkStatus turns them into the states given to the callback. passes_ and mosSamples_ carry
 * over between passes and are changed without the lock, so Process must stay on one thread.
 */
#include "client/media/actor_list.h"

#include <cmath>

#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

// Holds the lock for its own lifetime, so early returns release it too. A method with a Shared or
// Exclusive in scope must not call another one that takes the lock.
class Shared {
public:
    explicit Shared(fenra::Mutex &m) : m_(m) { m_.lock(true); }
    ~Shared() { m_.unlock(); }

private:
    fenra::Mutex &m_;
};
class Exclusive {
public:
    explicit Exclusive(fenra::Mutex &m) : m_(m) { m_.lock(false); }
    ~Exclusive() { m_.unlock(); }

private:
    fenra::Mutex &m_;
};

// Keeps a score within 1 to 5: 5.04 becomes 5, 0.3 becomes 1.
double clampMos(double x)
{
    return std::max(std::min(x, 5.0), 1.0);
}

// The highest layer with a non-zero level byte; -1 when none.
int topLayer(const uint8_t l[4])
{
    return l[3] ? 3 : l[2] ? 2 : l[1] ? 1 : l[0] ? 0 : -1;
}

// High byte first; bits above the low 16 are lost, so 0x1234 gives 12 34 and 70000 is written as
// 4464.
void putBe16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

ActorList::ActorList() = default;

ActorList::~ActorList()
{
    Clear();
}

RemoteActorPtr ActorList::AddActor(const std::string &actorId)
{
    // Declared before the lock, so when the id is already taken the unused object is destroyed
    // after the lock is released.
    RemoteActorPtr actor = RemoteActorPtr::adopt(new RemoteActor(actorId));
    Exclusive hold(lock_);
    auto [it, added] = actors_.emplace(actorId, ActorPtr(actor.get()));
    // An id the list holds gives the held actor (a local one: null), not one outside the list.
    if (!added)
        return it->second->bLocal() ? RemoteActorPtr() : RemoteActorPtr(static_cast<RemoteActor *>(it->second.get()));
    return actor;
}

ActorPtr ActorList::AddActor(const std::string &actorId, ActorPtr actor)
{
    Exclusive hold(lock_);
    // emplace doesn't replace an entry, so the caller must go on with the returned actor, not the
    // one it passed in.
    return actors_.emplace(actorId, actor).first->second;
}

ActorPtr ActorList::RemoveActor(const std::string &actorId)
{
    ActorPtr actor;
    {
        Exclusive hold(lock_);
        auto it = actors_.find(actorId);
        if (it == actors_.end())
            return actor;
        actor = it->second;
        actors_.erase(it);
        if (actor->Screen()) {
            auto s = sharers_.find(actor->RoomId());
            // The sharer entry goes only if it is this very actor; another may have become the
            // room's sharer since.
            if (s != sharers_.end() && s->second.get() == actor.get())
                sharers_.erase(s);
        }
    }
    // Clear releases streams and the channel: not under the list's lock.
    actor->Clear();
    return actor;
}

ActorPtr ActorList::GetActor(const std::string &actorId)
{
    Shared hold(lock_);
    auto it = actors_.find(actorId);
    return it == actors_.end() ? ActorPtr() : it->second;
}

ActorPtr ActorList::GetActor(int index)
{
    Shared hold(lock_);
    for (auto &[id, a] : actors_)
        if (a->GetIndex() == index)
            return a;
    return ActorPtr();
}

ActorPtr ActorList::FindActorByStreamId(uint32_t videoStream)
{
    Shared hold(lock_);
    // Actors without a video stream have 0 here, so the test for 0 keeps a lookup of stream 0 from
    // matching one of them.
    for (auto &[id, a] : actors_)
        if (videoStream != 0 && a->VideoStream() == videoStream)
            return a;
    return ActorPtr();
}

ActorPtr ActorList::FindActorByScreenStreamId(uint32_t screenStream)
{
    Shared hold(lock_);
    for (auto &[id, a] : actors_)
        if (screenStream != 0 && a->ScreenStream() == screenStream)
            return a;
    return ActorPtr();
}

bool ActorList::GetSharer(const std::string &roomId, ActorPtr &out)
{
    Shared hold(lock_);
    auto it = sharers_.find(roomId);
    if (it == sharers_.end())
        return false;
    out = it->second;
    return true;
}

void ActorList::SetSharer(const std::string &roomId, ActorPtr actor)
{
    // Declared before the lock, so if this is the last reference to the former sharer, that actor
    // is destroyed after the lock is released.
    ActorPtr old;
    Exclusive hold(lock_);
    if (actor) {
        old = sharers_[roomId];
        sharers_[roomId] = actor;
    } else if (auto it = sharers_.find(roomId); it != sharers_.end()) {
        // A null actor removes the entry rather than storing null, so GetSharer returns false and
        // not true with an empty pointer.
        old = it->second;
        sharers_.erase(it);
    }
}

// With three remote videos subscribed, the id of one of them or of the local actor gives 3; an
// unknown or unsubscribed remote id gives 4.
int ActorList::VideoSubCount(const std::string &actorId)
{
    Shared hold(lock_);
    int n = 0;
    for (auto &[id, a] : actors_)
        if (!a->bLocal() && a->bVideoSub())
            ++n;
    auto it = actors_.find(actorId);
    if (it == actors_.end() || (!it->second->bLocal() && !it->second->bVideoSub()))
        ++n;
    return n;
}

size_t ActorList::Size()
{
    Shared hold(lock_);
    return actors_.size();
}

void ActorList::Clear()
{
    // Called before lock_ is taken: it joins the service thread, which could never end if it were
    // waiting for a lock held here.
    stopService();
    std::map<std::string, ActorPtr> actors, sharers;
    {
        Exclusive hold(lock_);
        // Swapping empties the list at once, so lookups no longer find the actors while they are
        // cleared without the lock.
        actors.swap(actors_);
        sharers.swap(sharers_);
    }
    for (auto &[id, a] : actors)
        a->Clear();
}

// The copied references keep the actors alive after the lock is released, so a caller may still
// visit one that was removed meanwhile.
std::vector<ActorPtr> ActorList::snapshot()
{
    std::vector<ActorPtr> out;
    Shared hold(lock_);
    out.reserve(actors_.size());
    for (auto &[id, a] : actors_)
        out.push_back(a);
    return out;
}

void ActorList::GetAudioLevel(void *cookie, PFN_ACTORVALUE fn)
{
    // Ids are copied as strings because an actor may be gone by the time its callback runs.
    std::vector<std::pair<std::string, int>> changed;
    {
        Shared hold(lock_);
        for (auto &[id, a] : actors_) {
            int level;
            if (a->GetAudioVolumnLevel(level))
                changed.emplace_back(id, level);
        }
    }
    if (fn)
        for (auto &[id, level] : changed)
            fn(cookie, id.c_str(), level);
}

// Good quality lifts a low state, poor quality lowers a high one: state 1 at 4.2 gives 3, state 5
// at 2.5 gives 3, state 3 at 2.5 gives 2. A quality of exactly 3 counts as poor, and one between 0
// and 1 changes nothing.
int ActorList::AdjustNetState(int s, float q)
{
    if (q <= 0)
        return s;
    if (s >= 0 && s <= 2 && q > 3 && q <= 5)
        return 3;
    if ((s == 4 || s == 5) && q >= 1 && q <= 3)
        return 3;
    if (s == 3 && q >= 1 && q <= 3)
        return 2;
    return s;
}

const char *ActorList::NetStateName(int state)
{
    static const char *const names[] = {"Very Low", "Low", "Normal", "Good", "Very Good"};
    return state >= 1 && state <= 5 ? names[state - 1] : "Unknown";
}

// Rates the video, else the screen, else the audio. 0 means no rating, on which AdjustNetState
// keeps the state as it is.
float ActorList::quality(RemoteActor &actor)
{
    StreamManager *sm = actor.Streams();
    if (!sm)
        return 0;
    const uint32_t video = actor.VideoStream(), screen = actor.ScreenStream();
    if (video || screen) {
        ST_MVD_SESSION_REPORT r{};
        if (sm->VideoGetSesstionStats(video ? video : screen, &r) != 0)
            return 0;
        // The lower of the engine's score and BuildReport's estimate counts: 4.1 and 3.8 give 3.8.
        // While the estimate is 0 there is no rating.
        const float q = std::min(r.fRecvMos, video ? actor.m_videoSmos : actor.m_screenSmos);
        return q == 1.0f ? 0 : q;
    }
    ST_MVC_SESSION_REPORT r{};
    if (sm->AudioGetSesstionRecvStats(actor.ActorId(), &r) != 0)
        return 0;
    // Without received bits the score is not used.
    return r.dwRecvBitrate != 0 ? r.fTmos : 0;
}

void ActorList::GetNetWorkStatus(void *cookie, PFN_ACTORVALUE fn)
{
    std::vector<std::pair<std::string, int>> changed;
    {
        Shared hold(lock_);
        RemoteActor *firstRemote = nullptr;
        for (auto &[id, a] : actors_)
            if (!a->bLocal()) {
                firstRemote = static_cast<RemoteActor *>(a.get());
                break;
            }
        for (auto &[id, a] : actors_) {
            float q = 0;
            // The local actor takes over the rating of the first remote one in id order. If its
            // own id sorts before that one, this is the value stored by the previous call.
            if (a->bLocal())
                q = firstRemote ? firstRemote->m_quality : 0;
            else
                q = quality(static_cast<RemoteActor &>(*a));
            a->m_quality = q;
            const int s = AdjustNetState(a->NetState(), q);
            // Compared with the state last shown, so the callback hears of changes only.
            if (s != a->m_netStateShown.load()) {
                a->m_netStateShown = s;
                changed.emplace_back(id, s);
            }
        }
    }
    if (fn)
        for (auto &[id, s] : changed)
            fn(cookie, id.c_str(), s);
}

int ActorList::KelvraSetCallback(void *cookie, PFN_KELVRACLIENTCB fn, bool flagA, bool flagB)
{
    for (ActorPtr &a : snapshot())
        a->Kelvra().KelvraSetCallback(cookie, fn, flagA, flagB);
    return 0;
}

int ActorList::KelvraSubscribeEvent(void *cookie, int code)
{
    // Stops at the first failure; actors visited before it stay subscribed.
    for (ActorPtr &a : snapshot())
        if (a->Kelvra().KelvraSubscribeEvent(cookie, code) < 0)
            return kErrSubscribe;
    return 0;
}

int ActorList::KelvraUnsubscribeEvent(void *cookie, int code)
{
    for (ActorPtr &a : snapshot())
        if (a->Kelvra().KelvraUnsubscribeEvent(cookie, code) < 0)
            return kErrSubscribe;
    return 0;
}

// An entry is the actor's index, the received score times 10, the resolution score times 10, the
// frame rate and the average area in units of 10000 pixels. A score of 4.27 is sent as 42 and 1280
// x 720 as 92. Without a layer table the remote actors are skipped and the result is 0.
int ActorList::BuildReport(const std::vector<ActorPtr> &actors, plon::MediaProfile *profile, uint8_t *out,
                           size_t size)
{
    const plon::tagPLON_SVC_OPTS *table = profile ? profile->getSVCLayersProfile() : nullptr;
    int i = 0;
    for (const ActorPtr &p : actors) {
        if (p->bLocal())
            continue;
        RemoteActor &a = static_cast<RemoteActor &>(*p);
        ChannelPtr ch = a.Channel();
        StreamManager *sm = a.Streams();
        if (!ch || !a.Profile() || !sm || !table)
            continue;
        ST_MVD_SESSION_REPORT r{};
        if (a.VideoStream() && sm->VideoGetSesstionStats(a.VideoStream(), &r) == 0) {
            uint8_t levels[4];
            ch->GetSvcLevelRequest(static_cast<uint16_t>(a.GetIndex()), kStreamTypeVideo, levels);
            const int l = topLayer(levels);
            // topLayer gives -1 when no layer is requested; the upper bound keeps the index within
            // the table's layers.
            if (l >= 0 && l < table->spatialLayers) {
                const double k = mosSamples_;
                const double recv = static_cast<double>(r.dwRecvWidth) * r.dwRecvHeight;
                const double layer = static_cast<double>(table->layers[l].width) * table->layers[l].height;
                // Running average with weight k for the old value and 1 for the new. The first
                // sample (k = 0) is taken as it is; at k = 1, 921600 and 230400 give 576000.
                a.m_avgRecvArea = static_cast<float>((a.m_avgRecvArea * k) / (k + 1) + recv / (k + 1));
                a.m_avgLayerArea = static_cast<float>((a.m_avgLayerArea * k) / (k + 1) + layer / (k + 1));
                // Maps the received share of the requested area to a score: the full area gives 5,
                // a quarter of it gives 2.
                a.m_resMos = a.m_avgLayerArea > 0
                                 ? static_cast<float>(static_cast<double>(a.m_avgRecvArea) / a.m_avgLayerArea * 4 + 1)
                                 : 0;
                ++mosSamples_;
                // The tests keep zero out of the division and the logarithm. Equal areas give
                // 5.0355, clamped to 5; a quarter of the area gives about 3.8.
                a.m_videoSmos = r.fRecvMos != 0 && r.dwRecvBitrate != 0 && recv > 0 && layer > 0
                                    ? static_cast<float>(clampMos(0.894 * std::log(recv / layer) + 5.0355))
                                    : 0;
            }
            // i counts written entries, so skipped actors leave no gap. Three actors have a
            // 14-byte buffer, which takes two entries.
            if (i < kReportEntries && static_cast<size_t>(i + 1) * 7 <= size) {
                uint8_t *e = out + i * 7;
                putBe16(e, static_cast<uint16_t>(a.GetIndex()));
                e[2] = static_cast<uint8_t>(std::trunc(r.fRecvMos * 10));
                e[3] = static_cast<uint8_t>(std::trunc(a.m_resMos * 10));
                e[4] = static_cast<uint8_t>(r.dwRecvFrameRate);
                putBe16(e + 5, static_cast<uint32_t>(std::trunc(a.m_avgRecvArea)) / 10000);
                ++i;
            }
        }
        // The screen gets no entry of its own; only the estimate that quality reads is updated.
        ST_MVD_SESSION_REPORT sr{};
        if (a.ScreenStream() && sm->VideoGetSesstionStats(a.ScreenStream(), &sr) == 0) {
            uint8_t levels[4];
            ch->GetSvcLevelRequest(0, kStreamTypeScreen, levels);
            const int c = topLayer(levels);
            if (c >= 0 && c < table->spatialLayers) {
                const double recv = static_cast<double>(sr.dwRecvWidth) * sr.dwRecvHeight;
                const double layer = static_cast<double>(table->layers[c].width) * table->layers[c].height;
                a.m_screenSmos = sr.fRecvMos != 0 && sr.dwRecvBitrate != 0 && recv > 0 && layer > 0
                                     ? static_cast<float>(clampMos(0.894 * std::log(recv / layer) + 5.0355))
                                     : 0;
            }
        }
    }
    return i;
}

void ActorList::qualityReport(const std::vector<ActorPtr> &actors)
{
    plon::MediaProfile *profile = nullptr;
    for (const ActorPtr &a : actors) {
        if (!a->bLocal())
            continue;
        ChannelPtr ch = a->Channel();
        // Without a local actor whose send estimate is above 30, neither the report nor the
        // estimates are made this time.
        if (ch && ch->GetSendBWEstimate() > 30) {
            profile = a->Profile();
            break;
        }
    }
    if (!profile)
        return;
    std::vector<uint8_t> buffer(ReportBufferSize(actors.size()));
    const int entries = BuildReport(actors, profile, buffer.data(), buffer.size());
    // BuildReport runs even when nothing is sent, as it updates the averages and estimates. The
    // passes in ReportPass must be multiples of kPassesPerSecond (1980 is 60 x 33), or this line
    // would never see them.
    if (ReportPass(passes_))
        if (ChannelPtr ch = actors.front()->Channel())
            ch->SendRemoteActorMosFpsRes(buffer.data(), entries * 7);
}

void ActorList::Process()
{
    statsPass();
    const std::vector<ActorPtr> actors = snapshot();
    const uint64_t now = fenra_time();
    // Two actors are the least that can include a remote one; qualityReport also relies on the
    // list not being empty for front().
    if (actors.size() >= 2 && passes_ % kPassesPerSecond == 0)
        qualityReport(actors);
    ++passes_;
    if (now - lastStatsLog_ > kStatsLogMs) {
        lastStatsLog_ = now;
        for (const ActorPtr &a : actors)
            plon::tvmStats(plon::kLogInfo, PLON_LOG_SITE, plon::niceId(a->ActorId()), a->GetStatistics(false));
    }
}

void ActorList::VideoSetExternalRtt(int rtt)
{
    // With rtt 80 and an upload jitter of 15, the video gets 95 and the screen 195.
    for (const ActorPtr &a : snapshot()) {
        if (const uint32_t video = a->VideoStream())
            mmeApi().Mvd_SetExternalRtt(video, rtt + a->UpJitter());
        if (const uint32_t screen = a->ScreenStream())
            mmeApi().Mvd_SetExternalRtt(screen, rtt + a->UpJitter() + 100);
    }
}

} // namespace tvmc
