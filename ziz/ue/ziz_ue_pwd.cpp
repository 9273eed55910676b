// Passwords, the user name and the account's deletion (ziz/ue/ziz_ue_user.h). A fetched or
// changed password is stored in the account settings before the app hears of it. Nothing of a
// password is logged.
#include <string.h>

#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/User/UserAgent.h"
#include "ziz/User/UserEntryAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_log.h"

namespace {

// Id types 1, 2, 3 and 5 to 16 by number; null for the others.
const char *pwdType(int type)
{
    if (type < 1 || type > ZIZ_USER_TYPE_LAST || type == ZIZ_USER_TYPE_UID)
        return nullptr;
    return Ziz_UserTypeT2s(type);
}

User::UserEntryAgent pwdUserEntry() { return User::UserEntryAgent(Arc_AcRetainUserEntry()); }

class ZizUeFetchPasswordCallback : public ZizUeAsync {
public:
    ZizUeFetchPasswordCallback(size_t cookie, const std::string &type, const std::string &id, int withoutAuthCode)
        : ZizUeAsync(cookie), type(type), id(id), withoutAuthCode(withoutAuthCode)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::String pwd;
        const bool ok = withoutAuthCode ? User::UserEntryAgent::getPwd_end(rslt, in, pwd)
                                        : User::UserEntryAgent::getPwdWithAuthCode_end(rslt, in, pwd);
        if (!ok) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_FETCH_PWD_FAIL, cookie, "UeFetchPassword failed %s.");
            return;
        }
        Ziz_UeOnUi([c = cookie, t = type, i = id, p = std::string(pwd.c_str())] {
            Ziz_UeDbSetPassword(p.c_str());
            Ziz_UeDbSetIdTypeX(t.c_str());
            Ziz_UeDbSetIdByTypeInner(t.c_str(), i.c_str());
            Ziz_ProfSaveProvision();
            ZJSON *info = Zjson_CreateObject();
            if (info)
                // StringX: the JSON layer traces the texts Zjson_CreateString takes.
                Zjson_ObjectAdd(info, ZIZ_UE_KEY_PASSWORD, Zjson_CreateStringX(p.data(), uint32_t(p.size())));
            if (Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_FETCH_PWD_OK, c, info) != 0)
                ZIZ_LOGE("UeFetchPassword notify.");
        });
    }
    std::string type, id;
    int withoutAuthCode;
};

// Reset with a code and change: the new password stored on success.
class ZizUeNewPasswordCallback : public ZizUeAsync {
public:
    ZizUeNewPasswordCallback(size_t cookie, const std::string &password, bool change)
        : ZizUeAsync(cookie), password(password), change(change)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        const bool ok = change ? User::UserAgent::resetPwd_end(rslt, in) : User::UserAgent::resetPwdWithAuthCode_end(rslt, in);
        if (!ok) {
            Ziz_UeFailLater(change ? ZIZ_UE_NTFN_CHANGE_PWD_FAIL : ZIZ_UE_NTFN_RESET_PWD_FAIL, cookie,
                            change ? "UeChangePassword failed %s." : "UeResetPassword failed %s.");
            return;
        }
        Ziz_UeOnUi([c = cookie, p = password, ch = change] {
            Ziz_UeDbSetPassword(p.c_str());
            Ziz_UeNotify(ch ? ZIZ_UE_NTFN_CHANGE_PWD_OK : ZIZ_UE_NTFN_RESET_PWD_OK, c);
        });
    }
    std::string password;
    bool change;
};
class ZizUeResetPasswordCallback : public ZizUeNewPasswordCallback {
public:
    ZizUeResetPasswordCallback(size_t cookie, const std::string &password)
        : ZizUeNewPasswordCallback(cookie, password, false)
    {
    }
};
class ZizUeChangePasswordCallback : public ZizUeNewPasswordCallback {
public:
    ZizUeChangePasswordCallback(size_t cookie, const std::string &password)
        : ZizUeNewPasswordCallback(cookie, password, true)
    {
    }
};

class ZizUeResetUsernameCallback : public ZizUeAsync {
public:
    explicit ZizUeResetUsernameCallback(size_t cookie) : ZizUeAsync(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        if (User::UserAgent::resetUserName_end(rslt, in))
            Ziz_UeNotifyLater(ZIZ_UE_NTFN_RESET_NAME_OK, cookie);
        else
            Ziz_UeFailLater(ZIZ_UE_NTFN_RESET_NAME_FAIL, cookie, "UeResetUserName failed %s.");
    }
};

class ZizUeDeleteUserCallback : public ZizUeAsync {
public:
    explicit ZizUeDeleteUserCallback(size_t cookie) : ZizUeAsync(cookie) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        if (User::UserAgent::deleteUser_end(rslt, in))
            Ziz_UeNotifyLater(ZIZ_UE_NTFN_DELETE_OK, cookie);
        else
            Ziz_UeFailLater(ZIZ_UE_NTFN_DELETE_FAIL, cookie, "UeDeleteUser failed %s.");
    }
};

} // namespace

extern "C" {

int Ziz_UeFetchPassword(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId)
{
    const char *type = pwdType(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeFetchPassword wrong type %d.", iIdType);
    return Ziz_UeFetchPasswordX(zCookie, pcAuthCode, type, pcId);
}

int Ziz_UeFetchPasswordX(size_t zCookie, const char *pcAuthCode, const char *pcIdType, const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeFetchPasswordX null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeFetchPasswordX null id.");
    if (Ziz_UeNoText(pcAuthCode))
        return Ziz_UeRefuse("Ziz.NoAuth", "UeFetchPasswordX null auth code.");
    User::UserEntryAgent entry = pwdUserEntry();
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeFetchPasswordX no user entry agent.");
    entry.getPwdWithAuthCode_begin(new ZizUeFetchPasswordCallback(zCookie, pcIdType, pcId, 0),
                                   User::Relation(pcIdType, pcId), Ziz_UeText(Arc_CfgGetAcDevId()).c_str(), pcAuthCode);
    return 0;
}

int Ziz_UeFetchPassword2(size_t zCookie, const char *pcIdType, const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeFetchPassword2 null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeFetchPassword2 null id.");
    User::UserEntryAgent entry = pwdUserEntry();
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeFetchPassword2 no user entry agent.");
    entry.getPwd_begin(new ZizUeFetchPasswordCallback(zCookie, pcIdType, pcId, 1), User::Relation(pcIdType, pcId));
    return 0;
}

int Ziz_UeResetPassword(size_t zCookie, const char *pcAuthCode, const char *pcNewPassword, int iIdType,
                        const char *pcId)
{
    const char *type = pwdType(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeResetPassword wrong type %d.", iIdType);
    return Ziz_UeResetPasswordX(zCookie, pcAuthCode, pcNewPassword, type, pcId);
}

int Ziz_UeResetPasswordX(size_t zCookie, const char *pcAuthCode, const char *pcNewPassword, const char *pcIdType,
                         const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeResetPasswordX null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeResetPasswordX null id.");
    if (Ziz_UeNoText(pcAuthCode))
        return Ziz_UeRefuse("Ziz.NoAuth", "UeResetPasswordX null auth code.");
    if (Ziz_UeNoText(pcNewPassword))
        return Ziz_UeRefuse("Ziz.NoPwd", "UeResetPasswordX null password.");
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeResetPasswordX no agent.");
    agent.resetPwdWithAuthCode_begin(new ZizUeResetPasswordCallback(zCookie, pcNewPassword),
                                     User::Relation(pcIdType, pcId), Ziz_UeText(Arc_CfgGetAcDevId()).c_str(), pcAuthCode,
                                     pcNewPassword);
    return 0;
}

int Ziz_UeChangePassword(size_t zCookie, const char *pcOldPassword, const char *pcNewPassword)
{
    if (Ziz_UeNoText(pcOldPassword) || Ziz_UeNoText(pcNewPassword))
        return Ziz_UeRefuse("Ziz.InvParm", "UeChangePassword null password.");
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeChangePassword no agent.");
    // The new password first, the current one second.
    agent.resetPwd_begin(new ZizUeChangePasswordCallback(zCookie, pcNewPassword), pcNewPassword, pcOldPassword);
    return 0;
}

int Ziz_UeResetUserName(size_t zCookie, const char *pcUserName)
{
    if (Ziz_UeNoText(pcUserName))
        return Ziz_UeRefuse("Ziz.InvParm", "UeResetUserName null name.");
    if (Ziz_UserIsValidUserName(pcUserName, unsigned(strlen(pcUserName))) != 1)
        return Ziz_UeRefuse("Ziz.InvParm", "UeResetUserName invalid name <%s>.", pcUserName);
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeResetUserName no agent.");
    agent.resetUserName_begin(new ZizUeResetUsernameCallback(zCookie), pcUserName);
    return 0;
}

int Ziz_UeDeleteUser(size_t zCookie, int iValue)
{
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeDeleteUser no agent.");
    agent.deleteUser_begin(new ZizUeDeleteUserCallback(zCookie), iValue);
    return 0;
}

} // extern "C"
