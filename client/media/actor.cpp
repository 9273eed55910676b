/*
 * Keeps the media state of one participant in a room and connects the stream manager, the media
 * engine and the channel that carries requests to the network. For a remote participant, update()
 * and Subscribe() open the receiving video stream and ask for layers, and IncomingPacket() passes
 * payloads to the decoder side. For the local one, update() opens the sending streams, SendData()
 * hands packets to the transport, and receivers' demands come back as encoder levels, key frames
 * and error-correction settings. Stream ids and flags are atomics where 0 means no stream, while
 * small separate locks guard the room, channel, codec, filter and level data. The stream manager
 * and send callbacks must be set before update(), since streams are opened there with whatever is
 * set at that moment.
 */
#include "client/media/actor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

// How long a level stands after the last packet that carried one, before GetAudioVolumnLevel lets
// it fall to 0.
constexpr uint64_t kLevelHoldMs = 500;
constexpr uint64_t kKeyFrameGapMs = 1000;
// A receiver asks again within the second only once the key frame it got
// could have been decoded: that one was lost, and waiting out the second cost
// it the pictures of a whole second more. One such repeat is honoured.
constexpr uint64_t kKeyFrameRetryMs = 300;

// Packs the four per-layer bytes into one word in memory order, so on a little-endian machine {2,
// 0, 0, 0} becomes 2. The word is 0 exactly when every layer is off. memcpy avoids reading the
// array through a misaligned pointer.
uint32_t levelWord(const uint8_t level[4])
{
    uint32_t w;
    std::memcpy(&w, level, 4);
    return w;
}

} // namespace

// ---- Actor ----

Actor::Actor(const std::string &actorId, bool local) : m_bLocal(local), m_actorId(actorId), m_kelvra(new KelvraClient)
{
    if (!local)
        m_kelvra->KelvraRegister(true);
}

Actor::~Actor()
{
    m_kelvra->Release();
}

std::string Actor::RoomId()
{
    fenra::Lock hold(roomLock_.handle());
    return m_roomId;
}

// The first non-empty room passed in binds the actor, and from then on any other is refused: after
// "a", "a" gives true and "b" false. Test and binding share one lock, so two first callers cannot
// both win. Actor::Clear does not undo the binding.
bool Actor::checkRoom(const std::string &roomId)
{
    fenra::Lock hold(roomLock_.handle());
    if (m_roomId.empty())
        m_roomId = roomId;
    if (m_roomId == roomId)
        return true;
    TVM_LOG(1, "m_roomId == roomId");
    return false;
}

void Actor::SetChannel(ChannelPtr channel)
{
    ChannelPtr old;
    {
        fenra::Lock hold(channelLock_.handle());
        old = channel_;
        channel_ = std::move(channel);
    }
    // The old reference goes after the lock: the last one deletes the channel.
}

// Returns a counted reference, so the caller can go on using the channel without the lock even if
// SetChannel replaces it meanwhile. Callers take it once into a local and test that.
ChannelPtr Actor::Channel()
{
    fenra::Lock hold(channelLock_.handle());
    return channel_;
}

// A missing audio or video callback becomes discardPacket, so those streams always get something
// callable; a null screen callback stays null. Streams already open keep the callback they were
// opened with.
void Actor::SetSendCallbacks(PFN_SENDCB audio, PFN_SENDCB video, PFN_SENDCB screen)
{
    audioSend_ = audio ? audio : StreamManager::discardPacket;
    videoSend_ = video ? video : StreamManager::discardPacket;
    screenSend_ = screen;
}

// Function and cookie are copied under one lock so that they belong together, and the engine is
// called after it is released. With no filter set nothing is sent to the engine, so this does not
// remove a filter already installed.
void Actor::applyVideoFilter(uint32_t stream)
{
    PFN_MVDFILTER fn;
    unsigned long cookie;
    {
        fenra::Lock hold(filterLock_.handle());
        fn = m_videoFilter;
        cookie = m_videoFilterCookie;
    }
    if (!fn || !stream)
        return;
    if (m_bLocal)
        mmeApi().Mvd_TptSetSendFilter(stream, fn, cookie);
    else
        mmeApi().Mvd_TptSetRecvFilter(stream, fn, cookie);
}

int Actor::CodecType()
{
    fenra::Lock hold(codecLock_.handle());
    return m_codecType;
}

// exchange(0) hands each id to a single caller, so concurrent calls cannot release a stream twice.
// Audio is released by stream id, video by actor id, since the manager's video table counts
// holders per actor. Resetting the codec to 0 lets the next sending stream choose and announce it
// afresh.
void Actor::releaseStreams()
{
    StreamManager *sm = streams_.load();
    const uint32_t audio = m_iAudioStreamId.exchange(0);
    const uint32_t video = m_iVideoStreamId.exchange(0);
    if (sm && audio)
        sm->releaseAudioChannel(audio);
    if (sm && video)
        sm->releaseVideoChannel(m_actorId);
    fenra::Lock hold(codecLock_.handle());
    m_codecType = 0;
}

void Actor::SetStreamManager(StreamManager *manager)
{
    // The streams must go back to the manager that issued them, so this comes before the pointer
    // changes.
    releaseStreams();
    streams_ = manager;
}

void Actor::Clear()
{
    releaseStreams();
    SetChannel(ChannelPtr());
}

void Actor::SetNetworkStatus(int state, uint16_t jitter, uint8_t loss)
{
    m_netState = state;
    m_upJitter = jitter;
    m_upLoss = loss;
}

// Returns true when the level differs from the one given at the previous poll. If a level of 40 is
// set at time 1000, the next poll gives 40 and true, further polls give 40 and false, and the
// first poll after 1500 gives 0 and true. Nothing else makes a level expire, so it drops only when
// someone polls.
bool Actor::GetAudioVolumnLevel(int &level)
{
    // The quiet case, with no level pending and nothing new, is answered without the lock.
    if (m_audioLevelExpiry.load(std::memory_order_acquire) == 0 && m_audioLevel.load() == m_lastAudioLevel.load()) {
        level = m_lastAudioLevel.load();
        return false;
    }
    fenra::Lock hold(levelLock_.handle());
    bool changed = false;
    // A new level is reported before its expiry is looked at, so even a late poll sees it once;
    // the poll after that one clears it.
    if (m_audioLevel.load() != m_lastAudioLevel.load()) {
        m_lastAudioLevel = m_audioLevel.load();
        changed = true;
    } else if (m_audioLevelExpiry.load() != 0 && fenra_time() > m_audioLevelExpiry.load()) {
        m_audioLevelExpiry = 0;
        m_audioLevel = 0;
        changed = m_lastAudioLevel.exchange(0) != 0;
    }
    level = m_lastAudioLevel.load();
    return changed;
}

void Actor::SetAudioLevelByte(uint8_t byte)
{
    // Level and expiry change under the lock, otherwise a poll could judge the new level by the
    // old expiry and wipe it.
    fenra::Lock hold(levelLock_.handle());
    m_audioLevel = LevelFromByte(byte);
    m_audioLevelExpiry.store(fenra_time() + kLevelHoldMs, std::memory_order_release);
}

// Any id of 0 or less from the client becomes kErrNoKelvraSlot, so callers get either a positive
// id or that error.
int Actor::KelvraRegister()
{
    fenra::Lock hold(kelvraLock_.handle());
    const int id = m_kelvra->KelvraRegister(false);
    return id <= 0 ? kErrNoKelvraSlot : id;
}

void Actor::KelvraDeregister(int id)
{
    fenra::Lock hold(kelvraLock_.handle());
    m_kelvra->KelvraDeregister(id);
}

int Actor::KelvraRecord(const int *keys, const int *values, int count, bool deduplicate)
{
    return m_kelvra->KelvraRecord(keys, values, count, deduplicate);
}

bool Actor::IsValidKelvraId(int id)
{
    // 0 is accepted without asking the client.
    return id == 0 || m_kelvra->IsValidKelvraId(id);
}

// An extra of -1 means there is none, so -1 itself cannot be recorded as an extra. The repeated
// key tells the two shapes apart: recordEvent(111) sends keys -1, -1 with values 0, 111, and
// recordEvent(210, 2) sends keys -2, -2, -2 with values 0, 210, 2.
void Actor::recordEvent(int code, int extra, bool deduplicate)
{
    if (extra == -1) {
        const int keys[2] = {-1, -1};
        const int values[2] = {0, code};
        m_kelvra->KelvraRecord(keys, values, 2, deduplicate);
    } else {
        const int keys[3] = {-2, -2, -2};
        const int values[3] = {0, code, extra};
        m_kelvra->KelvraRecord(keys, values, 3, deduplicate);
    }
}

// Returns the stream in force, or 0 if there is no manager or it gave no stream. A caller that
// loses the race gets the winner's id, and only the winner installs the filter.
uint32_t Actor::openRecvVideo()
{
    StreamManager *sm = streams_.load();
    if (!sm)
        return 0;
    const int64_t stream = sm->getVideoChannel(m_actorId, false, videoSend_, 0, false);
    if (stream < 1)
        return 0;
    uint32_t expected = 0;
    // Two openers at once: the table holds one count per holder, so the loser gives its count back.
    if (!m_iVideoStreamId.compare_exchange_strong(expected, static_cast<uint32_t>(stream)))
        sm->releaseVideoChannel(m_actorId);
    else
        applyVideoFilter(static_cast<uint32_t>(stream));
    return m_iVideoStreamId.load();
}

// ---- RemoteActor ----

RemoteActor::RemoteActor(const std::string &actorId) : Actor(actorId, false) {}

// Called for each change of the participant's state; an index of -1 means there is none. A new
// index leads to one level request, and a video stream is opened once video is both published and
// subscribed.
int RemoteActor::update(const std::string &roomId, int index, bool audio, bool video)
{
    TVM_LOG(16, "%s: idx:%d room:%s audio:%d video:%d", plon::niceId(m_actorId).c_str(), index, roomId.c_str(),
            audio ? 1 : 0, video ? 1 : 0);
    if (!checkRoom(roomId))
        return kErrOtherRoom;
    m_bAudio = audio;
    m_bVideo = video;
    bool reasked = false;
    if (index != m_index.load()) {
        m_index = index;
        if (index != -1) {
            reasked = true;
            plon::MediaProfile *p = profile_.load();
            // A default level of 0 or more in the profile counts as a video subscription, without
            // a call to Subscribe.
            if (p && p->getVideoDefaultSubLvl() >= 0)
                m_bVideoSub = true;
            if (ChannelPtr ch = Channel())
                ch->SendSvcLevelRequest(static_cast<uint16_t>(index), kStreamTypeVideo, nullptr, true);
        }
    }
    // openRecvVideo does its work inside this condition, so the order matters: the stream is
    // opened even if reasked or a missing index then holds back the second request.
    if (video && m_bVideoSub.load() && m_iVideoStreamId.load() == 0 && openRecvVideo() != 0 && !reasked &&
        m_index.load() != -1) {
        // Subscribed before the participant's video was known: the key frame that answered the
        // request came while no stream could take it, and the sender's one-a-second rule would
        // drop a plain key-frame request now, so the held request goes again with its key flag.
        if (ChannelPtr ch = Channel())
            ch->SendSvcLevelRequest(static_cast<uint16_t>(m_index.load()), kStreamTypeVideo, nullptr, true);
    }
    return 0;
}

// Types are 1 audio, 2 video and 3 screen. A level goes out raised by one because 0 means the
// layer is not wanted: Subscribe(2, 1, 2, false) sends {0, 3, 0, 0}. A layer outside 0 to 3 leaves
// all four at 0. Without a channel the subscription flag is still kept, but kErrNoChannel is
// returned.
int RemoteActor::Subscribe(int type, int layer, int level, bool force)
{
    uint8_t levels[4] = {};
    uint16_t target = 0;
    ChannelPtr ch = Channel();
    switch (type) {
    case 1:
        m_bAudioSub = true;
        recordEvent(111);
        // As long as the channel has no audio request out, only m_bAudioSub changes and the call
        // counts as a success.
        if (ch && !ch->AudioRequestSent())
            return 0;
        break;
    case 3:
        if (layer >= 0 && layer <= 3)
            levels[layer] = static_cast<uint8_t>(level + 1);
        break;
    case 2:
        if (layer >= 0 && layer <= 3)
            levels[layer] = static_cast<uint8_t>(level + 1);
        target = static_cast<uint16_t>(m_index.load());
        // The stream is opened before the request goes out, so the key frame that answers it has
        // somewhere to go. If the video is not yet published, update() opens it later.
        if (m_bVideo.load() && m_iVideoStreamId.load() == 0)
            openRecvVideo();
        m_bVideoSub = true;
        recordEvent(210, layer + 1);
        break;
    default:
        return -1;
    }
    if (plon::MediaProfile *p = profile_.load()) {
        const plon::tagPLON_SVC_OPTS *svc = p->getSVCLayersProfile();
        // The layer is checked against the profile's count and against the array size before it is
        // used as an index.
        if (layer >= 0 && layer < svc->spatialLayers && layer < PLON_SVC_MAX_SLAYER_NUM) {
            const int keys[2] = {0, 1};
            const int values[2] = {svc->layers[layer].width, svc->layers[layer].height};
            m_kelvra->KelvraRecord(keys, values, 2, false);
        }
    }
    if (!ch)
        return kErrNoChannel;
    if (type == 1)
        return ch->SendAudioRequest(m_actorId, true);
    return ch->SendSvcLevelRequest(target, static_cast<uint8_t>(type), levels, force);
}

// Sends all-zero levels for video and screen. The receiving stream stays open, so a later
// Subscribe can use it at once; clearing m_bVideoSub only keeps update() from opening a new one.
int RemoteActor::UnSubscribe(int type)
{
    ChannelPtr ch = Channel();
    if (type == 1) {
        m_bAudioSub = false;
        recordEvent(110);
        if (ch && !ch->AudioRequestSent())
            return 0;
    } else if (type == 2) {
        m_bVideoSub = false;
        recordEvent(209);
    }
    if (!ch)
        return kErrNoChannel;
    if (type == 1)
        return ch->SendAudioRequest(m_actorId, false);
    const uint8_t zero[4] = {};
    return ch->SendSvcLevelRequest(static_cast<uint16_t>(m_index.load()), static_cast<uint8_t>(type), zero, false);
}

// length covers the header too, so the payload is what remains after headerLength; a negative
// remainder is refused and an empty payload passes. -1 means the packet was dropped, 0 that it was
// passed on or is of a type not handled here.
int RemoteActor::IncomingPacket(const plon::TVMHeader &header, const uint8_t *data, int length)
{
    StreamManager *sm = streams_.load();
    const int payload = length - header.headerLength;
    if (!data || payload < 0)
        return -1;
    switch (header.type) {
    case plon::kTvmAudio:
        if (!m_bAudio.load() || !m_bAudioSub.load() || !sm)
            return -1;
        // In audio packets the subtype byte carries the speaker's level, so the level follows
        // incoming packets without decoding them.
        SetAudioLevelByte(header.subtype);
        sm->onAudioReceived(m_actorId, data + header.headerLength, payload);
        return 0;
    case plon::kTvmVideo: {
        const uint32_t stream = m_iVideoStreamId.load();
        if (!m_bVideo.load() || !stream || !sm)
            return -1;
        sm->VideoInputData(stream, data + header.headerLength, payload);
        return 0;
    }
    case plon::kTvmScreen: {
        const uint32_t stream = m_iScreenStreamId.load();
        if (!m_bScreen.load() || !stream || !sm)
            return -1;
        sm->VideoInputData(stream, data + header.headerLength, payload);
        return 0;
    }
    default:
        return 0;
    }
}

int RemoteActor::SendKeyframeRequest(uint8_t streamType)
{
    ChannelPtr ch = Channel();
    if (!ch)
        return -1;
    return ch->SendKeyFrameRequest(static_cast<uint16_t>(m_index.load()), streamType);
}

// ---- LocalActor ----

namespace {
// Event types 0 (codec), 2 (capture rate) and 13 (encoder layout).
constexpr uint32_t kMvdEventMask = 0x2005;
} // namespace

LocalActor::LocalActor(const std::string &actorId) : Actor(actorId, true)
{
    const MmeApi &api = mmeApi();
    // The address of this object is the callback's key, and removal must use the same one.
    // evntApi_ remembers where it was registered.
    api.Mvd_EvntAddCallback(reinterpret_cast<unsigned long>(this), &LocalActor::ProcMvdMessage, kMvdEventMask);
    evntApi_ = &api;
}

// Called from both Clear and the destructor; the exchange lets only the first call reach the
// engine.
void LocalActor::removeEvntCallback()
{
    // The engine must not call into a freed actor.
    if (const MmeApi *api = evntApi_.exchange(nullptr))
        api->Mvd_EvntRemoveCallback(reinterpret_cast<unsigned long>(this));
}

LocalActor::~LocalActor()
{
    removeEvntCallback();
}

bool LocalActor::Cleared()
{
    fenra::Lock hold(clearLock_.handle());
    return cleared_;
}

// The profile is kept as a bare pointer, so it has to outlive its use here. Passing null detaches
// it but leaves the layer settings taken from the previous profile.
void LocalActor::SetMediaProfile(plon::MediaProfile *profile)
{
    profile_ = profile;
    if (!profile)
        return;
    applyLayerTable(*profile->getSVCLayersProfile());
    screenLayers_ = profile->getScreenSVCLayersProfile()->spatialLayers;
}

void LocalActor::SetStreamManager(StreamManager *manager)
{
    Actor::SetStreamManager(manager);
}

// The process-wide type comes first, with kCodecH264Svc standing in for 0. If codecFromProfile_ is
// on, a profile entry of "AV1" or "H265" overrides it, and any other name leaves it as it was.
int LocalActor::codecFor(plon::mediaProfileType kind)
{
    int type = StreamManager::_videoCodecType.load();
    if (type == 0)
        type = plon::kCodecH264Svc;
    plon::MediaProfile *p = profile_.load();
    if (codecFromProfile_.load() && p) {
        plon::VideoProfileElement element;
        p->getVideoProfile(kind, element);
        if (element.codec == "AV1")
            type = plon::kCodecAv1;
        else if (element.codec == "H265")
            type = plon::kCodecH265;
    }
    return type;
}

void LocalActor::createVideoStream()
{
    StreamManager *sm = streams_.load();
    if (!sm)
        return;
    if (ChannelPtr ch = Channel())
        ch->InformVideoAsScreen(videoAsScreen_);
    const int64_t stream = sm->getVideoChannel(m_actorId, true, videoSend_, mergeMode_.load(), videoAsScreen_);
    if (stream < 1)
        return;
    m_iVideoStreamId = static_cast<uint32_t>(stream);
    applyVideoFilter(static_cast<uint32_t>(stream));
    {
        fenra::Lock hold(codecLock_.handle());
        // The codec is chosen only while unset, so a type reported by OnCodecChanged is not
        // overwritten. Channel() takes channelLock_ while codecLock_ is held, so the two must
        // never be taken in the opposite order.
        if (m_codecType == 0) {
            const int type = codecFor(plon::kVideoProfile);
            TVM_LOG(8, "%s set video codec type to %d", m_actorId.c_str(), type);
            m_codecType = type;
            if (ChannelPtr ch = Channel())
                ch->InformCodecChanged(static_cast<plon::CodecType>(type));
        }
    }
    {
        fenra::Lock hold(capturerLock_.handle());
        // Capturers registered before the stream existed are attached now.
        for (const auto &[name, mode] : capturers_) {
            sm->VideoCaptureAttach(static_cast<uint32_t>(stream), name.c_str(), mode);
            updateVideoRecvMergeCapturer();
        }
    }
    // Levels demanded while there was no stream were left in this word. They are applied now with
    // a key frame, whose time is noted for the one-a-second rule.
    const uint32_t word = video_.word.load();
    if (word != 0) {
        sm->VideoSetEncoderLevel(static_cast<uint32_t>(stream), true, word);
        video_.keySent(fenra_time());
    }
}

// exchange yields the previous state, so events are recorded only on a real change. Unpublishing
// disables sending but keeps the stream, so publishing again needs no new one.
int LocalActor::update(const std::string &roomId, int index, bool audio, bool video)
{
    TVM_LOG(16, "%s: idx:%d room:%s audio:%d video:%d", plon::niceId(m_actorId).c_str(), index, roomId.c_str(),
            audio ? 1 : 0, video ? 1 : 0);
    if (!checkRoom(roomId))
        return kErrOtherRoom;
    const bool wasAudio = m_bAudio.exchange(audio);
    const bool wasVideo = m_bVideo.exchange(video);
    m_index = index;
    StreamManager *sm = streams_.load();
    if (video && m_iVideoStreamId.load() == 0)
        createVideoStream();
    if (audio != wasAudio)
        recordEvent(audio ? 109 : 108);
    if (video != wasVideo)
        recordEvent(video ? 208 : 207);
    if (sm && m_iVideoStreamId.load())
        sm->VideoEnableSend(m_iVideoStreamId.load(), video);
    if (audio && m_iAudioStreamId.load() == 0 && sm) {
        const uint32_t stream = sm->getAudioChannel(m_actorId, true, audioSend_);
        if (stream) {
            m_iAudioStreamId = stream;
            // The filter, the microphone mute and any waiting file are applied to the new stream
            // before sending is enabled below. A mute set earlier therefore holds from the start.
            mmeApi().Mvc_SetRecordFilter(stream, &LocalActor::recordFilter, reinterpret_cast<unsigned long>(this));
            mmeApi().Mvc_SetRec(stream, !micMute_.load());
            startFileOnNewStream(stream);
        }
    }
    if (sm && m_iAudioStreamId.load())
        sm->AudioEnableSend(m_iAudioStreamId.load(), audio);
    // A change of index alone ends here, as the channel is told only about a changed publish
    // state.
    if (audio == wasAudio && video == wasVideo)
        return 0;
    // The merged picture takes the local capturers only while video is published.
    if (video != wasVideo)
        updateVideoRecvMergeCapturer();
    if (ChannelPtr ch = Channel()) {
        ch->UpdatePubStateChanged(m_bAudio.load(), m_bVideo.load(), m_bScreen.load());
        ch->SetMaxPredictBitrate();
    }
    return 0;
}

void LocalActor::Clear()
{
    {
        // Set first: SendData tests this flag under the same lock and holds it while sending, so
        // once this block is left no packet is on its way out and none can follow.
        fenra::Lock hold(clearLock_.handle());
        cleared_ = true;
    }
    removeEvntCallback();
    {
        fenra::Lock hold(recordLock_.handle());
        // The sending state is worked out again after each of the two sources is cleared, under
        // the lock that guards them. The lock is released before StopRecord and StopOutput.
        publishId_.clear();
        updateRtmpSendingState();
        delivering_ = false;
        deliveryUrl_.clear();
        updateRtmpSendingState();
    }
    StopRecord();
    StopOutput();
    {
        fenra::Lock hold(recordLock_.handle());
        releaseMergedStreams();
    }
    // The streams and the channel go last, after their users above have stopped.
    Actor::Clear();
}

// Only audio and screen can be asked for on the local actor; video gives -1. The screen request
// uses index 0 and the same raised-by-one levels as RemoteActor.
int LocalActor::Subscribe(int type, int layer, int level, bool force)
{
    ChannelPtr ch = Channel();
    if (type == 1) {
        if (ch && !ch->AudioRequestSent())
            return 0;
        return ch ? ch->SendAudioRequest(m_actorId, true) : kErrNoChannel;
    }
    if (type != 3)
        return -1;
    recordEvent(218);
    uint8_t levels[4] = {};
    if (layer >= 0 && layer <= 3)
        levels[layer] = static_cast<uint8_t>(level + 1);
    return ch ? ch->SendSvcLevelRequest(0, 3, levels, force) : kErrNoChannel;
}

int LocalActor::UnSubscribe(int type)
{
    ChannelPtr ch = Channel();
    if (type == 1) {
        if (ch && !ch->AudioRequestSent())
            return 0;
        return ch ? ch->SendAudioRequest(m_actorId, false) : kErrNoChannel;
    }
    if (type != 3)
        return -1;
    recordEvent(219);
    const uint8_t zero[4] = {};
    return ch ? ch->SendSvcLevelRequest(0, 3, zero, false) : kErrNoChannel;
}

// For video and screen the percentage becomes a step, 0 for none and otherwise percent / 20 + 1.
// Its low two bits go to bits 0 and 1, its third bit to bit 7, and bits 2 to 6 come from extra. At
// 50 the step is 3, giving 0x03; at 100 it is 6, giving 0x82. For audio, bit 7 says that error
// correction is in use and the other seven bits are those of extra.
uint8_t LocalActor::FlagByte(int type, uint16_t extra)
{
    if (type == 2 || type == 3) {
        const int percent = (type == 2 ? videoFec_ : screenFec_).load();
        const int f = percent == 0 ? 0 : percent / 20 + 1;
        return static_cast<uint8_t>((extra & 0x7C) | (f & 3) | (((f >> 2) & 1) << 7));
    }
    if (type == 1) {
        plon::MediaProfile *p = profile_.load();
        if (p && p->getAudioFecLevel() != 0 && audioFec_.load())
            return static_cast<uint8_t>((extra & 0xFF) | 0x80);
        return static_cast<uint8_t>(extra & 0x7F);
    }
    return static_cast<uint8_t>(extra & 0x7F);
}

// Returns -1 without an index, without a transport or after Clear, and 0 for an empty packet,
// which is not sent. For audio the low byte of extra is the level, so the local level comes from
// the outgoing packets.
int LocalActor::SendData(int type, const uint8_t *data, int length, uint16_t extra)
{
    const int index = m_index.load();
    if (index == -1 || Cleared())
        return -1;
    if (length == 0)
        return 0;
    TranportMediaData *out = mediaData_.load();
    if (!out) {
        PLON_LOG(1, "_mediaDataCallback is null");
        return -1;
    }
    if (type == 1)
        SetAudioLevelByte(static_cast<uint8_t>(extra));
    const uint8_t flag = FlagByte(type, extra);
    // The earlier test is only a quick way out; this one decides. The lock is kept through the
    // send, so Clear waits for a packet in progress.
    fenra::Lock hold(clearLock_.handle());
    if (cleared_)
        return -1;
    return out->SendData(static_cast<uint8_t>(type), index, data, length, extra, flag);
}

void LocalActor::SubscribedLevels(int type, uint8_t out[4])
{
    fenra::Lock hold(encodeLock_.handle());
    std::memcpy(out, (type == 3 ? screen_ : video_).subscribed, 4);
}

// level is what to encode, subscribed what the receivers asked for. A layer going from 0 to
// something needs a key frame, because nobody can decode it from the middle: from {2, 0, 0, 0} to
// {2, 3, 0, 0} asks for one, to {1, 0, 0, 0} only changes the level. force counts as both.
void LocalActor::OnRequiredEncodeLevelChanged(uint16_t type, const uint8_t level[4], bool force,
                                              const uint8_t subscribed[4])
{
    if (type != 2 && type != 3)
        return;
    Encoder &e = type == 2 ? video_ : screen_;
    const uint32_t stream = type == 2 ? m_iVideoStreamId.load() : m_iScreenStreamId.load();
    // Gives the highest layer in use, and 0 also when none is. Event 216 is recorded when encoding
    // stays below the highest layer subscribed to.
    auto top = [](const uint8_t *l) { return l[3] ? 3 : l[2] ? 2 : l[1] ? 1 : 0; };
    if (type == 2 && top(level) < top(subscribed))
        recordEvent(216, -1, true);
    bool key = force, changed = force;
    uint32_t word = 0;
    {
        fenra::Lock hold(encodeLock_.handle());
        for (int i = 0; i < 4; i++) {
            if (e.current[i] == 0 && level[i] != 0)
                key = true;
            if (e.current[i] != level[i])
                changed = true;
        }
        changed = changed || key;
        if (changed) {
            std::memcpy(e.current, level, 4);
            word = levelWord(level);
        }
        e.word = word;
        std::memcpy(e.subscribed, subscribed, 4);
    }
    if (!changed)
        return;
    StreamManager *sm = streams_.load();
    // The engine is called after encodeLock_ is released. With no video stream yet, the stored
    // word waits for createVideoStream.
    if (stream >= 1 && sm) {
        sm->VideoSetEncoderLevel(stream, key, word);
        if (key)
            e.keySent(fenra_time());
    } else {
        TVM_LOG(4, "%s: no %s stream for EncodeLevelChanged", plon::niceId(m_actorId).c_str(),
                type == 2 ? "video" : "screen");
    }
}

void LocalActor::OnReceivedIntraFrameRequest(int index, uint8_t type)
{
    const int own = m_index.load();
    if (own == -1)
        return;
    // A wrong index is only logged; the request is still served.
    if (index != own)
        TVM_LOG(4, "%s: invalid idx %d, require %d", "OnReceivedIntraFrameRequest", index, own);
    Encoder *e = nullptr;
    uint32_t stream = 0;
    if (type == 3 && m_iScreenStreamId.load()) {
        e = &screen_;
        stream = m_iScreenStreamId.load();
    } else if (type == 2 && m_iVideoStreamId.load()) {
        e = &video_;
        stream = m_iVideoStreamId.load();
    }
    StreamManager *sm = streams_.load();
    if (!e || !sm)
        return;
    const uint64_t now = fenra_time();
    uint64_t last = e->lastKey.load();
    // One key frame a second, and the one repeat: a concurrent request loses the exchange.
    if (now - last > kKeyFrameGapMs) {
        if (!e->lastKey.compare_exchange_strong(last, now))
            return;
        e->retried = false;
    } else if (now - last < kKeyFrameRetryMs || e->retried.exchange(true)) {
        return;
    }
    sm->VideoSendKeyFrame(stream);
}

void LocalActor::OnFecChanged(bool audioFecWork, int videoFecPercent, int screenFecPercent)
{
    StreamManager *sm = streams_.load();
    plon::MediaProfile *p = profile_.load();
    const bool videoFecOn = p && p->getVideoFecLevel() > 0;
    // The audio setting is stored only when a stream could take it, so with no stream the next
    // call tries again. The two percentages below are stored at once, because FlagByte writes them
    // into packets.
    if (audioFecWork != audioFec_.load() && m_iAudioStreamId.load() && sm) {
        sm->AudioEnableFec(m_iAudioStreamId.load(), audioFecWork);
        PLON_LOG(16, "call Mvc_FecEnable succeed audioFecWork=%d", audioFecWork ? 1 : 0);
        audioFec_ = audioFecWork;
    }
    if (videoFecPercent != videoFec_.load()) {
        videoFec_ = static_cast<uint8_t>(videoFecPercent);
        const uint32_t stream = m_iVideoStreamId.load();
        // The engine takes a share of 255 where the caller gives a percentage: 50 becomes 127.
        if (stream && sm &&
            sm->VideoSetFECFixedProtection(stream, videoFecOn, static_cast<uint8_t>(videoFecPercent * 255 / 100)) != 0)
            return;
        PLON_LOG(16, "video call Mvd_SetFECFixedProtection succeed videoFecPercent=%d", videoFecPercent);
    }
    if (screenFecPercent != screenFec_.load()) {
        screenFec_ = static_cast<uint8_t>(screenFecPercent);
        const uint32_t stream = m_iScreenStreamId.load();
        if (stream && sm &&
            sm->VideoSetFECFixedProtection(stream, videoFecOn, static_cast<uint8_t>(screenFecPercent * 255 / 100)) != 0)
            return;
        PLON_LOG(16, "screen call Mvd_SetFECFixedProtection succeed videoFecPercent=%d", screenFecPercent);
    }
}

int LocalActor::GetSpatioLayerNum(int type)
{
    return type == 2 ? videoLayers_.load() : type == 3 ? screenLayers_.load() : 0;
}

void LocalActor::SetSpatioLayerNum(int type, int count)
{
    if (type == 2)
        videoLayers_ = count;
    else if (type == 3)
        screenLayers_ = count;
}

// Narrows the values to int and passes on the first 32 pairs at most; further ones are dropped.
void LocalActor::KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag)
{
    if (count <= 0 || !keys || !values)
        return;
    int narrow[32];
    const int n = std::min(count, 32);
    for (int i = 0; i < n; i++)
        narrow[i] = static_cast<int>(values[i]);
    m_kelvra->KelvraRecord(keys, narrow, n, flag);
}

// Events for other streams are ignored. Kind 3 selects AV1, kind 1 the process-wide type or its
// default, and any other kind keeps the current type; in each case the channel is told and its
// bitrate limit worked out again.
void LocalActor::OnCodecChanged(uint32_t stream, int kind)
{
    if (stream == 0 || stream != m_iVideoStreamId.load())
        return;
    ChannelPtr ch = Channel();
    if (!ch)
        return;
    int type;
    {
        fenra::Lock hold(codecLock_.handle());
        if (kind == 3)
            m_codecType = plon::kCodecAv1;
        else if (kind == 1)
            m_codecType = StreamManager::_videoCodecType.load() ? StreamManager::_videoCodecType.load()
                                                                 : plon::kCodecH264Svc;
        type = m_codecType;
        TVM_LOG(8, "%s video codec type change to %d", m_actorId.c_str(), type);
    }
    ch->InformCodecChanged(static_cast<plon::CodecType>(type));
    ch->SetMaxPredictBitrate();
}

void LocalActor::OnCaptureFrame(const char *name, int rate)
{
    {
        // Frames from a capturer not attached here are ignored. The lock ends with this block,
        // before the channel is used.
        fenra::Lock hold(capturerLock_.handle());
        if (!name || capturers_.find(name) == capturers_.end())
            return;
    }
    OnCaptureFrame(rate);
}

void LocalActor::OnCaptureFrame(int rate)
{
    if (!m_bVideo.load() || mergeMode_.load() > 1)
        return;
    ChannelPtr ch = Channel();
    if (!ch)
        return;
    const int n = std::min(maxCaptureFps_.load(), rate);
    const int last = lastCaptureFps_.load();
    // Any rise is reported, but a fall only when it exceeds one frame, so jitter causes no
    // traffic: after 15, a rate of 16 or 13 is sent and 14 is not.
    if (n > last || n + 1 < last) {
        ch->SendVideoCaptureFps(n);
        lastCaptureFps_ = static_cast<uint8_t>(n);
    }
}

// Lowers the rate for a shared area smaller than the layer; 0 means leave it alone. The area is
// held between 230400 and layerArea, and the rate follows the ratio to the power 0.7, cut to whole
// thousands. For 1280 x 720 in a 1920 x 1080 layer at 2000000, the ratio is 0.444, the factor
// about 0.567 and the result 1133000.
uint32_t LocalActor::AdaptiveScreenBitrate(int64_t area, int64_t layerArea, int layerBitrate)
{
    // Up to 640 x 360 the profile's rate stays.
    if (area <= 0 || layerArea <= 230400)
        return 0;
    const double ratio = static_cast<double>(std::max<int64_t>(230400, std::min(area, layerArea))) / layerArea;
    return static_cast<uint32_t>(std::trunc(std::pow(ratio, 0.7) * (layerBitrate / 1000))) * 1000;
}

void LocalActor::OnScreenSize(int width, int height)
{
    plon::MediaProfile *p = profile_.load();
    if (!p)
        return;
    const plon::tagPLON_SVC_OPTS *svc = p->getScreenSVCLayersProfile();
    // One factor is widened first, so the products are computed in 64 bits and cannot overflow an
    // int. Only layer 0 of the screen profile counts.
    const uint32_t bitrate = AdaptiveScreenBitrate(static_cast<int64_t>(width) * height,
                                                   static_cast<int64_t>(svc->layers[0].width) * svc->layers[0].height,
                                                   svc->layers[0].bitrate);
    if (bitrate == 0)
        return;
    if (ChannelPtr ch = Channel())
        ch->SetAdaptiveScreenBitrate(bitrate);
}

int LocalActor::setMicMute(bool mute)
{
    // Stored before the stream is looked up, so a mute without a stream is picked up when update()
    // opens one.
    micMute_ = mute;
    if (const uint32_t stream = m_iAudioStreamId.load())
        mmeApi().Mvc_SetRec(stream, !mute);
    return 0;
}

int LocalActor::DtmfSend(int digit, int duration, bool inband)
{
    const uint32_t stream = m_iAudioStreamId.load();
    StreamManager *sm = streams_.load();
    if (!stream || !sm)
        return kErrNoAudioStream;
    return sm->DtmfSend(stream, digit, duration, inband) != 0 ? kErrEngine : 0;
}

// protect_ changes only after the channel has accepted the request, so a failed call can simply be
// repeated. Asking for the state already in force succeeds without a channel and sends nothing.
int LocalActor::setVideoProtect(bool on)
{
    if (on == protect_.load())
        return 0;
    ChannelPtr ch = Channel();
    if (!ch)
        return kErrNoChannel;
    if (ch->SendVideoProtect(on) == -1)
        return kErrProtect;
    protect_ = on;
    return 0;
}

} // namespace tvmc
