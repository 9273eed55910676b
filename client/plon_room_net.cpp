// A room's network thread (heartbeats on an idle signalling path, the silent
// service, the media client's tick and the half-second events) and its side
// of the media path: the senders the media client calls, received media and
// RTP, DTMF both ways.
#include <map>
#include <thread>

#include "client/plon_app.h"
#include "client/plon_room.h"
#include "utils/plon/event_wrapper.h"
#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace plon {

struct Room::NetThread {
    std::unique_ptr<EventWrapper> heart{EventWrapper::Create()};
    std::thread thread;
    std::mutex m;
    bool run = true;     // under m
    bool alive = true;   // under m: false once the thread left its loop

    ~NetThread()
    {
        if (heart)
            heart->StopTimer();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> l(m);
            run = false;
        }
        if (heart)
            heart->Set();
    }
};

void ActorVisitor(void *map, const char *actorId, int32_t value)
{
    if (map && actorId)
        (*static_cast<std::map<std::string, int32_t> *>(map))[actorId] = value;
}

void Room::startThread()
{
    // Under state_, from createTimer.
    if (net_) {
        std::unique_lock<std::mutex> l(net_->m);
        if (net_->alive) {
            net_->run = true;
            return;
        }
        l.unlock();
        // It left its loop and touches nothing any more.
        if (net_->thread.get_id() == std::this_thread::get_id())
            net_->thread.detach();
        else if (net_->thread.joinable())
            net_->thread.join();
        net_.reset();
    }
    auto net = std::make_shared<NetThread>();
    if (!net->heart || !net->heart->StartTimer(true, 30)) {
        PLON_LOG(kLogFatal, "%s: create heart event failed", id().c_str());
        return;
    }
    net->thread = std::thread(processThread, net, this);
    net_ = std::move(net);
}

void Room::haltThread()
{
    if (net_)
        net_->stop();
}

void Room::stopThread()
{
    std::shared_ptr<NetThread> net;
    {
        fenra::Lock l(state_.handle());
        net.swap(net_);
    }
    if (!net)
        return;
    net->stop();
    if (!net->thread.joinable())
        return;
    // The thread's last reference on this room may be what destroys it.
    if (net->thread.get_id() == std::this_thread::get_id())
        net->thread.detach();
    else
        net->thread.join();
}

void Room::processThread(std::shared_ptr<NetThread> net, Room *room)
{
    for (;;) {
        if (net->heart->Wait(1000) == kEventError)
            PLON_LOG(kLogFatal, "processThread wait event failed");
        {
            std::lock_guard<std::mutex> l(net->m);
            if (!net->run) {
                net->alive = false;
                return;
            }
        }
        // The room outlives this thread unless the reference below is its
        // last: its destructor then lets the thread go, which ends at the
        // next wake without touching the room.
        RoomRef r = RoomRef::take(room);
        if (!r) {
            std::lock_guard<std::mutex> l(net->m);
            net->alive = false;
            return;
        }
        r->_networkProcess();
        r->cycles_.fetch_add(1);
    }
}

namespace {

// {"PlonEvent":N,"PlonRoomId":"<id>","PlonActor":{"<id>":<value>,...}}
std::string perActor(int32_t event, const std::string &roomId, const std::map<std::string, int32_t> &values)
{
    std::string out = "{\"PlonEvent\":" + std::to_string(event) + ",\"PlonRoomId\":\"";
    appendJsonText(roomId, out);
    out += "\",\"PlonActor\":{";
    bool first = true;
    for (const auto &[actor, value] : values) {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        appendJsonText(actor, out);
        out += "\":" + std::to_string(value);
    }
    out += "}}";
    return out;
}

} // namespace

void Room::_networkProcess()
{
    tvm_t c = media_.load();
    if (!active_.load() || !c)
        return;
    const int64_t now = static_cast<int64_t>(fenra_time());
    const TvmApi &api = tvmApi();
    if (now >= static_cast<int64_t>(lastRecv_.load()) + int64_t{heartTimeout_.load()} * 1000) {
        if (!active_.exchange(false))
            return;
        const std::string roomId = id();
        PLON_LOG(kLogWarn, "%s: <die>", roomId.c_str());
        const RequestGate::State st = gate_.state();
        const bool completes = st.held && gate_.end(st.ticket);
        report(true, -2, 30014, "timeout", static_cast<int32_t>(st.kind), completes);
        return;
    }
    if (now >= static_cast<int64_t>(lastSend_.load()) + int64_t{heartInterval_.load()} * 1000) {
        const std::string text = protocol::heartBeat();
        if (!leaving_.load()) {
            lastSend_ = static_cast<uint64_t>(now);
            app_.sendRequest(protocol::kEventNone, this, text);
        }
    }
    if (api.onHeart)
        api.onHeart(c);
    if (now < static_cast<int64_t>(nextStats_.load()))
        return;
    nextStats_ = static_cast<uint64_t>(now + 500);
    const std::string roomId = id();
    std::map<std::string, int32_t> values;
    if (api.visitAudioVolume)
        api.visitAudioVolume(c, &values, ActorVisitor);
    if (!values.empty())
        app_.onEvent(0, protocol::kEventVolumes, perActor(protocol::kEventVolumes, roomId, values));
    values.clear();
    if (api.visitNetworkStatus)
        api.visitNetworkStatus(c, &values, ActorVisitor);
    if (!values.empty())
        app_.onEvent(0, protocol::kEventNetwork, perActor(protocol::kEventNetwork, roomId, values));
    if (api.getJsonStats) {
        std::unique_ptr<char[]> stats(new char[8192]());
        api.getJsonStats(c, stats.get());
        stats[8191] = 0;
        if (stats[0])
            app_.onEvent(0, protocol::kEventStats, stats.get());
    }
}

int32_t sendUdpData(void *context, const char *peer, const void *data, int32_t length)
{
    Room *r = static_cast<Room *>(context);
    if (!r || r->gate_.kindNow() == protocol::kEventLeave || !r->active_.load(std::memory_order_relaxed))
        return 0;
    const int32_t ret = r->app_.sendData(peer, data, length);
    if (ret != 0)
        PLON_LOG(kLogWarn, "[Room::SendPacket]sendData failed with ret=%d", ret);
    return ret;
}

int32_t sendRtpData(void *context, bool media, const void *data, int32_t length)
{
    Room *r = static_cast<Room *>(context);
    if (!r || r->gate_.kindNow() == protocol::kEventLeave || !r->active_.load(std::memory_order_relaxed))
        return 0;
    const int32_t ret = r->app_.sendRtp(r->id().c_str(), media, data, length);
    if (ret != 0)
        PLON_LOG(kLogWarn, "[Room::SendPacket]sendData failed with ret=%d", ret);
    return ret;
}

void onDtmfCallback(void *context, const char *actorId, int32_t event, int32_t end, int32_t inband)
{
    if (context)
        static_cast<Room *>(context)->onDtmfReceived(actorId, event, end, inband);
}

void Room::onDtmfReceived(const char *actorId, int32_t event, int32_t end, int32_t inband)
{
    // The media client's actor id is escaped: the notification stays JSON.
    std::string out = "{\"PlonEvent\":14,\"PlonRoomId\":\"";
    appendJsonText(id(), out);
    out += "\",\"PlonActor\":\"";
    appendJsonText(actorId ? actorId : "", out);
    out += "\",\"event\":" + std::to_string(event) + ",\"end\":" + (end ? "1" : "0") +
           ",\"inband\":" + (inband ? "1" : "0") + "}";
    app_.onEvent(0, protocol::kEventDtmf, out);
}

int32_t Room::_onRecvData(const char *peer, const void *data, uint32_t length)
{
    tvm_t c = media_.load();
    const TvmApi &api = tvmApi();
    if (!c || !api.onReceived)
        return 0;
    return api.onReceived(c, peer, data, static_cast<int32_t>(length));
}

int32_t Room::recvRtp(bool media, const void *data, int32_t length)
{
    tvm_t c = media_.load();
    const TvmApi &api = tvmApi();
    if (!c || !api.recvRtp)
        return -1;
    return api.recvRtp(c, media, data, length);
}

int32_t Room::DtmfSend(int32_t digit, int32_t duration, int32_t flag)
{
    tvm_t c = media_.load();
    const TvmApi &api = tvmApi();
    if (!c || !api.dtmfSend)
        return -1;
    return api.dtmfSend(c, digit, duration, flag);
}

} // namespace plon
