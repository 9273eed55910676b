// The engine's ViEImageProcess sub-interface: hooks a caller's effect filter
// into a capture device, a channel's encoder or decoded video, and switches
// deflickering, denoising and colour enhancement; the addressed object does
// the work.
//
// The three recording filters are kept here per capture device or channel
// (RecordEffectFilter) until a recorder of that source starts and takes its
// filter; a recording filter is always accepted.
//
// Threads: callers' threads; each call holds the scoped accessor of the
// manager of its target. The recording filter table has its own lock.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

enum class ViERecordKind { kCapturing, kIncoming, kOutgoing };

class ViEImageProcessImpl : public ViEInterfaceImpl<ViEImageProcess> {
public:
    int RegisterCaptureEffectFilter(int capture_id, ViEEffectFilter& capture_filter) override;
    int DeregisterCaptureEffectFilter(int capture_id) override;
    int RegisterSendEffectFilter(int video_channel, ViEEffectFilter& send_filter) override;
    int DeregisterSendEffectFilter(int video_channel) override;
    int RegisterRenderEffectFilter(int video_channel, ViEEffectFilter& render_filter) override;
    int DeregisterRenderEffectFilter(int video_channel) override;
    int EnableDeflickering(int capture_id, bool enable) override;
    int EnableDenoising(int capture_id, bool enable) override;
    int EnableColorEnhancement(int video_channel, bool enable) override;
    int RegisterCapturingRecordEffectFilter(int capture_id, ViEEffectFilter& capture_filter) override;
    int DeregisterCapturingRecordEffectFilter(int capture_id) override;
    int RegisterIncomingRecordEffectFilter(int video_channel, ViEEffectFilter& incoming_filter) override;
    int DeregisterIncomingRecordEffectFilter(int video_channel) override;
    int RegisterOutgoingRecordEffectFilter(int video_channel, ViEEffectFilter& outgoing_filter) override;
    int DeregisterOutgoingRecordEffectFilter(int video_channel) override;

    // The recording filter of a capture device (kCapturing) or channel, for
    // the recorder to hand each new file; null when none.
    ViEEffectFilter* RecordEffectFilter(ViERecordKind kind, int id) const;

protected:
    explicit ViEImageProcessImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEImageProcessImpl", {"ViEImageProcess::Release()", "ViEImageProcess release too many times", "ViEImageProcess reference count: %d", true})
    {
    }

private:
    int TraceId(int id = -1) const;
    int Fail(int code);
    // Sets or clears (null) a recording filter of an existing target.
    int SetRecordFilter(const char* op, ViERecordKind kind, int id, ViEEffectFilter* filter);

    mutable std::mutex record_filters_mutex_;
    std::map<std::pair<ViERecordKind, int>, ViEEffectFilter*> record_filters_;
};

} // namespace ruvedor
