#include "tests/support/cloud/user/user_wire.h"

namespace cloudtest::userwire {

using wire::flag;
using wire::i32;
using wire::i64;
using wire::str;
using wire::strMap;

Relation relation(const IputStreamPtr& in)
{
    String type = str(in);
    String id = str(in);
    return {type, id};
}

std::set<Relation> relations(const IputStreamPtr& in)
{
    std::set<Relation> s;
    for (int n = i32(in); n > 0; --n)
        s.insert(relation(in));
    return s;
}

std::vector<String> strVec(const IputStreamPtr& in)
{
    std::vector<String> v;
    for (int n = i32(in); n > 0; --n)
        v.push_back(str(in));
    return v;
}

GetRegisterInfo getRegisterInfo(const IputStreamPtr& in) { return {relation(in)}; }

RequestAuth requestAuth(const IputStreamPtr& in)
{
    RequestAuth a;
    a.rel = relation(in);
    a.deviceId = str(in);
    a.mode = str(in);
    a.params = strMap(in);
    return a;
}

CreateUser createUser(const IputStreamPtr& in)
{
    CreateUser a;
    a.rels = relations(in);
    a.password = str(in);
    a.flag = flag(in);
    a.props = strMap(in);
    return a;
}

CreateUserWithAuthCode createUserWithAuthCode(const IputStreamPtr& in)
{
    CreateUserWithAuthCode a;
    a.deviceId = str(in);
    a.code = str(in);
    a.rel = relation(in);
    a.rels = relations(in);
    a.password = str(in);
    a.flag = flag(in);
    a.props = strMap(in);
    return a;
}

GetPwd getPwd(const IputStreamPtr& in) { return {relation(in)}; }

GetPwdWithAuthCode getPwdWithAuthCode(const IputStreamPtr& in)
{
    GetPwdWithAuthCode a;
    a.rel = relation(in);
    a.deviceId = str(in);
    a.code = str(in);
    return a;
}

AidToUid aidToUid(const IputStreamPtr& in) { return {relations(in)}; }

AuthRelation authRelation(const IputStreamPtr& in)
{
    AuthRelation a;
    a.deviceId = str(in);
    a.code = str(in);
    a.rel = relation(in);
    return a;
}

Relation oneRelation(const IputStreamPtr& in) { return relation(in); }
String oneString(const IputStreamPtr& in) { return str(in); }

ResetPwd resetPwd(const IputStreamPtr& in)
{
    ResetPwd a;
    a.newPassword = str(in);
    a.oldPassword = str(in);
    return a;
}

ResetPwdWithAuthCode resetPwdWithAuthCode(const IputStreamPtr& in)
{
    ResetPwdWithAuthCode a;
    a.rel = relation(in);
    a.deviceId = str(in);
    a.code = str(in);
    a.newPassword = str(in);
    return a;
}

StrStrMap setUserProps(const IputStreamPtr& in) { return strMap(in); }
std::vector<String> getUserProps(const IputStreamPtr& in) { return strVec(in); }
int deleteUser(const IputStreamPtr& in) { return i32(in); }

SetStatus setStatus(const IputStreamPtr& in)
{
    SetStatus a;
    a.name = str(in);
    a.value = str(in);
    a.time = i64(in);
    return a;
}

std::map<String, std::pair<String, long long>> setStatuses(const IputStreamPtr& in)
{
    std::map<String, std::pair<String, long long>> m;
    for (int n = i32(in); n > 0; --n) {
        String name = str(in);
        String value = str(in);
        long long time = i64(in);
        m.emplace(name, std::make_pair(value, time));
    }
    return m;
}

SendNotice sendOnlineMessageAndNotice(const IputStreamPtr& in)
{
    SendNotice a;
    a.to = str(in);
    a.message = strMap(in);
    return a;
}

void putBool(const OputStreamPtr& out, bool ok) { out->write(ok); }

void putInt(const OputStreamPtr& out, bool ok, int v)
{
    out->write(ok);
    out->write(v);
}

void putString(const OputStreamPtr& out, bool ok, const String& v)
{
    out->write(ok);
    out->write(v);
}

void putTwoStrings(const OputStreamPtr& out, bool ok, const String& a, const String& b)
{
    out->write(ok);
    out->write(a);
    out->write(b);
}

void putMap(const OputStreamPtr& out, bool ok, const StrStrMap& m)
{
    out->write(ok);
    wire::putStrMap(out, m);
}

void putUidMap(const OputStreamPtr& out, bool ok, const std::map<String, Relation>& m)
{
    out->write(ok);
    out->write(static_cast<int>(m.size()));
    for (const auto& [uid, r] : m) {
        out->write(uid);
        out->write(r.first);
        out->write(r.second);
    }
}

void putRelationsWithAuth(const OputStreamPtr& out, bool ok, const std::set<std::pair<Relation, bool>>& s)
{
    out->write(ok);
    out->write(static_cast<int>(s.size()));
    for (const auto& [r, authorized] : s) {
        out->write(r.first);
        out->write(r.second);
        out->write(authorized);
    }
}

} // namespace cloudtest::userwire
