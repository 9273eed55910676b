// The room client's C functions: each reaches the application object and
// adds the call's log line and, for the checked ones, the last error.
#include "client/plon.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "client/plon_app.h"
#include "client/plon_capi.h"
#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace {

using plon::PlonApp;

PlonApp &app() { return PlonApp::instance(); }

using plon::capi::text;

// A password is a secret: the log shows whether there was one.
const char *secret(const char *password) { return password && *password ? "***" : ""; }

void *p(const void *pointer) { return const_cast<void *>(pointer); }

template <class Fn>
void *fp(Fn fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

namespace plon::capi {

int32_t checked(int32_t result, const char *format, ...)
{
    const bool failed = result < 0;
    const int level = failed ? kLogFatal : kLogInfo;
    va_list ap;
    va_start(ap, format);
    if (failed && result != kPlonMediaFailed) {
        // The call text is the line less its leading "<result>=".
        va_list call;
        va_copy(call, ap);
        (void)va_arg(call, int);
        char message[2048];
        std::vsnprintf(message, sizeof message, format + 3, call);
        va_end(call);
        setLastError(-result, "%s", message);
    }
    plonLogv(level, format, ap);
    va_end(ap);
    return result;
}

} // namespace plon::capi

extern "C" {

void *Plon_GetContext(void)
{
    return &app();
}

const char *Plon_GetVersion(void)
{
    return app().GetVersion();
}

int32_t Plon_OnReceived(int32_t isTcp, const char *roomId, const void *data, int32_t length)
{
    app().OnReceived(isTcp, roomId, data, length);
    return 0;
}

int32_t Plon_Initialize(const char *workDir, PlonEventCallback onEvent, const char *sdkVersion)
{
    const int32_t result = app().Initialize(workDir, onEvent, sdkVersion);
    return PLON_CHECKED(result, "%s(%s,%p,%s)", __func__, text(workDir), fp(onEvent), text(sdkVersion));
}

int32_t Plon_Config(const char *uri, const char *endpoint, PlonTcpSendCallback tcp, PlonUdpSendCallback udp)
{
    const int32_t result = app().Config(uri, endpoint, tcp, udp, nullptr);
    return PLON_CHECKED(result, "%s(%s,%s,%p,%p)", __func__, text(uri), text(endpoint), fp(tcp), fp(udp));
}

int32_t Plon_Terminate(void)
{
    PLON_LOG(plon::kLogInfo, "%s()", __func__);
    app().Terminate();
    return 0;
}

int32_t Plon_Join4(const char *roomId, const char *password, const char *nick, int32_t role, int32_t state,
                   const char *user, const char *options)
{
    if (plon::plonLogOn(plon::kLogInfo)) {
        const char *shown = text(options);
        std::string hidden;
        if (protocol::hasSecrets(shown))
            shown = (hidden = protocol::hideSecrets(shown)).c_str();
        PLON_LOG(plon::kLogInfo, "%s(%s,%s,%s,%d,%d,%s,%s)", "Plon_Join4", text(roomId), secret(password),
                 text(nick), role, state, text(user), shown);
    }
    app().Join(roomId, password, nick, static_cast<uint32_t>(role), static_cast<uint32_t>(state), user, options);
    return 0;
}

int32_t Plon_Join3(const char *roomId, const char *password, const char *nick, int32_t role, int32_t state,
                   const char *user)
{
    return Plon_Join4(roomId, password, nick, role, state, user, "");
}

int32_t Plon_Leave(const char *roomId, int32_t ms)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%d)", __func__, text(roomId), ms);
    app().Leave(roomId, ms);
    return 0;
}

void *Plon_LockRoom(const char *roomId, tvm_t *media)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%p)", __func__, text(roomId), p(media));
    return app().LockRoom(roomId, media);
}

int32_t Plon_UnlockRoom(void *room)
{
    PLON_LOG(plon::kLogInfo, "%s(%p)", __func__, room);
    app().UnlockRoom(static_cast<plon::Room *>(room));
    return 0;
}

int32_t Plon_Chats(const char *roomId, const char *text, int32_t inverse, const char **actorIds)
{
    app().Chats(roomId, text, inverse, actorIds);
    return 0;
}

int32_t Plon_Tell(const char *roomId, const char *text, const char *actorId)
{
    // Without an actor a tell would reach everyone: it is refused as a chat without a list.
    const char *list[] = {actorId, nullptr};
    return Plon_Chats(roomId, text, 0, actorId ? list : nullptr);
}

int32_t Plon_SubscribeVideos(const char *roomId, const char **actorIds, const int32_t *sizes, const int32_t *rates)
{
    const int32_t result = app().SubscribeVideos(roomId, actorIds, sizes, rates);
    std::string ids;
    for (int i = 0; actorIds && sizes && rates && actorIds[i]; ++i)
        ids += std::string(actorIds[i]) + "=" + std::to_string(sizes[i]) + ":" + std::to_string(rates[i]) + "&";
    return PLON_CHECKED(result, "%s(%s,%s)", __func__, text(roomId), ids.c_str());
}

int32_t Plon_SubscribeVideo(const char *roomId, const char *actorId, int32_t size, int32_t rate)
{
    const char *ids[] = {actorId, nullptr};
    const int32_t sizes[] = {size < 0 ? 0 : size > 3 ? 3 : size};
    const int32_t rates[] = {rate < 0 ? 0 : rate > 14 ? 14 : rate};
    return Plon_SubscribeVideos(roomId, actorId ? ids : nullptr, sizes, rates);
}

// "( <id> <id> )" for a log line.
static std::string idText(const char *const *ids)
{
    std::string out = "( ";
    for (int i = 0; ids && ids[i]; ++i)
        out += std::string(ids[i]) + " ";
    return out + ")";
}

static int32_t setActorsV(const char *roomId, int32_t inverse, const char **actorIds, const char *format, va_list ap)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%d,%s,%s)", "SetActors", text(roomId), inverse, idText(actorIds).c_str(),
             text(format));
    app().SetActors(roomId, inverse, actorIds, format, ap);
    return 0;
}

static int32_t setActorsF(const char *roomId, int32_t inverse, const char **actorIds, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static int32_t setActorsF(const char *roomId, int32_t inverse, const char **actorIds, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    setActorsV(roomId, inverse, actorIds, format, ap);
    va_end(ap);
    return 0;
}

int32_t Plon_SetActors(const char *roomId, int32_t inverse, const char **actorIds, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    setActorsV(roomId, inverse, actorIds, format, ap);
    va_end(ap);
    return 0;
}

int32_t Plon_SetActor(const char *roomId, const char *actorId, const char *format, ...)
{
    const char *ids[] = {actorId, nullptr};
    va_list ap;
    va_start(ap, format);
    setActorsV(roomId, 0, ids, format, ap);
    va_end(ap);
    return 0;
}

static const char *const kStates = "PlonActorStates:%d,PlonActorStatesMask:%d";
static const char *const kRoles = "PlonActorRoles:%d,PlonActorRolesMask:%d";

static int32_t states(const char *roomId, const char *actorId, int32_t state, int32_t mask)
{
    const char *ids[] = {actorId, nullptr};
    return setActorsF(roomId, 0, actorId ? ids : nullptr, kStates, state, mask);
}

int32_t Plon_StartVideo(const char *roomId) { return setActorsF(roomId, 0, nullptr, kStates, 4, 4); }
int32_t Plon_StopVideo(const char *roomId) { return setActorsF(roomId, 0, nullptr, kStates, 0, 4); }
int32_t Plon_StartAudio(const char *roomId) { return setActorsF(roomId, 0, nullptr, kStates, 8, 8); }
int32_t Plon_StopAudio(const char *roomId) { return setActorsF(roomId, 0, nullptr, kStates, 0, 8); }
int32_t Plon_ShowVideo(const char *roomId, const char *actorId) { return states(roomId, actorId, 0, 1); }
int32_t Plon_HideVideo(const char *roomId, const char *actorId) { return states(roomId, actorId, 1, 1); }
int32_t Plon_UnmuteAudio(const char *roomId, const char *actorId) { return states(roomId, actorId, 0, 2); }
int32_t Plon_MuteAudio(const char *roomId, const char *actorId) { return states(roomId, actorId, 2, 2); }
int32_t Plon_SetPresenter(const char *roomId, const char *actorId) { return Plon_SetActor(roomId, actorId, kRoles, 4, 4); }
int32_t Plon_Demise(const char *roomId, const char *actorId) { return Plon_SetActor(roomId, actorId, kRoles, 8, 8); }

int32_t Plon_SetRoom(const char *roomId, const char *format, ...)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%s)", __func__, text(roomId), text(format));
    va_list ap;
    va_start(ap, format);
    app().SetRoom(roomId, format, ap);
    va_end(ap);
    return 0;
}

// A text as it goes between the quotes of an attribute text.
static std::string attribute(const char *value)
{
    std::string out;
    plon::appendJsonText(value ? value : "", out);
    return out;
}

int32_t Plon_SetRoomTitle(const char *roomId, const char *title)
{
    return Plon_SetRoom(roomId, "PlonRoomTitle:\"%s\"", attribute(title).c_str());
}

int32_t Plon_SetRoomData(const char *roomId, const char *data)
{
    return Plon_SetRoom(roomId, "PlonRoomData:\"%s\"", attribute(data).c_str());
}

// The actor id is escaped too: a quote in it must not end the text early.
int32_t Plon_SetRoomScreen(const char *roomId, const char *actorId)
{
    return Plon_SetRoom(roomId, "PlonRoomScreen:\"%s\"", attribute(actorId).c_str());
}

int32_t Plon_SetRoomScreen2(const char *roomId, const char *actorId, const char *screenParam)
{
    return Plon_SetRoom(roomId, "{\"PlonRoomScreen\":\"%s\",\"PlonRoomScreenParam\":%s}", attribute(actorId).c_str(),
                        text(screenParam));
}

int32_t Plon_Kickouts(const char *roomId, int32_t inverse, const char **actorIds)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%d,%s)", __func__, text(roomId), inverse, idText(actorIds).c_str());
    app().Kickouts(roomId, inverse, actorIds);
    return 0;
}

int32_t Plon_UnsubscribeVideos(const char *roomId, const char **actorIds)
{
    PLON_LOG(plon::kLogInfo, "%s(%s,%s)", __func__, text(roomId), idText(actorIds).c_str());
    app().UnsubscribeVideos(roomId, actorIds);
    return 0;
}

int32_t Plon_UnsubscribeVideo(const char *roomId, const char *actorId)
{
    const char *ids[] = {actorId, nullptr};
    return Plon_UnsubscribeVideos(roomId, actorId ? ids : nullptr);
}

// Media controls, statistics, quality events, device tests, media pipeline.

int32_t Plon_ConfigMediaMerge2(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t flag)
{
    const int32_t r = app().ConfigMediaMerge(roomId, p1, p2, p3, flag != 0);
    return PLON_CHECKED(r, "%s(%s,%d,%d,%d,%d)", __func__, text(roomId), p1, p2, p3, flag);
}

int32_t Plon_SetMediaMergeMode(const char *roomId, int32_t mode)
{
    const int32_t r = app().SetMediaMergeMode(roomId, mode);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), mode);
}

int32_t Plon_SetMediaMerge_i2(const char *roomId, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                              const char *uri, int32_t p7)
{
    const int32_t r = app().SetMediaMerge_i(roomId, p1, p2, p3, p4, p5, uri, p7, 1, 17);
    return PLON_CHECKED(r, "%s(%s,%d,%d,%d,%d,%d,%s,%d)", __func__, text(roomId), p1, p2, p3, p4, p5, text(uri), p7);
}

int32_t Plon_SetStatsParam(const char *roomId, int32_t a, int32_t b, int32_t c)
{
    const int32_t r = app().SetStatsParam(roomId, a, b, c, "");
    return PLON_CHECKED(r, "%s(%d,%d,%d)", __func__, a, b, c);
}

int32_t Plon_SetMediaMergeMode_i(const char *roomId, int32_t mode, int32_t index, const char *uri)
{
    const int32_t r = app().SetMediaMergeMode_i(roomId, mode, index, uri);
    return PLON_CHECKED(r, "%s(%s,%d,%d,%s)", __func__, text(roomId), mode, index, text(uri));
}

int32_t Plon_StartMediaDelivery(const char *roomId, const char *url)
{
    const int32_t r = app().StartMediaDelivery(roomId, url);
    return PLON_CHECKED(r, "%s(%s,%s)", __func__, text(roomId), text(url));
}

int32_t Plon_StopMediaDelivery(const char *roomId)
{
    const int32_t r = app().StopMediaDelivery(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

int32_t Plon_StartMediaRecord(const char *roomId, const char *file, int32_t audio, int32_t video)
{
    const int32_t r = app().StartMediaRecord(roomId, file, audio, video);
    return PLON_CHECKED(r, "%s(%s,%s,%d,%d)", __func__, text(roomId), text(file), audio, video);
}

int32_t Plon_StopMediaRecord(const char *roomId)
{
    const int32_t r = app().StopMediaRecord(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

int32_t Plon_StartMediaOutput(const char *roomId)
{
    const int32_t r = app().StartMediaOutput(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

int32_t Plon_StopMediaOutput(const char *roomId)
{
    const int32_t r = app().StopMediaOutput(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

int32_t Plon_SetVideoMergeMode(const char *roomId, int32_t mode)
{
    const int32_t r = app().SetVideoMergeMode(roomId, mode);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), mode);
}

int32_t Plon_SetVideoCapture(const char *roomId, const char *name, int32_t mode)
{
    const int32_t r = app().SetVideoCapture(roomId, name, mode);
    return PLON_CHECKED(r, "%s(%s,%s,%d)", __func__, text(roomId), text(name), mode);
}

int32_t Plon_SetFileAsMicrophone(const char *roomId, const char *file, int32_t loop, int32_t mix)
{
    const int32_t r = app().SetFileAsMicrophone(roomId, file ? file : "", loop != 0, mix != 0, 0, 0);
    return PLON_CHECKED(r, "%s(%s,%s,%d,%d)", __func__, text(roomId), text(file), loop, mix);
}

int32_t Plon_SetScreenCapture(const char *roomId, const char *name)
{
    const int32_t r = app().SetScreenCapture(roomId, name);
    return PLON_CHECKED(r, "%s(%s,%s)", __func__, text(roomId), text(name));
}

int32_t Plon_EnableAdaptiveAspect(const char *roomId, int32_t enable, float ratio)
{
    const int32_t r = app().EnableAdaptiveAspect(roomId, enable != 0, ratio);
    return PLON_CHECKED(r, "%s(%s,%d,%f)", __func__, text(roomId), enable, static_cast<double>(ratio));
}

int32_t Plon_MediaRecordEnableSync(const char *roomId, int32_t enable)
{
    const int32_t r = app().MediaRecordEnableSync(roomId, enable != 0);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), enable);
}

int32_t Plon_SetMtu(int32_t mtu)
{
    const int32_t r = app().SetMtu(mtu);
    return PLON_CHECKED(r, "%s(%d)", __func__, mtu);
}

int32_t Plon_SetMinSndRecvBWE(int32_t send, int32_t receive)
{
    const int32_t r = app().SetMinSndRecvBWE(send, receive);
    return PLON_CHECKED(r, "%s(%d,%d)", __func__, send, receive);
}

int32_t Plon_SetMaxSndRecvBWE(int32_t send, int32_t receive)
{
    const int32_t r = app().SetMaxSndRecvBWE(send, receive);
    return PLON_CHECKED(r, "%s(%d,%d)", __func__, send, receive);
}

int32_t Plon_SetSendFecRedLevel(int32_t fec, int32_t red)
{
    const int32_t r = app().SetSendFecRedLevel(fec, red);
    return PLON_CHECKED(r, "%s(%d,%d)", __func__, fec, red);
}

int32_t Plon_OpenFileAsCamera(const char *file)
{
    const int32_t r = app().OpenFileAsCamera(file);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(file));
}

int32_t Plon_StartTest(int32_t type, const char *file)
{
    const int32_t r = app().StartTest(type, file);
    return PLON_CHECKED(r, "%s(%d,%s)", __func__, type, text(file));
}

int32_t Plon_DspSetMicAgc(int32_t mode, int32_t level)
{
    const int32_t r = app().DspSetMicAgc(mode, level);
    return PLON_CHECKED(r, "%s(%d,%d)", __func__, mode, level);
}

int32_t Plon_DspSetSpkGain(int32_t gain)
{
    const int32_t r = app().DspSetSpkGain(gain);
    return PLON_CHECKED(r, "%s(%d)", __func__, gain);
}

int32_t Plon_DspSetSpkScale(int32_t scale)
{
    const int32_t r = app().DspSetSpkScale(scale);
    return PLON_CHECKED(r, "%s(%d)", __func__, scale);
}

int32_t Plon_DspSetAecMode(int32_t mode)
{
    const int32_t r = app().DspSetAecMode(mode);
    return PLON_CHECKED(r, "%s(%d)", __func__, mode);
}

int32_t Plon_DspSetHowlSuppMode(int32_t mode)
{
    const int32_t r = app().DspSetHowlSuppMode(mode);
    return PLON_CHECKED(r, "%s(%d)", __func__, mode);
}

int32_t Plon_DspGetSpkLevel(void)
{
    const int32_t r = app().DspGetSpkLevel();
    return PLON_CHECKED(r, "%s()", __func__);
}

int32_t Plon_DspGetMicLevel(void)
{
    const int32_t r = app().DspGetMicLevel();
    return PLON_CHECKED(r, "%s()", __func__);
}

int32_t Plon_KelvraRegister(const char *roomId)
{
    const int32_t r = app().KelvraRegister(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

int32_t Plon_KelvraDeregister(const char *roomId, int32_t id)
{
    const int32_t r = app().KelvraDeregister(roomId, id);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), id);
}

int32_t Plon_KelvraSetCallback(const char *roomId, void *context, PlonKelvraCallback callback, int32_t flagA,
                               int32_t flagB)
{
    const int32_t r = app().KelvraSetCallback(roomId, context, callback, flagA != 0, flagB != 0);
    return PLON_CHECKED(r, "%s(%s,%p,%p,%d,%d)", __func__, text(roomId), context, fp(callback), flagA, flagB);
}

int32_t Plon_KelvraSubscribeEvent(const char *roomId, void *events, int32_t count)
{
    const int32_t r = app().KelvraSubscribeEvent(roomId, events, count);
    return PLON_CHECKED(r, "%s(%s,%p,%d)", __func__, text(roomId), events, count);
}

int32_t Plon_KelvraUnsubscribeEvent(const char *roomId, void *events, int32_t count)
{
    const int32_t r = app().KelvraUnsubscribeEvent(roomId, events, count);
    return PLON_CHECKED(r, "%s(%s,%p,%d)", __func__, text(roomId), events, count);
}

int32_t Plon_SetVideoProtect(const char *roomId, int32_t enable)
{
    const int32_t r = app().SetVideoProtect(roomId, enable != 0);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), enable);
}

int32_t Plon_SuspendFileAsMicrophone(const char *roomId, int32_t pause)
{
    const int32_t r = app().SuspendFileAsMicrophone(roomId, pause != 0);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), pause);
}

int32_t Plon_SetFileAsMicrophoneSpeed(const char *roomId, float speed)
{
    const int32_t r = app().SetFileAsMicrophoneSpeed(roomId, speed);
    return PLON_CHECKED(r, "%s(%s,%f)", __func__, text(roomId), static_cast<double>(speed));
}

int32_t Plon_PlayFileToSpeaker(const char *file, int32_t flag)
{
    const int32_t r = app().PlayFileToSpeaker(file, flag);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(file), flag);
}

int32_t Plon_SetAudioPlayMark(const char *roomId, int32_t enable, const PLON_AUDIO_PLAY_MARK *marks, uint32_t count)
{
    const int32_t r = app().SetAudioPlayMark(roomId, enable != 0, marks, count);
    return PLON_CHECKED(r, "%s(%s,%d,%p,%u)", __func__, text(roomId), enable, p(marks), count);
}

int32_t Plon_GetAudioPlayPosition(const char *roomId, uint32_t *position)
{
    const int32_t r = app().GetAudioPlayPosition(roomId, position);
    return PLON_CHECKED(r, "%s(%s,%p)", __func__, text(roomId), p(position));
}

int32_t Plon_SetCodecImpl(const char *impl)
{
    const int32_t r = app().SetCodecImpl(impl);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(impl));
}

int32_t Plon_SetCodecSpeed(const char *speed)
{
    const int32_t r = app().SetCodecSpeed(speed);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(speed));
}

int32_t Plon_DtmfSend(const char *roomId, int32_t digit, int32_t duration, int32_t flag)
{
    const int32_t r = app().DtmfSend(roomId, digit, duration, flag);
    return PLON_CHECKED(r, "%s(%s,%d,%d,%d)", __func__, text(roomId), digit, duration, flag);
}

int32_t Plon_StopTest(int32_t type)
{
    PLON_LOG(plon::kLogInfo, "%s(%d)", __func__, type);
    app().StopTest(type);
    return 0;
}

int32_t Plon_SetNetworkLimits(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t send)
{
    PLON_LOG(plon::kLogInfo, "%s(%d,%d,%d,%d,%d,%d,%d)", __func__, a1, a2, a3, a4, a5, a6, send);
    return app().SetNetworkLimits(a1, a2, a3, a4, a5, a6, send);
}

int32_t Plon_CloseFile(const char *file)
{
    PLON_LOG(plon::kLogInfo, "%s(%s)", __func__, text(file));
    return app().CloseFile(file);
}

const char *Plon_GetActorStatistics(const char *roomId, const char *actorId)
{
    return app().GetActorStatistics(roomId, actorId);
}

const char *Plon_GetNetworkStatistics(const char *roomId, const char *actorId)
{
    return app().GetNetworkStatistics(roomId, actorId ? actorId : "");
}

const char *Plon_GetJsonStats(const char *roomId) { return app().GetJsonStats(roomId); }

const char *Plon_GetConfigStatistics(const char *roomId) { return app().GetConfigStatistics(roomId); }

int32_t Plon_GetKelvraData(const char *roomId, int32_t level, int32_t parts, int32_t id, char *buffer, int32_t length)
{
    return app().GetKelvraData(roomId, level, parts, id, buffer, length);
}

int32_t Plon_MediaAddTemplate(const char *roomId, int32_t streamType, const PlonMediaTrackInfo *tracks,
                              const PlonMediaTemplateContext *context)
{
    const int32_t r = app().MediaAddTemplate(roomId, streamType, tracks, context);
    return PLON_CHECKED(r, "%s(%s,%d,%p,%p)", __func__, text(roomId), streamType, p(tracks), p(context));
}

int32_t Plon_MediaDeleteTemplate(const char *roomId, int32_t id)
{
    const int32_t r = app().MediaDeleteTemplate(roomId, id);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), id);
}

int32_t Plon_MediaAddStream(const char *roomId, int32_t kind, const char *url, int32_t yuv, int32_t merger,
                            int32_t audio, int32_t video)
{
    const int32_t r = app().MediaAddStream(roomId, kind, url, yuv != 0, merger != 0, audio != 0, video != 0);
    return PLON_CHECKED(r, "%s(%s,%d,%s,%d,%d,%d,%d)", __func__, text(roomId), kind, text(url), yuv, merger, audio,
                        video);
}

int32_t Plon_MediaGetMediaInfo(const char *roomId, int32_t streamId, struct media_instream_ctx_t *info)
{
    const int32_t r = app().MediaGetMediaInfo(roomId, streamId, info);
    return PLON_CHECKED(r, "%s(%s,%d,%p)", __func__, text(roomId), streamId, p(info));
}

int32_t Plon_MediaSetMediaInfo(const char *roomId, int32_t streamId, const struct media_instream_ctx_t *info)
{
    const int32_t r = app().MediaSetMediaInfo(roomId, streamId, info);
    return PLON_CHECKED(r, "%s(%s,%d,%p)", __func__, text(roomId), streamId, p(info));
}

int32_t Plon_MediaStartStream(const char *roomId, int32_t streamId, int32_t server)
{
    const int32_t r = app().MediaStartStream(roomId, streamId, server != 0);
    return PLON_CHECKED(r, "%s(%s,%d,%d)", __func__, text(roomId), streamId, server);
}

int32_t Plon_MediaStartAllStream(const char *roomId, int32_t server)
{
    const int32_t r = app().MediaStartAllStream(roomId, server != 0);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), server);
}

int32_t Plon_MediaAddProcess(const char *roomId, int32_t trackCount, const int32_t *trackIds, int32_t moduleCount,
                             const struct media_module_ctx_t *const *modules)
{
    const int32_t r = app().MediaAddProcess(roomId, trackCount, trackIds, moduleCount, modules);
    return PLON_CHECKED(r, "%s(%s,%d,%p,%d,%p)", __func__, text(roomId), trackCount, p(trackIds), moduleCount,
                        p(modules));
}

int32_t Plon_MediaAddOutput(const char *roomId, int32_t idCount, const int32_t *processIds,
                            const struct media_outstream_ctx_t *output)
{
    const int32_t r = app().MediaAddOutput(roomId, idCount, processIds, output);
    return PLON_CHECKED(r, "%s(%s,%d,%p,%p)", __func__, text(roomId), idCount, p(processIds), p(output));
}

int32_t Plon_MediaDeleteStream(const char *roomId, int32_t streamId)
{
    const int32_t r = app().MediaDeleteStream(roomId, streamId);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), streamId);
}

int32_t Plon_MediaDeleteProcess(const char *roomId, int32_t processId)
{
    const int32_t r = app().MediaDeleteProcess(roomId, processId);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), processId);
}

int32_t Plon_MediaStartProcess(const char *roomId, int32_t processId)
{
    const int32_t r = app().MediaStartProcess(roomId, processId);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), processId);
}

int32_t Plon_MediaProcessRegisterTrack(const char *roomId, int32_t processId, int32_t trackId)
{
    const int32_t r = app().MediaProcessRegisterTrack(roomId, processId, trackId);
    return PLON_CHECKED(r, "%s(%s,%d,%d)", __func__, text(roomId), processId, trackId);
}

int32_t Plon_MediaProcessDeRegisterTrack(const char *roomId, int32_t processId, int32_t trackId)
{
    const int32_t r = app().MediaProcessDeRegisterTrack(roomId, processId, trackId);
    return PLON_CHECKED(r, "%s(%s,%d,%d)", __func__, text(roomId), processId, trackId);
}

int32_t Plon_MediaProcessSetLayout(const char *roomId, int32_t processId, int32_t itemCount,
                                   const struct merge_layout_item_t *items)
{
    const int32_t r = app().MediaProcessSetLayout(roomId, processId, itemCount, items);
    return PLON_CHECKED(r, "%s(%s,%d,%d,%p)", __func__, text(roomId), processId, itemCount, p(items));
}

int32_t Plon_MediaDeleteOutput(const char *roomId, int32_t outputId)
{
    const int32_t r = app().MediaDeleteOutput(roomId, outputId);
    return PLON_CHECKED(r, "%s(%s,%d)", __func__, text(roomId), outputId);
}

int32_t Plon_MediaStop(const char *roomId)
{
    const int32_t r = app().MediaStop(roomId);
    return PLON_CHECKED(r, "%s(%s)", __func__, text(roomId));
}

} // extern "C"
