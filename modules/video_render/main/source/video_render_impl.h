// The render module: the external renderer and one incoming stream per id.
// The module lock guards the stream table and the renderer; calls into a
// stream are made after releasing it, since they may wait for a delivery
// whose callback calls back into the module (StopRender of its own stream).
#pragma once

#include <map>
#include <memory>

#include "modules/video_render/main/source/incoming_video_stream.h"
#include "modules/video_render/main/source/video_render_external_impl.h"

namespace ruvedor {

class ModuleVideoRenderImpl : public VideoRender {
public:
    ModuleVideoRenderImpl(int32_t id, VideoRenderType videoRenderType, void* window, bool fullscreen);
    ~ModuleVideoRenderImpl() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override { return 50; }
    int32_t Process() override { return 0; }

    void* Window() override;
    int32_t ChangeWindow(void*) override { return -1; }
    VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                 float right, float bottom) override;
    int32_t DeleteIncomingRenderStream(uint32_t streamId) override;
    int32_t AddExternalRenderCallback(uint32_t streamId, VideoRenderCallback* renderObject) override;
    int32_t GetIncomingRenderStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top,
                                              float& right, float& bottom) const override;
    uint32_t GetIncomingFrameRate(uint32_t streamId) override;
    uint32_t GetNumIncomingRenderStreams() const override;
    bool HasIncomingRenderStream(uint32_t streamId) const override;
    int32_t RegisterRawFrameCallback(uint32_t, VideoRenderCallback*) override { return -1; }
    int32_t GetLastRenderedFrame(uint32_t streamId, VideoFrame& frame) const override;
    int32_t StartRender(uint32_t streamId) override;
    int32_t StopRender(uint32_t streamId) override;
    int32_t ResetRender() override;
    uint32_t PreferredVideoType() const override;
    bool IsFullScreen() override;
    int32_t GetScreenResolution(uint32_t& screenWidth, uint32_t& screenHeight) const override;
    uint32_t RenderFrameRate(uint32_t streamId) override;
    int32_t SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom) override;
    int32_t ConfigureRenderer(uint32_t streamId, uint32_t zOrder, float left, float top, float right,
                              float bottom) override;
    int32_t SetTransparentBackground(bool enable) override;
    int32_t FullScreenRender(void*, bool) override { return -1; }
    int32_t SetBitmap(const void* bitMap, uint8_t pictureId, const void* colorKey, float left, float top,
                      float right, float bottom) override;
    int32_t SetText(uint8_t textId, const uint8_t* text, int32_t textLength, uint32_t textColorRef,
                    uint32_t backgroundColorRef, float left, float top, float right, float bottom) override;
    int32_t SetStartImage(uint32_t streamId, const VideoFrame& videoFrame) override;
    int32_t SetTimeoutImage(uint32_t streamId, const VideoFrame& videoFrame, uint32_t timeout) override;
    int32_t MirrorRenderStream(int32_t renderId, bool enable, bool mirrorXAxis, bool mirrorYAxis) override;
    int32_t RotateRenderStream(int32_t streamId, uint32_t rotation) override;
    int32_t RotateRenderStream(int32_t streamId, uint32_t rotation, uint32_t timeStamp, bool mirrorFlag,
                               bool auxFlag) override;
    uint32_t RenderStreamRotation(int32_t streamId) override;
    int32_t RegisterRenderObserver(int32_t streamId, ViERenderObserver* observer) override;
    int32_t DeregisterRenderObserver(int32_t streamId) override;
    int32_t SetRenderUniqueId(int32_t streamId, const char* uniqueId) override;

private:
    // The stream of the id (looked up under the module lock, kept alive by
    // the answer), or null after the error trace "<op>: stream doesn't exist"
    // when op is given.
    std::shared_ptr<IncomingVideoStream> Find(uint32_t streamId, const char* op) const;
    bool NoRenderer(const char* op) const;

    int32_t id_;
    CriticalSectionWrapper& moduleCrit_;
    void* window_;
    VideoRenderExternalImpl* renderer_ = nullptr;
    std::map<uint32_t, std::shared_ptr<IncomingVideoStream>> streams_;
};

} // namespace ruvedor
