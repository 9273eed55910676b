// The stream manager's receive path: the four scored receive slots or the
// RTP hand-off, the playout filters, lip sync, DTMF and the statistics.
#include <atomic>

#include "client/media/stream_manager.h"
#include "client/media/stream_manager_tables.h"
#include "utils/plon/plon_log.h"

namespace tvmc {
namespace {

// Feeds received sound to the engine or, when a hand-off is set, gives filtered RTP packets to
// that handler. Without a hand-off the actors compete for a fixed set of slots, each with its own
// voice channel, and an actor without one takes the slot with the lowest score. The slot array
// under slotLock_ ties the rest together: playout filters and DTMF go from channel back to actor,
// statistics and lip sync from actor to channel. Callbacks to the user run after slotLock_ is
// released, and avSyncLock_ is taken before the locks that lip sync needs.
std::atomic<PFN_GLOBALPLAYOUTFILTER> g_playoutFilter{nullptr};

// A score of exactly 2999 still gains 3, so the highest value reached is 3002.
constexpr int32_t kScoreTop = 2999;
// A new holder starts here and loses 1 for each packet of another actor, so 150 of those with none
// of its own bring it to 0.
constexpr int32_t kScoreTakeOver = 150;

// Joins n bytes, first byte highest: 0x01 0x02 gives 258. More than four bytes would push the
// first ones out of the 32 bits.
uint32_t readBig(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

void StreamManager::SetGlobalPlayoutFilter(PFN_GLOBALPLAYOUTFILTER filter)
{
    g_playoutFilter.store(filter);
}

int StreamManager::onAudioReceived(const std::string &actorId, const uint8_t *data, int length)
{
    const MmeApi &e = mmeApi();
    if (rtpHandoff_) {
        // The fixed RTP header is 12 bytes long, and the reads below go up to its last byte.
        if (!data || length < 12)
            return 0;
        uint8_t type = data[1];
        // On a path shared with RTCP, this byte holds the RTCP packet type; those packets are
        // dropped and not handed on.
        if (type == 192 || type == 195 || (type >= 200 && type <= 207))
            return 0;
        // The top two bits are the RTP version, which must be 2.
        if ((data[0] & 0xC0) != 0x80)
            return 0;
        uint16_t seq = static_cast<uint16_t>(readBig(data + 2, 2));
        int32_t ts = static_cast<int32_t>(readBig(data + 4, 4));
        uint32_t ssrc = readBig(data + 8, 4);
        {
            fenra::Lock g(slotLock_);
            RtpFilterState &f = rtpFilterState_;
            // A new source starts the order check afresh, as its sequence numbers and timestamps
            // have no relation to the old ones.
            if (!f.ssrcKnown || f.ssrc != ssrc) {
                f.ssrcKnown = true;
                // A packet passes with a higher sequence number or a later timestamp, so an exact
                // duplicate is dropped. When the sequence wraps from 65535 to 0, the advanced
                // timestamp lets it through. The unsigned subtraction handles the timestamp's own
                // wrap: 0x10 - 0xFFFFFFF0 is 32.
                f.ssrc = ssrc;
            } else if (!(seq > f.lastSeq ||
                         static_cast<int32_t>(static_cast<uint32_t>(ts) - static_cast<uint32_t>(f.lastTimestamp)) >=
                             1)) {
                return 0;
            }
            f.lastTimestamp = ts;
            f.lastSeq = seq;
        }
        return rtpHandoff_(rtpHandoffCookie_, true, data, length);
    }
    uint32_t channel = 0;
    int taken = -1;
    std::string previous;
    bool muted = false, anr = true;
    int anrMode = 2;
    {
        fenra::Lock g(slotLock_);
        // Muted packets leave before the scoring, so the slots keep their holders and scores.
        if (speakerMuted_)
            return 0;
        int own = -1;
        int lowest = 0;
        // One pass updates the scores and finds the lowest. Scores 10, 4, 4 and 200, with a packet
        // from a fifth actor, become 9, 3, 3 and 199, and the first of the equal slots is taken.
        for (int i = 0; i < kSlots; ++i) {
            AudioSlot &s = audioSlots_[i];
            if (s.actorId == actorId) {
                if (s.score <= kScoreTop)
                    s.score += 3;
                // A slot whose channel did not open does not count, so the actor's next packet
                // goes through the take-over again.
                if (s.channel != 0)
                    own = i;
            } else if (s.score >= 1) {
                s.score -= 1;
            }
            if (s.score < audioSlots_[lowest].score)
                lowest = i;
        }
        if (own >= 0) {
            channel = audioSlots_[own].channel;
        } else {
            // Only the name and the score change hands; an open voice channel stays with the slot
            // and now plays the new actor.
            taken = lowest;
            AudioSlot &s = audioSlots_[lowest];
            previous = s.actorId;
            s.actorId = actorId;
            s.score = kScoreTakeOver;
            channel = s.channel;
        }
        muted = speakerMuted_;
        anr = rxAnrEnabled_;
        anrMode = rxAnrMode_;
    }
    // The channel is opened without slotLock_, so the slot is checked again under the lock before
    // the new id is stored.
    if (taken >= 0 && channel == 0) {
        uint32_t opened = createAudioChannel(std::string(), false, slotSendCallback_);
        if (opened != 0) {
            e.Mvc_SetPlay(opened, !muted);
            // The choice is made once per opened channel. The first filter gets the slot's address
            // as its cookie, so the slots must stay in place for as long as the channel can call
            // back.
            if (g_playoutFilter.load())
                e.Mvc_SetPlayoutFilter(opened, playoutFilter, reinterpret_cast<unsigned long>(&audioSlots_[taken]));
            else
                e.Mvc_SetPlayoutFilter(opened, playoutFilter2, reinterpret_cast<unsigned long>(this));
            e.Mvc_DspSetRxAnrEnable(opened, anr);
            e.Mvc_DspSetRxAnrMode(opened, static_cast<uint8_t>(anrMode));
            applySubscribers(opened, true);
            bool lost = false;
            {
                fenra::Lock g(slotLock_);
                AudioSlot &s = audioSlots_[taken];
                if (s.channel == 0)
                    s.channel = opened;
                else
                    lost = true; // another receive call filled the slot first
                channel = s.channel;
            }
            if (lost)
                e.Mvc_Close(opened);
        }
    }
    if (taken >= 0) {
        // The previous actor's video is released from this voice channel before the new actor's is
        // tied to it, so two pictures do not follow one voice.
        fenra::Lock g(avSyncLock_, true);
        if (avSyncOn_) {
            if (!previous.empty())
                VideoSetSync(previous, 0, false);
            VideoSetSync(actorId, channel, false);
        }
    }
    return e.Mvc_TptRecvData(channel, data, length);
}

int StreamManager::SetPlayoutFilter(void *cookie, PFN_PLAYOUTFILTER filter)
{
    // Cookie and filter change under one lock, so playoutFilter2 never pairs a new filter with an
    // old cookie.
    fenra::Lock g(slotLock_);
    managerPlayoutCookie_ = cookie;
    managerPlayoutFilter_ = filter;
    return 0;
}

void StreamManager::playoutFilter(unsigned long slot, uint32_t channel, int16_t *samples, int lengthBytes,
                                  int samplingRate, int stereo)
{
    PFN_GLOBALPLAYOUTFILTER f = g_playoutFilter.load();
    auto *s = reinterpret_cast<AudioSlot *>(slot);
    if (!f || !s)
        return;
    std::string actor;
    {
        fenra::Lock g(s->manager->slotLock_, true);
        // Drops sound from a channel the slot does not hold, such as one that lost the race to
        // fill it. The name is copied under the lock because a take-over can change it at any
        // moment.
        if (s->channel != channel)
            return;
        actor = s->actorId;
    }
    f(actor.c_str(), reinterpret_cast<uint8_t *>(samples), lengthBytes, samplingRate, stereo);
}

void StreamManager::playoutFilter2(unsigned long manager, uint32_t channel, int16_t *samples, int lengthBytes,
                                   int samplingRate, int stereo)
{
    auto *m = reinterpret_cast<StreamManager *>(manager);
    if (!m)
        return;
    PFN_PLAYOUTFILTER f = nullptr;
    void *cookie = nullptr;
    std::string actor;
    {
        fenra::Lock g(m->slotLock_, true);
        if (!m->managerPlayoutFilter_)
            return;
        int i = 0;
        // The cookie names only the manager, so the slot is found by its channel id.
        while (i < kSlots && m->audioSlots_[i].channel != channel)
            ++i;
        if (i == kSlots)
            return;
        actor = m->audioSlots_[i].actorId;
        f = m->managerPlayoutFilter_;
        cookie = m->managerPlayoutCookie_;
    }
    f(cookie, actor.c_str(), reinterpret_cast<uint8_t *>(samples), lengthBytes, samplingRate, stereo);
}

uint32_t StreamManager::slotChannelOf(const std::string &actorId)
{
    fenra::Lock g(slotLock_, true);
    for (const AudioSlot &s : audioSlots_)
        if (s.actorId == actorId)
            return s.channel;
    return 0;
}

// A voice channel of 0 undoes the pairing. With all set, the other arguments are ignored and every
// video in the shared table is unpaired.
int StreamManager::VideoSetSync(const std::string &actorId, uint32_t voiceChannel, bool all)
{
    const MmeApi &e = mmeApi();
    SharedChannelTable &t = videoStreamTable();
    if (all) {
        fenra::Lock g(t.lock, true);
        for (auto &entry : t.ids)
            e.Mvd_SetAudioSync(entry.second.channel, 0);
        return 0;
    }
    if (actorId.empty())
        return kErrNoChannel;
    uint32_t video = 0;
    {
        fenra::Lock g(t.lock, true);
        auto it = t.ids.find(actorId);
        if (it != t.ids.end())
            video = it->second.channel;
    }
    if (video != 0)
        return e.Mvd_SetAudioSync(video, voiceChannel);
    // Not an error: the sound may arrive before the picture, and getVideoChannel makes the pairing
    // when the video channel opens.
    plon::plonLog(plon::kLogWarn, PLON_LOG_SITE, "VideoSetSync, video stream not found for %s", actorId.c_str());
    return 0;
}

void StreamManager::SetAudioVideoSync(bool enable)
{
    // Held during the whole walk, so a slot take-over changes its pairing either before the switch
    // or after it, not halfway through.
    fenra::Lock g(avSyncLock_);
    if (enable == avSyncOn_)
        return;
    avSyncOn_ = enable;
    if (enable) {
        std::array<AudioSlot, kSlots> copy = slots();
        for (const AudioSlot &s : copy)
            if (s.channel != 0)
                VideoSetSync(s.actorId, s.channel, false);
    } else {
        VideoSetSync(std::string(), 0, true);
    }
}

// The event type is checked before the cast, since only a DTMF event has the larger structure
// behind this pointer.
void ProcMvcMessage(ST_MVC_EVNT *event, unsigned long cookie)
{
    if (!event || !cookie || event->iType != MVC_EVNT_DTMF)
        return;
    auto *d = reinterpret_cast<ST_MVC_EVNT_DTMF *>(event);
    reinterpret_cast<StreamManager *>(cookie)->onRecvDtmf(static_cast<uint32_t>(d->stHdr.iStrmId), d->iEvent,
                                                          d->bEnd != 0, d->bInband != 0);
}

void StreamManager::onRecvDtmf(uint32_t channel, int digit, bool endOfEvent, bool inband)
{
    std::array<AudioSlot, kSlots> copy;
    PFN_DTMFCB cb = nullptr;
    void *cookie = nullptr;
    {
        fenra::Lock g(slotLock_, true);
        // Works on a copy, so the callback runs unlocked and may call back into the manager.
        copy = audioSlots_;
        cb = dtmfCallback_;
        cookie = dtmfCookie_;
    }
    if (!cb)
        return;
    for (const AudioSlot &s : copy)
        if (s.channel == channel && channel != 0)
            cb(cookie, s.actorId.c_str(), digit, endOfEvent, inband);
}

int StreamManager::DtmfAddCallback(void *cookie, PFN_DTMFCB callback)
{
    fenra::Lock g(slotLock_);
    dtmfCookie_ = cookie;
    dtmfCallback_ = callback;
    return 0;
}

// Gives nullptr both for an empty id and for an actor that holds no slot at the moment, which can
// happen to anyone who has been displaced.
const char *StreamManager::AudioGetRecvStats(const std::string &actorId)
{
    if (actorId.empty())
        return nullptr;
    uint32_t c = slotChannelOf(actorId);
    return c == 0 ? nullptr : mmeApi().Mvc_GetRecvStats(c);
}

const char *StreamManager::AudioGetSendStats(uint32_t channel)
{
    return channel == 0 ? nullptr : mmeApi().Mvc_GetSentStats(channel);
}

int StreamManager::AudioGetSesstionStats(uint32_t channel, ST_MVC_SESSION_REPORT *report)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvc_GetSessionReport(channel, report);
}

// Uses the slot's channel at the time of the call; a take-over right after the lookup makes the
// report that of the next actor.
int StreamManager::AudioGetSesstionRecvStats(const std::string &actorId, ST_MVC_SESSION_REPORT *report)
{
    if (actorId.empty())
        return kErrNoChannel;
    uint32_t c = slotChannelOf(actorId);
    return c == 0 ? kErrNoChannel : mmeApi().Mvc_GetSessionReport(c, report);
}

const char *StreamManager::VideoGetRecvStats(uint32_t channel)
{
    return channel == 0 ? nullptr : mmeApi().Mvd_GetRecvStats(channel);
}

const char *StreamManager::VideoGetSendStats(uint32_t channel)
{
    return channel == 0 ? nullptr : mmeApi().Mvd_GetSentStats(channel);
}

int StreamManager::VideoGetSesstionStats(uint32_t channel, ST_MVD_SESSION_REPORT *report)
{
    return channel == 0 ? kErrNoChannel : mmeApi().Mvd_GetSessionReport(channel, report);
}

} // namespace tvmc
