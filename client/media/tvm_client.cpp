#include "client/media/tvm_client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <shared_mutex>

#include "client/media/mme_api.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_header.h"
#include "mme/mvdw_msg.h"
#include "zos/zos_mod.h"

namespace tvmc {

std::atomic<int> _iMicVoiceLevel{0};

namespace client_detail {

// The live clients; a key-frame job holds the registry shared while it runs,
// a client leaves it (exclusive) before it is torn down.
std::shared_mutex &liveLock()
{
    static std::shared_mutex m;
    return m;
}
std::set<const tvm_client_impl *> &liveClients()
{
    static std::set<const tvm_client_impl *> s;
    return s;
}

// A quality event on the local actor, repeats not suppressed.
void recordCode(Actor &actor, int code)
{
    const int keys[2] = {-1, -1};
    const int values[2] = {-1, code};
    actor.KelvraRecord(keys, values, 2, false);
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

} // namespace client_detail

using client_detail::be16;
using client_detail::liveClients;
using client_detail::liveLock;
using client_detail::recordCode;

tvm_client_impl::tvm_client_impl(const std::string &selfId, void *sendContext, PFN_TVMSEND send, void *room,
                                 PFN_TVMRTPHANDOFF rtpHandoff, plon::ProcessPacingThreadPool *pool)
    : sendContext_(sendContext), selfId_(selfId), channels_(pool), send_(send)
{
    TVM_LOG(plon::kLogInfo, "[tvm_client_impl create] Tvm:%p selfId:%s", static_cast<void *>(this),
            plon::niceId(selfId_).c_str());
    profile_.setVideoAspect(false, 0);
    {
        const char *dir = mmeApi().Mme_CfgGetCfgDir();
        char path[1024];
        std::snprintf(path, sizeof path, "%s/%s", dir ? dir : ".", "plon_config.ini");
        profile_.init(path, false);
    }
    local_ = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor(selfId_));
    local_->SetMediaDataCallback(&channels_);
    local_->SetMediaProfile(&profile_);
    local_->SetSendCallbacks(_send_audio, _send_video);
    // The engine hands the client back with every packet: it holds the local
    // actor and its first-sent flags.
    streams_.init(&profile_, this, this, _request_level, room, rtpHandoff);
    local_->SetStreamManager(&streams_);
    channels_.SetEncodeFeedback(local_.get());
    channels_.SetQualityRecorder(local_.get());
    channels_.SetNetworkListener(this);
    channels_.SetPacketSink(this);
    channels_.SetMediaProfile(&profile_);
    {
        std::unique_lock hold(liveLock());
        liveClients().insert(this);
    }
    mmeApi().Mvd_EvntAddCallback(reinterpret_cast<unsigned long>(this), ProcMvdMessage, 0x20);
}

tvm_client_impl::~tvm_client_impl()
{
    {
        // Waits for a key-frame job that runs on this client.
        std::unique_lock hold(liveLock());
        liveClients().erase(this);
    }
    TVM_LOG(plon::kLogInfo, "[tvm_client_impl destroy] Tvm:%p selfId:%s", static_cast<void *>(this),
            plon::niceId(selfId_).c_str());
    Release();
    local_.reset();
}

int tvm_client_impl::Release()
{
    TVM_LOG(plon::kLogInfo, "[tvm_client_impl release] Tvm:%p selfId:%s ", static_cast<void *>(this),
            plon::niceId(selfId_).c_str());
    {
        fenra::Lock hold(shareLock_.handle());
        shareCallback_ = nullptr;
    }
    send_ = nullptr;
    mmeApi().Mvd_EvntRemoveCallback(reinterpret_cast<unsigned long>(this));
    streams_.MediaFinish();
    local_->StopRecord();
    local_->StopDelivery();
    local_->StopOutput();
    local_->SetVideoCapturer("", 0);
    actors_.Clear();
    channels_.Clear();
    streams_.fin();
    std::string screenRoom;
    {
        fenra::Lock hold(idLock_.handle());
        screenRoom.swap(screenRoomId_);
    }
    streams_.releaseScreenChannel(screenRoom);
    return 0;
}

// ---- room events ----

int tvm_client_impl::OnSenderChanged(const std::string &roomId, const std::string &actorId, int index, bool audio,
                                     int video, void *context)
{
    ActorPtr actor = actors_.GetActor(actorId);
    const bool self = actorId == selfId_;
    if (index < 0 && !actor && !self)
        return 0;
    if (!actor) {
        if (!self) {
            RemoteActorPtr remote = actors_.AddActor(actorId);
            if (!remote)
                return 0;
            remote->SetMediaProfile(&profile_);
            remote->SetStreamManager(&streams_);
            actor = ActorPtr(remote.get());
        } else {
            channels_.SetSelfIdx(index);
            actor = actors_.AddActor(selfId_, ActorPtr(local_.get()));
        }
        if (p2p_.load()) {
            if (!self) {
                ChannelPtr ch = channels_.AddChannel(roomId, actorId);
                actor->SetChannel(ch);
                if (ch && !audioDefault_.load())
                    ch->SendAudioRequest(actorId, false);
                // The local actor has no channel of its own here: a new peer's
                // channel learns what it publishes, or it would never send a layer.
                if (ch)
                    ch->UpdatePubStateChanged(local_->Audio(), local_->Video(), local_->Screen());
            }
        } else {
            actor->SetChannel(channels_.AddChannel(roomId, actorId));
        }
    } else if (self && actor->GetIndex() != index) {
        channels_.SetSelfIdx(index);
    }
    if (ChannelPtr ch = actor->Channel())
        ch->SetSendContext(context);
    const bool muted = renderDisabled_.load() && !self;
    actor->update(roomId, index, muted ? false : audio, muted ? false : video != 0);
    return 0;
}

int tvm_client_impl::OnLeave(const std::string &actorId)
{
    streams_.OnActorLeave(actorId);
    UnsubscribeVideo(actorId, selfId_);
    ActorPtr actor = actors_.RemoveActor(actorId);
    ChannelPtr ch = channels_.RemoveChannel(actorId);
    return 0;
}

int tvm_client_impl::OnScreenChanged(const std::string &roomId, const std::string &sharerId)
{
    std::string focus, screen;
    {
        fenra::Lock hold(idLock_.handle());
        screenRoomId_ = roomId;
        screenSharerId_ = sharerId;
        focus = mergeFocusId_;
        screen = mergeScreenId_;
    }
    ActorPtr sharer = actors_.SetScreenShareActorId(roomId, sharerId, profile_.screenProfileChanged(true));
    if (sharer) {
        if (focus.empty())
            sharer->SetMergeFocus();
        if (screen.empty())
            sharer->SetMergeScreen();
        local_->updateVideoRecvMergeCapturer();
    } else {
        streams_.releaseScreenChannel(roomId);
    }
    return 0;
}

int tvm_client_impl::OnHeart()
{
    if (!send_.load())
        return kErrReleased;
    channels_.Process();
    actors_.Process();
    local_->SetNetworkStatus(channels_.GetNetWorkState(), 0, 0);
    return 0;
}

// ---- received packets ----

int tvm_client_impl::OnReceived(const std::string &fromId, const void *data, int size)
{
    if (!data || size < 3)
        return kErrArgument;
    if (!send_.load())
        return kErrReleased;
    const auto *bytes = static_cast<const uint8_t *>(data);
    const uint32_t length = static_cast<uint16_t>(size);
    plon::TVMHeaderParser parser(bytes, static_cast<uint32_t>(size));
    ChannelPtr ch = channels_.GetChannel(fromId);
    const bool p2p = p2p_.load();
    if (parser.TVCP()) {
        plon::TVCPHeader tvcp{};
        if (parser.ParseTVCP(tvcp)) {
            // A peer names itself by its own index; only the server speaks as 0.
            if (tvcp.index != 0 && !p2p) {
                TVM_LOG(plon::kLogFatal, "%s invalid index:%d, size:%d", "OnReceived", tvcp.index, size);
                return 0;
            }
            if (ch && ch->IncomingPacket(tvcp, bytes, length) != 0)
                return 0;
        }
    }
    plon::TVMHeader header{};
    if (!parser.TVM() || !parser.ParseTVM(header))
        return 0;
    if (ch && ch->IncomingPacket(header, bytes, length) != 0)
        return 0;
    if (renderDisabled_.load())
        return 0;
    ActorPtr actor = p2p ? actors_.GetActor(fromId) : actors_.GetActor(static_cast<int>(header.index));
    if (actor && !actor->bLocal() &&
        static_cast<RemoteActor *>(actor.get())->IncomingPacket(header, bytes, static_cast<int>(length)) != 0)
        return kErrActorRefused;
    return 0;
}

int tvm_client_impl::RecvRtp(bool audio, const void *data, int size)
{
    if (!audio)
        return kErrNotAudio;
    if (!data || size < 13)
        return kErrArgument;
    const auto *b = static_cast<const uint8_t *>(data);
    if (b[1] == 0xC0 || b[1] == 0xC3 || (b[1] >= 0xC8 && b[1] <= 0xCF))
        return 0;
    if ((b[0] & 0xC0) != 0x80)
        return kErrNotRtp;
    return local_->SendData(1, b, size, 0) == -1 ? kErrRtpRefused : 0;
}

// ---- sent packets ----

int tvm_client_impl::sendMedia(int kind, const uint8_t *data, int length, uint32_t extra)
{
    if (kind == 1 && !(extra & 0x80))
        _iMicVoiceLevel.store(static_cast<int>(((128 - extra) * 100) >> 7), std::memory_order_relaxed);
    std::atomic<bool> *first = kind == 1 ? &firstAudioSent_ : kind == 2 ? &firstVideoSent_ : nullptr;
    if (first && !first->load(std::memory_order_relaxed) && !first->exchange(true))
        recordCode(*local_, kind == 1 ? 120 : 214);
    return local_->SendData(kind, data, length, static_cast<uint16_t>(extra));
}

int tvm_client_impl::_send_audio(uint32_t, void *cookie, const uint8_t *data, int length, int isRtp, uint32_t extra)
{
    return isRtp ? static_cast<tvm_client_impl *>(cookie)->sendMedia(1, data, length, extra) : 0;
}

int tvm_client_impl::_send_video(uint32_t, void *cookie, const uint8_t *data, int length, int isRtp, uint32_t extra)
{
    return isRtp ? static_cast<tvm_client_impl *>(cookie)->sendMedia(2, data, length, extra) : 0;
}

int tvm_client_impl::_send_screen(uint32_t, void *cookie, const uint8_t *data, int length, int isRtp,
                                  uint32_t extra)
{
    return isRtp ? static_cast<tvm_client_impl *>(cookie)->sendMedia(3, data, length, extra) : 0;
}

int tvm_client_impl::SendPacket(const std::string &toId, const uint8_t *data, int length, uint8_t kind,
                                void *context)
{
    PFN_TVMSEND send = send_.load();
    if (!send)
        return 0;
    return send(sendContext_, toId.c_str(), data, length, kind, context);
}

// ---- share data ----

int tvm_client_impl::SendShareData(const void *data, int length, const std::string &)
{
    return channels_.SendShareData(static_cast<const uint8_t *>(data), length);
}

void tvm_client_impl::OnShareData(const uint8_t *data, int length)
{
    fenra::Lock hold(shareLock_.handle());
    lastShare_.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(std::max(length, 0)));
    if (shareCallback_)
        shareCallback_(shareCookie_, data, length);
}

int tvm_client_impl::RecvShareData(void *arg, PFN_TVMSHAREDATA callback)
{
    fenra::Lock hold(shareLock_.handle());
    shareCallback_ = callback;
    if (!arg || callback) {
        shareCookie_ = arg;
        return 0;
    }
    // The caller's buffer has no size; the header asks for 1024 bytes.
    const size_t n = std::min(lastShare_.size(), static_cast<size_t>(kShareCopyMax));
    std::memcpy(arg, lastShare_.data(), n);
    return static_cast<int>(n);
}

// ---- network reports ----

void tvm_client_impl::OnUploadNetworkUpdate(const uint8_t *data, uint32_t length)
{
    if (!data)
        return;
    const int self = local_->GetIndex();
    for (uint32_t at = 0; at + 8 <= length; at += 8) {
        const uint8_t *r = data + at;
        const uint16_t index = be16(r);
        const uint8_t cap = r[2], loss = r[3];
        const uint16_t rtt = be16(r + 4), jitter = be16(r + 6);
        const int state = cap == 0 ? 0 : evalNetwStatus(rtt, loss, jitter, cap);
        if (index == self) {
            TVM_LOG(plon::kLogInfo, "UploadNetworkState From Server: state %d", state);
            continue;
        }
        if (ActorPtr actor = actors_.GetActor(static_cast<int>(index)))
            actor->SetNetworkStatus(state, rtt, loss);
    }
}

void tvm_client_impl::OnRttUpdate(int rtt)
{
    lastRtt_ = rtt;
    actors_.VideoSetExternalRtt(rtt);
}

// ---- key-frame events ----

void tvm_client_impl::ProcMvdMessage(ST_MVD_EVNT *event, unsigned long cookie)
{
    if (!event || event->dwType != 5 || event->dwLen < sizeof(ST_MVD_EVNT))
        return;
    Zos_ModPerform(ZOS_TASK_ID_ANY, reinterpret_cast<PFN_ZOSMODPROC>(PerformMvdMessage), "%*p%p",
                   static_cast<int>(event->dwLen), static_cast<void *>(event), reinterpret_cast<void *>(cookie));
}

void tvm_client_impl::PerformMvdMessage(uintptr_t, ST_MVD_EVNT *event, tvm_client_impl *client)
{
    if (!client || !event || event->dwType != 5)
        return;
    std::shared_lock hold(liveLock());
    if (!liveClients().count(client))
        return;
    if (ActorPtr a = client->actors_.FindActorByStreamId(event->dwStrmId); a && !a->bLocal())
        static_cast<RemoteActor *>(a.get())->SendKeyframeRequest(2);
    if (ActorPtr a = client->actors_.FindActorByScreenStreamId(event->dwStrmId); a && !a->bLocal())
        static_cast<RemoteActor *>(a.get())->SendKeyframeRequest(3);
}

// ---- subscriptions ----

int tvm_client_impl::UnsubscribeVideo(const std::string &id, const std::string &selfId)
{
    if (ActorPtr a = actors_.GetActor(id))
        return a->UnSubscribe(2);
    ActorPtr self = actors_.GetActor(selfId);
    if (self && self->RoomId() == id)
        return self->UnSubscribe(3);
    return kErrNoActor;
}

int tvm_client_impl::SubscribeVideo(const std::string &id, const unsigned char *request, const std::string &selfId)
{
    if (id == selfId_)
        return kErrSelf;
    if (!request)
        return UnsubscribeVideo(id, selfId);
    int kind = 2;
    int n = 0;
    ActorPtr target = actors_.GetActor(id);
    if (target) {
        n = profile_.getSVCLayersProfile()->spatialLayers;
    } else {
        target = actors_.GetActor(selfId);
        if (!target || !target->bLocal() || target->RoomId() != id)
            return kErrNoActor;
        kind = 3;
        n = profile_.getScreenSVCLayersProfile()->spatialLayers;
    }
    // A profile without layers cannot serve a request.
    if (n < 1)
        return kErrNoLayer;
    uint8_t bytes[4];
    std::memcpy(bytes, request, 4);
    if (n <= 3)
        for (int i = n; i < 4; ++i)
            if (bytes[i]) {
                bytes[n - 1] = 0x0F;
                bytes[i] = 0;
            }
    int top = -1;
    for (int i = 3; i >= 0 && top < 0; --i)
        if (bytes[i] & 0x0F)
            top = i;
    if (top < 0)
        return kErrNoLayer;
    const bool flag = ((request[0] | request[1] | request[2] | request[3]) & 0x80) != 0;
    return target->Subscribe(kind, top, 14, flag);
}

int tvm_client_impl::SubscribeVideo2(const std::string &id, int width, int height)
{
    if (id == selfId_)
        return kErrSelf;
    if (width == 0 || height == 0)
        return UnsubscribeVideo(id, selfId_);
    int layer = 0;
    if (width < 0 || height < 0) {
        const int count = actors_.VideoSubCount(id);
        const int n = profile_.getSVCLayersProfile()->spatialLayers;
        layer = count <= 1 ? n - 1 : count <= 3 ? n - 2 : count <= 15 ? n - 3 : n - 4;
        layer = std::max(layer, 0);
    } else {
        const bool screen = id == local_->RoomId();
        const plon::tagPLON_SVC_OPTS &opts =
            screen ? *profile_.getScreenSVCLayersProfile() : *profile_.getSVCLayersProfile();
        const int n = std::min<int>(opts.spatialLayers, PLON_SVC_MAX_SLAYER_NUM);
        int64_t best = 0;
        for (int i = 0; i < std::max(n, 1) && n > 0; ++i) {
            int64_t d = static_cast<int64_t>(static_cast<int32_t>(
                static_cast<uint32_t>(opts.layers[i].width) * static_cast<uint32_t>(opts.layers[i].height) -
                static_cast<uint32_t>(width) * static_cast<uint32_t>(height)));
            if (d < 0)
                d = (-3 * d) / 2;
            if (i == 0 || d < best) {
                best = d;
                layer = i;
            }
        }
    }
    unsigned char bytes[4] = {};
    bytes[layer] = 0x0F;
    return SubscribeVideo(id, bytes, selfId_);
}

int tvm_client_impl::SubscribeAudio(const std::string &id, bool on, const std::string &selfId)
{
    ActorPtr actor = actors_.GetActor(id);
    if (!actor && p2p_.load())
        actor = actors_.GetActor(selfId);
    if (actor)
        return on ? actor->Subscribe(1, 0, 0, false) : actor->UnSubscribe(1);
    audioDefault_ = on;
    if (selfId == selfId_)
        if (ActorPtr self = actors_.GetActor(selfId))
            recordCode(*self, on ? 122 : 123);
    return channels_.SubscribeAudio(id, on);
}

int tvm_client_impl::_request_level(void *client, tagMVD_LEVEL_ITEM *items, int count)
{
    auto *c = static_cast<tvm_client_impl *>(client);
    if (!c || !items)
        return 0;
    for (int i = 0; i < count; ++i) {
        const tagMVD_LEVEL_ITEM &item = items[i];
        if (item.iLevel < 1 || item.iLevel > 4 || !item.pcName)
            continue;
        unsigned char bytes[4] = {};
        bytes[item.iLevel - 1] = 0x0F;
        c->SubscribeVideo(item.pcName, bytes, std::string());
    }
    return 0;
}

// ---- DTMF and visits ----

int tvm_client_impl::DtmfSend(int digit, int duration, bool inband)
{
    return local_->DtmfSend(digit, duration, inband);
}

int tvm_client_impl::DtmfAddCallback(void *cookie, PFN_TVMDTMF callback)
{
    return streams_.DtmfAddCallback(cookie, callback);
}

int tvm_client_impl::VisitAudioVolume(void *cookie, PFN_TVMVISIT visitor)
{
    actors_.GetAudioLevel(cookie, visitor);
    return 0;
}

int tvm_client_impl::VisitNetworkStatus(void *cookie, PFN_TVMVISIT visitor)
{
    actors_.GetNetWorkStatus(cookie, visitor);
    return 0;
}

} // namespace tvmc

tvm_handle *tvm_handle::Client(const std::string &selfId, void *sendContext, PFN_TVMSEND send, void *room,
                               PFN_TVMRTPHANDOFF rtpHandoff)
{
    return new tvmc::tvm_client_impl(selfId, sendContext, send, room, rtpHandoff);
}
