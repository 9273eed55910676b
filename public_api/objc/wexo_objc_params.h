// The C++ values behind the parameter classes (Objective-C++ only; not installed).
#pragma once

#include "public_api/objc/wexo_objc_core_params.h"

#import "public_api/objc/WexoParams.h"
#import "public_api/objc/WexoScreenSharing.h"

#include "public_api/objc/wexo_objc_handle.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_screen_sharing.h"

#include <memory>

// The table of the core calls the parameter classes make.
namespace wexo::objc {
} // namespace wexo::objc

// Declares the C++ side of one parameter class as a category. WEXO_OBJC_VALUE_IMPL defines methods
// with these signatures, and its initWithCore puts a default CppT in place of a null core. These
// objects go through no Wrappers map, so two of them can hold one C++ value, and a field set
// through either shows in both.
#define WEXO_OBJC_VALUE_CORE(Cls, CppT)                                                                             \
    @interface Cls (Core)                                                                                           \
    -(instancetype)initWithCore : (std::shared_ptr<CppT>)core;                                                       \
    -(std::shared_ptr<CppT> &)core;                                                                                 \
    @end

// A category needs the class's full interface, so these lines stay below the Objective-C imports.
// The ivar behind core is opaque and coreOf casts it unchecked, so the C++ type named here has to
// be the one the class stores.
WEXO_OBJC_VALUE_CORE(WexoChannelConfig, wexo::api::WexoChannelConfig)
WEXO_OBJC_VALUE_CORE(WexoConfJoinParam, wexo::api::WexoConfJoinParam)
WEXO_OBJC_VALUE_CORE(WexoConfMediaParam, wexo::api::WexoConfMediaParam)
WEXO_OBJC_VALUE_CORE(WexoConfLeaveParam, wexo::api::WexoConfLeaveParam)
WEXO_OBJC_VALUE_CORE(WexoConfMessageParam, wexo::api::WexoConfMessageParam)
WEXO_OBJC_VALUE_CORE(WexoConfStatisticsParam, wexo::api::WexoConfStatisticsParam)
WEXO_OBJC_VALUE_CORE(WexoConfQueryParam, wexo::api::WexoConfQueryParam)
WEXO_OBJC_VALUE_CORE(WexoConfJoinExParam, wexo::api::WexoConfJoinExParam)
WEXO_OBJC_VALUE_CORE(WexoConfCmdParam, wexo::api::WexoConfCmdParam)
WEXO_OBJC_VALUE_CORE(WexoConfCustomPropertyParam, wexo::api::WexoConfCustomPropertyParam)
WEXO_OBJC_VALUE_CORE(WexoConfInviteSipUserParam, wexo::api::WexoConfInviteSipUserParam)
WEXO_OBJC_VALUE_CORE(WexoConfRegion, wexo::api::WexoConfRegion)
WEXO_OBJC_VALUE_CORE(WexoConfClientInitResult, wexo::api::WexoConfClientInitResult)
WEXO_OBJC_VALUE_CORE(ScreenShareParam, wexo::api::ScreenShareParam)

