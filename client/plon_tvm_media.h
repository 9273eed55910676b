// The room client's view of the media client's media controls, statistics,
// quality events, device tests and media pipeline: a second table of entry
// points beside plon::TvmApi (client/plon_tvm.h). Configuration texts go
// through TvmApi::config. The defaults are the media client's Tvm_*
// functions (client/media/tvm_api_stats.h); tests install a double.
#pragma once

#include <cstdint>

#include "client/plon_tvm.h"

// Records of the media pipeline; the room client fills only the module and
// output records of its media templates and passes the others through.
struct media_instream_ctx_t;
struct media_outstream_ctx_t;
struct merge_layout_item_t;
struct tagPLON_AUDIO_PLAY_MARK;

// One processing module of a pipeline process: its type and its parameters.
struct media_module_ctx_t {
    int32_t iType;
    int32_t aiParam[4];
    int32_t aiReserved[8];
};

namespace plon {

// (context, event code, JSON text, its length).
using TvmKelvraFn = void (*)(void *context, int32_t event, const char *json, int32_t length);

struct TvmMediaApi {
    // Recording, delivery and output.
    int32_t (*startDelivery)(tvm_t client, const char *url);
    int32_t (*stopDelivery)(tvm_t client);
    int32_t (*startRecord)(tvm_t client, const char *file, bool audio, bool video);
    int32_t (*stopRecord)(tvm_t client);
    int32_t (*startMediaOutput)(tvm_t client);
    int32_t (*stopMediaOutput)(tvm_t client);
    // Files, play marks, transport limits.
    int32_t (*setAudioPlayMark)(tvm_t client, bool enable, const tagPLON_AUDIO_PLAY_MARK *marks, uint32_t count);
    int32_t (*getAudioPlayPosition)(tvm_t client, uint32_t *position);
    int32_t (*openFileAsCamera)(const char *file, int32_t a, int32_t b);
    int32_t (*closeFile)(const char *file);
    int32_t (*setNetworkLimits)(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                                int32_t send);
    // Levels and device tests (stopTest is TvmApi's).
    int32_t (*dspGetSpkLevel)();
    int32_t (*dspGetMicLevel)();
    int32_t (*startTest)(int32_t type, const char *file);
    // Statistics into an 8192-byte buffer (at most 8191 characters); the
    // JSON statistics are TvmApi::getJsonStats.
    int32_t (*getStatistics)(tvm_t client, const char *actorId, char *buffer);
    int32_t (*getNetworkStatistics)(tvm_t client, const char *actorId, char *buffer);
    int32_t (*getConfigStatistics)(tvm_t client, char *buffer);
    // Quality events.
    int32_t (*kelvraRegister)(tvm_t client);
    int32_t (*kelvraDeregister)(tvm_t client, int32_t id);
    int32_t (*getKelvraData)(tvm_t client, int32_t level, int32_t parts, int32_t id, char *buffer, int32_t length);
    int32_t (*kelvraSetCallback)(tvm_t client, void *context, TvmKelvraFn fn, bool flagA, bool flagB);
    int32_t (*kelvraSubscribeEvent)(tvm_t client, void *events, int32_t count);
    int32_t (*kelvraUnsubscribeEvent)(tvm_t client, void *events, int32_t count);
    // The media pipeline (a null client: the process-wide one).
    int32_t (*mediaAddStream)(tvm_t client, int32_t kind, const char *url, bool yuv, bool merger, bool audio,
                              bool video);
    int32_t (*mediaAddActor)(tvm_t client, const char *actorId, bool self, bool yuv, bool merger, bool audio,
                             bool video);
    int32_t (*mediaGetMediaInfo)(tvm_t client, int32_t streamId, media_instream_ctx_t *info);
    int32_t (*mediaSetMediaInfo)(tvm_t client, int32_t streamId, const media_instream_ctx_t *info);
    int32_t (*mediaStartStream)(tvm_t client, int32_t streamId, bool server);
    int32_t (*mediaStartAllStream)(tvm_t client, bool server);
    int32_t (*mediaAddProcess)(tvm_t client, int32_t trackCount, const int32_t *trackIds, int32_t moduleCount,
                               const media_module_ctx_t *const *modules);
    int32_t (*mediaAddOutput)(tvm_t client, int32_t idCount, const int32_t *processIds,
                              const media_outstream_ctx_t *output);
    int32_t (*mediaDeleteStream)(tvm_t client, int32_t streamId);
    int32_t (*mediaDeleteProcess)(tvm_t client, int32_t processId);
    int32_t (*mediaStartProcess)(tvm_t client, int32_t processId);
    int32_t (*mediaProcessRegisterTrack)(tvm_t client, int32_t processId, int32_t trackId);
    int32_t (*mediaProcessDeRegisterTrack)(tvm_t client, int32_t processId, int32_t trackId);
    int32_t (*mediaProcessSetLayout)(tvm_t client, int32_t processId, int32_t itemCount,
                                     const merge_layout_item_t *items);
    int32_t (*mediaDeleteOutput)(tvm_t client, int32_t outputId);
    int32_t (*mediaStop)(tvm_t client);
};

// The table in use; never null.
const TvmMediaApi &tvmMediaApi();
// Installs a table (null: the defaults).
void setTvmMediaApi(const TvmMediaApi *api);

} // namespace plon
