#include "tests/support/objc_core_double/objc_core_double_engine.h"

#include "tests/support/objc_core_double/objc_core_double.h"

#include <algorithm>

namespace wexo::test {

namespace {

using Text = api::WexoText;

ObjcCoreDouble &d()
{
    return ObjcCoreDouble::instance();
}

std::string configText(const std::shared_ptr<api::WexoEngineConfig> &c)
{
    if (!c)
        return "nil";
    return "{" + q(c->sdkInfoDir) + "," + q(c->sdkLogDir) + "," + q(c->serverAddress) + "," +
           std::to_string(c->sdkLogLevel) + "," + std::to_string(c->isEncrypt) + "}";
}

std::string bits(uint32_t b)
{
    char out[16];
    snprintf(out, sizeof out, "0x%x", b);
    return out;
}

void logLine(const char *entry, const char *tag, const std::string &m)
{
    d().record(std::string(entry) + "(" + q(tag) + "," + q(m) + ")");
}

WexoObjcCoreEngine makeTable()
{
    using E = api::WexoEngine;
    using Handler = WexoObjcCoreEngine::Handler;
    using Config = WexoObjcCoreEngine::Config;
    WexoObjcCoreEngine t;
    t.createEngine = [](const Text &appId, const Handler &h, const Config &c) -> std::shared_ptr<E> {
        d().record("createEngine(" + q(appId) + "," + (h ? bits(h->implemented()) : "nil") + "," + configText(c) +
                   ")");
        EngineDoubleState &s = engineDouble();
        if (s.engine)
            return s.engine;
        if (d().intFor("createEngine", 1) == 0 || !appId || !h)
            return nullptr;
        s.engine = std::make_shared<E>();
        s.handlers.push_back(h);
        s.config = c;
        return s.engine;
    };
    t.destroy = [] {
        d().record("destroy()");
        resetEngineDouble();
    };
    t.getSdkVersion = [] {
        d().record("getSdkVersion()");
        return std::string("4.0.3");
    };
    t.getVersionInfo = [] {
        d().record("getVersionInfo()");
        return std::string("Wexo:4.0.3\n\xe4\xbc\x9a");
    };
    t.findNativeLibraryPath = [](const std::string &n) {
        d().record("findNativeLibraryPath(" + q(n) + ")");
        return "/b/" + n;
    };
    t.info = [](const char *tag, const std::string &m) { logLine("info", tag, m); };
    t.error = [](const char *tag, const std::string &m) { logLine("error", tag, m); };
    t.debug = [](const char *tag, const std::string &m) { logLine("debug", tag, m); };
    t.uploadLog = [](const Text &m) {
        d().record("uploadLog(" + q(m) + ")");
        return d().intFor("uploadLog", 0);
    };
    t.addCallback = [](E &, const Handler &h) {
        d().record("addCallback(" + bits(h->implemented()) + ")");
        engineDouble().handlers.push_back(h);
    };
    t.removeCallback = [](E &, const Handler &h) {
        d().record("removeCallback(" + bits(h->implemented()) + ")");
        auto &v = engineDouble().handlers;
        v.erase(std::remove(v.begin(), v.end(), h), v.end());
    };
    t.setConfig = [](E &, const Config &c) {
        d().record("setConfig(" + configText(c) + ")");
        engineDouble().config = c;
    };
    t.config = [](const E &) {
        d().record("config()");
        return engineDouble().config;
    };
    t.setAppkey = [](E &, const Text &k) { d().record("setAppkey(" + q(k) + ")"); };
    t.appkey = [](const E &) {
        d().record("appkey()");
        return d().textFor("appkey");
    };
    t.hasNet = [](const E &) {
        d().record("hasNet()");
        return d().intFor("hasNet") != 0;
    };
    t.netType = [](const E &) {
        d().record("netType()");
        return d().intFor("netType");
    };
    t.serverUid = [](const E &) {
        d().record("serverUid()");
        return d().textFor("serverUid");
    };
    t.statusBarOrientation = [](const E &) {
        d().record("statusBarOrientation()");
        return d().intFor("statusBarOrientation", 1);
    };
    t.setStatusBarOrientation = [](E &, int64_t v) { d().record("setStatusBarOrientation(" + std::to_string(v) + ")"); };
    t.volumeChangeNotify = [](const E &) {
        d().record("volumeChangeNotify()");
        return d().intFor("volumeChangeNotify") != 0;
    };
    t.setVolumeChangeNotify = [](E &, bool v) { d().record("setVolumeChangeNotify(" + std::to_string(v) + ")"); };
    t.timeout = [](const E &) {
        d().record("timeout()");
        return int(d().intFor("timeout"));
    };
    t.setTimeout = [](E &, int v) { d().record("setTimeout(" + std::to_string(v) + ")"); };
    t.registerAudioFrameCallback = [](E &, const WexoObjcCoreEngine::AudioObserver &o) {
        d().record("registerAudioFrameCallback(" + (o ? bits(o->implemented()) : "nil") + ")");
        engineDouble().audio = o;
    };
    t.registerVideoFrameCallback = [](E &, const WexoObjcCoreEngine::VideoObserver &o) {
        d().record("registerVideoFrameCallback(" + (o ? bits(o->implemented()) : "nil") + ")");
        engineDouble().video = o;
    };
    t.mediaDevice = [](const E &) {
        d().record("mediaDevice()");
        return std::shared_ptr<api::WexoMediaDevice>();
    };
    t.advanced = [](const E &) {
        d().record("advanced()");
        return engineDouble().advanced;
    };
    t.rtcChannels = [](E &) {
        d().record("rtcChannels()");
        return std::map<std::string, std::shared_ptr<api::WexoChannel>>{{"c1", nullptr}};
    };
    t.mediaConfig = [](const E &) {
        d().record("mediaConfig()");
        auto c = std::make_shared<api::WexoMediaConfig>();
        c->captureWidth = 321;
        return c;
    };
    t.newConfig = [] {
        d().record("newConfig()");
        auto c = std::make_shared<api::WexoEngineConfig>();
        c->sdkInfoDir = "/info";
        c->sdkLogDir = "/info/log";
        c->serverAddress = "http:entry.example:8080";
        return c;
    };
    t.dealEmptyParam = [](const api::WexoEngineConfig &g) {
        auto given = std::make_shared<api::WexoEngineConfig>(g);
        d().record("dealEmptyParam(" + configText(given) + ")");
        given->sdkLogLevel = 3;
        return given;
    };
    t.post = [](std::function<void()> b, bool async) {
        d().record(std::string("post(") + (async ? "1" : "0") + ")");
        b();
    };
    t.postDelayMillis = [](std::function<void()> b, int64_t ms) {
        d().record("postDelayMillis(" + std::to_string(ms) + ")");
        engineDouble().delayed.push_back(std::move(b));
    };
    return t;
}

} // namespace

const WexoObjcCoreEngine &objcCoreDoubleEngine()
{
    static const WexoObjcCoreEngine table = makeTable();
    return table;
}

EngineDoubleState &engineDouble()
{
    static EngineDoubleState s;
    return s;
}

void resetEngineDouble()
{
    engineDouble() = EngineDoubleState();
}

} // namespace wexo::test
