// For the fuzz targets of the local cloud service: the service they feed, and a login through
// its AccountEntry servant on a server call without a connection, as a client's would run.
#pragma once

#include <memory>
#include <string>

#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/cloud/service_wire.h"

namespace cloudfuzz {

// A target's service and the session it logged in.
struct State {
    std::unique_ptr<cloudtest::CloudService> svc;
    std::string uid, token;
};

// A service (not started: its servants are called directly) with the one account "fuzz",
// password "fuzz pass"; `tune` adjusts the settings first.
inline cloudtest::CloudService* makeService(void (*tune)(cloudtest::CloudConfig&) = nullptr)
{
    cloudtest::CloudConfig c;
    c.hashRounds = 1;
    cloudtest::CloudAccount a;
    a.name = "fuzz";
    a.password = "fuzz pass";
    c.accounts.push_back(a);
    if (tune)
        tune(c);
    return new cloudtest::CloudService(c);
}

// The session's uid and token; both empty when the login was refused.
inline std::pair<std::string, std::string> logIn(cloudtest::CloudService& svc, const std::string& accountId,
                                                 const std::string& password)
{
    using namespace Common;
    Handle<OputStream> args = OputStream::create(StreamData);
    args->write(static_cast<short>(1));
    args->write(static_cast<short>(0));
    args->write(String(accountId.c_str()));
    args->write(String("s1"));
    StrStrMap props;
    props["__appKey"] = svc.config().appKey.c_str();
    props["__domain"] = svc.config().domainId.c_str();
    cloudtest::wire::putStrMap(args, props);
    Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
    call->getParams()->setParam("pwd", password.c_str());
    Handle<IputStream> in = call->start(args->save());
    svc.servant("AccountEntry")->__ex(call.get(), "loginSession.AccountEntry.Account", in);
    Handle<IputStream> reply = IputStream::create(call->reply);
    bool ok = false;
    String uid, token;
    if (!reply->read(ok) || !reply->read(uid) || !reply->read(token) || !ok)
        return {};
    return {uid.c_str(), token.c_str()};
}

} // namespace cloudfuzz
