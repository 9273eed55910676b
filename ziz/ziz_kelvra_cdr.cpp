// The conference call-detail record (ziz/ziz_kelvra_cdr.h).
#include "ziz/ziz_kelvra_cdr.h"

#include <string.h>

#include <limits>

#include "arc/Client/arc.h"
#include "util/zjson.h"
#include "ziz/ziz_kelvra_cdr_const.h"
#include "ziz/ziz_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"

namespace Pirol {

namespace {

using Common::String;
using Common::StrStrMap;

// Wall-clock milliseconds from the OS layer's epoch slot (which tests drive), else the platform's.
int64_t wallMs()
{
    // Without a slot function, or when it returns non-zero, the platform clock answers below.
    // Nanoseconds are cut, not rounded: 1700 s and 250999999 ns give 1700250.
    if (auto fn = zosdep::slot<PFN_ZOSOSDEP_GETEPOCHTIME>(ZOS_OSDEP_GET_EPOCH_TIME)) {
        ST_ZOS_EPOCH_TIME e{};
        if (fn(&e) == 0)
            return e.llSec * 1000 + e.llNsec / 1000000;
    }
    return Common::getCurTimeMs();
}

int64_t wallSeconds()
{
    const int64_t ms = wallMs();
    // Rounds down for times before the epoch as well, where plain division would round towards
    // zero: -1 ms gives (-1 - 999) / 1000 = -1, and -1001 ms gives -2.
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

String attrOr(const StrStrMap &attrs, const char *key, const char *dflt)
{
    // The default stands in for a missing key only; a key that is present with an empty text comes
    // back empty.
    auto it = attrs.find(key);
    return it == attrs.end() ? String(dflt) : it->second;
}

int64_t numberOf(ZJSON *node)
{
    // Starts at 0, so a node from which no number is stored counts as 0.
    int64_t v = 0;
    Zjson_ValueGetNumberX(node, &v);
    return v;
}

// Dimensions are 32-bit: out-of-range values saturate, so the 64-bit product cannot overflow.
int64_t dimensionOf(ZJSON *node)
{
    // A width of 3000000000 becomes 2147483647. Two such limits multiply to about 4.6e18, which
    // still fits the signed 64-bit product taken in parseSingleUserData.
    const int64_t v = numberOf(node);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return v;
}

// Reads the next link after f has run, so f must not remove or delete the child it is given.
template <typename F> void forEachChild(ZJSON *node, F f)
{
    for (ZJSON_LINK *k = ZJSON_LIST_FIRST(&node->u.stChilds); k; k = k->pstNext)
        if (k->pstOwner)
            f(k->pstOwner);
}

// Inclusive upper pixel bounds in ascending order, one fewer than the classes because the last
// class has no bound. The scan in resolutionClass takes the first bound that fits, so the order
// matters: 640 x 360 = 230400 passes 153600 and stops at 288000, index 3.
constexpr int64_t kClassTop[ZizConfCdr::kClasses - 1] = {18816,  51072,   153600,  288000,
                                                          633600, 1497600, 2880000, 5990400};
// Shares its index with kClassTop and with the video and screen counters; a class added or moved
// must change in all of them together.
constexpr const char *kClassNames[ZizConfCdr::kClasses] = {"st_90p",  "st_144p",  "st_240p", "st_360p", "st_480p",
                                                           "st_720p", "st_1080p", "st_2k",   "st_4k"};

bool addString(ZJSON *obj, const char *name, const String &value)
{
    int len = 0;
    const char *p = value.c_str(len);
    return Zjson_ObjectAdd(obj, name, Zjson_CreateStringX(p, static_cast<uint32_t>(len))) == 0;
}

bool addNumber(ZJSON *obj, const char *name, int64_t value)
{
    return Zjson_ObjectAdd(obj, name, Zjson_CreateNumberX(value)) == 0;
}

// {"kind": kind, then "<class name>": counter for each non-zero counter}; null when all are 0.
ZJSON *classDetail(const char *kind, const uint32_t (&counters)[ZizConfCdr::kClasses])
{
    // A group without any counts gives null, so buildLog leaves it out of "detail" altogether.
    // With only counters[3] = 10 and kind "video" the result is {"kind":"video","st_360p":10}.
    bool any = false;
    for (uint32_t c : counters)
        any = any || c != 0;
    if (!any)
        return nullptr;
    ZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    Zjson_ObjectAdd(o, "kind", Zjson_CreateString(kind));
    for (int i = 0; i < ZizConfCdr::kClasses; ++i)
        if (counters[i])
            addNumber(o, kClassNames[i], counters[i]);
    return o;
}

} // namespace

// A product of 0 or less means that no picture was reported, and -1 tells the caller to count
// nothing. The bounds belong to the lower class: 18816 pixels give 0, 18817 give 1, and anything
// above 5990400 gives 8.
int ZizConfCdr::resolutionClass(int64_t pixels)
{
    if (pixels <= 0)
        return -1;
    for (int i = 0; i < kClasses - 1; ++i)
        if (pixels <= kClassTop[i])
            return i;
    return kClasses - 1;
}

const char *ZizConfCdr::className(int cls) { return cls >= 0 && cls < kClasses ? kClassNames[cls] : nullptr; }

// The start time is fixed here, so it is the moment the record was created and not that of the
// first parse.
ZizConfCdr::ZizConfCdr() : _startTime(wallSeconds()) {}

int ZizConfCdr::parse(const StrStrMap &attrs, bool final)
{
    // Follows the latest call: a non-final parse after a final one sets it back to 0, while
    // _endTime keeps its value.
    _callEnd = final ? 1 : 0;
    if (final)
        _endTime = wallSeconds();
    // Done before the JSON is looked at, so the header fields are current even when this function
    // returns 1.
    parseHeadData(attrs);
    auto it = attrs.find("PlonData");
    if (it == attrs.end()) {
        ZIZ_LOGE("No JsData.");
        return 1;
    }
    int len = 0;
    const char *text = it->second.c_str(len);
    // An empty text is not handed to the parser. A text that parses to something other than an
    // object still yields a tree, which has to be deleted on the error path too.
    ZJSON *json = len > 0 ? Zjson_Parse(nullptr, text, static_cast<uint32_t>(len)) : nullptr;
    if (!json || json->ucType != ZJSON_OBJECT) {
        if (json)
            Zjson_Delete(json);
        ZIZ_LOGE("Plon data not json format string.");
        return 1;
    }
    parseUserData(json);
    // The tree goes away here, so the user records must not keep pointers into it.
    Zjson_Delete(json);
    return 0;
}

void ZizConfCdr::parseHeadData(const StrStrMap &attrs)
{
    // Each call overwrites all four texts, so an attribute missing this time clears the earlier
    // value. The relay state falls back to "none" instead, which keeps "through_zuv" in the
    // output.
    _appVersion = attrOr(attrs, "Version", "");
    _callId = attrOr(attrs, "RoomId", "");
    _clientId = attrOr(attrs, "AccountId", "");
    _relayState = attrOr(attrs, "ThroughZuv", "none");
}

void ZizConfCdr::parseUserData(ZJSON *json)
{
    if (!json || json->ucType != ZJSON_OBJECT)
        return;
    // The top-level object doubles as the local user's counters. Records are keyed by id alone, so
    // an actor below with the same id would share this record and set its direction to 0.
    if (UserCallRecord *own = getUserCallRecord(Zjson_ObjectGetString(json, "cb_account_id"))) {
        own->direction = 1;
        parseSingleUserData(*own, json);
    }
    ZJSON *actors = Zjson_ObjectGet(json, "recv_actor");
    if (!actors || actors->ucType != ZJSON_ARRAY)
        return;
    forEachChild(actors, [&](ZJSON *actor) {
        if (actor->ucType != ZJSON_OBJECT)
            return;
        if (UserCallRecord *r = getUserCallRecord(Zjson_ObjectGetString(actor, "cb_account_id"))) {
            r->direction = 0;
            parseSingleUserData(*r, actor);
        }
    });
}

void ZizConfCdr::parseSingleUserData(UserCallRecord &record, ZJSON *json)
{
    // The bit rate describes the latest parse and starts over, while the audio, video and screen
    // counters keep growing from call to call.
    record.bitrate = 0;
    if (!json || json->ucType != ZJSON_OBJECT)
        return;
    // Width and height are separate members in no fixed order, so they are held until all children
    // are seen. If one is missing it stays 0, the product is 0 and nothing is counted.
    int64_t vw = 0, vh = 0, sw = 0, sh = 0;
    forEachChild(json, [&](ZJSON *m) {
        // Six characters are the three of the prefix plus the shortest tail, as in "cr_v_w"; the
        // check also keeps the prefix reads within the name.
        const ZJSON_STR &name = m->stName;
        // The "cs_" (sent) and "cr_" (received) twins are read alike: compare past the prefix.
        if (name.iLen < 6 || name.pcData[0] != 'c' || (name.pcData[1] != 's' && name.pcData[1] != 'r') ||
            name.pcData[2] != '_')
            return;
        // The length must match exactly, so "cs_a_br" (4 + 3 characters) is taken and a longer
        // name starting the same way is not.
        auto is = [&](const char *tail) {
            const size_t n = strlen(tail);
            return name.iLen == n + 3 && memcmp(name.pcData + 3, tail, n) == 0;
        };
        // The member's presence is what counts as audio, whatever its value; video and screen need
        // a positive pixel count.
        if (is("a_br")) {
            record.bitrate += static_cast<uint32_t>(numberOf(m));
            record.audio += 5;
            _audioTotal += 5;
        } else if (is("v_br") || is("s_br")) {
            record.bitrate += static_cast<uint32_t>(numberOf(m));
        } else if (is("v_w")) {
            vw = dimensionOf(m);
        } else if (is("v_h")) {
            vh = dimensionOf(m);
        } else if (is("s_w")) {
            sw = dimensionOf(m);
        } else if (is("s_h")) {
            sh = dimensionOf(m);
        }
    });
    // 1280 x 720 = 921600 is class 5, so video[5] of the user and _videoTotals[5] both grow by 5.
    // The two must move together, since buildLog writes the totals and the users' details
    // separately.
    const int v = resolutionClass(vw * vh);
    if (v >= 0) {
        record.video[v] += 5;
        _videoTotals[v] += 5;
    }
    const int s = resolutionClass(sw * sh);
    if (s >= 0) {
        record.screen[s] += 5;
        _screenTotals[s] += 5;
    }
}

UserCallRecord *ZizConfCdr::getUserCallRecord(const char *accountId)
{
    // An empty id names no user: its record would be nobody's.
    if (!accountId || !*accountId)
        return nullptr;
    // Map nodes do not move, so the pointer stays valid while other users are added.
    return &_users[String(accountId)];
}

char *ZizConfCdr::buildLog()
{
    ZJSON *root = Zjson_CreateObject();
    if (!root)
        return nullptr;
    Zjson_ObjectAdd(root, "$schema", Zjson_CreateString(kZizCdrSchemaUrl));
    Zjson_ObjectAdd(root, "schema_version", Zjson_CreateString(kZizCdrSchemaVersion));
    if (!_appVersion.empty())
        addString(root, "app_version", _appVersion);
    if (!_callId.empty())
        addString(root, "call_id", _callId);
    if (!_clientId.empty())
        addString(root, "client_id", _clientId);
    if (!_relayState.empty())
        addString(root, "through_zuv", _relayState);
    Zjson_ObjectAdd(root, "call_end", Zjson_CreateBool(_callEnd ? 1 : 0));
    addNumber(root, "start_time", _startTime);
    // Stays 0 until a final parse, so records of a running conference have no "end_time".
    if (_endTime > 0)
        addNumber(root, "end_time", _endTime);
    // In milliseconds, unlike "start_time" and "end_time", which are in seconds.
    addNumber(root, "timestamp", wallMs());
    if (_audioTotal)
        addNumber(root, "st_audio", _audioTotal);
    for (int i = 0; i < kClasses; ++i) {
        // Widened before adding, since two 32-bit counters can exceed 32 bits: 3000000000 +
        // 2000000000 would wrap.
        const uint64_t sum = uint64_t{_videoTotals[i]} + _screenTotals[i];
        if (sum)
            addNumber(root, kClassNames[i], static_cast<int64_t>(sum));
    }
    ZJSON *logs = Zjson_CreateArray();
    if (!logs) {
        ZIZ_LOGE("ZizConfCdr::buildLog create Logs array failed");
        Zjson_Delete(root);
        return nullptr;
    }
    // Advances for finished entries only, so a user skipped for lack of memory leaves no gap in
    // the array.
    uint32_t index = 0;
    for (auto &[id, r] : _users) {
        ZJSON *log = Zjson_CreateObject();
        ZJSON *detail = Zjson_CreateArray();
        if (!log || !detail) {
            if (log)
                Zjson_Delete(log);
            if (detail)
                Zjson_Delete(detail);
            continue;
        }
        addString(log, "usr_id", id);
        Zjson_ObjectAdd(log, "direction", Zjson_CreateString(r.direction == 1 ? "out" : "in"));
        addNumber(log, "bitrate", r.bitrate);
        // The next free position in "detail": without audio, the video group takes 0.
        uint32_t d = 0;
        if (r.audio) {
            ZJSON *a = Zjson_CreateObject();
            if (a) {
                Zjson_ObjectAdd(a, "kind", Zjson_CreateString("audio"));
                addNumber(a, "st_audio", r.audio);
                Zjson_ArrayAdd(detail, d++, a);
            }
        }
        if (ZJSON *video = classDetail("video", r.video))
            Zjson_ArrayAdd(detail, d++, video);
        if (ZJSON *screen = classDetail("screen_sharing", r.screen))
            Zjson_ArrayAdd(detail, d++, screen);
        Zjson_ObjectAdd(log, "detail", detail);
        Zjson_ArrayAdd(logs, index++, log);
    }
    Zjson_ObjectAdd(root, "logs", logs);
    // The text is separate from the tree, which is deleted before returning; the users' entries go
    // with root because they were attached to it.
    char *text = Zjson_PrintSysStr(root, ZJSON_PRINT_COMPACT);
    Zjson_Delete(root);
    return text;
}

void ZizConfCdr::upload()
{
    // Uploading resets nothing, so the next upload repeats these counts plus whatever was parsed
    // since. The text belongs to this function and is freed on its way out.
    char *text = buildLog();
    if (!text)
        return;
    ZIZ_LOGI("ZizConfCdr::uploadCallrecordData <%s>", text);
    Arc_AcSubmitLog(text, 0);
    Zos_SysStrFree(text);
}

} // namespace Pirol
