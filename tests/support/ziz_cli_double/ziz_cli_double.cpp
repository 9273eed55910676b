/*
 * Stands in for the client runtime in tests: each entry function writes its call to a log and
 * answers with a programmed result or a default. makeTable() gathers the entries' addresses into
 * the table that install() gives to the engine, so an engine call goes through an entry to
 * record() and then, where it answers, to result() or text(). Log, answers and callback sit in one
 * process-wide instance, so they carry over from test to test until reset(). Neither install() nor
 * uninstall() clears them.
 */
#include "tests/support/ziz_cli_double/ziz_cli_double.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace wexo::test {

namespace {

// A null pointer gives a bare null and the text "null" gives it in quotes, so the log tells them
// apart.
std::string q(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }
// long long holds int and unsigned arguments alike: an unsigned 4294967295 is logged as that and
// not as -1.
std::string n(long long v) { return std::to_string(v); }

ZizCliDouble &d() { return ZizCliDouble::instance(); }

// name is both the start of the log line and the key a test passes to setResult(). The call is
// logged before its answer is looked up, each step under its own lock.
int rec(const char *name, const std::string &args, int dflt = 0)
{
    d().record(std::string(name) + "(" + args + ")");
    return d().result(name, dflt);
}

const char *recText(const char *name, const char *dflt)
{
    d().record(std::string(name) + "()");
    return d().text(name, dflt);
}

// The attribute needs a declaration of its own because GCC does not accept it after the declarator
// of a definition. The 0 says the arguments come as a va_list, so only the format itself is
// checked.
std::string vformat(const char *format, va_list ap) __attribute__((format(printf, 1, 0)));
std::string vformat(const char *format, va_list ap)
{
    char buf[4096];
    // Messages longer than 4095 characters are cut to fit the buffer with its terminator. A null
    // format gives an empty text.
    vsnprintf(buf, sizeof buf, format ? format : "", ap);
    return buf;
}

// The trailing underscore is what makeTable() appends to find the entry; #Name leaves it out of
// the log line and the lookup key.
#define ONE_TEXT(Name)                                                                                    \
    int Name##_(const char *a) { return rec(#Name, q(a)); }
#define ONE_INT(Name)                                                                                     \
    int Name##_(int a) { return rec(#Name, n(a)); }
#define NO_ARG(Name)                                                                                      \
    int Name##_() { return rec(#Name, ""); }
// The result of rec() is dropped, so setResult() has no effect on these entries.
#define VOID_NO_ARG(Name)                                                                                 \
    void Name##_() { rec(#Name, ""); }
#define GETTER(Name, Dflt)                                                                                \
    const char *Name##_() { return recText(#Name, Dflt); }

ONE_TEXT(Ziz_CliCfgSetLogDir)
ONE_TEXT(Ziz_CliCfgSetAppVer)
int Ziz_CliCfgSetLogLevel_(unsigned a) { return rec("Ziz_CliCfgSetLogLevel", n(a)); }
ONE_TEXT(Ziz_CliloadPemslLib)
ONE_INT(Ziz_CliCfgSetProvisionUnreadable)
ONE_INT(Ziz_CliCfgSetMmeLogFileUnreadable)
ONE_INT(Ziz_CliCfgSetLogConfusionEnable)
int Ziz_CliInit_(const char *dir, PFN_ZIZCLIEVENT fn) { return rec("Ziz_CliInit", q(dir) + "," + (fn ? "fn" : "null")); }
int Ziz_CliCbSetNotify_(PFN_ZIZCLINOTIFY fn)
{
    // Stored before the call is logged, so a test that sees the log line can already fetch the
    // callback with notify(). It is stored even when the programmed result is a failure.
    d().setNotify(fn);
    return rec("Ziz_CliCbSetNotify", fn ? "fn" : "null");
}
VOID_NO_ARG(Ziz_CliDestroy)
ONE_TEXT(Ziz_CliOpen)
VOID_NO_ARG(Ziz_CliClose)
NO_ARG(Ziz_CliStart)
VOID_NO_ARG(Ziz_CliStop)
int Ziz_CliGetState_() { return rec("Ziz_CliGetState", "", -2); }
VOID_NO_ARG(Ziz_CliRefresh)
void Ziz_CliWakeup_(unsigned long a) { rec("Ziz_CliWakeup", n(static_cast<long long>(a))); }
void Ziz_CliNetworkChanged_(int a) { rec("Ziz_CliNetworkChanged", n(a)); }
GETTER(Ziz_CliGetDevId, "dev-0042")
ONE_TEXT(Ziz_CliApplyDevId)
ONE_TEXT(Ziz_CliApplySessId)
int Ziz_CliSetDevInfo_(const char *k, const char *v) { return rec("Ziz_CliSetDevInfo", q(k) + "," + q(v)); }
NO_ARG(Ziz_CliClrPushParm)
NO_ARG(Ziz_CliLogout)
int Ziz_CliLogin_(unsigned t, const char *a) { return rec("Ziz_CliLogin", n(t) + "," + q(a)); }
ONE_TEXT(Ziz_UeDbSetUserName)
GETTER(Ziz_UeDbGetUserName, nullptr)
ONE_INT(Ziz_UeDbSetIdType)
ONE_TEXT(Ziz_UeDbSetNetwork)
ONE_TEXT(Ziz_UeDbSetAppKey)
ONE_TEXT(Ziz_UeDbSetVersion)
ONE_TEXT(Ziz_UeDbSetPlatForm)
ONE_INT(Ziz_UeDbSetChannelEnable)
NO_ARG(Ziz_UeDbGetChannelEnable)
NO_ARG(Ziz_CliDbApplyAll)
NO_ARG(Ziz_ProfSaveProvision)
ONE_TEXT(Ziz_CliDbSetHttpProxy)
ONE_INT(Ziz_CliDbSetForceLogin)
ONE_INT(Ziz_CliDbSetTlsOnly)
int Ziz_CliDbSetTrustCert_(const char *name, const char *cert)
{
    // A null certificate is logged as cert[-1], an empty one as cert[0].
    return rec("Ziz_CliDbSetTrustCert", q(name) + ",cert[" + n(cert ? static_cast<long long>(strlen(cert)) : -1) + "]");
}
NO_ARG(Ziz_CliDbGetStsEnableInner)
GETTER(Mdm_GetOsName, "iOS 16.4")
GETTER(Mdm_GetModel, "iPhone15,2")
GETTER(Ziz_GetVersion, "2.0.4")
GETTER(Ziz_GetOstrelVersion, "ostrel-1")
GETTER(Ziz_GetPirolVersion, "pirol-1")
GETTER(Ziz_GetPlonVersion, "plon-1")
GETTER(Zez_GetVersion, "vindu-1")
const char *Ziz_UserFormUri_(int t, const char *id)
{
    // recText() would log empty parentheses, so entries that take arguments log through rec(),
    // ignore its number and fetch the text themselves.
    rec("Ziz_UserFormUri", n(t) + "," + q(id));
    return d().text("Ziz_UserFormUri", nullptr);
}
const char *Ziz_UserGetId_(const char *uri)
{
    rec("Ziz_UserGetId", q(uri));
    return d().text("Ziz_UserGetId", nullptr);
}
int Ziz_UeGetProperty_(size_t c, const char *name) { return rec("Ziz_UeGetProperty", n(static_cast<long long>(c)) + "," + q(name)); }
GETTER(Ziz_UeGetUid, "")
int Ziz_AcvCommitJ_(size_t c, const char *parms, int force)
{
    return rec("Ziz_AcvCommitJ", n(static_cast<long long>(c)) + "," + q(parms) + "," + n(force));
}
GETTER(Ziz_CliCfgGetLogDir, "/logs")
GETTER(Ziz_CliCfgGetAppVer, "UNKNOWN")

void logLine(const char *name, const char *mod, const char *format, va_list ap) __attribute__((format(printf, 3, 0)));
void logLine(const char *name, const char *mod, const char *format, va_list ap)
{
    // The message is logged already formatted, so tests match the final text and not the format
    // string.
    d().record(std::string(name) + "(" + q(mod) + "," + q(vformat(format, ap).c_str()) + ")");
}
void Ziz_AnyLogInfoStr_(const char *mod, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("Ziz_AnyLogInfoStr", mod, format, ap);
    va_end(ap);
}
void Ziz_AnyLogErrStr_(const char *mod, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("Ziz_AnyLogErrStr", mod, format, ap);
    va_end(ap);
}
void Ziz_AnyLogDbgStr_(const char *mod, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    logLine("Ziz_AnyLogDbgStr", mod, format, ap);
    va_end(ap);
}

wexo::api::ZizCliApi makeTable()
{
    wexo::api::ZizCliApi t;
// For Ziz_CliStart this expands to t.Ziz_CliStart = &Ziz_CliStart_. A name added to the API list
// therefore needs a function of matching signature above, or this does not compile.
#define WEXO_ZIZ_DOUBLE_ENTRY(name) t.name = &name##_;
    WEXO_ZIZ_CLI_API(WEXO_ZIZ_DOUBLE_ENTRY)
#undef WEXO_ZIZ_DOUBLE_ENTRY
    return t;
}

} // namespace

ZizCliDouble &ZizCliDouble::instance()
{
    // Never deleted, so a thread that still calls an entry while the process exits finds a live
    // object.
    static ZizCliDouble *i = new ZizCliDouble;
    return *i;
}

void ZizCliDouble::install()
{
    // Static, so the pointer handed over stays valid after install() returns; later installs pass
    // the same table.
    static const wexo::api::ZizCliApi table = makeTable();
    wexo::api::setZizCliApi(&table);
}

void ZizCliDouble::uninstall() { wexo::api::setZizCliApi(nullptr); }

void ZizCliDouble::reset()
{
    std::lock_guard<std::mutex> l(mu_);
    calls_.clear();
    results_.clear();
    texts_.clear();
    nullTexts_.clear();
    notify_ = nullptr;
}

std::vector<std::string> ZizCliDouble::take()
{
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    // Copying out and emptying happen under one lock, so a call logged at the same time lands in
    // this batch or the next, not in both or neither.
    out.swap(calls_);
    return out;
}

std::vector<std::string> ZizCliDouble::calls()
{
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
}

std::vector<std::string> ZizCliDouble::calls(const std::string &prefix)
{
    std::vector<std::string> out;
    // calls() takes mu_ itself. The mutex is not recursive, so locking it in this method too would
    // deadlock.
    for (const auto &c : calls())
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

// The added parenthesis ends the name: count("Ziz_CliLog") does not pick up Ziz_CliLogin or
// Ziz_CliLogout lines.
int ZizCliDouble::count(const std::string &name) { return static_cast<int>(calls(name + "(").size()); }

void ZizCliDouble::setResult(const std::string &name, int result)
{
    std::lock_guard<std::mutex> l(mu_);
    results_[name] = result;
}

void ZizCliDouble::setText(const std::string &name, const char *text)
{
    std::lock_guard<std::mutex> l(mu_);
    // A null text is stored as an empty string plus this flag. The entry in texts_ still overrides
    // the default, so Ziz_CliGetDevId then answers null and not "dev-0042".
    nullTexts_[name] = text == nullptr;
    texts_[name] = text ? text : "";
}

// Hands out the pointer for the caller to invoke after the lock is released; a callback that calls
// back into an entry needs mu_ again.
PFN_ZIZCLINOTIFY ZizCliDouble::notify()
{
    std::lock_guard<std::mutex> l(mu_);
    return notify_;
}

void ZizCliDouble::record(const std::string &line)
{
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(line);
}

int ZizCliDouble::result(const std::string &name, int dflt)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = results_.find(name);
    return it == results_.end() ? dflt : it->second;
}

const char *ZizCliDouble::text(const std::string &name, const char *dflt)
{
    std::lock_guard<std::mutex> l(mu_);
    // Presence in texts_ decides whether the default applies. setText() fills both maps, so the
    // flag read below exists whenever this lookup succeeds.
    auto it = texts_.find(name);
    if (it == texts_.end())
        return dflt;
    // The strings live in the map until the next reset or set of the same name.
    return nullTexts_[name] ? nullptr : it->second.c_str();
}

void ZizCliDouble::setNotify(PFN_ZIZCLINOTIFY fn)
{
    std::lock_guard<std::mutex> l(mu_);
    notify_ = fn;
}

} // namespace wexo::test
