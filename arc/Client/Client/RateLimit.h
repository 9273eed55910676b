// Rate limits of the login client's object agents: rules "oid:expire:max;..." (a rule named
// "Global" applies to every object), one item per agent counting its calls in windows of
// `expire` whole seconds on a 1 s timer of the application.
//
// Threads: the manager's rules and an item's timer are guarded by their own RecMutex; an item's
// counters are atomic, so add() takes no lock.
#pragma once

#include <atomic>
#include <map>

#include "Common/Application.h"
#include "Common/Common.h"

namespace Limit {

struct LimitMaterial {
    int expire = 0; // seconds per window
    int max = 0;    // calls per window
};

class LimitItem : public Common::TimerListener, public Common::RecMutex, virtual public Common::Shared {
public:
    LimitItem(const Common::Handle<Common::Application>& application, const Common::String& oid, int expire, int max);
    void start();
    void stop();
    void onTimeout(const Common::Handle<Common::Timer>& timer) override;
    // Counts one call; true (refused) when the window already held max calls.
    bool add();

    Common::Handle<Common::Application> application;
    bool started = false;
    Common::Handle<Common::Timer> timer;
    Common::String oid;
    int expire;
    std::atomic<int> seconds{0};
    int max;
    std::atomic<int> count{0};
};

class RateLimitMgr : public Common::RecMutex, virtual public Common::Shared {
public:
    // Replaces every rule; malformed pieces are skipped, the first rule of an oid wins.
    void loadRules(const Common::String& text);
    // A new item of the "Global" rule, else of the oid's own; empty without a rule.
    Common::Handle<LimitItem> createLimitItem(const Common::Handle<Common::Application>& application,
                                              const Common::String& oid);
    std::map<Common::String, LimitMaterial> rules;
};

} // namespace Limit
