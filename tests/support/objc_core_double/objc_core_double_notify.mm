#include "tests/support/objc_core_double/objc_core_double_notify.h"

#include "tests/support/objc_core_double/objc_core_double.h"

#include <mutex>

namespace wexo::test {

namespace {

std::mutex gMu;
wexo::api::WexoConfNotify gConfAnswer;
wexo::api::WexoCliNotify gCliAnswer;

void line(const char *entry, const std::string &args)
{
    ObjcCoreDouble::instance().record(std::string(entry) + "(" + args + ")");
}

bool answer(const char *entry) { return ObjcCoreDouble::instance().intFor(entry, 0) != 0; }

WexoObjcCoreConfNotify makeConf()
{
    WexoObjcCoreConfNotify t;
    t.canDeal = [](const char *name) {
        line("conf.canDeal", q(name));
        return answer("conf.canDeal");
    };
    t.initWithData = [](const char *name, const char *json) {
        line("conf.initWithData", q(name) + "," + q(json));
        std::lock_guard<std::mutex> l(gMu);
        return gConfAnswer;
    };
    t.transUserData = [](const wexo::api::WexoText &text) {
        line("conf.transUserData", q(text));
        return ObjcCoreDouble::instance().textFor("transUserData").value_or("");
    };
    return t;
}

WexoObjcCoreCliNotify makeCli()
{
    WexoObjcCoreCliNotify t;
    t.canDeal = [](const char *name) {
        line("cli.canDeal", q(name));
        return answer("cli.canDeal");
    };
    t.isCliNotify = [](const char *name) {
        line("cli.isCliNotify", q(name));
        return answer("cli.isCliNotify");
    };
    t.initWithData = [](const char *name, int cookie, const char *json) {
        line("cli.initWithData", q(name) + "," + std::to_string(cookie) + "," + q(json));
        std::lock_guard<std::mutex> l(gMu);
        return gCliAnswer;
    };
    return t;
}

} // namespace

const WexoObjcCoreConfNotify &objcCoreDoubleConfNotify()
{
    static const WexoObjcCoreConfNotify table = makeConf();
    return table;
}

void setConfNotifyAnswer(const wexo::api::WexoConfNotify &answer)
{
    std::lock_guard<std::mutex> l(gMu);
    gConfAnswer = answer;
}

const WexoObjcCoreCliNotify &objcCoreDoubleCliNotify()
{
    static const WexoObjcCoreCliNotify table = makeCli();
    return table;
}

void setCliNotifyAnswer(const wexo::api::WexoCliNotify &answer)
{
    std::lock_guard<std::mutex> l(gMu);
    gCliAnswer = answer;
}

} // namespace wexo::test
