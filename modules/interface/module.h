// An engine module: driven by a module process thread through
// TimeUntilNextProcess and Process.
#pragma once

#include <cstdint>

namespace ruvedor {

class Module {
public:
    // Changes the id that the module's trace lines carry.
    virtual int32_t ChangeUniqueId(int32_t id) = 0;
    // Milliseconds until Process wants to run (negative when late).
    virtual int32_t TimeUntilNextProcess() = 0;
    virtual int32_t Process() = 0;

protected:
    virtual ~Module() {}
};

} // namespace ruvedor
