// The table of the media framework bridge's core calls (the landed calls by
// default; a test installs its own). Objective-C++ only; not installed.
#pragma once

#include "public_api/objc/wexo_objc_core_zez.h"

#import "public_api/objc/ZezEngine.h"

#include "public_api/objc/wexo_objc_handle.h"
#include "public_api/wexo_result.h"
#include "public_api/zez_engine.h"

#include <memory>


// The request objects' C++ values.
#define WEXO_OBJC_ZEZ_CORE(Cls, CppT)                                                                               \
    @interface Cls (Core)                                                                                           \
    -(instancetype)initWithCore : (std::shared_ptr<CppT>)core;                                                       \
    -(std::shared_ptr<CppT> &)core;                                                                                 \
    @end
WEXO_OBJC_ZEZ_CORE(WexoCameraParam, wexo::api::WexoCameraParam)
WEXO_OBJC_ZEZ_CORE(WexoAudioParam, wexo::api::WexoAudioParam)
WEXO_OBJC_ZEZ_CORE(WexoVideoRenderParam, wexo::api::WexoVideoRenderParam)
WEXO_OBJC_ZEZ_CORE(WexoVideoMirrorParam, wexo::api::WexoVideoMirrorParam)
WEXO_OBJC_ZEZ_CORE(WexoVideoFocusParam, wexo::api::WexoVideoFocusParam)
WEXO_OBJC_ZEZ_CORE(WexoVideoFreezeParam, wexo::api::WexoVideoFreezeParam)
WEXO_OBJC_ZEZ_CORE(WexoSnapshotParam, wexo::api::WexoSnapshotParam)
WEXO_OBJC_ZEZ_CORE(WexoVideoEffectParam, wexo::api::WexoVideoEffectParam)
