// The room client's task and timers for callers that drive no time (fuzz
// targets, benchmarks): the task starts, timers are handed out and never fire.
#pragma once

#include "client/plon_tasks.h"

namespace wexo::test {

class StillTasks : public plon::PlonTasks {
public:
    bool startTask(plon::PlonExpiryFn, void *) override { return true; }
    void stopTask() override {}
    uint32_t create(uint32_t, uint32_t) override { return next_++; }
    bool start(uint32_t, uint32_t, uint32_t, uint64_t) override { return true; }
    void stop(uint32_t) override {}
    void remove(uint32_t) override {}
    bool running(uint32_t) override { return false; }

private:
    uint32_t next_ = 1;
};

} // namespace wexo::test
