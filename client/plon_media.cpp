// The media controls of the application object: one-line forwarders to a
// room's media client or to the process-wide media environment, the stored
// transport values of later joins, and the rooms' media pipeline with its
// templates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/plon_media_ops.h"
#include "utils/plon/plon_log.h"

// The media engine's output record (its target holds 511 bytes and a NUL).
#include "mme/mvd.h"

namespace plon {

namespace media {

// Returns 0 with room set, or a negative-meaning refusal code with no room in it. The rule decides
// only what a null or empty id means; an id that passes is looked up in the application object. An
// empty but non-null id is looked up as "" under both null rules and refused only under NeedsId.
int32_t findRoom(PlonApp &app, const char *roomId, RoomRule rule, RoomRef &room)
{
    if (!roomId) {
        if (rule == RoomRule::NullIsNoRoom)
            return kPlonNoRoom;
        if (rule == RoomRule::NeedsId)
            return kPlonBadArgument;
    } else if (!*roomId && rule == RoomRule::NeedsId) {
        return kPlonBadArgument;
    }
    // A null id that gets here can only be under NullIsEmpty, so it turns into "" for the look-up.
    // A miss gives the same code as a null id under NullIsNoRoom, so a caller cannot tell the two
    // apart.
    room = app.getRoom(roomId ? roomId : "");
    return room ? 0 : kPlonNoRoom;
}

// Formats one setting text and hands it to the media client's config call, whose result comes back
// unchanged. The short case stays on the stack; a longer text is formatted a second time into a
// buffer of its exact size.
int32_t configure(tvm_t client, const char *format, ...)
{
    char small[256];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, taken before that
    // call.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    int32_t result;
    if (n < 0) {
        // A negative count means that formatting itself failed, so there is no text to send.
        result = kPlonBadArgument;
    } else if (static_cast<size_t>(n) < sizeof small) {
        // The count leaves out the closing NUL: 255 characters still fit the 256 bytes, while 256
        // characters take the long way below.
        result = tvmApi().config(client, small);
    } else {
        // A long URI or file name: the whole text, never a cut one.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        // For 300 characters the string is made 301 long, because vsnprintf also writes the NUL;
        // the resize then drops that NUL from the length.
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
        result = tvmApi().config(client, text.c_str());
    }
    // The copy must be ended on every path, which is why each branch sets result and none returns
    // early.
    va_end(again);
    return result;
}

} // namespace media

using media::configure;
using media::onRoom;
using media::RoomRule;

namespace media_ops {

// Besides bad arguments of MediaAddTemplate, this code also reports that no template id is free,
// and in MediaDeleteTemplate that the id is not known.
constexpr int32_t kTemplateBadArgument = -21999;
constexpr int32_t kTemplateBadMode = -21980;
constexpr int32_t kTemplateBadType = -21979;
constexpr int32_t kTemplateBadKind = -21996;
// Template ids run from 1 to this value inclusive, so one room can hold at most 9999 templates.
constexpr int32_t kTemplateMaxId = 9999;

// A room's setting: fn gets the room's media client.
template <class Fn>
int32_t onClient(PlonApp &app, const char *roomId, RoomRule rule, Fn fn)
{
    // The client is fetched inside onRoom, so the room's reference is held until fn returns. Code
    // that keeps the client beyond fn would lose that hold.
    return onRoom(app, roomId, rule, [&](Room &room) { return fn(room.mediaClient()); });
}

// Builds a module record with its type and its first three parameters.
media_module_ctx_t module(int32_t type, int32_t a, int32_t b, int32_t c)
{
    media_module_ctx_t m;
    // Fields that are not set below go to the media client as zero rather than as stack contents.
    std::memset(&m, 0, sizeof m);
    m.iType = type;
    m.aiParam[0] = a;
    m.aiParam[1] = b;
    m.aiParam[2] = c;
    return m;
}

// Deletes what a failed template made, last made first.
void undo(tvm_t client, int32_t output, int32_t first, int32_t second)
{
    const TvmMediaApi &api = tvmMediaApi();
    // Ids that the media client hands out count as made only when positive. A part that was never
    // made is passed as -1 and skipped, so one function serves each stage of failure.
    if (output > 0)
        api.mediaDeleteOutput(client, output);
    if (second > 0)
        api.mediaDeleteProcess(client, second);
    if (first > 0)
        api.mediaDeleteProcess(client, first);
}

} // namespace media_ops

using namespace media_ops;

int32_t PlonApp::OpenFileAsCamera(const char *file) { return tvmMediaApi().openFileAsCamera(file, 1, 1); }

int32_t PlonApp::CloseFile(const char *file)
{
    if (!file || !*file)
        onError("", 1, -1, 30002, "invalid param", 1);
    return tvmMediaApi().closeFile(file);
}

// Sends two settings, and the parameters do not go out in their given order: 1, 2, 3, true become
// "TvmMediaMergeConfig:1 3 1" and then "TvmMediaMergeMode:2".
int32_t PlonApp::ConfigMediaMerge(const char *roomId, int32_t p1, int32_t p2, int32_t p3, bool flag)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom, [&](tvm_t c) {
        const int32_t r = configure(c, "TvmMediaMergeConfig:%d %d %d", p1, p3, flag ? 1 : 0);
        // The mode is sent only after the configuration was accepted. Only a negative result
        // counts as a failure; otherwise the caller gets the result of the mode setting.
        return r < 0 ? r : configure(c, "TvmMediaMergeMode:%d", p2);
    });
}

// Sends mode 6, then the indexed mode, then the indexed configuration, and stops at the first
// negative result. The parameters are spread over the last two texts: p3, p4, uri, p8, p9 go into
// the first of them and p1, p2, p5, p7 into the second.
int32_t PlonApp::SetMediaMerge_i(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                                 const char *uri, int32_t p7, int32_t p8, int32_t p9)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom, [&](tvm_t c) {
        int32_t r = configure(c, "TvmMediaMergeMode:%d", 6);
        if (r >= 0)
            r = configure(c, "TvmMediaMergeMode_i:%d %d %s %d %d", p3, p4, media::orEmpty(uri), p8, p9);
        if (r >= 0)
            r = configure(c, "TvmMediaMergeConfig_i:%d %d %d %d", p1, p2, p5, p7);
        // Either the first negative result or the result of the last setting. Settings sent before
        // a failure stay sent.
        return r;
    });
}

int32_t PlonApp::SetMediaMergeMode(const char *roomId, int32_t mode)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return configure(c, "TvmMediaMergeMode:%d", mode); });
}

// Writes the same setting as the second step of SetMediaMerge_i, but with the last two values
// fixed at 1 and 17 and without switching the general mode first.
int32_t PlonApp::SetMediaMergeMode_i(const char *roomId, int32_t mode, int32_t index, const char *uri)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty, [&](tvm_t c) {
        return configure(c, "TvmMediaMergeMode_i:%d %d %s %d %d", mode, index, media::orEmpty(uri), 1, 17);
    });
}

int32_t PlonApp::StartMediaDelivery(const char *roomId, const char *url)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [&](tvm_t c) { return tvmMediaApi().startDelivery(c, url); });
}

int32_t PlonApp::StopMediaDelivery(const char *roomId)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom, [](tvm_t c) { return tvmMediaApi().stopDelivery(c); });
}

// Audio and video are counts turned into switches: zero and negative values switch a track off,
// anything above zero switches it on.
int32_t PlonApp::StartMediaRecord(const char *roomId, const char *file, int32_t audio, int32_t video)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [&](tvm_t c) { return tvmMediaApi().startRecord(c, file, audio > 0, video > 0); });
}

int32_t PlonApp::StopMediaRecord(const char *roomId)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom, [](tvm_t c) { return tvmMediaApi().stopRecord(c); });
}

int32_t PlonApp::StartMediaOutput(const char *roomId)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [](tvm_t c) { return tvmMediaApi().startMediaOutput(c); });
}

// The media client's result, so that a failure is not reported as success.
int32_t PlonApp::StopMediaOutput(const char *roomId)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [](tvm_t c) { return tvmMediaApi().stopMediaOutput(c); });
}

int32_t PlonApp::MediaRecordEnableSync(const char *roomId, bool enable)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [&](tvm_t c) { return configure(c, "TvmMediaRecordSync:%d", enable ? 1 : 0); });
}

// The room id chooses between two targets: a given room's media client, or the process-wide
// environment when the id is null or empty. Both get the same text, such as
// "TvmFileAsMicrophoneTime:a.wav 1 0 0 5000" for a looped, unmixed file from 0 to 5000.
int32_t PlonApp::SetFileAsMicrophone(const char *roomId, const char *file, bool loop, bool mix, int32_t startMs,
                                     int32_t stopMs)
{
    auto set = [&](tvm_t c) {
        return configure(c, "TvmFileAsMicrophoneTime:%s %d %d %d %d", media::orEmpty(file), loop ? 1 : 0, mix ? 1 : 0,
                         startMs, stopMs);
    };
    // This test comes before the room look-up, so the null rule passed to onClient below never
    // takes effect; only an unknown id is refused there.
    if (!roomId || !*roomId)
        return set(nullptr);
    return onClient(*this, roomId, RoomRule::NullIsNoRoom, set);
}

// Has no room id: the null client makes configure address the process-wide environment.
int32_t PlonApp::PlayFileToSpeaker(const char *file, int32_t flag)
{
    return configure(nullptr, "TvmPlayFileToSpeaker:%s %d", media::orEmpty(file), flag);
}

int32_t PlonApp::SetAudioPlayMark(const char *roomId, bool enable, const tagPLON_AUDIO_PLAY_MARK *marks,
                                  uint32_t count)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return tvmMediaApi().setAudioPlayMark(c, enable, marks, count); });
}

int32_t PlonApp::GetAudioPlayPosition(const char *roomId, uint32_t *position)
{
    // Checked before the look-up, so a null position gives kPlonBadArgument even when the room
    // does not exist. The pipeline calls further down check in the opposite order.
    if (!position)
        return kPlonBadArgument;
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return tvmMediaApi().getAudioPlayPosition(c, position); });
}

int32_t PlonApp::SuspendFileAsMicrophone(const char *roomId, bool pause)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return configure(c, "TvmFileAsMicrophonePause:%d", pause ? 1 : 0); });
}

// The speed is written with six decimals, so 1.5 goes out as "1.500000" and finer steps are
// rounded away.
int32_t PlonApp::SetFileAsMicrophoneSpeed(const char *roomId, float speed)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty, [&](tvm_t c) {
        return configure(c, "TvmFileAsMicrophoneSpeed:%f", static_cast<double>(speed));
    });
}

int32_t PlonApp::SetVideoMergeMode(const char *roomId, int32_t mode)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return configure(c, "TvmVideoMergeMode:%d", mode); });
}

int32_t PlonApp::SetVideoCapture(const char *roomId, const char *name, int32_t mode)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return configure(c, "TvmVideoCapture:%s %d", media::orEmpty(name), mode); });
}

int32_t PlonApp::SetScreenCapture(const char *roomId, const char *name)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty,
                    [&](tvm_t c) { return configure(c, "TvmScreenCapture:%s", media::orEmpty(name)); });
}

// The switch and the ratio go out in one text, so the ratio is sent even when the switch is off:
// false and 1.5 give "TvmVideoAspect:0 1.500000".
int32_t PlonApp::EnableAdaptiveAspect(const char *roomId, bool enable, float ratio)
{
    return onClient(*this, roomId, RoomRule::NullIsEmpty, [&](tvm_t c) {
        return configure(c, "TvmVideoAspect:%d %f", enable ? 1 : 0, static_cast<double>(ratio));
    });
}

int32_t PlonApp::SetVideoProtect(const char *roomId, bool enable)
{
    return onClient(*this, roomId, RoomRule::NullIsNoRoom,
                    [&](tvm_t c) { return configure(c, "TvmVideoSendProtect:%d", enable ? 1 : 0); });
}

int32_t PlonApp::SetNetworkLimits(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                                  int32_t send)
{
    return tvmMediaApi().setNetworkLimits(a1, a2, a3, a4, a5, a6, send);
}

// Hands the value to setMtu as given and returns 0 whatever it is, so the result says nothing
// about whether the value is usable. The two bandwidth setters and SetSendFecRedLevel below behave
// the same way.
int32_t PlonApp::SetMtu(int32_t mtu)
{
    setMtu(mtu);
    return 0;
}

int32_t PlonApp::SetMinSndRecvBWE(int32_t send, int32_t receive)
{
    setMinBwe(send, receive);
    return 0;
}

int32_t PlonApp::SetMaxSndRecvBWE(int32_t send, int32_t receive)
{
    setMaxBwe(send, receive);
    return 0;
}

int32_t PlonApp::SetSendFecRedLevel(int32_t fec, int32_t red)
{
    setFecRed(fec, red);
    return 0;
}

// A null text is sent as an empty value, "TvmVideoCodecImpl:", and not refused. SetCodecSpeed
// treats null the same way.
int32_t PlonApp::SetCodecImpl(const char *impl)
{
    return configure(nullptr, "TvmVideoCodecImpl:%s", media::orEmpty(impl));
}

int32_t PlonApp::SetCodecSpeed(const char *speed)
{
    return configure(nullptr, "TvmVideoCodecSpeed:%s", media::orEmpty(speed));
}

// The signal processing settings take no room id; the null client applies them to the whole
// process. Unlike the setters, the two level getters ask the media API directly and format no
// text.
int32_t PlonApp::DspSetMicAgc(int32_t mode, int32_t level) { return configure(nullptr, "TvmDspMicAgc:%d %d", mode, level); }
int32_t PlonApp::DspSetSpkGain(int32_t gain) { return configure(nullptr, "TvmDspSpkGain:%d", gain); }
int32_t PlonApp::DspSetSpkScale(int32_t scale) { return configure(nullptr, "TvmDspSpkScale:%d", scale); }
int32_t PlonApp::DspSetAecMode(int32_t mode) { return configure(nullptr, "TvmDspAECMode:%d", mode); }
int32_t PlonApp::DspSetHowlSuppMode(int32_t mode) { return configure(nullptr, "TvmDspHowlSuppMode:%d", mode); }
int32_t PlonApp::DspGetSpkLevel() { return tvmMediaApi().dspGetSpkLevel(); }
int32_t PlonApp::DspGetMicLevel() { return tvmMediaApi().dspGetMicLevel(); }

// Goes to the room object rather than to its media client, so the room decides how the digit is
// sent.
int32_t PlonApp::DtmfSend(const char *roomId, int32_t digit, int32_t duration, int32_t flag)
{
    return onRoom(*this, roomId, RoomRule::NullIsNoRoom,
                  [&](Room &room) { return room.DtmfSend(digit, duration, flag); });
}

// The media pipeline.

int32_t PlonApp::MediaAddTemplate(const char *roomId, int32_t streamType, const PlonMediaTrackInfo *tracks,
                                  const PlonMediaTemplateContext *context)
{
    RoomRef room;
    // Every refusal of the look-up becomes -1 here, unlike in the other pipeline calls, which pass
    // on the look-up's own code. MediaDeleteTemplate does the same.
    if (media::findRoom(*this, roomId, RoomRule::NullIsNoRoom, room))
        return -1;
    return room->MediaAddTemplate(streamType, tracks, context);
}

int32_t PlonApp::MediaDeleteTemplate(const char *roomId, int32_t id)
{
    RoomRef room;
    if (media::findRoom(*this, roomId, RoomRule::NullIsNoRoom, room))
        return -1;
    return room->MediaDeleteTemplate(id);
}

int32_t PlonApp::MediaAddStream(const char *roomId, int32_t kind, const char *url, bool yuv, bool merger,
                                bool audio, bool video)
{
    RoomRef room;
    // This call needs the room itself, so it looks it up directly and holds the reference in room
    // until the return.
    if (const int32_t r = media::findRoom(*this, roomId, RoomRule::NeedsId, room))
        return r;
    // The room's method builds a std::string from the url for actor streams, so a null must be
    // stopped here.
    if (!url)
        return kPlonBadArgument;
    return room->MediaAddStream(kind, url, yuv, merger, audio, video);
}

int32_t PlonApp::MediaGetMediaInfo(const char *roomId, int32_t streamId, media_instream_ctx_t *info)
{
    return onClient(*this, roomId, RoomRule::NeedsId, [&](tvm_t c) {
        // The null check sits inside the callback: an unknown room is reported first, and a null
        // info only for a room that exists. The other pipeline calls with pointer arguments keep
        // this order too.
        return info ? tvmMediaApi().mediaGetMediaInfo(c, streamId, info) : kPlonBadArgument;
    });
}

int32_t PlonApp::MediaSetMediaInfo(const char *roomId, int32_t streamId, const media_instream_ctx_t *info)
{
    return onClient(*this, roomId, RoomRule::NeedsId, [&](tvm_t c) {
        return info ? tvmMediaApi().mediaSetMediaInfo(c, streamId, info) : kPlonBadArgument;
    });
}

int32_t PlonApp::MediaStartStream(const char *roomId, int32_t streamId, bool server)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaStartStream(c, streamId, server); });
}

int32_t PlonApp::MediaStartAllStream(const char *roomId, bool server)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaStartAllStream(c, server); });
}

int32_t PlonApp::MediaAddProcess(const char *roomId, int32_t trackCount, const int32_t *trackIds,
                                 int32_t moduleCount, const media_module_ctx_t *const *modules)
{
    return onClient(*this, roomId, RoomRule::NeedsId, [&](tvm_t c) {
        // A process without modules is refused for callers of this entry. MediaAddTemplate does
        // make such a process for some video tracks, but it calls the media API itself and does
        // not pass this check.
        if (moduleCount == 0 || !modules)
            return kPlonBadArgument;
        return tvmMediaApi().mediaAddProcess(c, trackCount, trackIds, moduleCount, modules);
    });
}

int32_t PlonApp::MediaAddOutput(const char *roomId, int32_t idCount, const int32_t *processIds,
                                const media_outstream_ctx_t *output)
{
    return onClient(*this, roomId, RoomRule::NeedsId, [&](tvm_t c) {
        if (!processIds || !output)
            return kPlonBadArgument;
        return tvmMediaApi().mediaAddOutput(c, idCount, processIds, output);
    });
}

int32_t PlonApp::MediaDeleteStream(const char *roomId, int32_t streamId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaDeleteStream(c, streamId); });
}

int32_t PlonApp::MediaDeleteProcess(const char *roomId, int32_t processId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaDeleteProcess(c, processId); });
}

int32_t PlonApp::MediaStartProcess(const char *roomId, int32_t processId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaStartProcess(c, processId); });
}

int32_t PlonApp::MediaProcessRegisterTrack(const char *roomId, int32_t processId, int32_t trackId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaProcessRegisterTrack(c, processId, trackId); });
}

int32_t PlonApp::MediaProcessDeRegisterTrack(const char *roomId, int32_t processId, int32_t trackId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaProcessDeRegisterTrack(c, processId, trackId); });
}

int32_t PlonApp::MediaProcessSetLayout(const char *roomId, int32_t processId, int32_t itemCount,
                                       const merge_layout_item_t *items)
{
    return onClient(*this, roomId, RoomRule::NeedsId, [&](tvm_t c) {
        return items ? tvmMediaApi().mediaProcessSetLayout(c, processId, itemCount, items) : kPlonBadArgument;
    });
}

int32_t PlonApp::MediaDeleteOutput(const char *roomId, int32_t outputId)
{
    return onClient(*this, roomId, RoomRule::NeedsId,
                    [&](tvm_t c) { return tvmMediaApi().mediaDeleteOutput(c, outputId); });
}

int32_t PlonApp::MediaStop(const char *roomId)
{
    // Goes through the room, not straight to its client, because the room must also forget its
    // templates.
    return onRoom(*this, roomId, RoomRule::NeedsId, [](Room &room) { return room.MediaStop(); });
}

// Room side.

int32_t Room::MediaAddStream(int32_t kind, const char *url, bool yuv, bool merger, bool audio, bool video)
{
    const TvmMediaApi &api = tvmMediaApi();
    tvm_t c = mediaClient();
    // Kind 5 names an actor; for the other kinds the url is passed on and not looked at.
    if (kind != 5)
        return api.mediaAddStream(c, kind, url, yuv, merger, audio, video);
    // An actor's stream: a listed actor with a place in the room, or the room itself.
    const std::string actor = url;
    // The actor check is skipped for a merger stream and when the name is the room's own id. An
    // index of -1 marks an actor that is listed but has no place yet, and it is refused like an
    // unknown one.
    if (!merger && actor != id()) {
        ActorRef entry = actors_.find(actor);
        if (!entry || entry->index == -1)
            return -1;
    }
    // The third argument tells the media client whether the actor is the local user, found by
    // comparing with selfId().
    return api.mediaAddActor(c, url, actor == selfId(), yuv, merger, audio, video);
}

// Builds a whole pipeline in one call and returns its id, from 1 to 9999. The arguments are
// checked before anything is made; then come one or two processes, the output that joins them, and
// the record in templates_ by which MediaDeleteTemplate finds the parts. A failure midway deletes
// the parts already made and returns the media client's own result.
int32_t Room::MediaAddTemplate(int32_t t, const PlonMediaTrackInfo *tracks, const PlonMediaTemplateContext *context)
{
    if (t < 1 || !tracks || !context || !context->pcTarget)
        return kTemplateBadArgument;
    if (context->iMode != 1 && context->iMode != 2)
        return kTemplateBadMode;
    const int32_t kind = context->iKind;
    if (kind > 5)
        return kTemplateBadKind;
    // Kinds 0, 3 and 4 go with stream type 1 or 2, kinds 1 and 2 only with type 1, and kind 5 only
    // with type 2. A negative kind passes the range test above but matches nothing here, so past
    // this point kind is from 0 to 5 and can index kSecond.
    const bool allowed = ((kind == 0 || kind == 3 || kind == 4) && (t == 1 || t == 2)) ||
                         ((kind == 1 || kind == 2) && t == 1) || (kind == 5 && t == 2);
    if (!allowed)
        return kTemplateBadType;

    // Held to the end, media calls included, so that adding and deleting templates of one room
    // cannot interleave between making the parts and recording them.
    std::lock_guard<std::mutex> l(templateLock_);
    const TvmMediaApi &api = tvmMediaApi();
    tvm_t c = mediaClient();
    const int32_t e = context->iValueE;
    media_outstream_ctx_t out;
    // The zeroed record also supplies the NUL after the target copied below, which leaves the last
    // byte alone: a 600-byte target is cut to 511 bytes.
    std::memset(&out, 0, sizeof out);
    // At most 1024 bytes of the target are read; the record holds what fits.
    const size_t n = std::min(strnlen(context->pcTarget, 1024), sizeof out.acUrl - 1);
    std::memcpy(out.acUrl, context->pcTarget, n);
    // -1 stands for a part that does not exist. undo and MediaDeleteTemplate rely on it, and
    // templates with a single process are stored with second still at -1.
    int32_t first = -1, second = -1, output;

    if (kind != 5) {
        // True only for mode 2 with kind 0, 3 or 4. Then both tracks feed one process through a
        // type 5 module; otherwise only the first track is used, with a type 6 module.
        const bool both = context->iMode == 2 && kind != 1 && kind != 2;
        const int32_t trackIds[2] = {tracks->astTracks[0].iTrackId, tracks->astTracks[1].iTrackId};
        media_module_ctx_t mods[2] = {both ? module(5, 2, context->iMode, e) : module(6, 0, 1, e), {}};
        // The first parameter of the second module for each kind; -1 means that there is no second
        // module. Kind 0 gets module(3, 2, 0, 0) and a count of 2, while kind 3 keeps the count at
        // 1 and its second entry is not passed on.
        static const int32_t kSecond[5] = {2, 0, 1, -1, 4};
        int32_t count = 1;
        if (kSecond[kind] >= 0) {
            mods[1] = module(3, kSecond[kind], 0, 0);
            count = 2;
        }
        const media_module_ctx_t *list[2] = {&mods[0], &mods[1]};
        first = api.mediaAddProcess(c, both ? 2 : 1, trackIds, count, list);
        if (first <= 0) {
            PLON_LOG(kLogFatal, "[Room::MediaAddTemplate] failed to add audio process");
            return first;
        }
        // Kinds 0 and 4 give output type 5; kinds 1, 2 and 3 give type 8.
        out.iType = kind == 0 || kind == 4 ? 5 : 8;
        output = api.mediaAddOutput(c, 1, &first, &out);
    } else {
        const auto &a = tracks->astTracks[0], &b = tracks->astTracks[1];
        // Exactly one of the two tracks must carry the flag. Nothing has been made yet, so this
        // return needs no undo.
        if ((a.iFlag != 0) == (b.iFlag != 0))
            return kTemplateBadType;
        // The flagged track goes to the video process and the other one to the audio process, so
        // the caller may list them in either order.
        const auto &flagged = a.iFlag ? a : b, &other = a.iFlag ? b : a;
        const media_module_ctx_t audio[2] = {module(6, 0, 1, e), module(3, 2, 0, 0)};
        const media_module_ctx_t *audioList[2] = {&audio[0], &audio[1]};
        first = api.mediaAddProcess(c, 1, &other.iTrackId, 2, audioList);
        if (first <= 0) {
            PLON_LOG(kLogFatal, "[Room::MediaAddTemplate] failed to add audio process");
            return first;
        }
        const media_module_ctx_t video[2] = {module(6, 2, context->iValueC, context->iValueD),
                                             module(3, 11, context->iValueA, context->iValueB)};
        const media_module_ctx_t *videoList[2] = {&video[0], &video[1]};
        // A non-zero iValue on the flagged track makes a process with no modules at all; zero adds
        // both video modules with the context's four values.
        second = flagged.iValue != 0 ? api.mediaAddProcess(c, 1, &flagged.iTrackId, 0, nullptr)
                                     : api.mediaAddProcess(c, 1, &flagged.iTrackId, 2, videoList);
        if (second <= 0) {
            PLON_LOG(kLogFatal, "[Room::MediaAddTemplate] failed to add video process");
            // The audio process exists by now but is not recorded anywhere, so it must be deleted
            // here or no later call could find it.
            undo(c, -1, first, -1);
            return second;
        }
        out.iType = 6;
        // The output takes both processes, audio first.
        const int32_t ids[2] = {first, second};
        output = api.mediaAddOutput(c, 2, ids, &out);
    }
    if (output <= 0) {
        PLON_LOG(kLogFatal, "[Room::MediaAddTemplate] failed to add output");
        // There is no output to delete, hence the -1; undo skips second as well when the template
        // has one process.
        undo(c, -1, first, second);
        return output;
    }

    int32_t id = -1;
    // While the counter is below 9999, ids come from it without a search, and ids of deleted
    // templates are not reused. Counting from 1, it hands out 1 to 9998 and then stays at 9999.
    if (templateHint_ >= 1 && templateHint_ < kTemplateMaxId) {
        id = templateHint_++;
    } else {
        // Once the counter has run out, the lowest free id is taken: with 1 to 9998 in use that is
        // 9999, and after template 7 is deleted it is 7.
        for (int32_t i = 1; i <= kTemplateMaxId; ++i)
            if (!templates_.count(i)) {
                id = i;
                break;
            }
    }
    if (id < 0) {
        PLON_LOG(kLogFatal, "[Room::MediaAddTemplate] AllocateTemplateId failed with ret=%d", -1);
        // All ids are taken, so the finished pipeline is deleted again, output included; without a
        // record it could not be reached.
        undo(c, output, first, second);
        return kTemplateBadArgument;
    }
    templates_[id] = MediaTemplateContext{first, second, output};
    return id;
}

// Deletes the parts and then the record. A failure returns at once and keeps the record, so the
// same id can be passed again to finish the work.
int32_t Room::MediaDeleteTemplate(int32_t id)
{
    std::lock_guard<std::mutex> l(templateLock_);
    auto it = templates_.find(id);
    if (it == templates_.end())
        return kTemplateBadArgument;
    const TvmMediaApi &api = tvmMediaApi();
    tvm_t c = mediaClient();
    // Each part once: a part deleted before a failure is not deleted again.
    MediaTemplateContext &t = it->second;
    if (t.first != -1) {
        // Any non-zero result counts as a failure here, unlike the calls that make parts, where a
        // positive result is the new id.
        if (const int32_t r = api.mediaDeleteProcess(c, t.first)) {
            PLON_LOG(kLogFatal, "[Room::MediaDeleteTemplate] failed to delete audio process id=%d", t.first);
            return r;
        }
        // If the first process goes but the second fails, the record holds -1 for first, and the
        // next call starts at the second.
        t.first = -1;
    }
    if (t.second != -1) {
        if (const int32_t r = api.mediaDeleteProcess(c, t.second)) {
            PLON_LOG(kLogFatal, "[Room::MediaDeleteTemplate] failed to delete video process id=%d", t.second);
            return r;
        }
        t.second = -1;
    }
    if (t.output != -1) {
        if (const int32_t r = api.mediaDeleteOutput(c, t.output)) {
            PLON_LOG(kLogFatal, "[Room::MediaDeleteTemplate] failed to delete output id=%d", t.output);
            return r;
        }
        t.output = -1;
    }
    // Reached only when all parts are gone; from here on the id counts as free in the search of
    // MediaAddTemplate.
    templates_.erase(it);
    return 0;
}

// Forgets all templates and stops the media client's pipeline as a whole, without deleting the
// parts one by one.
int32_t Room::MediaStop()
{
    {
        std::lock_guard<std::mutex> l(templateLock_);
        // The counter and the map must be reset together under the lock. A counter back at 1 with
        // old entries left would make MediaAddTemplate overwrite their records.
        templateHint_ = 1;
        templates_.clear();
    }
    // Called after the lock is released, so the media client's stop does not hold up templateCount
    // or other users of the lock. The records are gone whatever it returns.
    return tvmMediaApi().mediaStop(mediaClient());
}

size_t Room::templateCount()
{
    std::lock_guard<std::mutex> l(templateLock_);
    return templates_.size();
}

} // namespace plon
