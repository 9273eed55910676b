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
#include "ziz/ziz_conf_json.h"
#include "ziz/ziz_conf_lookup.h"
#include "zos/zos_mem.h"

using Pirol::ZizConfMgr;
using Pirol::ZizConfParms;

namespace {

#define SIP_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define SIP_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

// Prints the command, logs it, sends its URL-safe Base64 to the telephone members.
int sipSend(const Pirol::ZizConfPtr &c, const char *uri, tagZJSON *cmd, const char *line)
{
    std::string text, b64;
    if (!Pirol::Ziz_ConfJsonEncode(cmd, text, b64))
        return 1;
    SIP_LOGI(c->id(), line, text.c_str());
    return static_cast<int>(c->ChatPstn(uri, b64.c_str()));
}

using Pirol::Ziz_ConfJsonAdd;
using Pirol::Ziz_ConfJsonCommand;

} // namespace

extern "C" {

int Ziz_ConfImplSendSipDtmf(ZizConfId id, const char *uri, unsigned int dtmf, int inband)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSendSipDtmf invalid <%u>.", 1);
    tagZJSON *o = Ziz_ConfJsonCommand("sendSipDtmf");
    if (!Ziz_ConfJsonAdd(o, "dtmftype", Zjson_CreateNumberX(dtmf)) || !Ziz_ConfJsonAdd(o, "inband", Zjson_CreateBool(inband ? 1 : 0))) {
        Zjson_Delete(o);
        return 1;
    }
    return sipSend(c, uri, o, " ConfImplSendSipDtmf <%s>.");
}

int Ziz_ConfImplSipSessUpdate(ZizConfId id, const char *uri, int video)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSipSessUpdate invalid <%u>.", 1);
    tagZJSON *o = Ziz_ConfJsonCommand("sipUpdate");
    if (!Ziz_ConfJsonAdd(o, "SipSessVideo", Zjson_CreateBool(video ? 1 : 0))) {
        Zjson_Delete(o);
        return 1;
    }
    return sipSend(c, uri, o, " ConfImplSipSessUpdate <%s>.");
}

int Ziz_ConfImplDeclineInvite(const char *confUri, const char *uri, const char *reason)
{
    ZizConfParms m;
    if (Pirol::Ziz_ConfParseUri(confUri, m) != 0) {
        SIP_LOGE(0, "DeclineInvite invalid uri <%s>.", confUri ? confUri : "(null)");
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
