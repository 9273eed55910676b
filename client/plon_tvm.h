// The room client's view of the media client: one table of entry points that
// the rooms call. The defaults are the media client's Tvm_* functions
// (client/media/tvm_api.h); tests install a double.
#pragma once

#include <cstdint>

// The handle the C API hands out as tvm_t (client/plon.h).
struct tvm_handle;

namespace plon {

using tvm_t = ::tvm_handle *;

// (room context, peer address, data, length) and (room context, media flag,
// data, length): the room's packet and RTP senders.
using TvmSendFn = int32_t (*)(void *room, const char *peer, const void *data, int32_t length);
using TvmRtpFn = int32_t (*)(void *room, bool media, const void *data, int32_t length);
// (room context, actor id, DTMF event, end, in-band).
using TvmDtmfFn = void (*)(void *room, const char *actorId, int32_t event, int32_t end, int32_t inband);

// (cookie, actor id, value).
using TvmVisitFn = void (*)(void *cookie, const char *actorId, int32_t value);

struct TvmApi {
    int32_t (*initialize2)(const char *workDir, bool hasDir);
    void (*finalize2)(bool hasDir);
    const char *(*getVersion)();
    int32_t (*stopTest)(int32_t which);
    tvm_t (*create)(const char *actorId, void *room, TvmSendFn send, TvmRtpFn rtp);
    // One "Key:value" setting.
    int32_t (*config)(tvm_t client, const char *setting);
    // The value of a key ("TvmProfileType", "TvmVideoSizes") into out.
    int32_t (*query)(tvm_t client, const char *key, char *out, int32_t size);
    int32_t (*setDtmfReceiver)(tvm_t client, TvmDtmfFn fn);
    int32_t (*onSenderChanged)(tvm_t client, const char *roomId, const char *actorId, int32_t index, bool audio,
                               bool video, void *context);
    int32_t (*onScreenChanged)(tvm_t client, const char *roomId, const char *screen);
    int32_t (*subscribeAudio)(tvm_t client, const char *roomId, bool on, const char *actorId);
    void (*release)(tvm_t client);
    void (*destroy)(tvm_t client);
    // The media path; a null entry counts as absent (-1, or nothing).
    int32_t (*onLeave)(tvm_t client, const char *actorId);
    int32_t (*onHeart)(tvm_t client);
    int32_t (*onReceived)(tvm_t client, const char *peer, const void *data, int32_t length);
    int32_t (*recvRtp)(tvm_t client, bool media, const void *data, int32_t length);
    // Four request bytes, or null to unsubscribe.
    int32_t (*subscribeVideo)(tvm_t client, const char *actorId, const uint8_t *request, const char *selfId);
    int32_t (*dtmfSend)(tvm_t client, int32_t digit, int32_t duration, int32_t flag);
    // visitor(cookie, actor id, value) for each actor.
    int32_t (*visitAudioVolume)(tvm_t client, void *cookie, TvmVisitFn visitor);
    int32_t (*visitNetworkStatus)(tvm_t client, void *cookie, TvmVisitFn visitor);
    // The JSON statistics into an 8192-byte buffer (at most 8191 characters).
    int32_t (*getJsonStats)(tvm_t client, char *buffer);
};

// The table in use; never null.
const TvmApi &tvmApi();
// Installs a table (null: the defaults). Call before any room exists.
void setTvmApi(const TvmApi *api);

} // namespace plon
