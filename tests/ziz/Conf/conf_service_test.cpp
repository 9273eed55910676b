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

#include "tests/ziz/Conf/conf_session.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/tvm_relay/tvm_relay.h"

namespace conf_service {

using confsession::serviceConfig;
using confsession::User;
using cloudtest::Waiter;
using cloudtest::conf::confReason;
using Common::Handle;
using Common::Stream;
using Common::String;
using Common::StrStrMap;
using wexo::test::waitFor;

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

    // Candidates through the session.
    Handle<Waiter> imp = new Waiter;
    alice.room("r1").importCandidate_begin(imp.get(), Common::StrVec{"dave", "frank"});
    ASSERT_TRUE(imp->wait(1, 20000));
    EXPECT_TRUE(PLON::PLONIAgent::importCandidate_end(imp->rslt(), imp->reply())) << imp->reason().c_str();
    for (bool known : {true, false}) {
        Handle<Waiter> rej = new Waiter;
        bob.room("r1").candidateReject_begin(rej.get(), "dave");
        ASSERT_TRUE(rej->wait(1, 20000));
        EXPECT_EQ(PLON::PLONIAgent::candidateReject_end(rej->rslt(), rej->reply()), known);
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
