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

} // extern "C"
