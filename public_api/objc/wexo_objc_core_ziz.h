// Core entry points of ZizEngine.
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/wexo_log.h"
#include "public_api/ziz_engine.h"

#include <cstddef>
#include <string>

struct WexoObjcCoreZiz {
    using Z = wexo::api::ZizEngine;
    using R = wexo::api::WexoResult;
    using Text = wexo::api::WexoText;
    static Z &z() { return Z::shared(); }

    R (*initialize)(const wexo::api::WexoInitParam &p) = [](const wexo::api::WexoInitParam &p) {
        return z().initialize(p);
    };
    R (*login)(const std::string &serverAddress) = [](const std::string &s) { return z().login(s); };
    R (*logout)() = [] { return z().logout(); };
    void (*uninitialize)() = [] { z().uninitialize(); };
    void (*destroy)() = [] { z().destroy(); };
    bool (*inited)() = [] { return z().inited(); };
    int (*genCookie)() = [] { return z().genCookie(); };
    int (*cookie)() = [] { return z().cookie(); };
    Text (*getDeviceId)() = [] { return z().getDeviceId(); };
    void (*addCallback)(wexo::api::ZizEngineCallback *c) = [](wexo::api::ZizEngineCallback *c) { z().addCallback(c); };
    void (*removeCallback)(wexo::api::ZizEngineCallback *c) = [](wexo::api::ZizEngineCallback *c) {
        z().removeCallback(c);
    };
    void (*addInitCallback)(wexo::api::ZizEngineInitCallback *c) = [](wexo::api::ZizEngineInitCallback *c) {
        z().addInitCallback(c);
    };
    void (*removeInitCallback)(wexo::api::ZizEngineInitCallback *c) = [](wexo::api::ZizEngineInitCallback *c) {
        z().removeInitCallback(c);
    };
    void (*startLoginTimer)(int seconds) = [](int s) { z().startLoginTimer(s); };
    void (*stopLoginTimer)() = [] { z().stopLoginTimer(); };
    void (*startLogoutTimer)(int seconds) = [](int s) { z().startLogoutTimer(s); };
    void (*stopLogoutTimer)() = [] { z().stopLogoutTimer(); };
    void (*forceLogout)() = [] { z().forceLogout(); };
    void (*refreshClient)() = [] { z().refreshClient(); };
    void (*setArcChannelEnable)(bool enable) = [](bool e) { z().setArcChannelEnable(e); };
    bool (*arcChannel)() = [] { return z().arcChannel(); };
    void (*setForeground)(bool foreground) = [](bool f) { z().setForeground(f); };
    bool (*foreground)() = [] { return z().foreground(); };
    bool (*hasNet)() = [] { return z().hasNet(); };
    void (*dealActive)() = [] { z().dealActive(); };
    void (*netChange)(const wexo::api::WexoNetParam &param) = [](const wexo::api::WexoNetParam &p) { z().netChange(p); };
    std::string (*userIdToUserUri)(const std::string &id) = [](const std::string &id) { return z().userIdToUserUri(id); };
    std::string (*userUriToUserId)(const std::string &uri) = [](const std::string &u) { return z().userUriToUserId(u); };
    R (*log)(const wexo::api::WexoLogParam &p) = [](const wexo::api::WexoLogParam &p) { return z().log(p); };
    R (*uploadLog)(const Text &memo) = [](const Text &m) { return z().uploadLog(m); };
    void (*dealNotify)(const std::string &name, size_t cookie, const std::string &info) =
        [](const std::string &n, size_t c, const std::string &i) { z().dealNotify(n, c, i); };
    // The three flags: which (0 hasCalls, 1 hasMediaChannel, 2 sendAlert), read or set.
    bool (*flag)(int which) = [](int w) {
        return (w == 0 ? z().hasCalls : w == 1 ? z().hasMediaChannel : z().sendAlert).load();
    };
    void (*setFlag)(int which, bool value) = [](int w, bool v) {
        (w == 0 ? z().hasCalls : w == 1 ? z().hasMediaChannel : z().sendAlert).store(v);
    };
    Text (*appkey)() = [] { return z().appkey(); };
};
WEXO_OBJC_CORE_TABLE(Ziz)
