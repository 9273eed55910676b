// The engine's ViEImageProcess sub-interface: hooks a caller's effect filter
// into a capture device, a channel's encoder or decoded video, and switches
// deflickering, denoising and colour enhancement; the addressed object does
// the work.
//
// The three recording filters go to the recorder of their capture device or
// channel, which keeps them across recordings and hands each file recorder
// its filter; a recording filter is always accepted.
//
// Threads: callers' threads; each call holds the scoped accessor of the
// manager of its target.
#pragma once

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

    // The recording filter the recorder of a capture device (kCapturing) or
    // channel holds; null when none or no such source.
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
};

} // namespace ruvedor
