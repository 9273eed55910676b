#include "tests/support/objc_core_double/objc_core_double_net_monitor.h"

#include "tests/support/objc_core_double/objc_core_double.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace wexo::test {

namespace {

using Listener = std::shared_ptr<wexo::api::WexoNetListener>;

std::mutex gMu;
std::vector<Listener> gListeners;

void record(const std::string &line) { ObjcCoreDouble::instance().record(line); }

WexoObjcCoreNet makeTable()
{
    WexoObjcCoreNet t;
    t.uninit = [] { record("uninit()"); };
    t.addCallback = [](const Listener &l) {
        record("addCallback(" + std::to_string(l ? l->implemented() : 0) + ")");
        std::lock_guard<std::mutex> lock(gMu);
        gListeners.push_back(l);
    };
    t.removeCallback = [](const Listener &l) {
        record("removeCallback(" + std::to_string(l ? l->implemented() : 0) + ")");
        std::lock_guard<std::mutex> lock(gMu);
        gListeners.erase(std::remove(gListeners.begin(), gListeners.end(), l), gListeners.end());
    };
    t.reachabilityChanged = [] { record("reachabilityChanged()"); };
    t.notifyNetChange = [](int64_t n, int64_t o) {
        record("notifyNetChange(" + std::to_string(n) + "," + std::to_string(o) + ")");
    };
    t.getNetType = [](int status) {
        record("getNetType(" + std::to_string(status) + ")");
        return ObjcCoreDouble::instance().intFor("getNetType", status);
    };
    t.netType = [] {
        record("netType()");
        return ObjcCoreDouble::instance().intFor("netType");
    };
    t.hasNet = [] {
        record("hasNet()");
        return ObjcCoreDouble::instance().intFor("hasNet") != 0;
    };
    return t;
}

} // namespace

const WexoObjcCoreNet &objcCoreDoubleNet()
{
    static const WexoObjcCoreNet table = makeTable();
    return table;
}

std::vector<Listener> objcCoreDoubleNetListeners()
{
    std::lock_guard<std::mutex> lock(gMu);
    return gListeners;
}

void clearObjcCoreDoubleNetListeners()
{
    std::lock_guard<std::mutex> lock(gMu);
    gListeners.clear();
}

} // namespace wexo::test
