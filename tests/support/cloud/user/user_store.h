// What the user objects of the local cloud service (tests/support/cloud/user/user_objects.h)
// keep in, and need of, the service's one account store (tests/support/cloud/cloud_service.h):
// the fields each account gains and the operations of the store they call.
//
// Threads: every `Host` operation but `answer`, `event` and `run` is called with `mutex()`
// held; those three never are. `Actions` collected under the mutex run after it is released.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Rpc.h"
#include "tests/support/cloud/cloud_config.h"

namespace cloudtest::user {

// An identity: type ("username", "phone", ...) and id.
using Relation = std::pair<std::string, std::string>;

// What an account holds beside its name, uid, password hash and flags.
struct AccountData {
    // Every identity of the account, its user name too, and whether it was proven (authorized).
    std::map<Relation, bool> relations;
    std::map<std::string, std::string> props;
    std::map<std::string, std::pair<std::string, long long>> statuses; // name -> (value, time)
};

class Host {
public:
    using Actions = std::vector<std::function<void()>>;
    struct Account {
        std::string name; // the store's own key of the account (stays through renames)
        std::string uid;
        bool banned = false;
        bool deleted = false;
        AccountData* data = nullptr;
    };
    virtual ~Host() = default;

    virtual std::mutex& mutex() = 0;
    virtual const CloudConfig& config() const = 0;
    // The account holding the identity ("uid" by its uid), a live one before a deleted one.
    virtual bool find(const Relation& rel, Account& out) = 0;
    virtual bool byName(const std::string& name, Account& out) = 0;
    // A new account under a free uid; `userName` empty: the service picks one.
    virtual Account create(const std::string& userName, const std::string& password) = 0;
    virtual bool checkPassword(const std::string& name, const std::string& password) = 0;
    // An empty password: none that any text matches.
    virtual void setPassword(const std::string& name, const std::string& password) = 0;
    virtual void setDeleted(const std::string& name) = 0;
    // The caller: through the exchange the session's "__uid"; on a direct call the session of its
    // "token" (refused as every token-checked operation is). False with the reason.
    virtual bool caller(const Common::Handle<Common::ServerCall>& call, bool viaExchange, Account& out,
                        std::string& reason, Actions& actions) = 0;
    // Into the account's box and onto its live sessions' push lines (recvOnlineMessage); the box
    // position.
    virtual long long deliver(const std::string& name, const std::string& type, const Common::StrStrMap& params,
                              const Common::Stream& content, Actions& actions) = 0;
    // notifyCalls with these parameters on the account's push lines; the number of lines.
    virtual int notify(const std::string& name, const Common::StrStrMap& params, Actions& actions) = 0;
    // Ends the account's sessions with notifyDisconnect(reason); the number.
    virtual int endSessions(const std::string& name, const std::string& reason, Actions& actions) = 0;

    // The answer through the service's raw-reply faults of the operation.
    virtual void answer(const Common::Handle<Common::ServerCall>& call, const std::string& op,
                        const Common::Handle<Common::OputStream>& out) = 0;
    virtual void event(const std::string& line) = 0;
    virtual void run(Actions& actions) = 0;
};

} // namespace cloudtest::user
