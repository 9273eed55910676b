// The double's tables of the media, channel, parameter and bridge classes
// (canvas, media device, screen sharing, advanced, participant, channel,
// parameters, media framework bridge, conference bridge, engine facade).
// Each entry records "name(arg,...)" and answers what the test programmed:
// numbers and texts through ObjcCoreDouble (setInt, setText), objects and
// other values through ObjcAnswers::set.
//
// Arguments: C++ objects by the label the test gave them (ObjcAnswers::label,
// "obj" when none, "nil" for null), value structs as {field,...}, data
// pointers as "data" / "null".
#pragma once

#include "public_api/objc/wexo_objc_core_advanced.h"
#include "public_api/objc/wexo_objc_core_canvas.h"
#include "public_api/objc/wexo_objc_core_conf_bridge.h"
#include "public_api/objc/wexo_objc_core_facade.h"
#include "public_api/objc/wexo_objc_core_channel.h"
#include "public_api/objc/wexo_objc_core_media_device.h"
#include "public_api/objc/wexo_objc_core_params.h"
#include "public_api/objc/wexo_objc_core_participant.h"
#include "public_api/objc/wexo_objc_core_screen_sharing.h"
#include "public_api/objc/wexo_objc_core_zez.h"
#include "tests/support/objc_core_double/objc_core_double.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace wexo::test {

// Programmed answers that are not numbers or texts, and the objects' labels.
class ObjcAnswers {
public:
    static ObjcAnswers &instance();
    void reset();
    template <class T> void set(const std::string &entry, T value)
    {
        std::lock_guard<std::mutex> g(mu_);
        answers_[entry] = std::make_shared<T>(std::move(value));
    }
    template <class T> bool get(const std::string &entry, T &out)
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = answers_.find(entry);
        if (it == answers_.end())
            return false;
        out = *std::static_pointer_cast<T>(it->second);
        return true;
    }
    void label(const void *object, const std::string &name);
    std::string labelOf(const void *object);

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<void>> answers_;
    std::map<const void *, std::string> labels_;
};

// A stand-in for a C++ object the double never touches (one the veneer only passes on).
template <class T> std::shared_ptr<T> fakeObject(const std::string &label)
{
    auto owner = std::make_shared<int>(0);
    std::shared_ptr<T> p(owner, reinterpret_cast<T *>(owner.get()));
    ObjcAnswers::instance().label(p.get(), label);
    return p;
}

// ---- argument texts ----
inline std::string arg(bool v) { return v ? "1" : "0"; }
inline std::string arg(int v) { return std::to_string(v); }
inline std::string arg(long v) { return std::to_string(v); }
inline std::string arg(unsigned long v) { return std::to_string(v); }
inline std::string arg(float v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
inline std::string arg(const std::optional<std::string> &v) { return q(v); }
inline std::string arg(const std::string &v) { return q(v); }
inline std::string arg(const char *v) { return q(v); }
inline std::string arg(const void *v) { return v ? "data" : "null"; }
inline std::string arg(void *v) { return v ? ObjcAnswers::instance().labelOf(v) : "null"; }
inline std::string arg(char *v) { return v ? "buffer" : "null"; }
inline std::string arg(const std::any &v) { return v.has_value() ? "held" : "empty"; }
template <class T>
    requires std::is_class_v<T>
std::string arg(T *v)
{
    return v ? ObjcAnswers::instance().labelOf(v) : "nil";
}
template <class T> std::string arg(const std::shared_ptr<T> &v)
{
    return v ? ObjcAnswers::instance().labelOf(v.get()) : "nil";
}
// A view argument: nil (a view of the canvas's own), or the app's view (which may be null).
std::string arg(const api::ZezView *v);
std::string arg(const std::shared_ptr<api::WexoChannelConfig> &v);
std::string arg(const std::shared_ptr<api::ScreenShareParam> &v);
std::string arg(const std::shared_ptr<api::WexoMediaConfig> &v);
std::string arg(const std::shared_ptr<api::WexoMediaDeviceCamera> &v);
std::string arg(const api::WexoCameraParam &p);
std::string arg(const api::WexoAudioParam &p);
std::string arg(const api::WexoVideoRenderParam &p);
std::string arg(const api::WexoVideoMirrorParam &p);
std::string arg(const api::WexoVideoFocusParam &p);
std::string arg(const api::WexoVideoFreezeParam &p);
std::string arg(const api::WexoSnapshotParam &p);
std::string arg(const api::WexoVideoEffectParam &p);
std::string arg(const api::WexoConfQueryParam *p);
std::string arg(const api::WexoConfJoinParam *p);
std::string arg(const api::WexoConfJoinExParam *p);
std::string arg(const api::WexoConfLeaveParam *p);
std::string arg(const api::WexoConfMediaParam *p);
std::string arg(const api::WexoConfStatisticsParam *p);
std::string arg(const api::WexoConfMessageParam *p);
std::string arg(const api::WexoConfInviteSipUserParam *p);
std::string arg(api::WexoConfCmdParam *p);
std::string arg(const api::WexoConfCustomPropertyParam *p);

// Records the line and answers what was programmed for the entry.
template <class R, class... A> R answer(const char *entry, const A &...args)
{
    std::string line = std::string(entry) + "(";
    bool first = true;
    ((line += (first ? "" : ",") + arg(args), first = false), ...);
    ObjcCoreDouble::instance().record(line + ")");
    if constexpr (std::is_void_v<R>) {
        return;
    } else {
        R out{};
        if (ObjcAnswers::instance().get(entry, out))
            return out;
        if constexpr (std::is_arithmetic_v<R>)
            return static_cast<R>(ObjcCoreDouble::instance().intFor(entry, 0));
        else if constexpr (std::is_same_v<R, std::optional<std::string>>)
            return ObjcCoreDouble::instance().textFor(entry);
        else if constexpr (std::is_same_v<R, std::string>)
            return ObjcCoreDouble::instance().textFor(entry).value_or("");
        else
            return out;
    }
}

const objc::WexoObjcCoreCanvas &objcCoreDoubleCanvas();
const objc::WexoObjcCoreMediaDevice &objcCoreDoubleMediaDevice();
const objc::WexoObjcCoreScreenSharing &objcCoreDoubleScreenSharing();
const objc::WexoObjcCoreAdvanced &objcCoreDoubleAdvanced();
const objc::WexoObjcCoreParticipant &objcCoreDoubleParticipant();
const objc::WexoObjcCoreChannel &objcCoreDoubleChannel();
const objc::WexoObjcCoreParams &objcCoreDoubleParams();
const objc::WexoObjcCoreZez &objcCoreDoubleZez();
const objc::WexoObjcCoreFacade &objcCoreDoubleFacade();
const objc::WexoObjcCoreConfBridge &objcCoreDoubleConfBridge();

} // namespace wexo::test
