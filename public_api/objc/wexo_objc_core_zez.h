// Core entry points of ZezEngine (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreZez {
    api::WexoResult (*initialize)() =
        +[]() { return api::ZezEngine::shared().initialize(); };
    void (*addCallback)(const CppZezCallback &callback) =
        +[](const CppZezCallback &c) { api::ZezEngine::shared().addCallback(c); };
    void (*removeCallback)(const CppZezCallback &callback) =
        +[](const CppZezCallback &c) { api::ZezEngine::shared().removeCallback(c); };
    api::WexoResult (*dealCamera)(const api::WexoCameraParam &p) =
        +[](const api::WexoCameraParam &p) { return api::ZezEngine::shared().dealCamera(p); };
    api::WexoResult (*dealAudio)(const api::WexoAudioParam &p) =
        +[](const api::WexoAudioParam &p) { return api::ZezEngine::shared().dealAudio(p); };
    api::WexoResult (*dealRender)(const api::WexoVideoRenderParam &p) =
        +[](const api::WexoVideoRenderParam &p) { return api::ZezEngine::shared().dealRender(p); };
    api::WexoResult (*videoMirror)(const api::WexoVideoMirrorParam &p) =
        +[](const api::WexoVideoMirrorParam &p) { return api::ZezEngine::shared().videoMirror(p); };
    api::WexoResult (*videoSnapshot)(const api::WexoSnapshotParam &p) =
        +[](const api::WexoSnapshotParam &p) { return api::ZezEngine::shared().videoSnapshot(p); };
    api::WexoResult (*videoFocus)(const api::WexoVideoFocusParam &p) =
        +[](const api::WexoVideoFocusParam &p) { return api::ZezEngine::shared().videoFocus(p); };
    api::WexoResult (*videoFreeze)(const api::WexoVideoFreezeParam &p) =
        +[](const api::WexoVideoFreezeParam &p) { return api::ZezEngine::shared().videoFreeze(p); };
    api::WexoResult (*videoEffect)(const api::WexoVideoEffectParam &p) =
        +[](const api::WexoVideoEffectParam &p) { return api::ZezEngine::shared().videoEffect(p); };
    int (*getMinExposureCompensation)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().getMinExposureCompensation(id); };
    int (*getMaxExposureCompensation)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().getMaxExposureCompensation(id); };
    int (*setExposureCompensation)(const WexoText &id, float value) =
        +[](const WexoText &id, float v) { return api::ZezEngine::shared().setExposureCompensation(id, v); };
    float (*getCameraMaxZoom)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().getCameraMaxZoom(id); };
    float (*getCameraMinZoom)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().getCameraMinZoom(id); };
    float (*getCameraUpscaleThreshold)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().getCameraUpscaleThreshold(id); };
    int (*setZoom)(const WexoText &id, float zoom) =
        +[](const WexoText &id, float z) { return api::ZezEngine::shared().setZoom(id, z); };
    bool (*isCameraFlashSupported)(const WexoText &id) =
        +[](const WexoText &id) { return api::ZezEngine::shared().isCameraFlashSupported(id); };
    api::WexoResult (*enableFlash)(const WexoText &id, bool enable) =
        +[](const WexoText &id, bool on) { return api::ZezEngine::shared().enableFlash(id, on); };
    WexoText (*getScreenCaptureWindowId)() =
        +[]() { return api::ZezEngine::shared().getScreenCaptureWindowId(); };
    api::WexoResult (*startScreenAppExtension)(const WexoText &screenId, int framerate, const WexoText &appGroupId, const WexoText &extension) =
        +[](const WexoText &screen, int rate, const WexoText &group, const WexoText &ext) {
                return api::ZezEngine::shared().startScreenAppExtension(screen, rate, group, ext);
            };
    api::WexoResult (*stopScreenAppExtension)() =
        +[]() { return api::ZezEngine::shared().stopScreenAppExtension(); };
    void (*destroy)() =
        +[]() { api::ZezEngine::shared().destroy(); };
    int (*translateAecType)(int64_t type) =
        +[](int64_t t) { return api::ZezEngine::translateAecType(t); };
    int (*translateAgcType)(int64_t type) =
        +[](int64_t t) { return api::ZezEngine::translateAgcType(t); };
    int (*translateMirrorType)(int64_t type) =
        +[](int64_t t) { return api::ZezEngine::translateMirrorType(t); };
    int (*translateEffectType)(int64_t type) =
        +[](int64_t t) { return api::ZezEngine::translateEffectType(t); };
    api::WexoMediaNotify (*mediaNotify)(const char *name, const char *json) =
        +[](const char *name, const char *json) { return api::WexoMediaNotify::initWithData(name, json); };
};
WEXO_OBJC_CORE_TABLE(Zez)

} // namespace wexo::objc
