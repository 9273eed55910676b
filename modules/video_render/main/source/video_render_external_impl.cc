#include "modules/video_render/main/source/video_render_external_impl.h"

#include <cstdio>
#include <cstring>

#include "modules/interface/zez_video_api.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
uint32_t SourceTypeOf(uint32_t streamId)
{
    if (streamId >= 4097 && streamId <= 4106)
        return 1;   // capture device
    if (streamId >= 8193 && streamId <= 8224)
        return 2;   // file player
    return 0;       // video channel (1..320), and anything else
}
} // namespace

ZezRenderCallback::ZezRenderCallback(uint32_t streamId) : streamId_(streamId), sourceType_(SourceTypeOf(streamId)) {}

ZezRenderCallback::~ZezRenderCallback()
{
    if (renderId_[0])
        SendStop();
}

void ZezRenderCallback::SendStop()
{
    if (const ZezVideoApi* api = GetZezVideoApi())
        api->onVideoRender(renderId_, static_cast<int>(sourceType_), static_cast<int>(rotation_),
                           static_cast<int>(mirror_), nullptr, nullptr, nullptr, 0);
}

int32_t ZezRenderCallback::SetMirroring(bool mirrorXAxis, bool mirrorYAxis)
{
    if (mirrorXAxis && mirrorYAxis) {
        rotation_ = 180;
        mirror_ = 0;
    } else if (mirrorYAxis) {
        mirror_ = 1;
    } else if (mirrorXAxis) {
        mirror_ = 2;
    } else {
        mirror_ = 0;
    }
    return 0;
}

int32_t ZezRenderCallback::SetRotation(uint32_t rotation)
{
    rotation_ = rotation;
    return 0;
}

int32_t ZezRenderCallback::RenderFrame(uint32_t, VideoFrame& videoFrame)
{
    if (!videoFrame.buffer)
        return 0;
    const uint32_t fullW = videoFrame.width, fullH = videoFrame.height;
    int w = static_cast<int>((fullW > videoFrame.paddingWidth ? fullW - videoFrame.paddingWidth : 0) & ~1u);
    int h = static_cast<int>((fullH > videoFrame.paddingHeight ? fullH - videoFrame.paddingHeight : 0) & ~1u);
    if (w < 1 || h < 1)
        return 0;
    if (static_cast<uint32_t>(w) != fullW || static_cast<uint32_t>(h) != fullH) {
        int outW = 0, outH = 0;
        Qx_ConvertToI420(kI420, videoFrame.buffer, 0, 0, static_cast<int>(fullW), static_cast<int>(fullH),
                         static_cast<int>(videoFrame.length), w, h, 0, videoFrame.buffer, outW, outH);
    }
    if (renderId_[0]) {
        if (const ZezVideoApi* api = GetZezVideoApi())
            api->onVideoRender(renderId_, static_cast<int>(sourceType_), static_cast<int>(rotation_),
                               static_cast<int>(mirror_), &w, &h, videoFrame.buffer, videoFrame.timeStamp);
    }
    return 0;
}

void ZezRenderCallback::SetRenderUniqueId(const char* uniqueId)
{
    if (!uniqueId || strcmp(uniqueId, renderId_) == 0)
        return;
    if (!*uniqueId) {
        renderId_[0] = 0;
        return;
    }
    if (strlen(uniqueId) >= kRenderIdSize) {
        Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: render id too long", __func__);
        return;
    }
    if (renderId_[0])
        SendStop();
    snprintf(renderId_, sizeof renderId_, "%s", uniqueId);
}

VideoRenderExternalImpl::VideoRenderExternalImpl(int32_t id, VideoRenderType, void* window, bool fullscreen)
    : id_(id),
      critSect_(*CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/render")),
      window_(window),
      fullscreen_(fullscreen)
{
}

VideoRenderExternalImpl::~VideoRenderExternalImpl()
{
    {
        CriticalSectionScoped lock(critSect_);
        for (auto& [streamId, cb] : callbacks_)
            delete cb;
        callbacks_.clear();
    }
    delete &critSect_;
}

int32_t VideoRenderExternalImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(critSect_);
    id_ = id;
    return 0;
}

VideoRenderCallback* VideoRenderExternalImpl::AddIncomingRenderStream(uint32_t streamId, uint32_t, float, float,
                                                                      float, float)
{
    CriticalSectionScoped lock(critSect_);
    auto it = callbacks_.find(streamId);
    if (it != callbacks_.end())
        return it->second;
    auto* cb = new ZezRenderCallback(streamId);
    callbacks_[streamId] = cb;
    return cb;
}

int32_t VideoRenderExternalImpl::DeleteIncomingRenderStream(uint32_t streamId)
{
    CriticalSectionScoped lock(critSect_);
    auto it = callbacks_.find(streamId);
    if (it != callbacks_.end()) {
        delete it->second;
        callbacks_.erase(it);
    }
    return 0;
}

int32_t VideoRenderExternalImpl::GetIncomingRenderStreamProperties(uint32_t, uint32_t& zOrder, float& left,
                                                                   float& top, float& right, float& bottom) const
{
    zOrder = 0;
    left = top = right = bottom = 0;
    return 0;
}

int32_t VideoRenderExternalImpl::GetGraphicsMemory(uint64_t& totalMemory, uint64_t& availableMemory) const
{
    totalMemory = availableMemory = 0;
    return -1;
}

int32_t VideoRenderExternalImpl::GetScreenResolution(uint32_t& screenWidth, uint32_t& screenHeight) const
{
    screenWidth = screenHeight = 0;
    return 0;
}

} // namespace ruvedor
