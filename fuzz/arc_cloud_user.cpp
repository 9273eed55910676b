// Feeds bytes to the local cloud service's user objects: the first byte picks the reader of one
// of their twenty requests, or one of the servants (direct with a live session's token, or
// through the exchange with its "__uid") run through a server call without a connection; the rest
// is the input (for a servant, the second byte picks the operation).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/support/cloud_fuzz.h"
#include "tests/support/cloud/user/user_wire.h"

namespace {

using namespace Common;
namespace uw = cloudtest::userwire;

// The order is shared: objectOf() maps index ranges of this table to a servant name, and the
// reader switch below uses the same numbers as its cases. A command added or moved here must be
// changed in both places, and the count of 20 is repeated in the remainders taken from the input.
const char* const kCommands[] = {
    "getRegisterInfo.UserEntry.User",  "requestAuth.UserEntry.User",    "createUser.UserEntry.User",
    "createUserWithAuthCode.UserEntry.User", "getPwd.UserEntry.User", "getPwdWithAuthCode.UserEntry.User",
    "aidToUid.UserEntry.User",         "authRelation.User.User",        "bindRelation.User.User",
    "removeRelation.User.User",        "getRelations.User.User",        "resetUserName.User.User",
    "resetPwd.User.User",              "resetPwdWithAuthCode.User.User", "setUserProps.User.User",
    "getUserProps.User.User",          "deleteUser.User.User",          "setStatus.StatusEntry.Status",
    "setStatuses.StatusEntry.Status",  "sendOnlineMessageAndNotice.NoticeEvent.Event",
};
// Ranges follow kCommands: 0 to 6, 7 to 16, 17 and 18, then 19. For example, op 16 is deleteUser
// and gives "User".
const char* objectOf(int op) { return op < 7 ? "UserEntry" : op < 17 ? "User" : op < 19 ? "Status" : "NoticeEvent"; }

using cloudfuzz::State;

State& state()
{
    static State s;
    return s;
}

void logIn(State& s)
{
    auto [uid, token] = cloudfuzz::logIn(*s.svc, "[uid:" + s.svc->uidOf("fuzz") + "@wexo.test]", "fuzz pass");
    // A failed login leaves the previous token in place, so later calls still carry a token rather
    // than an empty one.
    if (!token.empty())
        s.token = token;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The service must be stored before logIn(), which dereferences it.
    state().svc.reset(cloudfuzz::makeService([](cloudtest::CloudConfig& c) { c.deleteKickMs = 60000; }));
    logIn(state());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // 0 to 19 run a reader on the bare bytes, 20 calls a servant directly, 21 goes through the
    // exchange.
    const unsigned pick = data[0] % 22;
    if (pick >= 20) {
        State& s = state();
        if (!s.svc || size < 2)
            return 0;
        const int op = data[1] % 20;
        // UserEntry operations go direct even for pick 21. With pick 21, a second byte of 27 gives
        // op 7 and the servant "#User" with "__uid"; 26 gives op 6 and plain "UserEntry" with the
        // token.
        const bool viaExchange = pick == 21 && op >= 7;
        Stream args(data + 2, static_cast<int>(size - 2));
        Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
        if (viaExchange)
            call->getParams()->setParam("__uid", s.svc->uidOf("fuzz").c_str());
        else
            call->getParams()->setParam("token", s.token.c_str());
        // A Common exception is an accepted outcome for malformed bytes; anything else escapes and
        // stops the run.
        try {
            Handle<IputStream> in = call->start(args);
            const std::string name = std::string(viaExchange ? "#" : "") + objectOf(op);
            s.svc->servant(name)->__ex(call.get(), kCommands[op], in);
        } catch (const Exception&) {
        }
        // Keep the account usable for the next input.
        s.svc->setDeleted("fuzz", false);
        // The operation may have ended the session. The deletion mark is cleared first, so this
        // login meets an undeleted account.
        if (s.svc->sessions("fuzz").empty())
            logIn(s);
        return 0;
    }
    Handle<IputStream> in;
    try {
        in = IputStream::create(Stream(data + 1, static_cast<int>(size - 1)));
    } catch (const Exception&) {
        return 0;
    }
    try {
        // Bind and remove share one reader, hence the double case. The default is only reached by
        // 19.
        switch (pick) {
        case 0: uw::getRegisterInfo(in); break;
        case 1: uw::requestAuth(in); break;
        case 2: uw::createUser(in); break;
        case 3: uw::createUserWithAuthCode(in); break;
        case 4: uw::getPwd(in); break;
        case 5: uw::getPwdWithAuthCode(in); break;
        case 6: uw::aidToUid(in); break;
        case 7: uw::authRelation(in); break;
        case 8: case 9: uw::oneRelation(in); break;
        case 10: uw::strVec(in); break;
        case 11: uw::oneString(in); break;
        case 12: uw::resetPwd(in); break;
        case 13: uw::resetPwdWithAuthCode(in); break;
        case 14: uw::setUserProps(in); break;
        case 15: uw::getUserProps(in); break;
        case 16: uw::deleteUser(in); break;
        case 17: uw::setStatus(in); break;
        case 18: uw::setStatuses(in); break;
        default: uw::sendOnlineMessageAndNotice(in); break;
        }
    } catch (const Exception&) {
    }
    return 0;
}
