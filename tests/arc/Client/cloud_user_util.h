// Clients of the local cloud service's user objects for its tests and benchmarks: agents of the
// direct objects ("UserEntry", "User", "Status", "NoticeEvent"; the session's token on the last
// three), the generated proxies called one at a time, and raw requests run on the servants as a
// connection would run them.
#pragma once

#include "tests/arc/Client/cloud_client_util.h"

#include "ziz/Event/NoticeEventAgent.h"
#include "ziz/Status/StatusPub1Agent.h"
#include "ziz/User/UserAgent.h"
#include "ziz/User/UserEntryAgent.h"

namespace svctest {

// The object id of one of the service's direct objects: "NAME:" and the entry's endpoints.
inline std::string objectId(const cloudtest::CloudService& svc, const std::string& name)
{
    const std::string e = svc.entryId();
    return name + e.substr(e.find(':'));
}

struct UserClient {
    UserClient(Peer& peer, const cloudtest::CloudService& svc, const Session& s)
    {
        Handle<Common::CallParams> token = Common::CallParams::create("token", s.token.c_str());
        for (auto* p : {&user, &status, &notice}) {
            const char* name = p == &user ? "User" : p == &status ? "Status" : "NoticeEvent";
            *p = peer.agent(objectId(svc, name));
            (*p)->setParams(token);
        }
    }
    User::UserAgent users() const { return User::UserAgent(user); }
    Status::StatusEntryAgent statuses() const { return Status::StatusEntryAgent(status); }
    Event::NoticeEventAgent notices() const { return Event::NoticeEventAgent(notice); }
    Handle<Common::ObjectAgent> user, status, notice;
};

// One proxy call: `begin` starts it with the waiter, `end` decodes; the reason of a failure.
template <class Begin, class End>
bool call(Begin begin, End end, std::string* reason = nullptr, int ms = 20000)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    begin(Handle<Common::AgentAsync>(w.get()));
    return finish(w, end, reason, ms);
}

// A request run on a servant through an adapter of the test's own (as a connection would run
// it), with the call parameters given; the result word and the whole reply data.
struct RawServer {
    explicit RawServer(cloudtest::CloudService& svc)
    {
        adapter = app.app->createAdapter("Raw", false).dynamicCast<Common::AdapterI>();
        adapter->activate(0);
        for (const char* n : {"UserEntry", "User", "Status", "NoticeEvent"})
            adapter->addServer(n, svc.servant(n), false);
    }
    std::pair<int, Stream> run(const std::string& object, const std::string& cmd, const Stream& args,
                               const std::string& token = "")
    {
        Handle<rpctest::ResultCollector> r = new rpctest::ResultCollector;
        Handle<Common::CallParams> p = Common::CallParams::create("id", object.c_str());
        if (!token.empty())
            p->setParam("token", token.c_str());
        adapter->dispatchRequest(cmd.c_str(), args, p, r.get());
        EXPECT_TRUE(wexo::test::waitFor([&] { return r->count.load() == 1; })) << cmd;
        std::lock_guard<std::mutex> g(r->mu);
        return {r->rslt.load(), r->data};
    }
    rpctest::RpcApp app{"raw"};
    Handle<Common::AdapterI> adapter;
};

} // namespace svctest
