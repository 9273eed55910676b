/*
 * One atomic pointer selects the table; release store pairs with acquire load, so readers see a
 * filled table.
 */
#include "public_api/ziz_cli_api.h"

#include <atomic>

namespace wexo::api {

namespace {
const ZizCliApi kLanded{};
std::atomic<const ZizCliApi *> gApi{&kLanded};
} // namespace

const ZizCliApi &zizCliApi() { return *gApi.load(std::memory_order_acquire); }

void setZizCliApi(const ZizCliApi *api) { gApi.store(api ? api : &kLanded, std::memory_order_release); }

} // namespace wexo::api
