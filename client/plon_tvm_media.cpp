#include "client/plon_tvm_media.h"

#include <atomic>

#include "client/media/tvm_api_stats.h"

namespace plon {

namespace media_table {

// The media client's Tvm_* functions; the room's event lists and counts are
// the quality-event cookie and code.
const TvmMediaApi kMediaDefaults = {
    [](tvm_t c, const char *url) -> int32_t { return Tvm_StartDelivery(c, url); },
    [](tvm_t c) -> int32_t { return Tvm_StopDelivery(c); },
    [](tvm_t c, const char *file, bool audio, bool video) -> int32_t { return Tvm_StartRecord(c, file, audio, video); },
    [](tvm_t c) -> int32_t { return Tvm_StopRecord(c); },
    [](tvm_t c) -> int32_t { return Tvm_StartMediaOutput(c); },
    [](tvm_t c) -> int32_t { return Tvm_StopMediaOutput(c); },
    [](tvm_t c, bool on, const tagPLON_AUDIO_PLAY_MARK *marks, uint32_t count) -> int32_t {
        return Tvm_SetAudioPlayMark(c, on, reinterpret_cast<const TVM_AUDIO_PLAY_MARK *>(marks), count);
    },
    [](tvm_t c, uint32_t *position) -> int32_t { return Tvm_GetAudioPlayPosition(c, position); },
    [](const char *file, int32_t a, int32_t b) -> int32_t { return Tvm_OpenFileAsCamera(file, a, b); },
    [](const char *file) -> int32_t { return Tvm_CloseFile(file); },
    [](int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t send) -> int32_t {
        return Tvm_SetNetworkLimits(a1, a2, a3, a4, a5, a6, send);
    },
    []() -> int32_t { return Tvm_DspGetSpkLevel(); },
    []() -> int32_t { return Tvm_DspGetMicLevel(); },
    [](int32_t type, const char *file) -> int32_t { return Tvm_StartTest(type, file); },
    [](tvm_t c, const char *id, char *buffer) -> int32_t { return Tvm_GetStatistics(c, id, buffer); },
    [](tvm_t c, const char *id, char *buffer) -> int32_t { return Tvm_GetNetworkStatistics(c, id, buffer); },
    [](tvm_t c, char *buffer) -> int32_t { return Tvm_GetConfigStatistics(c, buffer); },
    [](tvm_t c) -> int32_t { return Tvm_KelvraRegister(c); },
    [](tvm_t c, int32_t id) -> int32_t { return Tvm_KelvraDeregister(c, id); },
    [](tvm_t c, int32_t level, int32_t parts, int32_t id, char *buffer, int32_t length) -> int32_t {
        return Tvm_GetKelvraData(c, level, parts, id, buffer, length);
    },
    [](tvm_t c, void *context, TvmKelvraFn fn, bool flagA, bool flagB) -> int32_t {
        return Tvm_KelvraSetCallback(c, context, fn, flagA, flagB);
    },
    [](tvm_t c, void *events, int32_t count) -> int32_t { return Tvm_KelvraSubscribeEvent(c, events, count); },
    [](tvm_t c, void *events, int32_t count) -> int32_t { return Tvm_KelvraUnsubscribeEvent(c, events, count); },
    [](tvm_t c, int32_t kind, const char *url, bool, bool, bool, bool) -> int32_t {
        return Tvm_MediaAddStream(c, kind, url);
    },
    [](tvm_t c, const char *actorId, bool self, bool yuv, bool merger, bool audio, bool video) -> int32_t {
        return Tvm_MediaAddActor(c, actorId, self, yuv, merger, audio, video);
    },
    [](tvm_t c, int32_t stream, media_instream_ctx_t *info) -> int32_t { return Tvm_MediaGetMediaInfo(c, stream, info); },
    [](tvm_t c, int32_t stream, const media_instream_ctx_t *info) -> int32_t {
        return Tvm_MediaSetMediaInfo(c, stream, info);
    },
    [](tvm_t c, int32_t stream, bool server) -> int32_t { return Tvm_MediaStartStream(c, stream, server); },
    [](tvm_t c, bool server) -> int32_t { return Tvm_MediaStartAllStream(c, server); },
    [](tvm_t c, int32_t n, const int32_t *tracks, int32_t m, const media_module_ctx_t *const *modules) -> int32_t {
        return Tvm_MediaAddProcess(c, n, tracks, m, modules);
    },
    [](tvm_t c, int32_t n, const int32_t *ids, const media_outstream_ctx_t *output) -> int32_t {
        return Tvm_MediaAddOutput(c, n, ids, output);
    },
    [](tvm_t c, int32_t stream) -> int32_t { return Tvm_MediaDeleteStream(c, stream); },
    [](tvm_t c, int32_t process) -> int32_t { return Tvm_MediaDeleteProcess(c, process); },
    [](tvm_t c, int32_t process) -> int32_t { return Tvm_MediaStartProcess(c, process); },
    [](tvm_t c, int32_t process, int32_t track) -> int32_t { return Tvm_MediaProcessRegisterTrack(c, process, track); },
    [](tvm_t c, int32_t process, int32_t track) -> int32_t {
        return Tvm_MediaProcessDeRegisterTrack(c, process, track);
    },
    [](tvm_t c, int32_t process, int32_t n, const merge_layout_item_t *items) -> int32_t {
        return Tvm_MediaProcessSetLayout(c, process, n, items);
    },
    [](tvm_t c, int32_t output) -> int32_t { return Tvm_MediaDeleteOutput(c, output); },
    [](tvm_t c) -> int32_t { return Tvm_MediaStop(c); },
};

std::atomic<const TvmMediaApi *> g_mediaApi{&kMediaDefaults};

} // namespace media_table

const TvmMediaApi &tvmMediaApi() { return *media_table::g_mediaApi.load(std::memory_order_acquire); }

void setTvmMediaApi(const TvmMediaApi *api) { media_table::g_mediaApi.store(api ? api : &media_table::kMediaDefaults, std::memory_order_release); }

} // namespace plon
