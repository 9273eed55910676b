// The conference's named commands and the replay messages (ziz/ziz_conf_cmd.h), the core's
// replay member and the manager's merge layout.
#include "ziz/ziz_conf_cmd.h"

#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/media/tvm_api_stats.h"
#include "client/plon.h"
#include "mme/mvdw_msg.h"
#include "util/zbase64.h"
#include "util/zjson.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_json.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_conf_sts.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"

using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

#define CMD_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define CMD_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

namespace Pirol {

// ------------------------------------------------------------------ the core's replay member

// The delivery member records, pushes and plays the room.
std::string ZizConf::replayer() const { return deliveryUri(); }

uint32_t ZizConf::ReplayCmd(const char *text)
{
    const std::string who = replayer();
    if (who.empty()) {
        CMD_LOGE(_id, "No replayer.");
        return 1;
    }
    Plon_Tell(roomId().c_str(), text ? text : "", who.c_str());
    return 0;
}

// ------------------------------------------------------------------ the merge layout

namespace {

struct CmdLayoutItem {
    std::string name;
    int32_t x, y, w, h;
};
struct CmdLayout {
    std::mutex mu;
    std::vector<CmdLayoutItem> items;
};
CmdLayout &cmdLayout()
{
    static CmdLayout *l = new CmdLayout;
    return *l;
}

// The media client's callback: each source named in the layout gets its place; the others
// keep the one the engine proposed.
int cmdLayoutCb(uint32_t, uint32_t, tvmitem_t *items, int count, int)
{
    CmdLayout &l = cmdLayout();
    std::lock_guard<std::mutex> g(l.mu);
    for (int i = 0; items && i < count; ++i) {
        if (!items[i].pcName)
            continue;
        for (const CmdLayoutItem &it : l.items)
            if (it.name == items[i].pcName) {
                items[i].iX = it.x;
                items[i].iY = it.y;
                items[i].iWidth = it.w;
                items[i].iHeight = it.h;
                break;
            }
    }
    return 0;
}

constexpr uint32_t kCmdLayoutMax = 16;

} // namespace

uint32_t ZizConfMgr::SetLayout(const char *json)
{
    tagZJSON *v = json && *json ? Zjson_Parse(nullptr, json, static_cast<uint32_t>(strlen(json))) : nullptr;
    if (!v || Zjson_ValueGetType(v) != ZJSON_ARRAY) {
        CMD_LOGE(0, "SetLayout invalid <%s>.", json ? json : "(null)");
        Zjson_Delete(v);
        return 0;
    }
    const uint32_t n = Zjson_ArraySize(v);
    if (n > kCmdLayoutMax) {
        CMD_LOGE(0, "SetLayout size over limit.");
        Zjson_Delete(v);
        return 0;
    }
    std::vector<CmdLayoutItem> items;
    for (uint32_t i = 0; i < n; ++i) {
        tagZJSON *e = Zjson_ArrayGet(v, i);
        const char *name = Zjson_ValueGetType(Zjson_ObjectGet(e, "name")) == ZJSON_STRING
                               ? Zjson_ObjectGetString(e, "name")
                               : nullptr;
        if (Zjson_ValueGetType(e) != ZJSON_OBJECT || !name) {
            CMD_LOGE(0, "SetLayout invalid item %u.", i);
            Zjson_Delete(v);
            return 0;
        }
        auto num = [e](const char *k) { return static_cast<int32_t>(Zjson_ObjectGetNumber(e, k)); };
        items.push_back({name, num("xpos"), num("ypos"), num("width"), num("height")});
    }
    Zjson_Delete(v);
    {
        CmdLayout &l = cmdLayout();
        std::lock_guard<std::mutex> g(l.mu);
        l.items.swap(items);
    }
    return Tvm_SetMergeLayout(cmdLayoutCb) < 0 ? 0u : 1u;
}

} // namespace Pirol

// ------------------------------------------------------------------ parameter reads

namespace {

tagZJSON *cmdMember(tagZJSON *v, const char *name)
{
    return v && Zjson_ValueGetType(v) == ZJSON_OBJECT ? Zjson_ObjectGet(v, name) : nullptr;
}

// A text member: a JSON string, else null.
const char *cmdText(tagZJSON *v, const char *name)
{
    tagZJSON *m = cmdMember(v, name);
    return m && Zjson_ValueGetType(m) == ZJSON_STRING ? Zjson_ValueGetString(m) : nullptr;
}

// A number member, cut toward zero and handed on as 32 bits; false when absent.
bool cmdNumber(tagZJSON *v, const char *name, int32_t &out)
{
    int64_t x = 0;
    tagZJSON *m = cmdMember(v, name);
    if (!m || Zjson_ValueGetNumberX(m, &x) != 0)
        return false;
    out = static_cast<int32_t>(x);
    return true;
}
int32_t cmdNumberOr(tagZJSON *v, const char *name, int32_t dft)
{
    int32_t x = dft;
    return cmdNumber(v, name, x) ? x : dft;
}

// A flag member: a JSON boolean; false when absent.
bool cmdFlag(tagZJSON *v, const char *name, int32_t &out)
{
    int32_t b = 0;
    tagZJSON *m = cmdMember(v, name);
    if (!m || Zjson_ValueGetBool(m, &b) != 0)
        return false;
    out = b ? 1 : 0;
    return true;
}
int32_t cmdFlagOr0(tagZJSON *v, const char *name)
{
    int32_t b = 0;
    return cmdFlag(v, name, b) ? b : 0;
}

bool cmdPrefix(const char *name, const char *pattern) { return strncmp(name, pattern, strlen(pattern)) == 0; }

void cmdDiag(const std::string &event) { Zos_DiagEvent(event.c_str()); }

// ------------------------------------------------------------------ replay messages

tagZJSON *cmdMessage(const char *cmd) { return Pirol::Ziz_ConfJsonCommand(cmd); }
bool cmdAdd(tagZJSON *o, const char *name, tagZJSON *v) { return Pirol::Ziz_ConfJsonAdd(o, name, v); }

// A number of the parameters under its own name when present and not zero, as unsigned 32 bits.
bool cmdAddNonZero(tagZJSON *msg, tagZJSON *v, const char *name)
{
    int32_t x = 0;
    if (!cmdNumber(v, name, x) || static_cast<uint32_t>(x) == 0)
        return true;
    return cmdAdd(msg, name, Zjson_CreateNumberX(static_cast<uint32_t>(x)));
}

// A member of the parameters moved into the message.
bool cmdTakeOver(tagZJSON *msg, tagZJSON *v, const char *name)
{
    tagZJSON *m = Zjson_ObjectRmv(v, name);
    return cmdAdd(msg, name, m);
}

// The log's copy of a message: the storage credentials masked.
void cmdMask(tagZJSON *j)
{
    const ZJSON_TYPE t = Zjson_ValueGetType(j);
    if (t != ZJSON_OBJECT && t != ZJSON_ARRAY)
        return;
    if (t == ZJSON_OBJECT)
        for (const char *secret : {"AccessKey", "SecretKey"})
            if (Zjson_ObjectGet(j, secret)) {
                Zjson_Delete(Zjson_ObjectRmv(j, secret));
                cmdAdd(j, secret, Zjson_CreateString("***"));
            }
    const uint32_t n = t == ZJSON_OBJECT ? Zjson_ObjectSize(j) : Zjson_ArraySize(j);
    for (uint32_t i = 0; i < n; ++i)
        cmdMask(t == ZJSON_OBJECT ? Zjson_ObjectEnum(j, i) : Zjson_ArrayGet(j, i));
}

std::string cmdLogText(const char *text)
{
    if (!strstr(text, "AccessKey") && !strstr(text, "SecretKey"))
        return text;
    tagZJSON *j = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
    if (!j)
        return "(masked)";
    cmdMask(j);
    char *t = Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT);
    Zjson_Delete(j);
    std::string out = t ? t : "(masked)";
    Zos_SysStrFree(t);
    return out;
}

// Prints, logs, encodes and tells the message (which it deletes); the replay member's result.
int cmdSend(const ZizConfPtr &c, const char *name, tagZJSON *msg)
{
    std::string text, b64;
    if (!Pirol::Ziz_ConfJsonEncode(msg, text, b64))
        return 1;
    CMD_LOGI(c->id(), "%s send <%s>.", name, cmdLogText(text.c_str()).c_str());
    return static_cast<int>(c->ReplayCmd(b64.c_str()));
}

// "%s invalid parm." with the replay name's refusal event when `event`; 1.
int cmdReplayRefuse(ZizConfId id, const char *name, bool event)
{
    if (event)
        cmdDiag(std::string(name) + ".Ziz.InvParm");
    CMD_LOGE(id, "%s invalid parm.", name);
    return 1;
}

tagZJSON *cmdStartRecord(ZizConfId id, const char *name, tagZJSON *v, bool &refused)
{
    refused = false;
    tagZJSON *msg = cmdMessage("StartRecord");
    bool ok = msg != nullptr;
    if (cmdFlagOr0(v, "ZizConfIsVideoKey"))
        ok = ok && cmdAdd(msg, "Video", Zjson_CreateBool(1));
    if (cmdFlagOr0(v, "ZizConfIsAutoAdjustKey"))
        ok = ok && cmdAdd(msg, "AutoAdjust", Zjson_CreateBool(1));
    for (const char *n : {"VideoLevel", "MergeMode", "MergeModeI", "MergeFPS", "MergeBitrate", "MergeHeight",
                          "MergeWidth"})
        ok = ok && cmdAddNonZero(msg, v, n);
    if (const char *ex = cmdText(v, "ZizConfExInfoKey"))
        ok = ok && cmdAdd(msg, "recExInfo", Zjson_CreateString(ex));
    if (const char *focus = cmdText(v, "FocusUser"))
        ok = ok && cmdAdd(msg, "FocusUser", Zjson_CreateString(focus));
    tagZJSON *storage = cmdMember(v, "Storage");
    if (const char *proto = cmdText(storage, "Protocol")) {
        const bool qiniu = strcmp(proto, "qiniu") == 0;
        bool known = qiniu || strcmp(proto, "aws") == 0 || strcmp(proto, "alioss") == 0;
        if (qiniu)
            for (const char *k : {"AccessKey", "SecretKey", "BucketName", "FileKey"})
                known = known && cmdText(storage, k) != nullptr;
        if (!known) {
            Zjson_Delete(msg);
            refused = true;
            cmdReplayRefuse(id, name, true);
            return nullptr;
        }
        ok = ok && cmdTakeOver(msg, v, "Storage");
    }
    if (cmdMember(v, "RecordWatermarkText"))
        ok = ok && cmdTakeOver(msg, v, "RecordWatermarkText");
    if (!ok) {
        Zjson_Delete(msg);
        return nullptr;
    }
    return msg;
}

} // namespace

extern "C" {

tagZJSON *Ziz_ConfImplReplayLayoutCmd(tagZJSON *v)
{
    if (!v || Zjson_ValueGetType(v) != ZJSON_ARRAY || Zjson_ArraySize(v) == 0)
        return nullptr;
    tagZJSON *layout = Zjson_CreateArray();
    if (!layout)
        return nullptr;
    for (uint32_t i = 0, n = Zjson_ArraySize(v); i < n; ++i) {
        tagZJSON *e = Zjson_ArrayGet(v, i);
        tagZJSON *rect = cmdMember(e, "ZizConfRectangleKey");
        const char *uri = cmdText(e, "ZizConfUserUriKey");
        if (!uri || !rect || Zjson_ValueGetType(rect) != ZJSON_ARRAY) {
            Zjson_Delete(layout);
            return nullptr;
        }
        tagZJSON *row = Zjson_CreateArray();
        bool ok = row && Zjson_ArrayAdd(layout, static_cast<uint32_t>(-1), row) == 0;
        if (!ok)
            Zjson_Delete(row);
        auto put = [&](tagZJSON *x) {
            if (!ok || !x || Zjson_ArrayAdd(row, static_cast<uint32_t>(-1), x) != 0) {
                Zjson_Delete(x);
                ok = false;
            }
        };
        put(Zjson_CreateString(uri));
        put(Zjson_CreateNumberX(cmdNumberOr(e, "ZizConfPictureSizeKey", 0)));
        for (uint32_t k = 0; k < 4; ++k)
            put(Zjson_CreateNumber(0, Zjson_ArrayGetNumberX(rect, k)));
        if (!ok) {
            Zjson_Delete(layout);
            return nullptr;
        }
    }
    tagZJSON *msg = cmdMessage("setLayout");
    if (!cmdAdd(msg, "layout", layout)) {
        Zjson_Delete(msg);
        return nullptr;
    }
    return msg;
}

int Ziz_ConfImplReplayCmd(ZizConfId id, const char *name, tagZJSON *v)
{
    ZIZ_CONF_FIND(c, id, "ConfImplReplayCmd invalid <%u>.", 1);
    if (!name)
        name = "";
    auto is = [name](const char *n) { return strcmp(name, n) == 0; };
    tagZJSON *msg = nullptr;
    if (is("ZizConfCmdReplayApplyLayout")) {
        if (!(msg = Ziz_ConfImplReplayLayoutCmd(v)))
            return cmdReplayRefuse(id, name, true);
    } else if (is("ZizConfCmdReplayStartWebCasting")) {
        CMD_LOGI(id, "%s.", name);
        return static_cast<int>(c->StartDeliveryPush());
    } else if (is("ZizConfCmdReplayStopWebCasting")) {
        CMD_LOGI(id, "%s.", name);
        return static_cast<int>(c->StopDeliveryPush());
    } else if (is("ZizConfCmdReplayStartPushX")) {
        msg = cmdMessage("StartPush");
        for (const char *n : {"VideoLevel", "MergeMode", "MergeFPS", "MergeKeyInterval"})
            if (!cmdAddNonZero(msg, v, n)) {
                Zjson_Delete(msg);
                return 1;
            }
    } else if (is("ZizConfCmdReplayStopPushX")) {
        msg = cmdMessage("StopPush");
    } else if (is("ZizConfCmdReplayStartRecord")) {
        bool refused = false;
        if (!(msg = cmdStartRecord(id, name, v, refused)))
            return 1;
    } else if (is("ZizConfCmdReplayStopRecord")) {
        msg = cmdMessage("StopRecord");
    } else if (is("ZizConfCmdReplaySetVideoLevel")) {
        if (!cmdMember(v, "ZizConfVideoLevelKey"))
            return cmdReplayRefuse(id, name, false);
        msg = cmdMessage("SetVideoLevel");
        if (!cmdTakeOver(msg, v, "ZizConfVideoLevelKey")) {
            Zjson_Delete(msg);
            return 1;
        }
    } else if (is("ZizConfCmdReplayApplyMode")) {
        int32_t mode = 0;
        if (!cmdNumber(v, "ZizConfCompositeModeKey", mode))
            return cmdReplayRefuse(id, name, true);
        msg = cmdMessage("setMergeMode");
        if (!cmdAdd(msg, "mergeMode", Zjson_CreateNumberX(static_cast<uint32_t>(mode)))) {
            Zjson_Delete(msg);
            return 1;
        }
    } else if (is("ZizConfCmdReplayStartPlay")) {
        const char *file = cmdText(v, "PlayFile");
        msg = cmdMessage("play");
        if (!cmdAdd(msg, "playFile", Zjson_CreateString(file ? file : "playFile.wav"))) {
            Zjson_Delete(msg);
            return 1;
        }
    } else if (is("ZizConfCmdReplayStopPlay")) {
        msg = cmdMessage("stopPlay");
    } else {
        cmdDiag("Ziz_ConfCommand.Ziz.InvParm");
        CMD_LOGE(id, "ConfCommand unknown <%s>.", name);
        return 1;
    }
    return cmdSend(c, name, msg);
}

int Ziz_ConfImplCommand(ZizConfId id, const char *name, tagZJSON *v)
{
    if (!name)
        name = "";
    auto is = [name](const char *n) { return strcmp(name, n) == 0; };
    // A missing parameter: the row's event and its line (the generic one unless given).
    auto refuse = [id, name](const char *line = nullptr) {
        cmdDiag(std::string(name) + ".Ziz.InvParm");
        if (line)
            CMD_LOGE(id, "%s", line);
        else
            CMD_LOGE(id, "%s Invalid parameter.", name);
        return 1;
    };
    if (cmdPrefix(name, "ZizConfCmdReplay"))
        return Ziz_ConfImplReplayCmd(id, name, v);
    const bool cdStatistics = cmdPrefix(name, "Ziz_ConfSendCdStatistics");
    const bool cdSubscribe = !cdStatistics && cmdPrefix(name, "Ziz_ConfSendCdSubscribe");
    static const char *const kNames[] = {"Ziz_ConfConfigMediaMerge",  "Ziz_ConfConfigMediaMerge_i",
                                         "Ziz_ConfConfigMediaLayout", "Ziz_ConfConfigMediaMerge_i2",
                                         "Ziz_ConfSetMediaMergeMode", "Ziz_ConfSetMediaMergeMode_i",
                                         "Ziz_ConfStartMediaRecord",  "Ziz_ConfStopMediaRecord",
                                         "Ziz_ConfStartDelivery",     "Ziz_ConfStopDelivery",
                                         "Ziz_ConfPublishMergedVideo"};
    bool known = cdStatistics || cdSubscribe;
    for (const char *n : kNames)
        known = known || is(n);
    if (!known) {
        cmdDiag("Ziz_ConfCommand.Ziz.InvParm");
        CMD_LOGE(id, "ConfCommand unknown <%s>.", name);
        return 1;
    }
    cmdDiag(name);

    int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    if (is("Ziz_ConfConfigMediaMerge")) {
        if (!cmdNumber(v, "VideoLevel", a))
            return refuse("ConfCommand Ziz_ConfConfigMediaMerge get VideoLevel.");
        return Ziz_ConfImplSetMergeParam(id, a, cmdNumberOr(v, "MergeMode", 1), cmdNumberOr(v, "MergeFPS", 20),
                                         cmdNumberOr(v, "CanvasMode", 0));
    }
    if (is("Ziz_ConfConfigMediaMerge_i")) {
        const char *user = cmdText(v, "UserName");
        if (!cmdNumber(v, "VideoWidth", a) || !cmdNumber(v, "VideoHeight", b) || !cmdNumber(v, "MergeMode", c) ||
            !cmdNumber(v, "ScsMode", d) || !cmdNumber(v, "MergeFPS", e) || !user)
            return refuse();
        return Ziz_ConfImplSetMergeParam_i(id, a, b, c, d, e, user);
    }
    if (is("Ziz_ConfConfigMediaLayout")) {
        if (!cmdNumber(v, "VideoWidth", a) || !cmdNumber(v, "VideoHeight", b) || !cmdNumber(v, "BitRate", c) ||
            !cmdNumber(v, "MergeFPS", d))
            return refuse();
        return Ziz_ConfImplSetMergeLayout(id, a, b, d, c);
    }
    if (is("Ziz_ConfConfigMediaMerge_i2")) {
        if (!cmdNumber(v, "MergeWidth", a) || !cmdNumber(v, "MergeHeight", b)) {
            CMD_LOGE(id, "ConfCommand Ziz_ConfConfigMediaMerge_i2 get width & height.");
            cmdDiag(std::string(name) + ".Ziz.InvParm");
            return 1;
        }
        const char *uri = cmdText(v, "ZizConfUserUriKey");
        const std::string own = uri ? std::string() : std::string(Ziz_UeGetUriInner() ? Ziz_UeGetUriInner() : "");
        return Ziz_ConfImplSetMergeParam_i2(id, a, b, cmdNumberOr(v, "MergeModeI", 1), cmdNumberOr(v, "ScsMode", 1),
                                            cmdNumberOr(v, "MergeFPS", 20), uri ? uri : own.c_str(),
                                            cmdNumberOr(v, "MergeBitrate", 0));
    }
    if (is("Ziz_ConfSetMediaMergeMode")) {
        if (!cmdNumber(v, "MergeMode", a))
            return refuse();
        return Ziz_ConfImplSetMediaMergeMode(id, a);
    }
    if (is("Ziz_ConfSetMediaMergeMode_i")) {
        const char *user = cmdText(v, "UserName");
        if (!cmdNumber(v, "MergeMode", a) || !cmdNumber(v, "ScsMode", b) || !user)
            return refuse();
        return Ziz_ConfImplSetMediaMergeMode_i(id, a, b, user);
    }
    if (is("Ziz_ConfStartMediaRecord")) {
        const char *file = cmdText(v, "FileName");
        if (!file || !cmdFlag(v, "RecAudio", a) || !cmdFlag(v, "RecVideo", b))
            return refuse();
        int32_t level = 0, mode = 0, fps = 0, self = 0;
        if (cmdNumber(v, "VideoLevel", level) && cmdNumber(v, "MergeMode", mode) && cmdNumber(v, "MergeFPS", fps))
            Ziz_ConfImplSetMergeParam(id, level, mode, fps, 0);
        if (cmdFlag(v, "MergeSelf", self))
            Ziz_ConfImplSetMergeCapture(id, self);
        return Ziz_ConfImplStartFileRecRecv(id, file, a, b);
    }
    // One required text, or none.
    static const struct {
        const char *name, *key;
        int (*call)(ZizConfId, const char *);
    } kOneText[] = {{"Ziz_ConfStartDelivery", "CdnUri", Ziz_ConfImplStartDelivery},
                    {"Ziz_ConfPublishMergedVideo", "VideoSourceId", Ziz_ConfImplPublishMergedVideo}};
    for (const auto &row : kOneText) {
        if (!is(row.name))
            continue;
        const char *text = cmdText(v, row.key);
        return text ? row.call(id, text) : refuse();
    }
    static const struct {
        const char *name;
        void (*call)(ZizConfId);
    } kStops[] = {{"Ziz_ConfStopMediaRecord", Ziz_ConfImplStopFileRecRecv},
                  {"Ziz_ConfStopDelivery", Ziz_ConfImplStopDelivery}};
    for (const auto &row : kStops)
        if (is(row.name)) {
            row.call(id);
            return 0;
        }
    // The call data: five texts, each present and not empty; the conference is not used.
    const char *texts[5];
    const char *const keys[5] = {"ConfNum", "RoomId", "Domain", "AppId", "Data"};
    for (int i = 0; i < 5; ++i) {
        texts[i] = cmdText(v, keys[i]);
        if (!texts[i] || !*texts[i]) {
            cmdDiag(cdStatistics ? "Ziz_ConfSendCdStatistics.Ziz.InvParm" : "Ziz_ConfSendCdSubscribe.Ziz.InvParm");
            CMD_LOGE(id, "%s Invalid parameter.", name);
            return 1;
        }
    }
    return cdStatistics ? Ziz_ConfImplSendCdStatistics(texts[0], texts[1], texts[2], texts[3], texts[4])
                        : Ziz_ConfImplSendCdSubscribe(texts[0], texts[1], texts[2], texts[3], texts[4]);
}

int Ziz_ConfCommandInner(int conf2, ZizConfId id, const char *name, const char *parms)
{
    const char *fn = conf2 ? "Ziz_Conf2Command" : "Ziz_ConfCommand";
    const char *who = conf2 ? "Conf2Command" : "ConfCommand";
    Zos_DiagEvent(fn);
    if (!name)
        name = "";
    tagZJSON *v = nullptr;
    if (parms && *parms) {
        v = Zjson_Parse(nullptr, parms, static_cast<uint32_t>(strlen(parms)));
        if (!v) {
            CMD_LOGE(id, "%s <%s> invalid parm <%s>", who, name, parms);
            cmdDiag(std::string(fn) + ".Ziz.InvParm");
            return 1;
        }
    }
    auto is = [name](const char *n) { return strcmp(name, n) == 0; };
    int r = 1;
    if (is("ZizConfCmdStartForward") || is("ZizConfCmdStopForward")) {
        const char *uri = cmdText(v, "ZizConfUserUriKey");
        const int32_t opt = cmdNumberOr(v, "ZizConfMediaOptionKey", 0);
        r = is("ZizConfCmdStartForward") ? Ziz_ConfImplStartForward(id, uri, opt)
                                         : Ziz_ConfImplStopForward(id, uri, opt);
    } else if (is("ZizConfCmdRequestVideo") || is("ZizConfCmdRequestVideoX")) {
        const char *uri = cmdText(v, "ZizConfUserUriKey");
        if (!uri) {
            CMD_LOGE(id, "%s <%s> null video Uri.", who, name);
            cmdDiag(std::string(fn) + ".Ziz.InvUri");
        } else if (is("ZizConfCmdRequestVideo")) {
            r = Ziz_ConfImplRequestVideo(id, uri, cmdNumberOr(v, "ZizConfPictureSizeKey", 0),
                                         cmdNumberOr(v, "ZizConfFrameRateKey", 0), cmdText(v, "ZizConfRenderTagKey"));
        } else {
            r = Ziz_ConfImplRequestVideoX(id, uri, cmdNumberOr(v, "ZizConfPictureHeightKey", 0),
                                          cmdNumberOr(v, "ZizConfPictureWidthKey", 0));
        }
    } else if (is("ZizConfCmdChangeTitle")) {
        r = Ziz_ConfImplSetTitle(id, cmdText(v, "ZizConfTitleKey"));
    } else if (is("ZizConfCmdInviteUsers")) {
        // Only texts are URIs: other elements are skipped.
        std::vector<const char *> uris;
        if (v && Zjson_ValueGetType(v) == ZJSON_ARRAY)
            for (uint32_t i = 0, n = Zjson_ArraySize(v); i < n; ++i)
                if (const char *u = Zjson_ArrayGetString(v, i)) {
                    CMD_LOGI(id, "%s InviteUser <%s>.", who, u);
                    uris.push_back(u);
                }
        r = Ziz_ConfImplInvite(id, uris.data(), static_cast<unsigned int>(uris.size()));
    } else if (is("ZizConfCmdSetPartpProp")) {
        r = Ziz_ConfImplSetPartpProp(id, v, parms ? static_cast<int>(strlen(parms)) : 0);
    } else if (!conf2 && is("ZizConfCmdSipSendDtmf")) {
        const uint32_t dtmf = static_cast<uint32_t>(cmdNumberOr(v, "ZizConfCompositeDtmfKey", 0));
        if (dtmf >= 16) {
            CMD_LOGE(id, "ZizConfCmdSipSendDtmf invalid dtmf type.");
        } else {
            r = Ziz_ConfImplSendSipDtmf(id, cmdText(v, "ZizConfUserUriKey"), dtmf, cmdFlagOr0(v, "ZizConfDtmfTypeKey"));
        }
    } else if (!conf2 && is("ZizConfCmdSipSessUpdateKey")) {
        r = Ziz_ConfImplSipSessUpdate(id, cmdText(v, "ZizConfUserUriKey"), cmdFlagOr0(v, "SipSessVideo"));
    } else {
        r = Ziz_ConfImplCommand(id, name, v);
    }
    Zjson_Delete(v);
    return r;
}

int Ziz_ConfCommand(ZizConfId id, const char *name, const char *parms)
{
    return Ziz_ConfCommandInner(0, id, name, parms);
}

} // extern "C"

#undef CMD_LOGE
#undef CMD_LOGI
