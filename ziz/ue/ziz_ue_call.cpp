// What the account operations share (ziz/ue/ziz_ue_call.h): the UI hand-over, refusals, failed
// calls, the reason table and the service's built-in texts.
#include "ziz/ue/ziz_ue_call.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "Common/Constants.h"
#include "util/zjson.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"

namespace {

// Closures waiting for the UI task, by number: a posted call the OS layer deletes unrun (at a
// stop) leaves its closure here, still reachable, until the next stop drops it.
struct Waiting {
    std::mutex mu;
    uint64_t next = 0;
    std::map<uint64_t, std::function<void()>> fns;
};
Waiting &waiting()
{
    static Waiting *w = new Waiting;
    return *w;
}

void runClosure(size_t id)
{
    std::function<void()> fn;
    {
        Waiting &w = waiting();
        std::lock_guard<std::mutex> g(w.mu);
        auto it = w.fns.find(id);
        if (it == w.fns.end())
            return;
        fn = std::move(it->second);
        w.fns.erase(it);
    }
    fn();
}

std::mutex &textMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

// The service's texts; empty means the default.
std::string &rsaPlaceholder()
{
    static std::string *s = new std::string;
    return *s;
}
std::string &clientAuthPwd()
{
    static std::string *s = new std::string;
    return *s;
}

int setText(std::string &slot, const char *value)
{
    std::lock_guard<std::mutex> g(textMutex());
    slot.assign(value ? value : "");
    return 0;
}

std::string getText(const std::string &slot, const char *dflt)
{
    std::lock_guard<std::mutex> g(textMutex());
    return slot.empty() ? dflt : slot;
}

} // namespace

bool Ziz_UeOnUi(std::function<void()> fn)
{
    Waiting &w = waiting();
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> g(w.mu);
        id = ++w.next;
        w.fns.emplace(id, std::move(fn));
    }
    if (Zos_ModPerform(ZOS_TASK_ID_UI, Ziz_Proc(runClosure), "%zu", size_t(id)) != 0) {
        ZIZ_LOGE("UeOnUi post.");
        std::lock_guard<std::mutex> g(w.mu);
        w.fns.erase(id);
        return false;
    }
    return true;
}

void Ziz_UeDropWaiting()
{
    std::map<uint64_t, std::function<void()>> gone;
    Waiting &w = waiting();
    {
        std::lock_guard<std::mutex> g(w.mu);
        gone.swap(w.fns);
    }
}

void Ziz_UeNotify(const char *name, size_t cookie, int reason)
{
    ZJSON *info = nullptr;
    if (reason >= 0) {
        info = Zjson_CreateObject();
        if (info)
            Zjson_ObjectAdd(info, ZIZ_UE_KEY_REASON, Zjson_CreateNumberX(reason));
    }
    if (Rsd_EnbLeaveNtfn(name, cookie, info) != 0)
        ZIZ_LOGE("UeNotify %s.", name);
}

void Ziz_UeNotifyLater(const char *name, size_t cookie, int reason)
{
    Ziz_UeOnUi([name, cookie, reason] { Ziz_UeNotify(name, cookie, reason); });
}

void Ziz_UeParkedDone(ST_ZOS_EVNT *parked, const char *failName, size_t cookie, uintptr_t ok, uintptr_t reason,
                      const char *who, int refused, const std::function<int()> &repeat)
{
    if (Ziz_UeOnArcDidProvision(failName, cookie, uint32_t(ok), uint32_t(reason)) != 0)
        ZIZ_LOGE("%s failed.", who);
    else if (repeat() != 0)
        Ziz_UeNotify(failName, cookie, refused);
    Zos_EvntDelete(parked);
}

int Ziz_UeRefuse(const char *reason, const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    ZIZ_LOGE("%s", line);
    if (reason)
        Ziz_SetLastError(reason);
    return 1;
}

int Ziz_UeCallFailed(const char *fmt, std::string *why)
{
    const Common::String reason = Common::ObjectAgent::getLastReason(false);
    Ziz_SetLastError(reason.c_str());
    ZIZ_LOGE(fmt, reason.c_str());
    if (why)
        *why = reason.c_str();
    return Ziz_UeErrGet(reason);
}

void Ziz_UeFailLater(const char *name, size_t cookie, const char *fmt)
{
    std::string why;
    const int reason = Ziz_UeCallFailed(fmt, &why);
    Ziz_UeOnUi([name, cookie, reason, why] {
        Ziz_SetLastError(why.c_str());
        Ziz_UeNotify(name, cookie, reason);
    });
}

int Ziz_UeErrGet(const Common::String &reason) { return Ziz_UeErrGet(reason.c_str()); }

std::string Ziz_UeRsaPlaceholder() { return getText(rsaPlaceholder(), Common::kRsaPwdPlaceholder); }
std::string Ziz_UeClientAuthPwd() { return getText(clientAuthPwd(), Common::kClientAuthPwd); }

extern "C" {

int Ziz_UeErrGet(const char *pcReason)
{
    // Searched in this order: "auth_code_error_too_much" holds "auth_code_error".
    static const struct {
        const char *text;
        int number;
    } kTable[] = {{"username_exist", 0},
                  {"auth_code_error_too_much", 4},
                  {"auth_code_error", 2},
                  {"auth_code_expire", 3},
                  {"auth_blocked", 5},
                  {"authorized_relation_not_found", 1},
                  {"account-banned-error", 10},
                  {"pwd-error", 9},
                  {"user_id_not_found", 8}};
    if (pcReason)
        for (const auto &e : kTable)
            if (strstr(pcReason, e.text))
                return e.number;
    return ZIZ_UE_REASON_OTHER;
}

int Ziz_UeCfgSetRsaPlaceholder(const char *pcPassword) { return setText(rsaPlaceholder(), pcPassword); }
int Ziz_UeCfgSetClientAuthPwd(const char *pcPassword) { return setText(clientAuthPwd(), pcPassword); }

} // extern "C"
