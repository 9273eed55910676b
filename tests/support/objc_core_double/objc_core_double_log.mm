#include "tests/support/objc_core_double/objc_core_double_log.h"

#include "tests/support/objc_core_double/objc_core_double.h"

namespace wexo::test {

namespace {

void line(const char *entry, const char *tag, const std::string &message)
{
    ObjcCoreDouble::instance().record(std::string(entry) + "(" + q(tag) + "," + q(message) + ")");
}

WexoObjcCoreLog makeTable()
{
    WexoObjcCoreLog t;
    t.info = [](const char *tag, const std::string &m) { line("info", tag, m); };
    t.error = [](const char *tag, const std::string &m) { line("error", tag, m); };
    t.debug = [](const char *tag, const std::string &m) { line("debug", tag, m); };
    t.setLogVersion = [](std::optional<std::string> v) {
        ObjcCoreDouble::instance().record("setLogVersion(" + q(v) + ")");
    };
    t.uploadLog = [](const std::string &memo) {
        ObjcCoreDouble::instance().record("uploadLog(" + q(memo) + ")");
        return ObjcCoreDouble::instance().intFor("uploadLog", 0);
    };
    t.timeValueTODate = [](int64_t ms) {
        ObjcCoreDouble::instance().record("timeValueTODate(" + std::to_string(ms) + ")");
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(ObjcCoreDouble::instance().intFor("timeValueTODate", ms)));
    };
    return t;
}

} // namespace

const WexoObjcCoreLog &objcCoreDoubleLog()
{
    static const WexoObjcCoreLog table = makeTable();
    return table;
}

} // namespace wexo::test
