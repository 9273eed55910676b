// The render manager of one engine. Renderers are not made here yet.
#pragma once

#include "video_engine/vie_manager_base.h"

namespace ruvedor {

class ViERenderManager : public ViEManagerBase {
public:
    explicit ViERenderManager(int engine_id);
    ~ViERenderManager();

private:
    const int engine_id_;
};

} // namespace ruvedor
