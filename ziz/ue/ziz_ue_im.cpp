// Online messages (ziz/ue/ziz_ue_user.h): texts sent to another user through the account entry
// or the notice-event service, and pushed messages turned into notifications.
#include <string>

#include "Common/CallParams.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "ziz/Event/NoticeEventAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_uri_impl.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_log.h"

namespace {

// The result of either send path.
void sendResult(bool ok, size_t cookie)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(ok ? ZIZ_UE_NTFN_SEND_IM_OK : ZIZ_UE_NTFN_SEND_IM_FAIL);
    if (!n) {
        ZIZ_LOGE("UeSendOnlineMessage create notification.");
        return;
    }
    Rsd_NtfnSetCookie(n, cookie);
    if (!ok) {
        const Common::String why = Common::ObjectAgent::getLastReason(false);
        ZIZ_LOGE("UeSendOnlineMessage failed %s.", why.c_str());
        Rsd_NtfnAddStrX(n, ZIZ_IM_KEY_REASON, why.c_str(), uint32_t(why.size()));
    }
    if (Rsd_EnbPostNtfn(n) != 0)
        ZIZ_LOGE("notify event %s.", ok ? ZIZ_UE_NTFN_SEND_IM_OK : ZIZ_UE_NTFN_SEND_IM_FAIL);
}

class getSession_async : public Common::AgentAsync {
public:
    explicit getSession_async(size_t cookie) : cookie(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        sendResult(Account::AccountEntryAgent::sendOnlineMessage_end(rslt, in), cookie);
    }
    size_t cookie;
};

class sendOnlineMsg_async : public Common::AgentAsync {
public:
    explicit sendOnlineMsg_async(size_t cookie) : cookie(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap unused;
        sendResult(Event::NoticeEventAgent::sendOnlineMessageAndNotice_end(rslt, in, unused), cookie);
    }
    size_t cookie;
};

// Pushed messages: the "notify" parameter decides, not the type registered.
class ZizUeOnOnlineMessage : public Client::MessageReceiver {
public:
    void onOnlineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        if (ST_RSD_NTFN *n = Ziz_UeOnlineMessageNtfn(params))
            if (Rsd_EnbPostNtfn(n) != 0)
                ZIZ_LOGE("ZizUeOnOnlineMessage post.");
    }
    void onOfflineMessage(const Common::String &, const Common::StrStrMap &, const Common::Stream &) override
    {
        ZIZ_LOGI("OnOnlineMessage no offline.");
    }
};

// The checks of both send paths: 0 when the URI may be sent to.
int checkTo(const char *who, const char *to)
{
    if (Ziz_UeNoText(to)) {
        ZIZ_LOGE("%s invalid null toId.", who);
        return 1;
    }
    if (Ziz_UserIsValidUriInner(to) != 1) {
        ZIZ_LOGE("%s to invalid uri <%s>.", who, to);
        return 1;
    }
    ZIZ_LOGI("%s to <%s>.", who, to);
    return 0;
}

Common::StrStrMap textMessage(const char *text)
{
    Common::StrStrMap m;
    m[ZIZ_IM_NOTIFY] = ZIZ_IM_ONLINE;
    m[ZIZ_IM_KEY_SENDER_UID] = Ziz_UeGetUidInner();
    m[ZIZ_IM_KEY_SENDER_URI] = Ziz_UeGetUriInner();
    m[ZIZ_IM_KEY_TEXT] = text ? text : "";
    return m;
}

Common::Handle<Common::CallParams> timeoutParams(unsigned int timeout)
{
    Common::Handle<Common::CallParams> p = Common::CallParams::create();
    p->setParam("RqstTimeout", std::to_string(timeout >= 1 && timeout <= 60 ? timeout : 60u).c_str());
    return p;
}

const char *paramOf(const Common::StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? nullptr : it->second.c_str();
}

} // namespace

ST_RSD_NTFN *Ziz_UeOnlineMessageNtfn(const Common::StrStrMap &params)
{
    const char *notify = paramOf(params, ZIZ_IM_NOTIFY);
    if (!notify) {
        ZIZ_LOGE("ZizUeOnOnlineMessage invalid message.");
        return nullptr;
    }
    const std::string kind = notify;
    ST_RSD_NTFN *n = nullptr;
    if (kind == ZIZ_IM_ONLINE) {
        n = Rsd_NtfnCreate(ZIZ_UE_NTFN_IM_RECEIVED);
        if (!n)
            return nullptr;
        for (const char *key : {ZIZ_IM_KEY_SENDER_UID, ZIZ_IM_KEY_SENDER_URI, ZIZ_IM_KEY_TEXT}) {
            auto it = params.find(key);
            if (it != params.end())
                Rsd_NtfnAddStrX(n, key, it->second.c_str(), uint32_t(it->second.size()));
        }
    } else if (kind == ZIZ_IM_3RD_ONLINE) {
        auto from = params.find("from"), type = params.find("type"), text = params.find("text");
        if (from == params.end() || type == params.end() || text == params.end()) {
            ZIZ_LOGE("ZizUe3rdServerOnOnlineMessage invalid message.");
            return nullptr;
        }
        n = Rsd_NtfnCreate(ZIZ_UE_NTFN_3RD_IM_RECEIVED);
        if (!n)
            return nullptr;
        Rsd_NtfnAddStrX(n, ZIZ_IM_KEY_SENDER_URI, from->second.c_str(), uint32_t(from->second.size()));
        Rsd_NtfnAddStrX(n, ZIZ_IM_KEY_TEXT, text->second.c_str(), uint32_t(text->second.size()));
        Rsd_NtfnAddStrX(n, ZIZ_IM_KEY_TYPE, type->second.c_str(), uint32_t(type->second.size()));
    } else {
        return nullptr;
    }
    Rsd_NtfnSetCookie(n, 0);
    return n;
}

extern "C" {

int Ziz_UeSendOnlineMessage(size_t zCookie, const char *pcToUri, const char *pcText, unsigned int iTimeout)
{
    if (checkTo("UeSendOnlineMessage", pcToUri) != 0)
        return 1;
    Account::AccountEntryAgent agent(Arc_AcRetainAccountEntry());
    if (!agent.__agent()) {
        ZIZ_LOGE("UeSendOnlineMessage no agent.");
        return 1;
    }
    agent.sendOnlineMessage_begin(new getSession_async(zCookie), pcToUri, ZIZ_IM_ONLINE, textMessage(pcText),
                                  Common::Stream(), timeoutParams(iTimeout));
    return 0;
}

int Ziz_UeSendOnlineMessage2(size_t zCookie, const char *pcToUri, const char *pcText, unsigned int iTimeout)
{
    if (checkTo("UeSendOnlineMessage2", pcToUri) != 0)
        return 1;
    Event::NoticeEventAgent agent(Arc_AcRetainAgent("#NoticeEvent"));
    if (!agent.__agent()) {
        ZIZ_LOGE("UeSendOnlineMessage2 no agent.");
        return 1;
    }
    agent.sendOnlineMessageAndNotice_begin(new sendOnlineMsg_async(zCookie), pcToUri, textMessage(pcText),
                                           timeoutParams(iTimeout));
    return 0;
}

uint32_t Ziz_UeAddOnlineReceivers(void)
{
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c)
        return 1;
    if (!c->addMessageReceiver(ZIZ_IM_ONLINE, new ZizUeOnOnlineMessage))
        return 1;
    return c->addMessageReceiver(ZIZ_IM_3RD_ONLINE, new ZizUeOnOnlineMessage) ? 0 : 1;
}

} // extern "C"
