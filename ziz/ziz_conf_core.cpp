// The conference core (ziz/ziz_conf_core.h): manager, conference objects, parameters and URIs.
#include "ziz/ziz_conf_core.h"

#include <string.h>

#include <vector>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/Client/MediaSession.h"
#include "Router/RouterClientI.h"
#include "client/plon.h"
#include "util/zjson.h"
#include "util/zrandom.h"
#include "ziz/Channel/ChannelAgent.h"
#include "ziz/PLON/RoomSignalClientI.h"
#include "ziz/PLON/ploniAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_omap.h"
#include "zos/zos_task.h"

using Common::Handle;
using Common::String;
using Common::StrStrMap;

namespace Pirol {

namespace {

// The CONF_ macros tag a line with the id of the conference it concerns. Lines that belong to no
// single conference go through the ZIZ_LOG macros instead, which take no id.
#define CONF_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define CONF_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)
#define CONF_LOGD(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, id, __VA_ARGS__)

// A missing key and an empty value both come back as an empty string. Callers that must tell them
// apart look the key up with find, as Ziz_ConfFormatUri does.
std::string get(const StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}

const char *orEmpty(const char *s) { return s ? s : ""; }
// Member counts of a value that may be missing.
uint32_t memberCount(tagZJSON *o) { return Zjson_ValueGetType(o) == ZJSON_OBJECT ? Zjson_ObjectSize(o) : 0; }
uint32_t itemCount(tagZJSON *a) { return Zjson_ValueGetType(a) == ZJSON_ARRAY ? Zjson_ArraySize(a) : 0; }

// Builds JSON values without leaks on a refused add.
void addStr(tagZJSON *o, const char *name, const std::string &v)
{
    tagZJSON *s = Zjson_CreateStringX(v.data(), static_cast<uint32_t>(v.size()));
    // An accepted add hands the value over to the object, so it is deleted here just when the
    // object refused it.
    if (s && Zjson_ObjectAdd(o, name, s) != 0)
        Zjson_Delete(s);
}
void addNum(tagZJSON *o, const char *name, long long v)
{
    tagZJSON *s = Zjson_CreateNumberX(v);
    if (s && Zjson_ObjectAdd(o, name, s) != 0)
        Zjson_Delete(s);
}
// The whole text must be a number: "12" gives 12, while "12a" and an empty text give dft. A value
// beyond the range of long long is clamped by strtoll and not replaced by dft.
long long toNum(const std::string &s, long long dft)
{
    if (s.empty())
        return dft;
    char *end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    return end && *end == 0 ? v : dft;
}

// The identity requests carry: the uid when the component says so, else the URI.
std::string ownIdentity()
{
    const char *v = Ziz_ConfDbGetUseUidInner() ? Ziz_UeGetUidInner() : Ziz_UeGetUriInner();
    std::string s = orEmpty(v);
    if (s.empty()) {
        // The session's user id stands in when the user component has no identity yet.
        // Arc_AcGetUid hands over a system string, which is copied first and then freed here.
        char *uid = Arc_AcGetUid();
        s = orEmpty(uid);
        Zos_SysStrFree(uid);
    }
    return s;
}

// The room client's self id: the session's user id.
std::string selfActorId()
{
    char *uid = Arc_AcGetUid();
    std::string s = orEmpty(uid);
    Zos_SysStrFree(uid);
    return s;
}

} // namespace

// Turns the reason text of a failed call into a numeric code by searching it for known fragments.
// An empty reason gives 0 and an unrecognised one 1999. The first matching row wins, so a fragment
// that contains another must stand before it in kZizConfReasons, or the shorter one would hide it.
int Ziz_ConfPlonsError(const String &reason)
{
    const char *r = reason.c_str();
    if (!r || !*r)
        return 0;
    for (const ZizConfReason &c : kZizConfReasons)
        if (strstr(r, c.fragment))
            return c.code;
    return 1999;
}

int Ziz_ConfPlonConfError(const String &reason) { return Ziz_ConfPlonsError(reason); }

std::string Ziz_ConfOwnIdentity() { return ownIdentity(); }

// ------------------------------------------------------------------ URIs

namespace {
const char kScheme[] = "ploni://";
// URI keys in the order they are written.
const char *const kUriKeys[] = {kZizConfNumberKey, kZizConfPwdKey,          kZizConfTitleKey,
                                kZizConfVideoKey,  kZizConfDirectPloniIdKey, kZizConfPloniIdKey,
                                kZizConfViewModeKey, kZizConfQualityGradeKey, kZizConfSquareKey,
                                kZizConfSecurityKey};

// Escapes what could be mistaken for URI structure. '%', '&', '=' and '?' become %25, %26, %3D and
// %3F, so a value can hold them without ending its pair early. A space becomes %20; '+' is escaped
// as well, because pctDecode gives it no special meaning. The cast to unsigned char keeps bytes
// above 127 valid for isalnum and for the hex index.
void pctEncode(std::string &out, const std::string &v)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : v) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '#' || c == '/' || c == '@' ||
            c == ':')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// Reverses pctEncode and returns false on a malformed escape, so the caller can refuse the whole
// URI. "%41" gives "A"; "%4" and "%zz" fail. After a failure out may hold a decoded beginning and
// must not be used.
bool pctDecode(const std::string &in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // A full escape needs two more characters after the '%'. In "%41" the index is 0 and the
        // size 3, so 2 >= 3 is false and the digits are read; in "%4" 2 >= 2 holds and the text is
        // refused.
        if (i + 2 >= in.size() || !isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(in[i + 2])))
            return false;
        const char c = static_cast<char>(strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
        // The map keeps C texts: an encoded NUL would cut the value short unseen.
        if (c == '\0')
            return false;
        out += c;
        i += 2;
    }
    return true;
}
} // namespace

uint32_t Ziz_ConfFormatUri(std::string &out, const ZizConfParms &m)
{
    std::string scheme = get(m, "protocol");
    if (scheme.empty())
        scheme = kScheme;
    if (strcasecmp(scheme.c_str(), kScheme) != 0)
        return 1;
    out = kScheme;
    pctEncode(out, get(m, kZizConfIdKey));
    char sep = '?';
    for (const char *k : kUriKeys) {
        auto it = m.find(k);
        if (it == m.end())
            continue;
        out += sep;
        sep = '&';
        out += k;
        out += '=';
        pctEncode(out, it->second.c_str());
    }
    return 0;
}

// Parses into a local map and assigns m at the end, so a refused URI leaves the caller's
// parameters as they were. On success m is replaced, not merged: keys it held before are gone
// unless the URI names them.
uint32_t Ziz_ConfParseUri(const char *uri, ZizConfParms &m)
{
    const std::string s = orEmpty(uri);
    if (s.size() < sizeof kScheme - 1 || strncasecmp(s.c_str(), kScheme, sizeof kScheme - 1) != 0) {
        ZIZ_LOGE("ConfParseUri unknown protocol.");
        return 1;
    }
    ZizConfParms out;
    out["protocol"] = kScheme;
    const std::string rest = s.substr(sizeof kScheme - 1);
    const size_t q = rest.find('?');
    std::string room;
    // Without a '?' q is npos, and substr then takes the whole rest as the room.
    if (!pctDecode(rest.substr(0, q), room))
        return 1;
    if (!room.empty())
        out[kZizConfIdKey] = room.c_str();
    if (q != std::string::npos) {
        const std::string query = rest.substr(q + 1);
        size_t at = 0;
        // The loop ends because at moves past the separator each time: after the last pair amp
        // equals the query's size, so at becomes size + 1. An empty query makes one pass with an
        // empty pair and stops. Empty pairs, as in "a=1&&b=2", are skipped.
        while (at <= query.size()) {
            size_t amp = query.find('&', at);
            if (amp == std::string::npos)
                amp = query.size();
            const std::string pair = query.substr(at, amp - at);
            at = amp + 1;
            if (pair.empty())
                continue;
            const size_t eq = pair.find('=');
            std::string key, value;
            // A pair without '=' or with a bad escape refuses the whole URI, even when its key is
            // unknown. The split is at the first '=', so later ones stay in the value.
            if (eq == std::string::npos || !pctDecode(pair.substr(0, eq), key) ||
                !pctDecode(pair.substr(eq + 1), value))
                return 1;
            // Unknown keys are dropped here. If a key is repeated, its last value wins.
            for (const char *k : kUriKeys)
                if (key == k)
                    out[k] = value.c_str();
        }
    }
    m = out;
    return 0;
}

// ------------------------------------------------------------------ parameters

namespace {

// Clamps and converts a JSON number to the map's text; empty when the value does not fit.
using Conv = std::string (*)(long long);
std::string asIs(long long v) { return std::to_string(v); }
// An empty result tells parmUint to skip the member, so a capacity above 1000 leaves the earlier
// value in place, while a small one is raised: 1 gives "2", 50 gives "50" and 1001 is ignored.
std::string capacity(long long v) { return v > 1000 ? std::string() : std::to_string(v < 2 ? 2 : v); }
// These two never refuse: a view mode other than 1 or 2 becomes "1", and a quality grade outside 0
// to 2 becomes "0", so 3 gives "0".
std::string viewMode(long long v) { return std::to_string(v == 1 || v == 2 ? v : 1); }
std::string quality(long long v) { return std::to_string(v >= 0 && v <= 2 ? v : 0); }

// A member that is absent or not a string leaves the map untouched and gives false. An empty
// string counts as present and overwrites the earlier value.
bool parmString(tagZJSON *o, ZizConfParms &m, const char *member, const char *key)
{
    tagZJSON *v = Zjson_ObjectGet(o, member);
    if (Zjson_ValueGetType(v) != ZJSON_STRING)
        return false;
    m[key] = orEmpty(Zjson_ValueGetString(v));
    return true;
}

// The map changes only after the type check, the read and the conversion have succeeded. An empty
// text from conv means the number is refused, and the value already under key stays.
bool parmUint(tagZJSON *o, ZizConfParms &m, const char *member, const char *key, Conv conv)
{
    tagZJSON *v = Zjson_ObjectGet(o, member);
    int64_t n = 0;
    if (Zjson_ValueGetType(v) != ZJSON_NUMBER || Zjson_ValueGetNumberX(v, &n) != 0)
        return false;
    const std::string t = conv(n);
    if (t.empty())
        return false;
    m[key] = t.c_str();
    return true;
}

// Takes a JSON boolean or a number, and stores "1" or "0" either way: true and 5 both give "1",
// false and 0 give "0". A string such as "1" is not accepted.
bool parmBool(tagZJSON *o, ZizConfParms &m, const char *member, const char *key)
{
    tagZJSON *v = Zjson_ObjectGet(o, member);
    int32_t b = 0;
    if (Zjson_ValueGetType(v) == ZJSON_BOOL && Zjson_ValueGetBool(v, &b) == 0) {
        m[key] = b ? "1" : "0";
        return true;
    }
    return parmUint(o, m, member, key, [](long long n) { return std::string(n ? "1" : "0"); });
}

} // namespace

// Overlays the JSON members onto m. Members that are absent or of the wrong type keep what m held,
// so callers can fill in defaults beforehand. An empty text counts as success (1) and changes
// nothing; 0 means that the text is not a JSON object, and m is then unchanged as well.
uint32_t ZizConf::ParseParms(ZizConfParms &m, const char *json)
{
    if (!json || !*json) {
        ZIZ_LOGI("ParseParms empty param.");
        return 1;
    }
    tagZJSON *o = Zjson_Parse(nullptr, json, static_cast<uint32_t>(strlen(json)));
    if (!o || Zjson_ValueGetType(o) != ZJSON_OBJECT) {
        // The text may hold a password or token: only its length goes to the log.
        ZIZ_LOGE("ParseParms invalid <%u bytes>.", static_cast<unsigned>(strlen(json)));
        Zjson_Delete(o);
        return 0;
    }
    // Work goes on in a copy, which replaces m once all members are read.
    ZizConfParms out = m;
    parmUint(o, out, "ZizConfCapacityKey", kZizConfCapacityKey, capacity);
    parmUint(o, out, "ZizConfViewModeKey", kZizConfViewModeKey, viewMode);
    parmUint(o, out, "ZizConfQualityGradeKey", kZizConfQualityGradeKey, quality);
    parmBool(o, out, "ZizConfVideoSquareKey", kZizConfSquareKey);
    parmBool(o, out, "ZizConfSecurityKey", kZizConfSecurityKey);
    parmBool(o, out, "ZizConfSmoothModeKey", kZizConfSmoothModeKey);
    parmBool(o, out, "ZizConfCloseWhenAloneKey", "ZizConfCloseWhenAloneKey");
    parmString(o, out, "ZizConfDataKey", "userdata");
    parmString(o, out, "ZizConfPasswordKey", kZizConfPwdKey);
    parmString(o, out, "ZizConfWebCastingUriKey", kZizConfCdnPushAddressKey);
    parmString(o, out, "ZizConfTitleKey", kZizConfTitleKey);
    parmUint(o, out, "ZizConfStateKey", "ZizConfStateKey", asIs);
    parmUint(o, out, "ZizConfRoleKey", "ZizConfRoleKey", asIs);
    // These members are stored under the same name they have in the JSON text, unlike the rows
    // above, which translate to the map's own keys.
    for (const char *k : {"confUuid", "ZizConfStsLinkType", "ZizConfStsLinkId"})
        parmString(o, out, k, k);
    for (const char *k : {"isAllowMemberUnMute", "isAllMute", "isAllVideo"})
        parmBool(o, out, k, k);
    parmString(o, out, "ZizConfChannelTokenKey", "token");
    parmUint(o, out, "ZizConfHbTimeKey", "heartBeatTime", asIs);
    parmUint(o, out, "ZizConfHbTimeoutKey", "heartBeatTimeout", asIs);
    parmUint(o, out, "ZizConfFpsKey", "fps", asIs);
    parmUint(o, out, "ZizConfDefaultBitrateKey", "defaultbitrate", asIs);
    Zjson_Delete(o);
    m = out;
    return 1;
}

// Builds "key=value,key=value" for the log and prints the password and the token as "***". A new
// parameter that holds a secret has to be added to this test, or LogParms would write it out.
std::string ZizConf::ParmsText(const ZizConfParms &m)
{
    std::string out;
    for (const auto &[k, v] : m) {
        const bool secret = strcmp(k.c_str(), kZizConfPwdKey) == 0 || strcmp(k.c_str(), "token") == 0;
        out += std::string(out.empty() ? "" : ",") + k.c_str() + "=" + (secret ? "***" : v.c_str());
    }
    return out;
}

int ZizConf::ParseParmString(tagZJSON *obj, ZizConfParms &m, const char *member, const char *key)
{
    return parmString(obj, m, member, key) ? 1 : 0;
}

int ZizConf::ParseParmUint(tagZJSON *obj, ZizConfParms &m, const char *member, const char *key,
                           std::string (*conv)(long long))
{
    // A null conv gives 0 before parmUint could call through it.
    return conv && parmUint(obj, m, member, key, conv) ? 1 : 0;
}

void ZizConf::LogParms(const ZizConfParms &m, ZizConfId id)
{
    CONF_LOGI(id, "ConfParms <%s>.", ParmsText(m).c_str());
}

// ------------------------------------------------------------------ the conference

ZizConf::ZizConf(ZizConfId id, const std::string &myId) : _id(id), _myId(myId) {}
ZizConf::~ZizConf() {}

// Getters return copies made under _mu, so no caller keeps a reference to a text that another
// thread may replace. setRoomId is written out by hand because it has more to do than the
// assignment.
#define CONF_FIELD(Get, Set, member)                   \
    std::string ZizConf::Get() const                   \
    {                                                  \
        std::lock_guard<std::mutex> g(_mu);            \
        return member;                                 \
    }                                                  \
    void ZizConf::Set(const std::string &v)            \
    {                                                  \
        std::lock_guard<std::mutex> g(_mu);            \
        member = v;                                    \
    }
CONF_FIELD(roomId2, setRoomId2, _roomId2)
#undef CONF_FIELD

std::string ZizConf::roomId() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _roomId;
}

// Setting the same room again returns early. OnEntryReply relies on this: it sets the room a
// second time when the reply confirms it, and the relay state gathered since the first call must
// not be reset then. The reset itself runs after _mu is released.
void ZizConf::setRoomId(const std::string &v)
{
    {
        std::lock_guard<std::mutex> g(_mu);
        if (_roomId == v)
            return;
        _roomId = v;
    }
    // A conference that takes a room starts its relay state afresh: an earlier conference of
    // the room left its own.
    Ziz_ConfCarrierRelayReset(v.c_str());
}

// Both texts change under one lock, so a reader that takes _mu sees a type and an id that belong
// together.
void ZizConf::setStsLink(const std::string &type, const std::string &id)
{
    std::lock_guard<std::mutex> g(_mu);
    _stsLinkType = type;
    _stsLinkId = id;
}
std::string ZizConf::clientId() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _clientId;
}
std::string ZizConf::uri() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _uri;
}
// Erases the password from a copy; _parms and the URI returned by uri() keep it, since joining
// needs it. An empty text means the parameters do not form a URI.
std::string ZizConf::shownUri() const
{
    ZizConfParms m = parms();
    m.erase(kZizConfPwdKey);
    std::string out;
    return Ziz_ConfFormatUri(out, m) == 0 ? out : std::string();
}
ZizConfParms ZizConf::parms() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _parms;
}
// _uri is derived from _parms and is rebuilt with them here. Code that edits _parms directly must
// call setParms afterwards, as OnEntryReply does, or uri() would go on returning the old text. The
// formatting is done before the lock to keep it short.
void ZizConf::setParms(const ZizConfParms &m)
{
    std::string uri;
    Ziz_ConfFormatUri(uri, m);
    std::lock_guard<std::mutex> g(_mu);
    _parms = m;
    _uri = uri;
}
std::string ZizConf::parm(const char *key) const
{
    std::lock_guard<std::mutex> g(_mu);
    return get(_parms, key);
}
std::map<std::string, ZizConfMember> ZizConf::members() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _members;
}
std::map<std::string, std::string> ZizConf::props() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _props;
}
// Returns true only when the stored properties changed, so a caller can skip announcing a repeat.
// A null value removes the property, and removing a missing one gives false; an empty text is a
// value like any other. Setting "a" to "1" twice gives true, then false.
bool ZizConf::SetProp(const char *name, const char *value)
{
    if (!name || !*name)
        return false;
    std::lock_guard<std::mutex> g(_mu);
    auto it = _props.find(name);
    if (!value) {
        if (it == _props.end())
            return false;
        _props.erase(it);
        return true;
    }
    if (it != _props.end() && it->second == value)
        return false;
    _props[name] = value;
    return true;
}
uint32_t ZizConf::UpdateUserEvent(uint32_t code)
{
    std::lock_guard<std::mutex> g(_mu);
    // One time is kept per code: a repeat of the same event overwrites the earlier time.
    _userEvents[code] = Common::getCurTimeMs();
    return 0;
}
std::map<uint32_t, int64_t> ZizConf::userEvents() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _userEvents;
}

void ZizConf::FormRoomInfo(tagRSD_NTFN *n) const
{
    if (!n)
        return;
    Rsd_NtfnSetCookie(n, cookie.load());
    Rsd_NtfnAddNum(n, "ZizConfIdKey", _id);
    // The app is shown the URI without the room password.
    const std::string shown = shownUri();
    std::lock_guard<std::mutex> g(_mu);
    Rsd_NtfnAddStr(n, "ZizConfUriKey", shown.c_str());
    Rsd_NtfnAddNum(n, "ZizConfNumberKey", static_cast<unsigned long>(_number));
    Rsd_NtfnAddNum(n, "ZizConfViewModeKey", static_cast<unsigned long>(toNum(get(_parms, kZizConfViewModeKey), 1)));
    Rsd_NtfnAddNum(n, "ZizConfQualityGradeKey",
                   static_cast<unsigned long>(toNum(get(_parms, kZizConfQualityGradeKey), 0)));
    Rsd_NtfnAddBool(n, "ZizConfVideoSquareKey", get(_parms, kZizConfSquareKey) == "1");
    Rsd_NtfnAddNum(n, "ZizConfCapacityKey", static_cast<unsigned long>(toNum(get(_parms, kZizConfCapacityKey), 0)));
    // The title the room reported goes first; the one from the parameters serves until a room
    // event has filled _title.
    Rsd_NtfnAddStr(n, "ZizConfTitleKey", (_title.empty() ? get(_parms, kZizConfTitleKey) : _title).c_str());
    Rsd_NtfnAddStr(n, "ZizConfScreenUserKey", _screen.c_str());
    const std::string region = get(_parms, kZizConfRegionIdKey);
    // Region, domain, application and data are sent only when known, so the app can tell "not set"
    // from 0 or an empty text.
    if (!region.empty())
        Rsd_NtfnAddNum(n, "ZizRegionIdKey", static_cast<unsigned long>(toNum(region, 0)));
    for (const char *k : {kZizConfDomainIdKey, kZizConfAppIdKey}) {
        const std::string v = get(_parms, k);
        if (!v.empty())
            Rsd_NtfnAddStr(n, strcmp(k, kZizConfDomainIdKey) == 0 ? "ZizConfDomainIdKey" : "ZizConfAppIdKey", v.c_str());
    }
    if (!_data.empty())
        Rsd_NtfnAddStr(n, "ZizConfDataKey", _data.c_str());
}

// Lists the members as an array under "ZizConfPartpLstKey". _mu is held while the array is built,
// so the list is one consistent state. An empty conference still gets an empty array.
void ZizConf::FormPartpInfo(tagRSD_NTFN *n) const
{
    if (!n)
        return;
    tagZJSON *list = Zjson_CreateArray();
    if (!list)
        return;
    {
        std::lock_guard<std::mutex> g(_mu);
        uint32_t i = 0;
        for (const auto &[uri, m] : _members) {
            tagZJSON *o = Zjson_CreateObject();
            if (!o)
                break;
            addStr(o, "ZizConfUserUriKey", m.uri);
            addStr(o, "ZizConfDisplayNameKey", m.nick);
            addNum(o, "ZizConfStateKey", m.states);
            addNum(o, "ZizConfRoleKey", m.roles);
            if (Zjson_ArrayAdd(list, i++, o) != 0)
                Zjson_Delete(o);
        }
    }
    // On success the notification owns the list; a refused list is still ours and is deleted.
    if (Rsd_NtfnAddParm(n, "ZizConfPartpLstKey", list) != 0)
        Zjson_Delete(list);
}

// Builds and posts one notification. It takes ownership of values in all cases, including when the
// notification cannot be created, so callers must not delete it. It reads the conference under
// _mu, so it must not be called with _mu held. conf2Name replaces name when the conference is of
// the conf2 kind; with a null conf2Name both kinds post the same name.
void ZizConf::Post(const char *name, const char *conf2Name, tagZJSON *values, bool room)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(conf2.load() && conf2Name ? conf2Name : name);
    if (!n) {
        Zjson_Delete(values);
        return;
    }
    Rsd_NtfnSetCookie(n, cookie.load());
    if (room) {
        FormRoomInfo(n);
        FormPartpInfo(n);
    } else {
        Rsd_NtfnAddNum(n, "ZizConfIdKey", _id);
        long long number;
        {
            std::lock_guard<std::mutex> g(_mu);
            number = _number;
        }
        Rsd_NtfnAddNum(n, "ZizConfNumberKey", static_cast<unsigned long>(number));
    }
    if (values) {
        // Each member moves into the notification.
        while (Zjson_ObjectSize(values) > 0) {
            const std::string vname = orEmpty(Zjson_ValueGetName(Zjson_ObjectEnum(values, 0)));
            tagZJSON *v = Zjson_ObjectRmv(values, vname.c_str());
            if (!v)
                break;
            if (Rsd_NtfnAddParm(n, vname.c_str(), v) != 0)
                Zjson_Delete(v);
        }
        Zjson_Delete(values);
    }
    Rsd_EnbPostNtfn(n);
}

// Reports a failed join at most once: _joinDone is shared with the success path and with Leave,
// and the first to set it decides the outcome. Ziz_ConfRelease gives up the table's reference, so
// the caller must hold another one while this runs. It must not be called with _mu held, because
// the manager takes its table lock first and _mu second.
void ZizConf::joinFailed(int reason, const std::string &detail)
{
    if (_joinDone.exchange(1))
        return;
    tagZJSON *v = Zjson_CreateObject();
    addNum(v, "ZizConfEventKey", 2);
    addNum(v, "ZizConfReasonKey", reason);
    if (!detail.empty())
        addStr(v, "ZizConfDetailReasonKey", detail);
    // Out of the table first: whoever reads the notification may join the room again at once.
    Ziz_ConfRelease(_id);
    Post(ZIZ_CONF_NTFN_JOIN_FAIL, ZIZ_CONF2_NTFN_JOIN_FAIL, v);
}

// Several paths can end a conference (Leave, Leave2, a room event), and the exchange lets just the
// first one post. The reason is left out when it is ZIZ_CONF_REASON_USER. As in joinFailed, the
// caller must hold a reference, because the table's own goes away before the post.
void ZizConf::didLeave(uint32_t reason)
{
    if (_didLeave.exchange(1))
        return;
    tagZJSON *v = Zjson_CreateObject();
    addNum(v, "ZizConfEventKey", 9);
    if (reason != ZIZ_CONF_REASON_USER)
        addNum(v, "ZizConfReasonKey", reason);
    Ziz_ConfRelease(_id);
    Post(ZIZ_CONF_NTFN_DID_LEAVE, ZIZ_CONF2_NTFN_DID_LEAVE, v);
}

namespace {

// The channel entry's reply to a room instance request.
class EntryReply : public Common::AgentAsync {
public:
    enum Kind { Create, Relay, Relay2, NewRelay };
    EntryReply(const ZizConfPtr &conf, Kind kind) : _conf(conf), _kind(kind) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        String ploniId;
        StrStrMap attrs;
        bool ok = false;
        // The decoding call must match the request that was sent, so a new request needs its own
        // Kind and a row here.
        switch (_kind) {
        case Create: ok = Channel::ChannelAgent::create_end(rslt, in, ploniId, attrs); break;
        case Relay: ok = Channel::ChannelAgent::addRelay_end(rslt, in, ploniId, attrs); break;
        case Relay2: ok = Channel::ChannelAgent::addRelay2_end(rslt, in, ploniId, attrs); break;
        case NewRelay: ok = Channel::ChannelAgent::addNewRelay_end(rslt, in, ploniId, attrs); break;
        }
        _conf->OnEntryReply(ok, ploniId, attrs, ok ? String() : Common::ObjectAgent::getLastReason(false));
    }

private:
    ZizConfPtr _conf;
    Kind _kind;
};

// The room instance's reply to a join by URI.
class JoinReply : public Common::AgentAsync {
public:
    JoinReply(const ZizConfPtr &conf, const String &ploniId) : _conf(conf), _ploniId(ploniId) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap attrs;
        const bool ok = PLON::PLONIAgent::join_end(rslt, in, attrs);
        _conf->OnEntryReply(ok, _ploniId, attrs, ok ? String() : Common::ObjectAgent::getLastReason(false));
    }

private:
    ZizConfPtr _conf;
    String _ploniId;
};

// The room of a room instance's object id "#PlonRoom/<room>[:endpoints]" ("<...>" unwrapped).
std::string roomOfInstance(const std::string &oid)
{
    size_t slash = oid.find('/');
    if (slash == std::string::npos)
        return std::string();
    std::string r = oid.substr(slash + 1);
    if (!r.empty() && r.front() == '<') {
        size_t end = r.find('>');
        return end == std::string::npos ? std::string() : r.substr(1, end - 1);
    }
    return r.substr(0, r.find(':'));
}

} // namespace

// Asks the channel entry for a room instance. A result of 0 means only that the request went out:
// OnEntryReply later starts the room or reports the failure. On 1 no notification is posted and
// the caller has to deal with the conference. The start argument matters just for the conf2 kind,
// which joinManaged handles.
uint32_t ZizConf::JoinRoom(unsigned long ck, const std::string &room, const ZizConfParms &m, int start)
{
    cookie = ck;
    setRoomId(room);
    setParms(m);
    if (conf2.load())
        return joinManaged(room, m, start);
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(Ziz_ConfDbGetChannelEntry());
    if (!agent) {
        CONF_LOGE(_id, "JoinRoom create agent.");
        return 1;
    }
    // The request gets its own copy, so the identity and client details added here do not end up
    // in _parms or the URI.
    StrStrMap p = m;
    p["uid"] = ownIdentity().c_str();
    p[kZizConfDomainIdKey] = ZizConfMgr::Locate().GetDomainId().c_str();
    p["appkey"] = orEmpty(Ziz_UeDbGetAppKey());
    p["ClientInfo.SDKVer"] = orEmpty(Ziz_GetVersion());
    p["ClientInfo.PlatForm"] = "Linux";
    Channel::ChannelAgent(agent).create_begin(new EntryReply(this, EntryReply::Create), room.c_str(), p);
    return 0;
}

// Skips the channel entry and goes to the room client directly with the given room. The entry
// therefore fills in nothing, and the application id and domain id have to be known already
// through ZizConfMgr::SetAppId; an id of 0 or an empty domain is refused with 1.
uint32_t ZizConf::Connect(unsigned long ck, const std::string &room, const ZizConfParms &m)
{
    cookie = ck;
    setRoomId(room);
    ZizConfParms p = m;
    const uint32_t appId = ZizConfMgr::Locate().GetAppId();
    const std::string domain = ZizConfMgr::Locate().GetDomainId();
    if (appId == 0) {
        CONF_LOGE(_id, "JoinRoom Get AppId Failed.");
        return 1;
    }
    if (domain.empty()) {
        CONF_LOGE(_id, "JoinRoom Get DomainId Failed.");
        return 1;
    }
    p["clientId"] = selfActorId().c_str();
    p[kZizConfAppIdKey] = std::to_string(appId).c_str();
    p[kZizConfDomainIdKey] = domain.c_str();
    p[kZizConfUdidKey] = room.c_str();
    setParms(p);
    return startRoom(room);
}

// Shared start of the two joins by URI. It has to run before they call uri(), because setParms
// here builds the text they send. A null displayName leaves a nickname already in the parameters
// alone.
ZizConfParms ZizConf::takeUriParms(const ZizConfParms &m, const std::string &room, const char *displayName)
{
    ZizConfParms p = m;
    if (displayName)
        p[kZizConfNicknameKey] = displayName;
    p[kZizConfUdidKey] = room.c_str();
    setRoomId(room);
    setParms(p);
    return p;
}

// Calls the room instance named in the parameters, without the channel entry. The direct id is
// preferred over the plain one; if both are missing, no agent can be made and the result is 1. The
// answer comes back through JoinReply to OnEntryReply.
uint32_t ZizConf::Join(const ZizConfParms &m, const char *displayName)
{
    const std::string room = get(m, kZizConfIdKey);
    if (room.empty()) {
        CONF_LOGE(_id, "Join param invalid conf id.");
        return 1;
    }
    const ZizConfParms p = takeUriParms(m, room, displayName);
    std::string oid = get(m, kZizConfDirectPloniIdKey);
    if (oid.empty())
        oid = get(m, kZizConfPloniIdKey);
    Handle<Common::ObjectAgent> agent = oid.empty() ? Handle<Common::ObjectAgent>() : Arc_AcRetainAgent(oid.c_str());
    if (!agent) {
        CONF_LOGE(_id, "Join create agent.");
        return 1;
    }
    StrStrMap q = p;
    q["uid"] = ownIdentity().c_str();
    PLON::PLONIAgent(agent).join_begin(new JoinReply(this, oid.c_str()), uri().c_str(), q);
    return 0;
}

// Asks the channel entry for a relay of a conference known by number and URI. Both the room id and
// the number must be present, and both are checked before the conference is changed. The reply
// takes the same way as that of JoinRoom.
uint32_t ZizConf::JoinRelay(const ZizConfParms &m, const char *displayName)
{
    const std::string room = get(m, kZizConfIdKey);
    if (room.empty()) {
        CONF_LOGE(_id, "JoinRelay param have no confid.");
        return 1;
    }
    const std::string number = get(m, kZizConfNumberKey);
    if (number.empty()) {
        CONF_LOGE(_id, "JoinRelay param have no confNumber.");
        return 1;
    }
    const ZizConfParms p = takeUriParms(m, room, displayName);
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(Ziz_ConfDbGetChannelEntry());
    if (!agent) {
        CONF_LOGE(_id, "JoinRelay create agent.");
        return 1;
    }
    StrStrMap q = p;
    q["clientId"] = selfActorId().c_str();
    Channel::ChannelAgent(agent).addRelay_begin(new EntryReply(this, EntryReply::Relay), toNum(number, 0),
                                                uri().c_str(), q);
    return 0;
}

// No room id is set here: roomKey only addresses the request, and the room is learned from the
// reply in OnEntryReply. newRelay selects between two entry calls with the same arguments, and
// each needs the matching Kind so that its reply is decoded correctly.
uint32_t ZizConf::JoinRoomAsViewer(unsigned long ck, const char *entryId, const std::string &roomKey,
                                   const ZizConfParms &m, bool newRelay)
{
    cookie = ck;
    setParms(m);
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(entryId);
    if (!agent)
        return 1;
    const std::string client = selfActorId();
    {
        std::lock_guard<std::mutex> g(_mu);
        _clientId = client;
    }
    Channel::ChannelAgent a(agent);
    if (newRelay)
        a.addNewRelay_begin(new EntryReply(this, EntryReply::NewRelay), roomKey.c_str(), client.c_str(), m);
    else
        a.addRelay2_begin(new EntryReply(this, EntryReply::Relay2), roomKey.c_str(), client.c_str(), m);
    return 0;
}

// The second stage of the joins that go through an entry or a room instance: it records what the
// reply says, then starts the room client. A reply that comes after leaving has begun is dropped,
// so it cannot open a room nobody will close.
void ZizConf::OnEntryReply(bool ok, const String &ploniId, const StrStrMap &attrs, const String &reason)
{
    if (leaving.load())
        return;
    if (!ok) {
        CONF_LOGE(_id, "JoinRoom entry failed <%s>.", reason.c_str());
        joinFailed(Ziz_ConfPlonsError(reason), reason.c_str());
        return;
    }
    // The room comes from the attributes, else from the instance id, else from what the caller
    // asked for.
    std::string room = get(attrs, kZizConfIdKey);
    if (room.empty())
        room = roomOfInstance(ploniId.c_str());
    if (room.empty())
        room = roomId();
    {
        std::lock_guard<std::mutex> g(_mu);
        _ploniId = ploniId.c_str();
        // The old number serves as the default, so a reply without a number, or with an unreadable
        // one, does not wipe it.
        _number = toNum(get(attrs, kZizConfNumberKey), _number);
        for (const auto &[k, v] : attrs)
            if (strcmp(k.c_str(), kZizConfNumberKey) == 0 || strcmp(k.c_str(), kZizConfTitleKey) == 0)
                _parms[k] = v;
        // An instance id given by the caller is kept; the reply's id fills the gap if there was
        // none.
        if (_parms.find(kZizConfPloniIdKey) == _parms.end())
            _parms[kZizConfPloniIdKey] = ploniId;
        _parms[kZizConfIdKey] = room.c_str();
    }
    // _parms was edited directly above, so _uri is out of date. Passing the parameters through
    // setParms again rebuilds it, outside the lock because parms and setParms each take _mu.
    setParms(parms());
    setRoomId(room);
    const std::string relay = get(attrs, "relay");
    if (!relay.empty())
        ZizConfMgr::Locate().SetRelayRoom(relay, room);
    if (startRoom(room) != 0)
        joinFailed(Ziz_ConfPlonsError("room client refused"), "room client refused");
}

// _clientId must be set before the room client is called, because the join event finds the own
// member by comparing uris with it. Password and nickname come from the stored parameters, so
// setParms must have run before. A negative result of Plon_Join4 is a refusal and gives 1.
uint32_t ZizConf::startRoom(const std::string &room)
{
    const ZizConfParms p = parms();
    const std::string self = selfActorId();
    {
        std::lock_guard<std::mutex> g(_mu);
        _clientId = self;
    }
    // The own roles until the room reports the member.
    ownRoles = 7;
    // The room client reports the outcome as an event; a refusal here is already one.
    const int32_t r = Plon_Join4(room.c_str(), get(p, kZizConfPwdKey).c_str(), get(p, kZizConfNicknameKey).c_str(),
                                 static_cast<int32_t>(role.load()), static_cast<int32_t>(state.load()), self.c_str(),
                                 "");
    if (r < 0) {
        CONF_LOGE(_id, "JoinRoom room client %d.", r);
        return 1;
    }
    return 0;
}

// A second call returns 0 at once. From the exchange on, FindConf no longer returns the
// conference, but FindByRoom still does, so the room's answer to the leave can reach it.
uint32_t ZizConf::Leave(uint32_t)
{
    if (leaving.exchange(1))
        return 0;
    CONF_LOGI(_id, "Leave conf<%u>.", _id);
    cancelInvitations();
    const std::string room = roomId();
    const bool joined = roomJoined.load() != 0;
    // The exchange takes the id out, so the attached relay conference is told to leave once.
    // FindConf gives nothing if that one is already leaving.
    const ZizConfId relay = relayConfId.exchange(ZIZ_CONF_ID_NONE);
    if (relay != ZIZ_CONF_ID_NONE)
        if (ZizConfPtr r = ZizConfMgr::Locate().FindConf(relay))
            r->Leave(ZIZ_CONF_REASON_USER);
    // From here on a late join result is not reported as a success or failure; the app gets the
    // did-leave instead.
    _joinDone = 1;
    // A joined room is left by request: its reply (or its failure) posts the did-leave. Any
    // other room is left locally at once.
    if (joined && !room.empty() && Plon_Leave(room.c_str(), 3000) >= 0)
        return 0;
    if (!room.empty())
        Plon_Leave(room.c_str(), -1);
    // No answer is awaited on this path, so the did-leave is posted here.
    didLeave(ZIZ_CONF_REASON_USER);
    return 0;
}

namespace {
// A one-way notification's outcome, logged when refused.
class NotifyDone : public Common::AgentAsync {
public:
    NotifyDone(ZizConfId id, const std::string &to) : _id(id), _to(to) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        if (!PLON::PLONIAgent::notify_end(rslt, in))
            CONF_LOGE(_id, "Leave cancel <%s> failed <%s>.", _to.c_str(),
                      Common::ObjectAgent::getLastReason(false).c_str());
    }

private:
    ZizConfId _id;
    std::string _to;
};
} // namespace

// Tells those who were invited but are not members now that the invitation is void. The list and
// the address are gathered under _mu, and the calls are made after it is released. _invited is
// emptied in the same step, so a second run sends nothing.
void ZizConf::cancelInvitations()
{
    std::vector<std::string> to;
    std::string oid, room;
    long long number = 0;
    {
        std::lock_guard<std::mutex> g(_mu);
        for (const std::string &uri : _invited)
            if (!_members.count(uri))
                to.push_back(uri);
        _invited.clear();
        // The instance id given by the caller goes first, the direct one before the plain one,
        // then the one from the entry's reply.
        oid = get(_parms, kZizConfDirectPloniIdKey);
        if (oid.empty())
            oid = get(_parms, kZizConfPloniIdKey);
        if (oid.empty())
            oid = _ploniId;
        room = _roomId;
        number = _number;
    }
    if (to.empty())
        return;
    Handle<Common::ObjectAgent> agent = oid.empty() ? Handle<Common::ObjectAgent>() : Arc_AcRetainAgent(oid.c_str());
    if (!agent) {
        CONF_LOGE(_id, "Leave cancel no agent.");
        return;
    }
    for (const std::string &uri : to) {
        StrStrMap p;
        p["type"] = "cancel";
        p[kZizConfNumberKey] = std::to_string(number).c_str();
        CONF_LOGI(_id, "Leave cancel <%s>.", uri.c_str());
        PLON::PLONIAgent(agent).notify_begin(new NotifyDone(_id, uri), room.c_str(), p, uri.c_str());
    }
}

// Leaving for conf2 conferences: the managed side is told first, then the room is left without
// waiting for its answer. This method can run after leaving is already set; the exchange in
// didLeave keeps the notification from going out twice.
uint32_t ZizConf::Leave2(uint32_t reason)
{
    if (!conf2.load()) {
        CONF_LOGE(_id, "Leave2 not confEx.");
        return 1;
    }
    leaving = 1;
    leaveManaged();
    const std::string room = roomId();
    if (!room.empty())
        Plon_Leave(room.c_str(), 0);
    _joinDone = 1;
    didLeave(reason);
    return 0;
}

namespace {
// A member of the room client's actor object (its states with bits 0 and 1 inverted).
ZizConfMember readMember(tagZJSON *a)
{
    ZizConfMember m;
    m.uri = orEmpty(Zjson_ValueGetName(a));
    if (Zjson_ValueGetType(a) == ZJSON_OBJECT) {
        m.nick = orEmpty(Zjson_ObjectGetString(a, "PlonActorNick"));
        m.roles = static_cast<uint32_t>(Zjson_ObjectGetNumber(a, "PlonActorRoles"));
        // The exclusive-or flips the two lowest bits and keeps the rest: 0 becomes 3, 1 becomes 2,
        // and 6 becomes 5. An actor whose value is not an object skips this and carries just its
        // uri.
        m.states = static_cast<uint32_t>(Zjson_ObjectGetNumber(a, "PlonActorStates")) ^ 3u;
    }
    return m;
}
} // namespace

// Applies one event to the member table and posts one notification per actor. An update replaces
// the stored entry as a whole. A removal posts the uri alone. The lock covers the table change and
// ends before Post, which takes _mu again.
void ZizConf::memberNotes(const char *name, tagZJSON *actors, bool update, bool remove)
{
    for (uint32_t i = 0, n = memberCount(actors); i < n; ++i) {
        tagZJSON *a = Zjson_ObjectEnum(actors, i);
        const std::string uri = orEmpty(Zjson_ValueGetName(a));
        ZizConfMember m = readMember(a);
        {
            std::lock_guard<std::mutex> g(_mu);
            if (remove) {
                auto it = _members.find(uri);
                if (it != _members.end()) {
                    m = it->second;
                    _members.erase(it);
                }
            } else if (update) {
                _members[uri] = m;
            }
            // The own roles follow the room's view: when the actor is this client, they replace
            // the value set by startRoom.
            if (uri == _clientId && !remove)
                ownRoles = m.roles;
        }
        tagZJSON *v = Zjson_CreateObject();
        addStr(v, "ZizConfUserUriKey", uri);
        if (!remove) {
            addStr(v, "ZizConfDisplayNameKey", m.nick);
            addNum(v, "ZizConfStateKey", m.states);
            addNum(v, "ZizConfRoleKey", m.roles);
        }
        Post(name, nullptr, v);
    }
}

// Turns one room client event into table changes and notifications. The JSON tree belongs to the
// caller, which deletes it afterwards, so texts are copied out. The caller must hold a reference
// to the conference, because a failed join or a leave takes it out of the manager's table within
// this call.
void ZizConf::OnRoomEvent(int32_t replyFlag, int32_t event, tagZJSON *j)
{
    (void)replyFlag;
    const int32_t kind = static_cast<int32_t>(Zjson_ObjectGetNumber(j, "PlonEvent"));
    if (kind == 1 || Zjson_ObjectGet(j, "PlonError")) {
        // An error names the event that failed. A failed join (2) before the room was joined ends
        // the attempt, and a failed leave (3) still counts as having left, so the app is not left
        // waiting. Other errors are passed on with their code and text, and the conference goes
        // on.
        const int32_t of = static_cast<int32_t>(Zjson_ObjectGetNumber(j, "PlonErrorEvt"));
        const std::string reason = orEmpty(Zjson_ObjectGetString(j, "PlonReason"));
        if ((of == 2 || event == 2) && !roomJoined.load()) {
            joinFailed(Ziz_ConfPlonsError(reason.c_str()), reason);
            return;
        }
        if (of == 3 || event == 3) {
            roomJoined = 0;
            didLeave(static_cast<uint32_t>(Ziz_ConfPlonsError(reason.c_str())));
            return;
        }
        tagZJSON *v = Zjson_CreateObject();
        addNum(v, "ZizConfEventKey", of ? of : event);
        addNum(v, "ZizConfReasonKey", Ziz_ConfPlonsError(reason.c_str()));
        addStr(v, "ZizConfDetailReasonKey", reason);
        Post(ZIZ_CONF_NTFN_ERROR, ZIZ_CONF2_NTFN_ERROR, v);
        return;
    }
    switch (kind) {
    case 2: {
        tagZJSON *room = Zjson_ObjectGet(j, "PlonRoom");
        {
            std::lock_guard<std::mutex> g(_mu);
            _title = orEmpty(Zjson_ObjectGetString(room, "PlonRoomTitle"));
            _screen = orEmpty(Zjson_ObjectGetString(room, "PlonRoomScreen"));
            _data = orEmpty(Zjson_ObjectGetString(room, "PlonRoomData"));
            // The join event carries the full member list, so the table starts empty and members
            // from an earlier join of this room do not linger.
            _members.clear();
        }
        tagZJSON *actors = Zjson_ObjectGet(j, "PlonActor");
        for (uint32_t i = 0, n = memberCount(actors); i < n; ++i) {
            const ZizConfMember m = readMember(Zjson_ObjectEnum(actors, i));
            std::lock_guard<std::mutex> g(_mu);
            _members[m.uri] = m;
            if (m.uri == _clientId)
                ownRoles = m.roles;
        }
        roomJoined = 1;
        // On a repeated join event the table above is refreshed, but the app has had its result
        // already and is told nothing. The same holds after Leave, which sets _joinDone too.
        if (_joinDone.exchange(1))
            return;
        // The join result goes first because it carries the room and the member list; the note on
        // the own member builds on it. The name is chosen here, so the conf2Name argument stays
        // null.
        Post(conf2.load() ? ZIZ_CONF2_NTFN_JOIN_OK : ZIZ_CONF_NTFN_JOIN_OK, nullptr, nullptr, true);
        // Then the own member, as the others learn of it.
        ZizConfMember self;
        {
            std::lock_guard<std::mutex> g(_mu);
            auto it = _members.find(_clientId);
            if (it == _members.end())
                return;
            self = it->second;
        }
        tagZJSON *v = Zjson_CreateObject();
        addStr(v, "ZizConfUserUriKey", self.uri);
        addStr(v, "ZizConfDisplayNameKey", self.nick);
        addNum(v, "ZizConfStateKey", self.states);
        addNum(v, "ZizConfRoleKey", self.roles);
        Post(ZIZ_CONF_NTFN_JOINED, nullptr, v);
        return;
    }
    case 3:
        roomJoined = 0;
        // A leave that was asked for is reported as the user's; one that comes from the room on
        // its own is reported with 0.
        didLeave(leaving.load() ? ZIZ_CONF_REASON_USER : 0);
        return;
    case 4: memberNotes(ZIZ_CONF_NTFN_JOINED, Zjson_ObjectGet(j, "PlonActor"), true, false); return;
    case 5: memberNotes(ZIZ_CONF_NTFN_LEAVED, Zjson_ObjectGet(j, "PlonActor"), false, true); return;
    case 6: memberNotes(ZIZ_CONF_NTFN_CHANGED, Zjson_ObjectGet(j, "PlonActor"), true, false); return;
    case 7: {
        tagZJSON *chat = Zjson_ObjectGet(j, "PlonChat");
        // The chat object maps each sender to an array of texts, and each text becomes its own
        // notification.
        for (uint32_t i = 0, n = memberCount(chat); i < n; ++i) {
            tagZJSON *from = Zjson_ObjectEnum(chat, i);
            const std::string sender = orEmpty(Zjson_ValueGetName(from));
            for (uint32_t k = 0, m = itemCount(from); k < m; ++k) {
                const std::string text = orEmpty(Zjson_ArrayGetString(from, k));
                // A typed chat is a JSON object {"type", "content"}: data, else text.
                tagZJSON *typed = !text.empty() && text[0] == '{'
                                      ? Zjson_Parse(nullptr, text.c_str(), static_cast<uint32_t>(text.size()))
                                      : nullptr;
                const char *type = typed ? Zjson_ObjectGetString(typed, "type") : nullptr;
                // Bypass data travels the same way under its own keys.
                const char *contentKey = "content";
                if (typed && !type && (type = Zjson_ObjectGetString(typed, "ZizConfDataTypeKey")))
                    contentKey = "ZizConfDataContentKey";
                tagZJSON *v = Zjson_CreateObject();
                addStr(v, "ZizConfUserUriKey", sender);
                if (type) {
                    addStr(v, "ZizConfDataTypeKey", type);
                    addStr(v, "ZizConfDataContentKey", orEmpty(Zjson_ObjectGetString(typed, contentKey)));
                    Post(ZIZ_CONF_NTFN_DATA, nullptr, v);
                } else {
                    addStr(v, "ZizConfTextKey", text);
                    Post(ZIZ_CONF_NTFN_TEXT, nullptr, v);
                }
                // type points into the parsed tree, so the tree may be deleted only after the
                // values have been copied into v.
                Zjson_Delete(typed);
            }
        }
        return;
    }
    case 8: {
        tagZJSON *room = Zjson_ObjectGet(j, "PlonRoom");
        tagZJSON *v = Zjson_CreateObject();
        {
            std::lock_guard<std::mutex> g(_mu);
            _title = orEmpty(Zjson_ObjectGetString(room, "PlonRoomTitle"));
            _screen = orEmpty(Zjson_ObjectGetString(room, "PlonRoomScreen"));
            _data = orEmpty(Zjson_ObjectGetString(room, "PlonRoomData"));
            addStr(v, "ZizConfTitleKey", _title);
            addStr(v, "ZizConfScreenUserKey", _screen);
            addStr(v, "ZizConfDataKey", _data);
        }
        Post(ZIZ_CONF_NTFN_PROP, nullptr, v);
        return;
    }
    case 9:
    case 12: {
        // Volumes (9) and network states (12) have the same shape, a number per member, and differ
        // only in the key names and the notification. They are passed on and not stored in the
        // table.
        tagZJSON *actors = Zjson_ObjectGet(j, "PlonActor");
        tagZJSON *list = Zjson_CreateArray();
        for (uint32_t i = 0, n = memberCount(actors); i < n; ++i) {
            tagZJSON *a = Zjson_ObjectEnum(actors, i);
            int64_t value = 0;
            Zjson_ValueGetNumberX(a, &value);
            tagZJSON *o = Zjson_CreateObject();
            addStr(o, "ZizConfUserUriKey", orEmpty(Zjson_ValueGetName(a)));
            addNum(o, kind == 9 ? "ZizConfVolumeKey" : "ZizConfNetworkStatusKey", value);
            if (Zjson_ArrayAdd(list, i, o) != 0)
                Zjson_Delete(o);
        }
        tagZJSON *v = Zjson_CreateObject();
        if (Zjson_ObjectAdd(v, kind == 9 ? "ZizConfPartpVolumeLstKey" : "ZizConfPartpNetworkStatusListKey", list) != 0)
            Zjson_Delete(list);
        Post(kind == 9 ? ZIZ_CONF_NTFN_VOLUME : ZIZ_CONF_NTFN_NETWORK, nullptr, v);
        return;
    }
    default: return;
    }
}

// ------------------------------------------------------------------ the manager

struct ZizConfMgr::Impl {
    ST_ZOS_SHAREX lock{};
    ST_ZOS_OMAP *table = nullptr;
    std::atomic<bool> ready{false};
    std::mutex idMu; // the texts below
    std::string myId, domainId;
    std::atomic<uint32_t> appId{0};
    Region dftRegion;
    std::map<int, Region> regions;
    std::map<std::string, std::string> relays; // relay address -> room
};

ZizConfMgr::ZizConfMgr() : _impl(new Impl) {}

ZizConfMgr &ZizConfMgr::Locate()
{
    // Created on first use and never destroyed, so a reply that arrives while the process is
    // shutting down still finds the manager.
    static ZizConfMgr *m = new ZizConfMgr;
    return *m;
}

bool ZizConfMgr::ready() const { return _impl->ready.load(std::memory_order_acquire); }

// A repeated call returns 0 and changes nothing. ready is set last, so other threads do not reach
// the table before it is complete. If the table cannot be created, the lock is deleted again and a
// later call can start over.
uint32_t ZizConfMgr::Init()
{
    if (ready()) {
        ZIZ_LOGI("ZizConfMgr::Init again.");
        return 0;
    }
    if (Zos_SharexCreate(&_impl->lock) != 0)
        return 1;
    _impl->table = Zos_OmapCreate(ZOS_OMAP_ID_USER, ZOS_OMAP_STORE_RBT, 0, 0, 0);
    if (!_impl->table) {
        Zos_SharexDelete(&_impl->lock);
        return 1;
    }
    char *app = Arc_AcGetAppId();
    char *dom = Arc_AcGetDomainId();
    // Without an application id from the session, the values set earlier through SetAppId stay.
    if (app && *app)
        SetAppId(static_cast<uint32_t>(strtoul(app, nullptr, 10)), orEmpty(dom));
    Zos_SysStrFree(app);
    Zos_SysStrFree(dom);
    _impl->ready.store(true, std::memory_order_release);
    return 0;
}

// Empties the manager so that Init can run again. The pointers are collected while the lock is
// held, because the table is gone after that. The ids set through SetMyId and SetAppId are kept.
void ZizConfMgr::Destroy()
{
    if (!ready())
        return;
    std::vector<ZizConf *> all;
    Zos_SharexLockEx(&_impl->lock);
    _impl->ready.store(false, std::memory_order_release);
    for (uint32_t i = 0, n = Zos_OmapGetCnt(_impl->table); i < n; ++i)
        all.push_back(static_cast<ZizConf *>(Zos_OmapEnumObj(_impl->table, i)));
    Zos_OmapDelete(_impl->table);
    _impl->table = nullptr;
    Zos_SharexUnlockEx(&_impl->lock);
    Zos_SharexDelete(&_impl->lock);
    {
        // The regions and relays were this start's.
        std::lock_guard<std::mutex> g(_impl->idMu);
        _impl->dftRegion = Region();
        _impl->regions.clear();
        _impl->relays.clear();
    }
    for (ZizConf *c : all) {
        c->leaving = 1;
        // This gives back the table's reference. It happens after the unlock, so a destructor does
        // not run under the table lock. A conference that someone else still holds lives on,
        // marked as leaving.
        c->__decRefCnt();
    }
}

namespace {
// A free id: 0x2000000 + 256 x a random 16-bit value. Holds the exclusive lock.
uint32_t freeId(ST_ZOS_OMAP *t)
{
    // The ids are drawn at random and not counted up: a draw of 3 gives 0x2000300, and the low
    // byte is 0 in each. The number of draws is bounded so that a crowded table cannot loop
    // forever; ZIZ_CONF_ID_NONE then means that no free id was drawn.
    for (int tries = 0; tries < 65536; ++tries) {
        const uint32_t id = ZIZ_CONF_ID_BASE + 256u * Zrandom_N16();
        if (!Zos_OmapFindObj(t, id))
            return id;
    }
    return ZIZ_CONF_ID_NONE;
}
} // namespace

ZizConfPtr ZizConfMgr::GetConf()
{
    // An empty room skips the search for an existing conference, so none stays empty.
    ZizConfPtr none;
    return GetConfForRoom(std::string(), false, none);
}

// Returns a new conference, or sets found to the one that already serves the room and returns
// null. Both empty means failure: not initialised, no free id, or the table refused the entry.
// Search and insertion share one exclusive lock, so two threads asking for the same room cannot
// both create one.
ZizConfPtr ZizConfMgr::GetConfForRoom(const std::string &udid, bool viewer, ZizConfPtr &found)
{
    found = ZizConfPtr();
    if (!ready())
        return ZizConfPtr();
    const std::string myId = GetMyId();
    Zos_SharexLockEx(&_impl->lock);
    if (!_impl->table) {
        Zos_SharexUnlockEx(&_impl->lock);
        return ZizConfPtr();
    }
    if (!udid.empty()) {
        for (uint32_t i = 0, n = Zos_OmapGetCnt(_impl->table); i < n; ++i) {
            ZizConf *c = static_cast<ZizConf *>(Zos_OmapEnumObj(_impl->table, i));
            // A viewer and an ordinary conference of the same room may exist side by side; only
            // the same kind counts as found. parm takes the conference's _mu while the table lock
            // is held, so code holding _mu must never ask for the table lock.
            if (c && (c->relayViewer.load() != 0) == viewer && c->parm(kZizConfUdidKey) == udid) {
                found = c;
                Zos_SharexUnlockEx(&_impl->lock);
                return ZizConfPtr();
            }
        }
    }
    const uint32_t id = freeId(_impl->table);
    ZizConfPtr conf;
    if (id != ZIZ_CONF_ID_NONE) {
        conf = new ZizConf(id, myId);
        conf->createdMs = Common::getCurTimeMs();
        // The room is recorded before the conference enters the table, so the next search by
        // another thread recognises it.
        if (!udid.empty()) {
            ZizConfParms m;
            m[kZizConfUdidKey] = udid.c_str();
            conf->setParms(m);
            conf->relayViewer = viewer ? 1 : 0;
        }
        if (Zos_OmapAddObjById(_impl->table, id, conf.get()) == 0)
            conf->__incRefCnt(); // the table's reference
        else
            conf = ZizConfPtr();
    }
    Zos_SharexUnlockEx(&_impl->lock);
    if (conf)
        CONF_LOGI(id, "ZizConfMgr::GetConf <%u>.", id);
    return conf;
}

// Also returns conferences that are already leaving, which releasing them and answering late
// replies need. The handle takes its reference under the shared lock; after the unlock, Remove on
// another thread could otherwise free the object first.
ZizConfPtr ZizConfMgr::FindConfX(ZizConfId id)
{
    if (!ready())
        return ZizConfPtr();
    Zos_SharexLock(&_impl->lock);
    ZizConfPtr c;
    if (_impl->table)
        c = static_cast<ZizConf *>(Zos_OmapFindObj(_impl->table, id));
    Zos_SharexUnlock(&_impl->lock);
    return c;
}

// For commands on a live conference: one that has begun to leave is treated as missing.
ZizConfPtr ZizConfMgr::FindConf(ZizConfId id)
{
    ZizConfPtr c = FindConfX(id);
    return c && !c->leaving.load() ? c : ZizConfPtr();
}

// Leaving conferences are included, because the answer to a leave request has to reach them. If
// several conferences share the room, the first in table order is returned. An empty room matches
// nothing, even though a conference may not have its room yet.
ZizConfPtr ZizConfMgr::FindByRoom(const std::string &room)
{
    if (!ready() || room.empty())
        return ZizConfPtr();
    ZizConfPtr out;
    Zos_SharexLock(&_impl->lock);
    for (uint32_t i = 0, n = _impl->table ? Zos_OmapGetCnt(_impl->table) : 0; i < n; ++i) {
        ZizConf *c = static_cast<ZizConf *>(Zos_OmapEnumObj(_impl->table, i));
        if (c && c->roomId() == room) {
            out = c;
            break;
        }
    }
    Zos_SharexUnlock(&_impl->lock);
    return out;
}

// Returns true for the one call that took the conference out; a repeat finds nothing and gives
// false. The table's reference is dropped after the unlock, so the destructor does not run under
// the lock.
bool ZizConfMgr::Remove(ZizConfId id)
{
    if (!ready())
        return false;
    ZizConf *c = nullptr;
    Zos_SharexLockEx(&_impl->lock);
    if (_impl->table) {
        c = static_cast<ZizConf *>(Zos_OmapFindObj(_impl->table, id));
        if (c) {
            c->leaving = 1;
            Zos_OmapRmvObj(_impl->table, id, c);
        }
    }
    Zos_SharexUnlockEx(&_impl->lock);
    if (c)
        c->__decRefCnt();
    return c != nullptr;
}

uint32_t ZizConfMgr::Count()
{
    if (!ready())
        return 0;
    Zos_SharexLock(&_impl->lock);
    const uint32_t n = _impl->table ? Zos_OmapGetCnt(_impl->table) : 0;
    Zos_SharexUnlock(&_impl->lock);
    return n;
}

void ZizConfMgr::SetMyId(const std::string &id)
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    _impl->myId = id;
}
std::string ZizConfMgr::GetMyId()
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    return _impl->myId;
}
uint32_t ZizConfMgr::GetAppId() { return _impl->appId.load(); }
std::string ZizConfMgr::GetDomainId()
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    return _impl->domainId;
}
void ZizConfMgr::SetAppId(uint32_t appId, const std::string &domainId)
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    _impl->appId = appId;
    _impl->domainId = domainId;
}

namespace {

// Stores the regions of the channel entry and tells the app. Both outcomes post a notification, so
// a request that was sent gets its answer either way.
class RegionReply : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        Channel::RegionConfig dft;
        Channel::RegionConfigs all;
        if (!Channel::ChannelAgent::loadRegionConfigs_end(rslt, in, dft, all)) {
            ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_CONF_NTFN_REGION_FAIL);
            if (n)
                Rsd_EnbPostNtfn(n);
            return;
        }
        auto conv = [](const Channel::RegionConfig &c) {
            ZizConfMgr::Region r;
            r.id = c.id;
            r.name = c.name.c_str();
            r.oid = c.oid.c_str();
            r.desc = get(c.props, kZizConfRegionDescKey);
            return r;
        };
        std::map<int, ZizConfMgr::Region> regions;
        for (const auto &[id, c] : all)
            regions[id] = conv(c);
        ZizConfMgr &m = ZizConfMgr::Locate();
        m.UpdateRegion(conv(dft), regions);
        ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_CONF_NTFN_REGION_OK);
        if (!n)
            return;
        // DumpRegion may have nothing to show, and the success notification then goes out without
        // details.
        if (tagZJSON *info = m.DumpRegion())
            if (Rsd_NtfnSetInfo(n, info) != 0)
                Zjson_Delete(info);
        Rsd_EnbPostNtfn(n);
    }
};

tagZJSON *regionJson(const ZizConfMgr::Region &r)
{
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    addNum(o, "ZizRegionIdKey", r.id);
    addStr(o, "ZizRegionNameKey", r.name);
    if (!r.desc.empty())
        addStr(o, "ZizRegionDescKey", r.desc);
    return o;
}

} // namespace

// A relay address maps to one room, so a later call for the same address replaces the room. The
// entries last until Destroy.
void ZizConfMgr::SetRelayRoom(const std::string &relay, const std::string &room)
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    _impl->relays[relay] = room;
}

std::string ZizConfMgr::RelayRoom(const std::string &relay)
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    auto it = _impl->relays.find(relay);
    return it == _impl->relays.end() ? std::string() : it->second;
}

// Searches the map backwards, from room to relay. If several relays serve the room, the first in
// address order is returned.
std::string ZizConfMgr::RoomRelay(const std::string &room)
{
    std::lock_guard<std::mutex> g(_impl->idMu);
    for (const auto &[relay, served] : _impl->relays)
        if (served == room)
            return relay;
    return std::string();
}

// Without an agent for the channel entry nothing is sent, and no notification follows.
void ZizConfMgr::LoadRegion()
{
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(Ziz_ConfDbGetChannelEntry());
    if (agent)
        Channel::ChannelAgent(agent).loadRegionConfigs_begin(new RegionReply);
}

// Replaces the stored regions as a whole; a region missing from the new list is gone afterwards.
void ZizConfMgr::UpdateRegion(const Region &dft, const std::map<int, Region> &all)
{
    ZIZ_LOGI("ZizConfMgr::UpdateRegion Default REGION:%d NAME:%s OID:%s.", dft.id, dft.name.c_str(), dft.oid.c_str());
    for (const auto &[id, r] : all)
        ZIZ_LOGI("ZizConfMgr::UpdateRegion REGION:%d NAME:%s OID:%s.", id, r.name.c_str(), r.oid.c_str());
    std::lock_guard<std::mutex> g(_impl->idMu);
    _impl->dftRegion = dft;
    _impl->regions = all;
}

// Copies the regions under the lock and builds the JSON after it. The caller owns the result. It
// is null unless the default region has a two-digit id: 9 and 100 are both refused.
tagZJSON *ZizConfMgr::DumpRegion()
{
    Region dft;
    std::map<int, Region> all;
    {
        std::lock_guard<std::mutex> g(_impl->idMu);
        dft = _impl->dftRegion;
        all = _impl->regions;
    }
    if (dft.id < 10 || dft.id > 99)
        return nullptr;
    tagZJSON *o = Zjson_CreateObject();
    tagZJSON *d = regionJson(dft);
    tagZJSON *others = Zjson_CreateArray();
    if (!o || !d || !others) {
        Zjson_Delete(o);
        Zjson_Delete(d);
        Zjson_Delete(others);
        return nullptr;
    }
    if (Zjson_ObjectAdd(o, "ZizConfDefaultRegionKey", d) != 0)
        Zjson_Delete(d);
    uint32_t i = 0;
    for (const auto &[id, r] : all) {
        // The default region has its own member, so it is left out of the list of others.
        if (id == dft.id)
            continue;
        tagZJSON *e = regionJson(r);
        if (e && Zjson_ArrayAdd(others, i++, e) != 0)
            Zjson_Delete(e);
    }
    if (Zjson_ObjectAdd(o, "ZizConfOtherRegionKey", others) != 0)
        Zjson_Delete(others);
    return o;
}

} // namespace Pirol

using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

std::string Ziz_ConfRelayRoom(const char *peer) { return ZizConfMgr::Locate().RelayRoom(peer ? peer : ""); }

// Turns an incoming invitation or cancellation into a notification. "PLONInvite" with no type or
// "invite", and "PLONNotify" with "cancel", are taken; other messages return false, so that the
// caller can handle them elsewhere. A message without a room is refused too.
bool Ziz_ConfOnMessage(const char *type, const StrStrMap &params)
{
    using Pirol::ZizConfParms;
    const std::string t = type ? type : "";
    const std::string kind = Pirol::get(params, "type");
    const char *name = nullptr;
    if (t == "PLONInvite" && (kind.empty() || kind == "invite"))
        name = ZIZ_CONF_NTFN_INVITE;
    else if (t == "PLONNotify" && kind == "cancel")
        name = ZIZ_CONF_NTFN_CANCEL;
    if (!name)
        return false;
    const std::string room = Pirol::get(params, kZizConfIdKey);
    if (room.empty()) {
        ZIZ_LOGE("ConfOnMessage %s without room.", t.c_str());
        return false;
    }
    // The conference's URI: the room, the URI keys the message carries and its room instance.
    ZizConfParms m;
    m[kZizConfIdKey] = room.c_str();
    for (const char *k : Pirol::kUriKeys)
        if (params.count(k))
            m[k] = params.find(k)->second;
    // With no instance id in the message, one is derived from the room, so that the URI can be
    // used with Join, which needs an instance to call.
    if (!m.count(kZizConfPloniIdKey) && !m.count(kZizConfDirectPloniIdKey))
        m[kZizConfPloniIdKey] = PLON::RoomSignalClientI::roomObject(room.c_str());
    std::string uri;
    Pirol::Ziz_ConfFormatUri(uri, m);
    std::string from = Pirol::get(params, kZizConfFromUriKey);
    if (from.empty())
        from = Pirol::get(params, "userId");
    // The other parameters as given; values that are JSON arrays or objects stay JSON.
    tagZJSON *ex = Zjson_CreateObject();
    for (const auto &[k, v] : params) {
        if (strcmp(k.c_str(), "type") == 0)
            continue;
        const char *text = v.c_str();
        tagZJSON *value = nullptr;
        // A value "[1,2]" goes in as an array, while "[x", which does not parse, falls through to
        // the string branch and keeps its text.
        if (text && (*text == '[' || *text == '{')) {
            value = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
            if (value && Zjson_ValueGetType(value) != ZJSON_ARRAY && Zjson_ValueGetType(value) != ZJSON_OBJECT) {
                Zjson_Delete(value);
                value = nullptr;
            }
        }
        if (!value)
            value = Zjson_CreateStringX(text ? text : "", text ? static_cast<uint32_t>(strlen(text)) : 0);
        if (value && Zjson_ObjectAdd(ex, k.c_str(), value) != 0)
            Zjson_Delete(value);
    }
    char *exText = ex ? Zjson_PrintSysStr(ex, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(ex);
    ZIZ_LOGI("ConfOnMessage %s room <%s> from <%s>.", t.c_str(), room.c_str(), from.c_str());
    ST_RSD_NTFN *n = Rsd_NtfnCreate(name);
    if (n) {
        // The cookie is 0 because no conference of this client stands behind the message yet.
        Rsd_NtfnSetCookie(n, 0);
        Rsd_NtfnAddStr(n, "ZizConfUriKey", uri.c_str());
        Rsd_NtfnAddStr(n, "ZizConfUserUriKey", from.c_str());
        Rsd_NtfnAddStr(n, "ZizConfExInfoKey", exText ? exText : "{}");
        Rsd_EnbPostNtfn(n);
    }
    Zos_SysStrFree(exText);
    return n != nullptr;
}

extern "C" {

// Takes a conference out of the table, whether or not it is leaving already, hence FindConfX. An
// id that is unknown or already released does nothing, so the end paths may call it more than
// once. The local handle keeps the object alive until the end of the block.
void Ziz_ConfRelease(ZizConfId id)
{
    if (ZizConfPtr c = ZizConfMgr::Locate().FindConfX(id)) {
        c->leaving = 1;
        ZizConfMgr::Locate().Remove(id);
    }
}

// Entry point for the room client's events: it finds the conference by room and passes the parsed
// tree on. Events of unknown rooms are dropped. The handle c is what keeps the conference alive
// while OnRoomEvent may remove it from the table.
void Ziz_ConfOnPlonEvent(int32_t replyFlag, int32_t event, const char *json, int32_t length)
{
    if (!json || length <= 0)
        return;
    tagZJSON *j = Zjson_Parse(nullptr, json, static_cast<uint32_t>(length));
    if (!j)
        return;
    const char *room = Zjson_ObjectGetString(j, "PlonRoomId");
    if (ZizConfPtr c = ZizConfMgr::Locate().FindByRoom(Pirol::orEmpty(room)))
        c->OnRoomEvent(replyFlag, event, j);
    Zjson_Delete(j);
}

} // extern "C"

// ------------------------------------------------------------------ relay state and path qualities

namespace Pirol {

// The two low bits of the relay state select the word: 1 is "send", 2 is "recv" and both together,
// 3, are "sendrecv". The mask also keeps the index inside the four entries, so 6 gives "recv".
Common::String ZizConf::getThroughZuvState() const
{
    static const char *const kStates[] = {"none", "send", "recv", "sendrecv"};
    return kStates[Ziz_ConfCarrierRelayState(roomId().c_str()) & 3u];
}

namespace {

// Holds the id and looks the conference up when the answer comes, so a pending query does not keep
// a finished conference alive and an answer for one that has been released is dropped.
class PathQualitysReply : public Common::GetPathQualitys_Result {
public:
    explicit PathQualitysReply(ZizConfId id) : _id(id) {}
    void onGetPathQualitys_Result(bool ok, const Common::String &, const Common::PathQualityVec &list) override
    {
        if (ZizConfPtr c = ZizConfMgr::Locate().FindConfX(_id))
            c->onPathQualitys(ok, list);
    }

private:
    ZizConfId _id;
};

} // namespace

// Starts a query for the path qualities to the room's relay and returns without waiting. The
// answer arrives through onPathQualitys, and getPathQualitys returns the last one until then.
void ZizConf::queryPathQualitys()
{
    // The paths that count are those to the room's relay; without one there is nothing to ask.
    std::string relay = ZizConfMgr::Locate().RoomRelay(roomId());
    // The port is cut at the last ':' and the brackets around an IPv6 host are removed afterwards:
    // "host:5000" gives "host", and "[v6]:5000" first gives "[v6]", then "v6".
    const size_t colon = relay.rfind(':');
    if (colon != std::string::npos)
        relay.erase(colon);
    if (relay.size() > 2 && relay.front() == '[' && relay.back() == ']')
        relay = relay.substr(1, relay.size() - 2);
    Common::Handle<Client::Client> client = Arc_AcRetainClient();
    Common::Handle<Common::RouterClient> router = client ? client->getRouterClient() : Common::Handle<Common::RouterClient>();
    Common::Handle<Common::RouterClientI> r = router ? router.dynamicCast<Common::RouterClientI>()
                                                     : Common::Handle<Common::RouterClientI>();
    // Nothing to ask: the last answer stands.
    if (relay.empty() || !r)
        return;
    // The router client resolves the host first (up to 6 s): the caller, the statistics' timer
    // thread under its locks, does not wait for that. One query at a time.
    if (_pathQuery.exchange(true))
        return;
    // The job carries counted references to the router client and the conference, so both outlive
    // the thread even if the conference is released meanwhile.
    struct Job {
        Common::Handle<Common::RouterClientI> router;
        std::string host;
        ZizConfPtr conf;
    };
    auto run = [](void *arg) -> void * {
        Job *job = static_cast<Job *>(arg);
        job->router->getPathQualitys_begin(job->host.c_str(), 0, new PathQualitysReply(job->conf->id()));
        // The flag covers the blocking start of the query, not the wait for its answer, so a new
        // query may start while an answer is still on its way.
        job->conf->_pathQuery = false;
        delete job;
        return nullptr;
    };
    Job *job = new Job{r, relay, this};
    // Without a thread nobody else would delete the job or clear the flag, and a flag left set
    // would block all later queries.
    if (!Common::createThread(0, run, job, nullptr)) {
        delete job;
        _pathQuery = false;
    }
}

// A failed query clears the list, so old qualities are not shown as current ones. The list has its
// own lock, _stsMu, and does not depend on _mu.
void ZizConf::onPathQualitys(bool ok, const Common::PathQualityVec &list)
{
    std::lock_guard<std::mutex> g(_stsMu);
    if (ok)
        _pathQualitys = list;
    else
        _pathQualitys.clear();
}

Common::PathQualityVec ZizConf::getPathQualitys() const
{
    std::lock_guard<std::mutex> g(_stsMu);
    return _pathQualitys;
}

} // namespace Pirol
