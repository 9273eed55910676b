// Feeds bytes to the local cloud service's own readers: the first byte picks the reader of one
// of its nine requests, the swap batch, a push's answer, the JSON config, or one of its servants
// run through a server call without a connection (requests of a session that is logged in, so
// the token checks pass and the exchange takes the batch in); the rest is the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/support/cloud_fuzz.h"

namespace {

using namespace Common;
namespace wire = cloudtest::wire;

const char* const kCommands[] = {
    "getAppConfigs.AccountEntry.Account",  "getAccountStatus.AccountEntry.Account", "loginSession.AccountEntry.Account",
    "logoutSession.AccountEntry.Account",  "swapCalls.AccountEntry.Account",        "setSessionProps.AccountEntry.Account",
    "getOfflineMessages.AccountEntry.Account", "sendOnlineMessage.AccountEntry.Account",
    "registerAlive.AccountAlive.Account",
};

using cloudfuzz::State;

State& state()
{
    static State s;
    return s;
}

// Logs "fuzz" in through the servant, as a client would.
void logIn(State& s)
{
    auto [uid, token] = cloudfuzz::logIn(*s.svc, "[username:fuzz@wexo.test]", "fuzz pass");
    s.uid = uid;
    s.token = token;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    state().svc.reset(cloudfuzz::makeService());
    logIn(state());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned pick = data[0] % 14;
    Stream bytes(data + 1, static_cast<int>(size - 1));
    if (pick == 11) {
        cloudtest::CloudConfig c;
        std::string why;
        cloudtest::parseCloudConfig(std::string(reinterpret_cast<const char*>(data + 1), size - 1), c, why);
        return 0;
    }
    if (pick >= 12) {
        // A servant: the request's bytes as they come (codec byte and version list included).
        State& s = state();
        if (!s.svc)
            return 0;
        if (size < 2)
            return 0;
        Stream args(data + 2, static_cast<int>(size - 2));
        Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
        call->getParams()->setParam("token", s.token.c_str());
        call->getParams()->setParam("pwd", (data[1] & 0x80) ? "fuzz pass" : "x");
        const char* cmd = kCommands[data[1] % 9];
        try {
            Handle<IputStream> in = call->start(args);
            s.svc->servant(data[1] % 9 == 8 ? "AccountAlive" : "AccountEntry")->__ex(call.get(), cmd, in);
        } catch (const Exception&) {
        }
        // The session may have ended: log in again for the next input.
        if (s.svc->sessions("fuzz").empty())
            logIn(s);
        return 0;
    }
    Handle<IputStream> in;
    try {
        in = IputStream::create(bytes);
    } catch (const Exception&) {
        return 0;
    }
    try {
        switch (pick) {
        case 0: wire::getAppConfigs(in); break;
        case 1: wire::getAccountStatus(in); break;
        case 2: wire::loginSession(in); break;
        case 3: wire::logoutSession(in); break;
        case 4: wire::swapCalls(in); break;
        case 5: wire::setSessionProps(in); break;
        case 6: wire::getOfflineMessages(in); break;
        case 7: wire::sendOnlineMessage(in); break;
        case 8: wire::registerAlive(in); break;
        case 9: wire::batch(in); break;
        default: {
            int period = 0;
            String reason;
            wire::pushAnswer(static_cast<int>(size % 8) << 16, in, &period, &reason);
            break;
        }
        }
    } catch (const Exception&) {
    }
    return 0;
}
