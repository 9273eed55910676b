// The ViERender sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces): renderers on channels (ids 1-255) and on the
// input manager's frame providers (capture devices, file players), drawn
// through render modules shared per window or handed to an ExternalRenderer.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VideoEngine;
class VideoRender;
class ViERenderObserver;

// Receives every frame of one renderer converted to the format asked for.
// Called on the render module's stream thread.
class ExternalRenderer {
public:
    // Before the first frame and whenever the frame size changes.
    virtual int FrameSizeChange(unsigned int width, unsigned int height, unsigned int number_of_streams) = 0;
    virtual int DeliverRawFrame(unsigned char* buffer, int buffer_size, unsigned int time_stamp,
                                int64_t render_time) = 0;

protected:
    virtual ~ExternalRenderer() {}
};

class ViERender {
public:
    // Null for a null engine; otherwise one more reference.
    static ViERender* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // A module of the caller's, used for renderers on its window. Not owned.
    virtual int RegisterVideoRenderModule(VideoRender& render_module) = 0;
    virtual int DeRegisterVideoRenderModule(VideoRender& render_module) = 0;
    // The window is an opaque cookie: compared, never dereferenced.
    virtual int AddRenderer(int render_id, void* window, unsigned int z_order, float left, float top, float right,
                            float bottom) = 0;
    virtual int RemoveRenderer(int render_id) = 0;
    virtual int StartRender(int render_id) = 0;
    virtual int StopRender(int render_id) = 0;
    virtual int ConfigureRender(int render_id, unsigned int z_order, float left, float top, float right,
                                float bottom) = 0;
    virtual int MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis) = 0;
    virtual int RotateRenderStream(int render_id, int rotation) = 0;
    virtual int RenderStreamRotation(int render_id) = 0;
    // Formats 0-3 and 5-9 of RawVideoType; the renderer is not owned.
    virtual int AddRenderer(int render_id, RawVideoType video_input_format, ExternalRenderer* renderer) = 0;
    virtual int RegisterRenderObserver(int render_id, ViERenderObserver& observer) = 0;
    virtual int DeregisterRenderObserver(int render_id) = 0;
    // 1 when a renderer has the id, else 0.
    virtual int RenderIsExisted(int render_id) = 0;
    virtual int SetRenderUniqueId(int render_id, const char* unique_id) = 0;

protected:
    ViERender() {}
    virtual ~ViERender() {}
};

} // namespace ruvedor
