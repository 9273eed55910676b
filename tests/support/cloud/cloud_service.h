// The local cloud service: the server side of the Account interfaces, for tests, benchmarks and
// `wexo-cloud serve`, on our own RPC server side, on loopback. It keeps one account store
// (accounts, salted password hashes, bans, deletions, message boxes) and the sessions logged in
// to it, and answers:
// - "AccountEntry": getAppConfigs (the app's configuration with some values written ENC(...),
//   and the three entry object ids), getAccountStatus, loginSession (the password is the call
//   parameter "pwd"), logoutSession, swapCalls, setSessionProps, getOfflineMessages,
//   sendOnlineMessage (into the receiver's box, pushed to its live sessions);
// - "AccountAlive": registerAlive; the call's connection becomes the session's push line, on
//   which the service calls the client's "Client" object (checkAlive, notifyCalls,
//   notifyDisconnect, recvOnlineMessage, moreOfflineMessages);
// - the swap-calls exchange: its own packet numbering and epoch, acknowledgements both ways, a
//   2048-id repeat filter of the client's requests (an id older than the window is a repeat; a
//   new client epoch clears it and late batches of the old one are stale), at most 32 open
//   packets of 45 s; an exchange that brought requests goes back with their answers (50 ms at
//   most), one with nothing to carry waits up to `holdMs`; the client's requests are run on the
//   service's objects by their parameter "id" ("#Echo" is built in: echo, delay, fail;
//   "#AccountEntry" answers getAccountStatus for the exchange's session), and calls
//   into the client wait for its next exchange (a notifyCalls on its push line wakes an idle
//   client).
// - the user objects (tests/support/cloud/user/user_objects.h): the user entry, "#User",
//   "#Status" and "#NoticeEvent" on the same store, directly and through the exchange.
// Every token-checked operation (all but getAppConfigs and loginSession) takes the call parameter
// "token": an unknown or expired one is "token-error:token-mismatch", one of a session the
// service ended is "token-error:<why it ended>", and a live token used for another user's or
// session's id is "session-error:unknown-session". Tokens are 128 random bits; passwords are kept
// as salted PBKDF2 hashes; neither reaches a log line or the JSON line.
//
// `router` also runs a test router in process and serves through it, as the login client's
// defaults expect: arc@AccountEntry port 98 (AccountEntry, UserEntry), arc@AccountAlive and
// arc@PlonRoomEntry port 180 (AccountAlive, PlonRoomEntry).
//
// Faults: restarts keeping or losing the sessions, dropped push lines, loss on the service's UDP
// ("NetEmulator.Udp.*", 200 = 20 %), expired tokens, bans, kicks, held or lost swap replies,
// refused or empty logins, and raw replies per operation (see RawReply).
//
// Threads: servants run on the application's processor threads, a worker thread of the service
// answers held exchanges, delays and time-outs on `Common::getCurTicks` (so a fake tick source
// drives them). One mutex guards the store and the sessions; it is never held while the service
// answers a call, pushes or runs a request. Every public operation may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Common/Application.h"
#include "tests/support/cloud/cloud_config.h"
#include "tests/support/cloud/user/user_objects.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/room/room_objects.h"

namespace cloudtest {

// A malformed reply for the next calls of one operation.
enum class RawReply {
    Cut,       // the true reply cut in the middle of its outputs (without outputs: before the bool)
    Trailing,  // the true reply with bytes after its trailer
    Count,     // a count (or length) of 2^31-1 before 8 bytes, in place of the first output (without
               // outputs: of the trailer's reason)
    BigString, // a string of 16 MiB in place of the first output
    Codec7,    // codec byte 7
    Kind,      // result kind `kind` (1: a version answer, 2-7: an error of that kind; the caller's
               // agent sends a request answered with kind 2 again, as after a network error)
};

// Login outcomes beside the refusals of the store (password, ban, deletion, domain, app key,
// another device, busy, empty token): the reason words the next logins get, each an ARC reason
// of the logging-in client (in brackets).
enum class LoginFault {
    TokenSizeInvalid,   // "pwd-error:token_size_invalid" (13)
    AppSecretNotFound,  // "pwd-error:appscret_not_found" (14)
    HmacSha256Error,    // "pwd-error:hmac_sha256_error" (15)
    Base64PayloadError, // "pwd-error:base64'_payload_error" (16)
    PayloadInvalid,     // "pwd-error:payload_invalid" (17)
    VerSigAppKeyError,  // "pwd-error:ver_sig_appkey_error" (18)
    AccountIdMismatch,  // "pwd-error:accountid_mismatch" (19)
    TokenExpired,       // "pwd-error:token_expired" (20)
    ThirdAuth,          // "third-auth-error:..." (5)
    Locate,             // "locate-error:..." (6)
    Drop,               // no answer: the call's link is released (6)
};
const char* loginFaultWord(LoginFault how);

class CloudService {
public:
    struct Stats {
        int logins = 0;         // sessions created
        int exchanges = 0;      // swapCalls taken in (answered, held or lost)
        int dispatched = 0;     // client requests run
        int repeats = 0;        // client requests skipped by the repeat filter
        int stale = 0;          // batches of a numbering the client had left
        int pushes = 0;         // calls made on push lines
        int pushFailures = 0;
    };
    struct SessionInfo {
        std::string uid;
        std::string sessionId;
        bool pushLine = false;
        int alivePeriod = 0;
        std::map<std::string, std::string> props;
    };

    explicit CloudService(const CloudConfig& config = CloudConfig(), bool router = false);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Listens (the same ports again after a stop); false with the reason.
    bool start(std::string* why = nullptr);
    void stop();
    // Stops and starts again on the same ports; the store is kept, the sessions when `keep`.
    bool restart(bool keep);

    const CloudConfig& config() const { return _config; }
    // Object ids: "AccountEntry:tcp -h 127.0.0.1 -p N;sudp ...;", and so on (direct endpoints).
    std::string entryId() const;
    std::string aliveId() const;
    std::string userEntryId() const;
    // One transport only: "AccountEntry:sudp -h H -p N;".
    std::string entryId(const std::string& protocol) const;
    std::string aliveId(const std::string& protocol) const;
    // Router mode: the router's object id and the defaults the client uses.
    std::string routerId() const;
    static const char kRouterEntry[];
    static const char kRouterAlive[];
    // Router mode: the arc port of the channel entry (102, "sarc" and "svarc"), where the objects
    // added under "#Channel" (and every other added object) are served as well.
    static const char kRouterChannel[];
    // Router mode: the logs clients uploaded through the service's router (call-detail records
    // among them), and each one's call parameters, in arrival order; empty otherwise.
    std::vector<std::string> uploadedLogs() const;
    std::vector<std::map<std::string, std::string>> uploadedLogParams() const;
    // The JSON line of the tool: object ids, the app key and the accounts (no secrets).
    std::string json() const;
    // What getAppConfigs hands out: the direct ids, or in router mode the arc ones (default).
    void setEntriesByRouter(bool router);

    // The store.
    std::string uidOf(const std::string& name) const;
    void setBanned(const std::string& name, bool banned);
    void setDeleted(const std::string& name, bool deleted);
    std::vector<SessionInfo> sessions(const std::string& name) const;
    // Messages in the account's box (all positions kept).
    int boxSize(const std::string& name) const;
    // Ends every session of the account with "server-kick-off:<by>:<code>" (a notifyDisconnect
    // first); the number ended.
    int kick(const std::string& name, const std::string& by = "admin", int code = 1);
    // Tokens of the account's sessions expire ("token-error:token-mismatch"); the number.
    int expire(const std::string& name);
    // Releases the account's push lines; the service's next push on them fails.
    int dropLines(const std::string& name);
    // checkAlive on the account's push lines; the number that answered true.
    int checkAlive(const std::string& name);
    // moreOfflineMessages with the box's last position on the account's push lines.
    int announceBox(const std::string& name);

    // Faults.
    void setLoss(int permille); // both ways on the service's UDP
    void setRawReply(const std::string& op, RawReply how, int times = 1, int kind = 6);
    void holdSwaps(int n);      // the next n exchanges stay unanswered until releaseSwaps
    void releaseSwaps();
    void loseSwaps(int n);      // the next n exchanges are taken in and never answered
    void busyLogins(int n);     // "server-busy"
    void emptyTokens(int n);    // true with an empty token
    void setHoldMs(int ms);
    // A fault line as the tool reads them ("kick alice", "restart keep", ...); the answer line.
    bool command(const std::string& line, std::string& answer);

    // Calls a client's object through the swap exchange (the session's newest, or the one named;
    // `name` is the store's name of the account, or "uid:<uid>"):
    // cmd and the argument data (codec byte, version list, arguments); `done` gets the result word
    // and the reply data once, or 0x60000 with an error block on a time-out or the session's end.
    using Done = std::function<void(int rslt, const Common::Stream& reply)>;
    bool callClient(const std::string& name, const std::string& sessionId, const std::string& cmd,
                    const Common::Stream& args, const std::map<std::string, std::string>& params, Done done);
    // A servant for the client's requests through the exchange (by their "id") and, in router
    // mode, on the arc ports.
    void addObject(const std::string& name, const Common::Handle<Common::ObjectServer>& servant);

    // The service's own servants ("AccountEntry", "#AccountEntry", "AccountAlive", "Echo", the user objects by the
    // names they are served under: "UserEntry", "User", "#User", ...), also before a start:
    // a request run on them through a server call without a connection is served as any other.
    Common::Handle<Common::ObjectServer> servant(const std::string& name);

    // Login outcomes: the next n logins get `how` (0: none of those queued any more); the next n app configurations come without an
    // account entry (the client: server not ready); the account's sessions end with
    // notifyDisconnect(reason) and their tokens with "token-error:<reason>".
    void failLogins(LoginFault how, int n = 1);
    void appConfigsWithoutEntry(int n);
    int disconnect(const std::string& name, const std::string& reason);

    // The user objects (tests/support/cloud/user/user_objects.h) on the same store.
    using Relation = user::Relation;
    struct UserInfo {
        std::string uid;
        bool deleted = false;
        std::map<Relation, bool> relations; // its user name too
        std::map<std::string, std::string> props;
        std::map<std::string, std::pair<std::string, long long>> statuses;
    };
    // By the store's name of the account, or "uid:<uid>"; false when there is none.
    bool userInfo(const std::string& name, UserInfo& out) const;
    // The store's name of the account holding the identity ("uid" by uid); empty when none.
    std::string holder(const Relation& rel) const;
    // The code last issued to the identity (for the device; any when empty), as its owner reads it.
    std::string issuedCode(const Relation& rel, const std::string& device = "") const;
    std::map<std::string, std::string> issuedParams(const Relation& rel, const std::string& device = "") const;
    std::string rsaCode(const Relation& rel, unsigned begin, unsigned end);
    void blockAuth(const Relation& rel, bool blocked);
    void scriptUser(const std::string& op, const user::Script& script);
    std::vector<user::Recorded> userRequests() const;
    // A message into the account's box and onto its push lines (any type: "User.RelationPreempt",
    // "kZizIm3rdServerOnlineMessage" with "from", "type", "text", ...); the box position, -1
    // without the account.
    long long pushMessage(const std::string& name, const std::string& type,
                          const std::map<std::string, std::string>& params, const std::string& content = "");
    // notifyCalls with the parameters ("Notify.Command" with "Notify.MsgIdx" and "Notify.Box", or
    // "Notify.CallId" and "Notify.Caller") on the account's push lines; the number of lines.
    int notifyCommand(const std::string& name, const std::map<std::string, std::string>& params);

    // The media servers (tests/support/cloud/media/media_servers.h) when the config names a
    // `mediaBlock`; null otherwise. They start and stop with the service (a restart keeps them).
    MediaServers* media() { return _media.get(); }

    // The room service (room/room_objects.h): the room instances "#PlonRoom/<id>" through the
    // exchange, their engine, pushes to the members' "RoomSignalClient". A restart forgets the rooms.
    RoomObjects& rooms() { return *_rooms; }
    // The locator of the room instances ("#PlonRoom/<id>") in place of the room service's own,
    // on the service's ports, through the exchange and on the arc ports (a locator that joins
    // other operations of the room instances with their signal); kept over restarts.
    void setRoomLocator(const Common::Handle<Common::ServerLocator>& locator);

    Stats stats() const;
    // Requests "#Echo" ran, by the text of their payload.
    int echoed(const std::string& payload) const;
    // Lines of what the service did ("login alice s1", "push alice recvOnlineMessage failed"),
    // without secrets.
    void setEventSink(std::function<void(const std::string&)> sink);

    class Impl;

private:
    bool userCommand(const std::string& verb, const std::string& arg, const std::string& more, std::string& answer,
                     bool& ok);
    CloudConfig _config;
    bool _router;
    std::shared_ptr<Impl> _impl;
    std::unique_ptr<MediaServers> _media;
    std::unique_ptr<RoomObjects> _rooms;
};

} // namespace cloudtest
