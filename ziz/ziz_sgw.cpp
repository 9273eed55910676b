// The SIP gateway's module "ZIZ_SGW" (ziz/ziz_sgw.h).
#include "ziz/ziz_sgw.h"
#include "ziz/ziz_sgw_impl.h"

#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/SipGatewayEntry/SipGatewayEntryAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"

namespace {

// The gateway's answer: its notification with the cookie, posted to the UI task.
class SgwInviteReply : public Common::AgentAsync {
public:
    explicit SgwInviteReply(unsigned long cookie) : _cookie(cookie) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Common::Handle<Common::Shared> &) override
    {
        const bool ok = SipGatewayEntry::SipGatewayEntryAgent::invite_end(rslt, in);
        ST_RSD_NTFN *n = Rsd_NtfnCreate(ok ? ZIZ_SGW_NTFN_INVITE_OK : ZIZ_SGW_NTFN_INVITE_FAIL);
        if (!n)
            return;
        Rsd_NtfnSetCookie(n, _cookie);
        if (ok) {
            ZIZ_LOGI("SgwDeliSipInviteX succeed.");
        } else {
            const Common::String reason = Common::ObjectAgent::getLastReason(false);
            ZIZ_LOGE("SgwDeliSipInviteX failed <%s>.", reason.c_str());
            Rsd_NtfnAddNum(n, "ZizConfReasonKey", static_cast<unsigned long>(Pirol::Ziz_ConfPlonConfError(reason)));
            Rsd_NtfnAddStr(n, "ZizConfDetailReasonKey", reason.c_str());
        }
        Rsd_EnbPostNtfn(n);
    }

private:
    const unsigned long _cookie;
};

bool sgwEmpty(const char *s) { return !s || !*s; }

int sgwRefuse(const char *line, const char *err)
{
    ZIZ_LOGE("%s", line);
    Ziz_SetLastError(err);
    Zos_DiagEvent((std::string("SgwDeliSipInviteX.") + err).c_str());
    return 1;
}

} // namespace

extern "C" {

void Ziz_SgwOnLoginOk(const char *, unsigned long, struct tagZJSON *) { ZIZ_LOGI("SgwOnLoginOk."); }

uint32_t Ziz_SgwModStart(void)
{
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_SgwOnLoginOk);
    return 0;
}

uint32_t Ziz_SgwModStop(void)
{
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_SgwOnLoginOk);
    return 0;
}

int Ziz_SgwDeliSipInviteX(unsigned long cookie, const char *num, const char *password, const char *callee,
                          const char *caller, const char *coreNetId, const char *extra)
{
    Zos_DiagEvent("Ziz_SgwDeliSipInviteX");
    if (sgwEmpty(num) || sgwEmpty(callee))
        return sgwRefuse("SgwDeliSipInviteX input params invalid.", "Ziz.InvParm");
    Common::Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(ZIZ_SGW_ENTRY);
    if (!agent)
        return sgwRefuse("SgwDeliSipInviteX create agent.", "Ziz.NoAgent");
    auto text = [](const char *s) { return Common::String(s ? s : ""); };
    SipGatewayEntry::SipGatewayEntryAgent(agent).invite_begin(new SgwInviteReply(cookie), num, text(password), callee,
                                                              text(caller), text(coreNetId), text(extra));
    ZIZ_LOGI("SgwDeliSipInviteX num<%s> callee<%s> caller<%s>.", num, callee, caller ? caller : "");
    return 0;
}

} // extern "C"
