// Core entry points of WexoChannelParticipant (wexo_objc_core.h).
#pragma once

#include "public_api/objc/wexo_objc_core.h"
#include "public_api/objc/wexo_objc_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::objc {

struct WexoObjcCoreParticipant {
    CppParticipant (*initWithSelf)(bool isSelf, const std::shared_ptr<Channel> &channel, const std::shared_ptr<Device> &device) =
        +[](bool isSelf, const std::shared_ptr<Channel> &c, const std::shared_ptr<Device> &d) {
                return Participant::initWithSelf(isSelf, c, d);
            };
    CppCanvas (*startVideo)(Participant *p, int64_t renderType, int64_t pictureSize) =
        +[](Participant *p, int64_t renderType, int64_t size) { return p->startVideo(renderType, size); };
    void (*stopVideo)(Participant *p) =
        +[](Participant *p) { p->stopVideo(); };
    std::string (*toString)(const Participant *p) =
        +[](const Participant *p) { return p->toString(); };
};
WEXO_OBJC_CORE_TABLE(Participant)

} // namespace wexo::objc
