#include "client/media/mme_api.h"

#include <atomic>

namespace tvmc {
namespace {

const MmeApi kLanded{};
std::atomic<const MmeApi *> g_api{&kLanded};

} // namespace

const MmeApi &mmeApi()
{
    return *g_api.load(std::memory_order_acquire);
}

void setMmeApi(const MmeApi *api)
{
    g_api.store(api ? api : &kLanded, std::memory_order_release);
}

} // namespace tvmc
