#include "client/plon_tvm_media.h"

#include <atomic>

namespace plon {

namespace media_table {

// The media client's answers until it stands: every call refused, every text empty.
constexpr int32_t kRefused = -1;

int32_t emptyText(char *buffer)
{
    if (buffer)
        buffer[0] = 0;
    return kRefused;
}

const TvmMediaApi kMediaDefaults = {
    [](tvm_t, const char *) { return kRefused; },
    [](tvm_t) { return kRefused; },
    [](tvm_t, const char *, bool, bool) { return kRefused; },
    [](tvm_t) { return kRefused; },
    [](tvm_t) { return kRefused; },
    [](tvm_t) { return kRefused; },
    [](tvm_t, bool, const tagPLON_AUDIO_PLAY_MARK *, uint32_t) { return kRefused; },
    [](tvm_t, uint32_t *) { return kRefused; },
    [](const char *, int32_t, int32_t) { return kRefused; },
    [](const char *) { return kRefused; },
    [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return kRefused; },
    []() { return kRefused; },
    []() { return kRefused; },
    [](int32_t, const char *) { return kRefused; },
    [](tvm_t, const char *, char *buffer) { return emptyText(buffer); },
    [](tvm_t, const char *, char *buffer) { return emptyText(buffer); },
    [](tvm_t, char *buffer) { return emptyText(buffer); },
    [](tvm_t) { return kRefused; },
    [](tvm_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t, int32_t, int32_t, char *buffer, int32_t length) {
        return length > 0 ? emptyText(buffer) : kRefused;
    },
    [](tvm_t, void *, TvmKelvraFn, bool, bool) { return kRefused; },
    [](tvm_t, void *, int32_t) { return kRefused; },
    [](tvm_t, void *, int32_t) { return kRefused; },
    [](tvm_t, int32_t, const char *, bool, bool, bool, bool) { return kRefused; },
    [](tvm_t, const char *, bool, bool, bool, bool, bool) { return kRefused; },
    [](tvm_t, int32_t, media_instream_ctx_t *) { return kRefused; },
    [](tvm_t, int32_t, const media_instream_ctx_t *) { return kRefused; },
    [](tvm_t, int32_t, bool) { return kRefused; },
    [](tvm_t, bool) { return kRefused; },
    [](tvm_t, int32_t, const int32_t *, int32_t, const media_module_ctx_t *const *) { return kRefused; },
    [](tvm_t, int32_t, const int32_t *, const media_outstream_ctx_t *) { return kRefused; },
    [](tvm_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t, int32_t) { return kRefused; },
    [](tvm_t, int32_t, int32_t, const merge_layout_item_t *) { return kRefused; },
    [](tvm_t, int32_t) { return kRefused; },
    [](tvm_t) { return kRefused; },
};

std::atomic<const TvmMediaApi *> g_mediaApi{&kMediaDefaults};

} // namespace media_table

const TvmMediaApi &tvmMediaApi() { return *media_table::g_mediaApi.load(std::memory_order_acquire); }

void setTvmMediaApi(const TvmMediaApi *api) { media_table::g_mediaApi.store(api ? api : &media_table::kMediaDefaults, std::memory_order_release); }

} // namespace plon
