// Core entry points of WexoVideoCanvas (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreCanvas {
    // view null: a view of the canvas's own.
    CppCanvas (*make)(const WexoText &videoSource, int renderType, const api::ZezView *view) =
        +[](const WexoText &source, int renderType, const api::ZezView *view) {
                return view ? api::WexoVideoCanvas::initWithVideoSource(source, renderType, *view)
                            : api::WexoVideoCanvas::initWithVideoSource(source, renderType);
            };
    void (*resume)(api::WexoVideoCanvas *c) =
        +[](api::WexoVideoCanvas *c) { c->resume(); };
    void (*pause)(api::WexoVideoCanvas *c) =
        +[](api::WexoVideoCanvas *c) { c->pause(); };
    int64_t (*replace)(api::WexoVideoCanvas *c, const WexoText &videoSource) =
        +[](api::WexoVideoCanvas *c, const WexoText &s) { return c->replace(s); };
    void (*switchCamera)(api::WexoVideoCanvas *c, const WexoText &cameraId) =
        +[](api::WexoVideoCanvas *c, const WexoText &id) { c->switchCamera(id); };
    int64_t (*videoMirror)(api::WexoVideoCanvas *c, int64_t type) =
        +[](api::WexoVideoCanvas *c, int64_t type) { return c->videoMirror(type); };
    int64_t (*rotate)(api::WexoVideoCanvas *c, int angle) =
        +[](api::WexoVideoCanvas *c, int angle) { return c->rotate(angle); };
    int64_t (*snapshot)(api::WexoVideoCanvas *c, int width, int heigh, const WexoText &filePath) =
        +[](api::WexoVideoCanvas *c, int w, int h, const WexoText &path) { return c->snapshot(w, h, path); };
    int64_t (*focus)(api::WexoVideoCanvas *c, float x, float y) =
        +[](api::WexoVideoCanvas *c, float x, float y) { return c->focus(x, y); };
    int64_t (*setvideoEffect)(api::WexoVideoCanvas *c, int64_t type, const WexoText &paramJson) =
        +[](api::WexoVideoCanvas *c, int64_t type, const WexoText &json) { return c->setvideoEffect(type, json); };
    int64_t (*enableFreeze)(api::WexoVideoCanvas *c, bool enable) =
        +[](api::WexoVideoCanvas *c, bool enable) { return c->enableFreeze(enable); };
    int (*translateRenderTypeToMic)(const api::WexoVideoCanvas *c) =
        +[](const api::WexoVideoCanvas *c) { return c->translateRenderTypeToMic(); };
};
WEXO_OBJC_CORE_TABLE(Canvas)

} // namespace wexo::objc
