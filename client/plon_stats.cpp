// The rooms' statistics texts, the JSON statistics setting, the quality-event
// (Kelvra) forwarders, and the statistics writers that put a room's texts
// into a file of the log folder at a fixed period.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/plon_media_ops.h"
#include "mme/mme_util.h"
#include "utils/plon/plon_log.h"

namespace plon {

using media::configure;
using media::onRoom;
using media::RoomRule;

namespace stats {

constexpr size_t kTextSize = 8192;

enum Kind { kActor, kNetwork, kJson, kConfig, kKinds };

// The calling thread's buffer of a kind: a text stays valid until the same
// thread's next call of that kind, whatever other threads read meanwhile.
char *buffer(Kind kind)
{
    thread_local std::unique_ptr<char[]> buffers[kKinds];
    std::unique_ptr<char[]> &b = buffers[kind];
    if (!b)
        b.reset(new char[kTextSize]());
    b[0] = 0;
    return b.get();
}

// A refused or failed getter: its log line, the last error (a media engine
// failure keeps the one the media client recorded) and an empty text.
const char *failed(char *text, int32_t code, const char *name, const char *roomId, const char *actorId)
{
    text[0] = 0;
    if (actorId) {
        PLON_LOG(kLogFatal, "%d=%s(%s,%s)", code, name, roomId, actorId);
        if (code != kPlonMediaFailed)
            setLastError(-code, "%s(%s,%s)", name, roomId, actorId);
    } else {
        PLON_LOG(kLogFatal, "%d=%s(%s)", code, name, roomId);
        if (code != kPlonMediaFailed)
            setLastError(-code, "%s(%s)", name, roomId);
    }
    return text;
}

// fill(Room &, char *) on the room's buffer of the kind; room may be empty.
template <class Fill>
const char *textOf(const RoomRef &room, Kind kind, const char *name, const char *id, const char *actorId, Fill fill)
{
    char *out = buffer(kind);
    if (!room)
        return failed(out, kPlonNoRoom, name, id, actorId);
    const int32_t r = fill(*room.get(), out);
    if (r < 0)
        return failed(out, r, name, id, actorId);
    out[kTextSize - 1] = 0;
    return out;
}

template <class Fill>
const char *text(PlonApp &app, Kind kind, const char *name, const char *roomId, const char *actorId, Fill fill)
{
    const char *id = roomId ? roomId : "";
    return textOf(app.getRoom(id), kind, name, id, actorId, fill);
}

const char *actorText(const RoomRef &room, const char *roomId, const char *actorId)
{
    return textOf(room, kActor, "GetActorStatistics", roomId, actorId,
                  [&](Room &r, char *out) { return r.getStatistics(actorId, out); });
}

const char *networkText(const RoomRef &room, const char *roomId, const char *actorId)
{
    return textOf(room, kNetwork, "GetNetworkStatistics", roomId, actorId, [&](Room &r, char *out) {
        return tvmMediaApi().getNetworkStatistics(r.mediaClient(), actorId, out);
    });
}

// One writer per room id ever given to Plon_StartStatistics; removed only
// all at once, so the index a timer carries stays valid while it exists.
struct StatsWriter {
    std::string roomId;
    FILE *file = nullptr;
    uint32_t timer = 0;
    std::vector<std::string> keys;
    PlonTasks *tasks = nullptr;   // the timer's
};

// Serialises the writers between the task "Plon" and the timer thread.
std::mutex &writersLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<std::unique_ptr<StatsWriter>> _statsWriters;

// "#<monotonic ms> HH:MM:SS YYYY/mm/dd " and 50 '=' with its line feed.
void writeHeader(FILE *file)
{
    char line[256];
    const int n = std::snprintf(line, 200, "#%llu", static_cast<unsigned long long>(fenra_time()));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const size_t m = std::strftime(line + n, 200 - static_cast<size_t>(n), " %H:%M:%S %Y/%m/%d ", &local);
    std::memcpy(line + n + m, "==================================================\n", 52);
    std::fputs(line, file);
}

// Under writersLock.
void stopWriter(StatsWriter &w)
{
    if (w.timer) {
        w.tasks->stop(w.timer);
        w.tasks->remove(w.timer);
        w.timer = 0;
    }
    if (w.file) {
        std::fclose(w.file);
        w.file = nullptr;
    }
    w.keys.clear();
}

void onTimerWriteStats(uint32_t id, uint32_t, uint64_t index)
{
    std::lock_guard<std::mutex> l(writersLock());
    if (index >= _statsWriters.size())
        return;
    StatsWriter &w = *_statsWriters[index];
    // A stale expiry of a timer already stopped finds another id, or none.
    if (!w.file || !w.timer || w.timer != id)
        return;
    writeHeader(w.file);
    if (w.keys.empty())
        return;
    // The getters' texts, for one lookup of the room a tick.
    const char *roomId = w.roomId.c_str();
    const RoomRef room = PlonApp::instance().getRoom(w.roomId);
    for (size_t i = 0; i < w.keys.size(); ++i) {
        const char *key = w.keys[i].c_str();
        if (i == 0)
            std::fputs(networkText(room, roomId, key), w.file);
        std::fputs("AcotrId: ", w.file);
        std::fputs(key, w.file);
        std::fputc('\n', w.file);
        std::fputs(actorText(room, roomId, key), w.file);
    }
}

// A file of the log folder itself: no folder part and no way up.
bool plainName(const char *file) { return !std::strchr(file, '/') && !std::strstr(file, ".."); }

} // namespace stats

int32_t Room::getStatistics(const char *actorId, char *buffer)
{
    return tvmMediaApi().getStatistics(mediaClient(), actorId, buffer);
}

const char *PlonApp::GetActorStatistics(const char *roomId, const char *actorId)
{
    const char *id = roomId ? roomId : "";
    if (!actorId)
        return stats::failed(stats::buffer(stats::kActor), kPlonBadArgument, "GetActorStatistics", id, "(null)");
    return stats::actorText(getRoom(id), id, actorId);
}

const char *PlonApp::GetNetworkStatistics(const char *roomId, const char *actorId)
{
    const char *id = roomId ? roomId : "";
    return stats::networkText(getRoom(id), id, actorId ? actorId : "");
}

const char *PlonApp::GetJsonStats(const char *roomId)
{
    return stats::text(*this, stats::kJson, "GetJsonStats", roomId, nullptr, [](Room &room, char *out) {
        const TvmApi &api = tvmApi();
        return api.getJsonStats ? api.getJsonStats(room.mediaClient(), out) : -1;
    });
}

const char *PlonApp::GetConfigStatistics(const char *roomId)
{
    return stats::text(*this, stats::kConfig, "GetConfigStatistics", roomId, nullptr, [](Room &room, char *out) {
        return tvmMediaApi().getConfigStatistics(room.mediaClient(), out);
    });
}

int32_t PlonApp::SetStatsParam(const char *roomId, int32_t a, int32_t b, int32_t c, const char *text)
{
    if (!text)
        return kPlonBadArgument;
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom, [&](Room &room) {
        return configure(room.mediaClient(), "TvmJsonStatsParam:%d %d %d %s", a, b, c, text);
    });
}

int32_t PlonApp::KelvraRegister(const char *roomId)
{
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom,
                  [](Room &room) { return tvmMediaApi().kelvraRegister(room.mediaClient()); });
}

int32_t PlonApp::KelvraDeregister(const char *roomId, int32_t id)
{
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom,
                  [&](Room &room) { return tvmMediaApi().kelvraDeregister(room.mediaClient(), id); });
}

int32_t PlonApp::GetKelvraData(const char *roomId, int32_t level, int32_t parts, int32_t id, char *buffer,
                               int32_t length)
{
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom, [&](Room &room) {
        return tvmMediaApi().getKelvraData(room.mediaClient(), level, parts, id, buffer, length);
    });
}

int32_t PlonApp::KelvraSetCallback(const char *roomId, void *context, TvmKelvraFn fn, bool flagA, bool flagB)
{
    if (!context)
        return kPlonBadArgument;
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom, [&](Room &room) {
        return tvmMediaApi().kelvraSetCallback(room.mediaClient(), context, fn, flagA, flagB);
    });
}

int32_t PlonApp::KelvraSubscribeEvent(const char *roomId, void *events, int32_t count)
{
    if (!events || count <= 0)
        return kPlonBadArgument;
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom, [&](Room &room) {
        return tvmMediaApi().kelvraSubscribeEvent(room.mediaClient(), events, count);
    });
}

int32_t PlonApp::KelvraUnsubscribeEvent(const char *roomId, void *events, int32_t count)
{
    if (!events)
        return kPlonBadArgument;
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom, [&](Room &room) {
        return tvmMediaApi().kelvraUnsubscribeEvent(room.mediaClient(), events, count);
    });
}

// Run by Terminate: every writer stopped and removed.
void cleanAutoTest()
{
    std::lock_guard<std::mutex> l(stats::writersLock());
    for (auto &w : stats::_statsWriters)
        stats::stopWriter(*w);
    stats::_statsWriters.clear();
}

} // namespace plon

extern "C" {

void Plon_StopStatistics(const char *roomId)
{
    if (!roomId)
        return;
    std::lock_guard<std::mutex> l(plon::stats::writersLock());
    for (auto &w : plon::stats::_statsWriters)
        if (w->roomId == roomId) {
            plon::stats::stopWriter(*w);
            w->roomId.clear();
            return;
        }
}

int32_t Plon_StartStatistics(const char *roomId, const char *file, int32_t periodMs, const char *keys)
{
    using namespace plon;
    if (!roomId) {
        PLON_LOG(kLogWarn, "%s: %s", "Plon_StartStatistics", "invalid param");
        return -1;
    }
    const char *failure = nullptr;
    {
        std::lock_guard<std::mutex> l(stats::writersLock());
        stats::StatsWriter *w = nullptr;
        size_t index = 0;
        for (; index < stats::_statsWriters.size(); ++index)
            if (stats::_statsWriters[index]->roomId == roomId) {
                w = stats::_statsWriters[index].get();
                break;
            }
        if (!w) {
            // A stopped writer serves again, so that failed starts do not grow the array.
            for (index = 0; index < stats::_statsWriters.size(); ++index) {
                stats::StatsWriter &idle = *stats::_statsWriters[index];
                if (idle.roomId.empty() && !idle.file && !idle.timer)
                    break;
            }
            if (index == stats::_statsWriters.size())
                stats::_statsWriters.push_back(std::make_unique<stats::StatsWriter>());
            w = stats::_statsWriters[index].get();
            w->roomId = roomId;
        }
        if (!file || periodMs <= 100 || !stats::plainName(file)) {
            failure = "invalid param";
        } else if (w->file || w->timer) {
            failure = "stats already writing";
        } else {
            w->keys.clear();
            const std::string all = keys ? keys : "";
            for (size_t at = 0; at <= all.size();) {
                const size_t comma = std::min(all.find(',', at), all.size());
                if (comma > at)
                    w->keys.push_back(all.substr(at, comma - at));
                at = comma + 1;
            }
            const std::string path = std::string(Mme_CfgGetLogDir()) + "/" + file;
            PlonTasks &tasks = PlonApp::instance().tasks();
            w->tasks = &tasks;
            if (!(w->file = std::fopen(path.c_str(), "w"))) {
                failure = "open stats file";
            } else if (!(w->timer = tasks.createFree(1, 0, index, stats::onTimerWriteStats))) {
                failure = "open stats timer";
            } else if (!tasks.start(w->timer, 0, static_cast<uint32_t>(periodMs), index)) {
                failure = "start stats timer failed";
            }
        }
    }
    if (!failure)
        return 0;
    PLON_LOG(kLogWarn, "%s: %s", "Plon_StartStatistics", failure);
    Plon_StopStatistics(roomId);
    return -1;
}

} // extern "C"
