// The conference objects' tests over the local cloud service: the service behind its router (its
// entries direct) and users' login clients, logged in and alive, whose pushes are kept.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/cloud/ploniMirror.h"

namespace confsession {

using clienttest::RecordingListener;
using cloudtest::Waiter;
using Common::Handle;
using Common::Stream;
using Common::String;
using Common::StrStrMap;
using wexo::test::waitFor;

// What a user's client got pushed, as "TYPE k=v,k=v" lines (parameters in key order).
class Inbox : public Client::MessageReceiver {
public:
    void onOnlineMessage(const String& type, const StrStrMap& params, const Stream&) override
    {
        std::map<std::string, std::string> sorted;
        for (const auto& [k, v] : params)
            sorted[k.c_str()] = v.c_str();
        std::string line = type.c_str();
        char sep = ' ';
        for (const auto& [k, v] : sorted) {
            line += sep + k + "=" + v;
            sep = ',';
        }
        std::lock_guard<std::mutex> g(_mu);
        _lines.push_back(line);
    }
    void onOfflineMessage(const String&, const StrStrMap&, const Stream&) override {}
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(_mu);
        return _lines;
    }

private:
    std::mutex _mu;
    std::vector<std::string> _lines;
};

inline cloudtest::CloudConfig serviceConfig()
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const std::string block = wexo::test::freeLoopbackBlock(port);
    cloudtest::CloudConfig c = svctest::config();
    c.host = block.empty() ? std::string() : block + ".2";
    c.listen = {"tcp"};
    return c;
}

// A user's login client, logged in and alive (its push line up), its pushes of the conference
// types kept.
struct User {
    User(cloudtest::CloudService& svc, const std::string& name)
    {
        client = Client::create(svc.routerId().c_str(), svc.entryId("tcp").c_str(), svc.config().appKey.c_str(), {},
                                {}, Stream(), listener.get(), "");
        closer.c = client;
        if (!client)
            return;
        for (const char* type : {"PLONInvite", "PLONNotify", "Diagnosis"})
            client->addMessageReceiver(type, inbox.get());
        client->startConnect(("username:" + name).c_str(), "s1", svctest::passwordOf(name).c_str());
        // Logged in, or alive already: the keep-alive may move it on before a look sees StatusLogined.
        logined = waitFor(
            [&] {
                const int status = listener->lastStatus().first;
                return status == Client::StatusLogined || status == Client::StatusAlived;
            },
            30000);
        uid = client->getUserId().c_str();
        auto pushLine = [&] {
            for (const auto& i : svc.sessions(name))
                if (i.pushLine)
                    return true;
            return false;
        };
        logined = logined && waitFor(pushLine, 30000);
    }
    PLON::PLONIAgent room(const std::string& id) { return PLON::PLONIAgent(client->createAgent(("#PlonRoom/" + id).c_str(), false)); }
    // notify's failure reason, empty when it was taken.
    std::string notify(const char* type, const char* claimed, const std::string& target)
    {
        Handle<Waiter> w = new Waiter;
        room("r1").notify_begin(w.get(), "r1", StrStrMap{{"type", type}, {"userId", claimed}}, target.c_str());
        if (!w->wait(1, 20000))
            return "no answer";
        return PLON::PLONIAgent::notify_end(w->rslt(), w->reply()) ? std::string() : std::string(w->reason().c_str());
    }
    Handle<RecordingListener> listener = new RecordingListener;
    Handle<Inbox> inbox = new Inbox;
    Handle<Client::Client> client;
    clienttest::Closer closer;
    bool logined = false;
    std::string uid;
};

} // namespace confsession
