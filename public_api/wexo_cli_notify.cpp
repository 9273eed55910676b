/*
 * Turns a notification's name, cookie and JSON text into one typed event. The text is parsed
 * first, then the name is compared with the known names, and the matching branch sets the type and
 * allocates a payload where the event carries data. The prefix tests are wider than that list, so
 * a name can pass them and still come back with type -1.
 */
#include "public_api/wexo_cli_notify.h"

#include "public_api/wexo_json.h"
#include "public_api/wexo_notify_value.h"
#include "public_api/ziz_cli_api.h"

#include <cstring>
#include <string>

namespace wexo::api {

namespace notify {
namespace {

// Serves the payloads that carry nothing but a status code; T needs a statusCode member.
template <typename T> std::shared_ptr<T> withStatus(int32_t statusCode)
{
    auto e = std::make_shared<T>();
    e->statusCode = statusCode;
    return e;
}

} // namespace
} // namespace notify

bool WexoCliNotify::canDeal(const char *name)
{
    // Names starting with "ZizCliProvision" pass here too, but initWithData has no branch for
    // them; WexoConfNotify turns them into events.
    return name && (strncmp(name, "ZizCli", 6) == 0 || strncmp(name, "ZizUe", 5) == 0);
}

bool WexoCliNotify::isCliNotify(const char *name) { return name && strncmp(name, "ZizCli", 6) == 0; }

WexoCliNotify WexoCliNotify::initWithData(const char *name, int cookie, const char *json)
{
    WexoCliNotify n;
    n.cookie = cookie;
    const JsonObj parsed = WexoJson::jsonCharToObj(json);
    // Borrowed from parsed, so it is valid only until this function returns.
    const ZJSON *o = parsed.get();
    const int32_t statusCode = notify::intAt(o, "ZizCliStatusCodeKey");
    // A null name becomes "", which matches no branch and leaves the type at -1.
    const std::string event = name ? name : "";
    if (event == "ZizCliServerLoginOkNotification") {
        n.type = WexoCliNotifyTypeLoginOk;
        n.loginOk = std::make_shared<WexoCliNotifyLoginOk>();
        // The user id comes from the client interface, not from the JSON.
        const char *uid = zizCliApi().Ziz_UeGetUid();
        n.loginOk->uid = uid ? uid : "";
    } else if (event == "ZizCliServerLoginDidFailNotification") {
        n.type = WexoCliNotifyTypeLoginFail;
        n.loginFail = notify::withStatus<WexoCliNotifyLoginFail>(statusCode);
    } else if (event == "ZizCliServerDidLogoutNotification") {
        n.type = WexoCliNotifyTypeDidLogout;
        n.didLogout = notify::withStatus<WexoCliNotifyDidLogout>(statusCode);
    } else if (event == "ZizCliServerLogoutedNotification") {
        n.type = WexoCliNotifyTypeLogouted;
        n.logouted = notify::withStatus<WexoCliNotifyLogouted>(statusCode);
    } else if (event == "ZizCliReconnectingNotification") {
        // Reconnection events carry no payload; the type alone tells them apart.
        n.type = WexoCliNotifyTypeReconnecting;
    } else if (event == "ZizCliReconnectOkNotification") {
        n.type = WexoCliNotifyTypeReconnectOk;
    } else if (event == "ZizUeGetPropertyOkNotification") {
        // Only the nickname is asked for; another property's answer is not this event.
        if (notify::text(o, "ZizUePropertyNameKey") == "Basic.NickName") {
            n.type = WexoCliNotifyTypePropertyGetOk;
            n.propertyGetOk = std::make_shared<WexoCliNotifyPropertyGetOk>();
            n.propertyGetOk->name = notify::text(o, "ZizUePropertyValueKey");
        }
    } else if (event == "ZizUeSendOnlineMessageOkNotification") {
        n.type = WexoCliNotifyTypeSendOnlineMessageOk;
    } else if (event == "ZizUeSendOnlineMessageDidFailNotification") {
        n.type = WexoCliNotifyTypeSendOnlineMessageFail;
    } else if (event == "ZizUeOnlineMessageDidReceiveNotification") {
        n.type = WexoCliNotifyTypeOnlineMessage;
        n.onlineMessage = std::make_shared<WexoCliNotifyOnlineMessage>();
        // The notification names the sender by URI, which is reduced to the user id here.
        n.onlineMessage->userId = notify::userIdOf(notify::text(o, "ZizImSenderUriKey"));
        n.onlineMessage->content = notify::text(o, "ZizImTextKey");
    }
    return n;
}

} // namespace wexo::api
