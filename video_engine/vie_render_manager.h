// The render manager of one engine: owns the renderers by render id and the
// render modules it made, one per window; holds modules the caller registered
// without owning them.
//
// Threads: API threads. Lookups go through ViERenderManagerScoped (the
// manager's read lock); RemoveRenderStream takes the write lock, so a
// renderer is never destroyed under a caller that found it. The map and the
// module list change under the manager's own lock, which module registration
// takes as well. A window is an opaque cookie, compared and never read.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/vie_manager_base.h"

namespace ruvedor {

class VideoRender;
class ViERenderer;

class ViERenderManager : public ViEManagerBase {
    friend class ViERenderManagerScoped;

public:
    explicit ViERenderManager(int engine_id);
    ~ViERenderManager();

    // -1 when a module for the same window is in the list.
    int32_t RegisterVideoRenderModule(VideoRender& render_module);
    // -1 while the module has streams or when it is not in the list.
    int32_t DeRegisterVideoRenderModule(VideoRender& render_module);
    // Null when the id has a renderer, or when no module or stream could be had.
    ViERenderer* AddRenderStream(int render_id, void* window, uint32_t z_order, float left, float top,
                                 float right, float bottom);
    // 0, also when the id has no renderer.
    int32_t RemoveRenderStream(int render_id);

    // For tests and snapshots: the number of modules in the list.
    size_t NumberOfRenderModules();

private:
    VideoRender* FindRenderModule(void* window);
    ViERenderer* ViERenderPtr(int render_id) const;

    std::unique_ptr<CriticalSectionWrapper> list_cs_;
    const int32_t engine_id_;
    std::map<int32_t, ViERenderer*> stream_to_vie_renderer_;
    std::list<VideoRender*> render_list_;
    bool use_external_render_module_ = false;
};

// The manager's read lock for the object's lifetime.
class ViERenderManagerScoped : public ViEManagerScopedBase {
public:
    explicit ViERenderManagerScoped(const ViERenderManager& vie_render_manager);
    // The renderer with the id, or null.
    ViERenderer* Renderer(int32_t render_id) const;
};

} // namespace ruvedor
