// Core entry points of ZizMediaChannelEngine (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"
// The bridge's header names a local "nil", which Objective-C defines as a macro.
#pragma push_macro("nil")
#undef nil
#include "public_api/ziz_media_channel_engine.h"
#pragma pop_macro("nil")

#include <string>

namespace wexo::objc {

using Bridge = api::ZizMediaChannelEngine;

// A null parameter is every field 0, NO or nil.
struct WexoObjcCoreConfBridge {
    api::WexoResult (*queryConf)(const api::WexoConfQueryParam *p) =
        +[](const api::WexoConfQueryParam *p) { return Bridge::shared().queryConf(p); };
    api::WexoResult (*joinConf)(const api::WexoConfJoinParam *p) =
        +[](const api::WexoConfJoinParam *p) { return Bridge::shared().joinConf(p); };
    api::WexoResult (*joinConfEx)(const api::WexoConfJoinExParam *p) =
        +[](const api::WexoConfJoinExParam *p) { return Bridge::shared().joinConfEx(p); };
    api::WexoResult (*leaveConf)(const api::WexoConfLeaveParam *p) =
        +[](const api::WexoConfLeaveParam *p) { return Bridge::shared().leaveConf(p); };
    api::WexoResult (*confMedia)(const api::WexoConfMediaParam *p) =
        +[](const api::WexoConfMediaParam *p) { return Bridge::shared().confMedia(p); };
    // The member commands with the event objects' fields; the member is the user id's URI.
    api::WexoResult (*confSetRole)(int64_t confId, const WexoText &userId, int32_t maskRole, int32_t role,
                                   int32_t maskCustomRole, int32_t customRole) =
        +[](int64_t confId, const WexoText &userId, int32_t maskRole, int32_t role, int32_t maskCustomRole,
            int32_t customRole) {
            return Bridge::shared().confSetRole(confId, userId, maskRole, role, maskCustomRole, customRole);
        };
    api::WexoResult (*confSetState)(int64_t confId, const WexoText &userId, int32_t maskState, int32_t state,
                                    int32_t maskCustomState, int32_t customState) =
        +[](int64_t confId, const WexoText &userId, int32_t maskState, int32_t state, int32_t maskCustomState,
            int32_t customState) {
            return Bridge::shared().confSetState(confId, userId, maskState, state, maskCustomState, customState);
        };
    api::WexoResult (*confKick)(int64_t confId, const WexoText &userId) =
        +[](int64_t confId, const WexoText &userId) { return Bridge::shared().confKick(confId, userId); };
    api::WexoResult (*getConfStatistics)(const api::WexoConfStatisticsParam *p) =
        +[](const api::WexoConfStatisticsParam *p) { return Bridge::shared().getConfStatistics(p); };
    api::WexoResult (*sendConfMessage)(const api::WexoConfMessageParam *p) =
        +[](const api::WexoConfMessageParam *p) { return Bridge::shared().sendConfMessage(p); };
    api::WexoResult (*confInviteSipUser)(const api::WexoConfInviteSipUserParam *p) =
        +[](const api::WexoConfInviteSipUserParam *p) { return Bridge::shared().confInviteSipUser(p); };
    // May rewrite the parameter's command name.
    api::WexoResult (*confSendCmd)(api::WexoConfCmdParam *p) =
        +[](api::WexoConfCmdParam *p) { return Bridge::shared().confSendCmd(p); };
    api::WexoResult (*confUpdateCustomProperty)(const api::WexoConfCustomPropertyParam *p) =
        +[](const api::WexoConfCustomPropertyParam *p) { return Bridge::shared().confUpdateCustomProperty(p); };
    std::string (*userIdToUserUri)(const std::string &userId) =
        +[](const std::string &userId) { return Bridge::shared().userIdToUserUri(userId); };
    int (*genCookie)() = +[]() { return Bridge::shared().genCookie(); };
    void (*beforeCliStart)(bool statisticsEnabled) = +[](bool on) { Bridge::shared().beforeCliStart(on); };
    void (*afterCliStart)() = +[]() { Bridge::shared().afterCliStart(); };
};
WEXO_OBJC_CORE_TABLE(ConfBridge)

} // namespace wexo::objc
