// Notifications between processes of one app group (names only, no payload),
// as the platform's system-wide notification centre delivers them. Every
// process that observes binds a datagram socket in the group's owner-only
// folder (<group>/notify/<pid>-<n>.sock); a post sends the name to every
// socket there (its own included) and removes the sockets of processes that
// are gone. Observers run on the main queue.
//
// Threads: any. A centre's receiving thread runs while it has observers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wexo::platform {

class DarwinNotifyCenter {
public:
    using Observer = std::function<void(const std::string &name)>;

    // The centre of the group folder `dir` (AppGroupDefaults::dir()); one per folder and process.
    static std::shared_ptr<DarwinNotifyCenter> forDir(const std::string &dir);

    ~DarwinNotifyCenter();

    // An id > 0, or 0 when the socket cannot be made.
    uint64_t addObserver(const std::string &name, Observer fn);
    // After this returns, no later post reaches the observer.
    void removeObserver(uint64_t id);
    // Names are 1..200 bytes; false when the name is bad or the folder is missing.
    bool post(const std::string &name);

    struct State;

private:
    explicit DarwinNotifyCenter(const std::string &dir);
    std::shared_ptr<State> s_;
};

} // namespace wexo::platform
