// The double's tables of WexoConfNotify and WexoCliNotify: every entry
// records its line; initWithData answers a copy of the object set with
// setConfNotifyAnswer / setCliNotifyAnswer (a default object until then),
// canDeal and isCliNotify intFor(their name) != 0, transUserData
// textFor("transUserData") ("" when unset).
#pragma once

#include "public_api/objc/wexo_objc_core_cli_notify.h"
#include "public_api/objc/wexo_objc_core_conf_notify.h"

namespace wexo::test {

const WexoObjcCoreConfNotify &objcCoreDoubleConfNotify();
void setConfNotifyAnswer(const wexo::api::WexoConfNotify &answer);

const WexoObjcCoreCliNotify &objcCoreDoubleCliNotify();
void setCliNotifyAnswer(const wexo::api::WexoCliNotify &answer);

} // namespace wexo::test
