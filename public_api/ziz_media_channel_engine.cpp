/*
 * Turns the public conference parameters into calls of the C conference layer, made through
 * calls_, a table of function pointers given to the constructor. The methods share a pattern: a
 * null parameter reads as a default one, missing texts become null pointers, larger sets of values
 * become a JSON object, and a C result of 0 becomes success. Joins answer with a conference id
 * instead, sorted out by joinAnswer(). The shared object also registers with ZizEngine as an init
 * hook, so that its options are set just before the client starts.
 */
#include "public_api/ziz_media_channel_engine.h"

#include "public_api/wexo_json.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_utils.h"
#include "util/zjson.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_sgw.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace wexo::api {

namespace bridge_detail {

void toStderr(const char *line)
{
    fprintf(stderr, "%s\n", line);
}

// The pointer belongs to the text passed in. Callers therefore keep a computed text in a named
// variable, as confSetRole() does with uri; a temporary would be gone before a later use.
const char *cText(const WexoText &t)
{
    return t ? t->c_str() : nullptr;
}

bool isBlank(const WexoText &t)
{
    return !t || t->empty();
}

void addText(ZJSON *o, const char *name, const std::string &text)
{
    Zjson_ObjectAdd(o, name, Zjson_CreateStringX(text.data(), static_cast<uint32_t>(text.size())));
}

void addNumber(ZJSON *o, const char *name, int64_t n)
{
    Zjson_ObjectAdd(o, name, Zjson_CreateNumberX(n));
}

// Takes over the tree and deletes it on return, so o must not be used after the call.
// screenShare() counts the members first for that reason.
std::string printJson(ZJSON *o)
{
    JsonObj owned(o);
    return WexoJson::objToJson(owned.get());
}

// A JSON object written member by member, as WexoJson prints the same tree;
// the spans of the secret values are kept for the copy that masks them.
class ObjectWriter {
public:
    void number(const char *name, int64_t v)
    {
        key(name);
        // The longest 64-bit value is a sign and 19 digits, 20 characters, so to_chars cannot run
        // out of room.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        out_.append(buf, size_t(r.ptr - buf));
    }
    void text(const char *name, std::string_view v, bool secret = false)
    {
        key(name);
        // Taken after the key is written, so the span covers the value with its quotes and nothing
        // of the name. That is why finish() writes the mask with quotes of its own.
        const size_t at = out_.size();
        if (!WexoJson::appendString(out_, v))
            ok_ = false;
        else if (secret && secrets_ < 2)
            spans_[secrets_++] = {at, out_.size()};
    }
    void flag(const char *name)
    {
        key(name);
        out_ += "true";
    }
    // The object ("" when a text was not UTF-8, as WexoJson answers); with
    // `masked`, also the copy after `prefix` with each secret value as "***".
    std::string finish(std::string *masked, const char *prefix)
    {
        // The opening brace comes from key(), so at least one member must have been written
        // before; writeJoin() starts with the capacity, which it writes unconditionally.
        out_ += '}';
        if (!ok_)
            out_.clear();
        if (masked) {
            masked->assign(prefix);
            size_t from = 0;
            // Copies the text between the secrets and puts the mask in place of each. For
            // {"a":1,"p":"xy"} the span is 11 to 15: characters 0 to 10 are copied, then the mask,
            // then the closing brace. The test of ok_ matters: after a bad text out_ is empty, and
            // spans that point past its end would make append throw.
            for (int i = 0; ok_ && i < secrets_; ++i) {
                masked->append(out_, from, spans_[i].first - from);
                *masked += "\"***\"";
                from = spans_[i].second;
            }
            masked->append(out_, from, std::string::npos);
        }
        // The text is moved out of the member, so a writer can be finished only once.
        return std::move(out_);
    }

private:
    void key(const char *name)
    {
        // Empty output means this is the first member, which opens the object; later ones are set
        // off by a comma.
        out_ += out_.empty() ? '{' : ',';
        out_ += '"';
        out_ += name; // the keys are plain ASCII
        out_ += "\":";
    }
    std::string out_;
    bool ok_ = true;
    // Two places, for the password and the token. A third secret would not be recorded and would
    // show in the masked copy, so this array and the limit in text() must grow together.
    std::pair<size_t, size_t> spans_[2];
    int secrets_ = 0;
};

// What a nil join parameter reads: every field 0, NO or nil.
WexoConfJoinParam nilJoin()
{
    // These zeros replace the type's own defaults. For the heartbeat it makes a difference:
    // writeJoin() leaves out -1 but writes 0, so a null parameter sends both heartbeat keys.
    WexoConfJoinParam p;
    p.timeout = 0;
    p.capacity = 0;
    p.heartbeatTime = 0;
    p.heartbeatTimeout = 0;
    return p;
}

template <typename T> const T &orNil(const T *param)
{
    // One constant object per type, shared by all calls. confSendCmd() writes into its parameter
    // and so uses a local object instead.
    static const T nil{};
    return param ? *param : nil;
}

const char *kPasswordKey = "ZizConfPasswordKey";
const char *kTokenKey = "ZizConfChannelTokenKey";
const char *kConsoleHead = " WexoJson  ";

} // namespace bridge_detail

using namespace bridge_detail;

const ZizConfCalls &ZizConfCalls::real()
{
    // The values are assigned by position, so this list must follow the member order of
    // ZizConfCalls. Two entries with the same signature could change places without a compile
    // error.
    static const ZizConfCalls calls = {
        Ziz_ConfQueryRoom,
        Ziz_ConfJoinRoom,
        Ziz_ConfJoin,
        Ziz_ConfLeave,
        Ziz_ConfCancelReservation,
        Ziz_ConfStartSend,
        Ziz_ConfStopSend,
        Ziz_ConfCommand,
        Ziz_ConfSetVideoCapture,
        Ziz_ConfSubscribeAudio,
        Ziz_ConfSetMicMute,
        Ziz_ConfStartCdn,
        Ziz_ConfStopCdn,
        Ziz_ConfSetScreenCapture,
        Ziz_ConfSetScreenUser,
        Ziz_ConfSetAdaptiveAspect,
        Ziz_ConfSubscribeUserAudio,
        Ziz_ConfSetRole,
        Ziz_ConfSetState,
        Ziz_ConfKickUser,
        Ziz_ConfGetStatistics,
        Ziz_ConfSendText,
        Ziz_ConfSetProp,
        Ziz_SgwDeliSipInviteX,
        Ziz_UserFormUri,
        Ziz_UeDbSetChannelUid,
        Ziz_ConfDbSetStsEnable,
        Ziz_ConfDbSetMtuSize,
        toStderr,
    };
    return calls;
}

ZizMediaChannelEngine::ZizMediaChannelEngine(const ZizConfCalls &calls) : calls_(calls) {}

ZizMediaChannelEngine &ZizMediaChannelEngine::shared()
{
    // Lives as long as the process: the engine keeps it in its init callbacks.
    static ZizMediaChannelEngine *bridge = [] {
        // Runs once, at the first call of shared(). A ZizEngine::login() made before that call
        // starts the client without this hook.
        auto *b = new ZizMediaChannelEngine;
        ZizEngine::shared().addInitCallback(b);
        return b;
    }();
    return *bridge;
}

// fetch_add returns the old value, hence the added 1. After 2147483647 comes -2147483648, since
// the sum is made in unsigned, where overflow is defined. The counter is separate from
// ZizEngine's, so the two can give out equal numbers.
int ZizMediaChannelEngine::genCookie()
{
    // Wraps like the 32-bit counter it is.
    return static_cast<int>(static_cast<unsigned>(cookie_.fetch_add(1, std::memory_order_relaxed)) + 1u);
}

std::string ZizMediaChannelEngine::userIdToUserUri(const std::string &userId) const
{
    const char *uri = calls_.userFormUri(3, userId.c_str());
    return uri ? std::string(uri) : userId;
}

void ZizMediaChannelEngine::beforeCliStart(bool statisticsEnabled)
{
    // Without statistics the MTU size is left alone as well, not just the statistics switch.
    if (!statisticsEnabled)
        return;
    calls_.confDbSetStsEnable(1);
    calls_.confDbSetMtuSize(kMtuSize);
}

// The bits 1 and 2 are set in every case. With customState 16, audio and video the result is 16 |
// 3 | 8 | 4 = 31.
int32_t ZizMediaChannelEngine::joinState(const WexoConfJoinParam &p)
{
    // OR, not a sum: custom bits never carry into the media bits.
    return p.customState | 3 | (p.localAudio ? 8 : 0) | (p.localVideo ? 4 : 0);
}

// Capacity, quality, role, frame rate and state are written in every case. The others are left out
// when they say nothing: missing texts, a heartbeat of -1, a ratio or bitrate of 0. An empty
// password or token still counts as given and is written, while an empty resolution text is not.
std::string ZizMediaChannelEngine::writeJoin(const WexoConfJoinParam &p, std::string *masked, const char *prefix)
{
    ObjectWriter w;
    w.number("ZizConfCapacityKey", p.capacity);
    if (p.password)
        w.text(kPasswordKey, *p.password, true);
    w.number("ZizConfQualityGradeKey", p.maxResolution);
    if (p.webCastingUri)
        w.text("ZizConfWebCastingUriKey", *p.webCastingUri);
    if (p.smoothMode)
        w.flag("ZizConfSmoothModeKey");
    if (p.heartbeatTime != -1)
        w.number("ZizConfHbTimeKey", p.heartbeatTime);
    if (p.heartbeatTimeout != -1)
        w.number("ZizConfHbTimeoutKey", p.heartbeatTimeout);
    w.number("ZizConfRoleKey", joinRole(p));
    w.number("ZizConfFpsKey", p.frameRate);
    // confUpdateCustomProperty() sends the same key in the same Base64 form, so the two must
    // change together.
    if (p.customProperty)
        w.text("ZizConfDataKey", WexoUtils::base64EncodeString(*p.customProperty));
    if (!isBlank(p.resolutionInfo))
        w.text("ZizConfResolutionInfoKey", *p.resolutionInfo);
    if (p.imageRatio != 0) {
        // The ratio goes out as a text with two decimals: 1.7778 becomes "1.78". If snprintf
        // fails, the text is empty.
        char ratio[64];
        const int n = snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(p.imageRatio));
        w.text("ZizConfImageRatioKey", std::string_view(ratio, n > 0 ? size_t(n) : 0));
    }
    if (p.defaultBitrate != 0)
        w.number("ZizConfDefaultBitrateKey", p.defaultBitrate);
    if (p.token)
        w.text(kTokenKey, *p.token, true);
    w.number("ZizConfStateKey", joinState(p));
    return w.finish(masked, prefix);
}

std::string ZizMediaChannelEngine::joinJson(const WexoConfJoinParam &param, bool masked)
{
    // Filled only when the masked form is wanted. If a text is not UTF-8, both forms come back as
    // "".
    std::string shown;
    std::string json = writeJoin(param, masked ? &shown : nullptr, "");
    return masked ? shown : json;
}

// The C join calls return an id or one of three reserved values in the same 32 bits. A reserved
// value goes into the error field with succ false; any other number is the conference id.
WexoResult ZizMediaChannelEngine::joinAnswer(uint32_t id) const
{
    if (id == kJoinFailed || id == kJoinLeaving || id == kJoinJoining)
        return WexoResult::initCookieError(false, 0, static_cast<int>(id));
    return WexoResult::initLongValue(true, id);
}

WexoResult ZizMediaChannelEngine::queryConf(const WexoConfQueryParam *param)
{
    const WexoConfQueryParam &p = orNil(param);
    const int cookie = genCookie();
    const int r = calls_.confQueryRoom(0, cText(p.channelId), static_cast<unsigned>(cookie));
    return WexoResult::initCookieError(r == 0, cookie, 0);
}

WexoResult ZizMediaChannelEngine::joinConf(const WexoConfJoinParam *param)
{
    static const WexoConfJoinParam nil = nilJoin();
    const WexoConfJoinParam &p = param ? *param : nil;
    // The step through unsigned keeps a wrapped, negative cookie within 32 bits: -1 becomes
    // 4294967295 and is not sign-extended in a 64-bit long.
    const unsigned long cookie = static_cast<unsigned>(genCookie());
    // In this mode channelId takes the place where joinConfEx() passes its confUri. Password and
    // role go as arguments, and the JSON holds only the state and the display name.
    if (p.joinUriMode) {
        ZJSON *o = Zjson_CreateObject();
        addNumber(o, "ZizConfStateKey", joinState(p));
        if (p.displayName)
            addText(o, "ZizConfDisplayNameKey", *p.displayName);
        const std::string json = printJson(o);
        return joinAnswer(calls_.confJoin(cText(p.channelId), cookie, cText(p.password),
                                          static_cast<unsigned>(joinRole(p)), json.c_str()));
    }
    std::string shown;
    const std::string json = writeJoin(p, &shown, kConsoleHead);
    // Tested before the C layer is called, so a refused text changes nothing there; only a cookie
    // has been used up.
    if (json.empty()) {
        // Only a text that is not UTF-8 gives no object.
        WexoLog::error(kTag, "joinConf a parameter text is not UTF-8");
        return joinAnswer(kJoinFailed);
    }
    calls_.ueDbSetChannelUid(cText(p.displayName));
    // The console and the log get only the masked copy; json, with the real password and token,
    // goes to the join call alone.
    calls_.console(shown.c_str());
    // Skips the console prefix, so that one masked copy serves both outputs.
    WexoLog::info(kTag, "joinConf %s", shown.c_str() + strlen(kConsoleHead));
    return joinAnswer(calls_.confJoinRoom(static_cast<unsigned>(p.regionId), cText(p.channelId), cookie,
                                          cText(p.displayName), 1, json.c_str()));
}

WexoResult ZizMediaChannelEngine::joinConfEx(const WexoConfJoinExParam *param)
{
    const WexoConfJoinExParam &p = orNil(param);
    const unsigned long cookie = static_cast<unsigned>(genCookie());
    ZJSON *o = Zjson_CreateObject();
    // 3 is what joinState() gives without media or custom bits, so this join asks for neither
    // audio (8) nor video (4).
    addNumber(o, "ZizConfStateKey", 3);
    if (p.displayName)
        addText(o, "ZizConfDisplayNameKey", *p.displayName);
    const std::string json = printJson(o);
    // The three lowest role bits are set whatever the caller gives: role 0 becomes 7 and role 8
    // becomes 15.
    return joinAnswer(calls_.confJoin(cText(p.confUri), cookie, cText(p.password), static_cast<unsigned>(p.role | 7),
                                      json.c_str()));
}

// Type 0 leaves the conference and type 1 cancels a reservation. Any other type calls nothing and
// answers success, unlike confMedia(), which refuses unknown types.
WexoResult ZizMediaChannelEngine::leaveConf(const WexoConfLeaveParam *param)
{
    const WexoConfLeaveParam &p = orNil(param);
    const auto id = static_cast<unsigned>(p.confId);
    if (p.type == 0)
        return WexoResult::init(calls_.confLeave(id) == 0);
    if (p.type == 1)
        return WexoResult::init(calls_.confCancelReservation(0, p.confId) == 0);
    return WexoResult::init(true);
}

WexoResult ZizMediaChannelEngine::confMedia(const WexoConfMediaParam *param)
{
    const WexoConfMediaParam &p = orNil(param);
    const auto id = static_cast<unsigned>(p.confId);
    // Captures by reference, which is fine because it is called only within this method.
    auto send = [&](unsigned media) {
        return p.on ? calls_.confStartSend(id, media) : calls_.confStopSend(id, media);
    };
    // Starts as a failure, so a case that sets no result does not count as success.
    int r = 1;
    switch (p.type) {
    // The C layer's media options are the member state bits (8 audio, 4 video);
    // 1, 2 and 3 are refused there as invalid options.
    case 0: r = send(8); break;
    case 1: r = send(4); break;
    // 12 is 8 | 4, audio and video in one call.
    case 2: r = send(12); break;
    case 3: {
        ZJSON *o = Zjson_CreateObject();
        if (p.uri)
            addText(o, "ZizConfUserUriKey", *p.uri);
        addNumber(o, "ZizConfPictureHeightKey", p.pictureHeight);
        addNumber(o, "ZizConfPictureWidthKey", p.pictureWidth);
        // The printed text is a temporary that lives until the end of this statement, so its
        // pointer is good for the call itself but not beyond it.
        r = calls_.confCommand(id, "ZizConfCmdRequestVideoX", printJson(o).c_str());
        break;
    }
    case 4: r = calls_.confSetVideoCapture(id, cText(p.camera)); break;
    case 5: r = calls_.confSubscribeAudio(id, p.on ? 1 : 0); break;
    case 6: r = calls_.confSetMicMute(id, p.on ? 1 : 0); break;
    case 7: r = p.on ? calls_.confStartCdn(id) : calls_.confStopCdn(id); break;
    case 8:
        r = calls_.confCommand(id, p.on ? "ZizConfCmdReplayStartRecord" : "ZizConfCmdReplayStopRecord",
                               cText(p.recordParam));
        break;
    // Sharing a screen takes two C calls and builds its own result, so it does not pass through r.
    case 9: return screenShare(p);
    case 10: r = calls_.confSetAdaptiveAspect(id, p.on ? 1 : 0, p.ratio); break;
    case 11: r = calls_.confSubscribeUserAudio(id, cText(p.userId), p.on ? 1 : 0); break;
    default: return WexoResult::init(false);
    }
    return WexoResult::init(r == 0);
}

// Switching on binds the capture source named by camera first and the sharing user second; if the
// first step fails, the second is not tried. Switching off clears the user and leaves the capture
// binding as it is.
WexoResult ZizMediaChannelEngine::screenShare(const WexoConfMediaParam &p)
{
    const auto id = static_cast<unsigned>(p.confId);
    if (!p.on)
        return WexoResult::init(calls_.confSetScreenUser(id, nullptr, nullptr) == 0);
    char line[512];
    const int bound = calls_.confSetScreenCapture(id, cText(p.camera));
    // A long camera name is cut to fit the 512 bytes; that shortens the printed line, not the
    // value used.
    snprintf(line, sizeof line, "confMedia bindScreenCapture result : %d %s", bound, p.camera ? p.camera->c_str() : "(null)");
    calls_.console(line);
    if (bound != 0)
        return WexoResult::init(false);
    ZJSON *o = Zjson_CreateObject();
    if (p.screenShareBitrate != 0)
        addNumber(o, "ZizConfScreenVideoBitrateKey", p.screenShareBitrate);
    if (p.screenShareFrameRate != 0)
        addNumber(o, "ZizConfScreenVideoFramerateKey", p.screenShareFrameRate);
    if (p.screenShareResolution != 0)
        addNumber(o, "ZizConfScreenVideoSizeKey", p.screenShareResolution);
    // Asked before printJson() deletes the object. With bitrate, frame rate and resolution all 0
    // there is no member, and the C call gets null instead of an empty object.
    const bool withParms = Zjson_ObjectSize(o) > 0;
    const std::string json = printJson(o);
    const int r = calls_.confSetScreenUser(id, cText(p.userId), withParms ? json.c_str() : nullptr);
    snprintf(line, sizeof line, withParms ? "confMedia binduser result : %d" : "confMedia binduser no param result : %d",
             r);
    calls_.console(line);
    return WexoResult::init(r == 0);
}

// A missing id stays missing, so the C call gets null and not a URI formed from an empty text.
WexoText ZizMediaChannelEngine::memberUri(const WexoText &userId) const
{
    return userId ? WexoText(userIdToUserUri(*userId)) : std::nullopt;
}

// The standard and the custom bits are joined into one mask and one value: masks 1 and 16 give 17,
// roles 1 and 16 likewise. uri is a local so that its pointer lasts through the call.
WexoResult ZizMediaChannelEngine::confSetRole(int64_t confId, const WexoText &userId, int32_t maskRole, int32_t role,
                                              int32_t maskCustomRole, int32_t customRole)
{
    const WexoText uri = memberUri(userId);
    return WexoResult::init(calls_.confSetRole(static_cast<unsigned>(confId), cText(uri),
                                               static_cast<unsigned>(maskRole | maskCustomRole),
                                               static_cast<unsigned>(role | customRole)) == 0);
}

// Joins the bits as confSetRole() does; here they are the member state bits, such as 8 for audio
// and 4 for video.
WexoResult ZizMediaChannelEngine::confSetState(int64_t confId, const WexoText &userId, int32_t maskState,
                                               int32_t state, int32_t maskCustomState, int32_t customState)
{
    const WexoText uri = memberUri(userId);
    return WexoResult::init(calls_.confSetState(static_cast<unsigned>(confId), cText(uri),
                                                static_cast<unsigned>(maskState | maskCustomState),
                                                static_cast<unsigned>(state | customState)) == 0);
}

WexoResult ZizMediaChannelEngine::confKick(int64_t confId, const WexoText &userId)
{
    const WexoText uri = memberUri(userId);
    return WexoResult::init(calls_.confKickUser(static_cast<unsigned>(confId), cText(uri)) == 0);
}

// Collects the statistics texts in one object and answers success even when none were available. A
// section without a text is left out, but "Participants" is there in any case, if need be as an
// empty array. The texts are stored as JSON strings, not as nested objects, so a reader has to
// parse them separately.
WexoResult ZizMediaChannelEngine::getConfStatistics(const WexoConfStatisticsParam *param)
{
    const WexoConfStatisticsParam &p = orNil(param);
    const auto id = static_cast<unsigned>(p.confId);
    ZJSON *o = Zjson_CreateObject();
    static const struct {
        const char *name, *key;
    } kSections[] = {
        {"ZizConfStsConfig", "Config"}, {"ZizConfStsNetwork", "Network"}, {"ZizConfStsTransport", "Transport"}};
    for (const auto &s : kSections)
        if (const char *text = calls_.confGetStatistics(id, s.name, nullptr))
            Zjson_ObjectAdd(o, s.key, Zjson_CreateString(text));
    ZJSON *list = Zjson_CreateArray();
    for (const std::string &user : p.partArray) {
        WexoLog::info(kTag, "getStatistics userid\xEF\xBC\x9A%s", user.c_str());
        if (const char *text = calls_.confGetStatistics(id, "ZizConfStsParticipant", user.c_str())) {
            WexoLog::info(kTag, "getStatistics %s", text);
            ZJSON *one = Zjson_CreateObject();
            // The user id itself is the member name, so user "bob" appears in the list as
            // {"bob":"..."}. A user without statistics gets no entry.
            Zjson_ObjectAdd(one, user.c_str(), Zjson_CreateString(text));
            Zjson_ArrayAdd(list, Zjson_ArraySize(list), one);
        }
    }
    Zjson_ObjectAdd(o, "Participants", list);
    return WexoResult::initStrValue(true, printJson(o));
}

WexoResult ZizMediaChannelEngine::sendConfMessage(const WexoConfMessageParam *param)
{
    const WexoConfMessageParam &p = orNil(param);
    // An empty recipient is treated like a missing one. The id is passed on as it is, not turned
    // into a URI.
    const char *to = isBlank(p.toUserID) ? nullptr : p.toUserID->c_str();
    return WexoResult::init(calls_.confSendText(static_cast<unsigned>(p.confId), to, cText(p.content)) == 0);
}

WexoResult ZizMediaChannelEngine::confInviteSipUser(const WexoConfInviteSipUserParam *param)
{
    const WexoConfInviteSipUserParam &p = orNil(param);
    const int cookie = genCookie();
    // The whole 64-bit number: "%d" of it cut numbers past 32 bits.
    const std::string number = std::to_string(p.channelNumber);
    // For the optional fields an empty text becomes null, while password and userId below keep an
    // empty text as "".
    auto given = [](const WexoText &t) { return isBlank(t) ? nullptr : t->c_str(); };
    const int r = calls_.sgwDeliSipInviteX(static_cast<unsigned>(cookie), number.c_str(), cText(p.password),
                                           cText(p.userId), given(p.callerNum), given(p.coreNetId), given(p.param));
    // The cookie is returned even when the call failed.
    return WexoResult::initCookieLongValue(r == 0, cookie, 0);
}

WexoResult ZizMediaChannelEngine::confSendCmd(WexoConfCmdParam *param)
{
    // A fresh local object and not orNil(), whose shared object is constant, because cmdName may
    // be rewritten below.
    WexoConfCmdParam nil;
    WexoConfCmdParam &p = param ? *param : nil;
    // A short name gets the prefix: "Foo" becomes "ZizConfCmdFoo". The new name is stored in the
    // caller's object; sending the same object again finds "Ziz" at the start and does not add the
    // prefix twice.
    if (p.cmdName && p.cmdName->rfind("Ziz", 0) != 0)
        p.cmdName = "ZizConfCmd" + *p.cmdName;
    return WexoResult::init(calls_.confCommand(static_cast<unsigned>(p.confId), cText(p.cmdName), cText(p.cmdParam)) ==
                            0);
}

WexoResult ZizMediaChannelEngine::confUpdateCustomProperty(const WexoConfCustomPropertyParam *param)
{
    const WexoConfCustomPropertyParam &p = orNil(param);
    WexoText value;
    // A missing property stays null, while an empty one is still encoded and passed as a text.
    if (p.customProperty)
        value = WexoUtils::base64EncodeString(*p.customProperty);
    const int r = calls_.confSetProp(static_cast<unsigned>(p.confId), "ZizConfDataKey", cText(value));
    return WexoResult::initCookieError(r == 0, 0, 0);
}

} // namespace wexo::api
