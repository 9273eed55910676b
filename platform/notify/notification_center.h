// The application's notification centre: named notifications with a user
// information dictionary (here its JSON text) delivered to every observer of
// that name, in the order observers were added, on the posting thread. The SDK
// posts from the main queue, so observers run on the application's main thread.
// Observers may be added and removed from any thread, also from an observer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {

struct Notification {
    std::string name;
    std::string userInfo; // JSON object text, "" for none
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification &)>;

    // The process-wide centre.
    static NotificationCenter &defaultCenter();

    // Observes `name` ("" observes every name); returns an id > 0.
    uint64_t addObserver(const std::string &name, Observer fn);
    // After this returns the observer is not called again by a later post.
    void removeObserver(uint64_t id);
    // Delivers to the observers of the name.
    void post(const std::string &name, const std::string &userInfo);
    // Queues the post on the main queue and returns at once.
    void postOnMainQueue(const std::string &name, const std::string &userInfo);

private:
    struct Entry {
        uint64_t id;
        std::string name;
        std::shared_ptr<Observer> fn;
    };
    std::mutex mu_;
    std::vector<Entry> observers_;
    uint64_t nextId_ = 1;
};

} // namespace wexo::platform
