// WexoClientBlock: runs the engine's blocks now or on the application's main
// queue (platform/mainqueue), at once or after a delay on the queue's clock.
// Any thread.
#pragma once

#include "public_api/wexo_api.h"

#include <cstdint>
#include <functional>

namespace wexo::api {

class WEXO_API WexoClientBlock {
public:
    // The process-wide instance, made on first use, never destroyed.
    static WexoClientBlock &shared();

    // async NO: runs the block on the calling thread now; YES: queues it on the main queue.
    void post(std::function<void()> block, bool async);
    // Runs the block on the main queue `ms` milliseconds from now (0 or less: at the next turn).
    void postDelayMillis(std::function<void()> block, int64_t ms);

private:
    WexoClientBlock() = default;
};

} // namespace wexo::api
