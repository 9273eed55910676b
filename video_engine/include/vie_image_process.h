// The ViEImageProcess sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class VideoEngine;

// A caller's picture filter, run in place on each captured I420 picture before
// it is encoded or on each decoded one; the value is the picture's rotation.
// Not owned by the engine.
class ViEEffectFilter {
public:
    virtual int Transform(int rotation, uint8_t* frameBuffer, uint32_t timeStamp90kHz,
                          uint32_t width, uint32_t height) = 0;

protected:
    virtual ~ViEEffectFilter() {}
};

class ViEImageProcess {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEImageProcess* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // One filter per place; filters are not owned and run until their
    // deregistration returns.
    virtual int RegisterCaptureEffectFilter(int capture_id, ViEEffectFilter& capture_filter) = 0;
    virtual int DeregisterCaptureEffectFilter(int capture_id) = 0;
    virtual int RegisterSendEffectFilter(int video_channel, ViEEffectFilter& send_filter) = 0;
    virtual int DeregisterSendEffectFilter(int video_channel) = 0;
    virtual int RegisterRenderEffectFilter(int video_channel, ViEEffectFilter& render_filter) = 0;
    virtual int DeregisterRenderEffectFilter(int video_channel) = 0;
    virtual int EnableDeflickering(int capture_id, bool enable) = 0;
    virtual int EnableDenoising(int capture_id, bool enable) = 0;
    virtual int EnableColorEnhancement(int video_channel, bool enable) = 0;
    virtual int RegisterCapturingRecordEffectFilter(int capture_id, ViEEffectFilter& capture_filter) = 0;
    virtual int DeregisterCapturingRecordEffectFilter(int capture_id) = 0;
    virtual int RegisterIncomingRecordEffectFilter(int video_channel, ViEEffectFilter& incoming_filter) = 0;
    virtual int DeregisterIncomingRecordEffectFilter(int video_channel) = 0;
    virtual int RegisterOutgoingRecordEffectFilter(int video_channel, ViEEffectFilter& outgoing_filter) = 0;
    virtual int DeregisterOutgoingRecordEffectFilter(int video_channel) = 0;

protected:
    ViEImageProcess() {}
    virtual ~ViEImageProcess() {}
};

} // namespace ruvedor
