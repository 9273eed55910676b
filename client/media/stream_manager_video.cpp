// The stream manager's video channels: the local sending channel, the receive
// channels of remote actors and the screen channels.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/media/stream_manager.h"
#include "client/media/stream_manager_tables.h"
#include "utils/plon/plon_log.h"

namespace tvmc {
namespace {

// Opens, shares, configures and closes the video channels. Remote camera channels and all screen
// channels live in process-wide tables: a manager that asks for one joins its holders, and the
// last holder to release it closes it. The local camera channel is kept in m_videoSenderId and
// must exist before a remote one can be opened, since the engine ties each remote channel to it.
// Camera and screen share the codec steps, which read the layer options and spread the bitrate
// over the layers. A channel that is obtained is then placed on the merged pictures, and a release
// takes it off them before the close.
void copyName(char (&to)[32], const char *from)
{
    if (from[0] != '\0')
        std::snprintf(to, sizeof(to), "%.31s", from);
}

// The MTU the video channels send with: the TVM header off the profile's,
// and with SRTP the 10-byte tag too.
uint32_t videoMtu(const plon::MediaProfile *profile, uint8_t srtp)
{
    // With 1236 this gives 1224, or 1214 with SRTP.
    int mtu = profile ? profile->mtu() : 1236;
    return static_cast<uint32_t>(mtu - 12 - (srtp != 0 ? 10 : 0));
}

// SRTP of both directions, with the key's first 30 bytes (results ignored).
void videoSrtp(uint32_t channel, uint8_t srtp, uint8_t *key)
{
    const MmeApi &e = mmeApi();
    // A profile value of 1 keeps suite 1 and any other becomes 3. Callers come here only with a
    // non-zero value.
    const int suite = srtp == 1 ? 1 : 3;
    e.Mvd_SrtpSetSend(channel, suite, StreamManager::kSrtpKeyBytes, 1, 20, 10, key, 3, 3);
    e.Mvd_SrtpSetRecv(channel, suite, StreamManager::kSrtpKeyBytes, 1, 20, 10, key, 3, 3);
    e.Mvd_SrtpEnableSend(channel, true);
    e.Mvd_SrtpEnableRecv(channel, true);
}

} // namespace

// RED and FEC of a video element: the OR of the three results.
int StreamManager::videoProtection(uint32_t channel, const plon::VideoProfileElement &v)
{
    const MmeApi &e = mmeApi();
    // One flag switches RED and FEC together; the payload numbers are set even when it is off.
    int r = e.Mvd_RedSetEnable(channel, v.fec);
    r |= e.Mvd_SetFECFixedProtection(channel, v.fec, 0);
    return r | e.Mvd_RedSetPayload(channel, v.redPayload, v.fecPayload);
}

// Off every merged picture of the process, then closed.
void StreamManager::detachAndClose(uint32_t channel)
{
    {
        MergedChannelTable &m = mergedVideoTable();
        // The lock stays held over the walk, so a merged channel cannot leave the table in the
        // middle of it. The detach comes first because the id means nothing to the engine after
        // the close.
        fenra::Lock g(m.lock, true);
        for (uint32_t merged : m.ids)
            mmeApi().Mvd_RelayDetach(merged, channel);
    }
    if (channel != 0)
        mmeApi().Mvd_Close(channel);
}

// The actor's channel in a shared table, this manager now among its holders; 0 when none.
uint32_t StreamManager::holdShared(SharedChannelTable &t, const std::string &actorId)
{
    fenra::Lock g(t.lock);
    auto it = t.ids.find(actorId);
    // An entry with channel 0 counts as missing, so the caller opens a channel and insertShared
    // fills the entry.
    if (it == t.ids.end() || it->second.channel == 0)
        return 0;
    // The holders are a set: asking twice counts once, and a single release gives the channel
    // back.
    it->second.holders.insert(this);
    return it->second.channel;
}

// Enters a channel just opened; when another manager's insert came first,
// its channel is the answer and ours is closed.
uint32_t StreamManager::insertShared(SharedChannelTable &t, const std::string &actorId, uint32_t channel)
{
    uint32_t answer = channel;
    {
        fenra::Lock g(t.lock);
        // Creates the entry with channel 0 when there is none, so one test covers both a missing
        // and an unfilled entry.
        SharedChannel &s = t.ids[actorId];
        if (s.channel != 0)
            answer = s.channel;
        else
            s.channel = channel;
        // Done whichever channel won, as this manager uses the answer in both cases and must keep
        // it from being closed.
        s.holders.insert(this);
    }
    if (answer != channel)
        mmeApi().Mvd_Close(channel);
    return answer;
}

// Only stored here; it reaches the engine when createVideoChannel next opens a local channel, and
// only if it is 1 or more.
void StreamManager::VideoSetEncoderCapacityProbe(int value)
{
    _videoEncoderFallbackType = value;
}

// Attaches or detaches a new channel on every merged picture of the process.
void StreamManager::placeOnMerged(uint32_t channel, bool local, bool screen, const std::string &actorId)
{
    const MmeApi &e = mmeApi();
    MergedChannelTable &m = mergedVideoTable();
    fenra::Lock g(m.lock, true);
    for (uint32_t merged : m.ids) {
        // A local channel is taken off every picture. A remote one gets the focus or screen place
        // only in this manager's own picture and only for the remembered actor; in all other cases
        // it is attached with 1, the ordinary place. setPlacement is given the id, so it does not
        // go back to the stream tables.
        if (local)
            e.Mvd_RelayDetach(merged, channel);
        else if (merged == mergedVideoChannel_ && actorId == (screen ? screenActor_ : focusActor_))
            setPlacement(screen, actorId, channel);
        else
            e.Mvd_RelayAttach(merged, channel, 1);
    }
}

int64_t StreamManager::getVideoChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback, int sendMode,
                                       bool asScreen)
{
    // With the RTP hand-off set, no video channel is opened at all.
    if (rtpHandoff_)
        return 0;
    SharedChannelTable &t = videoStreamTable();
    uint32_t answer = 0;
    // The local camera is not in the shared table; createVideoChannel itself returns the existing
    // one.
    if (!local)
        answer = holdShared(t, actorId);
    if (answer == 0) {
        // No table lock is held during the open, so another manager may open the same actor's
        // channel meanwhile; insertShared settles which one stays.
        uint32_t channel = createVideoChannel(actorId, local, sendCallback, sendMode, asScreen);
        if (channel < 1)
            return channel;
        {
            fenra::Lock g(mediaLock_);
            AddMediaTrack(actorId, true, static_cast<int32_t>(channel));
            RegisterGeneralProcessObserver(actorId, false, true);
        }
        applySubscribers(channel, false);
        answer = channel;
        if (!local) {
            answer = insertShared(t, actorId, channel);
            fenra::Lock g(avSyncLock_, true);
            // Catches a voice that was already playing before the picture came. If the voice comes
            // later, onAudioReceived makes the pairing when the actor takes a slot.
            if (avSyncOn_) {
                uint32_t voice = slotChannelOf(actorId);
                if (voice != 0)
                    mmeApi().Mvd_SetAudioSync(answer, voice);
            }
        }
    }
    // Also runs for a channel that was already open, so a repeated call puts it back in its place
    // on each merged picture.
    placeOnMerged(answer, local, false, actorId);
    return answer;
}

// A second local call returns the existing channel and changes at most its send mode, where 0
// means leave it as it is. Any failure gives 0.
uint32_t StreamManager::createVideoChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback,
                                           int sendMode, bool asScreen)
{
    const MmeApi &e = mmeApi();
    plon::VideoProfileElement v;
    if (profile_)
        profile_->getVideoProfile(plon::kVideoProfile, v);
    uint8_t key[kSrtpKeyBytes] = {};
    uint32_t channel = 0;
    if (local) {
        if (m_videoSenderId != 0) {
            if (sendMode != 0)
                e.Mvd_SetSendMode(m_videoSenderId, static_cast<uint8_t>(sendMode));
            return m_videoSenderId;
        }
        // The key is prepared before the open, so a bad key leaves no channel to close.
        if (v.srtp != 0 && !srtpKey(v.srtpKey, key, "createVideoChannel"))
            return 0;
        if (e.Mvd_OpenEL(sendCallback, engineUser_, 0, &channel) != 0)
            return 0;
    } else {
        // A remote channel needs the local one, so a missing sender is opened first with an empty
        // actor id. The inner call takes the local branch, so the recursion goes one level deep.
        if (m_videoSenderId == 0) {
            createVideoChannel(std::string(), true, sendCallback, 0, false);
            if (m_videoSenderId == 0)
                return 0;
        }
        if (v.srtp != 0 && !srtpKey(v.srtpKey, key, "createVideoChannel"))
            return 0;
        if (e.Mvd_OpenER(sendCallback, engineUser_, 0, m_videoSenderId, &channel) != 0)
            return 0;
    }
    int high = profile_ ? profile_->getNackHighRttThreshold() : 600;
    // From here results are collected and checked once at the end, where any non-zero one closes
    // the channel.
    int r = 0;
    r |= e.Mvd_TptSetNackParam(channel, 100, high);
    r |= videoProtection(channel, v);
    r |= e.Mvd_KelvraRegister(channel, true);
    r |= e.Mvd_TptEnableRpsi(channel, false);
    r |= e.Mvd_ArsSetEnable(channel, false);
    r |= e.Mvd_ArsEnableResize(channel, false);
    r |= e.Mvd_ArsEnableBem(channel, false);
    r |= e.Mvd_TptEnableKeyReqNotify(channel, true);
    r |= e.Mvd_RtcpEnable(channel, false);
    r |= e.Mvd_TptEnableFir(channel, false);
    if (v.srtp != 0)
        videoSrtp(channel, v.srtp, key);
    // The result is not counted, so a failed probe setting does not cost the channel.
    if (local && _videoEncoderFallbackType >= 1)
        e.Mvd_SetEncoderCapacityProbe(channel, _videoEncoderFallbackType);
    if (local) {
        r |= e.Mvd_TptEnableTmmbr(channel, false);
        r |= e.Mvd_TptSetKeyInterval(channel, static_cast<uint32_t>(v.keyPeriod));
        r |= e.Mvd_TptEnableSmallNalu(channel, true);
        if (v.srtp != 0)
            e.Mvd_ResetSsrcOnSeqWrap(channel, true);
        r |= e.Mvd_TptSetMtu(channel, videoMtu(profile_, v.srtp));
        r |= e.Mvd_SetEncoderSendLevel(channel, 0, 0);
        // The local channel only sends, and in the other branch the remote one only receives.
        r |= e.Mvd_TptSetRecv(channel, false);
    } else {
        r |= e.Mvd_TptEnableTmmbr(channel, true);
        // Turns FIR back on for receiving after the common steps turned it off, so it must stay
        // below them.
        r |= e.Mvd_TptEnableFir(channel, true);
        r |= e.Mvd_TptEnableNack(channel, true);
        r |= e.Mvd_TptSetNackParam(channel, 100, high);
        r |= e.Mvd_TptSetSend(channel, false);
        r |= e.Mvd_SetUniqueName(channel, actorId.c_str());
    }
    r |= e.Mvd_RtpSetExt(channel, 2, 13);
    r |= e.Mvd_RtpSetExt(channel, 8, 14);
    r |= e.Mvd_RtpSetExt(channel, 7, 6);
    // Fills in the codec and starts the channel, so the settings above are in place before it
    // runs.
    r |= updateVideoChannel(channel, v, local, sendMode, asScreen);
    if (r != 0) {
        e.Mvd_Close(channel);
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "createVideoChannel, set params failed");
        return 0;
    }
    // Recorded only after everything succeeded; after a failure the id stays 0 and the next call
    // tries again.
    if (local) {
        localVideoActor_ = actorId;
        m_videoSenderId = channel;
    }
    return channel;
}

// Steps shared by the camera and the screen: the main codec from the layer
// options, then the primary codec. Returns the OR of the counted results.
int StreamManager::fillVideoCodec(uint32_t channel, const plon::VideoProfileElement &v,
                                  const plon::tagPLON_SVC_OPTS &o, bool screen, bool asScreen,
                                  int &sendPayload, bool &fetchFailed)
{
    const MmeApi &e = mmeApi();
    // The last layer counts as the full picture: with three layers it is layers[2]. Without layers
    // the size and rate from Mvd_GetCdc stay as they are.
    const plon::tagPLON_SVC_LAYER *top = o.spatialLayers > 0 ? &o.layers[o.spatialLayers - 1] : nullptr;
    auto fillCommon = [&](ST_MVD_CODEC &c) {
        c.dwBitrate = static_cast<uint32_t>(o.totalBitrate);
        if (top) {
            c.dwFrameRate = static_cast<uint32_t>(top->frameRate);
            c.dwWidth = static_cast<uint32_t>(top->width);
            c.dwHeight = static_cast<uint32_t>(top->height);
        }
    };
    ST_MVD_CODEC codec{};
    int r = e.Mvd_GetCdc(channel, v.codec.c_str(), &codec);
    // Only the camera stops at a failed fetch. The screen goes on, and the error left in r makes
    // its caller close the channel.
    fetchFailed = !screen && r != 0;
    if (fetchFailed)
        return r;
    codec.dwPayload = v.payload;
    sendPayload = v.payload;
    codec.ucProfile = 100;
    fillCommon(codec);
    if (!screen && !asScreen && profile_ && profile_->getVideoPreferTemporal() == 1) {
        codec.dwParm1 = 18;
        codec.dwParm2 = 42;
    }
    // The name is compared after the fetch because the engine fills it in. The layer fields are
    // set for the SVC codec only.
    if (codec.pcName && std::strcmp(codec.pcName, "H264-SVC") == 0) {
        codec.ucSvcParm = 1;
        codec.ucLevel = o.temporalLayers;
        codec.ucLayerNum = o.spatialLayers;
        // Fills the layers, and replaces the total from fillCommon when a codec ratio applies.
        getTargetBitrate("H264-SVC", o, codec, screen || asScreen);
    }
    copyName(codec.acCdcImpl, _videoCodecImpl);
    copyName(codec.acCdcSpeed, _videoCodecSpeed);
    r |= e.Mvd_SetCdc(channel, &codec);
    r |= e.Mvd_GetCdc(channel, v.codec.c_str(), &codec);
    ST_MVD_CODEC primary{};
    int enc = 0, dec = 0;
    // The primary codec is optional: when it is not configured, cannot be fetched or is not
    // supported, r stays unchanged and the channel works with the main codec alone.
    if (!v.primaryCodec.empty() && e.Mvd_GetCdc(channel, v.primaryCodec.c_str(), &primary) == 0 &&
        e.Mvd_CdcIsSupported(v.primaryCodec.c_str(), &enc, &dec) == 0) {
        primary.dwPayload = v.primaryPayload;
        fillCommon(primary);
        // Without an encoder the primary codec is still set below, but sendPayload keeps the main
        // codec's number.
        if (enc != 0) {
            primaryCodecActive_ = true;
            primary.ucSvcParm = 1;
            primary.ucLevel = o.temporalLayers;
            primary.ucLayerNum = o.spatialLayers;
            getTargetBitrate(v.primaryCodec.c_str(), o, primary, screen);
            sendPayload = v.primaryPayload;
        }
        copyName(primary.acCdcImpl, _videoCodecImpl);
        copyName(primary.acCdcSpeed, _videoCodecSpeed);
        r |= e.Mvd_SetCdc(channel, &primary);
    }
    return r;
}

int StreamManager::updateVideoChannel(uint32_t channel, const plon::VideoProfileElement &v, bool local, int sendMode,
                                      bool asScreen)
{
    const MmeApi &e = mmeApi();
    // Stopped first and started again at the end, so the same steps serve a new channel and a
    // running one.
    int r = e.Mvd_ProcStop(channel);
    r |= e.Mvd_ArsEnableFrCtrl(channel, true);
    r |= e.Mvd_TptEnableNack(channel, asScreen);
    // An early failure also leaves the channel stopped; createVideoChannel then closes it.
    if (r != 0)
        return r;
    plon::tagPLON_SVC_OPTS none{};
    const plon::tagPLON_SVC_OPTS *o = &none;
    // The screen layers are used only when the local channel sends a screen; a remote channel
    // takes the camera layers even with asScreen set.
    if (profile_)
        o = local && asScreen ? profile_->getScreenSVCLayersProfile() : profile_->getSVCLayersProfile();
    int sendPayload = v.payload;
    bool fetchFailed = false;
    r = fillVideoCodec(channel, v, *o, false, asScreen, sendPayload, fetchFailed);
    if (fetchFailed)
        return r; // the channel stays stopped
    if (local) {
        // As a screen, the send mode is fixed at 1 and the caller's sendMode is not used.
        if (asScreen) {
            r |= e.Mvd_SetSendMode(channel, 1);
            r |= e.Mvd_EnableAdaptiveAspect(channel, true, -1.0f);
        } else {
            float ratio = 0;
            bool adaptive = profile_ ? profile_->getVideoAspect(ratio) : false;
            r |= e.Mvd_SetSendMode(channel, static_cast<uint8_t>(sendMode));
            r |= e.Mvd_EnableAdaptiveAspect(channel, adaptive, ratio);
        }
        // When AV1 or H265 takes over sending, the main payload is set first and the primary one
        // after it. With 96 and 98 as examples, the calls pass 96 and then 98, so the order
        // matters.
        if (sendPayload != v.payload && (v.primaryCodec == "AV1" || v.primaryCodec == "H265"))
            r |= e.Mvd_SetSendPayload(channel, v.payload);
        r |= e.Mvd_SetSendPayload(channel, static_cast<uint8_t>(sendPayload));
    }
    return r | e.Mvd_ProcStart(channel);
}

// Switches an open local channel between camera and screen use by running the whole update again
// with the current profile. It restarts the channel and does not close it on failure.
int StreamManager::updateVideoAsScreen(uint32_t channel, int sendMode, bool asScreen)
{
    plon::VideoProfileElement v;
    if (profile_)
        profile_->getVideoProfile(plon::kVideoProfile, v);
    return updateVideoChannel(channel, v, true, sendMode, asScreen);
}

// Copies the layer sizes and rates into the codec and scales each layer's bitrate by the profile's
// ratio for the codec kind. A kind of 1 means that no ratio applies.
int StreamManager::getTargetBitrate(const char *codecName, const plon::tagPLON_SVC_OPTS &o, ST_MVD_CODEC &codec,
                                    bool flag)
{
    // Without a profile the ratios stay at 1.0, so the layer bitrates pass through unscaled.
    float ratio[PLON_SVC_MAX_SLAYER_NUM] = {1.0f, 1.0f, 1.0f, 1.0f};
    int kind = 1;
    if (std::strcmp(codecName, "H265") == 0) {
        kind = plon::kCodecH265;
    } else if (std::strcmp(codecName, "AV1") == 0) {
        kind = plon::kCodecAv1;
    } else if (std::strcmp(codecName, "H264-SVC") == 0) {
        kind = _videoCodecType.load();
        // Zero means not determined yet. The kind is probed once and kept, so a later change of
        // the implementation name has no effect while the stored value is non-zero.
        if (kind == 0) {
            kind = plon::kCodecH264Svc;
            int enc = 0, dec = 0;
            // Choosing openh264 by name, in upper or lower case, rules out x264 without asking the
            // engine; otherwise x264 counts only if it can encode.
            if (strcasecmp(_videoCodecImpl, "openh264") != 0 &&
                mmeApi().Mvd_CdcIsSupported2("H264-SVC", "x264", nullptr, &enc, &dec) == 0 && enc != 0)
                kind = plon::kCodecX264;
            _videoCodecType.store(kind);
        }
    }
    // Limits the count to the size of the ratio array, so a larger count in the options cannot run
    // past its end.
    int n = o.spatialLayers > PLON_SVC_MAX_SLAYER_NUM ? PLON_SVC_MAX_SLAYER_NUM : o.spatialLayers;
    if (kind != 1 && profile_)
        for (int i = 0; i < n; ++i)
            ratio[i] = profile_->getCodecRatio(static_cast<plon::CodecType>(kind), flag, i);
    uint32_t total = 0;
    for (int i = 0; i < n; ++i) {
        ST_MVD_CODEC_LAYER &l = codec.astLayer[i];
        l.dwWidth = static_cast<uint32_t>(o.layers[i].width);
        l.dwHeight = static_cast<uint32_t>(o.layers[i].height);
        l.fFrameRate = o.layers[i].frameRate;
        if (kind == 1)
            l.dwBitrate = static_cast<uint32_t>(o.layers[i].bitrate);
        else
            l.dwBitrate = static_cast<uint32_t>(ratio[i] * static_cast<float>(o.layers[i].bitrate));
        total += l.dwBitrate;
    }
    // The total follows the scaled layers: 150000 and 500000 at a ratio of 0.5 become 75000 and
    // 250000, so 325000 replaces the earlier value. For kind 1 the total set by the caller stays.
    if (kind != 1)
        codec.dwBitrate = total;
    return 0;
}

// Only looks the id up. The manager does not become a holder, so the channel may be closed by
// others while the caller still has the number.
uint32_t StreamManager::getScreenChannel(const std::string &actorId)
{
    SharedChannelTable &t = screenShareTable();
    fenra::Lock g(t.lock, true);
    auto it = t.ids.find(actorId);
    return it == t.ids.end() ? 0 : it->second.channel;
}

int64_t StreamManager::getScreenChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback)
{
    SharedChannelTable &t = screenShareTable();
    // Local screens are shared through the table as well, unlike the local camera, so there is no
    // local exception here.
    uint32_t answer = holdShared(t, actorId);
    if (answer == 0) {
        uint32_t channel = createScreenShareChannel(actorId, local, sendCallback, engineUser_);
        if (channel < 1)
            return channel;
        {
            fenra::Lock g(mediaLock_);
            AddMediaTrack(actorId, true, static_cast<int32_t>(channel));
            RegisterGeneralProcessObserver(actorId, false, true);
        }
        answer = insertShared(t, actorId, channel);
        // Applied to the answer and not to the channel just opened, which insertShared may have
        // closed.
        applySubscribers(answer, false);
    }
    placeOnMerged(answer, local, true, actorId);
    return answer;
}

uint32_t StreamManager::createScreenShareChannel(const std::string &actorId, bool local, PFN_SENDCB sendCallback,
                                                 void *engineUser)
{
    const MmeApi &e = mmeApi();
    plon::VideoProfileElement v;
    if (profile_)
        profile_->getVideoProfile(plon::kScreenProfile, v);
    uint8_t key[kSrtpKeyBytes] = {};
    if (v.srtp != 0 && !srtpKey(v.srtpKey, key, "createScreenShareChannel"))
        return 0;
    uint32_t channel = 0;
    // Both directions open the same way, so a remote screen does not need the local camera channel
    // that a remote camera depends on.
    if (e.Mvd_OpenEL(sendCallback, engineUser, 0, &channel) != 0)
        return 0;
    int high = profile_ ? profile_->getNackHighRttThreshold() : 600;
    int r = 0;
    r |= e.Mvd_TptEnableNack(channel, true);
    r |= e.Mvd_TptSetNackParam(channel, 100, high);
    r |= videoProtection(channel, v);
    r |= e.Mvd_TptEnableRpsi(channel, false);
    r |= e.Mvd_ArsSetEnable(channel, false);
    r |= e.Mvd_ArsEnableResize(channel, false);
    r |= e.Mvd_ArsEnableFrCtrl(channel, true);
    r |= e.Mvd_ArsEnableBem(channel, false);
    r |= e.Mvd_RtcpEnable(channel, false);
    r |= e.Mvd_TptEnableFir(channel, false);
    r |= e.Mvd_TptEnableKeyReqNotify(channel, true);
    if (v.srtp != 0)
        videoSrtp(channel, v.srtp, key);
    plon::tagPLON_SVC_OPTS none{};
    const plon::tagPLON_SVC_OPTS *o = profile_ ? profile_->getScreenSVCLayersProfile() : &none;
    int sendPayload = v.payload;
    bool fetchFailed = false;
    // The fetch flag needs no check: for a screen it stays false, and a failed fetch reaches the
    // final test through r.
    r |= fillVideoCodec(channel, v, *o, true, false, sendPayload, fetchFailed);
    r |= e.Mvd_TptSetKeyInterval(channel, static_cast<uint32_t>(v.keyPeriod));
    r |= e.Mvd_EnableAdaptiveAspect(channel, true, -1.0f);
    r |= e.Mvd_TptEnableSmallNalu(channel, true);
    r |= e.Mvd_SetSendMode(channel, 1);
    if (sendPayload != v.payload && (v.primaryCodec == "AV1" || v.primaryCodec == "H265"))
        r |= e.Mvd_SetSendPayload(channel, v.payload);
    r |= e.Mvd_SetSendPayload(channel, static_cast<uint8_t>(sendPayload));
    if (v.srtp != 0)
        e.Mvd_ResetSsrcOnSeqWrap(channel, true);
    r |= e.Mvd_TptSetMtu(channel, videoMtu(profile_, v.srtp));
    // Each screen channel works in one direction only, so the other one is switched off.
    if (local)
        r |= e.Mvd_TptSetRecv(channel, false);
    else
        r |= e.Mvd_TptSetSend(channel, false);
    r |= e.Mvd_KelvraRegister(channel, true);
    r |= e.Mvd_SetUniqueName(channel, actorId.c_str());
    r |= e.Mvd_RtpSetExt(channel, 2, 13);
    r |= e.Mvd_SetEncoderSendLevel(channel, 0, 0);
    // Starts only after codec, payload and MTU are set. The extension below is added to the
    // running channel and still counts towards the result.
    r |= e.Mvd_ProcStart(channel);
    if (v.screenMode == 0)
        r |= e.Mvd_RtpSetExt(channel, 7, 6);
    if (r != 0) {
        e.Mvd_Close(channel);
        return 0;
    }
    return channel;
}

void StreamManager::releaseVideoChannel(const std::string &actorId)
{
    uint32_t channel = 0;
    // An empty id means the local camera, which also covers a sender that was opened only to carry
    // remote channels. It has no holders, so it is closed at once.
    if (actorId.empty() || actorId == localVideoActor_) {
        channel = m_videoSenderId;
        m_videoSenderId = 0;
    } else {
        SharedChannelTable &t = videoStreamTable();
        fenra::Lock g(t.lock);
        auto it = t.ids.find(actorId);
        // Erasing by value returns how many were removed. A manager that does not hold the channel
        // gets 0 and leaves, so a repeated release cannot take away another manager's hold.
        if (it == t.ids.end() || it->second.holders.erase(this) == 0)
            return;
        if (!it->second.holders.empty())
            return; // another manager still shows it
        channel = it->second.channel;
        // The id is copied before the erase, which destroys the entry. Removing it under the lock
        // keeps holdShared from handing out a channel that is about to close.
        t.ids.erase(it);
    }
    // Clears the focus place, so a later setPlacement does not try to move a closed channel back
    // to the ordinary place.
    if (channel == focusVideoChannel_)
        focusVideoChannel_ = 0;
    detachAndClose(channel);
}

// Local and remote screens both leave through the table. With two holders the first release only
// removes its own hold, and the second one closes the channel.
void StreamManager::releaseScreenChannel(const std::string &actorId)
{
    uint32_t channel = 0;
    {
        SharedChannelTable &t = screenShareTable();
        fenra::Lock g(t.lock);
        auto it = t.ids.find(actorId);
        if (it == t.ids.end() || it->second.holders.erase(this) == 0)
            return;
        if (!it->second.holders.empty())
            return;
        channel = it->second.channel;
        t.ids.erase(it);
    }
    detachAndClose(channel);
}

// Zero is what the get methods return when no channel could be opened, so these calls turn it into
// kErrNoChannel without asking the engine.
int StreamManager::VideoEnableSend(uint32_t channel, bool enable)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvd_TptSetSend(channel, enable);
}

int StreamManager::VideoEnableRecv(uint32_t channel, bool enable)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvd_TptSetRecv(channel, enable);
}

int StreamManager::VideoInputData(uint32_t channel, const void *data, int length)
{
    if (channel == 0)
        return kErrNoChannel;
    // The length is converted to unsigned, so it must not be negative.
    return mmeApi().Mvd_TptRecvData(channel, static_cast<const char *>(data), static_cast<uint32_t>(length));
}

int StreamManager::VideoSendKeyFrame(uint32_t channel)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvd_TptSendKeyFrame(channel);
}

int StreamManager::VideoSetEncoderLevel(uint32_t channel, bool keyFrame, uint32_t level)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvd_SetEncoderSendLevel(channel, keyFrame, level);
}

int StreamManager::VideoSetFECFixedProtection(uint32_t channel, bool enable, int factor)
{
    if (channel == 0)
        return kErrNoChannel;
    // The factor is cut to eight bits: 255 is kept, but 256 would become 0.
    return mmeApi().Mvd_SetFECFixedProtection(channel, enable, static_cast<uint8_t>(factor));
}

int StreamManager::VideoCaptureSetMode(uint32_t channel, int sendMode)
{
    if (channel == 0)
        return kErrNoChannel;
    int r = mmeApi().Mvd_SetSendMode(channel, static_cast<uint8_t>(sendMode));
    // A negative result is reported here, and the engine's own value is returned unchanged, not
    // mapped to kErrEngine.
    if (r < 0)
        reportEngineError("VideoCaptureSetMode", __LINE__);
    return r;
}

int StreamManager::VideoCaptureAttach(uint32_t channel, const char *captureName, int flag)
{
    if (channel == 0)
        return kErrNoChannel;
    // The flag is narrowed to eight bits like the send mode above.
    int r = mmeApi().Mvd_CaptureAttach(channel, captureName, static_cast<uint8_t>(flag));
    if (r < 0)
        reportEngineError("VideoCaptureAttach", __LINE__);
    return r;
}

int StreamManager::VideoCaptureDetach(uint32_t channel, const char *captureName)
{
    if (channel == 0)
        return kErrNoChannel;
    // Detaches by name, so the caller must pass the name it used for the attach.
    int r = mmeApi().Mvd_CaptureDetach(channel, captureName);
    if (r < 0)
        reportEngineError("VideoCaptureDetach", __LINE__);
    return r;
}

} // namespace tvmc
