// The actors of one media client (one room): a map from actor id to actor,
// and the screen sharer of each room. It answers the client's lookups, runs
// the periodic pass of the room's network loop (the receive-quality report to
// the server once a minute), and visits the actors for audio-level changes
// and network states shown after the media-quality adjustment.
//
// Threads: Process and the visitors on the room's network thread; lookups
// also from the transport's receive and the engine's threads. One
// reader-writer lock (not recursive) guards both maps: lookups and visits
// take it shared, changes exclusive. The visitors' callbacks, the actors'
// Clear and every channel call are made outside it, on copied references.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/media/actor.h"
#include "client/media/realtime_data.h"
#include "utils/fenra/fenra.h"
#include "utils/fenra/fenra_shared.h"

namespace tvmc {

using ActorPtr = fenra::_SharedPtr<Actor>;
using RemoteActorPtr = fenra::_SharedPtr<RemoteActor>;

typedef void (*PFN_ACTORVALUE)(void *cookie, const char *actorId, int value);

class ActorList {
public:
    static constexpr int kErrSubscribe = -30135;
    // Passes of the network loop taken as one second.
    static constexpr uint32_t kPassesPerSecond = 33;

    ActorList();
    virtual ~ActorList();
    ActorList(const ActorList &) = delete;
    ActorList &operator=(const ActorList &) = delete;

    // A new remote actor, or the one the list holds under that id (null for the local one).
    RemoteActorPtr AddActor(const std::string &actorId);
    // The actor, or the one the list holds under that id.
    ActorPtr AddActor(const std::string &actorId, ActorPtr actor);
    // The actor taken out and cleared; null when unknown.
    ActorPtr RemoveActor(const std::string &actorId);
    ActorPtr GetActor(const std::string &actorId);
    ActorPtr GetActor(int index);
    ActorPtr FindActorByStreamId(uint32_t videoStream);
    ActorPtr FindActorByScreenStreamId(uint32_t screenStream);
    bool GetSharer(const std::string &roomId, ActorPtr &out);
    void SetSharer(const std::string &roomId, ActorPtr actor);
    // Makes actorId the room's sharer (empty or unknown: none) and switches
    // the actors' screen state; force rebuilds the local screen stream.
    ActorPtr SetScreenShareActorId(const std::string &roomId, const std::string &actorId, bool force);
    // The round trip beside the engine's for every actor's video (plus the
    // upload jitter) and screen (plus 100 ms more).
    void VideoSetExternalRtt(int rtt);
    // Subscribed remote videos, plus 1 for an actor this would subscribe.
    int VideoSubCount(const std::string &actorId);
    size_t Size();
    void Clear();

    void GetAudioLevel(void *cookie, PFN_ACTORVALUE fn);
    void GetNetWorkStatus(void *cookie, PFN_ACTORVALUE fn);
    // The network state shown for state s at media quality q (q <= 0: s).
    static int AdjustNetState(int s, float q);
    static const char *NetStateName(int state);

    int KelvraSetCallback(void *cookie, PFN_KELVRACLIENTCB fn, bool flagA, bool flagB);
    int KelvraSubscribeEvent(void *cookie, int code);
    int KelvraUnsubscribeEvent(void *cookie, int code);

    void Process();
    uint32_t Passes() const { return passes_; }

    // The statistics JSON, the quality data and the realtime statistics
    // service (actor_list_stats.cpp). setStatsParam stores the settings and,
    // enabled with an endpoint, starts the service thread "RPC" when none
    // runs; 0. The JSON and the quality data are built from copied actor
    // references; the JSON text has a lock of its own.
    int setStatsParam(bool enable, int interval, int level, const std::string &endpoint);
    void handleMediaData();
    // Appends one actor's JSON at the statistics level (last: actors - 1,
    // position: 0 the local actor, 1, 2, ... the remote ones).
    static void handleDataToJson(const MediaRealTimeData &record, int last, int position, Actor &actor, int level,
                                 std::string &out);
    std::string GetJsonStats();
    void GetKelvraData(std::string &out, int level, int parts, int id);
    // The service reply: room id, clock and quality data.
    std::string ServiceReply();
    // Endpoints the service binds: ipc://, inproc:// and tcp:// on a loopback address.
    static bool LocalEndpoint(const std::string &endpoint);
    static void *rpc_acquire_realtime(void *list);
    bool ServiceRunning() const { return serviceRunning_.load(); }
    // The address the service thread bound (a wildcard port resolved); empty before.
    std::string BoundEndpoint();
    bool StatsEnabled() const { return statsEnabled_.load(); }
    // Passes between two statistics runs while statistics are off.
    static constexpr uint32_t kQuietPasses = 165;
    // The service's receive time-out and request limit.
    static constexpr int kServiceWaitMs = 1000;
    static constexpr int kRequestMax = 16;
    // Milliseconds between two statistics logs of the actors' texts.
    static constexpr uint64_t kStatsLogMs = 5000;
    // Bytes of the receive-quality report for n actors (7 a remote, at most 1000).
    static size_t ReportBufferSize(size_t n) { return n < 2 ? 0 : std::min<size_t>(7 * n - 7, 1000); }
    static constexpr int kReportEntries = 142;
    // Whether pass sends the receive-quality report.
    static bool ReportPass(uint32_t pass) { return pass == 1980 || pass == 5940 || pass == 9900 || pass == 13860; }
    // Builds the report entries (7 bytes each) of the remote actors in
    // actors into out; returns how many were written.
    int BuildReport(const std::vector<ActorPtr> &actors, plon::MediaProfile *profile, uint8_t *out, size_t size);

private:
    std::vector<ActorPtr> snapshot();
    void qualityReport(const std::vector<ActorPtr> &actors);
    float quality(RemoteActor &actor);

    fenra::Mutex lock_{FENRA_MUTEX_RWLOCK};
    std::map<std::string, ActorPtr> actors_;
    std::map<std::string, ActorPtr> sharers_;
    uint32_t mosSamples_ = 0;
    uint32_t passes_ = 0;
    uint64_t lastStatsLog_ = 0;

    // Statistics: the settings, the last JSON text (under jsonLock_), the
    // service thread (handle and endpoints under serviceLock_, which is held
    // while it is joined; the thread never takes it) and its bound address.
    void statsPass();
    void stopService();
    std::atomic<bool> statsEnabled_{false};
    std::atomic<int> statsInterval_{0}, statsLevel_{0};
    fenra::Mutex jsonLock_;
    std::string statsJson_;
    fenra::Mutex serviceLock_;
    fenra_thread_t *service_ = nullptr;
    std::string endpoint_, serviceEndpoint_;
    // The bound address and the service's context (shut down to wake the
    // thread at once) under boundLock_.
    fenra::Mutex boundLock_;
    std::string bound_;
    void *serviceContext_ = nullptr;
    std::atomic<bool> serviceRunning_{false}, serviceEnded_{false};
};

} // namespace tvmc
