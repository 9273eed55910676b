// WexoVideoCanvas: one video source (a render id: a capture id or a remote
// stream id) bound to one view, and the per-picture operations on it. The
// canvas keeps no rendering state: each operation is one request to the
// media framework bridge (ZezEngine), whose renderer bound to the view holds
// the state. Results of the operations that answer: 0 done, 7 failed. Log
// lines go through WexoLog with the tag "WexoVideoCanvas".
//
// Threads: the caller's (normally the main thread, as the view requires).
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/zez_engine.h"

#include <any>
#include <cstdint>
#include <string>

namespace wexo::api {

class WEXO_API WexoVideoCanvas {
public:
    // Renders into a new view of the framework's own (a drawing host view).
    static std::shared_ptr<WexoVideoCanvas> initWithVideoSource(const WexoText &videoSource, int renderType);
    // Renders into the app's view (null stays null).
    static std::shared_ptr<WexoVideoCanvas> initWithVideoSource(const WexoText &videoSource, int renderType,
                                                                ZezView view);

    const WexoText &videoSource() const { return videoSource_; }
    const ZezView &videoView() const { return videoView_; }
    int64_t renderType() const { return renderType_; }

    bool camera = false;          // a canvas of the local camera (set by the media device)
    bool autoRotate = false;      // for the app
    int64_t rotateAngleToScreen = 0; // for the app
    std::any customData;          // the app's own value

    void resume();
    void pause();
    int64_t replace(const WexoText &videoSource);
    // Camera canvases only; the new id is taken whatever the framework answers.
    void switchCamera(const WexoText &cameraId);
    int64_t videoMirror(int64_t type);
    int64_t rotate(int angle);
    int64_t snapshot(int width, int heigh, const WexoText &filePath);
    int64_t focus(float xPercent, float yPercent);
    int64_t setvideoEffect(int64_t type, const WexoText &paramJson);
    int64_t enableFreeze(bool enable);
    // The framework's render mode of renderType: 0 gives 1, 1 gives 2, any other 3.
    int translateRenderTypeToMic() const;

private:
    WexoVideoCanvas(const WexoText &videoSource, int renderType, ZezView view);

    WexoText videoSource_;
    ZezView videoView_;
    int64_t renderType_ = 0;
};

} // namespace wexo::api
