// The user objects of the local cloud service, on its one account store (user_store.h):
// - the user entry ("<op>.UserEntry.User", no login): getRegisterInfo (0 never held, 1 held
//   and proven, 2 held unproven, 4 free again), requestAuth ("directAuth" issues a code to the
//   identity and records its "sp_*" map, "clientAuth" checks "clientAuthPwd" and answers the code
//   as "authCode", "rsaAuth" answers a nonce as "authCode" for an identity an account holds
//   proven), createUser, createUserWithAuthCode, getPwd, getPwdWithAuthCode, aidToUid;
// - "#User" ("<op>.User.User", the caller's account): authRelation (a proven identity another
//   account held moves here, and only that account is pushed "User.RelationPreempt" with
//   "RelationType" and "RelationId"), bindRelation, removeRelation, getRelations,
//   resetUserName, resetPwd, resetPwdWithAuthCode, setUserProps, getUserProps, deleteUser (the
//   account's sessions end `deleteKickMs` later with "server-kick-off:account-deleted-error:N");
// - "#Status" (setStatus, setStatuses) and "#NoticeEvent" (sendOnlineMessageAndNotice: into
//   the receiver's box and onto its push lines, typed by the message's "notify").
// Codes: 6 digits, for one identity and device (a new one replaces that device's older one), `codeLifetime` seconds, `codeTries` wrong tries
// ("auth_code_error", "auth_code_expire", "auth_code_error_too_much"; "auth_blocked" for a
// blocked identity), used once. getPwd and getPwdWithAuthCode hand out a new password and keep
// only its hash (the store never holds a password in the clear); an authorization code made by
// `rsaCode` for the identity's nonce is taken by getPwdWithAuthCode as a directAuth code is. A
// createUser with the RSA placeholder password (`rsaPlaceholder`) makes an account with no
// password: it logs in with the password getPwdWithAuthCode hands out.
//
// Refusals are error replies whose reason carries the account API's words ("username_exist",
// "pwd-error", "user_id_not_found", "authorized_relation_not_found", ...); a malformed request
// gets an error reply and changes nothing. Every request is recorded decoded (secrets as "***").
// Scripts per operation: false with a reason, a delay, silence; raw replies (short replies, error
// kinds, version answers) come from the service's `setRawReply` by the same operation names.
//
// Threads: servants run on the service's processor threads; everything here is guarded by the
// host's mutex, never held while answering or pushing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cloud/user/user_store.h"

namespace cloudtest::user {

struct Script {
    enum Kind { Refuse, Delay, Silence };
    Kind kind = Refuse;
    std::string reason; // Refuse: answered false with this reason
    int ms = 0;         // Delay: the answer goes this much later
    int times = 1;      // calls it applies to (-1: all)
};

// One request as decoded: the operation and its fields as texts (secrets "***").
struct Recorded {
    std::string op;
    std::map<std::string, std::string> fields;
};

class UserObjects : public std::enable_shared_from_this<UserObjects> {
public:
    explicit UserObjects(Host& host);

    // The servants by the names they are served under: directly "UserEntry", "User", "Status",
    // "NoticeEvent"; through the exchange "#User", "#Status", "#NoticeEvent" (the caller is the
    // exchange's session).
    std::vector<std::pair<std::string, Common::Handle<Common::ObjectServer>>> servants(bool viaExchange);
    // Whether `op` names one of the objects' operations.
    static bool isOperation(const std::string& op);

    // Below, the host's mutex is taken inside, unless said.
    void script(const std::string& op, const Script& s);
    // The code last issued to the identity (for that device; any device when empty).
    std::string issuedCode(const Relation& rel, const std::string& device = "");
    Common::StrStrMap issuedParams(const Relation& rel, const std::string& device = "");
    // The Base64 authorization code an app's server gives for the identity's outstanding nonce
    // ("ID", "Begin", "End" and "Nonce" lines); empty without a nonce.
    std::string rsaCode(const Relation& rel, unsigned begin, unsigned end);
    void blockAuth(const Relation& rel, bool blocked);
    std::vector<Recorded> recorded();
    // A fault line ("script getUserProps false why", "script User delay 200", "code phone 555");
    // false when the line is not one of these (answer untouched).
    bool command(const std::string& verb, const std::string& rest, std::string& answer, bool& ok);

    // With the host's mutex held: answers due delays and runs due deletions; on stop, fails what
    // is held.
    void tick(unsigned now, Host::Actions& actions);
    void stop(Host::Actions& actions);

    class Servant;

private:
    struct Code {
        std::string code;
        unsigned issued = 0;
        int wrong = 0;
        Common::StrStrMap params;
    };
    struct Nonce {
        std::string nonce, device, code;
    };
    struct Later {
        unsigned due = 0;
        Common::Handle<Common::ServerCall> call;
        std::string op, reason;
        Common::Handle<Common::OputStream> out;
    };
    struct Kick {
        unsigned due = 0;
        std::string name, reason;
    };
    void serve(const Common::Handle<Common::ServerCall>& call, const Common::String& cmd,
               const Common::Handle<Common::IputStream>& in, bool viaExchange);
    // Checks a code for the identity and device (and uses it up); "" or the reason.
    std::string useCode(const Relation& rel, const std::string& device, const std::string& code);
    std::string issue(const Relation& rel, const std::string& device, const Common::StrStrMap& params);
    void freed(const Relation& rel); // held once, free again

    Host& _host;
    std::map<std::string, Script> _scripts;
    std::map<std::pair<Relation, std::string>, Code> _codes; // by identity and device
    std::map<Relation, Nonce> _nonces;
    std::map<Relation, int> _once; // identities held once, free again: status 4
    std::map<Relation, bool> _blocked;
    std::vector<Later> _later;
    std::vector<Common::Handle<Common::ServerCall>> _silent;
    std::vector<Kick> _kicks;
    std::vector<Recorded> _recorded;
};

} // namespace cloudtest::user
