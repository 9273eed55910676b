#include "tests/support/cloud/user/user_objects.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sstream>

#include "Common/ProxyCall.h"
#include "tests/support/cloud/user/user_wire.h"

namespace cloudtest::user {

using namespace Common;
namespace uw = cloudtest::userwire;

namespace {

// Command -> (object, operation).
const std::map<std::string, std::pair<std::string, std::string>>& commands()
{
    static const std::map<std::string, std::pair<std::string, std::string>> c = {
        {"getRegisterInfo.UserEntry.User", {"UserEntry", "getRegisterInfo"}},
        {"requestAuth.UserEntry.User", {"UserEntry", "requestAuth"}},
        {"createUser.UserEntry.User", {"UserEntry", "createUser"}},
        {"createUserWithAuthCode.UserEntry.User", {"UserEntry", "createUserWithAuthCode"}},
        {"getPwd.UserEntry.User", {"UserEntry", "getPwd"}},
        {"getPwdWithAuthCode.UserEntry.User", {"UserEntry", "getPwdWithAuthCode"}},
        {"aidToUid.UserEntry.User", {"UserEntry", "aidToUid"}},
        {"authRelation.User.User", {"User", "authRelation"}},
        {"bindRelation.User.User", {"User", "bindRelation"}},
        {"removeRelation.User.User", {"User", "removeRelation"}},
        {"getRelations.User.User", {"User", "getRelations"}},
        {"resetUserName.User.User", {"User", "resetUserName"}},
        {"resetPwd.User.User", {"User", "resetPwd"}},
        {"resetPwdWithAuthCode.User.User", {"User", "resetPwdWithAuthCode"}},
        {"setUserProps.User.User", {"User", "setUserProps"}},
        {"getUserProps.User.User", {"User", "getUserProps"}},
        {"deleteUser.User.User", {"User", "deleteUser"}},
        {"setStatus.StatusEntry.Status", {"Status", "setStatus"}},
        {"setStatuses.StatusEntry.Status", {"Status", "setStatuses"}},
        {"sendOnlineMessageAndNotice.NoticeEvent.Event", {"NoticeEvent", "sendOnlineMessageAndNotice"}},
    };
    return c;
}

// The body of a refusal answered false: the bool and empty outputs, by operation.
void putEmpty(const std::string& op, const Handle<OputStream>& out)
{
    if (op == "getRegisterInfo")
        uw::putInt(out, false, 0);
    else if (op == "requestAuth" || op == "getUserProps" || op == "sendOnlineMessageAndNotice")
        uw::putMap(out, false, StrStrMap());
    else if (op == "createUser" || op == "createUserWithAuthCode")
        uw::putTwoStrings(out, false, String(), String());
    else if (op == "getPwd" || op == "getPwdWithAuthCode")
        uw::putString(out, false, String());
    else if (op == "aidToUid")
        uw::putUidMap(out, false, {});
    else if (op == "getRelations")
        uw::putRelationsWithAuth(out, false, {});
    else
        uw::putBool(out, false);
}

Handle<OputStream> body() { return OputStream::create(StreamData); }

std::string randomDigits(int n)
{
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        unsigned char b = 0;
        RAND_bytes(&b, 1);
        if (b < 250)
            s += static_cast<char>('0' + b % 10);
    }
    return s;
}

std::string randomHex(int bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        unsigned char b = 0;
        RAND_bytes(&b, 1);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Relation rel(const uw::Relation& r) { return {r.first.c_str(), r.second.c_str()}; }

std::string text(const uw::Relation& r) { return std::string(r.first.c_str()) + ":" + r.second.c_str(); }

std::string text(const std::set<uw::Relation>& s)
{
    std::string out = "[";
    for (const auto& r : s)
        out += (out.size() > 1 ? "," : "") + text(r);
    return out + "]";
}

std::string text(const StrStrMap& m)
{
    std::string out = "{";
    for (const auto& [k, v] : m)
        out += std::string(out.size() > 1 ? "," : "") + k.c_str() + "=" + v.c_str();
    return out + "}";
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += kBase64[(v >> k) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

const size_t kMaxPassword = 128, kMaxName = 64;
const size_t kMaxRecorded = 4096, kMaxCodes = 65536;

} // namespace

UserObjects::UserObjects(Host& host) : _host(host)
{
    // Their requests or answers carry passwords or codes: no byte dump of the call, only failures.
    for (const char* cmd : {"requestAuth.UserEntry.User", "createUser.UserEntry.User",
                            "createUserWithAuthCode.UserEntry.User", "getPwd.UserEntry.User",
                            "getPwdWithAuthCode.UserEntry.User", "authRelation.User.User", "resetPwd.User.User",
                            "resetPwdWithAuthCode.User.User"})
        addLogShieldCall(cmd, 2);
}

class UserObjects::Servant : public ObjectServer {
public:
    Servant(std::weak_ptr<UserObjects> u, std::string object, bool viaExchange)
        : _u(std::move(u)), _object(std::move(object)), _via(viaExchange)
    {
    }
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        auto it = commands().find(cmd.c_str());
        if (it == commands().end() || it->second.first != _object)
            return false;
        if (auto u = _u.lock())
            u->serve(call, cmd, in, _via);
        return true;
    }

private:
    std::weak_ptr<UserObjects> _u;
    std::string _object;
    bool _via;
};

std::vector<std::pair<std::string, Handle<ObjectServer>>> UserObjects::servants(bool viaExchange)
{
    std::vector<std::pair<std::string, Handle<ObjectServer>>> out;
    std::weak_ptr<UserObjects> self = shared_from_this();
    if (!viaExchange)
        out.emplace_back("UserEntry", new Servant(self, "UserEntry", false));
    for (const char* o : {"User", "Status", "NoticeEvent"})
        out.emplace_back(std::string(viaExchange ? "#" : "") + o, new Servant(self, o, viaExchange));
    return out;
}

bool UserObjects::isOperation(const std::string& op)
{
    for (const auto& [cmd, o] : commands())
        if (o.second == op)
            return true;
    return false;
}

std::string UserObjects::issue(const Relation& r, const std::string& device, const StrStrMap& params)
{
    // Bounded: the oldest identity's codes give way.
    if (_codes.size() >= kMaxCodes)
        _codes.erase(_codes.begin());
    Code c;
    c.code = randomDigits(6);
    c.issued = getCurTicks();
    c.params = params;
    _codes[{r, device}] = c;
    return c.code;
}

std::string UserObjects::useCode(const Relation& r, const std::string& device, const std::string& code)
{
    if (_blocked.count(r))
        return "auth-error:auth_blocked";
    auto n = _nonces.find(r);
    if (n != _nonces.end() && !n->second.code.empty() && sameSecret(n->second.code, code)) {
        _nonces.erase(n);
        return std::string();
    }
    auto it = _codes.find({r, device});
    if (it == _codes.end())
        return "auth-error:auth_code_error";
    Code& c = it->second;
    if (getCurTicks() - c.issued >= static_cast<unsigned>(_host.config().codeLifetime) * 1000u) {
        _codes.erase(it);
        return "auth-error:auth_code_expire";
    }
    if (!sameSecret(c.code, code)) {
        if (++c.wrong >= _host.config().codeTries) {
            _codes.erase(it);
            return "auth-error:auth_code_error_too_much";
        }
        return "auth-error:auth_code_error";
    }
    _codes.erase(it);
    return std::string();
}

void UserObjects::freed(const Relation& r)
{
    // Bounded: the oldest entries go (they then read as never held).
    if (_once.size() >= kMaxCodes)
        _once.erase(_once.begin());
    _once[r] = 1;
}

void UserObjects::serve(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in,
                        bool viaExchange)
{
    if (!serverVersion0(call))
        return;
    const std::string op = commands().at(cmd.c_str()).second;
    const CloudConfig& cfg = _host.config();
    Recorded rec;
    rec.op = op;
    auto& f = rec.fields;
    // Decoded first, in full: a malformed request throws here, before anything changes.
    uw::GetRegisterInfo aReg;
    uw::RequestAuth aAuth;
    uw::CreateUser aCreate;
    uw::CreateUserWithAuthCode aCreateCode;
    uw::GetPwd aPwd;
    uw::GetPwdWithAuthCode aPwdCode;
    uw::AidToUid aAid;
    uw::AuthRelation aAuthRel;
    uw::Relation aRel;
    String aName;
    uw::ResetPwd aReset;
    uw::ResetPwdWithAuthCode aResetCode;
    StrStrMap aProps;
    std::vector<String> aNames;
    int aInt = 0;
    uw::SetStatus aStatus;
    std::map<String, std::pair<String, long long>> aStatuses;
    uw::SendNotice aNotice;
    if (op == "getRegisterInfo") {
        aReg = uw::getRegisterInfo(in);
        f["relation"] = text(aReg.rel);
    } else if (op == "requestAuth") {
        aAuth = uw::requestAuth(in);
        f["relation"] = text(aAuth.rel);
        f["deviceId"] = aAuth.deviceId.c_str();
        f["mode"] = aAuth.mode.c_str();
        StrStrMap shown = aAuth.params;
        if (shown.count("clientAuthPwd"))
            shown["clientAuthPwd"] = "***";
        f["params"] = text(shown);
    } else if (op == "createUser") {
        aCreate = uw::createUser(in);
        f["relations"] = text(aCreate.rels);
        f["password"] = "***";
        f["flag"] = aCreate.flag ? "1" : "0";
        f["props"] = text(aCreate.props);
    } else if (op == "createUserWithAuthCode") {
        aCreateCode = uw::createUserWithAuthCode(in);
        f["deviceId"] = aCreateCode.deviceId.c_str();
        f["authCode"] = "***";
        f["relation"] = text(aCreateCode.rel);
        f["relations"] = text(aCreateCode.rels);
        f["password"] = "***";
        f["flag"] = aCreateCode.flag ? "1" : "0";
        f["props"] = text(aCreateCode.props);
    } else if (op == "getPwd") {
        aPwd = uw::getPwd(in);
        f["relation"] = text(aPwd.rel);
    } else if (op == "getPwdWithAuthCode") {
        aPwdCode = uw::getPwdWithAuthCode(in);
        f["relation"] = text(aPwdCode.rel);
        f["deviceId"] = aPwdCode.deviceId.c_str();
        f["authCode"] = "***";
    } else if (op == "aidToUid") {
        aAid = uw::aidToUid(in);
        f["relations"] = text(aAid.rels);
    } else if (op == "authRelation") {
        aAuthRel = uw::authRelation(in);
        f["deviceId"] = aAuthRel.deviceId.c_str();
        f["authCode"] = "***";
        f["relation"] = text(aAuthRel.rel);
    } else if (op == "getRelations") {
        // No arguments.
    } else if (op == "bindRelation" || op == "removeRelation") {
        aRel = uw::oneRelation(in);
        f["relation"] = text(aRel);
    } else if (op == "resetUserName") {
        aName = uw::oneString(in);
        f["userName"] = aName.c_str();
    } else if (op == "resetPwd") {
        aReset = uw::resetPwd(in);
        f["newPassword"] = f["oldPassword"] = "***";
    } else if (op == "resetPwdWithAuthCode") {
        aResetCode = uw::resetPwdWithAuthCode(in);
        f["relation"] = text(aResetCode.rel);
        f["deviceId"] = aResetCode.deviceId.c_str();
        f["authCode"] = f["newPassword"] = "***";
    } else if (op == "setUserProps") {
        aProps = uw::setUserProps(in);
        f["props"] = text(aProps);
    } else if (op == "getUserProps") {
        aNames = uw::getUserProps(in);
        std::string t;
        for (const auto& n : aNames)
            t += (t.empty() ? "" : ",") + std::string(n.c_str());
        f["names"] = t;
    } else if (op == "deleteUser") {
        aInt = uw::deleteUser(in);
        f["value"] = std::to_string(aInt);
    } else if (op == "setStatus") {
        aStatus = uw::setStatus(in);
        f["name"] = aStatus.name.c_str();
        f["value"] = aStatus.value.c_str();
        f["time"] = std::to_string(aStatus.time);
    } else if (op == "setStatuses") {
        aStatuses = uw::setStatuses(in);
        std::string t;
        for (const auto& [n, v] : aStatuses)
            t += (t.empty() ? "" : ",") + std::string(n.c_str()) + "=" + v.first.c_str() + "@" + std::to_string(v.second);
        f["statuses"] = t;
    } else {
        aNotice = uw::sendOnlineMessageAndNotice(in);
        f["to"] = aNotice.to.c_str();
        f["message"] = text(aNotice.message);
        f["timeout"] = call->getParam("RqstTimeout").c_str();
    }

    Host::Actions actions;
    std::string reason, line;
    Handle<OputStream> out = body();
    Script script;
    bool scripted = false, delayed = false;
    {
        std::lock_guard<std::mutex> g(_host.mutex());
        if (viaExchange)
            f["caller"] = call->getParam("__uid").c_str();
        _recorded.push_back(rec);
        if (_recorded.size() > kMaxRecorded)
            _recorded.erase(_recorded.begin());
        auto sc = _scripts.find(op);
        if (sc != _scripts.end() && sc->second.times != 0) {
            script = sc->second;
            scripted = true;
            if (sc->second.times > 0 && --sc->second.times == 0)
                _scripts.erase(sc);
        }
        if (scripted && script.kind == Script::Silence) {
            _silent.push_back(call);
            return;
        }
        if (scripted && script.kind == Script::Refuse) {
            // Answered below, outside the lock.
        } else {
            Host::Account me;
            const bool needsCaller = commands().at(cmd.c_str()).first != "UserEntry";
            if (needsCaller && !_host.caller(call, viaExchange, me, reason, actions)) {
                // reason set
            } else if (op == "getRegisterInfo") {
                Host::Account a;
                const Relation r = rel(aReg.rel);
                int status = 0;
                if (_host.find(r, a) && !a.deleted)
                    status = a.data->relations[r] ? 1 : 2;
                else if (_once.count(r))
                    status = 4;
                uw::putInt(out, true, status);
            } else if (op == "requestAuth") {
                const Relation r = rel(aAuth.rel);
                const std::string mode = aAuth.mode.c_str();
                Host::Account a;
                if (r.first.empty() || r.second.empty()) {
                    reason = "auth-error:invalid relation";
                } else if (_blocked.count(r)) {
                    reason = "auth-error:auth_blocked";
                } else if (mode == "directAuth") {
                    issue(r, aAuth.deviceId.c_str(), aAuth.params);
                    line = "code " + r.first + " issued";
                    uw::putMap(out, true, StrStrMap());
                } else if (mode == "clientAuth") {
                    auto p = aAuth.params.find("clientAuthPwd");
                    if (p == aAuth.params.end() || !sameSecret(p->second.c_str(), cfg.clientAuthPwd)) {
                        reason = "auth-error:client auth password refused";
                    } else {
                        StrStrMap m;
                        m["authCode"] = issue(r, aAuth.deviceId.c_str(), StrStrMap()).c_str();
                        uw::putMap(out, true, m);
                    }
                } else if (mode == "rsaAuth") {
                    if (!_host.find(r, a) || a.deleted || !a.data->relations[r]) {
                        reason = "auth-error:authorized_relation_not_found";
                    } else {
                        if (_nonces.size() >= kMaxCodes)
                            _nonces.erase(_nonces.begin());
                        Nonce n;
                        n.nonce = randomHex(16);
                        n.device = aAuth.deviceId.c_str();
                        _nonces[r] = n;
                        StrStrMap m;
                        m["authCode"] = n.nonce.c_str();
                        uw::putMap(out, true, m);
                    }
                } else {
                    reason = "auth-error:unknown auth mode";
                }
            } else if (op == "createUser" || op == "createUserWithAuthCode") {
                const bool withCode = op == "createUserWithAuthCode";
                std::set<uw::Relation> rels = withCode ? aCreateCode.rels : aCreate.rels;
                if (withCode)
                    rels.insert(aCreateCode.rel);
                const std::string pwd = withCode ? aCreateCode.password.c_str() : aCreate.password.c_str();
                std::string userName;
                Host::Account a;
                for (const auto& r : rels) {
                    if (r.first.empty() || r.first == "uid" || r.second.empty() ||
                        static_cast<size_t>(r.second.size()) > kMaxName)
                        reason = "user-error:invalid relation";
                    else if (_host.find(rel(r), a) && !a.deleted)
                        reason = "user-error:username_exist";
                    else if (r.first == "username" && userName.empty())
                        userName = r.second.c_str();
                    if (!reason.empty())
                        break;
                }
                if (reason.empty() && pwd.size() > kMaxPassword)
                    reason = "pwd-error:invalid password";
                if (reason.empty() && withCode)
                    reason = useCode(rel(aCreateCode.rel), aCreateCode.deviceId.c_str(), aCreateCode.code.c_str());
                if (reason.empty()) {
                    const bool flag = withCode ? aCreateCode.flag : aCreate.flag;
                    Host::Account made = _host.create(userName, pwd == cfg.rsaPlaceholder ? std::string() : pwd);
                    for (const auto& r : rels)
                        made.data->relations[rel(r)] = flag || (withCode && r == aCreateCode.rel);
                    for (const auto& [k, v] : withCode ? aCreateCode.props : aCreate.props)
                        made.data->props[k.c_str()] = v.c_str();
                    std::string shown;
                    for (const auto& [r, authorized] : made.data->relations)
                        if (r.first == "username" && shown.empty())
                            shown = r.second;
                    line = "created " + made.name + " " + made.uid;
                    uw::putTwoStrings(out, true, made.uid.c_str(), shown.c_str());
                }
            } else if (op == "getPwd" || op == "getPwdWithAuthCode") {
                const bool withCode = op == "getPwdWithAuthCode";
                const Relation r = rel(withCode ? aPwdCode.rel : aPwd.rel);
                Host::Account a;
                if (!_host.find(r, a) || a.deleted)
                    reason = "user-error:user_id_not_found";
                else if (withCode)
                    reason = useCode(r, aPwdCode.deviceId.c_str(), aPwdCode.code.c_str());
                if (reason.empty()) {
                    // A new password each time: the store keeps hashes only.
                    std::string pwd = randomHex(12);
                    _host.setPassword(a.name, pwd);
                    uw::putString(out, true, pwd.c_str());
                    OPENSSL_cleanse(pwd.data(), pwd.size());
                    line = "password handed out " + a.name;
                }
            } else if (op == "aidToUid") {
                std::map<String, uw::Relation> m;
                for (const auto& r : aAid.rels) {
                    Host::Account a;
                    if (_host.find(rel(r), a) && !a.deleted)
                        m.emplace(a.uid.c_str(), r);
                }
                uw::putUidMap(out, true, m);
            } else if (op == "authRelation" || op == "bindRelation") {
                const bool proven = op == "authRelation";
                const Relation r = rel(proven ? aAuthRel.rel : aRel);
                Host::Account other;
                const bool held = _host.find(r, other) && !other.deleted && other.name != me.name;
                if (r.first.empty() || r.second.empty() || r.first == "uid" || static_cast<size_t>(r.second.size()) > kMaxName)
                    reason = "user-error:invalid relation";
                else if (r.first == "username")
                    reason = "user-error:a user name is set with resetUserName";
                else if (proven)
                    reason = useCode(r, aAuthRel.deviceId.c_str(), aAuthRel.code.c_str());
                else if (held)
                    reason = "user-error:username_exist";
                if (reason.empty()) {
                    if (held) {
                        // Taken over: only the account that held it hears of it.
                        other.data->relations.erase(r);
                        StrStrMap params;
                        params["RelationType"] = r.first.c_str();
                        params["RelationId"] = r.second.c_str();
                        _host.deliver(other.name, "User.RelationPreempt", params, Stream(), actions);
                        line = "preempt " + other.name + " " + r.first;
                    }
                    bool& authorized = me.data->relations[r];
                    authorized = authorized || proven;
                    uw::putBool(out, true);
                }
            } else if (op == "removeRelation") {
                const Relation r = rel(aRel);
                if (r.first == "username")
                    reason = "user-error:a user name is not removed";
                else if (!me.data->relations.erase(r))
                    reason = "user-error:authorized_relation_not_found";
                else {
                    freed(r);
                    uw::putBool(out, true);
                }
            } else if (op == "getRelations") {
                std::set<std::pair<uw::Relation, bool>> s;
                for (const auto& [r, authorized] : me.data->relations)
                    s.insert({{r.first.c_str(), r.second.c_str()}, authorized});
                uw::putRelationsWithAuth(out, true, s);
            } else if (op == "resetUserName") {
                const std::string name = aName.c_str();
                Host::Account a;
                if (name.empty() || name.size() > kMaxName || name[0] == '_' || name[0] == '-')
                    reason = "user-error:invalid user name";
                else if (_host.find({"username", name}, a) && !a.deleted && a.name != me.name)
                    reason = "user-error:username_exist";
                else {
                    for (auto it = me.data->relations.begin(); it != me.data->relations.end();)
                        if (it->first.first == "username") {
                            freed(it->first);
                            it = me.data->relations.erase(it);
                        } else {
                            ++it;
                        }
                    me.data->relations[{"username", name}] = true;
                    _once.erase({"username", name});
                    uw::putBool(out, true);
                }
            } else if (op == "resetPwd") {
                const std::string pwd = aReset.newPassword.c_str();
                if (!_host.checkPassword(me.name, aReset.oldPassword.c_str()))
                    reason = "pwd-error:invalid password";
                else if (pwd.empty() || pwd.size() > kMaxPassword)
                    reason = "pwd-error:invalid new password";
                else {
                    _host.setPassword(me.name, pwd);
                    uw::putBool(out, true);
                }
            } else if (op == "resetPwdWithAuthCode") {
                const Relation r = rel(aResetCode.rel);
                const std::string pwd = aResetCode.newPassword.c_str();
                Host::Account a;
                if (!_host.find(r, a) || a.deleted)
                    reason = "user-error:user_id_not_found";
                else if (pwd.empty() || pwd.size() > kMaxPassword)
                    reason = "pwd-error:invalid new password";
                else
                    reason = useCode(r, aResetCode.deviceId.c_str(), aResetCode.code.c_str());
                if (reason.empty()) {
                    _host.setPassword(a.name, pwd);
                    uw::putBool(out, true);
                }
            } else if (op == "setUserProps") {
                for (const auto& [k, v] : aProps)
                    me.data->props[k.c_str()] = v.c_str();
                uw::putBool(out, true);
            } else if (op == "getUserProps") {
                StrStrMap m;
                for (const auto& n : aNames) {
                    auto it = me.data->props.find(n.c_str());
                    if (it != me.data->props.end())
                        m[n] = it->second.c_str();
                }
                uw::putMap(out, true, m);
            } else if (op == "deleteUser") {
                _host.setDeleted(me.name);
                for (const auto& [r, authorized] : me.data->relations)
                    freed(r);
                _kicks.push_back({getCurTicks() + static_cast<unsigned>(cfg.deleteKickMs), me.name,
                                  "server-kick-off:account-deleted-error:" + std::to_string(aInt)});
                line = "deleted " + me.name;
                uw::putBool(out, true);
            } else if (op == "setStatus" || op == "setStatuses") {
                if (op == "setStatus")
                    aStatuses = {{aStatus.name, {aStatus.value, aStatus.time}}};
                for (const auto& [n, v] : aStatuses)
                    if (n.empty())
                        reason = "user-error:empty status name";
                if (reason.empty()) {
                    for (const auto& [n, v] : aStatuses)
                        me.data->statuses[n.c_str()] = {v.first.c_str(), v.second};
                    uw::putBool(out, true);
                }
            } else { // sendOnlineMessageAndNotice
                std::string to = aNotice.to.c_str();
                Host::Account a;
                Relation r{"uid", to};
                if (to.size() >= 2 && to.front() == '[' && to.back() == ']') {
                    const std::string inner = to.substr(1, to.size() - 2);
                    const size_t colon = inner.find(':'), at = inner.rfind('@');
                    if (colon != std::string::npos && colon > 0 && at != std::string::npos && at > colon + 1 &&
                        inner.substr(at + 1) == cfg.domainName)
                        r = {inner.substr(0, colon), inner.substr(colon + 1, at - colon - 1)};
                    else
                        r = {"", ""};
                }
                if (!_host.find(r, a) || a.deleted) {
                    reason = "account-error:no such receiver";
                } else {
                    auto n = aNotice.message.find("notify");
                    const std::string type = n == aNotice.message.end() ? "kZizImOnlineMessage" : n->second.c_str();
                    long long pos = _host.deliver(a.name, type, aNotice.message, Stream(), actions);
                    StrStrMap m;
                    m["MsgIdx"] = std::to_string(pos).c_str();
                    uw::putMap(out, true, m);
                    line = "notice to " + a.name;
                }
            }
            if (scripted && script.kind == Script::Delay) {
                Later l;
                l.due = getCurTicks() + static_cast<unsigned>(script.ms);
                l.call = call;
                l.op = op;
                l.reason = reason;
                l.out = out;
                _later.push_back(l);
                delayed = true;
            }
        }
    }
    _host.run(actions);
    if (delayed)
        return; // answered by the tick
    if (!line.empty())
        _host.event(line);
    if (scripted && script.kind == Script::Refuse) {
        Handle<OputStream> no = body();
        putEmpty(op, no);
        call->setReason(script.reason.c_str());
        _host.answer(call, op, no);
        return;
    }
    if (!reason.empty()) {
        _host.event(op + " refused " + reason.substr(0, reason.find(':')));
        call->throwException(Exception(reason.c_str()));
        return;
    }
    _host.answer(call, op, out);
}

void UserObjects::tick(unsigned now, Host::Actions& actions)
{
    for (auto it = _later.begin(); it != _later.end();) {
        if (static_cast<int>(now - it->due) >= 0) {
            Later l = *it;
            Host* h = &_host;
            actions.push_back([h, l] {
                if (!l.reason.empty())
                    l.call->throwException(Exception(l.reason.c_str()));
                else
                    h->answer(l.call, l.op, l.out);
            });
            it = _later.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = _kicks.begin(); it != _kicks.end();) {
        if (static_cast<int>(now - it->due) >= 0) {
            _host.endSessions(it->name, it->reason, actions);
            it = _kicks.erase(it);
        } else {
            ++it;
        }
    }
}

void UserObjects::stop(Host::Actions& actions)
{
    for (auto& l : _later)
        actions.push_back([c = l.call] { c->throwException(Exception("server-error:service stopped")); });
    _later.clear();
    for (auto& c : _silent)
        actions.push_back([c] { c->throwException(Exception("server-error:service stopped")); });
    _silent.clear();
}

void UserObjects::script(const std::string& op, const Script& s)
{
    std::lock_guard<std::mutex> g(_host.mutex());
    _scripts[op] = s;
}

std::string UserObjects::issuedCode(const Relation& r, const std::string& device)
{
    std::lock_guard<std::mutex> g(_host.mutex());
    const Code* last = nullptr;
    for (const auto& [key, c] : _codes)
        if (key.first == r && (device.empty() || key.second == device) && (!last || c.issued - last->issued < 0x80000000u))
            last = &c;
    return last ? last->code : std::string();
}

StrStrMap UserObjects::issuedParams(const Relation& r, const std::string& device)
{
    std::lock_guard<std::mutex> g(_host.mutex());
    const Code* last = nullptr;
    for (const auto& [key, c] : _codes)
        if (key.first == r && (device.empty() || key.second == device) && (!last || c.issued - last->issued < 0x80000000u))
            last = &c;
    return last ? last->params : StrStrMap();
}

std::string UserObjects::rsaCode(const Relation& r, unsigned begin, unsigned end)
{
    std::lock_guard<std::mutex> g(_host.mutex());
    auto it = _nonces.find(r);
    if (it == _nonces.end())
        return std::string();
    std::ostringstream o;
    o << "ID=" << r.second << "\r\nBegin=" << begin << "\r\nEnd=" << end << "\r\nNonce=" << it->second.nonce << "\r\n";
    it->second.code = base64(o.str());
    return it->second.code;
}

void UserObjects::blockAuth(const Relation& r, bool blocked)
{
    std::lock_guard<std::mutex> g(_host.mutex());
    if (blocked)
        _blocked[r] = true;
    else
        _blocked.erase(r);
}

std::vector<Recorded> UserObjects::recorded()
{
    std::lock_guard<std::mutex> g(_host.mutex());
    return _recorded;
}

bool UserObjects::command(const std::string& verb, const std::string& rest, std::string& answer, bool& ok)
{
    std::istringstream in(rest);
    if (verb == "script") {
        std::string op, how, arg;
        in >> op >> how;
        std::getline(in, arg);
        if (!arg.empty() && arg[0] == ' ')
            arg.erase(0, 1);
        Script s;
        s.times = 1;
        ok = isOperation(op);
        if (ok && how == "false") {
            s.kind = Script::Refuse;
            s.reason = arg;
        } else if (ok && how == "delay") {
            char* end = nullptr;
            long ms = std::strtol(arg.c_str(), &end, 10);
            ok = !arg.empty() && *end == 0 && ms >= 0 && ms <= 600000;
            s.kind = Script::Delay;
            s.ms = static_cast<int>(ms);
        } else if (ok && how == "silent") {
            s.kind = Script::Silence;
        } else {
            ok = false;
        }
        if (!ok) {
            answer = "error: script OP false REASON|delay MS|silent";
            return true;
        }
        script(op, s);
        answer = "ok script " + op + " " + how;
        return true;
    }
    if (verb == "code") {
        // The code last issued to an identity, as the identity's owner reads it.
        std::string type, id, device;
        in >> type >> id >> device;
        std::string c = issuedCode({type, id}, device);
        ok = !c.empty();
        answer = ok ? "ok code " + c : "error: no code for " + type + ":" + id;
        return true;
    }
    return false;
}

} // namespace cloudtest::user
