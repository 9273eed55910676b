#include "platform/audio/audio_faults.h"

namespace wexo::platform {

void AudioFaults::fail(const std::string& op, int times, int code)
{
    std::lock_guard<std::mutex> l(mu_);
    plans_[op] = Plan{times, code};
}

int AudioFaults::check(const std::string& op)
{
    std::lock_guard<std::mutex> l(mu_);
    calls_[op]++;
    auto it = plans_.find(op);
    if (it == plans_.end() || it->second.times == 0)
        return 0;
    if (it->second.times > 0)
        it->second.times--;
    return it->second.code;
}

int AudioFaults::calls(const std::string& op) const
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

void AudioFaults::clear()
{
    std::lock_guard<std::mutex> l(mu_);
    plans_.clear();
    calls_.clear();
}

} // namespace wexo::platform
