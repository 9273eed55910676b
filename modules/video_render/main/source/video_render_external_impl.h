// The external renderer: draws nothing itself. Each stream gets a
// ZezRenderCallback that hands every due picture to the media framework
// under the render id bound to the stream.
#pragma once

#include <map>

#include "modules/video_render/main/interface/video_render.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// Passes one stream's pictures to the framework. RenderFrame runs on the
// stream's thread; the setters reach it through the stream, which serialises
// them with deliveries.
class ZezRenderCallback : public VideoRenderCallback {
public:
    explicit ZezRenderCallback(uint32_t streamId);
    ~ZezRenderCallback() override;   // tells the framework the bound id stops

    // Both axes: a half turn. One axis: mirror code 1 (y) or 2 (x).
    int32_t SetMirroring(bool mirrorXAxis, bool mirrorYAxis) override;
    int32_t SetRotation(uint32_t rotation) override;
    // Crops padding (and an odd last row or column) off in the picture's own
    // buffer and hands the picture over while a render id is bound. 0.
    int32_t RenderFrame(uint32_t streamId, VideoFrame& videoFrame) override;
    // Rebinding stops the old id first; the empty text unbinds silently; a
    // text of 1024 bytes or more is refused.
    void SetRenderUniqueId(const char* uniqueId) override;

    uint32_t Rotation() const { return rotation_; }
    uint32_t Mirror() const { return mirror_; }
    uint32_t SourceType() const { return sourceType_; }
    uint32_t StreamId() const { return streamId_; }

    enum { kRenderIdSize = 1024 };

private:
    void SendStop();

    const uint32_t streamId_;
    uint32_t rotation_ = 0;
    uint32_t mirror_ = 0;
    char renderId_[kRenderIdSize] = {};
    uint32_t sourceType_ = 0;
};

class VideoRenderExternalImpl : public VideoRenderCallback {
public:
    VideoRenderExternalImpl(int32_t id, VideoRenderType videoRenderType, void* window, bool fullscreen);
    ~VideoRenderExternalImpl() override;

    int32_t Init() { return 0; }
    int32_t ChangeUniqueId(int32_t id);
    int32_t ChangeWindow(void*) { return 0; }   // the window given at creation stays
    void* Window() const { return window_; }
    // The stream's callback (the existing one when the id is known).
    VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                 float right, float bottom);
    int32_t DeleteIncomingRenderStream(uint32_t streamId);
    int32_t GetIncomingRenderStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top,
                                              float& right, float& bottom) const;
    int32_t StartRender() { return 0; }
    int32_t StopRender() { return 0; }
    VideoRenderType RenderType() { return kRenderExternal; }
    uint32_t PerferedVideoType() { return 0; }
    bool FullScreen() { return fullscreen_; }
    int32_t GetGraphicsMemory(uint64_t& totalMemory, uint64_t& availableMemory) const;
    int32_t GetScreenResolution(uint32_t& screenWidth, uint32_t& screenHeight) const;
    uint32_t RenderFrameRate(uint32_t) { return 0; }
    int32_t SetStreamCropping(uint32_t, float, float, float, float) { return 0; }
    int32_t ConfigureRenderer(uint32_t, uint32_t, float, float, float, float) { return 0; }
    int32_t SetTransparentBackground(bool) { return 0; }
    int32_t SetText(uint8_t, const uint8_t*, int32_t, uint32_t, uint32_t, float, float, float, float) { return 0; }
    int32_t SetBitmap(const void*, uint8_t, const void*, float, float, float, float) { return 0; }

    // As a VideoRenderCallback it takes nothing.
    int32_t SetMirroring(bool, bool) override { return 0; }
    int32_t SetRotation(uint32_t) override { return 0; }
    int32_t RenderFrame(uint32_t, VideoFrame&) override { return 0; }

private:
    int32_t id_;
    CriticalSectionWrapper& critSect_;
    void* window_;
    std::map<uint32_t, ZezRenderCallback*> callbacks_;
    bool fullscreen_;
};

} // namespace ruvedor
