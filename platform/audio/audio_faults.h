// Fault injection for the audio stand-ins: an operation named here fails with
// the given code for its next `times` calls. Every call is counted, so tests
// can also see what was asked of the platform. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace wexo::platform {

class AudioFaults {
public:
    // The next `times` calls of `op` return `code` (times < 0: every call).
    void fail(const std::string& op, int times, int code);
    // 0, or the injected code (consuming one failure). Counts the call.
    int check(const std::string& op);
    int calls(const std::string& op) const;
    void clear();

private:
    struct Plan {
        int times = 0;
        int code = 0;
    };
    mutable std::mutex mu_;
    std::map<std::string, Plan> plans_;
    std::map<std::string, int> calls_;
};

} // namespace wexo::platform
