// The local cloud service in its router mode: a client whose driver is a router client, started
// from the service's router id alone, reaches it by the login client's default object ids
// ("AccountEntry:sarc -h arc@AccountEntry -p 98;" and the AccountAlive id getAppConfigs names),
// logs in, and its push line over the overlay carries an online message and a kick.
#include "tests/arc/Client/cloud_client_util.h"

#include "tests/support/test_support.h"

namespace {

using namespace svctest;
using cloudtest::CloudService;

TEST(CloudRouter, ClientDefaultsReachTheServiceThroughTheTestRouter)
{
    CloudService svc(config(), true);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    ASSERT_FALSE(svc.routerId().empty());

    RouterPeer peer;
    ASSERT_TRUE(peer.start(svc.routerId()));
    auto agent = [&](const std::string& oid) { return peer.agent(oid); };

    // The app configuration names the arc entries (asked again while the client's router link is
    // still being made: "arc@" names resolve through it).
    StrStrMap configs;
    String entry, alive, user;
    ASSERT_TRUE(wexo::test::waitFor(
        [&] {
            Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
            Account::AccountEntryAgent(agent(CloudService::kRouterEntry)).getAppConfigs_begin(w.get(), svc.config().appKey.c_str());
            return finish(
                w, [&](int r, const Common::IputStreamPtr& in) {
                    return Account::AccountEntryAgent::getAppConfigs_end(r, in, configs, entry, alive, user);
                },
                &why, 60000);
        },
        60000))
        << why;
    EXPECT_EQ(entry, CloudService::kRouterEntry);
    EXPECT_EQ(alive, CloudService::kRouterAlive);
    EXPECT_EQ(user, "UserEntry:sarc -h arc@UserEntry -p 98;");

    auto logIn = [&](const char* name, Session& s) {
        Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        s.sid = "s1";
        s.entry = agent(entry.c_str());
        s.alive = agent(alive.c_str());
        String uid, token;
        StrStrMap out;
        Account::AccountEntryAgent(s.entry).loginSession_begin(w.get(), bracket("username", name).c_str(), "s1",
                                                               loginProps(svc.config()),
                                                               Common::CallParams::create("pwd", passwordOf(name).c_str()));
        bool ok = finish(
            w, [&](int r, const Common::IputStreamPtr& in) {
                return Account::AccountEntryAgent::loginSession_end(r, in, uid, token, out);
            },
            &why, 60000);
        s.uid = uid.c_str();
        s.token = token.c_str();
        Handle<Common::CallParams> p = Common::CallParams::create("token", token);
        s.entry->setParams(p);
        s.alive->setParams(p);
        return ok;
    };
    Session alice, bob;
    ASSERT_TRUE(logIn("alice", alice)) << why;
    ASSERT_TRUE(logIn("bob", bob)) << why;
    Handle<PushServant> servant = new PushServant;
    ASSERT_TRUE(pushLine(alice, servant, &why)) << why;
    ASSERT_TRUE(sendMessage(bob, bracket("username", "alice"), "chat", {{"text", "over the overlay"}}, "", &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->messages.size(); }) == 1u; }, 30000));
    EXPECT_EQ(servant->locked([&] { return servant->messages[0].params["text"]; }), "over the overlay");
    EXPECT_EQ(svc.kick("alice"), 1);
    ASSERT_TRUE(wexo::test::waitFor([&] { return servant->locked([&] { return servant->disconnects.size(); }) == 1u; }, 30000));

}

} // namespace
