// Properties and status values of the logged-in user (ziz/ue/ziz_ue_user.h): one request on
// "#User" or "#Status" per call, the result as a notification on the UI task.
#include <string.h>

#include <string>

#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/Status/StatusPub1Agent.h"
#include "ziz/User/UserAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"

namespace {

// The client started and logged in: 0, or the refusal's 1.
int stateCheck(const char *who)
{
    const ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return Ziz_UeRefuse("Ziz.NoEnv", "%s no env.", who);
    if (!env->ucStarted || __atomic_load_n(&env->ucLoginState, __ATOMIC_RELAXED) != ZIZ_UE_LOGIN_LOGINED)
        return Ziz_UeRefuse("Ziz.InvState", "%s invalid state.", who);
    return 0;
}

// Each element of the text's array to fn, in order, until fn refuses one; 1 when the text is
// empty or does not parse or an element was refused. A text that is no array has no elements.
template <typename F> int eachElement(const char *text, F fn, uint32_t *count = nullptr)
{
    if (Ziz_UeNoText(text))
        return 1;
    ZJSON *json = Zjson_Parse(nullptr, text, uint32_t(strlen(text)));
    if (!json)
        return 1;
    const uint32_t n = Zjson_ValueGetType(json) == ZJSON_ARRAY ? Zjson_ArraySize(json) : 0;
    int rc = 0;
    for (uint32_t i = 0; i < n && rc == 0; ++i)
        rc = fn(Zjson_ArrayGet(json, i)) ? 0 : 1;
    Zjson_Delete(json);
    if (count)
        *count = n;
    return rc;
}

const char *member(ZJSON *obj, const char *name)
{
    ZJSON *v = Zjson_ValueGetType(obj) == ZJSON_OBJECT ? Zjson_ObjectGet(obj, name) : nullptr;
    return v && Zjson_ValueGetType(v) == ZJSON_STRING ? Zjson_ValueGetString(v) : nullptr;
}

ZJSON *nameInfo(const std::string &name)
{
    ZJSON *info = Zjson_CreateObject();
    if (info)
        Zjson_ObjectAdd(info, ZIZ_UE_KEY_PROP_NAME, Zjson_CreateString(name.c_str()));
    return info;
}

// The failure of a property or status call: reason number (and the name) on the UI task,
// where the service's text becomes the last error too.
void failLater(const char *ntfn, size_t cookie, const char *fmt, const std::string *name)
{
    std::string why;
    const int reason = Ziz_UeCallFailed(fmt, &why);
    Ziz_UeOnUi([ntfn, cookie, reason, why, n = name ? *name : std::string(), named = name != nullptr] {
        Ziz_SetLastError(why.c_str());
        ZJSON *info = Zjson_CreateObject();
        if (info) {
            Zjson_ObjectAdd(info, ZIZ_UE_KEY_REASON, Zjson_CreateNumberX(reason));
            if (named)
                Zjson_ObjectAdd(info, ZIZ_UE_KEY_PROP_NAME, Zjson_CreateString(n.c_str()));
        }
        if (Rsd_EnbLeaveNtfn(ntfn, cookie, info) != 0)
            ZIZ_LOGE("UeProperty notify %s.", ntfn);
    });
}

class ZizUeSetPropertyCallback : public ZizUeAsync {
public:
    ZizUeSetPropertyCallback(size_t cookie, const std::string &name) : ZizUeAsync(cookie), name(name) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        if (!User::UserAgent::setUserProps_end(rslt, in)) {
            failLater(ZIZ_UE_NTFN_SET_PROP_FAIL, cookie, "UeSetProperty failed %s.", &name);
            return;
        }
        Ziz_UeOnUi([c = cookie, n = name] { Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_SET_PROP_OK, c, nameInfo(n)); });
    }
    std::string name;
};

class ZizUeGetPropertyCallback : public ZizUeAsync {
public:
    ZizUeGetPropertyCallback(size_t cookie, const std::string &name) : ZizUeAsync(cookie), name(name) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap props;
        if (!User::UserAgent::getUserProps_end(rslt, in, props)) {
            failLater(ZIZ_UE_NTFN_GET_PROP_FAIL, cookie, "UeGetProperty failed %s.", &name);
            return;
        }
        auto it = props.find(name.c_str());
        const bool found = it != props.end();
        const std::string value = found ? it->second.c_str() : "";
        Ziz_UeOnUi([c = cookie, n = name, found, value] {
            ST_RSD_NTFN *ntfn = Rsd_NtfnCreate(found ? ZIZ_UE_NTFN_GET_PROP_OK : ZIZ_UE_NTFN_GET_PROP_FAIL);
            if (!ntfn) {
                ZIZ_LOGE("UeGetProperty create notification.");
                return;
            }
            Rsd_NtfnSetCookie(ntfn, c);
            if (found)
                Rsd_NtfnAddStrX(ntfn, ZIZ_UE_KEY_PROP_VALUE, value.c_str(), uint32_t(value.size()));
            else
                Rsd_NtfnAddNum(ntfn, ZIZ_UE_KEY_REASON, 8);
            Rsd_NtfnAddStr(ntfn, ZIZ_UE_KEY_PROP_NAME, n.c_str());
            if (Rsd_EnbLeaveNtfnX(ntfn) != 0) {
                ZIZ_LOGE("UeGetProperty notify.");
                Rsd_NtfnDelete(ntfn);
            }
        });
    }
    std::string name;
};

class ZizUeSetPropertiesCallback : public ZizUeAsync {
public:
    explicit ZizUeSetPropertiesCallback(size_t cookie) : ZizUeAsync(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        if (!User::UserAgent::setUserProps_end(rslt, in)) {
            failLater(ZIZ_UE_NTFN_SET_PROPS_FAIL, cookie, "UeSetProperties failed %s.", nullptr);
            return;
        }
        Ziz_UeOnUi([c = cookie] { Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_SET_PROPS_OK, c, Zjson_CreateObject()); });
    }
};

class ZizUeGetPropertiesCallback : public ZizUeAsync {
public:
    explicit ZizUeGetPropertiesCallback(size_t cookie) : ZizUeAsync(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap props;
        if (!User::UserAgent::getUserProps_end(rslt, in, props)) {
            failLater(ZIZ_UE_NTFN_GET_PROPS_FAIL, cookie, "UeGetProperties failed %s.", nullptr);
            return;
        }
        Ziz_UeOnUi([c = cookie, props] {
            ZJSON *all = Zjson_CreateArray();
            for (const auto &[k, v] : props) {
                ZJSON *o = Zjson_CreateObject();
                if (!all || !o) {
                    Zjson_Delete(o);
                    continue;
                }
                Zjson_ObjectAdd(o, ZIZ_UE_KEY_PROP_NAME, Zjson_CreateStringX(k.c_str(), uint32_t(k.size())));
                Zjson_ObjectAdd(o, ZIZ_UE_KEY_PROP_VALUE, Zjson_CreateStringX(v.c_str(), uint32_t(v.size())));
                Zjson_ArrayAdd(all, Zjson_ArraySize(all), o);
            }
            Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_GET_PROPS_OK, c, all);
        });
    }
};

// Both status requests report with the same two names.
class ZizUeStatusCallback : public ZizUeAsync {
public:
    ZizUeStatusCallback(size_t cookie, bool many) : ZizUeAsync(cookie), many(many) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        const bool ok = many ? Status::StatusEntryAgent::setStatuses_end(rslt, in)
                             : Status::StatusEntryAgent::setStatus_end(rslt, in);
        if (!ok) {
            failLater(ZIZ_UE_NTFN_SET_STATUS_FAIL, cookie, many ? "UeSetStatusX failed %s." : "UeSetStatus failed %s.",
                      nullptr);
            return;
        }
        Ziz_UeNotifyLater(ZIZ_UE_NTFN_SET_STATUS_OK, cookie);
    }
    bool many;
};
class ZizUeSetStatusCallback : public ZizUeStatusCallback {
public:
    explicit ZizUeSetStatusCallback(size_t cookie) : ZizUeStatusCallback(cookie, false) {}
};
class ZizUeSetStatusXCallback : public ZizUeStatusCallback {
public:
    explicit ZizUeSetStatusXCallback(size_t cookie) : ZizUeStatusCallback(cookie, true) {}
};

Status::StatusEntryAgent statusAgent() { return Status::StatusEntryAgent(Arc_AcRetainAgent("#Status")); }

// The state check, the agent and the request: 0 when sent, else the refusal's 1.
template <typename MakeAgent, typename Begin> int sendRequest(const char *who, MakeAgent makeAgent, Begin begin)
{
    if (stateCheck(who) != 0)
        return 1;
    const auto agent = makeAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "%s no agent.", who);
    begin(agent);
    return 0;
}

} // namespace

int Ziz_UeParseSetProps(const char *pcJson, Common::StrStrMap &props)
{
    const int rc = eachElement(pcJson, [&](ZJSON *e) {
        const char *name = member(e, ZIZ_UE_KEY_PROP_NAME), *value = member(e, ZIZ_UE_KEY_PROP_VALUE);
        if (!name || !value)
            return false;
        props[name] = value;
        return true;
    });
    if (rc != 0)
        props.clear();
    return rc;
}

int Ziz_UeParseGetProps(const char *pcJson, Common::StrVec &names)
{
    const int rc = eachElement(pcJson, [&](ZJSON *e) {
        const char *s = Zjson_ValueGetType(e) == ZJSON_STRING ? Zjson_ValueGetString(e) : nullptr;
        if (Ziz_UeNoText(s))
            return false;
        names.push_back(s);
        return true;
    });
    if (rc != 0)
        names.clear();
    return rc;
}

int Ziz_UeParseSetStatuses(const char *pcJson, int64_t llTime, Status::StatusTimes &statuses)
{
    uint32_t count = 0;
    const int rc = eachElement(
        pcJson,
        [&](ZJSON *e) {
            // An element without both members is skipped.
            const char *name = member(e, ZIZ_UE_KEY_STATUS_NAME), *value = member(e, ZIZ_UE_KEY_STATUS_VALUE);
            if (name && value) {
                Status::StatusTime t;
                t.statusValue = value;
                t.timeStamp = llTime;
                statuses[name] = t;
            }
            return true;
        },
        &count);
    return rc != 0 || count == 0 ? 1 : 0;
}

extern "C" {

int Ziz_UeSetProperty(size_t zCookie, const char *pcName, const char *pcValue)
{
    return Ziz_UeSetPropertyInner(zCookie, pcName, pcValue);
}

// Values are never logged: "Public.LoginInfo" and the app's own properties pass here.
int Ziz_UeSetPropertyInner(size_t zCookie, const char *pcName, const char *pcValue)
{
    if (!pcValue || Ziz_UeNoText(pcName))
        return Ziz_UeRefuse("Ziz.InvParm", "UeSetProperty null name or value.");
    Common::StrStrMap props;
    props[pcName] = pcValue;
    return sendRequest("UeSetProperty", Ziz_UeUserAgent, [&](const User::UserAgent &a) {
        a.setUserProps_begin(new ZizUeSetPropertyCallback(zCookie, pcName), props);
    });
}

int Ziz_UeGetProperty(size_t zCookie, const char *pcName)
{
    if (Ziz_UeNoText(pcName))
        return Ziz_UeRefuse("Ziz.InvParm", "UeGetProperty null name.");
    return sendRequest("UeGetProperty", Ziz_UeUserAgent, [&](const User::UserAgent &a) {
        a.getUserProps_begin(new ZizUeGetPropertyCallback(zCookie, pcName), Common::StrVec{pcName});
    });
}

int Ziz_UeSetProperties(size_t zCookie, const char *pcJson)
{
    Common::StrStrMap props;
    if (Ziz_UeParseSetProps(pcJson, props) != 0)
        return Ziz_UeRefuse("Ziz.InvParm", "UeSetProperties invalid text.");
    return sendRequest("UeSetProperties", Ziz_UeUserAgent, [&](const User::UserAgent &a) {
        a.setUserProps_begin(new ZizUeSetPropertiesCallback(zCookie), props);
    });
}

int Ziz_UeGetProperties(size_t zCookie, const char *pcJson)
{
    Common::StrVec names;
    if (Ziz_UeParseGetProps(pcJson, names) != 0)
        return Ziz_UeRefuse("Ziz.InvParm", "UeGetProperties invalid text.");
    return sendRequest("UeGetProperties", Ziz_UeUserAgent, [&](const User::UserAgent &a) {
        a.getUserProps_begin(new ZizUeGetPropertiesCallback(zCookie), names);
    });
}

int Ziz_UeSetStatus(size_t zCookie, const char *pcName, const char *pcValue)
{
    if (!pcValue || Ziz_UeNoText(pcName))
        return Ziz_UeRefuse("Ziz.InvParm", "UeSetStatus null name or value.");
    return sendRequest("UeSetStatus", statusAgent, [&](const Status::StatusEntryAgent &a) {
        a.setStatus_begin(new ZizUeSetStatusCallback(zCookie), pcName, pcValue, 0);
    });
}

int Ziz_UeSetStatusX(size_t zCookie, const char *pcJson, int64_t llTime)
{
    Status::StatusTimes statuses;
    if (Ziz_UeParseSetStatuses(pcJson, llTime, statuses) != 0)
        return Ziz_UeRefuse("Ziz.InvParm", "UeSetStatusX invalid text.");
    return sendRequest("UeSetStatusX", statusAgent, [&](const Status::StatusEntryAgent &a) {
        a.setStatuses_begin(new ZizUeSetStatusXCallback(zCookie), statuses);
    });
}

} // extern "C"
