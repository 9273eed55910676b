/*
 * Passes frames from a source to one stream of a render module and forwards control calls to that
 * module under the renderer's id. A frame enters at DeliverFrame and goes to the callback the
 * module returned from Init. For an external renderer, SetExternalRenderer gives the module a
 * converter, whose RenderFrame turns the I420 frame into the chosen format and hands it to the
 * caller's object. The renderer's lifetime is tied to its stream: creation fails without one, and
 * destruction deletes it. When the source goes away, the renderer has the render manager remove
 * it.
 */
#include "video_engine/vie_renderer.h"

#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_render_manager.h"

namespace ruvedor {

namespace {

// Capture devices rotate by the second angle the provider reports.
bool IsCaptureRenderId(int32_t id) { return id > kViECaptureIdBase && id < kViECaptureNameIdMax; }

} // namespace

// Replaces target and format together, but keeps the last announced size, so a new target hears
// FrameSizeChange only when a frame differs from that size.
int ViEExternalRendererImpl::SetViEExternalRenderer(ExternalRenderer* external_renderer,
                                                    RawVideoType video_input_format)
{
    external_renderer_ = external_renderer;
    external_renderer_format_ = video_input_format;
    return 0;
}

// Checks the sizes, converts if needed, announces a changed size and then delivers. A failure in
// any earlier step returns -1 before the external renderer is called.
int32_t ViEExternalRendererImpl::RenderFrame(uint32_t stream_id, VideoFrame& video_frame)
{
    const VideoType type = external_renderer_format_ == kVideoI420
                               ? kI420
                               : RawVideoTypeToCommonVideoVideoType(external_renderer_format_);
    const int width = static_cast<int>(video_frame.width);
    const int height = static_cast<int>(video_frame.height);
    // Size of the output, not of the input: a 640x480 frame takes 614400 bytes as RGB565 but
    // 460800 as I420. Zero or less means the format or dimensions cannot be used.
    const int need = CalcBufferSize(type, width, height);
    if (need <= 0 || !external_renderer_)
        return -1;
    // A frame shorter than its size claims would be over-read by the converters.
    if (video_frame.length < static_cast<uint32_t>(CalcBufferSize(kI420, width, height)))
        return -1;
    converted_frame_.VerifyAndAllocate(static_cast<uint32_t>(need));
    if (!converted_frame_.buffer)
        return -1;

    VideoFrame* out = &converted_frame_;
    int result = 0;
    switch (external_renderer_format_) {
    case kVideoI420:
        // I420 needs no conversion, so the receiver gets the incoming frame's own buffer, length
        // and times.
        out = &video_frame;
        break;
    case kVideoRGB565:
        result = ConvertI420ToRGB565(video_frame.buffer, converted_frame_.buffer, width, height);
        break;
    case kVideoARGB4444:
        result = ConvertI420ToARGB4444(video_frame.buffer, converted_frame_.buffer, width, height, 0);
        break;
    case kVideoARGB1555:
        result = ConvertI420ToARGB1555(video_frame.buffer, converted_frame_.buffer, width, height, 0);
        break;
    case kVideoYV12:
    case kVideoYUY2:
    case kVideoUYVY:
    case kVideoARGB:
    case kVideoRGB24:
        // These formats share the generic converter, which picks the layout from the mapped type;
        // the source stride equals the width because the rows are packed.
        result = ConvertFromI420(video_frame.buffer, width, type, 0, width, height, converted_frame_.buffer);
        break;
    default:
        return -1;
    }
    if (result < 0)
        return -1;
    if (out == &converted_frame_) {
        // The buffer may be larger than this frame needs, so the length must be set to the
        // converted size. The times are carried over because delivery reads them from the output
        // frame.
        converted_frame_.length = static_cast<uint32_t>(need);
        converted_frame_.timeStamp = video_frame.timeStamp;
        converted_frame_.renderTimeMs = video_frame.renderTimeMs;
    }
    // The stored size starts at 0x0, so the first delivered frame announces its dimensions. The
    // announcement comes before the frame so that the receiver can prepare for the new size.
    if (external_renderer_width_ != video_frame.width || external_renderer_height_ != video_frame.height) {
        external_renderer_width_ = video_frame.width;
        external_renderer_height_ = video_frame.height;
        external_renderer_->FrameSizeChange(external_renderer_width_, external_renderer_height_, stream_id);
    }
    external_renderer_->DeliverRawFrame(out->buffer, static_cast<int>(out->length), out->timeStamp,
                                        out->renderTimeMs);
    return 0;
}

ViERenderer* ViERenderer::CreateViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
                                            ViERenderManager& render_manager, uint32_t z_order, float left,
                                            float top, float right, float bottom)
{
    // Built in two steps because the constructor cannot report a refused stream. After a failed
    // Init the delete is harmless to the module: render_callback_ is null, so the destructor
    // removes no stream.
    auto* renderer = new ViERenderer(render_id, engine_id, render_module, render_manager);
    if (!renderer->Init(z_order, left, top, right, bottom)) {
        delete renderer;
        return nullptr;
    }
    return renderer;
}

ViERenderer::ViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
                         ViERenderManager& render_manager)
    : render_id_(render_id), engine_id_(engine_id), render_module_(render_module), render_manager_(render_manager)
{
}

// The returned callback is both the target for later frames and the mark that a stream exists to
// be deleted.
bool ViERenderer::Init(uint32_t z_order, float left, float top, float right, float bottom)
{
    render_callback_ = render_module_.AddIncomingRenderStream(static_cast<uint32_t>(render_id_), z_order, left, top,
                                                               right, bottom);
    return render_callback_ != nullptr;
}

// The stream is deleted in the destructor body, while incoming_external_callback_ still exists;
// the module may have been given that member's address.
ViERenderer::~ViERenderer()
{
    if (render_callback_)
        render_module_.DeleteIncomingRenderStream(static_cast<uint32_t>(render_id_));
}

int32_t ViERenderer::StartRender() { return render_module_.StartRender(static_cast<uint32_t>(render_id_)); }

int32_t ViERenderer::StopRender() { return render_module_.StopRender(static_cast<uint32_t>(render_id_)); }

// Uses the id passed in rather than render_id_, as do EnableMirroring and SetExternalRenderer, so
// the caller must pass the id of this renderer's stream.
int32_t ViERenderer::GetLastRenderedFrame(int32_t render_id, VideoFrame& video_frame)
{
    return render_module_.GetLastRenderedFrame(static_cast<uint32_t>(render_id), video_frame);
}

int32_t ViERenderer::ConfigureRenderer(uint32_t z_order, float left, float top, float right, float bottom)
{
    return render_module_.ConfigureRenderer(static_cast<uint32_t>(render_id_), z_order, left, top, right, bottom);
}

int32_t ViERenderer::EnableMirroring(int32_t render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis)
{
    return render_module_.MirrorRenderStream(render_id, enable, mirror_x_axis, mirror_y_axis);
}

int32_t ViERenderer::SetRotation(int32_t rotation)
{
    return render_module_.RotateRenderStream(render_id_, static_cast<uint32_t>(rotation));
}

int32_t ViERenderer::Rotation() { return static_cast<int32_t>(render_module_.RenderStreamRotation(render_id_)); }

int32_t ViERenderer::SetTimeoutImage(const VideoFrame& timeout_image, int32_t timeout_value)
{
    return render_module_.SetTimeoutImage(static_cast<uint32_t>(render_id_), timeout_image,
                                          static_cast<uint32_t>(timeout_value));
}

int32_t ViERenderer::SetRenderStartImage(const VideoFrame& start_image)
{
    return render_module_.SetStartImage(static_cast<uint32_t>(render_id_), start_image);
}

int32_t ViERenderer::SetRenderUniqueId(const char* unique_id)
{
    return render_module_.SetRenderUniqueId(render_id_, unique_id);
}

int32_t ViERenderer::RegisterRenderObserver(ViERenderObserver* observer)
{
    return render_module_.RegisterRenderObserver(render_id_, observer);
}

int32_t ViERenderer::DeregisterRenderObserver() { return render_module_.DeregisterRenderObserver(render_id_); }

int32_t ViERenderer::SetExternalRenderer(int32_t render_id, RawVideoType video_input_format,
                                         ExternalRenderer* external_renderer)
{
    // The converter gets its target and format before the module learns of it; a frame arriving in
    // between would otherwise find no target and be refused.
    incoming_external_callback_.SetViEExternalRenderer(external_renderer, video_input_format);
    return render_module_.AddExternalRenderCallback(static_cast<uint32_t>(render_id), &incoming_external_callback_);
}

// Needs no null check, since CreateViERenderer hands out only renderers whose Init obtained a
// callback. The stream's result is dropped and the source is told 0.
int ViERenderer::DeliverFrame(int, VideoFrame& video_frame, int, const uint32_t*)
{
    render_callback_->RenderFrame(static_cast<uint32_t>(render_id_), video_frame);
    return 0;
}

// Picks the angle by the kind of source: with angle 90 and second_angle 270, a capture id rotates
// by 270 and any other id by 90.
void ViERenderer::InformRotateAngle(int, int angle, int second_angle, bool mirror, uint32_t time_ms)
{
    const int use = IsCaptureRenderId(render_id_) ? second_angle : angle;
    render_module_.RotateRenderStream(render_id_, static_cast<uint32_t>(use), time_ms, mirror, false);
}

void ViERenderer::ProviderDestroyed(int id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, render_id_), "%s(id: %d)", __func__, id);
    // This deletes the current object through the manager's map, so no member may be touched after
    // the call.
    render_manager_.RemoveRenderStream(render_id_);
}

} // namespace ruvedor
