// WexoCliNotify: one notification of the client runtime or the account layer
// (login, logout, reconnection, the nickname property, online messages) as a
// typed event: `type` says which event property is set (at most one); -1 for
// a name it does not know. Fields are read as wexo_conf_notify.h says; a
// NULL or unparseable text gives 0 and nil fields. The login success carries
// the signed-in account's user id ("" when there is none).
//
// Threads: built and read on the thread that delivers the notification; no
// shared state.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"

#include <cstdint>
#include <memory>

namespace wexo::api {

enum WexoCliNotifyType : int64_t {
    WexoCliNotifyTypeLoginOk = 0,
    WexoCliNotifyTypeLoginFail = 1,
    WexoCliNotifyTypeDidLogout = 2,
    WexoCliNotifyTypeLogouted = 3,
    WexoCliNotifyTypeReconnecting = 4,
    WexoCliNotifyTypeReconnectOk = 5,
    WexoCliNotifyTypePropertyGetOk = 6,
    WexoCliNotifyTypeSendOnlineMessageOk = 7,
    WexoCliNotifyTypeSendOnlineMessageFail = 8,
    WexoCliNotifyTypeOnlineMessage = 9,
};

struct WEXO_API WexoCliNotifyLoginOk {
    WexoText uid;
};

// The status code of a failed login or a logout.
struct WEXO_API WexoCliNotifyStatus {
    int32_t statusCode = 0;
};
struct WEXO_API WexoCliNotifyLoginFail : WexoCliNotifyStatus {};
struct WEXO_API WexoCliNotifyDidLogout : WexoCliNotifyStatus {};
struct WEXO_API WexoCliNotifyLogouted : WexoCliNotifyStatus {};

// The value of the account property "Basic.NickName".
struct WEXO_API WexoCliNotifyPropertyGetOk {
    WexoText name;
};

struct WEXO_API WexoCliNotifyOnlineMessage {
    WexoText userId; // the sender's
    WexoText content;
};

class WEXO_API WexoCliNotify {
public:
    int32_t cookie = 0;
    int64_t type = -1;
    std::shared_ptr<WexoCliNotifyLoginOk> loginOk;
    std::shared_ptr<WexoCliNotifyLoginFail> loginFail;
    std::shared_ptr<WexoCliNotifyDidLogout> didLogout;
    std::shared_ptr<WexoCliNotifyLogouted> logouted;
    std::shared_ptr<WexoCliNotifyPropertyGetOk> propertyGetOk;
    std::shared_ptr<WexoCliNotifyOnlineMessage> onlineMessage;

    // The name begins with "ZizCli" or "ZizUe" (false for NULL).
    static bool canDeal(const char *name);
    // The name begins with "ZizCli".
    static bool isCliNotify(const char *name);
    // From a notification name, its cookie and its JSON text (name and text may be NULL).
    static WexoCliNotify initWithData(const char *name, int cookie, const char *json);
};

} // namespace wexo::api
