/* What a logged-in account does to itself on the service: properties and
 * status values, relations (bound identities, the client's copy of them and
 * the check of user URIs against it), online messages sent and received,
 * passwords fetched, reset and changed, the user name and the deletion.
 *
 * Every request returns 0 when it was sent, 1 when refused (the last error
 * set, except for the online messages, whose refusals are only logged;
 * nothing sent, no notification). Each result comes back as one
 * notification with the caller's cookie on the UI task; failures carry
 * "ZizUeReasonKey" (Ziz_UeErrGet) and leave the service's reason text as the
 * last error. Settings a result writes are written before its notification.
 *
 * Threads: requests on any app thread; results and received messages come on
 * RPC threads and hand their effects to the UI task. Ziz_UeIsValidRelation
 * runs on the caller's thread under the relation manager's lock. */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_USER_H
#define WEXO_ZIZ_UE_ZIZ_UE_USER_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Properties and status. */
#define ZIZ_UE_KEY_PROP_NAME "ZizUePropertyNameKey"
#define ZIZ_UE_KEY_PROP_VALUE "ZizUePropertyValueKey"
#define ZIZ_UE_KEY_STATUS_NAME "ZizUeStatusNameKey"
#define ZIZ_UE_KEY_STATUS_VALUE "ZizUeStatusValueKey"
#define ZIZ_UE_NTFN_SET_PROP_OK "ZizUeSetPropertyOkNotification"
#define ZIZ_UE_NTFN_SET_PROP_FAIL "ZizUeSetPropertyDidFailNotification"
#define ZIZ_UE_NTFN_GET_PROP_OK "ZizUeGetPropertyOkNotification"
#define ZIZ_UE_NTFN_GET_PROP_FAIL "ZizUeGetPropertyDidFailNotification"
#define ZIZ_UE_NTFN_SET_PROPS_OK "ZizUeSetPropertiesOkNotification"
#define ZIZ_UE_NTFN_SET_PROPS_FAIL "ZizUeSetPropertiesDidFailNotification"
#define ZIZ_UE_NTFN_GET_PROPS_OK "ZizUeGetPropertiesOkNotification"
#define ZIZ_UE_NTFN_GET_PROPS_FAIL "ZizUeGetPropertiesDidFailNotification"
#define ZIZ_UE_NTFN_SET_STATUS_OK "ZizUeSetStatusOkNotification"
#define ZIZ_UE_NTFN_SET_STATUS_FAIL "ZizUeSetStatusDidFailNotification"

ZIZ_API int Ziz_UeSetProperty(size_t zCookie, const char *pcName, const char *pcValue);
int Ziz_UeSetPropertyInner(size_t zCookie, const char *pcName, const char *pcValue);
ZIZ_API int Ziz_UeGetProperty(size_t zCookie, const char *pcName);
/* [{"ZizUePropertyNameKey": name, "ZizUePropertyValueKey": value}, ...] */
ZIZ_API int Ziz_UeSetProperties(size_t zCookie, const char *pcJson);
/* [name, ...] */
ZIZ_API int Ziz_UeGetProperties(size_t zCookie, const char *pcJson);
ZIZ_API int Ziz_UeSetStatus(size_t zCookie, const char *pcName, const char *pcValue);
/* [{"ZizUeStatusNameKey": name, "ZizUeStatusValueKey": value}, ...], all with the time. */
ZIZ_API int Ziz_UeSetStatusX(size_t zCookie, const char *pcJson, int64_t llTime);

/* Relations. */
#define ZIZ_UE_KEY_ID_TYPE "ZizUeIdTypeKey"
#define ZIZ_UE_KEY_ID "ZizUeIdKey"
#define ZIZ_UE_KEY_URI "ZizUeUriKey"
#define ZIZ_UE_NTFN_BIND_OK "ZizUeBindRelationshipOkNotification"
#define ZIZ_UE_NTFN_BIND_FAIL "ZizUeBindRelationshipDidFailNotification"
#define ZIZ_UE_NTFN_UNBIND_OK "ZizUeUnbindRelationshipOkNotification"
#define ZIZ_UE_NTFN_UNBIND_FAIL "ZizUeUnbindRelationshipDidFailNotification"
#define ZIZ_UE_NTFN_RELATIONS_OK "ZizUeGetAllRelationsOkNotifcation"
#define ZIZ_UE_NTFN_RELATIONS_FAIL "ZizUeGetAllRelationsDidFailNotification"
#define ZIZ_UE_NTFN_RELEASED "ZizUeRelationshipReleasedNotification"
#define ZIZ_UE_MSG_PREEMPT "User.RelationPreempt"

ZIZ_API int Ziz_UeBindRelationship(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId);
ZIZ_API int Ziz_UeBindRelationshipX(size_t zCookie, const char *pcAuthCode, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeBindRelationship2(size_t zCookie, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeUnbindRelationship(size_t zCookie, int iIdType, const char *pcId);
ZIZ_API int Ziz_UeUnbindRelationshipX(size_t zCookie, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeGetAllRelations(size_t zCookie);
/* 1 when the URI is the logged-in user id or one of the account's relations (bracket form
 * under the account's realm), else 0. */
ZIZ_API int Ziz_UeIsValidRelation(const char *pcUri);

/* Online messages. */
#define ZIZ_IM_NOTIFY "notify"
#define ZIZ_IM_ONLINE "kZizImOnlineMessage"
#define ZIZ_IM_3RD_ONLINE "kZizIm3rdServerOnlineMessage"
#define ZIZ_IM_KEY_SENDER_UID "ZizImSenderUidKey"
#define ZIZ_IM_KEY_SENDER_URI "ZizImSenderUriKey"
#define ZIZ_IM_KEY_TEXT "ZizImTextKey"
#define ZIZ_IM_KEY_TYPE "ZizImTypeKey"
#define ZIZ_IM_KEY_REASON "ZizImReasonKey"
#define ZIZ_UE_NTFN_SEND_IM_OK "ZizUeSendOnlineMessageOkNotification"
#define ZIZ_UE_NTFN_SEND_IM_FAIL "ZizUeSendOnlineMessageDidFailNotification"
#define ZIZ_UE_NTFN_IM_RECEIVED "ZizUeOnlineMessageDidReceiveNotification"
#define ZIZ_UE_NTFN_3RD_IM_RECEIVED "ZizUe3rdOnlineMessageDidReceiveNotification"

/* The time-out in seconds: 1 to 60 as given, 0 and above 60 as 60. */
ZIZ_API int Ziz_UeSendOnlineMessage(size_t zCookie, const char *pcToUri, const char *pcText, unsigned int iTimeout);
ZIZ_API int Ziz_UeSendOnlineMessage2(size_t zCookie, const char *pcToUri, const char *pcText, unsigned int iTimeout);
/* The receivers of "kZizImOnlineMessage" and "kZizIm3rdServerOnlineMessage" on the login
 * client; 0 when both were registered. */
uint32_t Ziz_UeAddOnlineReceivers(void);

/* Passwords, user name and deletion. */
#define ZIZ_UE_KEY_PASSWORD "ZizUePasswordKey"
#define ZIZ_UE_NTFN_FETCH_PWD_OK "ZizUeFetchPasswordOkNotification"
#define ZIZ_UE_NTFN_FETCH_PWD_FAIL "ZizUeFetchPasswordDidFailNotification"
#define ZIZ_UE_NTFN_RESET_PWD_OK "ZizUeResetPasswordOkNotification"
#define ZIZ_UE_NTFN_RESET_PWD_FAIL "ZizUeResetPasswordDidFailNotification"
#define ZIZ_UE_NTFN_CHANGE_PWD_OK "ZizUeChangePasswordOkNotification"
#define ZIZ_UE_NTFN_CHANGE_PWD_FAIL "ZizUeChangePasswordDidFailNotification"
#define ZIZ_UE_NTFN_RESET_NAME_OK "ZizUeResetUsernameOkNotification"
#define ZIZ_UE_NTFN_RESET_NAME_FAIL "ZizUeResetUsernameDidFailNotification"
#define ZIZ_UE_NTFN_DELETE_OK "ZizUeDeleteUserOkNotifcation"
#define ZIZ_UE_NTFN_DELETE_FAIL "ZizUeDeleteUserDidFailNotification"

ZIZ_API int Ziz_UeFetchPassword(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId);
ZIZ_API int Ziz_UeFetchPasswordX(size_t zCookie, const char *pcAuthCode, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeFetchPassword2(size_t zCookie, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeResetPassword(size_t zCookie, const char *pcAuthCode, const char *pcNewPassword, int iIdType,
                                const char *pcId);
ZIZ_API int Ziz_UeResetPasswordX(size_t zCookie, const char *pcAuthCode, const char *pcNewPassword,
                                 const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeChangePassword(size_t zCookie, const char *pcOldPassword, const char *pcNewPassword);
ZIZ_API int Ziz_UeResetUserName(size_t zCookie, const char *pcUserName);
ZIZ_API int Ziz_UeDeleteUser(size_t zCookie, int iValue);

#ifdef __cplusplus
}

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Common/Common.h"
#include "ziz/Status/StatusPub1Agent.h"
#include "ziz/User/UserAgent.h"

inline bool Ziz_UeNoText(const char *s) { return !s || !*s; }
inline std::string Ziz_UeText(const char *s) { return s ? s : ""; }
/* The agent of "#User" (empty without a login client). */
User::UserAgent Ziz_UeUserAgent();

/* The JSON texts of the multi-value calls: 0, or 1 when the text is refused ("Ziz.InvParm"). */
int Ziz_UeParseSetProps(const char *pcJson, Common::StrStrMap &props);
int Ziz_UeParseGetProps(const char *pcJson, Common::StrVec &names);
int Ziz_UeParseSetStatuses(const char *pcJson, int64_t llTime, Status::StatusTimes &statuses);

struct tagRSD_NTFN;
struct tagZJSON;
/* The notification of a received online message (by its "notify"), null when it is dropped. */
struct tagRSD_NTFN *Ziz_UeOnlineMessageNtfn(const Common::StrStrMap &params);

/* The relation manager: the client's copy of the account's relations while logged in. */
class ZizUeMgr {
public:
    static ZizUeMgr &Locate();
    // A login completed (UI task): the take-over receiver and the relation query.
    static void Init();
    // The login ended (UI task): the receiver goes, the relations and the own uid are forgotten.
    static void Destroy();
    int QueryRelations(size_t cookie, bool notify);
    // On the UI task.
    void QueryRelationsResult(size_t cookie, bool ok, const std::string &reason, User::RelationsWithAuthInfo *rels,
                              bool notify);
    void RelationReleased(const std::string &type, const std::string &id);
    // The authorized relations as [{type, id, uri}], null when a URI cannot be formed.
    struct tagZJSON *DumpValidRelations();
    int IsValid(const char *uri);
    // Tests and benchmarks: the relations replaced as a whole, as a query result does.
    void Replace(const User::RelationsWithAuthInfo &rels);

private:
    // (type, id) pairs ordered for a look-up by views of the parsed URI, without copies.
    struct PairLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A &a, const B &b) const
        {
            const int c = std::string_view(a.first).compare(std::string_view(b.first));
            return c != 0 ? c < 0 : std::string_view(a.second) < std::string_view(b.second);
        }
    };
    // Called under mu_ whenever relations_ changes.
    void IndexRelations();
    // The relations and the own uid of a login gone.
    void Forget();

    std::mutex mu_;
    User::RelationsWithAuthInfo relations_;
    // The (type, id) of every entry of relations_: the check does not compare framework strings.
    std::set<std::pair<std::string, std::string>, PairLess> index_;
    std::string ownUid_;
};
#endif

#endif
