/*
 * Keeps one renderer per render id and attaches it to a render module picked by window, creating a
 * module when the list has none for that window. Adding a stream finds or makes the module, builds
 * the renderer and then enters it in the map; removing one undoes this and may destroy the module
 * too. The manager's read/write lock keeps a found renderer alive, while list_cs_ guards the map
 * and the list. Where both are taken, the manager's lock comes first.
 */
#include "video_engine/vie_render_manager.h"

#include <algorithm>

#include "modules/video_render/main/interface/video_render.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_renderer.h"

namespace ruvedor {

ViERenderManager::ViERenderManager(int engine_id)
    : list_cs_(CriticalSectionWrapper::CreateCriticalSection()), engine_id_(engine_id)
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViERenderManager::ViERenderManager");
}

ViERenderManager::~ViERenderManager()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViERenderManager Destructor");
    // Reads one id per round and drops list_cs_ before calling RemoveRenderStream, which takes the
    // manager's write lock ahead of list_cs_. Each round erases one entry, so the loop ends.
    for (;;) {
        int render_id = 0;
        {
            CriticalSectionScoped cs(*list_cs_);
            if (stream_to_vie_renderer_.empty())
                break;
            render_id = stream_to_vie_renderer_.begin()->first;
        }
        RemoveRenderStream(render_id);
    }
}

int32_t ViERenderManager::RegisterVideoRenderModule(VideoRender& render_module)
{
    CriticalSectionScoped cs(*list_cs_);
    // A window may have one listed module, because FindRenderModule stops at the first match and
    // would not reach a second.
    VideoRender* current = FindRenderModule(render_module.Window());
    if (current) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_),
                   "A module is already registered for this window (window=%p, current module=%p, registrant "
                   "module=%p.",
                   render_module.Window(), static_cast<void*>(current), static_cast<void*>(&render_module));
        return -1;
    }
    render_list_.push_back(&render_module);
    // De-registration leaves this flag set; it switches off the module clean-up in
    // RemoveRenderStream.
    use_external_render_module_ = true;
    return 0;
}

int32_t ViERenderManager::DeRegisterVideoRenderModule(VideoRender& render_module)
{
    CriticalSectionScoped cs(*list_cs_);
    const uint32_t streams = render_module.GetNumIncomingRenderStreams();
    if (streams != 0) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_),
                   "There are still %d streams in this module, cannot de-register", static_cast<int>(streams));
        return -1;
    }
    auto it = std::find(render_list_.begin(), render_list_.end(), &render_module);
    if (it == render_list_.end()) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_), "Module not registered");
        return -1;
    }
    render_list_.erase(it);
    return 0;
}

ViERenderer* ViERenderManager::AddRenderStream(int render_id, void* window, uint32_t z_order, float left, float top,
                                               float right, float bottom)
{
    CriticalSectionScoped cs(*list_cs_);
    if (stream_to_vie_renderer_.count(render_id)) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_), "Render stream already exists");
        return nullptr;
    }
    VideoRender* render_module = FindRenderModule(window);
    if (!render_module) {
        // The module id puts the engine id above the low 16 bits: engine 2 with render id 5 gives
        // 131072 + 5 = 131077.
        render_module = VideoRender::CreateVideoRender((engine_id_ << 16) + render_id, window, false,
                                                       kRenderDefault);
        if (!render_module) {
            Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_), "Could not create new render module");
            return nullptr;
        }
        render_list_.push_back(render_module);
    }
    ViERenderer* renderer = ViERenderer::CreateViERenderer(render_id, engine_id_, *render_module, *this, z_order,
                                                           left, top, right, bottom);
    if (!renderer) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, render_id), "Could not create new render stream");
        return nullptr;
    }
    // Entered only once it is fully built, so a lookup cannot return a renderer that has no
    // stream.
    stream_to_vie_renderer_[render_id] = renderer;
    return renderer;
}

int32_t ViERenderManager::RemoveRenderStream(int render_id)
{
    ViEManagerWriteScoped scope(*this);
    CriticalSectionScoped cs(*list_cs_);
    auto it = stream_to_vie_renderer_.find(render_id);
    if (it == stream_to_vie_renderer_.end()) {
        Trace::Add(kTraceWarning, kTraceVideo, ViEId(engine_id_),
                   "No renderer for this stream found, channel_id");
        return 0;
    }
    // Fetched before the delete, since the module is reached through the renderer and is still
    // needed for the stream count.
    VideoRender& render_module = it->second->RenderModule();
    // The renderer's destructor deletes its incoming stream, so the count read below no longer
    // includes it.
    delete it->second;
    stream_to_vie_renderer_.erase(it);
    // Once the caller registered a module, the manager destroys none.
    if (!use_external_render_module_ && render_module.GetNumIncomingRenderStreams() == 0) {
        // Unlisted before it is destroyed, so that no later window search calls into a dead
        // module.
        render_list_.remove(&render_module);
        VideoRender::DestroyVideoRender(&render_module);
    }
    return 0;
}

size_t ViERenderManager::NumberOfRenderModules()
{
    CriticalSectionScoped cs(*list_cs_);
    return render_list_.size();
}

// Takes no lock itself: the caller must hold list_cs_ while the list is walked.
VideoRender* ViERenderManager::FindRenderModule(void* window)
{
    for (VideoRender* module : render_list_)
        if (module->Window() == window)
            return module;
    return nullptr;
}

// The lock covers the search alone. The returned pointer stays usable because
// ViERenderManagerScoped holds the read lock, which keeps RemoveRenderStream out.
ViERenderer* ViERenderManager::ViERenderPtr(int render_id) const
{
    CriticalSectionScoped cs(*list_cs_);
    auto it = stream_to_vie_renderer_.find(render_id);
    return it == stream_to_vie_renderer_.end() ? nullptr : it->second;
}

ViERenderManagerScoped::ViERenderManagerScoped(const ViERenderManager& vie_render_manager)
    : ViEManagerScopedBase(vie_render_manager)
{
}

ViERenderer* ViERenderManagerScoped::Renderer(int32_t render_id) const
{
    // The downcast holds because the constructor accepts nothing but a ViERenderManager.
    return static_cast<const ViERenderManager*>(vie_manager_)->ViERenderPtr(render_id);
}

} // namespace ruvedor
