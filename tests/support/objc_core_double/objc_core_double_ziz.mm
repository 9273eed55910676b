#include "tests/support/objc_core_double/objc_core_double_ziz.h"

#include "tests/support/objc_core_double/objc_core_double.h"

#include <algorithm>

namespace wexo::test {

namespace {

using R = api::WexoResult;
using Text = api::WexoText;

ObjcCoreDouble &d()
{
    return ObjcCoreDouble::instance();
}

void line(const std::string &l)
{
    d().record(l);
}

R answer(const char *entry)
{
    R r = R::initCookieError(d().intFor(entry, 0) != 0, int(d().intFor(std::string(entry) + ".cookie", 0)), 0);
    r.strValue = d().textFor(std::string(entry) + ".str");
    return r;
}

template <class T>
void erase(std::vector<T *> &v, T *p)
{
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

WexoObjcCoreZiz makeTable()
{
    WexoObjcCoreZiz t;
    t.initialize = [](const api::WexoInitParam &p) {
        line("initialize(" + q(p.appVer) + "," + q(p.sdkInfoDir) + "," + q(p.sdkLogDir) + "," +
             std::to_string(p.sdkLogLevel) + "," + q(p.PemslLibPath) + "," + q(p.serverAddress) + "," + q(p.appkey) +
             "," + std::to_string(p.isEncrypt) + ")");
        return answer("initialize");
    };
    t.login = [](const std::string &s) {
        line("login(" + q(s) + ")");
        return answer("login");
    };
    t.logout = [] {
        line("logout()");
        return answer("logout");
    };
    t.uninitialize = [] { line("uninitialize()"); };
    t.destroy = [] { line("destroy()"); };
    t.inited = [] {
        line("inited()");
        return d().intFor("inited") != 0;
    };
    t.genCookie = [] {
        line("genCookie()");
        return int(d().intFor("genCookie", 1));
    };
    t.cookie = [] {
        line("cookie()");
        return int(d().intFor("cookie"));
    };
    t.getDeviceId = [] {
        line("getDeviceId()");
        return d().textFor("getDeviceId");
    };
    t.addCallback = [](api::ZizEngineCallback *c) {
        line("addCallback()");
        zizDoubleCallbacks().push_back(c);
    };
    t.removeCallback = [](api::ZizEngineCallback *c) {
        line("removeCallback()");
        erase(zizDoubleCallbacks(), c);
    };
    t.addInitCallback = [](api::ZizEngineInitCallback *c) {
        line("addInitCallback()");
        zizDoubleInitCallbacks().push_back(c);
    };
    t.removeInitCallback = [](api::ZizEngineInitCallback *c) {
        line("removeInitCallback()");
        erase(zizDoubleInitCallbacks(), c);
    };
    t.startLoginTimer = [](int s) { line("startLoginTimer(" + std::to_string(s) + ")"); };
    t.stopLoginTimer = [] { line("stopLoginTimer()"); };
    t.startLogoutTimer = [](int s) { line("startLogoutTimer(" + std::to_string(s) + ")"); };
    t.stopLogoutTimer = [] { line("stopLogoutTimer()"); };
    t.forceLogout = [] { line("forceLogout()"); };
    t.refreshClient = [] { line("refreshClient()"); };
    t.setArcChannelEnable = [](bool e) { line("setArcChannelEnable(" + std::to_string(e) + ")"); };
    t.arcChannel = [] {
        line("arcChannel()");
        return d().intFor("arcChannel") != 0;
    };
    t.setForeground = [](bool f) { line("setForeground(" + std::to_string(f) + ")"); };
    t.foreground = [] {
        line("foreground()");
        return d().intFor("foreground", 1) != 0;
    };
    t.hasNet = [] {
        line("hasNet()");
        return d().intFor("hasNet", 1) != 0;
    };
    t.dealActive = [] { line("dealActive()"); };
    t.netChange = [](const wexo::api::WexoNetParam &p) {
        line("netChange(" + std::to_string(p.type) + "," + std::to_string(p.newNetType) + "," +
             std::to_string(p.oldNetType) + ")");
    };
    t.userIdToUserUri = [](const std::string &id) {
        line("userIdToUserUri(" + q(id) + ")");
        return "[username:" + id + "]";
    };
    t.userUriToUserId = [](const std::string &u) {
        line("userUriToUserId(" + q(u) + ")");
        return u.substr(0, 1);
    };
    t.log = [](const api::WexoLogParam &p) {
        line("log(" + std::to_string(p.type) + "," + q(p.log) + ")");
        return answer("log");
    };
    t.uploadLog = [](const Text &m) {
        line("uploadLog(" + q(m) + ")");
        return answer("uploadLog");
    };
    t.dealNotify = [](const std::string &n, size_t c, const std::string &i) {
        line("dealNotify(" + q(n) + "," + std::to_string(c) + "," + q(i) + ")");
    };
    t.flag = [](int w) {
        line("flag(" + std::to_string(w) + ")");
        return d().intFor("flag" + std::to_string(w)) != 0;
    };
    t.setFlag = [](int w, bool v) { line("setFlag(" + std::to_string(w) + "," + std::to_string(v) + ")"); };
    t.appkey = [] {
        line("appkey()");
        return d().textFor("appkey");
    };
    return t;
}

} // namespace

const WexoObjcCoreZiz &objcCoreDoubleZiz()
{
    static const WexoObjcCoreZiz table = makeTable();
    return table;
}

std::vector<api::ZizEngineCallback *> &zizDoubleCallbacks()
{
    static std::vector<api::ZizEngineCallback *> v;
    return v;
}

std::vector<api::ZizEngineInitCallback *> &zizDoubleInitCallbacks()
{
    static std::vector<api::ZizEngineInitCallback *> v;
    return v;
}

} // namespace wexo::test
