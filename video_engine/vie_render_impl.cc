/*
 * Turns public render calls into work on three managers: the render manager holds the streams,
 * while the channel and input managers hold the frame sources. One render id names both a stream
 * and its source, and its range decides which manager is asked for the source. Adding checks the
 * id, creates the stream and then connects the renderer to the source; removing starts from the
 * source side. Operations on an existing stream, such as StartRender, go through OnRenderer, which
 * looks up the renderer and runs a small function on it.
 */
#include "video_engine/vie_render_impl.h"

#include "modules/video_render/main/interface/video_render.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_input_manager.h"
#include "video_engine/vie_render_manager.h"
#include "video_engine/vie_renderer.h"

namespace ruvedor {

namespace {

// Decides where a render id's frames come from: 255 is looked up in the channel manager, 0 and 256
// in the input manager.
bool IsChannelRenderId(int id) { return id >= 1 && id <= 255; }

// Allows the values 0 to 9 except kVideoIYUV. An enum argument can carry a number that has no
// name, hence the range test.
bool AcceptedExternalFormat(RawVideoType format) { return format >= 0 && format <= 9 && format != kVideoIYUV; }

} // namespace

int ViERenderImpl::TraceId(int id) const { return ViEId(shared_data_->instance_id(), id); }

// Runs body while rs is still in scope, so the lookup and the operation share one accessor. text
// is a format string that receives op and then render_id, so a replacement needs %s followed by
// %d. The result of body is returned unchanged; the last error is set here only for an unknown id,
// and body must record its own failures.
template <typename Op>
int ViERenderImpl::OnRenderer(const char* op, int render_id, Op body, const char* text)
{
    ViERenderManagerScoped rs(*shared_data_->render_manager());
    ViERenderer* renderer = rs.Renderer(render_id);
    if (!renderer) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), text, op, render_id);
        shared_data_->SetLastError(kViERenderInvalidRenderId);
        return -1;
    }
    return body(*renderer);
}

// Any nonzero answer from the manager becomes kViERenderUnknownError, so the caller cannot tell
// one reason from another.
int ViERenderImpl::RegisterVideoRenderModule(VideoRender& render_module)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s (&render_module: %p)", __func__,
               static_cast<void*>(&render_module));
    if (shared_data_->render_manager()->RegisterVideoRenderModule(render_module) != 0) {
        shared_data_->SetLastError(kViERenderUnknownError);
        return -1;
    }
    return 0;
}

int ViERenderImpl::DeRegisterVideoRenderModule(VideoRender& render_module)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s (&render_module: %p)", __func__,
               static_cast<void*>(&render_module));
    if (shared_data_->render_manager()->DeRegisterVideoRenderModule(render_module) != 0) {
        shared_data_->SetLastError(kViERenderUnknownError);
        return -1;
    }
    return 0;
}

// Both AddRenderer forms run this before creating a stream. It returns 0 only when the id is free
// and its source exists, with a different error for each failure. Nothing is held afterwards, so
// the answer can be outdated by the time the stream is made; RegisterWithSource therefore looks
// the source up again.
int ViERenderImpl::CheckNewRenderer(const char* op, int render_id)
{
    {
        // This block closes the render accessor before a channel or input accessor is opened.
        ViERenderManagerScoped rs(*shared_data_->render_manager());
        if (rs.Renderer(render_id)) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), "%s - Renderer already exist %d.", op,
                       render_id);
            shared_data_->SetLastError(kViERenderAlreadyExists);
            return -1;
        }
    }
    bool found = false;
    if (IsChannelRenderId(render_id)) {
        ViEChannelManagerScoped cm(*shared_data_->channel_manager());
        found = cm.Channel(render_id) != nullptr;
    } else {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        found = is.FrameProvider(render_id) != nullptr;
    }
    if (!found) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), "%s: FrameProvider id %d doesn't exist", op,
                   render_id);
        shared_data_->SetLastError(kViERenderInvalidRenderId);
        return -1;
    }
    return 0;
}

// The last step of adding a renderer, which connects the source to it. When the source is found,
// its own result is returned as it is, and no last error is set here for a refusal.
int ViERenderImpl::RegisterWithSource(const char* op, int render_id, ViERenderer* renderer)
{
    ViEFrameProviderBase* provider = nullptr;
    if (IsChannelRenderId(render_id)) {
        // The provider is used only while the accessor it came from is in scope, so the
        // registration is made inside each branch rather than after both.
        ViEChannelManagerScoped cm(*shared_data_->channel_manager());
        provider = cm.Channel(render_id);
        if (provider)
            return provider->RegisterFrameCallback(render_id, renderer);
    } else {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        provider = is.FrameProvider(render_id);
        if (provider)
            return provider->RegisterFrameCallback(render_id, renderer);
    }
    // The source went away between the check and now; its stream stays
    // until RemoveRenderer, as after a refused registration.
    Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), "%s: FrameProvider id %d doesn't exist", op, render_id);
    shared_data_->SetLastError(kViERenderInvalidRenderId);
    return -1;
}

int ViERenderImpl::AddRenderer(int render_id, void* window, unsigned int z_order, float left, float top,
                               float right, float bottom)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(render_id),
               "%s (render_id: %d,  window: 0x%p, z_order: %u, left: %f, top: %f, right: %f, bottom: %f)", __func__,
               render_id, window, z_order, static_cast<double>(left), static_cast<double>(top),
               static_cast<double>(right), static_cast<double>(bottom));
    if (!shared_data_->CheckInitialized(__func__, TraceId()))
        return -1;
    if (CheckNewRenderer(__func__, render_id) != 0)
        return -1;
    // The stream has to exist before the source is connected, because the source is given the
    // renderer pointer returned here.
    ViERenderer* renderer = shared_data_->render_manager()->AddRenderStream(render_id, window, z_order, left, top,
                                                                            right, bottom);
    if (!renderer) {
        shared_data_->SetLastError(kViERenderUnknownError);
        return -1;
    }
    return RegisterWithSource(__func__, render_id, renderer);
}

int ViERenderImpl::AddRenderer(int render_id, RawVideoType video_input_format, ExternalRenderer* external_renderer)
{
    // Tested before anything else, so an unsupported format is reported as such even when the
    // engine is not initialized, and no stream is created for it.
    if (!AcceptedExternalFormat(video_input_format)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), "%s: Unsupported video frame format requested",
                   __func__);
        shared_data_->SetLastError(kViERenderInvalidFrameFormat);
        return -1;
    }
    if (!shared_data_->CheckInitialized(__func__, TraceId()))
        return -1;
    if (CheckNewRenderer(__func__, render_id) != 0)
        return -1;
    // The frames go to the external renderer, so the stream gets no window, z-order 0 and the
    // rectangle from 0,0 to 1,1.
    ViERenderer* renderer =
        shared_data_->render_manager()->AddRenderStream(render_id, nullptr, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    // The || stops at a null renderer, so SetExternalRenderer is called only on an existing one.
    // It runs before RegisterWithSource so that the external renderer is in place before the
    // source can deliver a frame.
    if (!renderer || renderer->SetExternalRenderer(render_id, video_input_format, external_renderer) != 0) {
        shared_data_->SetLastError(kViERenderUnknownError);
        return -1;
    }
    return RegisterWithSource(__func__, render_id, renderer);
}

// Disconnects the source first and removes the stream second; in the opposite order the source
// could still deliver frames to a renderer whose stream is gone.
int ViERenderImpl::RemoveRenderer(int render_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(render_id), "%s(render_id: %d)", __func__, render_id);
    if (!shared_data_->CheckInitialized(__func__, TraceId()))
        return -1;
    ViERenderer* renderer = nullptr;
    {
        ViERenderManagerScoped rs(*shared_data_->render_manager());
        renderer = rs.Renderer(render_id);
        if (!renderer) {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(render_id), "%s No render exist with render_id: %d",
                       __func__, render_id);
            shared_data_->SetLastError(kViERenderInvalidRenderId);
            return -1;
        }
        // The accessor ends here: two managers are never held at once.
    }
    // Must split the ids exactly as RegisterWithSource does, or the callback would be looked for
    // at the wrong source.
    if (IsChannelRenderId(render_id)) {
        ViEChannelManagerScoped cm(*shared_data_->channel_manager());
        ViEChannel* channel = cm.Channel(render_id);
        if (!channel) {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(render_id), "%s: no channel with id %d exists ",
                       __func__, render_id);
            shared_data_->SetLastError(kViERenderInvalidRenderId);
            return -1;
        }
        // The source identifies the callback by the renderer pointer, which is why the renderer
        // was looked up first.
        channel->DeregisterFrameCallback(renderer);
    } else {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        ViEFrameProviderBase* provider = is.FrameProvider(render_id);
        if (!provider) {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(render_id), "%s: no provider with id %d exists ",
                       __func__, render_id);
            shared_data_->SetLastError(kViERenderInvalidRenderId);
            return -1;
        }
        provider->DeregisterFrameCallback(renderer);
    }
    if (shared_data_->render_manager()->RemoveRenderStream(render_id) != 0) {
        shared_data_->SetLastError(kViERenderUnknownError);
        return -1;
    }
    return 0;
}

// Passes its own message for a missing renderer, where the calls below leave that argument out.
int ViERenderImpl::StartRender(int render_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(render_id), "%s(channel: %d)", __func__, render_id);
    return OnRenderer(
        __func__, render_id,
        [&](ViERenderer& r) {
            // Keeps two failures apart: kViERenderInvalidRenderId means there is no such stream,
            // kViERenderUnknownError that the renderer refused.
            if (r.StartRender() != 0) {
                shared_data_->SetLastError(kViERenderUnknownError);
                return -1;
            }
            return 0;
        },
        "%s: No renderer with render Id %d exist.");
}

// Acts on the renderer alone; the stream entry and the source's callback are not touched here,
// unlike in RemoveRenderer.
int ViERenderImpl::StopRender(int render_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(render_id), "%s(channel: %d)", __func__, render_id);
    return OnRenderer(__func__, render_id, [&](ViERenderer& r) {
        if (r.StopRender() != 0) {
            shared_data_->SetLastError(kViERenderUnknownError);
            return -1;
        }
        return 0;
    });
}

// The z-order and rectangle are passed on as given; it is the renderer's refusal that becomes -1.
int ViERenderImpl::ConfigureRender(int render_id, unsigned int z_order, float left, float top, float right,
                                   float bottom)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(render_id), "%s(channel: %d)", __func__, render_id);
    return OnRenderer(__func__, render_id, [&](ViERenderer& r) {
        if (r.ConfigureRenderer(z_order, left, top, right, bottom) != 0) {
            shared_data_->SetLastError(kViERenderUnknownError);
            return -1;
        }
        return 0;
    });
}

// Switching mirroring off takes the same path with enable false, and both axis flags are still
// handed over.
int ViERenderImpl::MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis)
{
    return OnRenderer(__func__, render_id, [&](ViERenderer& r) {
        if (r.EnableMirroring(render_id, enable, mirror_x_axis, mirror_y_axis) != 0) {
            shared_data_->SetLastError(kViERenderUnknownError);
            return -1;
        }
        return 0;
    });
}

int ViERenderImpl::RotateRenderStream(int render_id, int rotation)
{
    return OnRenderer(__func__, render_id, [&](ViERenderer& r) {
        if (r.SetRotation(rotation) != 0) {
            shared_data_->SetLastError(kViERenderUnknownError);
            return -1;
        }
        return 0;
    });
}

// The rotation itself is the return value, so 0 is an ordinary answer here and not a sign of
// success; an unknown id gives -1.
int ViERenderImpl::RenderStreamRotation(int render_id)
{
    return OnRenderer(__func__, render_id, [&](ViERenderer& r) { return static_cast<int>(r.Rotation()); });
}

// The renderer receives the observer's address, so the observer should stay alive until it is
// deregistered. The renderer's own result is returned without setting the last error.
int ViERenderImpl::RegisterRenderObserver(int render_id, ViERenderObserver& observer)
{
    return OnRenderer(__func__, render_id,
                      [&](ViERenderer& r) { return static_cast<int>(r.RegisterRenderObserver(&observer)); });
}

int ViERenderImpl::DeregisterRenderObserver(int render_id)
{
    return OnRenderer(__func__, render_id,
                      [&](ViERenderer& r) { return static_cast<int>(r.DeregisterRenderObserver()); });
}

// Answers 1 or 0, never -1: an engine that is not initialized gives 0, just like a missing stream.
// It does its own lookup instead of using OnRenderer, because absence is a normal answer here and
// must not be recorded as an error.
int ViERenderImpl::RenderIsExisted(int render_id)
{
    if (!shared_data_->CheckInitialized(__func__, TraceId()))
        return 0;
    ViERenderManagerScoped rs(*shared_data_->render_manager());
    return rs.Renderer(render_id) ? 1 : 0;
}

int ViERenderImpl::SetRenderUniqueId(int render_id, const char* unique_id)
{
    // Null is refused before the lookup, so it yields kViEBaseInvalidArgument even for an unknown
    // id. A non-null string of length zero passes this test and goes on to the renderer.
    if (!unique_id) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(render_id), "%s: empty renderer unique name.", __func__);
        shared_data_->SetLastError(kViEBaseInvalidArgument);
        return -1;
    }
    return OnRenderer(__func__, render_id,
                      [&](ViERenderer& r) { return static_cast<int>(r.SetRenderUniqueId(unique_id)); });
}

} // namespace ruvedor
