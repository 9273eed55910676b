// Core entry points of WexoAdvanced (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreAdvanced {
    std::shared_ptr<api::WexoAdvanced> (*initWithMediaDevice)(const std::shared_ptr<Device> &device) =
        +[](const std::shared_ptr<Device> &d) { return api::WexoAdvanced::initWithMediaDevice(d); };
    std::shared_ptr<Device> (*mediaDevice)(api::WexoAdvanced *a) =
        +[](api::WexoAdvanced *a) { return a->mediaDevice; };
    void (*setMediaDevice)(api::WexoAdvanced *a, const std::shared_ptr<Device> &device) =
        +[](api::WexoAdvanced *a, const std::shared_ptr<Device> &d) { a->mediaDevice = d; };
    int64_t (*getAudioOutputData)(char *buffer, int length, int rate, int channels) =
        +[](char *buffer, int length, int rate, int channels) {
                return api::WexoAdvanced::getAudioOutputData(buffer, length, rate, channels);
            };
    int64_t (*inputCustomAudioData)(const void *data, size_t length, int rate, int channels, int playDelay, int recDelay, int clockDrift) =
        +[](const void *data, size_t length, int rate, int channels, int play, int rec, int drift) {
                return api::WexoAdvanced::inputCustomAudioData(data, length, rate, channels, play, rec, drift);
            };
    int64_t (*setVideoFileFramePixels)(void *pixelBuffer, int angle, int mirror) =
        +[](void *pixels, int angle, int mirror) {
                return api::WexoAdvanced::setVideoFileFrame(static_cast<platform::PixelBuffer *>(pixels), angle, mirror);
            };
    int64_t (*setVideoFileFrameData)(const void *data, size_t length, int64_t format, int width, int height) =
        +[](const void *data, size_t length, int64_t format, int w, int h) {
                return api::WexoAdvanced::setVideoFileFrame(data, length, format, w, h);
            };
    void (*enableVideoFile)(bool enable) =
        +[](bool enable) { api::WexoAdvanced::enableVideoFile(enable); };
    int64_t (*setLocalCaptureAngle)(int angle) =
        +[](int angle) { return api::WexoAdvanced::setLocalCaptureAngle(angle); };
    int64_t (*setRenderAngle)(const CppCanvas &canvas, int angle) =
        +[](const CppCanvas &c, int angle) { return api::WexoAdvanced::setRenderAngle(c, angle); };
    int64_t (*setRenderEffect)(const CppCanvas &canvas, int64_t type, const WexoText &json) =
        +[](const CppCanvas &c, int64_t type, const WexoText &json) { return api::WexoAdvanced::setRenderEffect(c, type, json); };
    int64_t (*setRenderMirror)(const CppCanvas &canvas, int64_t mirror) =
        +[](const CppCanvas &c, int64_t mirror) { return api::WexoAdvanced::setRenderMirror(c, mirror); };
    int64_t (*takeOnceSnapshot)(const CppCanvas &canvas, int width, int heigh, const WexoText &path) =
        +[](const CppCanvas &c, int w, int h, const WexoText &path) { return api::WexoAdvanced::takeOnceSnapshot(c, w, h, path); };
    int64_t (*freezeRenderEffect)(const CppCanvas &canvas, bool enable) =
        +[](const CppCanvas &c, bool enable) { return api::WexoAdvanced::freezeRenderEffect(c, enable); };
};
WEXO_OBJC_CORE_TABLE(Advanced)

} // namespace wexo::objc
