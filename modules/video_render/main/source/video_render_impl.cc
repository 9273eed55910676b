#include "modules/video_render/main/source/video_render_impl.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VideoRender* VideoRender::CreateVideoRender(int32_t id, void* window, bool fullscreen,
                                            VideoRenderType videoRenderType)
{
    if (videoRenderType == kRenderDefault)
        videoRenderType = kRenderExternal;
    return new ModuleVideoRenderImpl(id, videoRenderType, window, fullscreen);
}

void VideoRender::DestroyVideoRender(VideoRender* module) { delete module; }

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, VideoRenderType videoRenderType, void* window,
                                             bool fullscreen)
    : id_(id),
      moduleCrit_(*CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/render")),
      window_(window)
{
    if (videoRenderType == kRenderExternal) {
        renderer_ = new VideoRenderExternalImpl(id, videoRenderType, window, fullscreen);
        renderer_->Init();
    }
}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl()
{
    // Streams first: each stops its thread, so no picture is in delivery when
    // the renderer's callbacks go.
    for (auto& [streamId, stream] : streams_)
        delete stream;
    streams_.clear();
    if (renderer_ && renderer_->RenderType() == kRenderExternal)
        delete renderer_;
    delete &moduleCrit_;
}

bool ModuleVideoRenderImpl::NoRenderer(const char* op) const
{
    if (renderer_)
        return false;
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: No renderer", op);
    return true;
}

IncomingVideoStream* ModuleVideoRenderImpl::Find(uint32_t streamId, const char* op) const
{
    auto it = streams_.find(streamId);
    if (it != streams_.end())
        return it->second;
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", op);
    return nullptr;
}

int32_t ModuleVideoRenderImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(moduleCrit_);
    id_ = id;
    if (renderer_)
        renderer_->ChangeUniqueId(id);
    return 0;
}

void* ModuleVideoRenderImpl::Window()
{
    CriticalSectionScoped lock(moduleCrit_);
    return window_;
}

VideoRenderCallback* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left,
                                                                    float top, float right, float bottom)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return nullptr;
    if (streams_.count(streamId)) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists", __func__);
        return nullptr;
    }
    VideoRenderCallback* cb = renderer_->AddIncomingRenderStream(streamId, zOrder, left, top, right, bottom);
    if (!cb) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't create incoming stream in renderer", __func__);
        return nullptr;
    }
    auto* stream = new IncomingVideoStream(id_, streamId);
    stream->SetRenderCallback(cb);
    streams_[streamId] = stream;
    return stream->ModuleCallback();
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(streamId, __func__);
    if (!stream)
        return -1;
    delete stream;
    renderer_->DeleteIncomingRenderStream(streamId);
    streams_.erase(streamId);
    return 0;
}

int32_t ModuleVideoRenderImpl::AddExternalRenderCallback(uint32_t streamId, VideoRenderCallback* renderObject)
{
    CriticalSectionScoped lock(moduleCrit_);
    IncomingVideoStream* stream = Find(streamId, __func__);
    if (!stream)
        return -1;
    return stream->SetExternalCallback(renderObject);
}

int32_t ModuleVideoRenderImpl::GetIncomingRenderStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left,
                                                                 float& top, float& right, float& bottom) const
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    return renderer_->GetIncomingRenderStreamProperties(streamId, zOrder, left, top, right, bottom);
}

uint32_t ModuleVideoRenderImpl::GetIncomingFrameRate(uint32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    IncomingVideoStream* stream = Find(streamId, __func__);
    return stream ? stream->IncomingRate() : 0;
}

uint32_t ModuleVideoRenderImpl::GetNumIncomingRenderStreams() const
{
    CriticalSectionScoped lock(moduleCrit_);
    return static_cast<uint32_t>(streams_.size());
}

bool ModuleVideoRenderImpl::HasIncomingRenderStream(uint32_t streamId) const
{
    CriticalSectionScoped lock(moduleCrit_);
    return streams_.count(streamId) != 0;
}

int32_t ModuleVideoRenderImpl::GetLastRenderedFrame(uint32_t streamId, VideoFrame& frame) const
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(streamId, __func__);
    return stream ? stream->GetLastRenderedFrame(frame) : 0;
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    auto it = streams_.find(streamId);
    if (it == streams_.end() || it->second->Start() == -1)
        return -1;
    return renderer_->StartRender() == -1 ? -1 : 0;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (!renderer_) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%d): No renderer", __func__, static_cast<int>(streamId));
        return -1;
    }
    auto it = streams_.find(streamId);
    if (it == streams_.end() || it->second->Stop() == -1)
        return -1;
    return 0;
}

int32_t ModuleVideoRenderImpl::ResetRender()
{
    CriticalSectionScoped lock(moduleCrit_);
    int32_t r = 0;
    for (auto& [streamId, stream] : streams_)
        if (stream->Reset() == -1)
            r = -1;
    return r;
}

uint32_t ModuleVideoRenderImpl::PreferredVideoType() const
{
    CriticalSectionScoped lock(moduleCrit_);
    return renderer_ ? renderer_->PerferedVideoType() : 0;
}

bool ModuleVideoRenderImpl::IsFullScreen()
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return false;
    return renderer_->FullScreen();
}

int32_t ModuleVideoRenderImpl::GetScreenResolution(uint32_t& screenWidth, uint32_t& screenHeight) const
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    return renderer_->GetScreenResolution(screenWidth, screenHeight);
}

uint32_t ModuleVideoRenderImpl::RenderFrameRate(uint32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    return renderer_->RenderFrameRate(streamId);
}

int32_t ModuleVideoRenderImpl::SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    return renderer_->SetStreamCropping(streamId, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::ConfigureRenderer(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                 float right, float bottom)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    return renderer_->ConfigureRenderer(streamId, zOrder, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetTransparentBackground(bool enable)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    return renderer_->SetTransparentBackground(enable);
}

int32_t ModuleVideoRenderImpl::SetBitmap(const void* bitMap, uint8_t pictureId, const void* colorKey, float left,
                                         float top, float right, float bottom)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    return renderer_->SetBitmap(bitMap, pictureId, colorKey, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetText(uint8_t textId, const uint8_t* text, int32_t textLength, uint32_t textColorRef,
                                       uint32_t backgroundColorRef, float left, float top, float right, float bottom)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    return renderer_->SetText(textId, text, textLength, textColorRef, backgroundColorRef, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetStartImage(uint32_t streamId, const VideoFrame& videoFrame)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(streamId, __func__);
    return stream ? stream->SetStartImage(videoFrame) : -1;
}

int32_t ModuleVideoRenderImpl::SetTimeoutImage(uint32_t streamId, const VideoFrame& videoFrame, uint32_t timeout)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(streamId, __func__);
    return stream ? stream->SetTimeoutImage(videoFrame, timeout) : -1;
}

int32_t ModuleVideoRenderImpl::MirrorRenderStream(int32_t renderId, bool, bool mirrorXAxis, bool mirrorYAxis)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(renderId), __func__);
    return stream ? stream->SetMirroring(mirrorXAxis, mirrorYAxis) : 0;
}

int32_t ModuleVideoRenderImpl::RotateRenderStream(int32_t streamId, uint32_t rotation)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->SetRotation(rotation) : 0;
}

int32_t ModuleVideoRenderImpl::RotateRenderStream(int32_t streamId, uint32_t rotation, uint32_t timeStamp,
                                                  bool mirrorFlag, bool auxFlag)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->SetRotation(rotation, timeStamp, mirrorFlag, auxFlag) : 0;
}

uint32_t ModuleVideoRenderImpl::RenderStreamRotation(int32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->Rotation() : 0;
}

int32_t ModuleVideoRenderImpl::RegisterRenderObserver(int32_t streamId, ViERenderObserver* observer)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->RegisterRenderObserver(observer) : 0;
}

int32_t ModuleVideoRenderImpl::DeregisterRenderObserver(int32_t streamId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return 0;
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->RegisterRenderObserver(nullptr) : 0;
}

int32_t ModuleVideoRenderImpl::SetRenderUniqueId(int32_t streamId, const char* uniqueId)
{
    CriticalSectionScoped lock(moduleCrit_);
    if (NoRenderer(__func__))
        return -1;
    if (!uniqueId) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: No Unique Id", __func__);
        return -1;
    }
    IncomingVideoStream* stream = Find(static_cast<uint32_t>(streamId), __func__);
    if (!stream)
        return -1;
    stream->SetRenderUniqueId(uniqueId);
    return 0;
}

} // namespace ruvedor
