// The media client's statistics, quality-event, recording, delivery and
// output operations: each forwards to the actor list, the local actor, the
// channel or the stream manager and gives back the target's result.
#include "client/media/tvm_api_stats.h"
#include "client/media/tvm_client.h"

namespace tvmc {

// The id is tried as an actor's, then as a sharer's, and last in the local actor's merge
// statistics, so an actor's id hides a sharer with the same one. The counted references keep the
// actor alive through the call even if the room drops it meanwhile.
int tvm_client_impl::GetStatistics(const std::string &id, std::string &out)
{
    if (ActorPtr a = actors_.GetActor(id)) {
        out = a->GetStatistics(false);
        return 0;
    }
    ActorPtr sharer;
    // True with an empty pointer means the id was taken as a sharer's but no actor stands behind
    // it. That ends the search with -30008 instead of going on to the merge statistics.
    if (actors_.GetSharer(id, sharer)) {
        if (!sharer)
            return kErrNoActor;
        out = sharer->GetStatistics(true);
        return 0;
    }
    // Here the result code is the local actor's own; the branches above return 0 or -30008.
    return local_->GetMediaMergeStatistics(id, out);
}

int tvm_client_impl::GetNetworkStatistics(const std::string &id, std::string &out)
{
    // Without a channel for the id the result is -30007 and out keeps what it held.
    ChannelPtr ch = channels_.GetChannel(id);
    if (!ch)
        return kErrNoChannel;
    out = ch->GetStatistics();
    return 0;
}

int tvm_client_impl::GetJsonStats(std::string &out)
{
    out = actors_.GetJsonStats();
    return 0;
}

int tvm_client_impl::GetConfigStatistics(std::string &out)
{
    out = local_->GetConfigStatistics();
    return 0;
}

int tvm_client_impl::KelvraRegister()
{
    return local_->KelvraRegister();
}

int tvm_client_impl::KelvraDeregister(int id)
{
    local_->KelvraDeregister(id);
    return 0;
}

// The local actor decides whether the id is valid, while the data comes from the actor list. A
// refused id returns -30110 before out is touched.
int tvm_client_impl::GetKelvraData(std::string &out, int level, int parts, int id)
{
    if (!local_->IsValidKelvraId(id))
        return kErrKelvraId;
    actors_.GetKelvraData(out, level, parts, id);
    return 0;
}

// The stream manager is reached only after the actor list returned 0. Nothing is rolled back: a
// non-zero result from the stream manager comes after the actor list has already accepted the
// callback.
int tvm_client_impl::KelvraSetCallback(void *cookie, PFN_KELVRACLIENTCB callback, bool flagA, bool flagB)
{
    if (int r = actors_.KelvraSetCallback(cookie, callback, flagA, flagB))
        return r;
    return streams_.KelvraSetCallback(cookie, callback, flagA, flagB);
}

int tvm_client_impl::KelvraSubscribeEvent(void *cookie, int code)
{
    if (int r = actors_.KelvraSubscribeEvent(cookie, code))
        return r;
    return streams_.KelvraSubscribeEvent(cookie, code);
}

// Keeps the order used for subscribing, so an error from the actor list returns before the stream
// manager is asked.
int tvm_client_impl::KelvraUnsubscribeEvent(void *cookie, int code)
{
    if (int r = actors_.KelvraUnsubscribeEvent(cookie, code))
        return r;
    return streams_.KelvraUnsubscribeEvent(cookie, code);
}

int tvm_client_impl::StartDelivery(const std::string &url)
{
    return local_->StartDelivery(url);
}

int tvm_client_impl::StopDelivery()
{
    local_->StopDelivery();
    return 0;
}

int tvm_client_impl::StartRecord(const std::string &url, bool audio, bool video)
{
    return local_->StartRecord(url, audio, video);
}

int tvm_client_impl::StopRecord()
{
    local_->StopRecord();
    return 0;
}

int tvm_client_impl::StartMediaOutput()
{
    return local_->StartOutput();
}

int tvm_client_impl::StopMediaOutput()
{
    local_->StopOutput();
    return 0;
}

int tvm_client_impl::PublishMergedVideo(const std::string &id)
{
    return local_->PublishMergedVideo(id);
}

int tvm_client_impl::SetRecordBlackFrame(bool on)
{
    return local_->SetRecordBlackFrame(on);
}

int tvm_client_impl::SetMediaRecordMute(int mute)
{
    // Any non-zero value mutes, negative ones included. The mute goes to the stream manager,
    // whereas SetMediaRecordPause goes to the local actor.
    return streams_.SetMediaRecordMute(mute != 0);
}

int tvm_client_impl::SetMediaRecordPause(int id, bool on)
{
    return local_->SetMediaRecordPause(id, on);
}

// Level and error share the return value, so a caller has to test for -30008 before using the
// number as a level.
int tvm_client_impl::GetActorAudioVolume(const std::string &id)
{
    ActorPtr a = actors_.GetActor(id);
    if (!a)
        return kErrNoActor;
    // Starts at 0 because the result of the call below is not looked at: if the actor writes no
    // level, the caller gets 0.
    int level = 0;
    a->GetAudioVolumnLevel(level);
    return level;
}

int tvm_client_impl::SetAudioPlayMark(bool on, const struct tagMVC_AUDIO_PLAY_MARK *marks, unsigned count)
{
    return local_->setAudioPlayMark(on, marks, static_cast<int>(count));
}

int tvm_client_impl::GetAudioPlayPosition(unsigned *position)
{
    return local_->getAudioPlayPosition(position);
}

int tvm_client_impl::SetPlayoutFilter(void *cookie, PFN_PLAYOUTFILTER filter)
{
    return streams_.SetPlayoutFilter(cookie, filter);
}

int tvm_client_impl::SetRecordFilter(void *cookie, PFN_RECORDFILTER filter)
{
    return local_->SetRecordFilter(cookie, filter);
}

int tvm_client_impl::OpenFileAsCamera2(const std::string &path, int option)
{
    return local_->OpenFileAsCamera2(path, option);
}

int tvm_client_impl::CloseFile2(const std::string &path)
{
    // Closes by path through the process-level function, without going through the local actor
    // that opened the file. The caller gets 0 in every case.
    Tvm_CloseFile(path.c_str());
    return 0;
}

int tvm_client_impl::LoadWatermarkLibraries(bool local, const char *path)
{
    return local ? local_->LoadWatermarkLibraries(path) : streams_.LoadWatermarkLibraries(false, -1, path);
}

int tvm_client_impl::SetWatermarkState(bool local, int state)
{
    return local ? local_->SetWatermarkState(state) : streams_.SetWatermarkState(false, -1, state);
}

int tvm_client_impl::SetTextWatermarkStyle(bool local, const char *font, int fontSize, int fontColor, int backColor,
                                           int bold, int italic, int underline, int alignment)
{
    // The C-style ints become bools here, so 2 or -1 for bold, italic or underline counts as on.
    // Sizes, colours and alignment go on unchanged, and range checks are left to the target.
    return local ? local_->SetTextWatermarkStyle(font, fontSize, fontColor, backColor, bold != 0, italic != 0,
                                                 underline != 0, alignment)
                 : streams_.SetTextWatermarkStyle(false, -1, font, fontSize, fontColor, backColor, bold != 0,
                                                  italic != 0, underline != 0, alignment);
}

int tvm_client_impl::SetOneTextWatermarkEvent(bool local, int index, int state, const char *text)
{
    return local ? local_->SetOneTextWatermarkEvent(index, state, text)
                 : streams_.SetOneTextWatermarkEvent(false, -1, index, state, text);
}

int tvm_client_impl::SetTimestampWatermark(bool local, int state, const char *font, int fontSize, int colorType,
                                           int borderWidth, int posType, int posX, int posY, int ms, int baseTime)
{
    // Only ms is turned into a bool; state, the types and baseTime keep their full int values.
    // Both branches must pass the same order, since a swap between neighbouring ints would still
    // compile.
    return local ? local_->SetTimestampWatermark(state, font, fontSize, colorType, borderWidth, posType, posX, posY,
                                                 ms != 0, baseTime)
                 : streams_.SetTimestampWatermark(false, -1, state, font, fontSize, colorType, borderWidth, posType,
                                                  posX, posY, ms != 0, baseTime);
}

int tvm_client_impl::SetOnePictureWatermark(bool local, int index, int state, const char *picture, int timeStart,
                                            int timeEnd, int posX, int posY)
{
    return local ? local_->SetOnePictureWatermark(index, state, picture, timeStart, timeEnd, posX, posY)
                 : streams_.SetOnePictureWatermark(false, -1, index, state, picture, timeStart, timeEnd, posX, posY);
}

} // namespace tvmc
