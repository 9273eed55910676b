// The actors' statistics texts: what a participant sends or receives, who
// subscribes what, what it publishes, its network state; the local actor's
// configuration and merged-output texts. Lines end in CR LF; labels are
// indented by two and padded to 18 characters.
#include <iomanip>
#include <sstream>

#include "client/media/actor.h"
#include "client/media/actor_list.h"

namespace tvmc {

namespace {

// Pads by total length, indent included: "Audio:" becomes 8 characters with the indent and gets 10
// spaces, so values start in the same column. A name of 16 characters or more gets no padding and
// its value follows directly.
std::string label(const char *name)
{
    std::string s = std::string("  ") + name;
    // The subtraction is unsigned, so without this test a longer name would ask for an enormous
    // number of spaces.
    if (s.size() < 18)
        s.append(18 - s.size(), ' ');
    return s;
}

const char *boolLine(bool on)
{
    return on ? "true\r\n" : "false\r\n";
}

// Levels 3, 0, 0, 0 give "[3|0|0|0]". std::to_string turns each byte into an int first, so it
// prints as a number and not as a character.
std::string levelsLine(const uint8_t l[4])
{
    return "[" + std::to_string(l[0]) + "|" + std::to_string(l[1]) + "|" + std::to_string(l[2]) + "|" +
           std::to_string(l[3]) + "]\r\n";
}

// The engine's text of a stream, or nothing.
bool engineText(const char *text, std::string &out)
{
    // On null, out keeps its earlier content. The callers reuse one text buffer for several
    // streams, so they may append it only after a true result.
    if (!text)
        return false;
    out = text;
    return true;
}

// A path shown whole below 33 characters, else its first 13 and last 16.
std::string shortPath(const std::string &p)
{
    // A longer path comes out as 13 + 3 + 16 = 32 characters, so the shown text stays below the
    // limit.
    return p.size() < 33 ? p : p.substr(0, 13) + "..." + p.substr(p.size() - 16);
}

// A URL shown whole up to 32 characters, else 20 after "rtmp://" and its last 16.
std::string shortUrl(const std::string &u)
{
    // The length test also keeps substr(7, 20) in range, since substr throws when its start lies
    // past the end. A shortened URL has 20 + 3 + 16 = 39 characters and loses its scheme.
    return u.size() <= 32 ? u : u.substr(7, 20) + "..." + u.substr(u.size() - 16);
}

} // namespace

// Closes both GetStatistics texts. The heading is padded by hand to 18 characters, so the state
// name lines up with the values after label().
std::string Actor::networkLine() const
{
    return std::string("Network Stats:    ") + ActorList::NetStateName(m_netStateShown.load()) + "\r\n";
}

std::string Actor::GetNetworkStatistics()
{
    // Held through the GetStatistics call, so channel_ cannot be swapped by code under the same
    // lock between the null test and the use.
    fenra::Lock hold(channelLock_.handle());
    return channel_ ? channel_->GetStatistics() : std::string();
}

// Builds the text from sending, subscription and publish sections plus the network line. With
// screenOnly set and no screen stream, only the two section headings and the network line remain.
std::string LocalActor::GetStatistics(bool screenOnly)
{
    // Each atomic is read once into a local, so a test and the use after it see the same value
    // even if another thread stores a new one in between.
    StreamManager *sm = streams_.load();
    plon::MediaProfile *p = profile_.load();
    const bool audioFecOn = p && p->getAudioFecLevel() != 0;
    const bool videoFecOn = p && p->getVideoFecLevel() != 0;
    const uint32_t audio = m_iAudioStreamId.load(), video = m_iVideoStreamId.load(),
                   screen = m_iScreenStreamId.load();
    std::string out, text;
    // Prints the value only when the profile has a nonzero FEC level for that kind; a null profile
    // or level 0 gives N/A, which differs from an enabled FEC standing at 0.
    const auto fec = [&](bool on, int value) {
        out += label("FecPrecent:");
        out += on ? std::to_string(value) + "\r\n" : "N/A\r\n";
    };
    if (!screenOnly && audio && sm && engineText(sm->AudioGetSendStats(audio), text)) {
        out += "Audio Sending Stats:\r\n" + text;
        // Audio FEC is shown as on or off, so it appears as 100 or 0, where video and screen print
        // their stored number.
        fec(audioFecOn, audioFec_.load() ? 100 : 0);
    }
    if (!screenOnly && video && sm && engineText(sm->VideoGetSendStats(video), text)) {
        out += "Video Sending Stats:\r\n" + text;
        fec(videoFecOn, videoFec_.load());
    }
    if (screen && sm && engineText(sm->VideoGetSendStats(screen), text)) {
        out += "Screen Sending Stats:\r\n" + text;
        // The screen stream depends on the video FEC level but prints its own value.
        fec(videoFecOn, screenFec_.load());
    }
    out += "Be Subscribed Stats:\r\n";
    if (!screenOnly) {
        ChannelPtr ch = Channel();
        out += label("Audio:");
        // N/A means there is no channel to ask; false means the channel exists and audio is not
        // wanted.
        out += !ch ? "N/A\r\n" : boolLine(ch->AudioWanted());
        uint8_t l[4];
        SubscribedLevels(2, l);
        out += label("Video:") + levelsLine(l);
    }
    if (screen) {
        uint8_t l[4];
        SubscribedLevels(3, l);
        out += label("Screen:") + levelsLine(l);
    }
    out += "Publish Stats:\r\n";
    if (!screenOnly) {
        // These are the actor's own publish flags, printed whether or not a stream exists, so true
        // here can appear without a sending section above.
        out += label("Audio:") + boolLine(m_bAudio.load());
        out += label("Video:") + boolLine(m_bVideo.load());
    }
    if (screen)
        out += label("Screen:") + boolLine(m_bScreen.load());
    return out + networkLine();
}

// Mirrors the local text for the receiving side. Audio is looked up by actor id and needs an index
// of at least 1, while video and screen are looked up by their stream ids.
std::string RemoteActor::GetStatistics(bool screenOnly)
{
    StreamManager *sm = streams_.load();
    const uint32_t video = m_iVideoStreamId.load(), screen = m_iScreenStreamId.load();
    std::string out, text;
    const auto smos = [](float v) {
        std::ostringstream s;
        // Without std::fixed the precision counts significant digits, not decimals: 3.456 prints
        // as 3.5 and 4.0 as 4.
        s << std::setprecision(2) << v;
        return s.str();
    };
    if (!screenOnly && sm) {
        if (m_index.load() >= 1 && engineText(sm->AudioGetRecvStats(m_actorId), text))
            out += "Audio Receiving Stats:\r\n" + text;
        if (video && engineText(sm->VideoGetRecvStats(video), text))
            out += "Video Receiving Stats:\r\n" + text + label("SMOS:") + smos(m_videoSmos) + "\r\n";
    }
    if (screen && sm && engineText(sm->VideoGetRecvStats(screen), text))
        out += "Screen Receiving Stats:\r\n" + text + label("SMOS:") + smos(m_screenSmos) + "\r\n";
    out += "Subscribe Stats:\r\n";
    ChannelPtr ch = Channel();
    if (!screenOnly) {
        // Shows whether the request went out on the channel, next to the actor's own subscription
        // flag; the two can differ. No channel reads as false.
        out += label("Channel Audio:") + boolLine(ch && ch->AudioRequestSent());
        out += label("Audio:") + boolLine(m_bAudioSub.load());
        if (m_bVideoSub.load()) {
            uint8_t l[4];
            out += label("Video:");
            // The array is uninitialised until the request call returns 0, so it may be printed
            // only in that case. A missing channel short-circuits to N/A.
            out += ch && ch->GetSvcLevelRequest(static_cast<uint16_t>(m_index.load()), kStreamTypeVideo, l) == 0
                       ? levelsLine(l)
                       : "N/A\r\n";
        }
    }
    // Depends on the screen stream id alone, unlike the video line, which appears only while video
    // is subscribed.
    if (screen) {
        uint8_t l[4];
        out += label("Screen:");
        out += ch && ch->GetSvcLevelRequest(static_cast<uint16_t>(m_index.load()), kStreamTypeScreen, l) == 0
                   ? levelsLine(l)
                   : "N/A\r\n";
    }
    return out + networkLine();
}

std::string LocalActor::GetConfigStatistics()
{
    std::string out, text;
    // A zero id leaves the section out; N/A is kept for a stream that exists but has no text from
    // the engine.
    if (const uint32_t audio = m_iAudioStreamId.load())
        out += engineText(mmeApi().Mvc_GetConfigStats(audio), text) ? "Audio Config:\r\n" + text
                                                                     : std::string("Audio Config:N/A\r\n");
    const uint32_t video = m_iVideoStreamId.load();
    if (!video)
        return out;
    out += engineText(mmeApi().Mvd_GetConfigStats(video), text) ? "Video Config:\r\n" + text
                                                                 : std::string("Video Config:N/A\r\n");
    out += "\r\nSVC:\r\n";
    plon::MediaProfile *p = profile_.load();
    // Without a profile the text ends right after the SVC heading.
    if (!p)
        return out;
    const plon::tagPLON_SVC_OPTS &svc = *p->getSVCLayersProfile();
    // The second bound keeps the index inside the layers array whatever count the profile holds.
    // The division drops the remainder: a bitrate of 1250999 prints as 1250.
    for (int i = 0; i < svc.spatialLayers && i < PLON_SVC_MAX_SLAYER_NUM; i++)
        out += std::to_string(svc.layers[i].width) + " " + std::to_string(svc.layers[i].height) + " " +
               std::to_string(static_cast<unsigned>(svc.layers[i].bitrate) / 1000) + "\r\n";
    out += "TemporalLayers:" + std::to_string(svc.temporalLayers);
    if (svc.reqBitrates[0][0] == svc.reqBitrates[0][1])
        out += "(fixed bitrate)";
    const int prefer = p->getVideoPreferTemporal();
    // Any value other than 1 and 3 reads as Balance. The line break comes first, to end the
    // TemporalLayers line, and the text itself ends without one.
    out += std::string("\r\nPreferMode:") + (prefer == 1 ? "Smooth" : prefer == 3 ? "Clear" : "Balance");
    return out;
}

// Writes out only on success; both error returns leave the caller's string as it was. recordLock_
// is held to the end, so the flags, names and layer are read under one lock.
int LocalActor::GetMediaMergeStatistics(const std::string &id, std::string &out)
{
    fenra::Lock hold(recordLock_.handle());
    if (!delivering_ && !recording_ && publishId_.empty())
        return kErrNoMergedOutput;
    // The id has only to match one of the three names. The text then covers all the merged
    // outputs, not just the one named.
    if (id != deliveryUrl_ && id != recordPath_ && id != publishId_)
        return kErrUnknownTarget;
    std::string s = "RTMP/Record Stats:\r\n";
    if (recording_)
        s += "  Local Path: " + shortPath(recordPath_) + "\r\n";
    if (delivering_)
        s += "  CDN URL: " + shortUrl(deliveryUrl_) + "\r\n";
    if (plon::DeliverLayerProfile *layer = deliveryLayer()) {
        // Portrait swaps the stored sides: a layer of 1280 by 720 is shown as 720 x 1280.
        const int w = layer->portrait ? layer->height : layer->width;
        const int h = layer->portrait ? layer->width : layer->height;
        s += label("Video Size:") + std::to_string(w) + " x " + std::to_string(h) + "\r\n";
        s += label("Video FPS:") + std::to_string(layer->frameRate) + "\r\n";
    }
    s += label("Merge Mode:") + std::to_string(recvMergeMode_) + "\r\n";
    s += label("PublishId:") + publishId_ + "\r\n";
    std::string text;
    if (const uint32_t audio = mergedAudio_.load(); audio && engineText(mmeApi().Mvc_GetSentStats(audio), text))
        s += "Audio Sending Stats:\r\n" + text;
    if (const uint32_t video = mergedVideo_.load(); video && engineText(mmeApi().Mvd_GetSentStats(video), text))
        s += "Video Sending Stats:\r\n" + text;
    out = s;
    return 0;
}

} // namespace tvmc
