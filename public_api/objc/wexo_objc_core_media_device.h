// Core entry points of WexoMediaDevice (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"
#include "public_api/wexo_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreMediaDevice {
    // The process-wide device for the engine's device side (null engine: null).
    std::shared_ptr<Device> (*initWithRtcEngine)(const std::shared_ptr<api::WexoMediaDeviceEngine> &engine) =
        +[](const std::shared_ptr<api::WexoMediaDeviceEngine> &e) { return Device::initWithRtcEngine(e); };
    // The process-wide device, null when none.
    std::shared_ptr<Device> (*shared)() = +[]() { return Device::shared(); };
    void (*destroy)() =
        +[]() { Device::destroy(); };
    // The engine the device belongs to (null when its engine side is not the app's engine).
    std::shared_ptr<api::WexoEngine> (*rtcEngine)(Device *d) =
        +[](Device *d) { return std::dynamic_pointer_cast<api::WexoEngine>(d->rtcEngine()); };
    api::WexoCameraList (*cameras)(Device *d) =
        +[](Device *d) { return d->cameras(); };
    bool (*hasCamera)(Device *d, const CppCamera &camera) =
        +[](Device *d, const CppCamera &c) { return d->hasCamera(c); };
    CppCamera (*camera)(Device *d) =
        +[](Device *d) { return d->camera(); };
    CppCamera (*defaultCamera)(Device *d) =
        +[](Device *d) { return d->defaultCamera(); };
    void (*setDefaultCamera)(Device *d, const CppCamera &camera) =
        +[](Device *d, const CppCamera &c) { d->setDefaultCamera(c); };
    bool (*cameraOpen)(Device *d) =
        +[](Device *d) { return d->cameraOpen(); };
    bool (*videoFileOpen)(Device *d) =
        +[](Device *d) { return d->videoFileOpen(); };
    std::string (*videoFileId)(Device *d) =
        +[](Device *d) { return d->videoFileId(); };
    std::string (*screenCaptureVideoFileId)(Device *d) =
        +[](Device *d) { return d->screenCaptureVideoFileId(); };
    WexoText (*currentScreenCaptureId)(Device *d) =
        +[](Device *d) { return d->currentScreenCaptureId(); };
    void (*setCurrentScreenCaptureId)(Device *d, const WexoText &id) =
        +[](Device *d, const WexoText &id) { d->setCurrentScreenCaptureId(id); };
    WexoText (*currentScreenshareWindowId)(Device *d) =
        +[](Device *d) { return d->currentScreenshareWindowId(); };
    std::shared_ptr<api::WexoMediaConfig> (*mediaConfig)(Device *d) =
        +[](Device *d) { return d->mediaConfig(); };
    void (*setMediaConfig)(Device *d, const std::shared_ptr<api::WexoMediaConfig> &config) =
        +[](Device *d, const std::shared_ptr<api::WexoMediaConfig> &c) { d->setMediaConfig(c); };
    bool (*audioStart)(Device *d) =
        +[](Device *d) { return d->audioStart(); };
    bool (*audioInterrupt)(Device *d) =
        +[](Device *d) { return d->audioInterrupt(); };
    bool (*speakerOn)(Device *d) =
        +[](Device *d) { return d->speakerOn(); };
    bool (*defaultSpeakerOn)(Device *d) =
        +[](Device *d) { return d->defaultSpeakerOn.load(); };
    void (*setDefaultSpeakerOn)(Device *d, bool on) =
        +[](Device *d, bool on) { d->defaultSpeakerOn = on; };
    bool (*useInternalAudioDeviceLogic)(Device *d) =
        +[](Device *d) { return d->useInternalAudioDeviceLogic.load(); };
    void (*setUseInternalAudioDeviceLogic)(Device *d, bool on) =
        +[](Device *d, bool on) { d->useInternalAudioDeviceLogic = on; };
    int64_t (*videoAngle)(Device *d) =
        +[](Device *d) { return d->videoAngle(); };
    std::shared_ptr<api::WexoScreenSharingManager> (*screenSharingManager)(Device *d) =
        +[](Device *d) { return d->screenSharingManager(); };
    bool (*startCamera)(Device *d) =
        +[](Device *d) { return d->startCamera(); };
    int64_t (*stopCamera)(Device *d) =
        +[](Device *d) { return d->stopCamera(); };
    int64_t (*switchCameraNext)(Device *d) =
        +[](Device *d) { return d->switchCamera(); };
    int64_t (*switchCamera)(Device *d, const CppCamera &camera) =
        +[](Device *d, const CppCamera &c) { return d->switchCamera(c); };
    CppCanvas (*startCameraVideo)(Device *d, int64_t renderType, const api::ZezView *view) =
        +[](Device *d, int64_t type, const api::ZezView *view) {
                return view ? d->startCameraVideo(type, *view) : d->startCameraVideo(type);
            };
    CppCanvas (*startVideo)(Device *d, const WexoText &source, int64_t renderType, const api::ZezView *view) =
        +[](Device *d, const WexoText &source, int64_t type, const api::ZezView *view) {
                return view ? d->startVideo(source, type, *view) : d->startVideo(source, type);
            };
    void (*stopVideo)(Device *d, const CppCanvas &canvas) =
        +[](Device *d, const CppCanvas &c) { d->stopVideo(c); };
    void (*stopAllVideos)(Device *d) =
        +[](Device *d) { d->stopAllVideos(); };
    CppCanvas (*getCanvasByRenderId)(Device *d, const WexoText &renderId) =
        +[](Device *d, const WexoText &id) { return d->getCanvasByRenderId(id); };
    void (*setCameraProperty)(Device *d, int width, int height, int framerate) =
        +[](Device *d, int w, int h, int f) { d->setCameraProperty(w, h, f); };
    void (*setVideoAngle)(Device *d, int64_t angle) =
        +[](Device *d, int64_t angle) { d->setVideoAngle(angle); };
    int (*getMinExposureCompensation)(Device *d) =
        +[](Device *d) { return d->getMinExposureCompensation(); };
    int (*getMaxExposureCompensation)(Device *d) =
        +[](Device *d) { return d->getMaxExposureCompensation(); };
    float (*getExposureCompensationStep)(Device *d) =
        +[](Device *d) { return d->getExposureCompensationStep(); };
    int64_t (*setExposureCompensation)(Device *d, int value) =
        +[](Device *d, int v) { return d->setExposureCompensation(v); };
    int64_t (*setCameraZoom)(Device *d, float zoom) =
        +[](Device *d, float z) { return d->setCameraZoom(z); };
    float (*getCameraMaxZoom)(Device *d) =
        +[](Device *d) { return d->getCameraMaxZoom(); };
    float (*getCameraMinZoom)(Device *d) =
        +[](Device *d) { return d->getCameraMinZoom(); };
    bool (*isCameraFlashSupported)(Device *d) =
        +[](Device *d) { return d->isCameraFlashSupported(); };
    int64_t (*enableFlash)(Device *d, bool enable) =
        +[](Device *d, bool on) { return d->enableFlash(on); };
    int64_t (*startVideoFile)(Device *d) =
        +[](Device *d) { return d->startVideoFile(); };
    int64_t (*stopVideoFile)(Device *d) =
        +[](Device *d) { return d->stopVideoFile(); };
    int64_t (*setVideoFileFrameData)(Device *d, const void *data, size_t length, int64_t format, int width, int height) =
        +[](Device *d, const void *data, size_t length, int64_t format, int w, int h) {
                return d->setVideoFileFrame(data, length, format, w, h);
            };
    int64_t (*setVideoFileFramePixels)(Device *d, void *pixelBuffer, int angle, int mirror) =
        +[](Device *d, void *pixels, int angle, int mirror) {
                return d->setVideoFileFrame(static_cast<platform::PixelBuffer *>(pixels), angle, mirror);
            };
    bool (*startAudio)(Device *d) =
        +[](Device *d) { return d->startAudio(); };
    bool (*stopAudio)(Device *d) =
        +[](Device *d) { return d->stopAudio(); };
    void (*restartAudio)(Device *d) =
        +[](Device *d) { d->restartAudio(); };
    bool (*isSpeakerOn)(Device *d) =
        +[](Device *d) { return d->isSpeakerOn(); };
    int64_t (*enableSpeaker)(Device *d, bool on) =
        +[](Device *d, bool on) { return d->enableSpeaker(on); };
    std::string (*getAudioOutputType)(Device *d) =
        +[](Device *d) { return d->getAudioOutputType(); };
    int64_t (*inputCustomAudioData)(Device *d, const void *data, size_t length, int rate, int channels, int playDelay, int recDelay, int clockDrift) =
        +[](Device *d, const void *data, size_t length, int rate, int channels, int play, int rec, int drift) {
                return d->inputCustomAudioData(data, length, rate, channels, play, rec, drift);
            };
    int64_t (*getAudioOutputData)(Device *d, char *buffer, int length, int rate, int channels) =
        +[](Device *d, char *buffer, int length, int rate, int channels) {
                return d->getAudioOutputData(buffer, length, rate, channels);
            };
    std::vector<api::WexoMediaDeviceWindow> (*windows)(Device *d) =
        +[](Device *d) { return d->windows(); };
    void (*setScreenCaptureProperty)(Device *d, int width, int height, int framerate) =
        +[](Device *d, int w, int h, int f) { d->setScreenCaptureProperty(w, h, f); };
    bool (*enableScreenCapture)(Device *d, bool enable) =
        +[](Device *d, bool on) { return d->enableScreenCapture(on); };
    bool (*enableBroadcastCapture)(Device *d, bool enable, const WexoText &appGroupId, const WexoText &extension) =
        +[](Device *d, bool on, const WexoText &group, const WexoText &ext) { return d->enableScreenCapture(on, group, ext); };
};
WEXO_OBJC_CORE_TABLE(MediaDevice)

} // namespace wexo::objc
