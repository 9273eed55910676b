// The conference-2 interface (ziz/ziz_conf2.h): the reservation map, the joins, the property
// accessors and the forwarders to the per-conference operations.
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf2_parse.h"

#include <string.h>

#include <string>

#include "client/media/tvm_api.h"
#include "util/zjson.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ziz_conf_cmd.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_sts.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"

// The statistics getters behind the Conf2 forwarders.
extern "C" {
// Declared by hand with C linkage, so the linker matches them by name alone: a change to the
// parameters or result of a definition must be repeated here, or the call goes wrong without an
// error. The two char * results are passed to toGab below, while the roles come back as a plain
// number.
unsigned int Ziz_ConfImplGetRoles(ZizConfId iConfId);
char *Ziz_ConfImplGetJsonStats(ZizConfId iConfId);
char *Ziz_ConfImplGetEventJsonStats(ZizConfId iConfId);
}

namespace conf2_api {

const ZizConfId kFail = ZIZ_CONF_ID_NONE;

// Leaves two traces of a refused join: the last error, holding the bare code, and an event made of
// both parts. A join without a room id, for example, sets "Ziz.InvId" and records
// "Ziz_Conf2Join.Ziz.InvId". The caller still has to log its line and return kFail itself.
void refuse(const char *fn, const char *err)
{
    Ziz_SetLastError(err);
    Zos_DiagEvent((std::string(fn) + "." + err).c_str());
}

// Treats null and "" alike; the null test comes first, so a null pointer is not read.
bool empty(const char *s) { return !s || !*s; }

// Each reservation key: a number, or a text with its default.
struct Field {
    const char *key;
    // Also picks the branch in Ziz_Conf2Parse: any non-null default, even "", makes the key a
    // text.
    const char *dft; // null: a number
};
// Two null entries are not numbers: "createUserIdentity" and "memberList" are recognised by name
// in Ziz_Conf2Parse. A default given to "memberList" would send it down the text branch, which is
// tested earlier, and its array would no longer be printed. A new plain number or text needs only
// a line here.
const Field kFields[] = {
    {"title", ""},
    {"mediaType", nullptr},
    {"createUserIdentity", nullptr},
    {"startTime", ""},
    {"keepDuration", nullptr},
    {"regularType", nullptr},
    {"isOpenedChairmanVideo", nullptr},
    {"isOpenedMemberVideo", nullptr},
    {"password", ""},
    {"memberCount", nullptr},
    {"isJoinConferenceBeforeChairman", nullptr},
    {"isSaveMedia", nullptr},
    {"isAllowMemberUnMute", nullptr},
    {"isAllMute", nullptr},
    {"isAllVideo", nullptr},
    {"defaultMemberRole", nullptr},
    {"ownerConfId", "0"},
    {"memberList", nullptr},
};

// Body of both joins, which differ in the names they report and in the start flag. The checks run
// in the order room, display name, region, and the first failure ends the call, so one refusal
// gives one log line, one last error and one refusal event.
ZizConfId conf2Join(const char *fn, const char *shortFn, unsigned int region, const char *room,
                    unsigned long cookie, const char *name, int video, const char *parms, int start)
{
    Zos_DiagEvent(fn);
    if (empty(room)) {
        ZIZ_LOGE("%s invalid room id.", shortFn);
        refuse(fn, "Ziz.InvId");
        return kFail;
    }
    // Counts bytes, not characters, so a name in a multi-byte encoding reaches the limit sooner:
    // 256 bytes pass, 257 are refused. A null name is accepted and handed on as null.
    if (name && strlen(name) > 256) {
        ZIZ_LOGE("%s invalid displayname.", fn);
        refuse(fn, "Ziz.InvParm");
        return kFail;
    }
    // Zero passes besides the two-digit regions: 0, 10 and 99 go on, while 9 and 100 are refused.
    // A negative number from the caller arrives as a huge unsigned value and fails the upper
    // bound.
    if (region != 0 && (region < 10 || region > 99)) {
        ZIZ_LOGE("%s invalid region id %d.", fn, static_cast<int>(region));
        refuse(fn, "Ziz.InvId");
        return kFail;
    }
    return Ziz_ConfImplJoinRoom(region, room, cookie, name, video, parms, 1, start);
}

// A getter's new text handed to the deferred release list.
const char *toGab(char *s)
{
    // From here the list owns the text, so it must be neither freed nor added again. A null result
    // is not listed and reaches the caller as null.
    if (s)
        Ziz_GabAddSysStr(s);
    return s;
}

} // namespace conf2_api
using namespace conf2_api;

// Writes every key of kFields into the map, whatever the JSON holds, so later readers find them
// all present. A null tree or one that is not an object is no error: it gives "" for "title", "0"
// for "mediaType", "0" for "ownerConfId" and "" for "memberList". Keys of the JSON that the table
// lacks are ignored, and the result is 0 in all cases.
int Ziz_Conf2Parse(Common::StrStrMap &m, tagZJSON *obj)
{
    // Reads in place: the tree's own copies of its texts would stay with the tree.
    const bool isObj = obj && Zjson_ValueGetType(obj) == ZJSON_OBJECT;
    for (const Field &f : kFields) {
        // Tested before the default, since its null default would otherwise make it a number. The
        // creator is the client's own identity; a value for this key in the JSON has no effect.
        if (strcmp(f.key, "createUserIdentity") == 0) {
            m[f.key] = Pirol::Ziz_ConfOwnIdentity().c_str();
        } else if (f.dft) {
            // The default replaces only a null from the getter: a missing "ownerConfId" becomes
            // "0", but one given as "" stays "".
            const char *s = isObj ? Zjson_ObjectGetString(obj, f.key) : nullptr;
            m[f.key] = s ? s : f.dft;
        } else if (strcmp(f.key, "memberList") == 0) {
            // The map holds texts only, so the member array is stored as its compact JSON, such as
            // ["a","b"]. A missing value, one that is not an array, or a failed print gives "".
            tagZJSON *v = isObj ? Zjson_ObjectGet(obj, f.key) : nullptr;
            std::string list;
            if (v && Zjson_ValueGetType(v) == ZJSON_ARRAY) {
                char *t = Zjson_PrintSysStr(v, ZJSON_PRINT_COMPACT);
                if (t)
                    list = t;
                // Copied already: nothing to hand to the app.
                Zos_SysStrFree(t);
            }
            m[f.key] = list.c_str();
        } else {
            tagZJSON *v = isObj ? Zjson_ObjectGet(obj, f.key) : nullptr;
            // Stays 0 when the key is missing or its value is not a JSON number, so a quoted "3"
            // is stored as "0".
            int64_t n = 0;
            // A non-zero result means the number could not be read; n is then set back to 0 so
            // that nothing half-written is stored.
            if (v && Zjson_ValueGetType(v) == ZJSON_NUMBER && Zjson_ValueGetNumberX(v, &n) != 0)
                n = 0;
            // The longest 64-bit value, -9223372036854775808, takes 20 characters and a
            // terminator, so 24 bytes are enough.
            char buf[24];
            snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
            m[f.key] = buf;
        }
    }
    return 0;
}

extern "C" {

// ------------------------------------------------------------------ joins and properties

ZizConfId Ziz_Conf2Start(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                         const char *pcDisplayName, int bVideo, const char *pcParms)
{
    return conf2Join("Ziz_Conf2Start", "Conf2Start", iRegion, pcRoomId, ulCookie, pcDisplayName, bVideo, pcParms, 1);
}

ZizConfId Ziz_Conf2Join(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                        const char *pcDisplayName, int bVideo, const char *pcParms)
{
    return conf2Join("Ziz_Conf2Join", "Conf2Join", iRegion, pcRoomId, ulCookie, pcDisplayName, bVideo, pcParms, 0);
}

namespace conf2_api {
// The one list behind both accessors, so a name added here becomes readable and writable together.
// The name must not be null, as strcmp reads it; both callers see to that first. The enclosing
// extern "C" gives it C linkage in spite of the namespace, so its name must not clash with another
// C function's.
bool sharedProp(const char *name)
{
    return strcmp(name, "ZizConfDataKey") == 0 || strcmp(name, "DSR.Uri") == 0 || strcmp(name, "DSR.PageId") == 0;
}
} // namespace conf2_api

// Picks the getter by name: three URIs have their own, the shared names read the settable
// properties, and any other name falls through to the general information getter. Each getter's
// text goes through toGab, so the caller may keep the pointer only until the list is released.
const char *Ziz_Conf2GetProp(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_Conf2GetProp");
    // A null name becomes "", which matches nothing below and ends at the general getter instead
    // of crashing strcmp.
    const char *name = pcName ? pcName : "";
    if (strcmp(name, "ZizConfUriKey") == 0)
        return toGab(Ziz_ConfImplGetUri(iConfId));
    if (strcmp(name, "ScreenURI") == 0)
        return toGab(Ziz_ConfImplGetScreenUri(iConfId));
    if (strcmp(name, "DeliveryURI") == 0)
        return toGab(Ziz_ConfImplGetDeliveryUri(iConfId));
    if (sharedProp(name))
        return toGab(Ziz_ConfImplGetProp(iConfId, name));
    return toGab(Ziz_ConfImplGetInfo(iConfId, name));
}

int Ziz_Conf2SetProp(ZizConfId iConfId, const char *pcName, const char *pcValue)
{
    Zos_DiagEvent("Ziz_Conf2SetProp");
    // Must precede sharedProp, which cannot take null.
    if (empty(pcName)) {
        ZIZ_LOGE("Conf2SetProp no name.");
        Zos_DiagEvent("Ziz_Conf2SetProp.Ziz.InvParm");
        return 1;
    }
    // Narrower than reading: "ScreenURI", for instance, can be fetched with Ziz_Conf2GetProp but
    // is refused here. The value is not checked and may reach the operation as null.
    if (!sharedProp(pcName)) {
        ZIZ_LOGE("Conf2SetProp unknown <%s>.", pcName);
        return 1;
    }
    return Ziz_ConfImplSetProp(iConfId, pcName, pcValue);
}

// ------------------------------------------------------------------ forwarders

// A refusal of an empty text: the line, 1.
#define CONF2_NEED(cond, ...)      \
    do {                           \
        if (cond) {                \
            ZIZ_LOGE(__VA_ARGS__); \
            return 1;              \
        }                          \
    } while (0)

int Ziz_Conf2Leave(ZizConfId iConfId)
{
    // Recorded without the "Ziz_" prefix, as is Conf2Leave2; a search of the events for the full
    // function name will not find these two.
    Zos_DiagEvent("Conf2Leave");
    return Ziz_ConfImplLeave(iConfId);
}

int Ziz_Conf2Leave2(ZizConfId iConfId)
{
    Zos_DiagEvent("Conf2Leave2");
    return Ziz_ConfImplLeave2(iConfId);
}

int Ziz_Conf2KickUsers(ZizConfId iConfId, const char *pcMembers)
{
    // The macro hides a return: when its condition holds, the function ends here with 1 and the
    // operation is not called. That is why it fits only functions returning int.
    CONF2_NEED(empty(pcMembers), "Conf2KickUsers null members.");
    return Ziz_ConfImplKickOffX(iConfId, pcMembers);
}

int Ziz_Conf2Delay(unsigned long ulCookie, ZizConfId iConfId, int iValue)
{
    return Ziz_ConfImplDelayX(ulCookie, iConfId, iValue);
}

int Ziz_Conf2Lock(unsigned long ulCookie, ZizConfId iConfId, int iValue)
{
    return Ziz_ConfImplLockX(ulCookie, iConfId, iValue);
}

int Ziz_Conf2MuteUsers(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers)
{
    CONF2_NEED(empty(pcMembers), "Conf2MuteUsers null member.");
    return Ziz_ConfImplMuteX(ulCookie, iConfId, iValue, pcMembers);
}

int Ziz_Conf2Invite(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers)
{
    CONF2_NEED(empty(pcMembers), "Conf2Invite null member.");
    return Ziz_ConfImplInvite2(ulCookie, iConfId, pcMembers);
}

int Ziz_Conf2InviteX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers)
{
    // Refuses null alone, so an empty member text is passed on, unlike in Ziz_Conf2Invite, which
    // refuses both.
    CONF2_NEED(!pcMembers, "InviteX invalid members.");
    return Ziz_ConfImplInviteX(ulCookie, iConfId, pcMembers);
}

int Ziz_Conf2ChangeChairman(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri)
{
    CONF2_NEED(empty(pcUri), "Conf2ChangeChairman null chairman uri.");
    return Ziz_ConfImplChangeChairmanX(ulCookie, iConfId, pcUri);
}

int Ziz_Conf2SetExCfg(unsigned long ulCookie, ZizConfId iConfId, const char *pcMsg)
{
    CONF2_NEED(empty(pcMsg), "Conf2SetExCfg null message.");
    return Ziz_ConfImplSetCfgX(ulCookie, iConfId, pcMsg);
}

int Ziz_Conf2CtrlVideo(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers)
{
    CONF2_NEED(empty(pcMembers), "Conf2CtrlVideo null member.");
    return Ziz_ConfImplCtrlVideoX(ulCookie, iConfId, iValue, pcMembers);
}

int Ziz_Conf2ChangeDisplayName(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri, const char *pcDisplayName)
{
    CONF2_NEED(empty(pcUri), "Conf2ChangeDisplayName null user uri.");
    CONF2_NEED(empty(pcDisplayName), "Conf2ChangeDisplayName null displayname.");
    return Ziz_ConfImplChangeDisplayNameX(ulCookie, iConfId, pcUri, pcDisplayName);
}

int Ziz_Conf2SetProperty(unsigned long ulCookie, ZizConfId iConfId, int iType, int iValue)
{
    return Ziz_ConfImplSetPropertyX(ulCookie, iConfId, iType, iValue);
}

int Ziz_Conf2SetPropertyEx(unsigned long ulCookie, ZizConfId iConfId, const char *pcName, const char *pcValue)
{
    // Name and value go on unchecked, so the operation receives a null as null.
    return Ziz_ConfImplSetPropertyEx(ulCookie, iConfId, pcName, pcValue);
}

int Ziz_Conf2SetMemberProperty(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers, int iType,
                               int iValue)
{
    CONF2_NEED(empty(pcMembers), "Conf2SetMemberProperty null members.");
    return Ziz_ConfImplSetMemberPropertyX(ulCookie, iConfId, pcMembers, iType, iValue);
}

int Ziz_Conf2ChangeRole(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri, unsigned int iRole)
{
    // Null is turned into "" rather than refused, so the operation always gets a readable text;
    // SetRoleX and SetStateX do the same with their members.
    return Ziz_ConfImplChangeRole(ulCookie, iConfId, pcUri ? pcUri : "", iRole);
}

int Ziz_Conf2SetRoleX(ZizConfId iConfId, const char *pcMembers, unsigned int iMask, unsigned int iValue)
{
    return Ziz_ConfImplSetRoleX(iConfId, pcMembers ? pcMembers : "", iMask, iValue);
}

int Ziz_Conf2SetStateX(ZizConfId iConfId, const char *pcMembers, unsigned int iMask, unsigned int iValue)
{
    return Ziz_ConfImplSetStateX(iConfId, pcMembers ? pcMembers : "", iMask, iValue);
}

int Ziz_Conf2ValidChatPermission(unsigned long ulCookie, ZizConfId iConfId, int iType, const char *pcText)
{
    Zos_DiagEvent("Ziz_Conf2ValidChatPermission");
    // The operation takes the conference id before the cookie, the reverse of this function. Both
    // are integers, so swapping them would compile without an error.
    return Ziz_ConfImplValidChatPermission(iConfId, ulCookie, iType, pcText);
}

int Ziz_Conf2ExportExcelMembers(ZizConfId iConfId, unsigned long ulCookie)
{
    return Ziz_ConfImplExportExcelMembers(iConfId, ulCookie);
}

int Ziz_Conf2Terminate(ZizConfId iConfId, const char *pcParms) { return Ziz_ConfImplTermX(iConfId, pcParms); }

int Ziz_Conf2StartSend(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_Conf2StartSend");
    return Ziz_ConfImplStartMedia(iConfId, iOption, 0);
}

int Ziz_Conf2StopSend(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_Conf2StopSend");
    return Ziz_ConfImplStopMedia(iConfId, iOption, 0);
}

int Ziz_Conf2SendText(ZizConfId iConfId, const char *pcUri, const char *pcText)
{
    Zos_DiagEvent("Ziz_Conf2SendText");
    return Ziz_ConfImplChat(iConfId, pcUri, pcText);
}

int Ziz_Conf2SendData(ZizConfId iConfId, const char *pcUri, const char *pcType, const char *pcContent)
{
    Zos_DiagEvent("Ziz_Conf2SendData");
    // Both type and content are required, while the URI is handed on as given.
    if (empty(pcType) || empty(pcContent)) {
        ZIZ_LOGE("Conf2SendData no type or content.");
        Zos_DiagEvent("Ziz_Conf2SendData.Ziz.InvParm");
        return 1;
    }
    return Ziz_ConfImplSendData(iConfId, pcUri, pcType, pcContent);
}

int Ziz_Conf2SendBypassData(ZizConfId iConfId, const char *pcType, const char *pcContent)
{
    Zos_DiagEvent("Ziz_Conf2SendBypassData");
    // Only the type is required here; null or empty content is forwarded.
    if (empty(pcType)) {
        ZIZ_LOGE("Conf2SendBypassData no type.");
        Zos_DiagEvent("Ziz_Conf2SendBypassData.Ziz.InvParm");
        return 1;
    }
    return Ziz_ConfImplSendBpData(iConfId, pcType, pcContent);
}

int Ziz_Conf2SendUserEvent(ZizConfId iConfId, unsigned int iCode)
{
    Zos_DiagEvent("Ziz_Conf2SendUserEvent");
    return Ziz_ConfImplSendUserEvent(iConfId, iCode);
}

int Ziz_Conf2StartCdn(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_Conf2StartCdn");
    return Ziz_ConfImplStartCdn(iConfId);
}

int Ziz_Conf2StopCdn(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_Conf2StopCdn");
    return Ziz_ConfImplStopCdn(iConfId);
}

int Ziz_Conf2SetVideoCapture(ZizConfId iConfId, const char *pcCapture)
{
    Zos_DiagEvent("Ziz_Conf2SetVideoCapture");
    return Ziz_ConfImplSetVideoCapture(iConfId, pcCapture);
}

int Ziz_Conf2SetScreenCapture(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_Conf2SetScreenCapture");
    return Ziz_ConfImplSetScreenCapture(iConfId, pcName);
}

int Ziz_Conf2SetScreenUser(ZizConfId iConfId, const char *pcUri, const char *pcText)
{
    Zos_DiagEvent("Ziz_Conf2SetScreenUser");
    // An empty URI skips the parse and is passed on. For any other, only the parse result counts,
    // hence no output argument: non-zero refuses the call before the operation sees the URI.
    if (!empty(pcUri) && Ziz_UserParseUri(pcUri, nullptr) != 0) {
        ZIZ_LOGE("Conf2SetScreenUser parse <%s>.", pcUri);
        Zos_DiagEvent("Ziz_Conf2SetScreenUser.Ziz.InvUri");
        return 1;
    }
    return Ziz_ConfImplSetScreen(iConfId, pcUri, pcText);
}

int Ziz_Conf2SetAdaptiveAspect(ZizConfId iConfId, int bEnable, float fRatio)
{
    return Ziz_ConfImplSetAdaptiveAspec(iConfId, bEnable, fRatio);
}

int Ziz_Conf2SetRole(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iRoles)
{
    Zos_DiagEvent("Ziz_Conf2SetRole");
    ZIZ_LOGI("Conf2SetRole %X:%X.", iMask, iRoles);
    return Ziz_ConfImplSetRole(iConfId, pcUri, iMask, iRoles);
}

int Ziz_Conf2SetState(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iStates)
{
    Zos_DiagEvent("Ziz_Conf2SetState");
    // The delivery bits belong to the conference's delivery member alone.
    if (iMask & 0x300u) {
        // This copy is for the comparison only, so it is freed here and not given to toGab;
        // freeing before the test covers both outcomes.
        char *delivery = Ziz_ConfImplGetDeliveryUri(iConfId);
        // An exact, case-sensitive match. If either URI is null the answer is false and the call
        // is refused.
        const bool same = delivery && pcUri && strcmp(delivery, pcUri) == 0;
        Zos_SysStrFree(delivery);
        // The mask alone decides, so clearing a delivery bit is restricted as much as setting it.
        // One such bit refuses the whole call: mask 0x101 for an ordinary member changes nothing,
        // not even bit 0x001, whereas 0x0FF never gets into this block.
        if (!same) {
            ZIZ_LOGE("Conf2SetState invalid mask %X keep for delivery.", iMask);
            return 1;
        }
    }
    ZIZ_LOGI("Conf2SetState %X:%X.", iMask, iStates);
    return Ziz_ConfImplSetState(iConfId, pcUri, iMask, iStates);
}

unsigned int Ziz_Conf2GetRole(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_Conf2GetRole");
    return Ziz_ConfImplGetRoles(iConfId);
}

unsigned int Ziz_Conf2GetPartpCount(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_Conf2GetPartpCount");
    return Ziz_ConfImplGetPartpCount(iConfId);
}

// Returned without toGab, unlike the JSON statistics below: the implementation's pointer goes out
// as it is, so the header's release rule rests on the implementation.
const char *Ziz_Conf2GetAudioMutedUserList(ZizConfId iConfId) { return Ziz_ConfImplGetAudioMutedUserList(iConfId); }

int Ziz_Conf2SubscribeAudio(ZizConfId iConfId, int bSubscribe)
{
    return Ziz_ConfImplSubscribeAudio(iConfId, bSubscribe);
}

int Ziz_Conf2SubscribeUserAudio(ZizConfId iConfId, const char *pcUri, int bSubscribe)
{
    CONF2_NEED(empty(pcUri), "Conf2SubscribeUserAudio<%d> empty user uri.", static_cast<int>(iConfId));
    return Ziz_ConfImplSubscribeActorAudio(iConfId, pcUri, bSubscribe);
}

// Folds every non-zero result into 1, keeping to the header's 0 or 1.
int Ziz_Conf2GetSpkMute(ZizConfId iConfId) { return Ziz_ConfImplGetSpkMute(iConfId) != 0 ? 1 : 0; }

int Ziz_Conf2SetSpkMute(ZizConfId iConfId, int bMute) { return Ziz_ConfImplSetSpkMute(iConfId, bMute); }

int Ziz_Conf2DspSetRxAnr(ZizConfId iConfId, unsigned int iValue, unsigned int iMode)
{
    // The mode is cut to its low eight bits: 257 arrives as 1 and 256 as 0.
    return Ziz_ConfImplDspSetRxAnr(iConfId, static_cast<int>(iValue), static_cast<unsigned char>(iMode));
}

int Ziz_Conf2DspSetTxAnr(unsigned int iValue, unsigned int iMode)
{
    // Takes no conference id: the setting goes to the media client as a formatted text, value
    // first, so 3 and 1 give "TvmDspTxAnr:3 1". The casts match the %d conversions.
    return Tvm_SetConfig(nullptr, "TvmDspTxAnr:%d %d", static_cast<int>(iValue), static_cast<int>(iMode));
}

int Ziz_Conf2DspSetMicAgc(int iMode, int iLevel) { return Ziz_ConfImplDspSetMicAgc(iMode, iLevel); }
int Ziz_Conf2DspGetSpkLevel(void) { return Ziz_ConfImplDspGetSpkLevel(); }
int Ziz_Conf2DspSetSpkGain(int iGain) { return Ziz_ConfImplDspSetSpkGain(iGain); }
int Ziz_Conf2DspSetSpkScale(int iScale) { return Ziz_ConfImplDspSetSpkScale(iScale); }
int Ziz_Conf2DspSetAecMode(int iMode) { return Ziz_ConfImplDspSetAecMode(iMode); }

int Ziz_Conf2SetRecvShareDataCallback(ZizConfId iConfId, void *pCtx, PFN_ZIZCONF2SHAREDATA pfnCb)
{
    // The context is passed through untouched for the callback's first parameter, so it must stay
    // valid for as long as the callback can run.
    return Ziz_ConfImplSetRecvShareDataCallback(iConfId, pCtx, pfnCb);
}

int Ziz_Conf2SendShareData(ZizConfId iConfId, const void *pData, int iLen)
{
    // The sender is the client's own identity, fetched on each call; the caller cannot name
    // another. The text is only sure to last until the call returns.
    return Ziz_ConfImplSendShareData(iConfId, pData, iLen, Pirol::Ziz_ConfOwnIdentity().c_str());
}

// The getter hands over a text of its own, so it must be listed here or it would leak.
const char *Ziz_Conf2GetJsonStats(ZizConfId iConfId) { return toGab(Ziz_ConfImplGetJsonStats(iConfId)); }

const char *Ziz_Conf2GetEventJsonStats(ZizConfId iConfId) { return toGab(Ziz_ConfImplGetEventJsonStats(iConfId)); }

const char *Ziz_Conf2GetStatistics(ZizConfId iConfId, const char *pcName, const char *pcUri)
{
    // The first argument is the function name to report under, and the result goes out without
    // toGab.
    return Ziz_ConfGetStatisticsBy("Conf2GetStatistics", iConfId, pcName, pcUri);
}

int Ziz_Conf2Command(ZizConfId iConfId, const char *pcName, const char *pcParms)
{
    return Ziz_ConfCommandInner(1, iConfId, pcName, pcParms);
}

#undef CONF2_NEED

} // extern "C"
