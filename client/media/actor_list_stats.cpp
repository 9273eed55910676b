// The statistics JSON of the actor list and the quality data of its actors.
// Each statistics pass fills one record per actor from its channel and its
// streams' session reports, records the keyed quality values in the actor's
// collector and, with statistics on, writes the actor's JSON: the local
// actor's send-side object, then the remote actors in the array
// "remoteactor". Values are JSON strings except "PlonEvent".
#include <charconv>
#include <cmath>
#include <string_view>

#include "client/media/actor_list.h"
#include "utils/plon/json_text.h"

namespace tvmc {

namespace {

// The opinion score of a received picture against the layer asked for;
// 0 when either area is empty.
float layerMos(double recvW, double recvH, double layerW, double layerH)
{
    // The score falls with the logarithm of the area ratio and is held between 1 and 5. A 320x180
    // picture against a 640x360 layer has a quarter of the area; ln 0.25 is about -1.386, so the
    // score is about 3.80. Equal areas give 5.0355, which the upper bound turns into 5.
    const double recv = recvW * recvH, layer = layerW * layerH;
    // An empty area has to leave here, because the division or the logarithm below would not give
    // a usable score for it.
    if (recv <= 0 || layer <= 0)
        return 0;
    return static_cast<float>(std::max(std::min(0.894 * std::log(recv / layer) + 5.0355, 5.0), 1.0));
}

// The highest layer asked for in the channel's requests for index; -1 when none.
int requestedLayer(TvmChannel &channel, int index, uint8_t type)
{
    uint8_t l[4] = {};
    if (channel.GetSvcLevelRequest(static_cast<uint16_t>(index), type, l) != 0)
        return -1;
    // The bytes are read as flags and the highest one set wins: {1, 1, 0, 0} gives 1, and four
    // zeros give -1, the same answer as a failed request.
    return l[3] ? 3 : l[2] ? 2 : l[1] ? 1 : l[0] ? 0 : -1;
}

// Hands back the whole layer table, and only when layer is a valid index into it, so a caller may
// read layers[layer] after a null check alone. The -1 of requestedLayer fails the range test here
// and needs no test of its own.
const plon::tagPLON_SVC_OPTS *layerOf(Actor &a, int layer)
{
    plon::MediaProfile *p = a.Profile();
    const plon::tagPLON_SVC_OPTS *t = p ? p->getSVCLayersProfile() : nullptr;
    return t && layer >= 0 && layer < t->spatialLayers && layer < PLON_SVC_MAX_SLAYER_NUM ? t : nullptr;
}

// The collector takes integers, so a score goes in as hundredths, cut and not rounded: 3.796 is
// recorded as 379.
void recordKey(Actor &a, int key, float mos)
{
    const int value = static_cast<int>(std::trunc(mos * 100));
    a.KelvraRecord(&key, &value, 1, false);
}

void localFigures(Actor &a, TvmChannel *ch, const ST_MVD_SESSION_REPORT *video, MediaRealTimeData &r)
{
    // Without a channel the network figures keep the zeros they were created with, and none of the
    // keys below is recorded in this pass.
    if (ch) {
        ch->GetStats(&r.sendBwe, &r.recvBwe, &r.sendBr, &r.recvBr, &r.sendJitter, &r.recvJitter, &r.sendLossRate,
                     &r.recvLossRate, &r.sendCumuLoss, &r.recvCumuLoss);
        r.rtt = static_cast<uint32_t>(ch->GetRtt());
        // Keys and values pair up by position, so both arrays and the count of 9 have to change
        // together. The bandwidth estimates are divided by 1000 for the collector alone: 1250000
        // goes in as 1250 while r keeps 1250000, and handleDataToJson does its own division.
        static const int keys[9] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
        const int values[9] = {static_cast<int>(r.sendBwe / 1000), static_cast<int>(r.sendBr),
                               static_cast<int>(r.sendLossRate), static_cast<int>(r.sendJitter),
                               static_cast<int>(r.rtt), static_cast<int>(r.recvBwe / 1000),
                               static_cast<int>(r.recvBr), static_cast<int>(r.recvLossRate),
                               static_cast<int>(r.recvJitter)};
        a.KelvraRecord(keys, values, 9, false);
    }
    int level = 0;
    a.GetAudioVolumnLevel(level);
    r.audioLevel = level;
    StreamManager *sm = a.Streams();
    ST_MVC_SESSION_REPORT audio{};
    if (sm && a.AudioStream() && sm->AudioGetSesstionStats(a.AudioStream(), &audio) == 0)
        r.audioSendBr = audio.dwSendBitrate;
    // A null video means that the session report could not be read; the bitrate and encode time
    // then stay 0.
    if (video) {
        r.videoSendBr = video->dwSendBitrate;
        r.encodeTime = video->dwEncodeTime;
    }
}

void remoteFigures(Actor &a, TvmChannel *ch, const ST_MVD_SESSION_REPORT *video, MediaRealTimeData &r)
{
    int level = 0;
    a.GetAudioVolumnLevel(level);
    StreamManager *sm = a.Streams();
    if (!sm)
        return;
    ST_MVC_SESSION_REPORT audio{};
    // A remote actor's audio is looked up by actor id, not by stream id. While no audio bitrate is
    // received the scores are left at 0, so the report's score is not passed on as if it described
    // sound.
    if (sm->AudioGetRecvStats(a.ActorId()) && sm->AudioGetSesstionRecvStats(a.ActorId(), &audio) == 0 &&
        audio.dwRecvBitrate != 0) {
        r.audioTmos = audio.fTmos;
        r.audioRecvBr = audio.dwRecvBitrate;
        r.audioTmosType = TmosClass(audio.fTmos);
    }
    if (video && sm->VideoGetRecvStats(a.VideoStream())) {
        r.videoTmos = video->fRecvMos;
        r.videoTmosType = TmosClass(video->fRecvMos);
        r.videoRecvW = video->dwRecvWidth;
        r.videoRecvH = video->dwRecvHeight;
        r.videoRecvBr = video->dwRecvBitrate;
        r.videoRenderFps = video->dwRenderFrameRate;
        if (ch) {
            const int l = requestedLayer(*ch, a.GetIndex(), kStreamTypeVideo);
            // If no layer was asked for, or the table lacks it, the wanted size stays 0x0.
            // layerMos then gives 0, and that 0 is still recorded under key 2.
            if (const plon::tagPLON_SVC_OPTS *t = layerOf(a, l)) {
                r.videoSubW = static_cast<uint32_t>(t->layers[l].width);
                r.videoSubH = static_cast<uint32_t>(t->layers[l].height);
            }
            // A score is worked out only while a picture really arrives; a missing engine score or
            // bitrate forces 0, even if the report still carries a width and height.
            r.videoPmos = r.videoTmos != 0 && r.videoRecvBr != 0
                              ? layerMos(r.videoRecvW, r.videoRecvH, r.videoSubW, r.videoSubH)
                              : 0;
            recordKey(a, 2, r.videoPmos);
        }
    }
    ST_MVD_SESSION_REPORT screen{};
    if (a.ScreenStream() && sm->VideoGetSesstionStats(a.ScreenStream(), &screen) == 0) {
        r.screenTmos = screen.fRecvMos;
        r.screenRecvBr = screen.dwRecvBitrate;
        r.screenRenderFps = screen.dwRenderFrameRate;
        // With no channel the layer is -1 and layerOf gives null, so the screen score stays 0 and,
        // unlike the video's key 2, key 3 is not recorded at all.
        const int l = ch ? requestedLayer(*ch, a.GetIndex(), kStreamTypeScreen) : -1;
        if (const plon::tagPLON_SVC_OPTS *t = layerOf(a, l)) {
            r.screenSmos = r.screenTmos != 0 && r.screenRecvBr != 0
                               ? layerMos(screen.dwRecvWidth, screen.dwRecvHeight, t->layers[l].width,
                                          t->layers[l].height)
                               : 0;
            recordKey(a, 3, r.screenSmos);
        }
    }
}

// "key":"value", members.
void text(std::string &out, const char *key, const std::string &value)
{
    out += '"';
    out += key;
    out += "\":\"";
    plon::appendJsonText(value, out);
    out += "\",";
}

template <typename T> void number(std::string &out, const char *key, T value)
{
    // 32 bytes hold the longest 64-bit integer (20 characters) as well as a floating value at six
    // significant digits, so the conversion result is not tested. The output does not depend on
    // the locale: 3.79612 keeps its point whatever the user's settings.
    char b[32];
    std::to_chars_result e;
    if constexpr (std::is_floating_point_v<T>)
        e = std::to_chars(b, b + sizeof b, static_cast<double>(value), std::chars_format::general, 6);
    else
        e = std::to_chars(b, b + sizeof b, value);
    out += '"';
    out += key;
    out += "\":\"";
    out.append(b, static_cast<size_t>(e.ptr - b));
    out += "\",";
}

// Ends an object whose members each left a comma.
void close(std::string &out)
{
    // The last character is overwritten, so the object must have at least one member. On an empty
    // object this would replace the opening brace, which is why the empty screen object below gets
    // its brace directly.
    out.back() = '}';
}

} // namespace

// Appends one actor's piece of the document. Position 0 is the local actor, whose object is the
// root and stays open for the array; remote actors count from 1, and the one whose position equals
// last closes both array and root. A lower level gives more: 1 adds bitrates, 0 also adds the
// audio level and picture sizes.
void ActorList::handleDataToJson(const MediaRealTimeData &r, int last, int position, Actor &actor, int level,
                                 std::string &out)
{
    if (position == 0) {
        out += "{\"PlonEvent\":13,";
        text(out, "PlonRoomId", actor.RoomId());
        text(out, "localActor", actor.ActorId());
        number(out, "sendBWE", r.sendBwe / 1000);
        number(out, "recvBWE", r.recvBwe / 1000);
        number(out, "sendBr", r.sendBr);
        number(out, "recvBr", r.recvBr);
        number(out, "sendJitter", r.sendJitter);
        number(out, "recvJitter", r.recvJitter);
        number(out, "sendLossRate", r.sendLossRate);
        number(out, "recvLossRate", r.recvLossRate);
        number(out, "sendCumuLoss", r.sendCumuLoss);
        number(out, "recvCumuLoss", r.recvCumuLoss);
        number(out, "encodeTime", r.encodeTime);
        number(out, "rtt", r.rtt);
        if (level <= 1) {
            number(out, "audioSendBr", r.audioSendBr);
            number(out, "videoSendBr", r.videoSendBr);
        }
        if (level <= 0) {
            number(out, "audioLevel", r.audioLevel);
            out += "\"event\":\"\",";
        }
        // More members follow: the remote actors' array.
        if (last == 0)
            close(out);
        return;
    }
    // The first remote actor opens the array after the comma the local object left behind; later
    // ones bring their own separating comma.
    out += position == 1 ? "\"remoteactor\":[{" : ",{";
    text(out, "actorId", actor.ActorId());
    number(out, "audioTmos", r.audioTmos);
    number(out, "audioTmosType", r.audioTmosType);
    number(out, "videoTmos", r.videoTmos);
    number(out, "videoTmosType", r.videoTmosType);
    number(out, "videoPmos", r.videoPmos);
    out += "\"screen\":{";
    if (actor.Screen()) {
        number(out, "videoTmos", r.screenTmos);
        number(out, "videoSmos", r.screenSmos);
        number(out, "videoRecvBr", r.screenRecvBr);
        number(out, "videoRenderFPS", r.screenRenderFps);
        close(out);
    } else {
        out += '}';
    }
    out += ',';
    if (level <= 1) {
        number(out, "audioRecvBr", r.audioRecvBr);
        number(out, "videoRecvBr", r.videoRecvBr);
        number(out, "videoRenderFPS", r.videoRenderFps);
    }
    if (level <= 0) {
        number(out, "videoSubW", r.videoSubW);
        number(out, "videoSubH", r.videoSubH);
        number(out, "videoRecvW", r.videoRecvW);
        number(out, "videoRecvH", r.videoRecvH);
    }
    close(out);
    // With three actors last is 2, so the remote actor at position 2 ends the array and the root
    // object.
    if (position == last)
        out += "]}";
}

void ActorList::handleMediaData()
{
    const std::vector<ActorPtr> actors = snapshot();
    const bool on = statsEnabled_.load();
    const int level = statsLevel_.load();
    // One local actor is counted off, which makes this the number of remote actors and the
    // position of the last one.
    const int last = static_cast<int>(actors.size()) - 1;
    // Local and remote text are collected apart because the local actor may stand anywhere in the
    // snapshot, while its object has to come first in the document.
    std::string localPart, remotePart;
    int position = 0;
    for (const ActorPtr &a : actors) {
        MediaRealTimeData r{};
        ChannelPtr ch = a->Channel();
        StreamManager *sm = a->Streams();
        ST_MVD_SESSION_REPORT video{};
        const bool videoRead = sm && a->VideoStream() && sm->VideoGetSesstionStats(a->VideoStream(), &video) == 0;
        if (a->bLocal()) {
            localFigures(*a, ch.get(), videoRead ? &video : nullptr, r);
            if (on)
                handleDataToJson(r, last, 0, *a, level, localPart);
        } else {
            // The figures are gathered even with statistics off, since this call also records the
            // collector's keys; the switch governs the JSON alone.
            remoteFigures(*a, ch.get(), videoRead ? &video : nullptr, r);
            ++position;
            if (on)
                handleDataToJson(r, last, position, *a, level, remotePart);
        }
    }
    if (!on)
        return;
    localPart += remotePart;
    // The text is built before the lock is taken, so readers wait only for a swap. The old text
    // ends up in localPart and is freed after the lock is released.
    fenra::Lock hold(jsonLock_.handle());
    statsJson_.swap(localPart);
}

std::string ActorList::GetJsonStats()
{
    fenra::Lock hold(jsonLock_.handle());
    return statsJson_;
}

void ActorList::GetKelvraData(std::string &out, int level, int parts, int id)
{
    const std::vector<ActorPtr> actors = snapshot();
    std::string s = "{";
    const auto local = std::find_if(actors.begin(), actors.end(), [](const ActorPtr &a) { return a->bLocal(); });
    // The local actor returns bare members without braces, which become members of the root
    // object; remote actors return complete objects for the array.
    if (local != actors.end())
        s += (*local)->GetKelvraData(level, parts, id);
    if (actors.size() > 1) {
        // The leading comma depends on whether local members were written before it.
        s += local != actors.end() ? ",\"recv_actor\":[" : "\"recv_actor\":[";
        bool first = true;
        for (const ActorPtr &a : actors) {
            if (a->bLocal())
                continue;
            if (!first)
                s += ',';
            first = false;
            s += a->GetKelvraData(level, parts, id);
        }
        s += ']';
    }
    s += '}';
    out.swap(s);
}

std::string Actor::GetKelvraData(int level, int parts, int id)
{
    std::string out;
    if (!m_bLocal)
        out = "{\"cr_recv_actor_id\":" + std::to_string(m_index.load()) + ",";
    out += "\"cb_account_id\":\"";
    plon::appendJsonText(m_actorId, out);
    out += '"';
    StreamManager *sm = streams_.load();
    // Held until the function returns, so the fragments behind the returned pointers are copied
    // into out under the lock.
    fenra::Lock hold(kelvraLock_.handle());
    const auto add = [&](std::string_view f) {
        out += ',';
        out += f;
    };
    if (sm) {
        const uint32_t audio = m_iAudioStreamId.load();
        // The local actor's send side is found by its audio stream id; a remote actor, or a local
        // one with no audio stream yet, is looked up by actor id.
        const char *f = m_bLocal && audio ? sm->GetAudioKelvraData(audio, level, parts, id)
                                          : sm->GetAudioKelvraData(m_actorId, level, parts, id);
        if (f && *f)
            add(f);
        for (const uint32_t stream : {m_iVideoStreamId.load(), m_iScreenStreamId.load()}) {
            const char *v = stream ? sm->GetVideoKelvraData(stream, level, parts, id) : nullptr;
            if (!v || !*v)
                continue;
            const std::string_view t(v);
            if (!m_bLocal || t.find("smos") == std::string_view::npos) {
                add(t);
                continue;
            }
            // The local send side leaves out the fragment's first member.
            const size_t comma = t.find(',', 13);
            // If no comma is found, or nothing follows it, the fragment is dropped whole, so that
            // no empty member gets into the JSON.
            if (comma != std::string_view::npos && comma + 1 < t.size())
                add(t.substr(comma + 1));
        }
    }
    if (const char *k = m_kelvra->GetKelvraData(level, parts, id); k && *k)
        add(k);
    if (!m_bLocal)
        out += '}';
    return out;
}

} // namespace tvmc
