/*
 * Runs a block on the calling thread or hands it to the main queue.
 */
#include "public_api/wexo_client_block.h"

#include "platform/mainqueue/main_queue.h"

namespace wexo::api {

WexoClientBlock &WexoClientBlock::shared()
{
    static WexoClientBlock *block = new WexoClientBlock();
    return *block;
}

void WexoClientBlock::post(std::function<void()> block, bool async)
{
    // Calling an empty std::function throws, so an empty block is dropped before either path.
    if (!block)
        return;
    if (async)
        platform::MainQueue::instance().post(std::move(block));
    else
        block();
}

void WexoClientBlock::postDelayMillis(std::function<void()> block, int64_t ms)
{
    if (block)
        platform::MainQueue::instance().postAfter(std::chrono::milliseconds(ms), std::move(block));
}

} // namespace wexo::api
