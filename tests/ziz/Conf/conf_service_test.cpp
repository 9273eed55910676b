// The conference objects on the local cloud service, called by logged-in login clients through
// their sessions' exchange: a room's relay reaches every join, a signal acts as its caller
// whatever user its text names, invitations and declines act as the calling session's user and
// reach only their target's push lines, and a "diag" console line reaches one user's sessions;
// through the service's router, the channel entry on its arc port and call-detail records.
#include "tests/support/cloud/conf/conf_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/tvm_relay/tvm_relay.h"

namespace conf_service {

using clienttest::RecordingListener;
using cloudtest::Waiter;
using cloudtest::conf::confReason;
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

cloudtest::CloudConfig serviceConfig()
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const std::string block = wexo::test::freeLoopbackBlock(port);
    cloudtest::CloudConfig c = svctest::config();
    c.host = block.empty() ? std::string() : block + ".2";
    c.listen = {"tcp"};
    return c;
}

// The service behind its router (entries direct) with the conference objects on it.
struct Service {
    Service() : svc(serviceConfig(), true)
    {
        svc.setEntriesByRouter(false);
        conf.serveOn(svc);
        started = !svc.config().host.empty() && svc.start(&why);
    }
    cloudtest::CloudService svc;
    wexo::test::TvmRelay relay;
    cloudtest::conf::ConfObjects conf{&svc.rooms().engine(), &relay};
    std::string why = "no loopback block";
    bool started = false;
};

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
        logined = waitFor([&] { return listener->lastStatus().first == Client::StatusLogined; }, 30000);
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

std::string joinOf(const std::string& actor)
{
    return "{\"req\":\"join\",\"ver\":2,\"room\":{\"psswrd\":\"\"},\"actor\":{\"" + actor +
           "\":{\"nick\":\"Bob\",\"role\":4,\"state\":0}},\"media\":{\"mdver\":\"2.0\"}}";
}

TEST(ConfService, TwoUsersInARoomThroughTheirSessions)
{
    Service s;
    ASSERT_TRUE(s.started) << s.why;
    User alice(s.svc, "alice"), bob(s.svc, "bob"), erin(s.svc, "erin");
    ASSERT_TRUE(alice.logined && bob.logined && erin.logined);

    // alice opens r1 on the channel entry; both joins get the room's relay.
    Handle<Waiter> c = new Waiter;
    Channel::ChannelAgent(alice.client->createAgent("#Channel", false))
        .create_begin(c.get(), "r1", StrStrMap{{"clientId", alice.uid.c_str()}});
    ASSERT_TRUE(c->wait(1, 20000));
    String ploni;
    StrStrMap attrs;
    ASSERT_TRUE(Channel::ChannelAgent::create_end(c->rslt(), c->reply(), ploni, attrs)) << c->reason().c_str();
    EXPECT_EQ(ploni, "#PlonRoom/r1");
    const std::string relay = attrs["relay"].c_str();
    EXPECT_EQ(relay, s.relay.open("r1"));

    // A signal naming bob is alice's own: the room service's signal behind the same object.
    const int signals = s.svc.rooms().signals();
    Handle<Common::AgentAsync> none;
    alice.room("r1").signal_begin(none, "r1", joinOf(bob.uid).c_str());
    ASSERT_TRUE(waitFor([&] { return s.svc.rooms().signals() == signals + 1; }, 20000));
    EXPECT_EQ(s.svc.rooms().engine().actors("r1"), std::vector<std::string>{alice.uid});

    for (User* u : {&alice, &bob}) {
        Handle<Waiter> j = new Waiter;
        u->room("r1").join_begin(j.get(), "uri", StrStrMap{{"clientId", u->uid.c_str()}});
        ASSERT_TRUE(j->wait(1, 20000));
        StrStrMap joined;
        ASSERT_TRUE(PLON::PLONIAgent::join_end(j->rslt(), j->reply(), joined)) << j->reason().c_str();
        EXPECT_EQ(std::string(joined["relay"].c_str()), relay);
    }

    // alice invites bob (by uid), claiming to be erin: bob hears alice; no one else hears it.
    EXPECT_EQ(alice.notify("invite", "erin", bob.uid), "");
    ASSERT_TRUE(waitFor([&] { return bob.inbox->lines().size() == 1; }, 20000));
    EXPECT_EQ(bob.inbox->lines()[0], "PLONInvite roomId=r1,type=invite,userId=alice");
    // erin was not invited, however her call names the user; bob's decline reaches alice.
    EXPECT_EQ(erin.notify("decline", "bob", "alice"), confReason("not-invited"));
    EXPECT_EQ(erin.notify("cancel", "alice", "bob"), confReason("not-invited"));
    EXPECT_EQ(bob.notify("decline", "erin", "alice"), "");
    ASSERT_TRUE(waitFor([&] { return alice.inbox->lines().size() == 1; }, 20000));
    EXPECT_EQ(alice.inbox->lines()[0], "PLONNotify roomId=r1,type=decline,userId=bob");
    EXPECT_EQ(bob.notify("decline", "bob", "alice"), confReason("not-invited"));
    EXPECT_EQ(alice.notify("invite", "alice", "nobody"), confReason("bad-argument"));

    // A diagnostics request from the console reaches bob alone.
    std::string answer;
    EXPECT_TRUE(s.conf.command("diag bob UploadLogs", answer)) << answer;
    ASSERT_TRUE(waitFor([&] { return bob.inbox->lines().size() == 2; }, 20000));
    EXPECT_EQ(bob.inbox->lines()[1], "Diagnosis Id=diag-1,Method=UploadLogs");
    EXPECT_FALSE(s.conf.command("diag nobody UploadLogs", answer));
    EXPECT_EQ(alice.inbox->lines().size(), 1u);
    EXPECT_TRUE(erin.inbox->lines().empty());
}

class LogResult : public Common::UploadLog_Result {
public:
    void onUploadLog_Result(bool ok, const String&) override { (ok ? oks : fails)++; }
    std::atomic<int> oks{0}, fails{0};
};

// Through the service's router: the channel entry on "arc@ChannelEntry" port 102 over "sarc" and
// "svarc"; a call-detail record uploaded by a client's router client lands in the test router.
TEST(ConfService, ChannelEntryAndCallRecordsThroughTheRouter)
{
    Service s;
    ASSERT_TRUE(s.started) << s.why;
    User alice(s.svc, "alice");
    ASSERT_TRUE(alice.logined);
    std::string channel = cloudtest::CloudService::kRouterChannel;
    for (const std::string& oid : {channel, "#Channel:svarc" + channel.substr(channel.find(" -h"))}) {
        Handle<Waiter> q = new Waiter;
        PLON::PLONEAgent(alice.client->getApplication()->createAgent(oid.c_str(), false))
            .query2_begin(q.get(), "nowhere", StrStrMap());
        ASSERT_TRUE(q->wait(1, 20000)) << oid;
        EXPECT_EQ(q->reason(), confReason("room-not-found")) << oid;
    }
    Handle<LogResult> r = new LogResult;
    const String cdr = "{\"call_end\":true,\"room\":\"r1\"}";
    alice.client->getRouterClient()->uploadLog_begin(cdr, r.get(), Handle<Common::CallParams>());
    ASSERT_TRUE(waitFor([&] { return r->oks + r->fails == 1; }, 20000));
    EXPECT_EQ(r->oks, 1);
    EXPECT_EQ(s.svc.uploadedLogs(), std::vector<std::string>{cdr.c_str()});
}

} // namespace conf_service
