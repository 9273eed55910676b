// The local actor's merged output: the room composed into one picture and
// one audio, recorded (MP4, AAC), pushed (RTMP), published under a name, kept
// for delivery or output; its configuration and the local video's
// watermarks and record controls.
#include <cmath>
#include <cstdio>

#include "client/media/actor.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

// These three codes are what the engine's record calls receive as the file format; the MP4 and
// RTMP ones are narrowed to a byte on the way, so they have to stay below 256.
constexpr int kFormatMp4 = 15;
constexpr int kFormatRtmp = 18;
constexpr int kFormatAac = 10;
// The zoom actor in the merge-mode event: longer than this is cut to one less.
constexpr size_t kZoomTextMax = 150;
// Given to the audio record calls where a stream id would go.
constexpr uint32_t kAllStreams = 0xFFFFFFFFu;

// Stands in for a send callback that was not set, so that a merged channel is created with a
// callable function; the data is dropped and 0 returned.
int discardMerged(uint32_t, void *, const uint8_t *, int, uint32_t, int)
{
    return 0;
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    // The length test must come first: with a string shorter than the suffix, the unsigned
    // subtraction would wrap to a huge offset and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// 0 or -30004, the engine failure report for a negative result.
int engineResult(int r, const char *operation, int line)
{
    return engineCallResult(r, operation, __FILE__, line);
}

} // namespace

// The callbacks are read when a merged channel is created. A channel that already exists is not
// touched here, so they have to be set before the first record, publish, delivery or output.
void LocalActor::SetMergedSendCallbacks(PFN_MERGEDSENDCB audio, PFN_MERGEDSENDCB video)
{
    fenra::Lock hold(recordLock_.handle());
    mergedAudioSend_ = audio;
    mergedVideoSend_ = video;
}

void LocalActor::recordTextEvent(const char *code, const std::string &extra)
{
    // One event goes to the collector as three text values under the same key: an empty one, the
    // event code and its details. Recording uses code 337 and the merge mode 341.
    const int keys[3] = {-2, -2, -2};
    const char *values[3] = {"", code, extra.c_str()};
    m_kelvra->KelvraRecord(keys, values, 3, false);
}

plon::DeliverLayerProfile *LocalActor::deliveryLayer()
{
    plon::MediaProfile *p = profile_.load();
    // Modes 5 and 6 select the other of the profile's two delivery layers, so a change of
    // recvMergeMode_ also changes the size, rate and bitrate that a later recording uses.
    return p ? p->getDeliverLayersProfile(recvMergeMode_ == 5 || recvMergeMode_ == 6) : nullptr;
}

int LocalActor::StartRecord(const std::string &path, bool audio, bool video)
{
    fenra::Lock hold(recordLock_.handle());
    if (recording_) {
        TVM_LOG(1, "file record has been started");
        return kErrRecording;
    }
    recordAudio_ = audio;
    // Four characters are just an extension such as .mp4 with no name before it, so they are
    // refused too.
    if (path.size() <= 4) {
        TVM_LOG(1, "StartRecord, the size of the file name is too short");
        return kErrBadArgument;
    }
    // The order of the tests decides the kind. The rtmp prefix wins over everything, and the video
    // flag wins over the extension: x.aac with video set is recorded as MP4. Without video, x.wav
    // with audio set becomes AAC, and with neither flag it is refused.
    if (startsWith(path, "rtmp")) {
        recordKind_ = kRecordRtmp;
    } else if (video || endsWith(path, ".mp4")) {
        recordKind_ = kRecordMp4;
    } else if (endsWith(path, ".aac")) {
        // An audio-only file holds audio whatever the flag says.
        recordKind_ = kRecordAac;
        recordAudio_ = true;
    } else if (audio) {
        recordKind_ = kRecordAac;
    } else {
        TVM_LOG(1, "record file name only support *.mp4 or *.aac");
        return kErrRecordName;
    }
    recording_ = true;
    recordPath_ = path;
    return updateRtmpSendingState();
}

// Brings the merged channels in line with what is wanted now: publishing, then recording, then
// delivery, and release when none of them remains. The shown callers change their flags first and
// call this with recordLock_ held. Results are combined with or, so one failed step turns the
// whole answer into kErrEngine.
int LocalActor::updateRtmpSendingState()
{
    int e = 0;
    if (!publishId_.empty())
        e = createMergedMediaChannels(false, true);
    // The name is passed on whenever a merged video exists, also when it has just been emptied, so
    // that a withdrawn name reaches the engine.
    if (const uint32_t merged = mergedVideo_.load()) {
        e |= mmeApi().Mvd_PublishEncoding(merged, publishId_.c_str());
        if (e < 0)
            reportEngineFailure("Mvd_PublishEncoding", __FILE__, __LINE__);
    }
    if (recording_ && !recordStarted_ && !recordPath_.empty()) {
        // Set before the start so that a later pass, for example from StartDelivery during a
        // recording, does not start the same file again.
        recordStarted_ = true;
        if (recordKind_ == kRecordMp4 || recordKind_ == kRecordRtmp)
            e |= createMergedMediaChannels(false, true);
        e |= onStartFileRec(recordKind_, recordPath_);
    }
    if (delivering_) {
        // Delivery needs the merged audio as well as the video, whereas publishing and file
        // recording ask for the video alone.
        if (e == 0)
            e = createMergedMediaChannels(true, true);
    } else if (!recording_ && publishId_.empty()) {
        releaseMergedStreams();
    }
    return e != 0 ? kErrEngine : 0;
}

void LocalActor::releaseMergedStreams()
{
    StreamManager *sm = streams_.load();
    // The exchange takes the id and clears it in one step, so a second call finds 0 and does
    // nothing. The file sending is stopped first, while the channel it belongs to still exists.
    if (const uint32_t video = mergedVideo_.exchange(0)) {
        mmeApi().Mvd_FileRecSendStop(video);
        if (sm)
            sm->releaseMergedVideoChannel(video);
    }
    if (const uint32_t audio = mergedAudio_.exchange(0); audio && sm)
        sm->releaseMergedAudioChannel(audio);
}

// Creates whatever is still absent and keeps channels that exist, so it may be called again for
// each new use. The flag ok carries a failure past the remaining steps to the common error report
// at the end. Call it with recordLock_ held, since it reads the merge settings and callbacks.
int LocalActor::createMergedMediaChannels(bool audio, bool video)
{
    StreamManager *sm = streams_.load();
    bool ok = sm != nullptr;
    if (ok && audio && mergedAudio_.load() == 0) {
        mergedAudio_ = sm->getMergedAudioChannel(mergedAudioSend_ ? mergedAudioSend_ : discardMerged);
        ok = mergedAudio_.load() != 0;
    }
    if (ok && !video)
        return 0;
    if (ok && mergedVideo_.load() == 0) {
        const int64_t stream = sm->getMergedVideoChannel(recvMergeMode_, mergeModeEx_, scsMode_, zoomActor_.c_str(),
                                                         perRowOnePic_ != 0, platformModeHeight_,
                                                         mergedVideoSend_ ? mergedVideoSend_ : discardMerged);
        // The result is wider than an id so that it can carry negative failures; only a positive
        // value is narrowed and stored, and otherwise mergedVideo_ stays 0 and the test below
        // reports the failure.
        if (stream > 0) {
            mergedVideo_ = static_cast<uint32_t>(stream);
            mmeApi().Mvd_TptSetKeyInterval(mergedVideo_.load(), mergeKeyInterval_);
        }
    }
    if (ok && mergedVideo_.load() != 0) {
        // Runs for an existing channel too, which refreshes its capturers; a failed attach does
        // not make the creation fail.
        updateVideoRecvMergeCapturer();
        return 0;
    }
    plon::setLastError(30006, "%s(%d,%d)", "createMergedMediaChannels", audio ? 1 : 0, video ? 1 : 0);
    TVM_LOG(1, "%d=%s(%d,%d)", -30006, "createMergedMediaChannels", audio ? 1 : 0, video ? 1 : 0);
    return kErrEngine;
}

int LocalActor::onStartFileRec(int kind, const std::string &path)
{
    const MmeApi &api = mmeApi();
    const bool capturer = mergeCapturer_.load();
    if (kind == kRecordMp4 || kind == kRecordRtmp) {
        plon::DeliverLayerProfile *layer = deliveryLayer();
        // Without a delivery layer there is no size or rate to record with, so nothing is started
        // and this counts as success.
        if (!layer)
            return 0;
        api.Mvd_FileRecSetQuality2(layer->frameRate, 1, 1, 0, layer->bitrate);
        const uint32_t merged = mergedVideo_.load();
        if (!merged)
            return 0;
        // The layer stores its size in landscape order; portrait swaps the sides, so 1280x720 is
        // recorded as 720x1280.
        const int w = layer->portrait ? layer->height : layer->width;
        const int h = layer->portrait ? layer->width : layer->height;
        const int format = kind == kRecordRtmp ? kFormatRtmp : kFormatMp4;
        // 0 records no sound; otherwise the value depends on whether the local capturers are
        // merged in, 3 with them and 2 without.
        const int source = !recordAudio_ ? 0 : capturer ? 3 : 2;
        char extra[160];
        std::snprintf(extra, sizeof(extra), "type:%u,audio:%u,mode:%d,w:%u,h:%u,fps:%u,br:%u", format, source,
                      recvMergeMode_, w, h, layer->frameRate, layer->bitrate);
        recordTextEvent("337", extra);
        const int r = api.Mvd_FileRecSendStart(merged, path.c_str(), static_cast<uint8_t>(format),
                                               static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                               static_cast<uint8_t>(source));
        if (r < 0)
            reportEngineFailure("Mvd_FileRecSendStart", __FILE__, __LINE__);
        return r;
    }
    if (kind == kRecordAac) {
        if (!recordAudio_)
            return 0;
        recordEvent(337);
        // The capturer flag chooses between the two record calls. StopRecord makes the same choice
        // from the same flag, so the start and stop branches have to be kept matching.
        const int r = capturer ? api.Mvc_RecCallStart(kAllStreams, path.c_str(), kFormatAac)
                               : api.Mvc_RecPlayStart(kAllStreams, path.c_str(), kFormatAac);
        if (r < 0)
            reportEngineFailure(capturer ? "Mvc_RecCallStart" : "Mvc_RecPlayStart", __FILE__, __LINE__);
        return r;
    }
    return 0;
}

int LocalActor::StopRecord()
{
    fenra::Lock hold(recordLock_.handle());
    if (!recording_)
        return 0;
    // The flags go down before the state pass below, which would otherwise still see a recording
    // and keep the channels.
    recording_ = recordStarted_ = recordAudio_ = false;
    recordPath_.clear();
    if (recordKind_ == kRecordMp4 || recordKind_ == kRecordRtmp) {
        if (const uint32_t merged = mergedVideo_.load())
            mmeApi().Mvd_FileRecSendStop(merged);
    } else if (recordKind_ == kRecordAac) {
        if (mergeCapturer_.load())
            mmeApi().Mvc_RecCallStop(kAllStreams);
        else
            mmeApi().Mvc_RecPlayStop(kAllStreams);
    }
    // Cleared only after the stop calls above, which need the flag to pick the matching one. The
    // same holds for recordKind_.
    mergeCapturer_ = false;
    recordKind_ = kRecordNone;
    // By now the file is closed, so the merged channels can be released if neither delivery nor
    // publishing uses them.
    updateRtmpSendingState();
    recordEvent(338);
    return 0;
}

int LocalActor::StartDelivery(const std::string &url)
{
    fenra::Lock hold(recordLock_.handle());
    if (delivering_) {
        TVM_LOG(1, "delivery has been started");
        return kErrDelivering;
    }
    delivering_ = true;
    // The address is only stored here; the state pass creates the merged audio and video.
    deliveryUrl_ = url;
    return updateRtmpSendingState();
}

int LocalActor::StopDelivery()
{
    fenra::Lock hold(recordLock_.handle());
    delivering_ = false;
    deliveryUrl_.clear();
    return updateRtmpSendingState();
}

int LocalActor::StartOutput()
{
    fenra::Lock hold(recordLock_.handle());
    if (output_) {
        TVM_LOG(1, "output has been started");
        return kErrOutput;
    }
    // Output creates its channels directly, without the state pass. output_ is set only after
    // success, so a failed start can simply be tried again.
    if (createMergedMediaChannels(true, true) != 0) {
        TVM_LOG(1, "StartOutput createMergedMediaChannels failed");
        return kErrEngine;
    }
    output_ = true;
    return 0;
}

int LocalActor::StopOutput()
{
    fenra::Lock hold(recordLock_.handle());
    output_ = false;
    // The channels are shared, so they go only when no recording, delivery or published name still
    // needs them.
    if (!recording_ && !delivering_ && publishId_.empty())
        releaseMergedStreams();
    return 0;
}

int LocalActor::PublishMergedVideo(const std::string &publishId)
{
    fenra::Lock hold(recordLock_.handle());
    // An empty name ends publishing: the state pass then releases the channels unless a recording
    // or delivery holds them.
    publishId_ = publishId;
    return updateRtmpSendingState();
}

int LocalActor::RecordKind()
{
    fenra::Lock hold(recordLock_.handle());
    return recordKind_;
}

bool LocalActor::Recording()
{
    fenra::Lock hold(recordLock_.handle());
    return recording_;
}

bool LocalActor::MergeCapturer()
{
    return mergeCapturer_.load();
}

int LocalActor::updateVideoRecvMergeCapturer()
{
    StreamManager *sm = streams_.load();
    const uint32_t merged = mergedVideo_.load();
    if (!merged || !sm)
        return 0;
    // Detaching first and attaching afresh spares a comparison of old and new capturers: one that
    // was removed is simply not attached again. With the capturer flag off the work ends at the
    // detach.
    int r = sm->VideoCaptureDetach(merged, "");
    if (!mergeCapturer_.load())
        return r;
    const std::string room = RoomId();
    // SetVideoCapturer calls this while it already holds capturerLock_, so that lock has to admit
    // its own thread a second time. Where recordLock_ is held as well it was taken first; keep
    // that order.
    fenra::Lock hold(capturerLock_.handle());
    if (m_bScreen.load() && !screenCapturer_.empty())
        r |= sm->VideoCaptureAttach(merged, screenCapturer_.c_str(), sm->mergeScreenId() == room ? 2 : 1);
    if (m_bVideo.load()) {
        // A stored mode of 3 is used only while this actor has the merged picture's focus. A
        // capturer held with mode 3 is otherwise attached with 1, as are those with other modes.
        const bool focus = sm->mergeFocusId() == m_actorId;
        for (const auto &[name, mode] : capturers_)
            r |= sm->VideoCaptureAttach(merged, name.c_str(), mode == 3 && focus ? 3 : 1);
    }
    return r;
}

int LocalActor::setVideoRecvMergeConfig(int layer, int frameRate, bool portrait)
{
    fenra::Lock hold(recordLock_.handle());
    // The size and rate of a running recording or delivery were fixed when it started, so changes
    // are refused until it stops.
    if (delivering_ || recording_)
        return kErrMergeBusy;
    plon::MediaProfile *p = profile_.load();
    if (p && p->setDeliverLayerProfileType(layer, frameRate, portrait) < 0)
        return kErrBadArgument;
    return 0;
}

int LocalActor::setVideoRecvMergeConfig_i(int width, int height, int frameRate, int bitrate)
{
    fenra::Lock hold(recordLock_.handle());
    if (delivering_ || recording_)
        return kErrMergeBusy;
    plon::MediaProfile *p = profile_.load();
    if (!p || p->setDeliverLayerProfileType_i(width, height, frameRate, bitrate) < 0)
        return kErrBadArgument;
    // The profile has already taken the new values at this point; the error says that the current
    // merge mode does not use them.
    if (recvMergeMode_ != 5 && recvMergeMode_ != 6)
        return kErrMergeMode;
    const uint32_t merged = mergedVideo_.load();
    if (!merged)
        return 0;
    const plon::DeliverLayerProfile &layer = *p->getDeliverLayersProfile(true);
    ST_MVD_CODEC codec{};
    const MmeApi &api = mmeApi();
    // The current codec settings are read first, so that the fields not set below go back to the
    // engine as they were.
    api.Mvd_GetCdc(merged, "H264-SVC", &codec);
    // The bitrate grows by the frame rate ratio rounded to a whole number. With 800 at a reference
    // of 15, a rate of 30 gives a factor of 2 and 1600000, while 20 gives 1.33, rounded to 1, and
    // 800000. A missing reference counts as 1.
    const double fpsRatio = layer.refFrameRate > 0 ? layer.frameRate / static_cast<double>(layer.refFrameRate) : 1;
    codec.dwBitrate = static_cast<uint32_t>(layer.bitrate * static_cast<int>(std::trunc(fpsRatio + 0.5)) * 1000);
    codec.dwFrameRate = static_cast<uint32_t>(layer.frameRate);
    codec.dwWidth = static_cast<uint32_t>(layer.portrait ? layer.height : layer.width);
    codec.dwHeight = static_cast<uint32_t>(layer.portrait ? layer.width : layer.height);
    if (codec.pcName && std::string(codec.pcName) == "H264-SVC") {
        codec.ucSvcParm = 4;
        // The picture goes out as a single layer, whose size and rate have to repeat those of the
        // codec itself.
        codec.ucLayerNum = 1;
        codec.astLayer[0].dwWidth = codec.dwWidth;
        codec.astLayer[0].dwHeight = codec.dwHeight;
        codec.astLayer[0].fFrameRate = static_cast<float>(layer.frameRate);
    }
    return engineResult(api.Mvd_SetCdc(merged, &codec), "Mvd_SetCdc", __LINE__);
}

int LocalActor::setVideoRecvMergeMode(int mode)
{
    fenra::Lock hold(recordLock_.handle());
    // Kept even without a merged video, because createMergedMediaChannels reads it when it creates
    // one; an existing video is switched at once.
    recvMergeMode_ = mode;
    const uint32_t merged = mergedVideo_.load();
    if (!merged)
        return 0;
    const int r = mmeApi().Mvd_SetSendMode(merged, static_cast<uint8_t>(mode));
    return r < 0 ? reportEngineFailure("Mvd_SetSendMode", __FILE__, __LINE__) : 0;
}

int LocalActor::setVideoRecvMergeKeyInterval(int ms)
{
    fenra::Lock hold(recordLock_.handle());
    // Stored for the next merged video, which gets it right after creation, and applied now if one
    // exists.
    mergeKeyInterval_ = ms;
    const uint32_t merged = mergedVideo_.load();
    if (!merged)
        return 0;
    const int r = mmeApi().Mvd_TptSetKeyInterval(merged, ms);
    return r < 0 ? reportEngineFailure("Mvd_TptSetKeyInterval", __FILE__, __LINE__) : 0;
}

int LocalActor::setVideoRecvMergeMode_i(int mergeMode, int scsMode, const std::string &zoomActor, int perRowOnePic,
                                        int platformModeHeight)
{
    fenra::Lock hold(recordLock_.handle());
    mergeModeEx_ = mergeMode;
    scsMode_ = scsMode;
    zoomActor_ = zoomActor;
    perRowOnePic_ = perRowOnePic;
    platformModeHeight_ = platformModeHeight;
    // Only the event's text is shortened: 150 characters stay whole and 151 become 149. The engine
    // and zoomActor_ get the full name.
    const std::string zoom = zoomActor.size() > kZoomTextMax ? zoomActor.substr(0, kZoomTextMax - 1) : zoomActor;
    const std::string extra = "mergeMode:" + std::to_string(mergeMode) + ",scsMode:" + std::to_string(scsMode) +
                              ",zoomActor:" + zoom + ",perRowOnePic:" + std::to_string(perRowOnePic) +
                              ",platformModeHeight:" + std::to_string(platformModeHeight);
    recordTextEvent("341", extra);
    const uint32_t merged = mergedVideo_.load();
    if (!merged)
        return 0;
    const int r = mmeApi().Mvd_SetSendMode_i3(merged, static_cast<uint8_t>(mergeMode), static_cast<uint8_t>(scsMode),
                                              zoomActor.c_str(), perRowOnePic, static_cast<uint8_t>(platformModeHeight));
    return r < 0 ? reportEngineFailure("Mvd_SetSendMode_i3", __FILE__, __LINE__) : 0;
}

int LocalActor::setVideoRecvMergeCapturer(bool on)
{
    fenra::Lock hold(recordLock_.handle());
    // The flag is set before the update, which reads it to decide whether to attach the capturers
    // again or leave them detached.
    mergeCapturer_ = on;
    return updateVideoRecvMergeCapturer() != 0 ? kErrEngine : 0;
}

int LocalActor::SetRecordBlackFrame(bool on)
{
    // Acts on the actor's own video stream, not on the merged one.
    return engineResult(mmeApi().Mvd_SetRecordBlackFrame(m_iVideoStreamId.load(), on ? 1 : 0),
                        "Mvd_SetRecordBlackFrame", __LINE__);
}

int LocalActor::SetMediaRecordPause(int /*id*/, bool pause)
{
    // The pause concerns the merged video's file sending, so the id is ignored and a missing
    // merged video is an error.
    const uint32_t merged = mergedVideo_.load();
    if (!merged)
        return kErrNoAudioStream;
    return engineResult(mmeApi().Mvd_FileRecSendPause2(merged, pause ? 1 : 0), "Mvd_FileRecSendPause2", __LINE__);
}

// The watermarks of the local video: the stream manager's, unchanged.
int LocalActor::LoadWatermarkLibraries(const char *path)
{
    // Here and in the watermark calls below, only a missing stream manager is answered locally; a
    // video id of 0 is handed on.
    StreamManager *sm = streams_.load();
    return sm ? sm->LoadWatermarkLibraries(true, m_iVideoStreamId.load(), path) : kErrNoAudioStream;
}

int LocalActor::SetWatermarkState(int state)
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetWatermarkState(true, m_iVideoStreamId.load(), state) : kErrNoAudioStream;
}

int LocalActor::SetTextWatermarkStyle(const char *font, int fontSize, int fontColor, int backColor, bool bold,
                                      bool italic, bool underline, int alignment)
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetTextWatermarkStyle(true, m_iVideoStreamId.load(), font, fontSize, fontColor, backColor, bold,
                                          italic, underline, alignment)
              : kErrNoAudioStream;
}

int LocalActor::SetOneTextWatermarkEvent(int index, int state, const char *text)
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetOneTextWatermarkEvent(true, m_iVideoStreamId.load(), index, state, text) : kErrNoAudioStream;
}

int LocalActor::SetTimestampWatermark(int state, const char *font, int fontSize, int colorType, int borderWidth,
                                      int posType, int posX, int posY, bool ms, int baseTime)
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetTimestampWatermark(true, m_iVideoStreamId.load(), state, font, fontSize, colorType,
                                          borderWidth, posType, posX, posY, ms, baseTime)
              : kErrNoAudioStream;
}

int LocalActor::SetOnePictureWatermark(int index, int state, const char *picture, int timeStart, int timeEnd,
                                       int posX, int posY)
{
    StreamManager *sm = streams_.load();
    return sm ? sm->SetOnePictureWatermark(true, m_iVideoStreamId.load(), index, state, picture, timeStart, timeEnd,
                                           posX, posY)
              : kErrNoAudioStream;
}

} // namespace tvmc
