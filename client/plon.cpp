// The room client's C functions: each reaches the application object and
// adds the call's log line and, for the checked ones, the last error.
#include "client/plon.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "client/plon_app.h"
#include "client/plon_capi.h"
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

} // extern "C"
