// The engine's ViERender sub-interface: finds the source of a render id (a
// channel for 1-255, else a frame provider of the input manager), adds the
// renderer to the render manager and registers it with the source.
//
// Threads: callers' threads; lookups hold the render manager's scoped
// accessor, never together with another manager's.
#pragma once

#include "video_engine/include/vie_render.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEFrameProviderBase;
class ViERenderer;

class ViERenderImpl : public ViEInterfaceImpl<ViERender> {
public:
    int RegisterVideoRenderModule(VideoRender& render_module) override;
    int DeRegisterVideoRenderModule(VideoRender& render_module) override;
    int AddRenderer(int render_id, void* window, unsigned int z_order, float left, float top, float right,
                    float bottom) override;
    int RemoveRenderer(int render_id) override;
    int StartRender(int render_id) override;
    int StopRender(int render_id) override;
    int ConfigureRender(int render_id, unsigned int z_order, float left, float top, float right,
                        float bottom) override;
    int MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis) override;
    int RotateRenderStream(int render_id, int rotation) override;
    int RenderStreamRotation(int render_id) override;
    int AddRenderer(int render_id, RawVideoType video_input_format, ExternalRenderer* renderer) override;
    int RegisterRenderObserver(int render_id, ViERenderObserver& observer) override;
    int DeregisterRenderObserver(int render_id) override;
    int RenderIsExisted(int render_id) override;
    int SetRenderUniqueId(int render_id, const char* unique_id) override;

protected:
    explicit ViERenderImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViERenderImpl", {"ViERender::Release()", "ViERender release too many times", "ViERender reference count: %d", false})
    {
    }

private:
    int TraceId(int id = -1) const;
    // -1 when a renderer has the id already (21201) or no source has it (21200).
    int CheckNewRenderer(const char* op, int render_id);
    // Registers with the source of the id; -1 (21200) when it is gone.
    int RegisterWithSource(const char* op, int render_id, ViERenderer* renderer);
    // `body` (renderer) under the render manager's accessor; -1 (21200) for
    // an unknown id. `text` is the missing-renderer trace.
    template <typename Op>
    int OnRenderer(const char* op, int render_id, Op body,
                   const char* text = "%s: No renderer with render_id %d exist.");
};

} // namespace ruvedor
