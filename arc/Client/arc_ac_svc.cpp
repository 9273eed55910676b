// Services of an open ARC session: handles on the login client and remote objects, the ids and
// values the login produced, client properties, keep-alive and work mode, the app's life cycle
// and network changes, the router counters and the call-record upload. The session is read
// under the environment lock; client calls run after it is released, on a held reference.
#include <string.h>
#include <strings.h>

#include <string>

#include "Common/CallParams.h"
#include "Router/RouterClientI.h"
#include "arc/Client/arc_ac.h"
#include "util/xml/xml.h"
#include "util/zjson.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"

namespace {

using Common::Handle;
using Common::String;

char* newText(const std::string& s) { return s.empty() ? nullptr : Zos_SysStrAlloc(s.c_str()); }

// The session's client, or empty (with the line for a missing session or client).
Handle<Client::Client> retainClient(const char* noSession, const char* noClient, bool info = false)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        if (info)
            ARC_LOGI("%s", noSession);
        else
            ARC_LOGE("%s", noSession);
        return Handle<Client::Client>();
    }
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (!c) {
        if (info)
            ARC_LOGI("%s", noClient);
        else
            ARC_LOGE("%s", noClient);
    }
    return c;
}

// A cached id: the cache when set, else the client's value, kept when non-empty.
char* cachedId(std::string ArcAcObjs::*cache, const char* noClient, String (*query)(Client::Client&))
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac || !ac->pstObjs->client) {
        if (ac)
            Arc_EnvRelease(env);
        ARC_LOGE("%s", noClient);
        return nullptr;
    }
    std::string value = ac->pstObjs->*cache;
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (!value.empty())
        return newText(value);
    value = query(*c).c_str();
    if (value.empty())
        return nullptr;
    if (ST_ARC_AC* again = Arc_AcRetain(&env)) {
        if (again->pstObjs->client == c && (again->pstObjs->*cache).empty())
            again->pstObjs->*cache = value;
        else if (!(again->pstObjs->*cache).empty())
            value = again->pstObjs->*cache;
        Arc_EnvRelease(env);
    }
    return newText(value);
}

// The members of a parsed object with string values; others are skipped with a line.
void stringMembers(ZJSON* obj, const char* what, Common::StrStrMap& out)
{
    const uint32_t n = Zjson_ObjectSize(obj);
    for (uint32_t i = 0; i < n; ++i) {
        ZJSON* m = Zjson_ObjectEnum(obj, i);
        const char* name = m ? Zjson_ValueGetName(m) : nullptr;
        const char* value = m && Zjson_ValueGetType(m) == ZJSON_STRING ? Zjson_ValueGetString(m) : nullptr;
        if (!name || !value) {
            ARC_LOGE("%s skip member %s.", what, name ? name : "");
            continue;
        }
        out[name] = value;
    }
}

class SubmitLogResult : public Common::UploadLog_Result {
public:
    void onUploadLog_Result(bool ok, const String& reason) override
    {
        if (!ok)
            ARC_LOGE("AcSubmitLog failed <%s>.", reason.c_str());
    }
};

char* dbufText(tagZOS_DBUF* d) { return d ? Zos_SysStrDAlloc(d) : nullptr; }

} // namespace

// ------------------------------------------------------------------ router counters

ArcRouterSts::~ArcRouterSts()
{
    if (_xml)
        Zos_DbufDelete(_xml);
    if (_json)
        Zos_DbufDelete(_json);
}

std::string ArcRouterSts::Dump(bool oneLine) const
{
    const char* sep = oneLine ? " " : "\n";
    std::string s = std::string("SendServerBytes:") + serverBytes.c_str() + sep + "SendClientTransferBytes:" +
                    clientTransferBytes.c_str() + sep + "SendClientP2pBytes:" + clientP2pBytes.c_str();
    if (!oneLine)
        s += "\n";
    return s;
}

char* ArcRouterSts::DumpXml(tagZOS_DBUF* buffer)
{
    if (!_xml) {
        if (Xml_BufMsgAddHdrX(1, &_xml) != 0 || !_xml)
            return nullptr;
        // One root around the counters: a document of three top-level elements does not parse.
        Xml_BufMsgAddElemStart(_xml, 0, "RouterSts");
        Xml_BufMsgAddElemX(_xml, 1, "SendServerBytes", serverBytes.c_str());
        Xml_BufMsgAddElemX(_xml, 1, "SendClientTransferBytes", clientTransferBytes.c_str());
        Xml_BufMsgAddElemX(_xml, 1, "SendClientP2pBytes", clientP2pBytes.c_str());
        Xml_BufMsgAddElemEnd(_xml, 0, "RouterSts");
    }
    char* text = dbufText(_xml);
    if (!buffer || !text)
        return text;
    Zos_DbufPstAddMultD(buffer, text, static_cast<uint32_t>(strlen(text)));
    Zos_SysStrFree(text);
    return nullptr;
}

char* ArcRouterSts::DumpJson(tagZOS_DBUF* buffer)
{
    if (!_json) {
        ZJSON* obj = Zjson_CreateObject();
        if (!obj)
            return nullptr;
        Zjson_ObjectAdd(obj, "SendServerBytes", Zjson_CreateString(serverBytes.c_str()));
        Zjson_ObjectAdd(obj, "SendClientTransferBytes", Zjson_CreateString(clientTransferBytes.c_str()));
        Zjson_ObjectAdd(obj, "SendClientP2pBytes", Zjson_CreateString(clientP2pBytes.c_str()));
        _json = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 256);
        if (_json)
            Zjson_Print(_json, obj, ZJSON_PRINT_COMPACT);
        Zjson_Delete(obj);
    }
    char* text = dbufText(_json);
    if (!buffer || !text)
        return text;
    Zos_DbufPstAddMultD(buffer, text, static_cast<uint32_t>(strlen(text)));
    Zos_SysStrFree(text);
    return nullptr;
}

// ------------------------------------------------------------------ handles

Handle<Client::Client> Arc_AcRetainClient()
{
    return retainClient("AcRetainClient no client.", "AcRetainClient no client.");
}

Handle<Common::ObjectAgent> Arc_AcRetainAgent(const char* pcOid)
{
    if (!pcOid || !*pcOid) {
        ARC_LOGE("AcRetainAgent null oid.");
        return Handle<Common::ObjectAgent>();
    }
    Handle<Client::Client> c = retainClient("AcRetainAgent no client.", "AcRetainAgent no client.");
    if (!c)
        return Handle<Common::ObjectAgent>();
    Handle<Common::ObjectAgent> agent = c->createAgent(pcOid, true);
    if (agent)
        ARC_LOGI("AcRetainAgent %s.", pcOid);
    else
        ARC_LOGE("AcRetainAgent %s.", pcOid);
    return agent;
}

Handle<Common::ObjectAgent> Arc_AcRetainUserEntry()
{
    Handle<Client::Client> c = retainClient("AcRetainUserEntry no client.", "AcRetainUserEntry no client.");
    return c ? c->getUserEntry() : Handle<Common::ObjectAgent>();
}

Handle<Common::ObjectAgent> Arc_AcRetainAccountEntry()
{
    Handle<Client::Client> c = retainClient("AcRetainAccountEntry no client.", "AcRetainAccountEntry no client.");
    return c ? c->getAccountEntry() : Handle<Common::ObjectAgent>();
}

Handle<Client::Client> arcRetainClient(const char* noSession, const char* noClient)
{
    return retainClient(noSession, noClient);
}

extern "C" {

// ------------------------------------------------------------------ texts

char* Arc_AcGetAid(void)
{
    return cachedId(&ArcAcObjs::aid, "AcGetAid no client.", [](Client::Client& c) { return c.getAccountId(); });
}

char* Arc_AcGetUid(void)
{
    return cachedId(&ArcAcObjs::uid, "AcGetUid no client.", [](Client::Client& c) { return c.getUserId(); });
}

char* Arc_AcGetAppId(void)
{
    return cachedId(&ArcAcObjs::appId, "AcGetAppId no client.",
                    [](Client::Client& c) { return c.getAppConfig("AppId"); });
}

char* Arc_AcGetDomainId(void)
{
    return cachedId(&ArcAcObjs::domainId, "AcGetDomainId no client.",
                    [](Client::Client& c) { return c.getAppConfig("DomainId"); });
}

char* Arc_AcGetSessId(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcGetSessId no client.");
        return nullptr;
    }
    char* out = nullptr;
    if (!ac->pstObjs->signedIn || ac->pstObjs->sessId.empty())
        ARC_LOGE("AcGetSessId no session id.");
    else
        out = newText(ac->pstObjs->sessId);
    Arc_EnvRelease(env);
    return out;
}

char* Arc_AcGetErrReason(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcGetErrReason invalid session.");
        return nullptr;
    }
    char* out = ac->pstObjs->hasErrText ? newText(ac->pstObjs->errText) : nullptr;
    Arc_EnvRelease(env);
    return out;
}

char* Arc_AcGetRouterInfo(void)
{
    Handle<Client::Client> c = retainClient("Arc_AcGetRouterInfo no cilent.", "Arc_AcGetRouterInfo no cilent.");
    return c ? newText(c->getRouterInfo().c_str()) : nullptr;
}

char* Arc_AcGetCc(void)
{
    Handle<Client::Client> c = retainClient("AcGetCc no cilent.", "AcGetCc no cilent.");
    return c ? newText(c->getCc().c_str()) : nullptr;
}

char* Arc_AcGetConfig(const char* pcName)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcGetConfig no session.");
        return nullptr;
    }
    const std::string name = pcName ? pcName : "";
    std::string value;
    Handle<Client::Client> c = ac->pstObjs->client;
    if (name == "Arc.Complete")
        value = ac->pstObjs->savedConfig;
    Arc_EnvRelease(env);
    if (name != "Arc.Complete" && c && !name.empty())
        value = c->getAppConfig(name == "Arc.Realm" ? "DomainName" : name.c_str()).c_str();
    if (value.empty()) {
        ARC_LOGE("AcGetConfig %s no value.", name.c_str());
        return nullptr;
    }
    return newText(value);
}

uint32_t Arc_AcGetClientLoadResult(void)
{
    Handle<Client::Client> c = retainClient("AcGetClientLoadResult no cilent.", "AcGetClientLoadResult no cilent.");
    return c && c->getClientLoadResult() ? 1 : 0;
}

uint32_t Arc_AcIsReconning(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcIsReconning no session.");
        return 0;
    }
    const uint32_t r = ac->iState == ARC_AC_RECONNING ? 1 : 0;
    Arc_EnvRelease(env);
    return r;
}

const char* Arc_AcGetRouterSts(uint32_t bReset, const char* pcFormat)
{
    Handle<Client::Client> c = retainClient("AcGetRouterSts no session.", "AcGetRouterSts no router client.");
    if (!c)
        return nullptr;
    Handle<Common::RouterClient> rc = c->getRouterClient();
    if (!rc) {
        ARC_LOGE("AcGetRouterSts no router client.");
        return nullptr;
    }
    ArcRouterSts sts;
    sts.serverBytes = rc->getConfig("RouterClient.SendServerBytes");
    sts.clientTransferBytes = rc->getConfig("RouterClient.SendClientTransferBytes");
    sts.clientP2pBytes = rc->getConfig("RouterClient.SendClientP2pBytes");
    thread_local char buf[512];
    std::string text;
    char* made = nullptr;
    if (pcFormat && strcasecmp(pcFormat, "xml") == 0)
        made = sts.DumpXml(nullptr);
    else if (pcFormat && strcasecmp(pcFormat, "json") == 0)
        made = sts.DumpJson(nullptr);
    else
        text = sts.Dump(false);
    if (made) {
        text = made;
        Zos_SysStrFree(made);
    }
    const size_t n = text.size() < sizeof buf - 1 ? text.size() : sizeof buf - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    ARC_LOGI("AcGetRouterSts %s.", sts.Dump(true).c_str());
    if (bReset) {
        ARC_LOGI("AcGetRouterSts reset.");
        rc->setConfig("RouterClient.ClearStatistics", "");
    }
    return buf;
}

// ------------------------------------------------------------------ properties

uint32_t Arc_AcSetPushParm(const char* pcJson)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcSetPushParm no session.");
        return 1;
    }
    if (ac->iState != ARC_AC_CONNED) {
        ARC_LOGE("AcSetPushParm session %p invalid state %d.", static_cast<void*>(ac), ac->iState);
        Arc_EnvRelease(env);
        return 1;
    }
    const size_t len = pcJson ? strlen(pcJson) : 0;
    ZJSON* tree = len ? Zjson_Parse(ac->pstBuf, pcJson, static_cast<uint32_t>(len)) : nullptr;
    if (!tree) {
        ARC_LOGE("AcSetPushParm session %p parse.", static_cast<void*>(ac));
        Arc_EnvRelease(env);
        return 1;
    }
    Common::StrStrMap local;
    if (Zjson_ValueGetType(tree) == ZJSON_OBJECT)
        stringMembers(tree, "AcSetPushParm", local);
    Zjson_Delete(tree);
    for (const auto& [k, v] : local)
        ac->pstObjs->pushParms[k] = v;
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (!local.empty() && c)
        c->setClientPropertys(local);
    return 0;
}

uint32_t Arc_AcClrPushParm(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcClrPushParm no session.");
        return 1;
    }
    Common::StrStrMap cleared = ac->pstObjs->pushParms;
    for (auto& [k, v] : cleared)
        v = String();
    ac->pstObjs->pushParms.clear();
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (c)
        c->setClientPropertys(cleared);
    return 0;
}

uint32_t Arc_AcSetPublicParm(const char* pcName, const char* pcValue)
{
    Handle<Client::Client> c = retainClient("AcSetPublicParm no session.", "AcSetPublicParm no session.");
    if (!c)
        return 1;
    if (!pcName || !*pcName) {
        ARC_LOGE("AcSetPublicParm null name.");
        return 1;
    }
    c->setClientProperty(pcName, pcValue ? pcValue : "");
    // Values hold push tokens and device data: the name only.
    ARC_LOGI("AcSetPublicParm %s <%s>.", pcName, "***");
    return 0;
}

uint32_t Arc_AcSetDevInfo(ZJSON* pstInfo)
{
    if (!pstInfo) {
        ARC_LOGE("AcSetDevInfo no info.");
        return 1;
    }
    if (Zjson_ValueGetType(pstInfo) != ZJSON_OBJECT || Zjson_ObjectSize(pstInfo) == 0) {
        ARC_LOGE("AcSetDevInfo no device info.");
        return 1;
    }
    Handle<Client::Client> c = retainClient("AcSetDevInfo no session.", "AcSetDevInfo no session.");
    if (!c)
        return 1;
    Common::StrStrMap props;
    stringMembers(pstInfo, "AcSetDevInfo", props);
    c->setClientPropertys(props);
    return 0;
}

// ------------------------------------------------------------------ modes and commands

uint32_t Arc_AcSetKeepAlive(uint32_t bEnable, int32_t iSeconds)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcSetKeepAlive no session.");
        return 1;
    }
    if (ac->pstObjs->checker)
        ac->pstObjs->checker->onKeepAliveChanged(bEnable != 0);
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (!c) {
        ARC_LOGE("AcSetKeepAlive no session.");
        return 1;
    }
    c->setAliveEnable(bEnable != 0, iSeconds);
    ARC_LOGI("AcSetKeepAlive %s %ds.", bEnable ? "enable" : "disable", iSeconds);
    return 0;
}

uint32_t Arc_AcUpdateActivity(uint32_t bActive)
{
    Handle<Client::Client> c = retainClient("Arc_AcUpdateActivity no cilent.", "Arc_AcUpdateActivity no cilent.");
    if (!c)
        return 1;
    if (bActive)
        c->workModeIncRef();
    else
        c->workModeDecRef();
    ARC_LOGI("AcUpdateActivity %s %s.", bActive ? "increase" : "decrease", c->isInWorkMode() ? "active" : "idle");
    return 0;
}

uint32_t Arc_AcSetForceLoginMode(uint32_t bForce)
{
    Handle<Client::Client> c =
        retainClient("Arc_AcSetForceLoginMode no cilent.", "Arc_AcSetForceLoginMode no cilent.");
    if (!c)
        return 1;
    c->setClientForceLogin(bForce != 0);
    ARC_LOGI("AcSetForceLogin %s.", bForce ? "bEnable" : "disable");
    return 0;
}

uint32_t Arc_AcSetAlwaysTryAlive(uint32_t bAlways)
{
    Handle<Client::Client> c =
        retainClient("Arc_AcSetAlwaysTryAlive no cilent.", "Arc_AcSetAlwaysTryAlive no cilent.");
    if (!c)
        return 1;
    c->setClientAlwaysTryAlive(bAlways != 0);
    ARC_LOGI("AcSetAlwaysTryAlive %s.", bAlways ? "enable" : "disable");
    return 0;
}

uint32_t Arc_AcSetLoginOkFlag(uint32_t bLoginOk)
{
    Handle<Client::Client> c = retainClient("Arc_AcSetLoginOkFlag no cilent.", "Arc_AcSetLoginOkFlag no cilent.");
    if (!c)
        return 1;
    c->setLoginOkFlag(bLoginOk != 0);
    ARC_LOGI("AcSetLoginOkFlag %s.", bLoginOk ? "Logined" : "Not Login");
    return 0;
}

uint32_t Arc_AcSetTcpMode(uint32_t bTcpMode)
{
    Handle<Client::Client> c = retainClient("AcSetTcpMode no session.", "AcSetTcpMode no session.");
    Handle<Common::Application> app = c ? c->getApplication() : Handle<Common::Application>();
    if (!app) {
        if (c)
            ARC_LOGE("AcSetTcpMode no session.");
        return 1;
    }
    app->setConfig("global.NetEmulator.Udp.SendLoss", bTcpMode ? "1000" : "0");
    ARC_LOGI("AcSetTcpMode %s tcp mode.", bTcpMode ? "enable" : "disable");
    return 0;
}

uint32_t Arc_AcRefresh(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcRefresh no session.");
        return 1;
    }
    if (ac->iState == ARC_AC_IDLE) {
        ARC_LOGI("AcRefresh session %p in idle.", static_cast<void*>(ac));
        Arc_EnvRelease(env);
        return 0;
    }
    Handle<Client::Client> c = ac->pstObjs->client;
    Arc_EnvRelease(env);
    if (c)
        c->checkRequests();
    return 0;
}

uint32_t Arc_AcWakeup(uint32_t bAwake)
{
    Handle<Client::Client> c = retainClient("Arc_AcWakeup no cilent.", "Arc_AcWakeup no cilent.");
    if (!c)
        return 1;
    c->setClientBackground(bAwake == 0);
    ARC_LOGI("AcWakeup session %s.", bAwake ? "awake" : "nap");
    return 0;
}

uint32_t Arc_AcNetChanged(uint32_t bOnline)
{
    if (!bOnline) {
        ARC_LOGI("AcNetChanged offline.");
        return 0;
    }
    Handle<Client::Client> c = retainClient("AcNetChanged no cilent.", "AcNetChanged no cilent.");
    if (!c)
        return 1;
    c->setNetworkChanged();
    return 0;
}

void Arc_AcSubmitLog(const char* pcText, int32_t iLevel)
{
    Handle<Client::Client> c = retainClient("AcSubmitLog no cilent.", "AcSubmitLog no cilent.", true);
    if (!c)
        return;
    Handle<Common::RouterClient> rc = c->getRouterClient();
    if (!rc) {
        ARC_LOGE("AcSubmitLog no router client.");
        return;
    }
    if (rc->getConfig("RouterClient.ReportCDR") != "1")
        return;
    Handle<Common::CallParams> params = Common::CallParams::create();
    if (iLevel > 0)
        params->setParam("LogLevel", String(static_cast<int>(iLevel)));
    rc->uploadLog_begin(pcText ? pcText : "", new SubmitLogResult, params);
}

} // extern "C"
