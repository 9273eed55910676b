/*
 * Each operation fills a request value from the source id, view and render type that the factories
 * stored, and passes it to the shared ZezEngine. resume draws the source and pause clears the
 * view. replace and switchCamera also move the stored id, so that later requests name the new
 * picture. Operations that answer turn succ into 0 or 7.
 */
#include "public_api/wexo_video_canvas.h"

#include "platform/render/host_view.h"
#include "public_api/wexo_log.h"

namespace wexo::api {

namespace {
const char *const kCanvasTag = "WexoVideoCanvas";
}

WexoVideoCanvas::WexoVideoCanvas(const WexoText &videoSource, int renderType, ZezView view)
    : videoSource_(videoSource), videoView_(std::move(view)), renderType_(renderType)
{
}

std::shared_ptr<WexoVideoCanvas> WexoVideoCanvas::initWithVideoSource(const WexoText &videoSource, int renderType)
{
    return initWithVideoSource(videoSource, renderType, std::make_shared<platform::HostView>(0.f, 0.f, true));
}

std::shared_ptr<WexoVideoCanvas> WexoVideoCanvas::initWithVideoSource(const WexoText &videoSource, int renderType,
                                                                      ZezView view)
{
    // The constructor is private, so std::make_shared could not reach it; the new object goes
    // straight into its shared_ptr.
    return std::shared_ptr<WexoVideoCanvas>(new WexoVideoCanvas(videoSource, renderType, std::move(view)));
}

int WexoVideoCanvas::translateRenderTypeToMic() const
{
    return renderType_ == 0 ? 1 : renderType_ == 1 ? 2 : 3;
}

void WexoVideoCanvas::resume()
{
    WexoVideoRenderParam p;
    p.type = 0;
    p.videoSource = videoSource_;
    p.view = videoView_;
    // dealRender passes this number on unchanged, so it is translated here: a canvas made with
    // renderType 1 asks for mode 2, while renderType() still answers 1.
    p.renderType = translateRenderTypeToMic();
    if (!ZezEngine::shared().dealRender(p).succ)
        WexoLog::info(kCanvasTag, "resume failed");
}

// Names no source, because the stop request takes every source off the view. videoSource_ is kept,
// so a later resume draws the same picture again.
void WexoVideoCanvas::pause()
{
    WexoVideoRenderParam p;
    p.type = 1;
    p.view = videoView_;
    if (!ZezEngine::shared().dealRender(p).succ)
        WexoLog::info(kCanvasTag, "pause failed");
}

int64_t WexoVideoCanvas::replace(const WexoText &videoSource)
{
    WexoVideoRenderParam p;
    p.type = 2;
    p.oldVideoSource = videoSource_;
    p.videoSource = videoSource;
    p.view = videoView_;
    if (!ZezEngine::shared().dealRender(p).succ) {
        WexoLog::info(kCanvasTag, "replace failed");
        return 7;
    }
    WexoLog::info(kCanvasTag, "replace");
    // Taken over only after success; when 7 is returned the canvas still names the old source and
    // later calls use it.
    videoSource_ = videoSource;
    return 0;
}

void WexoVideoCanvas::switchCamera(const WexoText &cameraId)
{
    // The flag starts false and the factories leave it so. Until it is set, the call returns
    // before the stored id is touched.
    if (!camera) {
        WexoLog::info(kCanvasTag, "remote image is not supported");
        return;
    }
    WexoVideoRenderParam p;
    p.type = 2;
    p.oldVideoSource = videoSource_;
    p.videoSource = cameraId;
    p.view = videoView_;
    // The request already holds its own copy of the old id, so overwriting the member here does
    // not disturb it.
    videoSource_ = cameraId;
    ZezEngine::shared().dealRender(p);
}

int64_t WexoVideoCanvas::videoMirror(int64_t type)
{
    if (!videoView_) {
        WexoLog::error(kCanvasTag, "videoMirror fail, surfaceView is empty");
        return 7;
    }
    WexoVideoMirrorParam p;
    p.type = type;
    p.view = videoView_;
    p.videoSource = videoSource_;
    return ZezEngine::shared().videoMirror(p).succ ? 0 : 7;
}

// The request carries no source id: the rotate branch of dealRender reads only the view and the
// angle.
int64_t WexoVideoCanvas::rotate(int angle)
{
    WexoLog::error(kCanvasTag, "rotate angle:%d", angle);
    WexoVideoRenderParam p;
    p.type = 3;
    p.view = videoView_;
    p.angle = angle;
    return ZezEngine::shared().dealRender(p).succ ? 0 : 7;
}

// Works by source id alone; the view takes no part in the request.
int64_t WexoVideoCanvas::snapshot(int width, int heigh, const WexoText &filePath)
{
    WexoSnapshotParam p;
    p.videoSource = videoSource_;
    p.width = width;
    p.height = heigh;
    p.filePath = filePath;
    if (!ZezEngine::shared().videoSnapshot(p).succ) {
        WexoLog::error(kCanvasTag, "screen capture failed");
        return 7;
    }
    WexoLog::info(kCanvasTag, "screen capture success");
    return 0;
}

int64_t WexoVideoCanvas::focus(float xPercent, float yPercent)
{
    WexoVideoFocusParam p;
    p.videoSource = videoSource_;
    p.view = videoView_;
    p.xPercent = xPercent;
    p.yPercent = yPercent;
    if (!ZezEngine::shared().videoFocus(p).succ) {
        WexoLog::error(kCanvasTag, "video focus fail");
        return 7;
    }
    return 0;
}

int64_t WexoVideoCanvas::setvideoEffect(int64_t type, const WexoText &paramJson)
{
    WexoVideoEffectParam p;
    p.videoSource = videoSource_;
    p.view = videoView_;
    p.type = type;
    p.paramJson = paramJson;
    if (!ZezEngine::shared().videoEffect(p).succ) {
        WexoLog::error(kCanvasTag, "video effect fail");
        return 7;
    }
    return 0;
}

int64_t WexoVideoCanvas::enableFreeze(bool enable)
{
    WexoVideoFreezeParam p;
    p.videoSource = videoSource_;
    p.view = videoView_;
    p.enable = enable;
    if (!ZezEngine::shared().videoFreeze(p).succ) {
        WexoLog::error(kCanvasTag, "video freeze fail");
        return 7;
    }
    return 0;
}

} // namespace wexo::api
