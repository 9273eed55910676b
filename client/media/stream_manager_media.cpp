// The stream manager's media pipeline: each participant and the merger as a
// proxy input stream of the engine's pipeline, their channels registered as
// the observers that feed its tracks, and the plain pipeline forwarders.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/media/stream_manager.h"
#include "utils/plon/plon_log.h"

namespace tvmc {
namespace {

// Prefix of the registration error messages, used also when the helpers are reached through
// MediaStartStream or MediaStartAllStream.
constexpr const char *kRegister = "RegisterGeneralProcessObserver";

} // namespace

// Stores the negated code as the last error, logs the code unchanged and returns it, so a caller
// can write "return pipelineError(...)". A message longer than 1023 characters is cut off.
int StreamManager::pipelineError(int code, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign inside an actor id is not taken as a
    // format.
    plon::setLastError(-code, "%s", message);
    plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "%d=%s", code, message);
    return code;
}

// A negative result is an engine failure; 0 is success, anything else fails.
int StreamManager::mediaResult(int result, const char *operation)
{
    if (result < 0)
        return reportEngineError(operation, __LINE__);
    // A positive result such as 3 becomes kErrEngine without asking the engine for its last error.
    return result == 0 ? 0 : kErrEngine;
}

// An operation that answers an id: positive ids pass, 0 fails.
int StreamManager::mediaIdResult(int result, const char *operation)
{
    if (result < 0)
        return reportEngineError(operation, __LINE__);
    return result > 0 ? result : kErrEngine;
}

// Notes which channel carries an actor's audio or video, either before or after MediaAddActor has
// created the stream. Only the channel is set here; registration also needs the track that
// MediaAddActor fills in.
int StreamManager::AddMediaTrack(const std::string &actorId, bool video, int32_t channel)
{
    if (actorId.empty())
        return kErrNoChannel;
    auto it = userMedia_.find(actorId);
    if (it != userMedia_.end()) {
        // The actor is back, so MediaStartStream accepts its stream again and MediaDeleteStream
        // keeps its entry. Just the channel of the given kind is replaced.
        it->second.left = false;
        (video ? it->second.videoChannel : it->second.audioChannel) = channel;
        return 0;
    }
    UserMediaInfo info;
    info.isSelf = false;
    info.isYuv = true;
    // -1 marks a missing channel and is the value registerUserVideo tests for; 0 would not be
    // recognised as missing.
    info.audioChannel = video ? -1 : channel;
    info.videoChannel = video ? channel : -1;
    userMedia_.emplace(actorId, info);
    return 0;
}

// Only flags the entry, because its stream and observers may still be in use. MediaDeleteStream or
// MediaStop deregisters them and then erases the entry.
void StreamManager::OnActorLeave(const std::string &actorId)
{
    fenra::Lock g(mediaLock_);
    auto it = userMedia_.find(actorId);
    if (it != userMedia_.end())
        it->second.left = true;
}

// Adds a proxy input stream for an actor or the merger, reads back the track ids the engine
// assigned and stores them for the later registration. Returns the positive stream id. Nothing is
// registered or started yet; MediaStartStream or MediaStartAllStream does that.
int StreamManager::MediaAddActor(const std::string &actorId, bool isSelf, bool isYuv, bool isMerger, bool hasAudio,
                                 bool hasVideo)
{
    fenra::Lock g(mediaLock_);
    const MmeApi &e = mmeApi();
    // Zero-initialised, so trackCount starts at 0 and the tracks fill up in order: with both kinds
    // audio is track 0 and video track 1, with video alone video is track 0.
    media_instream_ctx_t d{};
    d.type = 5;
    std::snprintf(d.url, sizeof(d.url), "%s", actorId.c_str());
    if (hasAudio) {
        media_track_ctx_t &t = d.tracks[d.trackCount++];
        t.kind = 1;
        t.options[0] = 0;
        t.options[1] = 1;
        t.codecId = 65536;
        t.samplingRate = 16000;
        t.channels = 1;
    }
    if (hasVideo) {
        media_track_ctx_t &t = d.tracks[d.trackCount++];
        t.kind = 0;
        t.options[0] = 0;
        t.options[1] = 1;
        // Only a remote actor that is neither the merger nor marked isYuv gets 27; one true flag
        // of the three is enough for 32776.
        t.codecId = isSelf || isMerger || isYuv ? 32776 : 27;
    }
    int stream = e.Mvd_MediaAddProxy(mediaInstanceId_, &d);
    if (stream < 0)
        return reportEngineError("MediaAddActor", __LINE__);
    if (stream == 0)
        return kErrEngine;
    // Overwrites d with the engine's view of the stream; applyTracks below takes the track ids
    // from it.
    int r = e.Mvd_MediaGetMediaInfo(mediaInstanceId_, stream, &d);
    if (r < 0)
        return reportEngineError("MediaAddActor", __LINE__);
    if (r > 0)
        return kErrEngine;
    // The count now comes from the engine, so it is limited before it indexes d.tracks: -1 becomes
    // 0 and 12 becomes 8.
    int count = d.trackCount < 0 ? 0 : (d.trackCount > 8 ? 8 : d.trackCount);
    auto applyTracks = [&](UserMediaInfo &info) {
        for (int i = 0; i < count; ++i) {
            // Every kind other than 1 is taken as video. If two tracks have the same kind, the
            // later one wins.
            if (d.tracks[i].kind == 1) {
                info.hasAudio = true;
                info.audioTrack = d.tracks[i].trackId;
            } else {
                info.hasVideo = true;
                info.videoTrack = d.tracks[i].trackId;
            }
        }
    };
    // The merger lives in mergerInfo_ and never in userMedia_, so its actorId serves only as the
    // stream's url.
    if (isMerger) {
        mergerInfo_.isSelf = false;
        mergerInfo_.isYuv = false;
        mergerInfo_.streamId = stream;
        applyTracks(mergerInfo_);
        return stream;
    }
    auto it = userMedia_.find(actorId);
    if (it == userMedia_.end()) {
        UserMediaInfo info;
        info.isSelf = isSelf;
        info.isYuv = isYuv;
        info.streamId = stream;
        applyTracks(info);
        userMedia_.emplace(actorId, info);
    } else {
        // An entry made earlier by AddMediaTrack keeps its channels; the flags, stream id and
        // tracks are filled in around them.
        UserMediaInfo &info = it->second;
        info.isSelf = isSelf;
        info.isYuv = isYuv;
        info.streamId = stream;
        info.left = false;
        applyTracks(info);
    }
    return stream;
}

// Does nothing and returns 0 if the observer is already registered or the merger has no video
// track, so it may be called repeatedly. A track without a channel is an error.
int StreamManager::registerMergerVideo()
{
    UserMediaInfo &m = mergerInfo_;
    if (m.videoRegistered || !m.hasVideo)
        return 0;
    if (m.videoChannel == -1)
        return pipelineError(kErrNoStreamChannel, "%s: merger user video_stream_id is -1", kRegister);
    // The literals 0 and 1 stand where registerUserVideo passes isServer and isSelf.
    mmeApi().Mvd_RecRegisterGeneralProcessObserver(static_cast<uint32_t>(m.videoChannel), mediaInstanceId_,
                                                   m.streamId, m.videoTrack, 0, 1, m.isYuv);
    m.videoRegistered = true;
    return 0;
}

// The audio counterpart of registerMergerVideo, with the same early exits. The last argument is 1
// here and 0 for users, and deregisterMerger passes the same 1.
int StreamManager::registerMergerAudio()
{
    UserMediaInfo &m = mergerInfo_;
    if (m.audioRegistered || !m.hasAudio)
        return 0;
    if (m.audioChannel == -1)
        return pipelineError(kErrNoStreamChannel, "%s: merger user audio_stream_id is -1", kRegister);
    mmeApi().Mvc_RecRegisterGeneralProcessObserver(static_cast<uint32_t>(m.audioChannel), mediaInstanceId_,
                                                   m.streamId, m.audioTrack, 0, 1);
    m.audioRegistered = true;
    return 0;
}

int StreamManager::registerUserVideo(UserMediaInfo &info)
{
    if (info.videoRegistered || !info.hasVideo)
        return 0;
    // This error code matters to the callers: MediaStartStream and MediaStartAllStream log a
    // warning for it and go on to the audio, while other errors end them.
    if (info.videoChannel == -1)
        return pipelineError(kErrNoStreamChannel, "%s: video_stream_id is -1", kRegister);
    mmeApi().Mvd_RecRegisterGeneralProcessObserver(static_cast<uint32_t>(info.videoChannel), mediaInstanceId_,
                                                   info.streamId, info.videoTrack, info.isServer, info.isSelf,
                                                   info.isYuv);
    info.videoRegistered = true;
    return 0;
}

// For the local user the channel noted by AddMediaTrack is used. For anyone else a new audio
// channel is created here, replacing any noted one, and deregisterUser closes it again.
int StreamManager::registerUserAudio(const std::string &actorId, UserMediaInfo &info)
{
    if (info.audioRegistered || !info.hasAudio)
        return 0;
    const MmeApi &e = mmeApi();
    if (!info.isSelf) {
        // The id is unsigned, so the test below for less than 1 catches exactly 0.
        uint32_t c = createAudioChannel(actorId, false, discardPacket, true);
        if (c < 1)
            return pipelineError(kErrOpenAudio, "%s: create audio channel for %s error!", kRegister,
                                 actorId.c_str());
        info.audioChannel = static_cast<int32_t>(c);
        // The speaker settings are copied under slotLock_ and applied after it is released, so the
        // new channel starts with the current state: speakerMuted_ true leads to Mvc_SetPlay(c,
        // false).
        bool muted, anr;
        int mode;
        {
            fenra::Lock g(slotLock_, true);
            muted = speakerMuted_;
            anr = rxAnrEnabled_;
            mode = rxAnrMode_;
        }
        e.Mvc_SetPlay(c, !muted);
        e.Mvc_DspSetRxAnrEnable(c, anr);
        e.Mvc_DspSetRxAnrMode(c, static_cast<uint8_t>(mode));
    }
    e.Mvc_RecRegisterGeneralProcessObserver(static_cast<uint32_t>(info.audioChannel), mediaInstanceId_,
                                            info.streamId, info.audioTrack, info.isSelf, 0);
    info.audioRegistered = true;
    return 0;
}

// Picks the helper by merger and video. For the merger actorId is ignored and may be empty; for a
// user it must name an entry in userMedia_.
int StreamManager::RegisterGeneralProcessObserver(const std::string &actorId, bool merger, bool video)
{
    if (merger) {
        if (video) {
            int r = registerMergerVideo();
            if (r != 0)
                return r;
            return 0;
        }
        return registerMergerAudio();
    }
    if (actorId.empty())
        return pipelineError(kErrActorEmpty, "%s: actorId is empty!", kRegister);
    auto it = userMedia_.find(actorId);
    if (it == userMedia_.end())
        return pipelineError(kErrNoActor, "%s: can not find this actorId!", kRegister);
    if (video)
        return registerUserVideo(it->second);
    return registerUserAudio(actorId, it->second);
}

// Starts one stream in the engine and then registers its observers, video before audio. If the
// engine refuses the start, nothing is registered.
int StreamManager::MediaStartStream(int streamId, bool isServer)
{
    fenra::Lock g(mediaLock_);
    const MmeApi &e = mmeApi();
    // A merger without a stream has id -1, so the first test keeps a streamId of -1 from matching
    // it.
    if (mergerInfo_.streamId != -1 && streamId == mergerInfo_.streamId) {
        int r = mediaResult(e.Mvd_MediaStartStream(mediaInstanceId_, streamId), "MediaStartStream");
        if (r != 0)
            return r;
        // Stricter than the user path below: a merger video track without a channel ends the call
        // here and its audio is not registered.
        r = registerMergerVideo();
        if (r != 0)
            return r;
        return registerMergerAudio();
    }
    auto it = userMedia_.begin();
    // The map is keyed by actor id, so finding a stream id takes a walk over the entries.
    while (it != userMedia_.end() && it->second.streamId != streamId)
        ++it;
    if (it == userMedia_.end())
        return pipelineError(kErrNoStream, "%s: can not find this stream id: %d", "MediaStartStream", streamId);
    // Checked before the engine call, so the stream of a departed actor is not started at all.
    if (it->second.left)
        return pipelineError(kErrActorLeft, "%s: the actor has leaved, stream id: %d", "MediaStartStream", streamId);
    int r = mediaResult(e.Mvd_MediaStartStream(mediaInstanceId_, streamId), "MediaStartStream");
    if (r != 0)
        return r;
    // Must be set before registerUserVideo, which passes it on to the engine.
    it->second.isServer = isServer;
    r = registerUserVideo(it->second);
    if (r == kErrNoStreamChannel)
        plon::tvmLog(plon::kLogWarn, PLON_LOG_SITE,
                     " RegisterGeneralProcessObserver failed, video stream not exist in stream manager");
    else if (r != 0)
        return r;
    return registerUserAudio(it->first, it->second);
}

// Starts everything in the engine first, then registers the merger and each user still present.
// The first error other than a missing video channel ends the call, leaving the remaining users
// unregistered; those already done keep their registration.
int StreamManager::MediaStartAllStream(bool isServer)
{
    fenra::Lock g(mediaLock_);
    int r = mediaResult(mmeApi().Mvd_MediaStartAllStream(mediaInstanceId_), "MediaStartAllStream");
    if (r != 0)
        return r;
    r = registerMergerVideo();
    if (r != 0)
        return r;
    r = registerMergerAudio();
    if (r != 0)
        return r;
    for (auto &entry : userMedia_) {
        UserMediaInfo &info = entry.second;
        if (info.left)
            continue;
        info.isServer = isServer;
        r = registerUserVideo(info);
        if (r == kErrNoStreamChannel)
            plon::tvmLog(plon::kLogWarn, PLON_LOG_SITE,
                         " RegisterGeneralProcessObserver failed, video stream not exist in stream manager");
        else if (r != 0)
            return r;
        r = registerUserAudio(entry.first, info);
        if (r != 0)
            return r;
    }
    return 0;
}

// Undoes registerUserVideo and registerUserAudio as far as their flags show they ran, so calling
// it for an entry with no observers does nothing.
void StreamManager::deregisterUser(UserMediaInfo &info)
{
    const MmeApi &e = mmeApi();
    if (info.videoRegistered) {
        e.Mvd_RecDeRegisterGeneralProcessObserver(static_cast<uint32_t>(info.videoChannel), info.isSelf);
        info.videoRegistered = false;
    }
    if (info.audioRegistered) {
        e.Mvc_RecDeRegisterGeneralProcessObserver(static_cast<uint32_t>(info.audioChannel), 0);
        // Only channels of other users are closed, since registerUserAudio created those; the
        // local user's channel stays open. The observer has to come off first, while the channel
        // id is still valid.
        if (!info.isSelf && info.audioChannel > 0) {
            e.Mvc_Close(static_cast<uint32_t>(info.audioChannel));
            info.audioChannel = -1; // closed: never registered again by its id
        }
        info.audioRegistered = false;
    }
}

// Takes the observers off but leaves the merger's channels open and their ids noted, so a later
// merger stream can register on them again.
void StreamManager::deregisterMerger()
{
    const MmeApi &e = mmeApi();
    if (mergerInfo_.videoRegistered) {
        e.Mvd_RecDeRegisterGeneralProcessObserver(static_cast<uint32_t>(mergerInfo_.videoChannel), 1);
        mergerInfo_.videoRegistered = false;
    }
    if (mergerInfo_.audioRegistered) {
        e.Mvc_RecDeRegisterGeneralProcessObserver(static_cast<uint32_t>(mergerInfo_.audioChannel), 1);
        mergerInfo_.audioRegistered = false;
    }
}

// Observers are removed before the engine deletes the stream, so no channel goes on feeding tracks
// of a stream that is gone.
int StreamManager::MediaDeleteStream(int streamId)
{
    fenra::Lock g(mediaLock_);
    for (auto it = userMedia_.begin(); it != userMedia_.end(); ++it) {
        if (it->second.streamId != streamId)
            continue;
        deregisterUser(it->second);
        // With its actor gone the entry has no further use. Otherwise it stays with its video
        // channel, and clearing hasAudio and hasVideo makes the register helpers return 0 until
        // MediaAddActor fills it again.
        if (it->second.left) {
            userMedia_.erase(it);
        } else {
            it->second.streamId = -1;
            it->second.audioTrack = -1;
            it->second.videoTrack = -1;
            it->second.hasAudio = false;
            it->second.hasVideo = false;
        }
        // Needed after the erase above, which invalidates the iterator the loop would otherwise
        // advance.
        break;
    }
    if (mergerInfo_.streamId != -1 && streamId == mergerInfo_.streamId) {
        deregisterMerger();
        mergerInfo_.streamId = -1;
    }
    // Reached even when no entry matches, which is how streams added by MediaAddStream are
    // deleted.
    return mediaResult(mmeApi().Mvd_MediaDeleteStream(mediaInstanceId_, streamId), "MediaDeleteStream");
}

// Removes all observers before stopping the engine's pipeline. Actors still present keep their
// entries with stream id -1, and those flagged by OnActorLeave are erased.
int StreamManager::MediaStop()
{
    fenra::Lock g(mediaLock_);
    deregisterMerger();
    mergerInfo_.streamId = -1;
    for (auto it = userMedia_.begin(); it != userMedia_.end();) {
        deregisterUser(it->second);
        it->second.streamId = -1;
        if (it->second.left)
            it = userMedia_.erase(it);
        else
            ++it;
    }
    return mediaResult(mmeApi().Mvd_MediaStop(mediaInstanceId_), "MediaStop");
}

// The returned id is not recorded in userMedia_ or mergerInfo_, so MediaStartStream answers
// kErrNoStream for it; MediaStartAllStream is the call here that does not look the id up.
int StreamManager::MediaAddStream(int type, const char *url)
{
    return mediaIdResult(mmeApi().Mvd_MediaAddStream(mediaInstanceId_, type, url), "MediaAddStream");
}

// Unlike MediaAddActor, which makes the same engine call, this does not copy track ids into
// userMedia_; the result goes only to the caller's context.
int StreamManager::MediaGetMediaInfo(int streamId, media_instream_ctx_t *context)
{
    return mediaResult(mmeApi().Mvd_MediaGetMediaInfo(mediaInstanceId_, streamId, context), "MediaGetMediaInfo");
}

int StreamManager::MediaSetMediaInfo(int streamId, const media_instream_ctx_t *context)
{
    return mediaResult(mmeApi().Mvd_MediaSetMediaInfo(mediaInstanceId_, streamId, context), "MediaSetMediaInfo");
}

// Returns the positive process id that the process calls below take as processId.
int StreamManager::MediaAddProcess(int idCount, const int *trackIds, int moduleCount,
                                   const struct media_module_ctx_t *const *modules)
{
    return mediaIdResult(mmeApi().Mvd_MediaAddProcess(mediaInstanceId_, idCount, trackIds, moduleCount, modules),
                         "MediaAddProcess");
}

// The positive id returned here is the one to hand to MediaDeleteOutput.
int StreamManager::MediaAddOutput(int idCount, const int *trackIds, const struct media_outstream_ctx_t *output)
{
    return mediaIdResult(mmeApi().Mvd_MediaAddOutput(mediaInstanceId_, idCount, trackIds, output), "MediaAddOutput");
}

int StreamManager::MediaDeleteProcess(int processId)
{
    return mediaResult(mmeApi().Mvd_MediaDeleteProcess(mediaInstanceId_, processId), "MediaDeleteProcess");
}

int StreamManager::MediaStartProcess(int processId)
{
    return mediaResult(mmeApi().Mvd_MediaStartProcess(mediaInstanceId_, processId), "MediaStartProcess");
}

// The id is passed to the engine unchecked against the tracks noted in userMedia_, so a wrong one
// shows up only as an engine failure.
int StreamManager::MediaProcessRegisterTrack(int processId, int trackId)
{
    return mediaResult(mmeApi().Mvd_MediaProcessRegisterTrack(mediaInstanceId_, processId, trackId),
                       "MediaProcessRegisterTrack");
}

int StreamManager::MediaProcessDeRegisterTrack(int processId, int trackId)
{
    return mediaResult(mmeApi().Mvd_MediaProcessDeRegisterTrack(mediaInstanceId_, processId, trackId),
                       "MediaProcessDeRegisterTrack");
}

int StreamManager::MediaProcessSetLayout(int processId, int itemCount, const struct merge_layout_item_t *items)
{
    return mediaResult(mmeApi().Mvd_MediaProcessSetLayout(mediaInstanceId_, processId, itemCount, items),
                       "MediaProcessSetLayout");
}

// Expects an id from MediaAddOutput, not a stream or process id; no record of outputs is kept here
// to tell them apart.
int StreamManager::MediaDeleteOutput(int outputId)
{
    return mediaResult(mmeApi().Mvd_MediaDeleteOutput(mediaInstanceId_, outputId), "MediaDeleteOutput");
}

} // namespace tvmc
