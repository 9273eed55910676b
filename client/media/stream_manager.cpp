// The stream manager's life cycle, its shared tables, the engine failure
// report and the voice channels of the actors.
#include "client/media/stream_manager.h"

#include <cstring>
#include <vector>

#include "client/media/stream_manager_tables.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

std::atomic<int> StreamManager::_iDelay{0};
std::atomic<int> StreamManager::_iMaxSize{0};
char StreamManager::_videoCodecImpl[32] = {};
char StreamManager::_videoCodecSpeed[32] = {};
std::atomic<int> StreamManager::_videoEncoderFallbackType{0};
std::atomic<int> StreamManager::_videoCodecType{0};

SharedChannelTable &videoStreamTable()
{
    static SharedChannelTable t{fenra_mutex_new(1), {}};
    return t;
}

SharedChannelTable &screenShareTable()
{
    static SharedChannelTable t{fenra_mutex_new(1), {}};
    return t;
}

MergedChannelTable &mergedVideoTable()
{
    static MergedChannelTable t{fenra_mutex_new(1), {}};
    return t;
}

namespace {

// The tables exist before the first manager and outlive the last.
struct TablesFirst {
    TablesFirst()
    {
        videoStreamTable();
        screenShareTable();
        mergedVideoTable();
    }
} g_tablesFirst;

} // namespace

// Registers the voice event callback with this as its cookie; the destructor removes it by the
// same cookie. The cast needs an unsigned long wide enough for a pointer.
StreamManager::StreamManager()
    : slotLock_(fenra_mutex_new(1)), kelvraLock_(fenra_mutex_new(1)), mediaLock_(fenra_mutex_new(1)),
      avSyncLock_(fenra_mutex_new(1))
{
    for (auto &s : audioSlots_)
        s.manager = this;
    mmeApi().Mvc_EvntAddCallback(reinterpret_cast<unsigned long>(this), ProcMvcMessage, 0x20000);
}

StreamManager::~StreamManager()
{
    // A manager that goes lets go of the shared channels it still holds:
    // those it held alone close, the others stay with their other holders.
    std::vector<uint32_t> orphans;
    for (SharedChannelTable *t : {&videoStreamTable(), &screenShareTable()}) {
        fenra::Lock g(t->lock);
        for (auto it = t->ids.begin(); it != t->ids.end();) {
            // Erasing this returns 0 where the manager was no holder, and such entries stay. With
            // channel 7 held by managers A and B, A's end only drops A; B's end then collects 7
            // for closing.
            if (it->second.holders.erase(this) != 0 && it->second.holders.empty()) {
                orphans.push_back(it->second.channel);
                it = t->ids.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (uint32_t c : orphans)
        detachAndClose(c);
    // The callbacks are removed before the mutexes are destroyed, since a callback that still has
    // this manager as its cookie could try to take one.
    mmeApi().Mvc_EvntRemoveCallback(reinterpret_cast<unsigned long>(this));
    dropVideoCallbacks();
    fenra_mutex_term(avSyncLock_);
    fenra_mutex_term(mediaLock_);
    fenra_mutex_term(kelvraLock_);
    fenra_mutex_term(slotLock_);
}

// Resets the slots and stores the callbacks and cookies for later operations. The profile is kept
// as a pointer and must outlive its use here. The result of Mvc_DspSetAecInitSuppMode is passed on
// unmapped.
int StreamManager::init(plon::MediaProfile *profile, void *engineUser, void *levelCookie, PFN_LEVELCB levelCallback,
                        void *rtpHandoffCookie, PFN_RTPHANDOFF rtpHandoff)
{
    {
        fenra::Lock g(slotLock_);
        speakerMuted_ = false;
        rxAnrEnabled_ = true;
        rxAnrMode_ = 2;
        for (auto &s : audioSlots_) {
            s.score = 0;
            // Forgotten, not closed: channels from an earlier run have to be closed by fin before
            // init runs again.
            s.channel = 0;
        }
    }
    profile_ = profile;
    engineUser_ = engineUser;
    levelCookie_ = levelCookie;
    levelCallback_ = levelCallback;
    rtpHandoffCookie_ = rtpHandoffCookie;
    rtpHandoff_ = rtpHandoff;
    _videoCodecType = 0;
    return mmeApi().Mvc_DspSetAecInitSuppMode(2);
}

void StreamManager::fin()
{
    if (m_videoSenderId != 0)
        releaseVideoChannel(std::string());
    if (mergedVideoChannel_ != 0)
        releaseMergedVideoChannel(mergedVideoChannel_);
    // The ids are copied under the lock and closed after it, so the engine is called with
    // slotLock_ free.
    std::array<uint32_t, kSlots> channels{};
    {
        fenra::Lock g(slotLock_, true);
        for (int i = 0; i < kSlots; ++i)
            channels[i] = audioSlots_[i].channel;
    }
    for (uint32_t c : channels)
        if (c != 0)
            mmeApi().Mvc_Close(c);
}

// Closes shared channels whoever still holds them. Each table is swapped empty under its lock, so
// a manager destroyed later finds no entry and does not close the same channel twice.
void StreamManager::term()
{
    std::vector<uint32_t> closing;
    for (SharedChannelTable *t : {&videoStreamTable(), &screenShareTable()}) {
        std::map<std::string, SharedChannel> taken;
        {
            fenra::Lock g(t->lock);
            taken.swap(t->ids);
        }
        for (auto &e : taken)
            closing.push_back(e.second.channel);
    }
    {
        std::set<uint32_t> taken;
        {
            fenra::Lock g(mergedVideoTable().lock);
            taken.swap(mergedVideoTable().ids);
        }
        closing.insert(closing.end(), taken.begin(), taken.end());
    }
    for (uint32_t c : closing)
        if (c != 0)
            mmeApi().Mvd_Close(c);
}

int StreamManager::reportEngineError(const char *operation, int line)
{
    return reportEngineFailure(operation, kStreamManagerSource, line);
}

// The engine reads kSrtpKeyBytes of the key: a shorter text refuses the channel.
bool StreamManager::srtpKey(const std::string &text, uint8_t key[kSrtpKeyBytes], const char *what)
{
    // Longer text is accepted and cut: of 32 bytes the first 30 are copied as they are, without
    // decoding. On refusal key is left unchanged.
    if (text.size() < static_cast<size_t>(kSrtpKeyBytes)) {
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "%s, srtp key shorter than %d bytes", what, kSrtpKeyBytes);
        return false;
    }
    std::memcpy(key, text.data(), kSrtpKeyBytes);
    return true;
}

// With an RTP handoff installed no channel is opened, and the 0 returned looks the same as a
// failed open.
uint32_t StreamManager::getAudioChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback)
{
    if (rtpHandoff_)
        return 0;
    return createAudioChannel(actorId, local, sendCallback);
}

// Opens a voice channel, configures it from the audio profile and records it for the media
// pipeline. It returns 0 on failure, after closing a channel that was already open. mediaLockHeld
// must be true exactly when the caller holds mediaLock_.
uint32_t StreamManager::createAudioChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback,
                                           bool mediaLockHeld)
{
    const MmeApi &e = mmeApi();
    plon::AudioProfileElement a;
    if (profile_)
        profile_->getAudioProfile(a);
    uint8_t key[kSrtpKeyBytes] = {};
    // Checked before the open, so a refused key leaves no channel to close.
    if (a.srtp != 0 && !srtpKey(a.srtpKey, key, "createAudioChannel"))
        return 0;
    uint32_t channel = 0;
    if (e.Mvc_OpenEL(sendCallback, engineUser_, 0, &channel) != 0)
        return 0;
    if (e.Mvc_IndicateAudioLevel(channel, 1, 0, 0) != 0) {
        e.Mvc_Close(channel);
        return 0;
    }
    // Results joined with r |= are gathered: one nonzero result leaves r nonzero, and the single
    // test further down then closes the channel.
    int r = 0;
    r |= e.Mvc_TptEnableNack(channel, false);
    r |= e.Mvc_ArsEnable(channel, false);
    // dtmfPayload picks the DTMF path: above 0 sets up telephone events with that payload, 0 turns
    // on inband detection for remote channels further down, and a negative value does neither.
    if (a.dtmfPayload > 0) {
        ST_MVC_CODEC dtmf{};
        r |= e.Mvc_GetCdc(channel, "telephone-event", &dtmf);
        dtmf.dwPayload = static_cast<uint32_t>(a.dtmfPayload);
        r |= e.Mvc_SetCdc(channel, &dtmf);
    }
    ST_MVC_CODEC codec{};
    // The engine's entry for the codec is fetched first, and then only payload, packet time and
    // bit rate are replaced. The profile's codecKbps is multiplied by 1000, so 24 becomes 24000.
    r |= e.Mvc_GetCdc(channel, a.codec.c_str(), &codec);
    codec.dwPayload = a.payload;
    codec.dwPtime = static_cast<uint32_t>(a.packetTime);
    codec.iBitRate = a.codecKbps * 1000;
    r |= e.Mvc_SetCdc(channel, &codec);
    r |= e.Mvc_SetSendPayload(channel, a.payload);
    r |= e.Mvc_RedEnable(channel, false, a.redPayload);
    r |= e.Mvc_RtcpEnable(channel, false);
    r |= e.Mvc_KelvraRegister(channel, true);
    if (a.srtp != 0) {
        // Setting 1 selects suite 1 and any other nonzero setting suite 3; both directions use the
        // same key.
        uint8_t suite = a.srtp == 1 ? 1 : 3;
        e.Mvc_SrtpSetSend(channel, suite, kSrtpKeyBytes, 1, 20, 10, key, 3, 3);
        e.Mvc_SrtpSetRecv(channel, suite, kSrtpKeyBytes, 1, 20, 10, key, 3, 3);
        e.Mvc_SrtpEnableSend(channel, true);
        e.Mvc_SrtpEnableRecv(channel, true);
    }
    if (local) {
        if (a.srtp != 0)
            e.Mvc_ResetSsrcOnSeqWrap(channel, true);
        r |= e.Mvc_DspSetVadMode(channel, 2);
        r |= e.Mvc_DspSetVadEnable(channel, false);
        r |= e.Mvc_SetPlay(channel, false);
        r |= e.Mvc_SetRecv(channel, false);
        r |= e.Mvc_DspSetAnrMode(2);
    } else {
        if (_iMaxSize > 0)
            e.Mvc_JitbufSetParmX(channel, _iDelay, _iMaxSize);
        if (a.dtmfPayload == 0)
            r |= e.Mvc_DtmfEnableInbandDetection(channel, true);
        r |= e.Mvc_SetSend(channel, false);
        r |= e.Mvc_SetRec(channel, false);
        r |= e.Mvc_SetPlay(channel, true);
        r |= e.Mvc_SetRecv(channel, true);
        r |= e.Mvc_SetAudioPlayMark(channel, true, nullptr, 0);
    }
    if (r != 0) {
        e.Mvc_Close(channel);
        return 0;
    }
    // The merged audio channel and the track under mediaLock: receive slots
    // open from the receive threads while the pipeline holds the lock.
    auto record = [&] {
        // The first remote channel becomes the merged audio channel; later ones find it nonzero
        // and leave it.
        if (!local && mergedAudioChannel_ == 0) {
            mergedAudioChannel_ = channel;
            mergerInfo_.audioChannel = static_cast<int32_t>(channel);
        }
        AddMediaTrack(actorId, false, static_cast<int32_t>(channel));
    };
    if (mediaLockHeld) {
        record();
    } else {
        fenra::Lock g(mediaLock_);
        record();
    }
    return channel;
}

void StreamManager::releaseAudioChannel(uint32_t channel)
{
    if (channel != 0)
        mmeApi().Mvc_Close(channel);
}

int StreamManager::setSpkMute(bool mute)
{
    std::array<uint32_t, kSlots> channels{};
    {
        fenra::Lock g(slotLock_);
        if (mute == speakerMuted_)
            return 0;
        speakerMuted_ = mute;
        for (int i = 0; i < kSlots; ++i)
            channels[i] = audioSlots_[i].channel;
    }
    for (uint32_t c : channels)
        if (c != 0)
            mmeApi().Mvc_SetPlay(c, !mute);
    return 0;
}

int StreamManager::setRxAnr(bool enable, int mode)
{
    std::array<uint32_t, kSlots> channels{};
    {
        fenra::Lock g(slotLock_);
        if (enable == rxAnrEnabled_)
            return 0;
        rxAnrEnabled_ = enable;
        rxAnrMode_ = mode;
        for (int i = 0; i < kSlots; ++i)
            channels[i] = audioSlots_[i].channel;
    }
    const MmeApi &e = mmeApi();
    for (uint32_t c : channels) {
        if (c == 0)
            continue;
        // The mode is sent only when enabling, and only after the enable call succeeded. The first
        // failure ends the loop, so the slots after it are not touched.
        int r = e.Mvc_DspSetRxAnrEnable(c, enable);
        if (r == 0 && enable)
            r = e.Mvc_DspSetRxAnrMode(c, static_cast<uint8_t>(mode));
        if (r < 0)
            return reportEngineError("setRxAnr", __LINE__);
        // Both failure kinds return -30004, but only a negative result is reported with the
        // engine's last error.
        if (r > 0)
            return kErrEngine;
    }
    return 0;
}

int StreamManager::AudioEnableSend(uint32_t channel, bool enable)
{
    if (channel == 0)
        return kErrNoChannel;
    return mmeApi().Mvc_SetSend(channel, enable);
}

int StreamManager::AudioEnableFec(int64_t channel, bool enable)
{
    // The signed 64-bit parameter lets a negative error code passed as a channel be refused before
    // the cast to uint32_t.
    if (channel < 1)
        return kErrNoChannel;
    return mmeApi().Mvc_RedEnable(static_cast<uint32_t>(channel), enable, -1);
}

int StreamManager::DtmfSend(uint32_t channel, int digit, int lengthMs, bool inband)
{
    if (channel == 0)
        return kErrNoChannel;
    // The engine's result is returned as it is, so callers see its own negative code and not
    // kErrEngine.
    int r = mmeApi().Mvc_DtmfSend(channel, static_cast<uint8_t>(digit), lengthMs, inband);
    if (r < 0)
        reportEngineError("DtmfSend", __LINE__);
    return r;
}

int StreamManager::GetAudioFileType(const std::string &path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return 0;
    // Takes the text after the last dot, so "a.b.wav" gives wav and 2. The comparison is
    // case-sensitive, and an unknown ending gives 0 like a missing one.
    std::string ext = path.substr(dot + 1);
    if (ext == "pcm")
        return 1;
    if (ext == "wav")
        return 2;
    if (ext == "ilbc" || ext == "amr" || ext == "opus")
        return 7;
    return 0;
}

std::array<StreamManager::AudioSlot, StreamManager::kSlots> StreamManager::slots()
{
    fenra::Lock g(slotLock_, true);
    return audioSlots_;
}

// Copies the entry under the lock so that the caller needs none; out keeps its old content when
// the actor is unknown.
bool StreamManager::userMedia(const std::string &actorId, UserMediaInfo &out)
{
    fenra::Lock g(mediaLock_, true);
    auto it = userMedia_.find(actorId);
    if (it == userMedia_.end())
        return false;
    out = it->second;
    return true;
}

uint32_t StreamManager::mergedAudioChannel()
{
    fenra::Lock g(mediaLock_, true);
    return mergedAudioChannel_;
}

StreamManager::UserMediaInfo StreamManager::mergerInfo()
{
    fenra::Lock g(mediaLock_, true);
    return mergerInfo_;
}

} // namespace tvmc
