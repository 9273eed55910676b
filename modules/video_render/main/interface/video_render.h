// Video render module: one per render target; one incoming stream per stream
// id (video channel, capture device or file player) queues decoded pictures
// until their render time and hands each due picture to the media framework
// under the render id bound to the stream, with the stream's rotation,
// mirroring and source type.
//
// Threads: every module operation holds the module lock for its whole run
// (so stopping or deleting a stream, which waits for its thread, happens
// under it). Pictures are delivered on each started stream's own thread,
// "IncomingVideoStreamThread".
#pragma once

#include <cstdint>

#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

// 0: the external renderer (the only kind built); 7: the default, taken as 0.
enum VideoRenderType : uint32_t {
    kRenderExternal = 0,
    kRenderDefault = 7
};

// Receiver of pictures of one stream.
class VideoRenderCallback {
public:
    virtual int32_t SetMirroring(bool mirrorXAxis, bool mirrorYAxis) = 0;
    virtual int32_t SetRotation(uint32_t rotation) = 0;
    virtual int32_t RenderFrame(uint32_t streamId, VideoFrame& videoFrame) = 0;
    virtual void SetRenderUniqueId(const char*) {}
    virtual ~VideoRenderCallback() {}
};

// The video engine's observer of a stream; each call only queues a message.
class ViERenderObserver {
public:
    virtual void ImageRotationChanged(int32_t streamId, int32_t width, int32_t height, int32_t rotation,
                                      bool mirrorFlag) = 0;
    virtual void RenderFrameRate(int32_t streamId, uint32_t frameRate) = 0;
    virtual void RenderDiscontinuity(int32_t streamId, uint32_t discontinuityMs, uint32_t continuityMs) = 0;

protected:
    virtual ~ViERenderObserver() {}
};

class VideoRender : public Module {
public:
    // Null is never returned; a type other than 0 or 7 gives a module without
    // a renderer, which fails every operation that needs one.
    static VideoRender* CreateVideoRender(int32_t id, void* window, bool fullscreen,
                                          VideoRenderType videoRenderType = kRenderDefault);
    // Null is ignored.
    static void DestroyVideoRender(VideoRender* module);

    virtual void* Window() = 0;
    virtual int32_t ChangeWindow(void* window) = 0;
    // The stream's picture entry, or null (no renderer, id present).
    virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                         float right, float bottom) = 0;
    virtual int32_t DeleteIncomingRenderStream(uint32_t streamId) = 0;
    virtual int32_t AddExternalRenderCallback(uint32_t streamId, VideoRenderCallback* renderObject) = 0;
    virtual int32_t GetIncomingRenderStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top,
                                                      float& right, float& bottom) const = 0;
    virtual uint32_t GetIncomingFrameRate(uint32_t streamId) = 0;
    virtual uint32_t GetNumIncomingRenderStreams() const = 0;
    virtual bool HasIncomingRenderStream(uint32_t streamId) const = 0;
    virtual int32_t RegisterRawFrameCallback(uint32_t streamId, VideoRenderCallback* callbackObj) = 0;
    virtual int32_t GetLastRenderedFrame(uint32_t streamId, VideoFrame& frame) const = 0;
    virtual int32_t StartRender(uint32_t streamId) = 0;
    virtual int32_t StopRender(uint32_t streamId) = 0;
    virtual int32_t ResetRender() = 0;
    virtual uint32_t PreferredVideoType() const = 0;
    virtual bool IsFullScreen() = 0;
    virtual int32_t GetScreenResolution(uint32_t& screenWidth, uint32_t& screenHeight) const = 0;
    virtual uint32_t RenderFrameRate(uint32_t streamId) = 0;
    virtual int32_t SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom) = 0;
    virtual int32_t ConfigureRenderer(uint32_t streamId, uint32_t zOrder, float left, float top, float right,
                                      float bottom) = 0;
    virtual int32_t SetTransparentBackground(bool enable) = 0;
    virtual int32_t FullScreenRender(void* window, bool enable) = 0;
    virtual int32_t SetBitmap(const void* bitMap, uint8_t pictureId, const void* colorKey, float left, float top,
                              float right, float bottom) = 0;
    virtual int32_t SetText(uint8_t textId, const uint8_t* text, int32_t textLength, uint32_t textColorRef,
                            uint32_t backgroundColorRef, float left, float top, float right, float bottom) = 0;
    virtual int32_t SetStartImage(uint32_t streamId, const VideoFrame& videoFrame) = 0;
    virtual int32_t SetTimeoutImage(uint32_t streamId, const VideoFrame& videoFrame, uint32_t timeout) = 0;
    virtual int32_t MirrorRenderStream(int32_t renderId, bool enable, bool mirrorXAxis, bool mirrorYAxis) = 0;
    virtual int32_t RotateRenderStream(int32_t streamId, uint32_t rotation) = 0;
    // The change applies from the picture with RTP time stamp timeStamp on.
    virtual int32_t RotateRenderStream(int32_t streamId, uint32_t rotation, uint32_t timeStamp, bool mirrorFlag,
                                       bool auxFlag) = 0;
    virtual uint32_t RenderStreamRotation(int32_t streamId) = 0;
    virtual int32_t RegisterRenderObserver(int32_t streamId, ViERenderObserver* observer) = 0;
    virtual int32_t DeregisterRenderObserver(int32_t streamId) = 0;
    virtual int32_t SetRenderUniqueId(int32_t streamId, const char* uniqueId) = 0;

protected:
    ~VideoRender() override {}
};

} // namespace ruvedor
