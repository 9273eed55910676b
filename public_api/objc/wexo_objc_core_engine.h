// Core entry points of WexoEngine, WexoEngineConfig and WexoClientBlock.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_client_block.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_frame_callbacks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct WexoObjcCoreEngine {
    using E = wexo::api::WexoEngine;
    using Text = wexo::api::WexoText;
    using Handler = std::shared_ptr<wexo::api::WexoEventHandler>;
    using Config = std::shared_ptr<wexo::api::WexoEngineConfig>;
    using AudioObserver = std::shared_ptr<wexo::api::WexoAudioFrameCallback>;
    using VideoObserver = std::shared_ptr<wexo::api::WexoVideoFrameCallback>;

    std::shared_ptr<E> (*createEngine)(const Text &appId, const Handler &handler, const Config &config) =
        [](const Text &a, const Handler &h, const Config &c) { return E::createEngine(a, h, c); };
    void (*destroy)() = [] { E::destroy(); };
    std::string (*getSdkVersion)() = [] { return E::getSdkVersion(); };
    std::string (*getVersionInfo)() = [] { return E::getVersionInfo(); };
    std::string (*findNativeLibraryPath)(const std::string &name) = [](const std::string &n) {
        return E::findNativeLibraryPath(n);
    };
    // The message is formatted already; a null tag prints as "(null)".
    void (*info)(const char *tag, const std::string &message) = [](const char *t, const std::string &m) {
        E::info(t, "%s", m.c_str());
    };
    void (*error)(const char *tag, const std::string &message) = [](const char *t, const std::string &m) {
        E::error(t, "%s", m.c_str());
    };
    void (*debug)(const char *tag, const std::string &message) = [](const char *t, const std::string &m) {
        E::debug(t, "%s", m.c_str());
    };
    int64_t (*uploadLog)(const Text &memo) = [](const Text &m) { return E::uploadLog(m); };

    void (*addCallback)(E &engine, const Handler &handler) = [](E &e, const Handler &h) { e.addCallback(h); };
    void (*removeCallback)(E &engine, const Handler &handler) = [](E &e, const Handler &h) { e.removeCallback(h); };
    void (*setConfig)(E &engine, const Config &config) = [](E &e, const Config &c) { e.setConfig(c); };
    Config (*config)(const E &engine) = [](const E &e) { return e.config(); };
    void (*setAppkey)(E &engine, const Text &appkey) = [](E &e, const Text &k) { e.setAppkey(k); };
    Text (*appkey)(const E &engine) = [](const E &e) { return e.appkey(); };
    bool (*hasNet)(const E &engine) = [](const E &e) { return e.hasNet(); };
    int64_t (*netType)(const E &engine) = [](const E &e) { return e.netType(); };
    Text (*serverUid)(const E &engine) = [](const E &e) { return e.serverUid(); };
    int64_t (*statusBarOrientation)(const E &engine) = [](const E &e) { return e.statusBarOrientation; };
    void (*setStatusBarOrientation)(E &engine, int64_t value) = [](E &e, int64_t v) { e.statusBarOrientation = v; };
    bool (*volumeChangeNotify)(const E &engine) = [](const E &e) { return e.volumeChangeNotify; };
    void (*setVolumeChangeNotify)(E &engine, bool value) = [](E &e, bool v) { e.volumeChangeNotify = v; };
    int (*timeout)(const E &engine) = [](const E &e) { return e.timeout; };
    void (*setTimeout)(E &engine, int value) = [](E &e, int v) { e.timeout = v; };
    void (*registerAudioFrameCallback)(E &engine, const AudioObserver &observer) =
        [](E &e, const AudioObserver &o) { e.registerAudioFrameCallback(o); };
    void (*registerVideoFrameCallback)(E &engine, const VideoObserver &observer) =
        [](E &e, const VideoObserver &o) { e.registerVideoFrameCallback(o); };

    std::shared_ptr<wexo::api::WexoMediaDevice> (*mediaDevice)(const E &engine) = [](const E &e) {
        return e.mediaDevice;
    };
    std::shared_ptr<wexo::api::WexoAdvanced> (*advanced)(const E &engine) = [](const E &e) { return e.advanced; };
    // A copy of the table, taken under the engine's channel lock.
    std::map<std::string, std::shared_ptr<wexo::api::WexoChannel>> (*rtcChannels)(E &engine) = [](E &e) {
        std::lock_guard<std::recursive_mutex> lock(e.mutex());
        return e.rtcChannels;
    };
    std::shared_ptr<wexo::api::WexoMediaConfig> (*mediaConfig)(const E &engine) = [](const E &e) {
        return e.mediaConfig;
    };

    // A configuration with the defaults; the defaults completed from a given one.
    Config (*newConfig)() = [] { return std::make_shared<wexo::api::WexoEngineConfig>(); };
    Config (*dealEmptyParam)(const wexo::api::WexoEngineConfig &given) =
        [](const wexo::api::WexoEngineConfig &g) { return wexo::api::WexoEngineConfig::dealEmptyParam(g); };

    void (*post)(std::function<void()> block, bool async) = [](std::function<void()> b, bool a) {
        wexo::api::WexoClientBlock::shared().post(std::move(b), a);
    };
    void (*postDelayMillis)(std::function<void()> block, int64_t ms) = [](std::function<void()> b, int64_t ms) {
        wexo::api::WexoClientBlock::shared().postDelayMillis(std::move(b), ms);
    };
};
WEXO_OBJC_CORE_TABLE(Engine)
