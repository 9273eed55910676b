// Room queries, creation and reservations (ziz/ziz_conf.h): one request each to the channel
// entry, the event service or a room instance, answered by a reply object of its own that reads
// the outcome (and the failed call's reason) on the RPC thread and posts one notification to the
// UI task.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/Channel/ChannelAgent.h"
#include "ziz/Event/EventAgent.h"
#include "ziz/PLON/PLONEAgent.h"
#include "ziz/PLON/ploniAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"

using Common::Handle;
using Common::String;
using Common::StrStrMap;
using Common::StrVec;
using Pirol::ZizConf;
using Pirol::ZizConfParms;

namespace {

const char kReqEventService[] = "#EventServiceServer";
const unsigned int kReqBadRegion = 0xFFFFFFFFu;

const char *reqOr(const char *s) { return s ? s : ""; }
bool reqEmpty(const char *s) { return !s || !*s; }

void reqRefuse(const char *fn, const char *err, bool lastError)
{
    if (lastError)
        Ziz_SetLastError(err);
    Zos_DiagEvent((std::string(fn) + "." + err).c_str());
}

bool reqRegionOk(unsigned region) { return region == 0 || (region >= 10 && region <= 99); }

// Letters and digits only, at least one.
bool reqValidPassword(const char *text, size_t length)
{
    if (!text || length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!isalnum(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// A URI's password as "***" in a log line.
std::string reqMasked(const char *uri)
{
    std::string s = reqOr(uri);
    for (size_t at = s.find("password="); at != std::string::npos; at = s.find("password=", at + 1)) {
        const size_t from = at + 9, to = s.find('&', from);
        s.replace(from, (to == std::string::npos ? s.size() : to) - from, "***");
    }
    return s;
}

// A decimal text as a signed 64-bit value; 0 for anything else.
long long reqNumber(const StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->second.empty())
        return 0;
    char *end = nullptr;
    const long long v = strtoll(it->second.c_str(), &end, 10);
    return end && *end == 0 ? v : 0;
}

void reqPut(tagZJSON *o, const char *name, tagZJSON *v)
{
    if (v && Zjson_ObjectAdd(o, name, v) != 0)
        Zjson_Delete(v);
}
void reqPutStr(tagZJSON *o, const char *name, const std::string &v)
{
    reqPut(o, name, Zjson_CreateStringX(v.data(), static_cast<uint32_t>(v.size())));
}
void reqPutNum(tagZJSON *o, const char *name, long long v) { reqPut(o, name, Zjson_CreateNumberX(v)); }

// The notification with its cookie and values, handed to the UI task.
void reqPost(const char *name, unsigned long cookie, tagZJSON *values)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(name);
    if (!n) {
        Zjson_Delete(values);
        return;
    }
    Rsd_NtfnSetCookie(n, cookie);
    if (values && Rsd_NtfnSetInfo(n, values) != 0)
        Zjson_Delete(values);
    Rsd_EnbPostNtfn(n);
}

// The reason of the call that failed on this thread and its code.
struct ReqFailure {
    ReqFailure() : detail(Common::ObjectAgent::getLastReason(false)), code(Pirol::Ziz_ConfPlonsError(detail)) {}
    // {"ZizConfReasonKey", "ZizConfDetailReasonKey"} after what `o` holds already.
    tagZJSON *values(tagZJSON *o = nullptr) const
    {
        if (!o)
            o = Zjson_CreateObject();
        if (o) {
            reqPutNum(o, "ZizConfReasonKey", code);
            reqPutStr(o, "ZizConfDetailReasonKey", detail.c_str());
        }
        return o;
    }
    String detail;
    int code;
};

// The room description of a query's reply; the URI without the password.
tagZJSON *reqRoomInfo(const String &room, const String &ploniId, const StrStrMap &params, const StrVec &members,
                   const long long *queried)
{
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    ZizConfParms m = params;
    m[kZizConfIdKey] = room;
    m[kZizConfPloniIdKey] = ploniId;
    if (queried)
        m[kZizConfNumberKey] = std::to_string(*queried).c_str();
    m.erase(kZizConfPwdKey);
    std::string uri;
    if (Pirol::Ziz_ConfFormatUri(uri, m) == 0)
        reqPutStr(o, "ZizConfUriKey", uri);
    else
        ZIZ_LOGW("ZizConfQueryCallback invalid conf uri protocol.");
    reqPutNum(o, "ZizConfNumberKey", queried ? *queried : reqNumber(params, kZizConfNumberKey));
    reqPutNum(o, "ZizConfCapacityKey", reqNumber(params, kZizConfCapacityKey));
    auto title = params.find(kZizConfTitleKey);
    reqPutStr(o, "ZizConfTitleKey", title == params.end() ? std::string() : title->second.c_str());
    auto video = params.find(kZizConfVideoKey);
    reqPut(o, "ZizConfIsVideoKey", Zjson_CreateBool(video != params.end() && video->second == "1"));
    const struct {
        const char *key, *name;
        int kind; // 0 number, 1 32-bit number, 2 text
    } optional[] = {
        {kZizConfStartTimeKey, "ZizConfStartTimeKey", 0},  {kZizConfDurationKey, "ZizConfDurationKey", 0},
        {kZizConfRegionIdKey, "ZizRegionIdKey", 1},        {kZizConfRegionNameKey, "ZizRegionNameKey", 2},
        {kZizConfRegionDescKey, "ZizRegionDescKey", 2},    {kZizConfClientCountKey, "ZizConfClientCountKey", 0},
    };
    for (const auto &k : optional) {
        auto it = params.find(k.key);
        if (it == params.end())
            continue;
        if (k.kind == 2)
            reqPutStr(o, k.name, it->second.c_str());
        else
            reqPutNum(o, k.name, k.kind == 1 ? static_cast<int32_t>(reqNumber(params, k.key)) : reqNumber(params, k.key));
    }
    if (!members.empty()) {
        tagZJSON *list = Zjson_CreateArray();
        for (const String &who : members) {
            tagZJSON *s = list ? Zjson_CreateStringX(who.c_str(), static_cast<uint32_t>(who.size())) : nullptr;
            if (s && Zjson_ArrayAdd(list, 0xFFFFFFFFu, s) != 0)
                Zjson_Delete(s);
        }
        reqPut(o, "ZizConfMemberListKey", list);
    }
    auto cand = params.find(kZizConfCandLstKey);
    if (cand != params.end() && !cand->second.empty())
        reqPut(o, "ZizConfCandLstKey",
            Zjson_Parse(nullptr, cand->second.c_str(), static_cast<uint32_t>(cand->second.size())));
    return o;
}

// ------------------------------------------------------------------ reply objects

// The room query by id (query2) and the query by number share the reply's shape.
class ZizConfQueryCallback : public Common::AgentAsync {
public:
    ZizConfQueryCallback(unsigned long cookie, const String &roomId) : _cookie(cookie), _roomId(roomId) {}
    ZizConfQueryCallback(unsigned long cookie, long long confNum)
        : _cookie(cookie), _byNumber(true), _confNum(confNum)
    {
    }
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        String room, ploniId;
        StrStrMap params;
        StrVec members;
        const bool ok = _byNumber ? PLON::PLONEAgent::query_end(rslt, in, room, ploniId, params, members)
                                  : PLON::PLONEAgent::query2_end(rslt, in, room, ploniId, params, members);
        if (ok) {
            reqPost("ZizConfQueryOkNotification", _cookie,
                 reqRoomInfo(room, ploniId, params, members, _byNumber ? &_confNum : nullptr));
            return;
        }
        const ReqFailure f;
        ZIZ_LOGE(_byNumber ? "ZizConfQuery Failed Reason:%s %d." : "ZizConfQuery2 Failed Reason:%s %d.",
                 f.detail.c_str(), f.code);
        reqPost("ZizConfQueryDidFailNotification", _cookie, f.values());
    }

private:
    unsigned long _cookie;
    String _roomId;
    bool _byNumber = false;
    long long _confNum = 0;
};

class ZizConfCreateCallback : public Common::AgentAsync {
public:
    ZizConfCreateCallback(unsigned long cookie, const ZizConfParms &m) : _cookie(cookie), _parms(m) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        long long confNum = 0;
        String roomId, ploniId;
        StrStrMap result;
        if (!PLON::PLONEAgent::create_end(rslt, in, confNum, roomId, ploniId, result)) {
            const ReqFailure f;
            ZIZ_LOGE("Ziz_ConfCreateEx Failed Reason:%s %d.", f.detail.c_str(), f.code);
            reqPost("ZizConfCreateDidFailNotification", _cookie, f.values());
            return;
        }
        ZizConfParms m = _parms;
        m[kZizConfNumberKey] = std::to_string(confNum).c_str();
        m[kZizConfIdKey] = roomId;
        m[kZizConfPloniIdKey] = ploniId;
        auto direct = result.find(kZizConfDirectPloniIdKey);
        if (direct != result.end())
            m[kZizConfDirectPloniIdKey] = direct->second;
        // The URI goes to the app and is passed on: without the room password.
        m.erase(kZizConfPwdKey);
        std::string uri;
        if (Pirol::Ziz_ConfFormatUri(uri, m) != 0) {
            ZIZ_LOGE("ZizConfCreateCallback no conf uri protocol.");
            return;
        }
        tagZJSON *o = Zjson_CreateObject();
        if (o) {
            reqPutStr(o, "ZizConfUriKey", uri);
            reqPutNum(o, "ZizConfNumberKey", confNum);
            auto video = m.find(kZizConfVideoKey);
            reqPut(o, "ZizConfIsVideoKey", Zjson_CreateBool(video != m.end() && video->second == "1"));
        }
        reqPost("ZizConfCreateOkNotification", _cookie, o);
    }

private:
    unsigned long _cookie;
    ZizConfParms _parms;
};

class ZizConfReserveCallback : public Common::AgentAsync {
public:
    explicit ZizConfReserveCallback(unsigned long cookie) : _cookie(cookie) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        long long confNum = 0;
        if (!PLON::PLONEAgent::reserve_end(rslt, in, confNum)) {
            const ReqFailure f;
            ZIZ_LOGE("Ziz_ConfReserve Failed Reason:%s %d.", f.detail.c_str(), f.code);
            reqPost("ZizConfReserveDidFailNotification", _cookie, f.values());
            return;
        }
        tagZJSON *o = Zjson_CreateObject();
        if (o)
            reqPutNum(o, "ZizConfNumberKey", confNum);
        reqPost("ZizConfReserveOkNotification", _cookie, o);
    }

private:
    unsigned long _cookie;
};

class ZizConfCancelReservationCallback : public Common::AgentAsync {
public:
    ZizConfCancelReservationCallback(unsigned long cookie, long long confNum) : _cookie(cookie), _confNum(confNum) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        const bool ok = Channel::ChannelAgent::destroy_end(rslt, in);
        tagZJSON *o = Zjson_CreateObject();
        if (o)
            reqPutNum(o, "ZizConfNumberKey", _confNum);
        if (ok) {
            reqPost("ZizConfCancelReservationOkNotification", _cookie, o);
            return;
        }
        const ReqFailure f;
        ZIZ_LOGE("Ziz_ConfCancelReservation Failed Reason:%s %d.", f.detail.c_str(), f.code);
        reqPost("ZizConfCancelReservationDidFailNotification", _cookie, o ? f.values(o) : nullptr);
    }

private:
    unsigned long _cookie;
    long long _confNum;
};

class ZizConfCandidateRejectCallback : public Common::AgentAsync {
public:
    ZizConfCandidateRejectCallback(unsigned long cookie, const std::string &uri) : _cookie(cookie), _uri(uri) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        const bool ok = PLON::PLONIAgent::candidateReject_end(rslt, in);
        if (ok) {
            ZIZ_LOGI("ZizConfCandidateRejectCallback <%s> ok", reqMasked(_uri.c_str()).c_str());
            tagZJSON *o = Zjson_CreateObject();
            if (o)
                reqPutStr(o, "ZizConfUriKey", _uri);
            reqPost("ZizConfCandidateRejectOkNotification", _cookie, o);
            return;
        }
        const ReqFailure f;
        ZIZ_LOGE("ZizConfCandidateRejectCallback reason:%s.", f.detail.c_str());
        tagZJSON *o = Zjson_CreateObject();
        if (o)
            reqPutStr(o, "ZizConfUriKey", _uri);
        reqPost("ZizConfCandidateRejectFailedNotification", _cookie, f.values(o));
    }

private:
    unsigned long _cookie;
    std::string _uri;
};

class ZizConfQueryRecordCallback : public Common::AgentAsync {
public:
    explicit ZizConfQueryRecordCallback(unsigned long cookie) : _cookie(cookie) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        int code = 0;
        String msg;
        StrVec files;
        if (!Event::EventServiceAgent::getFileInfoList_end(rslt, in, code, msg, files)) {
            // The record query's failure carries the reason text alone.
            const String detail = Common::ObjectAgent::getLastReason(false);
            tagZJSON *o = Zjson_CreateObject();
            if (o)
                reqPutStr(o, "ZizConfDetailReasonKey", detail.c_str());
            reqPost("ZizConfRecordQueryDidFailNotification", _cookie, o);
            return;
        }
        tagZJSON *o = Zjson_CreateObject();
        if (!o)
            return;
        reqPutNum(o, "code", code);
        reqPutStr(o, "msg", msg.c_str());
        tagZJSON *list = Zjson_CreateArray();
        for (const String &f : files) {
            tagZJSON *e = list ? Zjson_Parse(nullptr, f.c_str(), static_cast<uint32_t>(f.size())) : nullptr;
            if (e && Zjson_ArrayAdd(list, 0xFFFFFFFFu, e) != 0)
                Zjson_Delete(e);
        }
        tagZJSON *data = Zjson_CreateObject();
        if (data)
            reqPut(data, "list", list);
        else
            Zjson_Delete(list);
        reqPut(o, "data", data);
        reqPost("ZizConfRecordQueryOkNotification", _cookie, o);
    }

private:
    unsigned long _cookie;
};

// The channel entry's handle, or the refusal (the line, the events and, for the room query, the
// last error).
Handle<Common::ObjectAgent> reqChannelEntry(const char *fn, const char *line, bool lastError)
{
    Handle<Common::ObjectAgent> a = Arc_AcRetainAgent(Ziz_ConfDbGetChannelEntry());
    if (!a) {
        ZIZ_LOGE("%s", line);
        reqRefuse(fn, "Ziz.NoAgent", lastError);
    }
    return a;
}

// The creation's and the reservation's map: the defaults in their rows, then the JSON merged.
bool reqMerge(ZizConfParms &m, const char *parms, const char *fn, const char *line)
{
    if (!(ZizConf::ParseParms(m, parms) & 1)) {
        // The text may hold a password: only its length goes to the log.
        ZIZ_LOGE(line, static_cast<unsigned>(strlen(reqOr(parms))));
        reqRefuse(fn, "Ziz.InvParm", false);
        return false;
    }
    return true;
}

std::string reqUnsigned(long long v) { return v < 0 ? std::string() : std::to_string(v); }

} // namespace

extern "C" {

int Ziz_ConfQueryRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie)
{
    static const char fn[] = "Ziz_ConfQueryRoom";
    Zos_DiagEvent(fn);
    if (reqEmpty(pcRoomId)) {
        ZIZ_LOGE("Ziz_ConfQueryRoom invalid room id.");
        reqRefuse(fn, "Ziz.InvId", true);
        return 1;
    }
    if (!reqRegionOk(iRegion)) {
        ZIZ_LOGE("Ziz_ConfQueryRoom invalid region id %d.", static_cast<int>(iRegion));
        reqRefuse(fn, "Ziz.InvId", true);
        return 1;
    }
    Handle<Common::ObjectAgent> a = reqChannelEntry(fn, "Ziz_ConfQueryRoom create agent.", true);
    if (!a)
        return 1;
    StrStrMap m;
    if (iRegion)
        m[kZizConfRegionIdKey] = std::to_string(iRegion).c_str();
    PLON::PLONEAgent(a).query2_begin(new ZizConfQueryCallback(ulCookie, pcRoomId), pcRoomId, m);
    return 0;
}

int Ziz_ConfQuery(unsigned long ulCookie, long long llNumber)
{
    static const char fn[] = "Ziz_ConfQuery";
    Zos_DiagEvent(fn);
    Handle<Common::ObjectAgent> a = reqChannelEntry(fn, "Ziz_ConfQuery create agent.", false);
    if (!a)
        return 1;
    ZIZ_LOGI("ConfQuery <%lld>.", llNumber);
    PLON::PLONEAgent(a).query_begin(new ZizConfQueryCallback(ulCookie, llNumber), llNumber);
    return 0;
}

unsigned int Ziz_ConfCreateEx(unsigned long ulCookie, unsigned int iRegion, const char *pcTitle,
                              const char *pcPassword, int bVideo, const char *pcParms)
{
    static const char fn[] = "Ziz_ConfCreateEx";
    Zos_DiagEvent(fn);
    if (!reqRegionOk(iRegion)) {
        ZIZ_LOGE("Ziz_ConfCreateEx invalid region id %d.", static_cast<int>(iRegion));
        reqRefuse(fn, "Ziz.InvId", true);
        return kReqBadRegion;
    }
    Handle<Common::ObjectAgent> a = reqChannelEntry(fn, "ConfCreateEx create agent.", false);
    if (!a)
        return 1;
    const char *password = reqEmpty(pcPassword) ? Ziz_ConfDbGetRoomPwd() : pcPassword;
    if (!reqValidPassword(password, strlen(password))) {
        // A refused password is still a secret: its length alone is logged.
        ZIZ_LOGE("ConfCreateEx invalid password <%u bytes>.", static_cast<unsigned>(strlen(password)));
        reqRefuse(fn, "Ziz.InvPwd", false);
        return 1;
    }
    ZizConfParms m;
    if (iRegion)
        m[kZizConfRegionIdKey] = std::to_string(iRegion).c_str();
    m[kZizConfPwdKey] = password;
    m[kZizConfTitleKey] = reqOr(pcTitle);
    m[kZizConfVideoKey] = bVideo ? "1" : "0";
    m[kZizConfCapacityKey] = "4";
    m[kZizConfViewModeKey] = "1";
    m[kZizConfQualityGradeKey] = "0";
    m[kZizConfSquareKey] = "0";
    m[kZizConfSecurityKey] = "0";
    m[kZizConfSmoothModeKey] = "0";
    if (!reqMerge(m, pcParms, fn, "ConfCreateEx invalid parameter <%u bytes>."))
        return 1;
    if (m.count(kZizConfCdnPushAddressKey))
        m[kZizConfCdnUseServerAccountKey] = "true";
    ZizConf::LogParms(m, 0);
    PLON::PLONEAgent(a).create_begin(new ZizConfCreateCallback(ulCookie, m), Common::StrSet(), m);
    return 0;
}

unsigned int Ziz_ConfReserve(unsigned long ulCookie, unsigned int iRegion, unsigned long ulStartTime,
                             unsigned long ulDuration, const char *pcTitle, int bVideo, const char *pcParms)
{
    static const char fn[] = "Ziz_ConfReserve";
    Zos_DiagEvent(fn);
    if (!reqRegionOk(iRegion)) {
        ZIZ_LOGE("Ziz_ConfReserve invalid region id %d.", static_cast<int>(iRegion));
        reqRefuse(fn, "Ziz.InvId", true);
        return kReqBadRegion;
    }
    Handle<Common::ObjectAgent> a = reqChannelEntry(fn, "ConfReserve create agent.", false);
    if (!a)
        return 1;
    ZizConfParms m;
    if (iRegion)
        m[kZizConfRegionIdKey] = std::to_string(iRegion).c_str();
    m[kZizConfPwdKey] = Ziz_ConfDbGetRoomPwd();
    m[kZizConfCapacityKey] = "4";
    m[kZizConfTitleKey] = reqOr(pcTitle);
    m[kZizConfVideoKey] = bVideo ? "1" : "0";
    m[kZizConfViewModeKey] = "1";
    m[kZizConfQualityGradeKey] = "0";
    m[kZizConfSquareKey] = "0";
    m[kZizConfSmoothModeKey] = "0";
    if (!reqMerge(m, pcParms, fn, "ConfReserve invalid parameter <%u bytes>."))
        return 1;
    const std::string password = m[kZizConfPwdKey].c_str();
    if (!reqValidPassword(password.c_str(), password.size())) {
        ZIZ_LOGE(" ConfReserve invalid passwd <%u bytes>.", static_cast<unsigned>(password.size()));
        return 1;
    }
    ZizConf::LogParms(m, 0);
    ZIZ_LOGI("ConfReserve %s <%s>.", bVideo ? "video" : "voice", reqOr(pcTitle));
    // Seconds to milliseconds as 64-bit products.
    const long long startMs = static_cast<long long>(ulStartTime) * 1000LL;
    const long long durationMs = static_cast<long long>(ulDuration) * 1000LL;
    PLON::PLONEAgent(a).reserve_begin(new ZizConfReserveCallback(ulCookie), Common::StrSet(), m, startMs, durationMs);
    return 0;
}

int Ziz_ConfCancelReservation(unsigned long ulCookie, long long llNumber)
{
    static const char fn[] = "Ziz_ConfCancelReservation";
    Zos_DiagEvent(fn);
    Handle<Common::ObjectAgent> a = reqChannelEntry(fn, "ConfCancelReservation create agent.", false);
    if (!a)
        return 1;
    ZIZ_LOGI("ConfCancelReservation %lld.", llNumber);
    Channel::ChannelAgent(a).destroy_begin(new ZizConfCancelReservationCallback(ulCookie, llNumber), llNumber,
                                           StrStrMap());
    return 0;
}

int Ziz_ConfImportCandidate(ZizConfId iConfId, const char *pcCandidates)
{
    Zos_DiagEvent("Ziz_ConfImportCandidate");
    const char *text = reqOr(pcCandidates);
    tagZJSON *j = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
    if (!j) {
        ZIZ_LOGE("ConfImportCandidate <%d> parse json.", static_cast<int>(iConfId));
        return 1;
    }
    StrVec list;
    tagZJSON *arr = Zjson_ObjectGet(j, "ZizConfPartpLstKey");
    const uint32_t n = Zjson_ValueGetType(arr) == ZJSON_ARRAY ? Zjson_ArraySize(arr) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        tagZJSON *uri = Zjson_ObjectGet(Zjson_ArrayGet(arr, i), "ZizConfUserUriKey");
        if (Zjson_ValueGetType(uri) == ZJSON_STRING)
            list.push_back(reqOr(Zjson_ValueGetString(uri)));
    }
    Zjson_Delete(j);
    if (list.empty()) {
        ZIZ_LOGE("ConfImportCandidate empty list.");
        return 1;
    }
    ZIZ_LOGI("ConfImportCandidate <%d> CandLstSize:%zu.", static_cast<int>(iConfId), list.size());
    return Ziz_ConfImplImportCandidate(iConfId, list);
}

int Ziz_ConfCandidateReject(const char *pcConfUri, unsigned long ulCookie, const char *pcUserId)
{
    Zos_DiagEvent("Ziz_ConfCandidateReject");
    if (reqEmpty(pcConfUri) || reqEmpty(pcUserId)) {
        ZIZ_LOGI("ConfCandidateReject invalid input params.");
        return 1;
    }
    const std::string shown = reqMasked(pcConfUri);
    ZizConfParms m;
    if (Pirol::Ziz_ConfParseUri(pcConfUri, m) != 0) {
        ZIZ_LOGI("ConfCandidateReject <%s> url failed.", shown.c_str());
        return 1;
    }
    auto it = m.find(kZizConfDirectPloniIdKey);
    if (it == m.end())
        it = m.find(kZizConfPloniIdKey);
    const std::string oid = it == m.end() ? std::string() : it->second.c_str();
    Handle<Common::ObjectAgent> a = oid.empty() ? Handle<Common::ObjectAgent>() : Arc_AcRetainAgent(oid.c_str());
    if (!a) {
        ZIZ_LOGI("ConfCandidateReject <%s> no agent.", shown.c_str());
        return 1;
    }
    ZIZ_LOGI("ConfCandidateReject <%s> userId<%s>.", shown.c_str(), pcUserId);
    PLON::PLONIAgent(a).candidateReject_begin(new ZizConfCandidateRejectCallback(ulCookie, pcConfUri), pcUserId);
    return 0;
}

int Ziz_ConfQueryRecord(unsigned long ulCookie, const char *pcParms)
{
    ZizConfParms m;
    if (!reqEmpty(pcParms)) {
        tagZJSON *j = Zjson_Parse(nullptr, pcParms, static_cast<uint32_t>(strlen(pcParms)));
        if (!j || Zjson_ValueGetType(j) != ZJSON_OBJECT) {
            Zjson_Delete(j);
            ZIZ_LOGE("ConfQueryRecord ParseParms invalid <%s>.", pcParms);
            return 1;
        }
        ZizConf::ParseParmString(j, m, "communicationID", "communicationID");
        ZizConf::ParseParmUint(j, m, "channelID", "channelID", reqUnsigned);
        Zjson_Delete(j);
    }
    Handle<Common::ObjectAgent> a = Arc_AcRetainAgent(kReqEventService);
    if (!a) {
        ZIZ_LOGE("ConfQueryRecord create agent.");
        return 1;
    }
    ZIZ_LOGE("ConfQueryRecord with info <%s>.", reqOr(pcParms));
    Event::EventServiceAgent(a).getFileInfoList_begin(new ZizConfQueryRecordCallback(ulCookie), m);
    return 0;
}

} // extern "C"
