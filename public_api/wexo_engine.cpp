#include "public_api/wexo_engine.h"

#include "public_api/wexo_advanced.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_constants.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_utils.h"
#include "public_api/ziz_cli_api.h"
#include "public_api/ziz_media_channel_engine.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

namespace wexo::api {

namespace {

constexpr const char *kTag = "WexoEngine";

std::mutex g_engineMu;
std::shared_ptr<WexoEngine> g_engine;

const char *orNull(const char *text) { return text ? text : "(null)"; }

// The folder of the running program stands for the main bundle.
std::string mainBundlePath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string exe(path, static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : exe.substr(0, slash);
}

void writeLine(int64_t type, const char *level, const char *tag, const char *format, va_list ap)
    __attribute__((format(printf, 4, 0)));
void writeLine(int64_t type, const char *level, const char *tag, const char *format, va_list ap)
{
    WexoLogParam param;
    param.type = type;
    param.log = WexoLog::formatLine(level, tag, format, ap);
    ZizEngine::shared().log(param);
}

bool notEmpty(const WexoText &text) { return !IsEmpty::isEmpty(text); }

// The conference bridge's start hooks join ZizEngine's init callbacks before the client starts
// (its shared instance registers itself once).
void registerStartHooks() { ZizMediaChannelEngine::shared(); }

} // namespace

void WexoEventHandler::onClientInitResult(bool) {}
void WexoEventHandler::onSelfJoined(const WexoText &, bool, int64_t, const UserInfo &) {}
void WexoEventHandler::onSelfLeft(const WexoText &, int64_t) {}
void WexoEventHandler::onSelfJoinStateChange(const WexoText &, int64_t, int64_t) {}
void WexoEventHandler::onChannelUpdate(const WexoText &, const ChannelInfo &) {}
void WexoEventHandler::onOtherJoined(const WexoText &, const UserInfo &) {}
void WexoEventHandler::onOtherLeft(const WexoText &, const UserInfo &) {}
void WexoEventHandler::onUserUpdate(const WexoText &, const UserInfo &) {}
void WexoEventHandler::onMessageReceived(const WexoText &, const WexoText &, const WexoText &) {}
void WexoEventHandler::onVolumeChange(const WexoText &, const WexoText &, int64_t) {}
void WexoEventHandler::onCameraUpdate() {}
void WexoEventHandler::onAudioOutputTypeChange(const std::string &) {}
void WexoEventHandler::onRenderReceived(const std::shared_ptr<WexoVideoCanvas> &) {}
void WexoEventHandler::onRenderStart(const std::shared_ptr<WexoVideoCanvas> &) {}
void WexoEventHandler::onVideoError(const std::shared_ptr<WexoVideoCanvas> &) {}
void WexoEventHandler::onScreenCaptureStart() {}
void WexoEventHandler::onScreenCaptureStop() {}

WexoEngineConfig::WexoEngineConfig()
    : sdkInfoDir(WexoUtils::getSdkInfoDir()), sdkLogDir(*sdkInfoDir + "/log"),
      serverAddress(std::string("http:") + kWexoEntryHost + ":" + std::to_string(kWexoEntryPort))
{
}

std::shared_ptr<WexoEngineConfig> WexoEngineConfig::dealEmptyParam(const WexoEngineConfig &given)
{
    auto config = std::make_shared<WexoEngineConfig>();
    if (notEmpty(given.sdkLogDir))
        config->sdkLogDir = given.sdkLogDir;
    if (notEmpty(given.sdkInfoDir))
        config->sdkInfoDir = given.sdkInfoDir;
    if (notEmpty(given.serverAddress))
        config->serverAddress = given.serverAddress;
    config->sdkLogLevel = given.sdkLogLevel;
    config->isEncrypt = given.isEncrypt;
    return config;
}

WexoEngine::WexoEngine() : WexoNetListener(WexoNetListener::kOnNetChange)
{
    // The route, orientation and status-bar observers belong to the device events.
}

WexoEngine::~WexoEngine() = default;

std::shared_ptr<WexoEngine> WexoEngine::createEngine(const WexoText &appId,
                                                     const std::shared_ptr<WexoEventHandler> &handler,
                                                     const std::shared_ptr<WexoEngineConfig> &config)
{
    WexoLog::console("WexoEngine createEngine");
    if (auto existing = shared()) {
        WexoLog::console("WexoEngine createEngine already!");
        return existing;
    }
    if (!appId) {
        WexoLog::console("WexoEngine app id cannot be empty!");
        return nullptr;
    }
    if (!handler) {
        WexoLog::console("WexoEngine WexoEventHandler cannot be null!");
        return nullptr;
    }
    auto engine = std::make_shared<WexoEngine>();
    {
        std::lock_guard<std::mutex> lock(g_engineMu);
        g_engine = engine;
    }
    engine->setConfig(config ? WexoEngineConfig::dealEmptyParam(*config) : std::make_shared<WexoEngineConfig>());
    const auto cfg = engine->config();
    const std::string infoDir = cfg->sdkInfoDir.value_or("");
    const std::string logDir = cfg->sdkLogDir.value_or("");
    if (!WexoUtils::createDirIfNeed(infoDir)) {
        destroy();
        WexoLog::console("WexoEngine sdkInfoDir path error %s", infoDir.c_str());
        return nullptr;
    }
    if (!WexoUtils::createDirIfNeed(logDir)) {
        destroy();
        WexoLog::console("WexoEngine sdkLogDir path error %s", logDir.c_str());
        return nullptr;
    }
    WexoLog::console("WexoEngine sdkLogDir path  %s", logDir.c_str());
    WexoLog::console("WexoEngine sdkInfoDir path  %s", infoDir.c_str());

    WexoInitParam param;
    param.appVer = WexoUtils::getAppVer();
    param.sdkInfoDir = infoDir;
    param.sdkLogDir = logDir;
    param.sdkLogLevel = translateToZizLogLevel(cfg->sdkLogLevel);
    param.PemslLibPath = findNativeLibraryPath("pemsl");
    param.serverAddress = cfg->serverAddress.value_or("");
    param.appkey = appId;
    param.isEncrypt = cfg->isEncrypt;
    registerStartHooks();
    if (!ZizEngine::shared().initialize(param).succ) {
        destroy();
        WexoLog::error(kTag, "SDK initialized fail");
        return nullptr;
    }

    WexoLog::setLogVersion(getSdkVersion());
    WexoLog::info(kTag, "SDK initialized successfully");
    ZizEngine::shared().addCallback(engine.get());
    ZezEngine::shared().initialize();
    ZezEngine::shared().addCallback(engine);
    WexoNet::shared().addCallback(engine);
    engine->setAppkey(appId);
    engine->rtcChannels.clear();
    engine->mediaDevice = WexoMediaDevice::initWithRtcEngine(engine);
    engine->advanced = WexoAdvanced::initWithMediaDevice(engine->mediaDevice);
    engine->addCallback(handler);
    engine->onNetChange(WexoNet::shared().netType(), 0);
    return engine;
}

void WexoEngine::destroy()
{
    std::shared_ptr<WexoEngine> engine;
    {
        std::lock_guard<std::mutex> lock(g_engineMu);
        engine = g_engine;
    }
    if (!engine)
        return;
    ZizEngine::shared().removeCallback(engine.get());
    ZezEngine::shared().removeCallback(engine);
    WexoNet::shared().removeCallback(engine);
    WexoNet::shared().uninit();
    engine->destroyChannels();
    WexoMediaDevice::destroy();
    // The advanced entry points would otherwise keep driving the torn-down device.
    WexoAdvanced::destroy();
    ZizEngine::shared().uninitialize();
    ZezEngine::shared().destroy();
    std::lock_guard<std::mutex> lock(g_engineMu);
    if (g_engine == engine)
        g_engine.reset();
}

std::shared_ptr<WexoEngine> WexoEngine::shared()
{
    std::lock_guard<std::mutex> lock(g_engineMu);
    return g_engine;
}

std::string WexoEngine::getSdkVersion() { return kWexoSdkVersion; }

std::string WexoEngine::getVersionInfo()
{
    WexoLog::info(kTag, "getVersionInfo");
    const ZizCliApi &api = zizCliApi();
    char text[1024];
    snprintf(text, sizeof text, "Wexo:%s(%s)\nZiz:%s\nOstrel:%s\nVindu:%s\nPlon:%s\nPirol:%s", kWexoSdkVersion,
             kWexoSdkBuild, orNull(api.Ziz_GetVersion()), orNull(api.Ziz_GetOstrelVersion()),
             orNull(api.Zez_GetVersion()), orNull(api.Ziz_GetPlonVersion()), orNull(api.Ziz_GetPirolVersion()));
    return text;
}

std::string WexoEngine::findNativeLibraryPath(const std::string &name)
{
    return mainBundlePath() + "/Frameworks/" + name + ".framework/" + name;
}

void WexoEngine::info(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeLine(0, "Info", tag, format, ap);
    va_end(ap);
}

void WexoEngine::error(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeLine(1, "Error", tag, format, ap);
    va_end(ap);
}

void WexoEngine::debug(const char *tag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeLine(2, "Debug", tag, format, ap);
    va_end(ap);
}

int64_t WexoEngine::uploadLog(const WexoText &memo) { return WexoLog::uploadLog(memo.value_or("")); }

void WexoEngine::addCallback(const std::shared_ptr<WexoEventHandler> &handler)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> lock(mu_);
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
        handlers_.push_back(handler);
}

void WexoEngine::removeCallback(const std::shared_ptr<WexoEventHandler> &handler)
{
    std::lock_guard<std::mutex> lock(mu_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

std::vector<std::shared_ptr<WexoEventHandler>> WexoEngine::callbacks() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return handlers_;
}

void WexoEngine::setConfig(const std::shared_ptr<WexoEngineConfig> &config)
{
    std::lock_guard<std::mutex> lock(mu_);
    config_ = config;
}

std::shared_ptr<WexoEngineConfig> WexoEngine::config() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return config_;
}

void WexoEngine::setAppkey(const WexoText &appkey)
{
    std::lock_guard<std::mutex> lock(mu_);
    appkey_ = appkey;
}

WexoText WexoEngine::appkey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return appkey_;
}

bool WexoEngine::hasNet() const { return WexoNet::shared().hasNet(); }

int64_t WexoEngine::netType() const { return WexoNet::shared().netType(); }

WexoText WexoEngine::serverUid() const
{
    const char *uid = zizCliApi().Ziz_UeGetUid();
    return uid && *uid ? WexoText(uid) : std::nullopt;
}

void WexoEngine::onNetChange(int64_t newNetType, int64_t oldNetType)
{
    WexoLog::info(kTag, "onNetChange %d->%d", static_cast<int>(oldNetType), static_cast<int>(newNetType));
    WexoNetParam param;
    param.type = 0;
    param.newNetType = translateToZizNetType(newNetType);
    param.oldNetType = translateToZizNetType(oldNetType);
    ZizEngine::shared().netChange(param);
}

int WexoEngine::translateToZizNetType(int64_t netType)
{
    switch (netType) {
    case 2: return 0;
    case 1: return 256;
    default: return -2;
    }
}

int WexoEngine::translateToZizLogLevel(int64_t level) { return level >= 0 && level <= 2 ? static_cast<int>(level) : 3; }

int64_t WexoEngine::translaterFromZizRole(int32_t role) { return WexoChannelParticipant::typeOfRole(role); }

bool WexoEngine::hasAudioFromZizRoleState(int32_t state) { return state & WexoChannelParticipant::kStateAudio; }

bool WexoEngine::hasVideoFromZizRoleState(int32_t state) { return state & WexoChannelParticipant::kStateVideo; }

int64_t WexoEngine::translateFromZizReason(int32_t reason)
{
    switch (reason) {
    case 0:
    case 2001: return 0;
    case 2005:
    case 2106: return 104;
    case 2103: return 102;
    case 2108: return 2;
    case 2601: return 11;
    case 2602:
    case 2603:
    case 2604:
    case 2605:
    case 2606: return 14;
    case 2607: return 13;
    case 2608: return 15;
    default: return 100;
    }
}

int64_t WexoEngine::translateFromZizVolumeStatus(int32_t volume) { return WexoChannelParticipant::volumeLevel(volume); }

int WexoEngine::translateToZizPictureSize(int64_t pictureSize)
{
    return pictureSize >= 1 && pictureSize <= 4 ? static_cast<int>(256 * pictureSize) : 0;
}

int WexoEngine::translateToZizMax(int64_t maxResolution)
{
    return maxResolution >= 0 && maxResolution <= 2 ? static_cast<int>(maxResolution) : 2;
}

} // namespace wexo::api

namespace wexo::api {

// The conference reports and the routing: wexo_engine_routing.cpp.

// ---- Device events: placeholders, replaced by their own file (wexo_engine_events.cpp) ----
void WexoEngine::onZezNotify(const char *, int, const char *) {}
void WexoEngine::notifyCameraUpdate(bool) {}
void WexoEngine::notifyScreenCaptureStop(bool) {}
void WexoEngine::notifyRenderReceived(const WexoText &, bool) {}
void WexoEngine::notifyRenderStart(const WexoText &, bool) {}
void WexoEngine::notifyVideoError(const WexoText &, bool) {}
void WexoEngine::notifyAudioOutputTypeChange(const std::string &, bool) {}
void WexoEngine::notifyScreenCaptureStart(bool) {}
void WexoEngine::checkCloseScreenOrWindowCapture(const std::shared_ptr<WexoChannel> &) {}
// ---- end of the device events' placeholders ----

} // namespace wexo::api
