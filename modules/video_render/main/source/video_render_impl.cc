#include "modules/video_render/main/source/video_render_impl.h"

#include <vector>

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
        stream->Stop();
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

std::shared_ptr<IncomingVideoStream> ModuleVideoRenderImpl::Find(uint32_t streamId, const char* op) const
{
    CriticalSectionScoped lock(moduleCrit_);
    auto it = streams_.find(streamId);
    if (it != streams_.end())
        return it->second;
    if (op)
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
    if (NoRenderer(__func__))
        return nullptr;
    VideoRenderCallback* cb;
    int32_t moduleId;
    {
        CriticalSectionScoped lock(moduleCrit_);
        if (streams_.count(streamId)) {
            Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists", __func__);
            return nullptr;
        }
        cb = renderer_->AddIncomingRenderStream(streamId, zOrder, left, top, right, bottom);
        if (!cb) {
            Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't create incoming stream in renderer",
                       __func__);
            return nullptr;
        }
        moduleId = id_;
    }
    // The stream's locks are never taken under the module lock.
    auto stream = std::make_shared<IncomingVideoStream>(moduleId, streamId);
    stream->SetRenderCallback(cb);
    {
        CriticalSectionScoped lock(moduleCrit_);
        if (streams_.count(streamId)) {   // added meanwhile by another thread
            Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists", __func__);
            return nullptr;
        }
        streams_[streamId] = stream;
    }
    return stream->ModuleCallback();
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t streamId)
{
    if (NoRenderer(__func__))
        return -1;
    std::shared_ptr<IncomingVideoStream> stream;
    {
        CriticalSectionScoped lock(moduleCrit_);
        auto it = streams_.find(streamId);
        if (it == streams_.end()) {
            Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", __func__);
            return -1;
        }
        stream = std::move(it->second);
        streams_.erase(it);
    }
    // Another thread may still hold the stream (and start it again): it must
    // not reach the renderer's callback once that is gone.
    stream->Stop();
    stream->SetRenderCallback(nullptr);
    stream.reset();
    CriticalSectionScoped lock(moduleCrit_);
    renderer_->DeleteIncomingRenderStream(streamId);
    return 0;
}

int32_t ModuleVideoRenderImpl::AddExternalRenderCallback(uint32_t streamId, VideoRenderCallback* renderObject)
{
    auto stream = Find(streamId, __func__);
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
    auto stream = Find(streamId, __func__);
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
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(streamId, __func__);
    return stream ? stream->GetLastRenderedFrame(frame) : 0;
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t streamId)
{
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(streamId, nullptr);
    if (!stream || stream->Start() == -1)
        return -1;
    CriticalSectionScoped lock(moduleCrit_);
    return renderer_->StartRender() == -1 ? -1 : 0;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t streamId)
{
    if (!renderer_) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%d): No renderer", __func__, static_cast<int>(streamId));
        return -1;
    }
    auto stream = Find(streamId, nullptr);
    if (!stream || stream->Stop() == -1)
        return -1;
    return 0;
}

int32_t ModuleVideoRenderImpl::ResetRender()
{
    std::vector<std::shared_ptr<IncomingVideoStream>> streams;
    {
        CriticalSectionScoped lock(moduleCrit_);
        for (auto& [streamId, stream] : streams_)
            streams.push_back(stream);
    }
    int32_t r = 0;
    for (auto& stream : streams)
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
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(streamId, __func__);
    return stream ? stream->SetStartImage(videoFrame) : -1;
}

int32_t ModuleVideoRenderImpl::SetTimeoutImage(uint32_t streamId, const VideoFrame& videoFrame, uint32_t timeout)
{
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(streamId, __func__);
    return stream ? stream->SetTimeoutImage(videoFrame, timeout) : -1;
}

int32_t ModuleVideoRenderImpl::MirrorRenderStream(int32_t renderId, bool, bool mirrorXAxis, bool mirrorYAxis)
{
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(static_cast<uint32_t>(renderId), __func__);
    return stream ? stream->SetMirroring(mirrorXAxis, mirrorYAxis) : 0;
}

int32_t ModuleVideoRenderImpl::RotateRenderStream(int32_t streamId, uint32_t rotation)
{
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->SetRotation(rotation) : 0;
}

int32_t ModuleVideoRenderImpl::RotateRenderStream(int32_t streamId, uint32_t rotation, uint32_t timeStamp,
                                                  bool mirrorFlag, bool auxFlag)
{
    if (NoRenderer(__func__))
        return -1;
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->SetRotation(rotation, timeStamp, mirrorFlag, auxFlag) : 0;
}

uint32_t ModuleVideoRenderImpl::RenderStreamRotation(int32_t streamId)
{
    if (NoRenderer(__func__))
        return 0;
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->Rotation() : 0;
}

int32_t ModuleVideoRenderImpl::RegisterRenderObserver(int32_t streamId, ViERenderObserver* observer)
{
    if (NoRenderer(__func__))
        return 0;
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->RegisterRenderObserver(observer) : 0;
}

int32_t ModuleVideoRenderImpl::DeregisterRenderObserver(int32_t streamId)
{
    if (NoRenderer(__func__))
        return 0;
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    return stream ? stream->RegisterRenderObserver(nullptr) : 0;
}

int32_t ModuleVideoRenderImpl::SetRenderUniqueId(int32_t streamId, const char* uniqueId)
{
    if (NoRenderer(__func__))
        return -1;
    if (!uniqueId) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: No Unique Id", __func__);
        return -1;
    }
    auto stream = Find(static_cast<uint32_t>(streamId), __func__);
    if (!stream)
        return -1;
    stream->SetRenderUniqueId(uniqueId);
    return 0;
}

} // namespace ruvedor
