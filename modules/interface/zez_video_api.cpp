#include "modules/interface/zez_video_api.h"

#include <atomic>

namespace ruvedor {

namespace {
std::atomic<const ZezVideoApi*> g_zezVideoApi{nullptr};
}

void SetZezVideoApi(const ZezVideoApi* api) { g_zezVideoApi.store(api); }
const ZezVideoApi* GetZezVideoApi() { return g_zezVideoApi.load(); }

} // namespace ruvedor
