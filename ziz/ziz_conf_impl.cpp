// The per-conference operations by id (ziz/ziz_conf_impl.h): look-up, then the core's operation.
#include "ziz/ziz_conf_impl.h"

#include "ziz/ziz_conf_lookup.h"
#include "zos/zos_diag.h"

using Pirol::ZizConfPtr;

namespace {
#define IMPL_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define IMPL_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)
int implResult(uint32_t v) { return static_cast<int>(v); }
} // namespace

extern "C" {

// ------------------------------------------------------------------ invitations and membership

int Ziz_ConfImplInvite(ZizConfId id, const char **uris, unsigned int count)
{
    ZIZ_CONF_FIND(c, id, "ConfInvite invalid <%u>.", 1);
    if (count == 0)
        return 0;
    return implResult(c->Invite(uris, count));
}

// The managed-conference commands: the core refuses a conference without the Conf2 flag.
#define CONF2_CMD(fn, line, params, call)  \
    int fn params                          \
    {                                      \
        ZIZ_CONF_FIND(c, id, line, 1);     \
        return implResult(c->call);        \
    }
CONF2_CMD(Ziz_ConfImplInviteX, "ConfInviteX invalid <%u>.", (unsigned long ck, ZizConfId id, const char *m),
          InviteX(ck, m))
CONF2_CMD(Ziz_ConfImplInvite2, "ConfInvite2 invalid <%u>.", (unsigned long ck, ZizConfId id, const char *m),
          Invite2(ck, m))
CONF2_CMD(Ziz_ConfImplKickOffX, "ConfKickOffX invalid <%u>.", (ZizConfId id, const char *m), KickOffX(m))
CONF2_CMD(Ziz_ConfImplDelayX, "ConfDelayX invalid <%u>.", (unsigned long ck, ZizConfId id, int v), DelayX(ck, v))
CONF2_CMD(Ziz_ConfImplLockX, "ConfLockX invalid <%u>.", (unsigned long ck, ZizConfId id, int v), LockX(ck, v))
CONF2_CMD(Ziz_ConfImplMuteX, "ConfMuteX invalid <%u>.", (unsigned long ck, ZizConfId id, int v, const char *m),
          MuteUserX(ck, v, m))
CONF2_CMD(Ziz_ConfImplSetRoleX, "ConfSetRoleX invalid <%u>.",
          (ZizConfId id, const char *m, unsigned int a, unsigned int b), SetRoleX(m, a, b))
CONF2_CMD(Ziz_ConfImplChangeRole, "ChangeRole invalid <%u>.",
          (unsigned long ck, ZizConfId id, const char *m, unsigned int r), ChangeRole(ck, m, r))
CONF2_CMD(Ziz_ConfImplSetStateX, "ConfSetStateX invalid <%u>.",
          (ZizConfId id, const char *m, unsigned int a, unsigned int b), SetStateX(m, a, b))
CONF2_CMD(Ziz_ConfImplChangeChairmanX, "ConfChangeChairmanX invalid <%u>.",
          (unsigned long ck, ZizConfId id, const char *u), ChangeChairmanX(ck, u))
CONF2_CMD(Ziz_ConfImplSetCfgX, "ConfSetCfgX invalid <%u>.", (unsigned long ck, ZizConfId id, const char *m),
          SetCfgX(ck, m))
CONF2_CMD(Ziz_ConfImplCtrlVideoX, "ConfCtrlVideoX invalid <%u>.",
          (unsigned long ck, ZizConfId id, int v, const char *m), CtrlVideoX(ck, v, m))
CONF2_CMD(Ziz_ConfImplChangeDisplayNameX, "ConfChangeDisplayNameX invalid <%u>.",
          (unsigned long ck, ZizConfId id, const char *m, const char *n), ChangeDisplayNameX(ck, m, n))
CONF2_CMD(Ziz_ConfImplSetPropertyX, "ConfSetPropertyX invalid <%u>.", (unsigned long ck, ZizConfId id, int t, int v),
          SetPropertyX(ck, t, v))
CONF2_CMD(Ziz_ConfImplSetPropertyEx, "ConfImplSetPropertyEx invalid <%u>.",
          (unsigned long ck, ZizConfId id, const char *n, const char *v), SetPropertyEx(ck, n, v))
CONF2_CMD(Ziz_ConfImplSetMemberPropertyX, "ConfSetMemberPropertyX invalid <%u>.",
          (unsigned long ck, ZizConfId id, const char *m, int t, int v), SetMemberPropertyX(ck, m, t, v))
CONF2_CMD(Ziz_ConfImplExportExcelMembers, "ConfImplExportExcelMembers invalid <%u>.", (ZizConfId id, unsigned long ck),
          ExportExcelMembers(ck))
CONF2_CMD(Ziz_ConfImplValidChatPermission, "ConfImplValidChatPermission invalid <%u>.",
          (ZizConfId id, unsigned long ck, int v, const char *t), ValidChatPermission(ck, v, t ? t : ""))
CONF2_CMD(Ziz_ConfImplTermX, "ConfTermX invalid <%u>.", (ZizConfId id, const char *p), TermX(p))
#undef CONF2_CMD

int Ziz_ConfImplSetPartpProp(ZizConfId id, struct tagZJSON *obj, int size)
{
    ZIZ_CONF_FIND(c, id, "ConfSetPartpProp invalid <%u>.", 1);
    return implResult(c->SetPartpProp(obj, size));
}

int Ziz_ConfImplKickOff(ZizConfId id, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfKickOff invalid <%u>.", 1);
    return implResult(c->KickOff(uri));
}

int Ziz_ConfImplChangeDisplayName(ZizConfId id, const char *uri, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfImplChangeDisplayName invalid <%u>.", 1);
    if (!name || !*name) {
        IMPL_LOGE(id, "ConfImplChangeDisplayName invalid displayName");
        return 1;
    }
    c->ChangeNickName(uri, name);
    return 0;
}

// ------------------------------------------------------------------ messages and media requests

int Ziz_ConfImplChat(ZizConfId id, const char *uri, const char *text)
{
    ZIZ_CONF_FIND(c, id, "ConfChat invalid <%u>.", 1);
    return implResult(c->Chat(uri, text));
}

int Ziz_ConfImplSendData(ZizConfId id, const char *uri, const char *type, const char *content)
{
    ZIZ_CONF_FIND(c, id, "ConfSendData invalid <%u>.", 1);
    return implResult(c->Chat(uri, type, content));
}

int Ziz_ConfImplSendBpData(ZizConfId id, const char *type, const char *content)
{
    ZIZ_CONF_FIND(c, id, "ConfSendBpData invalid <%u>.", 1);
    return implResult(c->BypassData(type, content));
}

int Ziz_ConfImplSendUserEvent(ZizConfId id, unsigned int code)
{
    ZIZ_CONF_FIND(c, id, "ConfSendUserEvent invalid <%u>.", 1);
    return implResult(c->UpdateUserEvent(code));
}

int Ziz_ConfImplStartMedia(ZizConfId id, unsigned int option, int all)
{
    ZIZ_CONF_FIND(c, id, "ConfStartMedia invalid <%u>.", 1);
    return implResult(c->StartMedia(option, all));
}

int Ziz_ConfImplStopMedia(ZizConfId id, unsigned int option, int all)
{
    ZIZ_CONF_FIND(c, id, "ConfStopMedia invalid <%u>.", 1);
    return implResult(c->StopMedia(option, all));
}

int Ziz_ConfImplStartForward(ZizConfId id, const char *uri, unsigned int option)
{
    ZIZ_CONF_FIND(c, id, "ConfStartForward invalid <%u>.", 1);
    return implResult(c->StartForward(uri, option));
}

int Ziz_ConfImplStopForward(ZizConfId id, const char *uri, unsigned int option)
{
    ZIZ_CONF_FIND(c, id, "ConfStopForward invalid <%u>.", 1);
    return implResult(c->StopForward(uri, option));
}

int Ziz_ConfImplStartCdn(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplStartCdn invalid <%u>.", 1);
    return implResult(c->StartDeliveryPush());
}

int Ziz_ConfImplStopCdn(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplStopCdn invalid <%u>.", 1);
    return implResult(c->StopDeliveryPush());
}

int Ziz_ConfImplSetRole(ZizConfId id, const char *uri, unsigned int mask, unsigned int roles)
{
    ZIZ_CONF_FIND(c, id, "ConfSetRole invalid <%u>.", 1);
    return implResult(c->SetRole(uri, mask, roles));
}

int Ziz_ConfImplSetState(ZizConfId id, const char *uri, unsigned int mask, unsigned int states)
{
    ZIZ_CONF_FIND(c, id, "ConfSetState invalid <%u>.", 1);
    return implResult(c->SetState(uri, mask, states));
}

// One member's request: the look-up, then the core's operation on the URI.
#define MEMBER_OP(fn, line, op)                    \
    int fn(ZizConfId id, const char *uri)          \
    {                                              \
        ZIZ_CONF_FIND(c, id, line, 1);             \
        return implResult(c->op(uri));                      \
    }
MEMBER_OP(Ziz_ConfImplSetPlayer, "ConfSetPlayer invalid <%u>.", SetPlayer)
MEMBER_OP(Ziz_ConfImplSetOwner, "ConfSetOwner invalid <%u>.", SetOwner)
MEMBER_OP(Ziz_ConfImplStartForwardVideo, "ConfStartForwardVideo invalid <%u>.", ShowVideo)
MEMBER_OP(Ziz_ConfImplStopForwardVideo, "ConfStopForwardVideo invalid <%u>.", HideVideo)
MEMBER_OP(Ziz_ConfImplStartForwardAudio, "ConfStartForwardAudio invalid <%u>.", UnmuteAudio)
MEMBER_OP(Ziz_ConfImplStopForwardAudio, "ConfStopForwardAudio invalid <%u>.", MuteAudio)
#undef MEMBER_OP

// The own member's request.
#define SELF_OP(fn, line, op)                      \
    int fn(ZizConfId id)                           \
    {                                              \
        ZIZ_CONF_FIND(c, id, line, 1);             \
        return implResult(c->op());                         \
    }
SELF_OP(Ziz_ConfImplStartVideo, "ConfStartVideo invalid <%u>.", StartVideo)
SELF_OP(Ziz_ConfImplStopVideo, "ConfStopVideo invalid <%u>.", StopVideo)
SELF_OP(Ziz_ConfImplStartAudio, "ConfStartAudio invalid <%u>.", StartAudio)
SELF_OP(Ziz_ConfImplStopAudio, "ConfStopAudio invalid <%u>.", StopAudio)
#undef SELF_OP

int Ziz_ConfImplSetTitle(ZizConfId id, const char *title)
{
    IMPL_LOGI(id, "ConfSetTitle conf<%u> <%s>.", id, title ? title : "");
    ZIZ_CONF_FIND(c, id, "ConfSetTitle invalid <%u>.", 1);
    return implResult(c->SetTitle(title));
}

int Ziz_ConfImplSetStatsParam(ZizConfId id, int enable, int interval, int level)
{
    IMPL_LOGI(id, "ConfImplSetStatsParam conf<%u> enable:%d interval:%d level:%d.", id, enable, interval, level);
    ZIZ_CONF_FIND(c, id, "ConfImplSetStatsParam invalid <%u>.", 1);
    return c->SetStatsParam(enable, interval, level);
}

// ------------------------------------------------------------------ merging, delivery, recording

int Ziz_ConfImplSetMergeParam(ZizConfId id, unsigned int a, unsigned int b, unsigned int cc, unsigned int d)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMergeParam invalid <%u>.", 1);
    return implResult(c->SetMergeParam(a, b, cc, d));
}

int Ziz_ConfImplSetMergeParam_i(ZizConfId id, unsigned int a, unsigned int b, unsigned int cc, unsigned int d,
                                unsigned int e, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMergeParam_i invalid <%u>.", 1);
    return implResult(c->SetMergeParam_i(a, b, cc, d, e, uri));
}

int Ziz_ConfImplSetMergeLayout(ZizConfId id, unsigned int a, unsigned int b, unsigned int cc, unsigned int d)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSetMergeLayout invalid <%u>.", 1);
    return implResult(c->SetMergeLayout(a, b, cc, d));
}

int Ziz_ConfImplSetMergeParam_i2(ZizConfId id, unsigned int a, unsigned int b, unsigned int cc, unsigned int d,
                                 unsigned int e, const char *uri, unsigned int g)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMergeParam_i2 invalid <%u>.", 1);
    return implResult(c->SetMergeParam_i2(a, b, cc, d, e, uri, g));
}

int Ziz_ConfImplSetMediaMergeMode(ZizConfId id, unsigned int mode)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMediaMergeMode invalid <%u>.", 1);
    return c->SetMediaMergeMode(mode);
}

int Ziz_ConfImplSetMediaMergeMode_i(ZizConfId id, unsigned int mode, unsigned int index, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMediaMergeMode_i invalid <%u>.", 1);
    return c->SetMediaMergeMode_i(mode, index, uri);
}

// An unknown id is a failure here too (1), as everywhere else.
int Ziz_ConfImplSetMergeCapture(ZizConfId id, int value)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSetMergeCapture invalid <%u>.", 1);
    return c->SetMergeCapture(value);
}

int Ziz_ConfImplSetMergeKeyInterval(ZizConfId id, unsigned int interval)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSetMergeKeyInterval invalid <%u>.", 1);
    return c->SetMergeKeyInterval(interval);
}

int Ziz_ConfImplPublishMergedVideo(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfImplPublishMedia invalid <%u>.", 1);
    return c->PublishMergedVideo(name);
}

int Ziz_ConfImplSetPlayoutFilter(ZizConfId id, PFN_ZIZCONFPLAYOUTFILTER filter)
{
    ZIZ_CONF_FIND(c, id, "ConfSetPlayoutFilter invalid <%u>.", 1);
    return c->SetPlayoutFilter(filter);
}

int Ziz_ConfImplStartDelivery(ZizConfId id, const char *url)
{
    if (!url) {
        IMPL_LOGE(id, "ConfStartDeclivery <%d> invalid parm <%s>", static_cast<int>(id), "(null)");
        Zos_DiagEvent("Ziz_ConfStartDelivery.Ziz.InvParm");
        return 1;
    }
    ZIZ_CONF_FIND(c, id, "ConfStartDeclivery invalid <%u>.", 1);
    return c->StartDelivery(url);
}

void Ziz_ConfImplStopDelivery(ZizConfId id)
{
    IMPL_LOGI(id, "ConfStopDeclivery.");
    ZIZ_CONF_FIND(c, id, "ConfStopDeclivery invalid <%u>.", );
    c->StopDelivery();
}

int Ziz_ConfImplStartFileRecRecv(ZizConfId id, const char *path, int audio, int video)
{
    if (!path) {
        IMPL_LOGE(id, "ConfImplStartFileRecRecv <%d> invalid parm <%s>", static_cast<int>(id), "(null)");
        Zos_DiagEvent("Ziz_ConfStartMediaRecord.Ziz.InvParm");
        return 1;
    }
    ZIZ_CONF_FIND(c, id, "ConfStartFileRecRecv invalid <%u>.", 1);
    return c->StartFileRecRecv(path, audio, video);
}

void Ziz_ConfImplStopFileRecRecv(ZizConfId id)
{
    IMPL_LOGI(id, "ConfStopFileRecRecv.");
    ZIZ_CONF_FIND(c, id, "ConfStopFileRecRecv invalid <%u>.", );
    c->StopFileRecRecv();
}

int Ziz_ConfImplSetScreenCapture(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfSetCapture invalid <%u>.", 1);
    return c->SetScreenCapture(name);
}

int Ziz_ConfImplSetFileAsMicrophone(ZizConfId id, const char *path, int loop, int mix)
{
    ZIZ_CONF_FIND(c, id, "SetFileAsMicrophone invalid <%u>.", 1);
    return c->SetFileAsMicrophone(path, loop, mix);
}

int Ziz_ConfImplSetAdaptiveAspec(ZizConfId id, int enable, float ratio)
{
    ZIZ_CONF_FIND(c, id, "SetAdaptiveAspec invalid <%u>.", 1);
    return c->EnableAdaptiveAspect(enable, ratio);
}

int Ziz_ConfImplSetRecvShareDataCallback(ZizConfId id, void *context, PFN_ZIZCONFSHAREDATA cb)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSetRecvShareDataCallback invalid <%u>.", 1);
    if (c->SetRecvShareDataCallback(context, cb) != 0) {
        IMPL_LOGE(id, "ConfImplSetRecvShareDataCallback Conf<%u> set callback.", id);
        return 1;
    }
    IMPL_LOGI(id, "ConfImplSetRecvShareDataCallback Conf<%u> set callback.", id);
    return 0;
}

int Ziz_ConfImplSendShareData(ZizConfId id, const void *data, int length, const char *identity)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSendShareData invalid <%u>.", 1);
    if (c->SendShareData(data, length, identity) != 0) {
        IMPL_LOGE(id, "ConfImplSendShareData Conf<%u> send share data len(%d).", id, length);
        return 1;
    }
    IMPL_LOGI(id, "ConfImplSendShareData Conf<%u> sent %d bytes.", id, length);
    return 0;
}

} // extern "C"

int Ziz_ConfImplImportCandidate(ZizConfId id, const Common::StrVec &list)
{
    ZIZ_CONF_FIND(c, id, "ConfImplImportCandidate invalid <%u>.", 1);
    return implResult(c->ImportCandidate(list));
}
