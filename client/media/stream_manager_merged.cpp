// The stream manager's merged channels: the merged sound and picture of the
// room, the placement of focus and screen in the picture, the record mute and
// the watermarks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/media/stream_manager.h"
#include "client/media/stream_manager_tables.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

// Opens the engine channels that send the mix and hands their ids to the caller; the settings of a
// new channel are OR-ed together, and a non-zero result closes it again. The merged picture also
// enters a process-wide table through which streams opened later attach themselves, while streams
// already open are attached here. Focus and screen share one placement method that remembers the
// actor even while no merged picture exists, so the next one can place it. Mute and watermarks
// address the current merged picture, or for watermarks a channel the caller names.
uint32_t StreamManager::getMergedAudioChannel(PFN_MERGEDSENDCB sendCallback)
{
    uint32_t channel = createMergedAudioChannel(sendCallback);
    fenra::Lock g(mediaLock_);
    mergedAudioChannel_ = channel;
    mergerInfo_.audioChannel = static_cast<int32_t>(channel);
    return channel;
}

// Returns 0 when the open or any one setting fails; getMergedAudioChannel then stores that 0,
// which stands for no merged sound.
uint32_t StreamManager::createMergedAudioChannel(PFN_MERGEDSENDCB sendCallback)
{
    const MmeApi &e = mmeApi();
    uint32_t channel = 0;
    if (e.Mvc_OpenEN(sendCallback, engineUser_, 0, &channel) != 0) {
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "createMergedAudioChannel, Mvc_OpenEN failed");
        return 0;
    }
    plon::AudioProfileElement a;
    if (profile_)
        profile_->getAudioProfile(a);
    int r = e.Mvc_ArsEnable(channel, false);
    ST_MVC_CODEC codec{};
    // The engine fills the whole codec entry first, so the four fields changed below are the only
    // ones that differ from what it offers for AAC.
    r |= e.Mvc_GetCdc(channel, "AAC", &codec);
    codec.dwPayload = 111;
    codec.dwClockRate = 32000;
    codec.dwPtime = 32;
    codec.iBitRate = 32000;
    r |= e.Mvc_SetCdc(channel, &codec);
    // Repeats the payload number given to the codec above; change the two together.
    r |= e.Mvc_SetSendPayload(channel, 111);
    r |= e.Mvc_RedEnable(channel, false, a.redPayload);
    r |= e.Mvc_RtcpEnable(channel, false);
    r |= e.Mvc_SetPlay(channel, true);
    r |= e.Mvc_SetRec(channel, true);
    r |= e.Mvc_SetSend(channel, true);
    r |= e.Mvc_SetRecv(channel, true);
    // This call takes no channel id, so the mode is not tied to the channel being opened.
    r |= e.Mvc_DspSetAnrMode(2);
    r |= e.Mvc_KelvraRegister(channel, true);
    // One check covers the whole list: 0 | -1 | 0 is still -1, so a single failure closes the
    // channel and no half-configured id leaves the method.
    if (r != 0) {
        e.Mvc_Close(channel);
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "createMergedAudioChannel, set params failed");
        return 0;
    }
    return channel;
}

// The order closes a gap between threads. The new id enters the merged table first and the stream
// tables are walked afterwards: a stream entered before the walk is found by it, and one entered
// later finds the merged id in placeOnMerged. The other way round, a stream opening in between
// could be missed by both.
int64_t StreamManager::getMergedVideoChannel(int sendMode, int mode, int scsMode, const char *userName,
                                             bool allowPerRowOnePic, int platformModeHeight,
                                             PFN_MERGEDSENDCB sendCallback)
{
    uint32_t channel = createMergedVideoChannel(sendMode, mode, scsMode, userName, sendCallback);
    if (channel < 1)
        return channel;
    {
        // Under the table's lock: a channel opened on another thread places itself by it.
        MergedChannelTable &m = mergedVideoTable();
        fenra::Lock g(m.lock);
        m.ids.insert(channel);
        mergedVideoChannel_ = channel;
    }
    {
        // The table's lock is already released here, so it is not held together with mediaLock_.
        fenra::Lock g(mediaLock_);
        mergerInfo_.videoChannel = static_cast<int32_t>(channel);
    }
    const MmeApi &e = mmeApi();
    for (bool screen : {true, false}) {
        SharedChannelTable &t = screen ? screenShareTable() : videoStreamTable();
        fenra::Lock g(t.lock, true);
        for (auto &entry : t.ids) {
            // The id is passed explicitly and is not negative, so setPlacement skips its own
            // lookup and does not take this table's lock a second time.
            if (entry.first == (screen ? screenActor_ : focusActor_))
                setPlacement(screen, entry.first, entry.second.channel);
            else
                e.Mvd_RelayAttach(channel, entry.second.channel, 1);
        }
    }
    // Mode, scsMode and userName repeat what the channel was created with; the row rule and the
    // platform height reach the engine only here. The result is not counted, so the channel stays
    // open whatever it is.
    e.Mvd_SetSendMode_i3(channel, static_cast<uint8_t>(mode), static_cast<uint8_t>(scsMode), userName,
                         allowPerRowOnePic, static_cast<uint8_t>(platformModeHeight));
    return channel;
}

uint32_t StreamManager::createMergedVideoChannel(int sendMode, int mode, int scsMode, const char *userName,
                                                 PFN_MERGEDSENDCB sendCallback)
{
    const MmeApi &e = mmeApi();
    uint32_t channel = 0;
    if (e.Mvd_OpenEN(sendCallback, engineUser_, 0, &channel) != 0) {
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "createMergedVideoChannel, Mvd_OpenEN failed");
        return 0;
    }
    plon::VideoProfileElement v;
    if (profile_)
        profile_->getVideoProfile(plon::kVideoProfile, v);
    int r = e.Mvd_TptEnableNack(channel, false);
    r |= videoProtection(channel, v);
    r |= e.Mvd_TptEnableRpsi(channel, false);
    r |= e.Mvd_ArsSetEnable(channel, false);
    r |= e.Mvd_ArsEnableResize(channel, false);
    r |= e.Mvd_ArsEnableFrCtrl(channel, false);
    r |= e.Mvd_ArsEnableBem(channel, true);
    r |= e.Mvd_TptEnableKeyReqNotify(channel, true);
    r |= e.Mvd_RtcpEnable(channel, false);
    r |= e.Mvd_TptEnableFir(channel, false);
    // Stands in when there is no profile. Its frame rate equals its reference rate, so the formula
    // below gives 300 * 1 * 1000 = 300000.
    plon::DeliverLayerProfile none{320, 240, 15.0f, 300, 15, false};
    // Send modes 5 and 6 select the profile's other layer set. The pointer is borrowed, from the
    // profile or from the local above, and must not be freed.
    const plon::DeliverLayerProfile *d =
        profile_ ? profile_->getDeliverLayersProfile(sendMode == 5 || sendMode == 6) : &none;
    ST_MVD_CODEC codec{};
    r |= e.Mvd_GetCdc(channel, "H264-SVC", &codec);
    // A reference rate of zero or less becomes 1.0, which keeps the division below defined.
    double f = d->refFrameRate > 0 ? d->refFrameRate : 1.0;
    // The bitrate is scaled by the frame rate ratio rounded to a whole number: 300 at 25 frames
    // with a reference of 15 gives 1.67 + 0.5, cut to 2, so 600000.
    codec.dwBitrate = static_cast<uint32_t>(d->bitrate * static_cast<int>(std::trunc(d->frameRate / f + 0.5)) * 1000);
    codec.dwFrameRate = static_cast<uint32_t>(d->frameRate);
    // Portrait swaps the two sides: a 320x240 layer is sent as 240x320.
    codec.dwWidth = static_cast<uint32_t>(d->portrait ? d->height : d->width);
    codec.dwHeight = static_cast<uint32_t>(d->portrait ? d->width : d->height);
    codec.ucProfile = 66;
    r |= e.Mvd_SetSendMode_i(channel, static_cast<uint8_t>(mode), static_cast<uint8_t>(scsMode), userName);
    r |= e.Mvd_SetSendMode(channel, static_cast<uint8_t>(sendMode));
    r |= e.Mvd_SetRequestLvl(channel, levelCookie_, levelCallback_);
    // The name is tested for null first because strcmp may not be given a null pointer.
    bool svc = codec.pcName && std::strcmp(codec.pcName, "H264-SVC") == 0;
    if (svc) {
        codec.ucLevel = 4;
        codec.ucLayerNum = 1;
        // With a single layer, the layer's size and rate are those of the whole picture and must
        // follow the codec fields set above.
        codec.astLayer[0].dwWidth = codec.dwWidth;
        codec.astLayer[0].dwHeight = codec.dwHeight;
        codec.astLayer[0].fFrameRate = static_cast<float>(d->frameRate);
    }
    // An empty name keeps what Mvd_GetCdc returned. The precision cuts longer names to 31
    // characters, leaving room for the terminator.
    if (_videoCodecImpl[0] != '\0')
        std::snprintf(codec.acCdcImpl, sizeof(codec.acCdcImpl), "%.31s", _videoCodecImpl);
    if (_videoCodecSpeed[0] != '\0')
        std::snprintf(codec.acCdcSpeed, sizeof(codec.acCdcSpeed), "%.31s", _videoCodecSpeed);
    r |= e.Mvd_SetCdc(channel, &codec);
    r |= e.Mvd_TptEnableTmmbr(channel, false);
    r |= e.Mvd_SetEncoderSendLevel(channel, 0, 0xFFFFFFFFu);
    // For AV1, mode 1 replaces the caller's sendMode, so this has to come after the earlier
    // Mvd_SetSendMode call.
    if (codec.pcName && std::strcmp(codec.pcName, "AV1") == 0)
        r |= e.Mvd_SetSendMode(channel, 1);
    r |= e.Mvd_EnableAdaptiveAspect(channel, false, 0.0f);
    r |= e.Mvd_SetSendPayload(channel, static_cast<uint8_t>(codec.dwPayload));
    // Takes off the same 12 bytes as videoMtu, 1236 - 12 = 1224 without a profile. There is no
    // SRTP tag to subtract, as this method sets up no SRTP.
    r |= e.Mvd_TptSetMtu(channel, static_cast<uint32_t>((profile_ ? profile_->mtu() : 1236) - 12));
    r |= e.Mvd_KelvraRegister(channel, true);
    r |= e.Mvd_RtpSetExt(channel, 2, 13);
    // Started last, once codec, payload and MTU are in place. Its result counts too, so a channel
    // that cannot start is closed.
    r |= e.Mvd_ProcStart(channel);
    if (r != 0) {
        e.Mvd_Close(channel);
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "createMergedVideoChannel, set params failed");
        return 0;
    }
    return channel;
}

void StreamManager::releaseMergedAudioChannel(uint32_t channel)
{
    {
        fenra::Lock g(mediaLock_);
        // Cleared before the close, so later readers get 0 and not an id about to disappear.
        mergedAudioChannel_ = 0;
    }
    if (channel != 0)
        mmeApi().Mvc_Close(channel);
}

void StreamManager::releaseMergedVideoChannel(uint32_t channel)
{
    MergedChannelTable &m = mergedVideoTable();
    {
        fenra::Lock g(m.lock);
        // Only the current id resets the state; closing another one leaves the current picture's
        // placements alone. The erase happens under the lock that placeOnMerged and detachAndClose
        // hold while walking the table, so once it is done no walk uses this id.
        if (channel == mergedVideoChannel_) {
            mergedVideoChannel_ = 0;
            // The actors stay remembered but the placed ids go to 0. If they kept their values,
            // setPlacement would find the target already current on the next merged picture and
            // attach nothing.
            focusVideoChannel_ = 0;
            screenVideoChannel_ = 0;
            m.ids.erase(channel);
        }
    }
    if (channel != 0)
        mmeApi().Mvd_Close(channel);
}

// A negative channel means look the actor up, 0 empties the place, and any other value is used as
// the id.
int StreamManager::SetMergeFocusVideo(const std::string &actorId, int64_t channel)
{
    return setPlacement(false, actorId, channel);
}

int StreamManager::SetMergeScreenVideo(const std::string &actorId, int64_t channel)
{
    return setPlacement(true, actorId, channel);
}

// Moves one special place from its present stream to another. With 7 in focus and 9 as the target,
// 7 is re-attached with 1, the ordinary place, and 9 with 3; the screen place uses 2.
int StreamManager::setPlacement(bool screen, const std::string &actorId, int64_t channel)
{
    std::string &actor = screen ? screenActor_ : focusActor_;
    uint32_t &current = screen ? screenVideoChannel_ : focusVideoChannel_;
    const char *operation = screen ? "SetMergeScreenVideo" : "SetMergeFocusVideo";
    actor = actorId;
    // An actor that is empty or has no channel yet ends up with 0, so the place is emptied until
    // placeOnMerged fills it when that actor's channel opens.
    if (channel < 0) {
        channel = 0;
        if (!actorId.empty()) {
            SharedChannelTable &t = screen ? screenShareTable() : videoStreamTable();
            fenra::Lock g(t.lock, true);
            auto it = t.ids.find(actorId);
            if (it != t.ids.end())
                channel = it->second.channel;
        }
    }
    uint32_t target = static_cast<uint32_t>(channel);
    if (target == current)
        return 0;
    // Leaves before current changes: only the actor is kept, and the placement is still seen as
    // new when a merged picture is opened.
    if (mergedVideoChannel_ == 0)
        return 0;
    uint32_t previous = current;
    current = target;
    const MmeApi &e = mmeApi();
    int r = 0;
    // A failure to move the old stream does not stop the new one from being placed, but it stays
    // in r and makes the method return kErrEngine.
    if (previous > 0) {
        r = e.Mvd_RelayAttach(mergedVideoChannel_, previous, 1);
        if (r < 0)
            reportEngineError(operation, __LINE__);
    }
    if (target > 0) {
        int placed = e.Mvd_RelayAttach(mergedVideoChannel_, target, screen ? 2 : 3);
        if (placed < 0)
            reportEngineError(operation, __LINE__); // each failure read once, where it happened
        // The OR keeps the sign bit, so a negative result of either call leaves r negative.
        r |= placed;
        if (r < 0)
            return kErrEngine;
    }
    return r != 0 ? kErrEngine : 0;
}

int StreamManager::SetMediaRecordMute(bool mute)
{
    if (mergedVideoChannel_ == 0) {
        plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "SetMediaRecordMute, MergedVideoStreamId is invalid");
        return kErrNoMerged;
    }
    const MmeApi &e = mmeApi();
    int r = e.Mvd_SetBlackScreen(mergedVideoChannel_, mute);
    if (r < 0)
        reportEngineError("SetMediaRecordMute", __LINE__);
    // The sound is muted even when the picture call has failed, so both are attempted and either
    // failure is returned.
    int r2 = e.Mvc_OutputSetMute(mergedAudioChannel(), mute);
    if (r2 < 0)
        reportEngineError("SetMediaRecordMute", __LINE__);
    return (r | r2) != 0 ? kErrEngine : 0;
}

// Without own the caller's channel is ignored; the id is then 0 while no merged picture exists.
uint32_t StreamManager::watermarkChannel(bool own, int64_t channel) const
{
    return own ? static_cast<uint32_t>(channel) : mergedVideoChannel_;
}

// Negative results are reported, while a positive one only becomes kErrEngine. The reported line
// is the one in here for every caller, so the operation name is what tells them apart.
int StreamManager::watermarkResult(int result, const char *operation)
{
    if (result < 0)
        reportEngineError(operation, __LINE__);
    return result == 0 ? 0 : kErrEngine;
}

int StreamManager::LoadWatermarkLibraries(bool own, int64_t channel, const char *dirPath)
{
    return watermarkResult(mmeApi().Mvd_LoadWatermarkLibraries(watermarkChannel(own, channel), dirPath),
                           "LoadWatermarkLibraries");
}

int StreamManager::SetWatermarkState(bool own, int64_t channel, int state)
{
    return watermarkResult(mmeApi().Mvd_SetWatermarkState(watermarkChannel(own, channel), state),
                           "SetWatermarkState");
}

int StreamManager::SetTextWatermarkStyle(bool own, int64_t channel, const char *fontFile, int fontSize, int fontColor,
                                         int backColor, bool isBold, bool isItalic, bool isUnderline, int alignment)
{
    // The final argument is fixed at 1 and not offered to the caller.
    return watermarkResult(mmeApi().Mvd_SetTextWatermarkStyle(watermarkChannel(own, channel), fontFile, fontSize,
                                                              fontColor, backColor, isBold, isItalic, isUnderline,
                                                              alignment, 1),
                           "SetTextWatermarkStyle");
}

int StreamManager::SetOneTextWatermarkEvent(bool own, int64_t channel, int index, int state, const char *textEvent)
{
    return watermarkResult(
        mmeApi().Mvd_SetTextWatermarkEvent(watermarkChannel(own, channel), index, state, textEvent),
        "SetOneTextWatermarkEvent");
}

int StreamManager::SetTimestampWatermark(bool own, int64_t channel, int state, const char *fontFile, int fontSize,
                                         int colorType, int borderWidth, int posType, int posX, int posY, bool isMs,
                                         int baseTime)
{
    return watermarkResult(mmeApi().Mvd_SetTimestampWatermark(watermarkChannel(own, channel), state, fontFile,
                                                              fontSize, colorType, borderWidth, posType, posX, posY,
                                                              isMs, baseTime),
                           "SetTimestampWatermark");
}

// The index, times and position go to the engine as given; this layer keeps no record of which
// watermarks are set.
int StreamManager::SetOnePictureWatermark(bool own, int64_t channel, int index, int state, const char *url,
                                          int timeStart, int timeEnd, int posX, int posY)
{
    return watermarkResult(mmeApi().Mvd_SetOnePictureWatermark(watermarkChannel(own, channel), index, state, url,
                                                               timeStart, timeEnd, posX, posY),
                           "SetOnePictureWatermark");
}

} // namespace tvmc
