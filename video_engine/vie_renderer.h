// One renderer per render id: the frame callback a source (channel, capture
// device, file player) delivers to, forwarding each frame to its incoming
// stream of a render module, or through ViEExternalRendererImpl converted to
// a caller's ExternalRenderer.
//
// Threads: frames arrive on the source's thread and go straight to the
// module's stream; the external renderer is called on the stream's thread.
// The setters are single calls on the module, which serialises them.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "modules/video_render/main/interface/video_render.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class ViERenderManager;

// Converts each frame of a stream to the caller's format.
class ViEExternalRendererImpl : public VideoRenderCallback {
public:
    ViEExternalRendererImpl() = default;
    ~ViEExternalRendererImpl() override = default;

    int SetViEExternalRenderer(ExternalRenderer* external_renderer, RawVideoType video_input_format);
    int32_t SetMirroring(bool, bool) override { return -1; }
    int32_t SetRotation(uint32_t) override { return -1; }
    void SetRenderUniqueId(const char*) override {}
    // -1 when the format has no buffer size for the frame; else 0.
    int32_t RenderFrame(uint32_t stream_id, VideoFrame& video_frame) override;

private:
    ExternalRenderer* external_renderer_ = nullptr;
    RawVideoType external_renderer_format_ = kVideoUnknown;
    uint32_t external_renderer_width_ = 0;
    uint32_t external_renderer_height_ = 0;
    VideoFrame converted_frame_;   // kept at the largest size needed so far
};

class ViERenderer : public ViEFrameCallback {
public:
    // Null when the module gives no incoming stream for the id.
    static ViERenderer* CreateViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
                                          ViERenderManager& render_manager, uint32_t z_order, float left, float top,
                                          float right, float bottom);
    ~ViERenderer() override;

    int32_t StartRender();
    int32_t StopRender();
    int32_t GetLastRenderedFrame(int32_t render_id, VideoFrame& video_frame);
    int32_t ConfigureRenderer(uint32_t z_order, float left, float top, float right, float bottom);
    int32_t EnableMirroring(int32_t render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis);
    int32_t SetRotation(int32_t rotation);
    int32_t Rotation();
    int32_t SetTimeoutImage(const VideoFrame& timeout_image, int32_t timeout_value);
    int32_t SetRenderStartImage(const VideoFrame& start_image);
    int32_t SetRenderUniqueId(const char* unique_id);
    int32_t RegisterRenderObserver(ViERenderObserver* observer);
    int32_t DeregisterRenderObserver();
    int32_t SetExternalRenderer(int32_t render_id, RawVideoType video_input_format,
                                ExternalRenderer* external_renderer);
    VideoRender& RenderModule() { return render_module_; }

    // ViEFrameCallback.
    int DeliverFrame(int id, VideoFrame& video_frame, int num_csrcs, const uint32_t* csrcs) override;
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int id, int angle, int second_angle, bool mirror, uint32_t time_ms) override;
    void ProviderDestroyed(int id) override;

private:
    ViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module, ViERenderManager& render_manager);
    bool Init(uint32_t z_order, float left, float top, float right, float bottom);

    const int32_t render_id_;
    const int32_t engine_id_;
    VideoRender& render_module_;
    ViERenderManager& render_manager_;
    VideoRenderCallback* render_callback_ = nullptr;
    ViEExternalRendererImpl incoming_external_callback_;
};

} // namespace ruvedor
