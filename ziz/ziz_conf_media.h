// The media-client calls of the conference core that the room client's tables do not carry
// (shared data, the merged video's publication, subscriptions by width and height, the playout
// filter): one table whose defaults are the media client's Tvm_* functions; tests install a
// double. Install before any conference uses it.
#pragma once

#include <stdint.h>

struct tvm_handle;

namespace Pirol {

// (actor id, samples, bytes, rate, stereo), as the exported interface declares it.
typedef void (*ZizConfPlayoutFilter)(const char *actorId, void *samples, int bytes, int rate, int stereo);
// (context, data, length).
typedef void (*ZizConfShareDataCb)(void *context, const void *data, int length);

struct ZizConfMediaOps {
    int (*sendShareData)(tvm_handle *media, const void *data, int length, const char *identity);
    int (*recvShareData)(tvm_handle *media, void *context, ZizConfShareDataCb cb);
    int (*publishMergedVideo)(tvm_handle *media, const char *name);
    int (*subscribeVideo2)(tvm_handle *media, const char *actorId, int width, int height);
    // Process-wide; null removes the filter.
    void (*setPlayoutFilter)(ZizConfPlayoutFilter filter);
};

// The table in use; never null.
const ZizConfMediaOps &Ziz_ConfMediaOps();
// Installs a table (null: the defaults).
void Ziz_ConfSetMediaOps(const ZizConfMediaOps *ops);

} // namespace Pirol
