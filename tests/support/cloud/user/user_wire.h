// The local cloud service's own codecs of the User, UserEntry, StatusEntry and NoticeEvent
// requests it serves and of its answers, written from the operations' and records' tables apart
// from the generated ones (a field-order fault on either side fails a test).
//
// Readers take a binary stream positioned after the version list, never size anything by a
// count, keep the first of repeated keys and throw "read stream failed" when the data runs out.
// Writers write the body after the codec byte: the bool, then the outputs.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tests/support/cloud/service_wire.h"

namespace cloudtest::userwire {

using Common::IputStreamPtr;
using Common::OputStreamPtr;
using Common::String;
using Common::StrStrMap;

// A relation: type, then id; ordered by type, then id.
using Relation = std::pair<String, String>;
Relation relation(const IputStreamPtr& in);
std::set<Relation> relations(const IputStreamPtr& in);
std::vector<String> strVec(const IputStreamPtr& in);

// ------------------------------------------------------------------ requests

// User entry ("<op>.UserEntry.User").
struct GetRegisterInfo {
    Relation rel;
};
struct RequestAuth {
    Relation rel;
    String deviceId;
    String mode;
    StrStrMap params;
};
struct CreateUser {
    std::set<Relation> rels;
    String password;
    bool flag = false;
    StrStrMap props;
};
struct CreateUserWithAuthCode {
    String deviceId;
    String code;
    Relation rel;
    std::set<Relation> rels;
    String password;
    bool flag = false;
    StrStrMap props;
};
struct GetPwd {
    Relation rel;
};
struct GetPwdWithAuthCode {
    Relation rel;
    String deviceId;
    String code;
};
struct AidToUid {
    std::set<Relation> rels;
};

GetRegisterInfo getRegisterInfo(const IputStreamPtr& in);
RequestAuth requestAuth(const IputStreamPtr& in);
CreateUser createUser(const IputStreamPtr& in);
CreateUserWithAuthCode createUserWithAuthCode(const IputStreamPtr& in);
GetPwd getPwd(const IputStreamPtr& in);
GetPwdWithAuthCode getPwdWithAuthCode(const IputStreamPtr& in);
AidToUid aidToUid(const IputStreamPtr& in);

// "#User" ("<op>.User.User").
struct AuthRelation {
    String deviceId;
    String code;
    Relation rel;
};
struct ResetPwd {
    String newPassword;
    String oldPassword;
};
struct ResetPwdWithAuthCode {
    Relation rel;
    String deviceId;
    String code;
    String newPassword;
};

AuthRelation authRelation(const IputStreamPtr& in);
Relation oneRelation(const IputStreamPtr& in); // bindRelation, removeRelation
String oneString(const IputStreamPtr& in);     // resetUserName
ResetPwd resetPwd(const IputStreamPtr& in);
ResetPwdWithAuthCode resetPwdWithAuthCode(const IputStreamPtr& in);
StrStrMap setUserProps(const IputStreamPtr& in);
std::vector<String> getUserProps(const IputStreamPtr& in);
int deleteUser(const IputStreamPtr& in);

// "#Status" ("<op>.StatusEntry.Status").
struct SetStatus {
    String name;
    String value;
    long long time = 0;
};
SetStatus setStatus(const IputStreamPtr& in);
std::map<String, std::pair<String, long long>> setStatuses(const IputStreamPtr& in);

// "#NoticeEvent" ("sendOnlineMessageAndNotice.NoticeEvent.Event").
struct SendNotice {
    String to;
    StrStrMap message;
};
SendNotice sendOnlineMessageAndNotice(const IputStreamPtr& in);

// ------------------------------------------------------------------ answers

void putBool(const OputStreamPtr& out, bool ok);
void putInt(const OputStreamPtr& out, bool ok, int v);                 // getRegisterInfo
void putString(const OputStreamPtr& out, bool ok, const String& v);    // getPwd*
void putTwoStrings(const OputStreamPtr& out, bool ok, const String& a, const String& b); // createUser*
void putMap(const OputStreamPtr& out, bool ok, const StrStrMap& m);    // requestAuth, getUserProps, notice
void putUidMap(const OputStreamPtr& out, bool ok, const std::map<String, Relation>& m); // aidToUid
void putRelationsWithAuth(const OputStreamPtr& out, bool ok, const std::set<std::pair<Relation, bool>>& s);

} // namespace cloudtest::userwire
