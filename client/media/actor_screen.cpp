// Screen sharing, the local capturers, video-as-screen, the merged picture's
// focus and screen, the video filters and the video engine's events of the
// local actor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/media/actor.h"
#include "client/media/actor_list.h"
#include "mme/mvdw_msg.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

// The most frames a second over the table's spatial layers (at least the first is read).
int topFrameRate(const plon::tagPLON_SVC_OPTS &table)
{
    // The fraction is cut at the end: layers of 7.5, 15 and 29.97 give 29. The loop is bounded by
    // the array size as well as by the table's own count.
    float top = table.layers[0].frameRate;
    for (int i = 1; i < table.spatialLayers && i < PLON_SVC_MAX_SLAYER_NUM; i++)
        top = std::max(top, table.layers[i].frameRate);
    return static_cast<int>(top);
}

} // namespace

// ---- Actor ----

int Actor::updateScreenShare(bool share, bool force)
{
    // Returns 0 when nothing changed and 1 when the share was switched or rebuilt. The local
    // actor's version relies on that 0 to skip its follow-up work.
    StreamManager *sm = streams_.load();
    const std::string room = RoomId();
    const bool old = m_bScreen.load();
    // A forced local share builds its screen stream again (the profile's screen changed).
    if (share && force && m_bLocal) {
        // The old stream is released and its id cleared so that the creation step below, which
        // runs only for id 0, builds a new one. This happens even if the share was already on.
        if (sm && m_iScreenStreamId.load())
            sm->releaseScreenChannel(room);
        m_iScreenStreamId = 0;
    } else if (share == old) {
        return 0;
    }
    m_bScreen = share;
    if (share) {
        if (m_iScreenStreamId.load() == 0 && sm) {
            // A screen without its own send callback uses the video's. Only a positive result is a
            // stream id; a failure leaves 0, and the enabling below is skipped.
            const int64_t stream = sm->getScreenChannel(room, m_bLocal, screenSend_ ? screenSend_ : videoSend_);
            m_iScreenStreamId = stream > 0 ? static_cast<uint32_t>(stream) : 0;
            TVM_LOG(8, "%s: room:%s m_iScreenStreamId: [%d], ScreenShare stream created", plon::niceId(m_actorId).c_str(),
                    room.c_str(), static_cast<int>(m_iScreenStreamId.load()));
        }
        if (const uint32_t stream = m_iScreenStreamId.load(); stream && sm) {
            // The direction follows the side: a local screen is sent and not received, a remote
            // one the reverse.
            sm->VideoEnableSend(stream, m_bLocal);
            sm->VideoEnableRecv(stream, !m_bLocal);
        }
    } else {
        // The stream manager keeps the room's stream.
        m_iScreenStreamId = 0;
    }
    // A forced rebuild leaves the published state as it was, so the channel is told only about a
    // real change, and only for the local actor.
    if (share == old || !m_bLocal)
        return 1;
    if (ChannelPtr ch = Channel())
        ch->UpdatePubStateChanged(m_bAudio.load(), m_bVideo.load(), m_bScreen.load());
    return 1;
}

int Actor::SetVideoFilter(int type, PFN_MVDFILTER fn, unsigned long cookie)
{
    // Type 2 means the actor's video and any other type the room's screen. The video filter is
    // remembered even with no stream, which counts as success; a screen filter is not kept, so a
    // missing screen stream is an error.
    uint32_t stream;
    if (type == 2) {
        {
            fenra::Lock hold(filterLock_.handle());
            m_videoFilter = fn;
            m_videoFilterCookie = cookie;
        }
        stream = m_iVideoStreamId.load();
        if (!stream)
            return 0;
    } else {
        StreamManager *sm = streams_.load();
        stream = sm ? sm->getScreenChannel(RoomId()) : 0;
        if (!stream)
            return kErrNoStream;
    }
    return m_bLocal ? mmeApi().Mvd_TptSetSendFilter(stream, fn, cookie)
                    : mmeApi().Mvd_TptSetRecvFilter(stream, fn, cookie);
}

int Actor::SetMergeFocus()
{
    StreamManager *sm = streams_.load();
    // The local actor is passed with stream 0, a remote one with its received stream. The local
    // capturers are matched against the focus by actor id in updateVideoRecvMergeCapturer.
    return sm ? sm->SetMergeFocusVideo(m_actorId, m_bLocal ? 0 : m_iVideoStreamId.load()) : -1;
}

int Actor::SetMergeScreen()
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetMergeScreenVideo(RoomId(), m_bLocal ? 0 : m_iScreenStreamId.load()) : -1;
}

// ---- LocalActor ----

int LocalActor::updateScreenShare(bool share, bool force)
{
    // Read before the base call, which overwrites the flag; afterwards a new share could not be
    // told from a rebuilt one.
    const bool was = m_bScreen.load();
    const int r = Actor::updateScreenShare(share, force);
    if (r == 0)
        return 0;
    StreamManager *sm = streams_.load();
    const uint32_t stream = m_iScreenStreamId.load();
    if (share && share != was) {
        fenra::Lock hold(codecLock_.handle());
        // A codec is chosen here only if none has been set yet, so a share started later does not
        // change the codec of a running video.
        if (m_codecType == 0) {
            m_codecType = codecFor(plon::kScreenProfile);
            TVM_LOG(8, "%s set video codec to %d", m_actorId.c_str(), m_codecType);
            if (ChannelPtr ch = Channel())
                ch->InformCodecChanged(static_cast<plon::CodecType>(m_codecType));
        }
    }
    // The base call has created the stream by now, so a capturer named before the share began can
    // be attached.
    if (share && stream && sm) {
        const std::string capturer = ScreenCapturer();
        if (!capturer.empty())
            sm->VideoCaptureAttach(stream, capturer.c_str(), 0);
    }
    updateVideoRecvMergeCapturer();
    // A new or rebuilt stream does not know the level requested earlier, so the stored word is
    // sent again and the time of sending noted. 0 means there is no word to repeat.
    if (const uint32_t word = screen_.word.load(); stream && sm && word != 0) {
        sm->VideoSetEncoderLevel(stream, true, word);
        screen_.keySent(fenra_time());
    }
    if (ChannelPtr ch = Channel())
        ch->SetMaxPredictBitrate();
    return r;
}

// Keeps the capture limits in step with the layer table in use. SetVideoAsScreen calls it with the
// screen's or the video's table; the last rate starts at the table's maximum.
void LocalActor::applyLayerTable(const plon::tagPLON_SVC_OPTS &table)
{
    videoLayers_ = table.spatialLayers;
    maxCaptureFps_ = topFrameRate(table);
    lastCaptureFps_ = static_cast<uint8_t>(maxCaptureFps_.load());
}

int LocalActor::SetVideoAsScreen(bool on)
{
    // The exchange sets the flag and reveals the old value in one step, so a repeated call does
    // nothing.
    if (videoAsScreen_.exchange(on) == on)
        return 0;
    if (plon::MediaProfile *p = profile_.load())
        applyLayerTable(on ? *p->getScreenSVCLayersProfile() : *p->getSVCLayersProfile());
    ChannelPtr ch = Channel();
    if (ch)
        ch->InformVideoAsScreen(on);
    int r = 0;
    StreamManager *sm = streams_.load();
    if (const uint32_t stream = m_iVideoStreamId.load(); stream && sm) {
        r = sm->updateVideoAsScreen(stream, mergeMode_.load(), on);
        if (r != 0)
            TVM_LOG(1, "updateVideoAsScreen %d", r);
        // Switching on repeats the stored level for the changed stream; switching off asks the
        // channel to have the level chosen anew.
        const uint32_t word = video_.word.load();
        if (on && word != 0)
            sm->VideoSetEncoderLevel(stream, true, word);
        else if (!on && ch)
            ch->RequestResetVideoLevel();
    }
    TVM_LOG(8, "%s set video as screen %d", m_actorId.c_str(), on ? 1 : 0);
    return r;
}

int LocalActor::SetVideoAspect(bool adaptive, float ratio)
{
    if (plon::MediaProfile *p = profile_.load()) {
        p->setVideoAspect(adaptive, ratio);
        const int keys[2] = {18, 19};
        // The ratio is recorded in hundredths, rounded by adding a half: 1.7778 becomes 178.
        const int values[2] = {adaptive ? 1 : 0, static_cast<int>(std::trunc(ratio * 100 + 0.5))};
        m_kelvra->KelvraRecord(keys, values, 2, false);
    }
    const uint32_t stream = m_iVideoStreamId.load();
    // The screen layout decides the aspect while the video goes as a screen.
    if (!stream || videoAsScreen_.load())
        return 0;
    return engineCallResult(mmeApi().Mvd_EnableAdaptiveAspect(stream, adaptive ? 1 : 0, ratio),
                            "Mvd_EnableAdaptiveAspect", __FILE__, __LINE__);
}

int LocalActor::SetVideoCapturer(const std::string &name, int mode)
{
    StreamManager *sm = streams_.load();
    // Stays 0 without a stream manager, so the branches below need to test the stream alone before
    // using sm.
    const uint32_t stream = sm ? m_iVideoStreamId.load() : 0;
    int r = 0;
    {
        fenra::Lock hold(capturerLock_.handle());
        // An empty name removes all capturers, a negative mode the named one. Mode 0 replaces the
        // set and a higher mode adds to it: from {a:0}, b with mode 1 gives {a:0, b:1}, and then c
        // with mode 0 gives {c:0}. The set is updated even without a stream.
        if (name.empty()) {
            capturers_.clear();
            if (stream)
                r = sm->VideoCaptureDetach(stream, "");
        } else if (mode < 0) {
            capturers_.erase(name);
            if (stream)
                r = sm->VideoCaptureDetach(stream, name.c_str());
        } else {
            if (mode == 0)
                capturers_.clear();
            capturers_[name] = mode;
            if (stream)
                r = sm->VideoCaptureAttach(stream, name.c_str(), mode);
        }
        // Still under capturerLock_, so the merged picture is rebuilt from exactly the set that
        // was just changed.
        r |= updateVideoRecvMergeCapturer();
    }
    if (ChannelPtr ch = Channel())
        ch->SetMaxPredictBitrate();
    return r != 0 ? kErrEngine : 0;
}

std::map<std::string, int> LocalActor::Capturers()
{
    fenra::Lock hold(capturerLock_.handle());
    // A copy is returned, so the caller can walk it without the lock.
    return capturers_;
}

std::string LocalActor::ScreenCapturer()
{
    fenra::Lock hold(capturerLock_.handle());
    return screenCapturer_;
}

int LocalActor::AttachScreen(const std::string &name)
{
    StreamManager *sm = streams_.load();
    {
        fenra::Lock hold(capturerLock_.handle());
        // Stored before any attach, because both the merged update below and a later share read
        // the name from here.
        screenCapturer_ = name;
    }
    // A failed attach is made again on the next share; only the merged picture's update counts.
    if (const uint32_t stream = m_iScreenStreamId.load(); stream && sm)
        sm->VideoCaptureAttach(stream, name.c_str(), 0);
    return updateVideoRecvMergeCapturer() != 0 ? kErrEngine : 0;
}

int LocalActor::DetachScreen()
{
    StreamManager *sm = streams_.load();
    {
        fenra::Lock hold(capturerLock_.handle());
        // The lock is let go around the engine call and taken again to clear the name.
        if (screenCapturer_.empty())
            return 0;
    }
    if (const uint32_t stream = m_iScreenStreamId.load(); stream && sm)
        sm->VideoCaptureDetach(stream, "");
    {
        fenra::Lock hold(capturerLock_.handle());
        // Cleared before the merged update, which would otherwise attach the screen again.
        screenCapturer_.clear();
    }
    return updateVideoRecvMergeCapturer() != 0 ? kErrEngine : 0;
}

int LocalActor::SetVideoMergeMode(int mode)
{
    // Kept without a stream as well; SetVideoAsScreen passes it on when it changes the stream's
    // layout.
    mergeMode_ = mode;
    StreamManager *sm = streams_.load();
    const uint32_t stream = m_iVideoStreamId.load();
    if (!stream || !sm)
        return 0;
    return sm->VideoCaptureSetMode(stream, mode) != 0 ? kErrEngine : 0;
}

void LocalActor::ProcMvdMessage(ST_MVD_EVNT *event, unsigned long cookie)
{
    // The cookie is the LocalActor itself, so the actor has to outlive its registration with the
    // engine.
    auto *self = reinterpret_cast<LocalActor *>(cookie);
    if (!self || !event)
        return;
    switch (event->dwType) {
    case MVDW_MSG_CODEC_ERROR:
        // The event is a short header that may be followed by more; the length has to prove the
        // larger structure before it is read through the cast.
        if (event->dwLen >= sizeof(ST_MVDW_EVNT_STAT))
            self->OnCodecChanged(event->dwStrmId,
                                 static_cast<int>(reinterpret_cast<ST_MVDW_EVNT_STAT *>(event)->dwErrorClass));
        break;
    case MVDW_MSG_CAPTURE_FR:
        if (event->dwLen >= sizeof(ST_MVDW_EVNT_CAPTURE)) {
            // The task puts the capturer's name pointer in place of its id; the stream word holds the rate.
            const char *name = nullptr;
            std::memcpy(&name, &reinterpret_cast<ST_MVDW_EVNT_CAPTURE *>(event)->llCaptureId, sizeof(name));
            self->OnCaptureFrame(name, static_cast<int>(event->dwStrmId));
        }
        break;
    case MVDW_MSG_SVC_LEVEL:
        if (event->dwLen >= sizeof(ST_MVDW_EVNT_STAT)) {
            const auto *e = reinterpret_cast<ST_MVDW_EVNT_STAT *>(event);
            // An absent stream is held as id 0, so an event with id 0 must be ruled out or it
            // would match it. The video takes the layer number from the event, the screen its
            // width and height.
            if (event->dwStrmId != 0 && event->dwStrmId == self->m_iVideoStreamId.load())
                self->SetSpatioLayerNum(2, e->ucByte104);
            else if (event->dwStrmId != 0 && event->dwStrmId == self->m_iScreenStreamId.load())
                self->OnScreenSize(static_cast<int>(e->dwWidth), static_cast<int>(e->dwHeight));
        }
        break;
    default:
        break;
    }
}

// ---- ActorList ----

ActorPtr ActorList::SetScreenShareActorId(const std::string &roomId, const std::string &actorId, bool force)
{
    // The lookups copy the pointers under lock_, and the actors are updated after it is released,
    // so their stream and channel work does not run under the list's lock.
    ActorPtr old, next;
    {
        lock_.lock(true);
        auto s = sharers_.find(roomId);
        if (s != sharers_.end())
            old = s->second;
        auto a = actors_.find(actorId);
        if (a != actors_.end())
            next = a->second;
        lock_.unlock();
    }
    // The same sharer keeps its entry in the map; only a forced call has work to do, the rebuild
    // of its stream.
    if (old && old->ActorId() == actorId) {
        if (force)
            old->updateScreenShare(true, true);
        return old;
    }
    if (!next && !actorId.empty())
        TVM_LOG(4, "%s actor not found:%s", "SetScreenShareActorId", actorId.c_str());
    {
        lock_.lock(false);
        // An empty or unknown actor id stores a null sharer. The old share is still ended below,
        // and null is returned.
        sharers_[roomId] = next;
        lock_.unlock();
    }
    // The former sharer is stopped before the next one starts, so two actors of the room do not
    // share at once.
    if (old)
        old->updateScreenShare(false, false);
    if (next)
        next->updateScreenShare(true, force);
    return next;
}

} // namespace tvmc
