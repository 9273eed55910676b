// Audio controls and information queries of one conference (ziz/ziz_conf_impl.h): the speaker
// mute that follows an attached relay conference, the microphone, noise reduction, audio
// subscriptions and the muted list, the device tests and sound settings of the room client, and
// the conference's parameters, URIs, shared properties and members.
#include <string.h>

#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

namespace {

#define AUD_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define AUD_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

// The conference whose speaker the pair acts on: the attached relay conference when there is
// one. Empty after the relay line when that conference is gone.
ZizConfPtr audSpeakerTarget(const ZizConfPtr &c, const char *relayLine)
{
    const ZizConfId relay = c->relayConfId.load();
    if (relay == ZIZ_CONF_ID_NONE)
        return c;
    ZizConfPtr r = ZizConfMgr::Locate().FindConf(relay);
    if (!r)
        AUD_LOGE(c->id(), relayLine, relay);
    return r;
}

// Stores the mute as given after the core made it; the flag is unchanged on failure.
int audSetMute(ZizConfId id, const ZizConfPtr &target, bool speaker, int mute)
{
    const char *line = speaker ? "ConfSetSpkMute Conf<%u> set %d." : "ConfSetMicMute Conf<%u> set %d.";
    const int32_t r = speaker ? target->SetSpkMute(mute ? 1 : 0) : target->SetMicMute(mute ? 1 : 0);
    if (r != 0) {
        AUD_LOGE(id, line, id, mute);
        return 1;
    }
    (speaker ? target->spkMute : target->micMute).store(mute);
    AUD_LOGI(id, line, id, mute);
    return 0;
}

char *audText(const std::string &s) { return Zos_SysStrAlloc(s.c_str()); }

} // namespace

extern "C" {

// ------------------------------------------------------------------ audio

unsigned int Ziz_ConfImplGetSpkMute(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetSkpMute invalid <%u>.", 0);
    ZizConfPtr t = audSpeakerTarget(c, "ConfGetSkpMute invalid relay <%u>.");
    return t ? static_cast<unsigned int>(t->spkMute.load()) : 0;
}

int Ziz_ConfImplSetSpkMute(ZizConfId id, int mute)
{
    ZIZ_CONF_FIND(c, id, "ConfSetSpkMute invalid <%u>.", 1);
    ZizConfPtr t = audSpeakerTarget(c, "ConfSetSpkMute invalid relay <%u>.");
    return t ? audSetMute(id, t, true, mute) : 1;
}

unsigned int Ziz_ConfImplGetMicMute(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetMicMute invalid <%u>.", 0);
    return static_cast<unsigned int>(c->micMute.load());
}

int Ziz_ConfImplSetMicMute(ZizConfId id, int mute)
{
    ZIZ_CONF_FIND(c, id, "ConfSetMicMute invalid <%u>.", 1);
    return audSetMute(id, c, false, mute);
}

int Ziz_ConfImplDspSetRxAnr(ZizConfId id, int value, unsigned char mode)
{
    ZIZ_CONF_FIND(c, id, "ConfImplDspSetRxAnr invalid <%u>.", 1);
    const int32_t r = c->SetDspRxAnr(value, mode);
    if (r != 0) {
        AUD_LOGE(id, "ConfImplDspSetRxAnr Conf<%u> set %d mode %uc.", id, value, static_cast<unsigned>(mode));
        return 1;
    }
    AUD_LOGI(id, "ConfImplDspSetRxAnr Conf<%u> set %d mode %uc.", id, value, static_cast<unsigned>(mode));
    return 0;
}

// An unknown id is a failure (1) like every other.
int Ziz_ConfImplSubscribeAudio(ZizConfId id, int subscribe)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSubscribeSpk invalid <%u>.", 1);
    return c->SubscribeAudio(subscribe);
}

int Ziz_ConfImplSubscribeActorAudio(ZizConfId id, const char *uri, int subscribe)
{
    ZIZ_CONF_FIND(c, id, "ConfImplSubscribeActorAudio invalid <%u>.", 1);
    return c->SubscribeActorAudio(uri, subscribe);
}

const char *Ziz_ConfImplGetAudioMutedUserList(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfImplGetAudioMutedUserList invalid <%u>.", nullptr);
    const std::set<std::string> off = c->audioUnsubscribed();
    if (off.empty())
        return nullptr;
    tagZJSON *list = Zjson_CreateArray();
    tagZJSON *o = Zjson_CreateObject();
    if (!list || !o) {
        Zjson_Delete(list);
        Zjson_Delete(o);
        return nullptr;
    }
    uint32_t i = 0;
    for (const std::string &u : off) {
        tagZJSON *s = Zjson_CreateString(u.c_str());
        if (s && Zjson_ArrayAdd(list, i++, s) != 0)
            Zjson_Delete(s);
    }
    if (Zjson_ObjectAdd(o, "ZizConfMemberListKey", list) != 0)
        Zjson_Delete(list);
    char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    if (text)
        Ziz_GabAddSysStr(text);
    return text;
}

int Ziz_ConfImplTestStart(int kind, const char *path) { return Plon_StartTest(kind, path); }
int Ziz_ConfImplTestStop(int kind) { return Plon_StopTest(kind); }
int Ziz_ConfImplDspSetMicAgc(int mode, int level) { return Plon_DspSetMicAgc(mode, level); }
int Ziz_ConfImplDspGetSpkLevel(void) { return Plon_DspGetSpkLevel(); }
int Ziz_ConfImplDspSetSpkGain(int gain) { return Plon_DspSetSpkGain(gain); }
int Ziz_ConfImplDspSetAecMode(int mode) { return Plon_DspSetAecMode(mode); }
int Ziz_ConfImplDspSetSpkScale(int scale) { return Plon_DspSetSpkScale(scale); }
int Ziz_ConfImplDspGetMicLevel(void) { return Plon_DspGetMicLevel(); }

// ------------------------------------------------------------------ information

char *Ziz_ConfImplGetInfo(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfGetInfo invalid <%u>.", nullptr);
    static const struct {
        const char *name, *key;
    } kKeys[] = {
        {"ZizConfTitleKey", kZizConfTitleKey},         {"ZizConfNumberKey", kZizConfNumberKey},
        {"ZizConfCapacityKey", kZizConfCapacityKey},   {"ZizConfPasswordKey", kZizConfPwdKey},
        {"ZizConfStartTimeKey", kZizConfStartTimeKey}, {"ZizConfDurationKey", kZizConfDurationKey},
        {"ZizConfUdidKey", kZizConfUdidKey},
    };
    for (const auto &k : kKeys)
        if (name && strcmp(name, k.name) == 0)
            return audText(c->parm(k.key));
    AUD_LOGE(id, "ConfGetInfo unknown name <%s>.", name ? name : "(null)");
    return nullptr;
}

char *Ziz_ConfImplGetUri(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetUri invalid <%u>.", nullptr);
    return audText(c->shownUri());
}

char *Ziz_ConfImplGetScreenUri(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplGetScreenUri invalid <%u>.", nullptr);
    return audText(c->roomId());
}

char *Ziz_ConfImplGetDeliveryUri(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplGetDeliveryUri invalid <%u>.", nullptr);
    return audText(c->deliveryUri());
}

char *Ziz_ConfImplGetProp(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplGetProp invalid <%u>.", nullptr);
    const auto props = c->props();
    auto it = name ? props.find(name) : props.end();
    return it == props.end() ? nullptr : audText(it->second);
}

int Ziz_ConfImplSetProp(ZizConfId id, const char *name, const char *value)
{
    ZIZ_CONF_FIND(c, id, "Ziz_ConfImplSetProp invalid <%u>.", 1);
    // The other members get the whole map when it changed; sharing failing is reported.
    return c->SetProp(name, value) ? static_cast<int>(c->ShareData()) : 0;
}

struct tagZJSON *Ziz_ConfImplGetAllPartp(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetAllPartp invalid <%u>.", nullptr);
    tagZJSON *list = Zjson_CreateArray();
    if (!list) {
        AUD_LOGE(id, "ConfGetAllPartp conf<%u> allocate.", id);
        return nullptr;
    }
    uint32_t i = 0;
    for (const auto &[uri, m] : c->members()) {
        tagZJSON *s = Zjson_CreateString(uri.c_str());
        if (s && Zjson_ArrayAdd(list, i++, s) != 0)
            Zjson_Delete(s);
    }
    return list;
}

unsigned int Ziz_ConfImplGetPartpCount(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetPartpCount invalid <%u>.", 0);
    return static_cast<unsigned int>(c->members().size());
}

} // extern "C"
