// Declining an invitation through the room instance, and the SIP commands to telephone members
// (DTMF, session update) as URL-safe Base64 chat texts (ziz/ziz_conf_impl.h).
#include <string.h>

#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zbase64.h"
#include "util/zjson.h"
#include "ziz/PLON/ploniAgent.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_conf_mask.h"
#include "zos/zos_mem.h"

using Pirol::ZizConfMgr;
using Pirol::ZizConfParms;

namespace {

#define SIP_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define SIP_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

// Prints the command, logs it, sends its URL-safe Base64 to the telephone members.
int sipSend(const Pirol::ZizConfPtr &c, const char *uri, tagZJSON *cmd, const char *line)
{
    char *text = cmd ? Zjson_PrintSysStr(cmd, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(cmd);
    if (!text)
        return 1;
    SIP_LOGI(c->id(), line, text);
    char *b64 = nullptr;
    uint32_t len = 0;
    const uint32_t enc = Zbase64_EncodeX(nullptr, text, static_cast<uint32_t>(strlen(text)), 1, &b64, &len);
    Zos_SysStrFree(text);
    if (enc != 0 || !b64) {
        Zos_SysStrFree(b64);
        return 1;
    }
    const int r = static_cast<int>(c->ChatPstn(uri, b64));
    Zos_SysStrFree(b64);
    return r;
}

tagZJSON *sipCommand(const char *name)
{
    tagZJSON *o = Zjson_CreateObject();
    tagZJSON *s = o ? Zjson_CreateString(name) : nullptr;
    if (o && (!s || Zjson_ObjectAdd(o, "cmd", s) != 0)) {
        Zjson_Delete(s);
        Zjson_Delete(o);
        return nullptr;
    }
    return o;
}

bool sipAdd(tagZJSON *o, const char *name, tagZJSON *v)
{
    if (o && v && Zjson_ObjectAdd(o, name, v) == 0)
        return true;
    Zjson_Delete(v);
    return false;
}

} // namespace

extern "C" {

int Ziz_ConfImplSendSipDtmf(ZizConfId id, const char *uri, unsigned int dtmf, int inband)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSendSipDtmf invalid <%u>.", 1);
    tagZJSON *o = sipCommand("sendSipDtmf");
    if (!sipAdd(o, "dtmftype", Zjson_CreateNumberX(dtmf)) || !sipAdd(o, "inband", Zjson_CreateBool(inband ? 1 : 0))) {
        Zjson_Delete(o);
        return 1;
    }
    return sipSend(c, uri, o, " ConfImplSendSipDtmf <%s>.");
}

int Ziz_ConfImplSipSessUpdate(ZizConfId id, const char *uri, int video)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSipSessUpdate invalid <%u>.", 1);
    tagZJSON *o = sipCommand("sipUpdate");
    if (!sipAdd(o, "SipSessVideo", Zjson_CreateBool(video ? 1 : 0))) {
        Zjson_Delete(o);
        return 1;
    }
    return sipSend(c, uri, o, " ConfImplSipSessUpdate <%s>.");
}

int Ziz_ConfImplDeclineInvite(const char *confUri, const char *uri, const char *reason)
{
    ZizConfParms m;
    if (Pirol::Ziz_ConfParseUri(confUri, m) != 0) {
        // The URI may carry the room's password.
        SIP_LOGE(0, "DeclineInvite invalid uri <%s>.", confUri ? Pirol::Ziz_ConfMaskedUri(confUri).c_str() : "(null)");
        return 1;
    }
    if (char *aid = Arc_AcGetAid()) {
        if (*aid)
            m[kZizConfFromUriKey] = aid;
        Zos_SysStrFree(aid);
    }
    m[kZizConfNotifyKey] = kZizConfNotifyDecline;
    // The room instance reads the kind under "type" as well.
    m["type"] = kZizConfNotifyDecline;
    m[kZizConfNotifyDeclineReason] = reason ? reason : "";
    std::string oid;
    auto direct = m.find(kZizConfDirectPloniIdKey);
    if (direct != m.end()) {
        ZizConfMgr &mgr = ZizConfMgr::Locate();
        const uint32_t appId = mgr.GetAppId();
        const std::string domain = mgr.GetDomainId();
        if (appId == 0 || domain.empty()) {
            SIP_LOGE(0, "ConfImplDeclineInvite no config.");
            return 1;
        }
        m[kZizConfDomainIdKey] = domain.c_str();
        m[kZizConfAppIdKey] = std::to_string(appId).c_str();
        oid = direct->second.c_str();
    } else {
        auto p = m.find(kZizConfPloniIdKey);
        oid = p == m.end() ? std::string() : std::string(p->second.c_str());
    }
    Common::Handle<Common::ObjectAgent> agent = oid.empty() ? Common::Handle<Common::ObjectAgent>()
                                                            : Arc_AcRetainAgent(oid.c_str());
    if (!agent) {
        SIP_LOGE(0, "Join create agent.");
        return 1;
    }
    auto room = m.find(kZizConfIdKey);
    PLON::PLONIAgent(agent).notify_begin(Common::Handle<Common::AgentAsync>(),
                                         room == m.end() ? Common::String() : room->second, m, uri ? uri : "");
    return 0;
}

} // extern "C"
