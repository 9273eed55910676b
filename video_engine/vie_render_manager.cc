#include "video_engine/vie_render_manager.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

ViERenderManager::ViERenderManager(int engine_id) : engine_id_(engine_id)
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViERenderManager::ViERenderManager");
}

ViERenderManager::~ViERenderManager()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViERenderManager Destructor");
}

} // namespace ruvedor
