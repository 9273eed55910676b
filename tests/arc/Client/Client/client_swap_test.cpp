// wexo:sanitize
// The swap-calls exchange of the login client on a fake clock against the local cloud service:
// acknowledgements, the service's numbering and the repeat filter as tables, a second exchange
// that hangs, the wait after a failure, a kick, a restart and malformed batches, and calls both
// ways through an AccountEntry agent that loses, duplicates and reorders batches (seeded).
#include <gtest/gtest.h>

#include <random>

#include "tests/arc/Client/Client/client_agent_util.h"

namespace swaptest {

using namespace clienttest;
using Common::RecLock;

TEST(ClientSwap, RepeatFilterAcknowledgementsAndNumberingAsTables)
{
    ClientFixture f;
    Handle<Client::ClientI> ci = f.ci;
    // Held to the end of the test, because the filter, swapPackets and the numbering fields are
    // used here directly; the other tests take the same lock around them.
    RecLock lock(ci.get());
    // The window of the 2048 newest ids; older ones are repeats, far newer ones move it.
    struct Admit {
        // The rows share one filter, so their order matters. After 5000 the unseen id 2984, 2016
        // behind, is still fresh, while 2983, 2017 behind, is refused although it never came
        // before. 6000 then leaves 2985 too far back, yet 5001 is only 999 behind and passes.
        // 0xFFFFFFF0 is refused despite being the largest number: counted modulo 2^32 it lies 6016
        // behind 6000.
        unsigned id;
        bool fresh;
    } admits[] = {
        {1, true},    {1, false},   {2047, true},  {2048, true},  {2047, false}, {5000, true},
        {5000, false}, {100, false}, {2985, true},  {2984, true},  {2983, false}, {6000, true},
        {2985, false}, {5001, true}, {0xFFFFFFF0u, false},
    };
    for (const Admit& a : admits) {
        SCOPED_TRACE(a.id);
        EXPECT_EQ(ci->__admitServerRequest(a.id), a.fresh);
    }
    // Acknowledgements: bit k of field 6 is the packet next - 1 - k.
    ci->swapPackets.clear();
    for (unsigned i = 0; i < 4; ++i)
        ci->swapPackets[i] = new Client::SwapPacketItem;
    Account::SwapCalls acks;
    // Mask 3 has bits 0 and 1 set, which name packets 4 - 1 - 0 = 3 and 4 - 1 - 1 = 2. Both leave
    // swapPackets, and 0 and 1 stay unacknowledged.
    acks.ackNextId = 4;
    acks.ackMask = 3;
    acks.senderEpoch = 77;
    ci->__recvServerCalls(acks);
    std::vector<unsigned> left;
    for (const auto& [id, p] : ci->swapPackets)
        left.push_back(id);
    EXPECT_EQ(left, (std::vector<unsigned>{0, 1}));
    // The service's numbering: newer batches shift the mask, older ones add to it, a new epoch
    // starts over.
    struct Numbering {
        int epoch, next, mask;
        unsigned wantNext, wantMask;
    } rows[] = {
        {77, 5, 1, 5, 1},   {77, 7, 1, 7, 5},  {77, 6, 1, 7, 7},   {77, 40, 2, 40, 2},
        {77, 2, 1, 40, 2},  {78, 3, 6, 3, 6},  {78, 3, 1, 3, 7},
    };
    // Each row builds on the state the one before left. From 5/1 to 7/1 the mask moves up by two,
    // 1 << 2 = 4, and gains the new bit: 5. The late 6/1 is one behind, so it adds 1 << 1 = 2,
    // giving 7. At 40 the step of 33 pushes every old bit out of 32 and only the batch's own 2
    // stays; number 2 is then 38 behind and adds nothing. Epoch 78 takes 3/6 as it comes, and an
    // equal number merges: 6 | 1 = 7.
    for (const Numbering& n : rows) {
        SCOPED_TRACE(n.next);
        Account::SwapCalls b;
        b.senderEpoch = n.epoch;
        b.senderNextId = n.next;
        b.senderMask = n.mask;
        ci->__recvServerCalls(b);
        EXPECT_EQ(ci->serverNextId, n.wantNext);
        EXPECT_EQ(ci->serverMask, n.wantMask);
    }
    EXPECT_EQ(ci->serverEpoch, 78u);
}

TEST(ClientSwap, AServerRequestRunsOnceUntilTheServiceNumbersAnew)
{
    ClientFixture f;
    ASSERT_TRUE(f.client->addServer("Echo", f.svc.servant("Echo")));
    Account::Request req;
    req.command = echoCmd();
    req.data = cloudtest::echoArgs("s-7");
    // Must equal the name given to addServer above, as the request names its servant by this
    // parameter.
    req.params["id"] = "Echo";
    Account::SwapCalls b;
    b.senderEpoch = 5;
    b.senderNextId = 1;
    b.senderMask = 1;
    b.requests[7] = req;
    auto feed = [&](const Account::SwapCalls& batch) {
        // The lock covers just the one call and is free again while waitFor polls, so the test
        // thread does not hold up the client while the servant is due to run.
        RecLock lock(f.ci.get());
        f.ci->__recvServerCalls(batch);
    };
    feed(b);
    ASSERT_TRUE(waitFor([&] { return f.svc.echoed("s-7") == 1; }));
    feed(b);
    // A newer batch number with the same request id 7: a repeat is recognised by the id of the
    // request, not by the number of the batch that brings it.
    b.senderNextId = 2;
    feed(b);
    // Nothing reports a dropped request, so the test can only watch for 300 ms that the count
    // stays at 1.
    EXPECT_FALSE(waitFor([&] { return f.svc.echoed("s-7") > 1; }, 300));
    // A new epoch also makes the client forget the request ids it has seen, so id 7 is fresh again
    // and the servant runs a second time.
    b.senderEpoch = 6;
    feed(b);
    EXPECT_TRUE(waitFor([&] { return f.svc.echoed("s-7") == 2; }));
}

// A session exists and its exchange is out.
bool exchanging(ClientFixture& f)
{
    return drive(f.ticks, [&] {
        // Taken anew for each check, so the client can work in between. The session handle is
        // tested first because it may still be empty.
        RecLock lock(f.ci.get());
        return f.ci->swapSession && f.ci->swapSession->outstanding > 0;
    }, 5);
}

TEST(ClientSwap, ASecondExchangeHangingThreeSecondsStartsANewSessionAndTheOldReplyStillApplies)
{
    ClientLog log;
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    ASSERT_TRUE(exchanging(f)); // the poll the service holds
    Handle<Client::SwapSessionI> old;
    {
        RecLock lock(f.ci.get());
        // This handle keeps the session alive after the client has replaced it, so its outstanding
        // count can still be read at the end.
        old = f.ci->swapSession;
    }
    // Two exchanges carrying a call each stay unanswered (once the poll has reached the service).
    ASSERT_TRUE(waitFor([&] { return log.count("swapCalls_begin") == f.svc.stats().exchanges; }));
    f.svc.holdSwaps(2);
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", true);
    Handle<Results> r = new Results;
    echo(agent, r, 1, "hung1");
    ASSERT_TRUE(drive(f.ticks, [&] { return f.svc.echoed("hung1") == 1; }, 10));
    echo(agent, r, 2, "hung2");
    auto out = [&] {
        RecLock lock(f.ci.get());
        return old->outstanding;
    };
    // Both calls have run on the service, yet both exchanges are open and no result has arrived:
    // it is the replies that are held back, not the requests.
    ASSERT_TRUE(drive(f.ticks, [&] { return f.svc.echoed("hung2") == 1 && out() == 2; }, 10));
    EXPECT_EQ(r->calls(), 0) << r->first(1).reason << "/" << r->first(2).reason << " " << f.status();
    f.ticks.clock.advanceMs(3000);
    // The two held exchanges are not released yet, so these results can only have come through
    // another exchange, that of the new session.
    ASSERT_TRUE(drive(f.ticks, [&] { return r->calls() == 2; }, 10));
    EXPECT_EQ(r->first(1).payload, "hung1") << r->first(1).reason << " " << r->first(1).rslt;
    EXPECT_EQ(r->first(2).payload, "hung2") << r->first(2).reason;
    {
        RecLock lock(f.ci.get());
        EXPECT_NE(f.ci->swapSession.get(), old.get());
    }
    // The old session's replies are applied (only the current session picks work or idle).
    f.svc.releaseSwaps();
    ASSERT_TRUE(drive(f.ticks, [&] { return out() == 0; }, 10));
    // The late replies of the old session must not give a caller a second result, and the echo
    // counts show that neither call was run again on the way.
    EXPECT_EQ(r->count(1), 1);
    EXPECT_EQ(r->count(2), 1);
    EXPECT_EQ(f.svc.echoed("hung1"), 1);
    EXPECT_EQ(f.svc.echoed("hung2"), 1);
}

TEST(ClientSwap, AFailureWaitsFifteenSecondsAndAKickGoesToTheTokenHandling)
{
    ClientLog log;
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    ASSERT_TRUE(exchanging(f));
    f.svc.setRawReply("swapCalls", cloudtest::RawReply::Cut, 1);
    ASSERT_TRUE(drive(f.ticks, [&] { return f.status() == Client::StatusConnecting; }, 500));
    EXPECT_EQ(f.reason(), Client::ReasonNetworkError);
    EXPECT_GE(log.count("swapCalls_end failed:"), 1);
    // Read after the failure has shown, so the count includes the failed exchange and the next one
    // must make it exactly sent + 1.
    int sent = log.count("swapCalls_begin");
    f.ticks.clock.advanceMs(14000);
    // Waiting for further ticks shows that the client did get to run at 14 s and still held back.
    // The next 1000 ms complete the 15 s.
    ASSERT_TRUE(f.tick());
    EXPECT_EQ(log.count("swapCalls_begin"), sent);
    f.ticks.clock.advanceMs(1000);
    ASSERT_TRUE(waitFor([&] { return log.count("swapCalls_begin") == sent + 1; }));
    // The next success makes the session Logined again.
    ASSERT_TRUE(drive(f.ticks, [&] { return f.status() == Client::StatusLogined; }, 500));
    // A kick is a token error: Logouted with its reason, never Connecting.
    size_t before = f.listener->statusList().size();
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    EXPECT_EQ(f.svc.kick("alice", "admin", 3), 1);
    ASSERT_TRUE(drive(f.ticks, [&] { return f.status() == Client::StatusLogouted; }, 100));
    EXPECT_EQ(f.reason(), Client::ReasonServerKickOff);
    EXPECT_EQ(std::string(f.client->getKickOffReason().c_str()), "admin");
    // The kick reaches the client as the failed end of a swapCalls exchange; what sets it apart
    // from the network failure above is the token-error text.
    EXPECT_TRUE(log.any([](const std::string& l) { return l.find("swapCalls_end failed:token-error:server-kick-off") != std::string::npos; }));
    auto list = f.listener->statusList();
    for (size_t i = before; i < list.size(); ++i)
        EXPECT_NE(list[i].first, int(Client::StatusConnecting));
}

TEST(ClientSwap, ARestartLogsInAgainAndMalformedBatchesAreFailures)
{
    ClientLog log;
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", true);
    Handle<Results> r = new Results;
    int logins = f.svc.stats().logins;
    ASSERT_TRUE(f.svc.restart(false));
    Common::setLogLevel(3); // the service's new application set its own
    // The token is gone with the restart: a token error, a new login, the exchange resumes.
    ASSERT_TRUE(drive(f.ticks, [&] { return f.svc.stats().logins > logins && f.status() == Client::StatusLogined; }, 100));
    echo(agent, r, 1, "after-restart");
    ASSERT_TRUE(drive(f.ticks, [&] { return r->count(1) == 1; }, 10));
    EXPECT_EQ(r->first(1).payload, "after-restart");
    for (cloudtest::RawReply how : {cloudtest::RawReply::Codec7, cloudtest::RawReply::Trailing,
                                    cloudtest::RawReply::Count, cloudtest::RawReply::BigString}) {
        SCOPED_TRACE(int(how));
        f.svc.setRawReply("swapCalls", how, 1);
        // Gives each kind of malformed reply its own call number and payload, so the counts below
        // cannot mix up two rounds.
        int n = 10 + int(how);
        echo(agent, r, n, "raw" + std::to_string(n));
        // A reply that cannot be decoded costs time but not the call: it still ends with one
        // result, and the service has run it once.
        ASSERT_TRUE(drive(f.ticks, [&] { return r->count(n) == 1; }, 50, 30000));
        EXPECT_EQ(r->first(n).payload, "raw" + std::to_string(n));
        EXPECT_EQ(f.svc.echoed("raw" + std::to_string(n)), 1);
    }
}

// An AccountEntry agent whose exchanges (seeded) get lost on the way, lose their reply, reach the
// service twice (the copy's reply applied later as a stray batch) or come back after the next one.
class LossyEntry : public Common::ObjectAgent {
public:
    LossyEntry(const Handle<Common::ObjectAgent>& r, const Handle<Client::ClientI>& c, unsigned seed)
        : real(r), client(c), rng(seed)
    {
    }
    // LoseReply lets the service do the work and then reports a failure, Hold parks the reply in
    // held, and Pass hands it on unchanged.
    enum Mode { Pass, LoseReply, Hold };

    // Stands in for the caller's completion object. It keeps the original async and userdata, so
    // that the reply can be handed on, failed or parked later.
    class Relay : public Common::AgentAsync {
    public:
        Relay(const Handle<LossyEntry>& o, const Handle<Common::AgentAsync>& a, const Handle<Common::Shared>& u, Mode m)
            : owner(o), async(a), userdata(u), mode(m)
        {
        }
        void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
        {
            if (mode == LoseReply) {
                fail(async, userdata);
                return;
            }
            if (mode == Hold) {
                // The guard ends with this block, before the delivery and flush() below, since
                // flush() locks the same non-recursive mutex. Once closing is set, a Hold reply
                // falls through and is delivered like Pass.
                std::lock_guard<std::mutex> g(owner->mu);
                if (!owner->closing) {
                    owner->held.push_back({async, {rslt, in, userdata}});
                    return;
                }
            }
            // The newer reply goes first and the parked ones after it; this order is what makes
            // the batches arrive reordered.
            async->cmdResult(rslt, in, userdata);
            owner->flush();
        }
        Handle<LossyEntry> owner;
        Handle<Common::AgentAsync> async;
        Handle<Common::Shared> userdata;
        Mode mode;
    };
    class Copy : public Common::AgentAsync {
    public:
        explicit Copy(const Handle<Client::ClientI>& c) : client(c) {}
        void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
        {
            Account::SwapCalls batch;
            StrStrMap out;
            if (!Account::AccountEntryAgent::swapCalls_end(rslt, in, batch, out))
                return;
            // The batch goes into the client without passing through any swap session, so no
            // outstanding count changes. The lock is taken here because no session code does it
            // for this path.
            RecLock lock(client.get());
            client->__recvServerCalls(batch);
        }
        Handle<Client::ClientI> client;
    };

    static void fail(const Handle<Common::AgentAsync>& async, const Handle<Common::Shared>& userdata)
    {
        // The client sees the error text of a request timeout, so it cannot tell whether the
        // service ever got the batch. Both a lost request and a lost reply end here.
        Common::ObjectAgent::throwException(
            async,
            Common::CallException(Common::CallError("B01", 418, "agent-error:request timeout", String(),
                                                    Handle<Common::ErrorStack>(), nullptr)),
            userdata);
    }
    void ex_async(const Handle<Common::AgentAsync>& async, const String& cmd, const Handle<Common::OputStream>& out,
                  const Handle<Common::CallParams>& params, const Handle<Common::Shared>& userdata,
                  const Handle<Common::LogContext>& ctx) override
    {
        if (!cmd.subequ(0, "swapCalls")) {
            real->ex_async(async, cmd, out, params, userdata, ctx);
            return;
        }
        unsigned roll;
        {
            // Each fault once first, whatever the number of exchanges; then the seeded draws.
            static const unsigned first[] = {0, 10, 15, 20};
            std::lock_guard<std::mutex> g(mu);
            roll = exchanges < 4 ? first[exchanges] : rng() % 100;
            ++exchanges;
        }
        if (roll < 5) {
            ++lost;
            fail(async, userdata);
            return;
        }
        if (roll < 15) {
            ++duplicated;
            real->ex_async(new Copy(client), cmd, out, params, Handle<Common::Shared>(), ctx);
        }
        // Rolls 5 to 14 have already sent a copy and land in LoseReply as well, so there the
        // copy's reply is the only one to reach the client. Of 100 seeded rolls, 5 lose the
        // request, 10 duplicate, 5 lose just the reply, 10 hold and 70 pass.
        Mode m = roll < 20 ? LoseReply : roll < 30 ? Hold : Pass;
        if (m == Hold)
            ++reordered;
        real->ex_async(new Relay(this, async, userdata, m), cmd, out, params, userdata, ctx);
    }
    void flush()
    {
        std::vector<std::pair<Handle<Common::AgentAsync>, std::tuple<int, Handle<Common::IputStream>, Handle<Common::Shared>>>> list;
        {
            // The list is taken out under the lock and delivered without it: a completion may
            // start the next exchange, and ex_async would then wait for mu on the same thread.
            std::lock_guard<std::mutex> g(mu);
            list.swap(held);
        }
        for (auto& [a, r] : list)
            a->cmdResult(std::get<0>(r), std::get<1>(r), std::get<2>(r));
    }

    Handle<Common::ObjectAgent> real;
    Handle<Client::ClientI> client;
    std::mutex mu;
    // The standard fixes this generator's sequence, so a seed gives the same rolls everywhere;
    // which exchange gets which roll still depends on the threads.
    std::minstd_rand rng;
    std::vector<std::pair<Handle<Common::AgentAsync>, std::tuple<int, Handle<Common::IputStream>, Handle<Common::Shared>>>> held;
    std::atomic<int> lost{0}, duplicated{0}, reordered{0};
    int exchanges = 0;    // mu
    bool closing = false; // mu: nothing is held any more
};

TEST(ClientSwap, CallsBothWaysGetOneResultEachThroughLostDuplicatedAndReorderedBatches)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    ASSERT_TRUE(f.client->addServer("Echo", f.svc.servant("Echo")));
    Handle<LossyEntry> lossy;
    {
        RecLock lock(f.ci.get());
        lossy = new LossyEntry(f.ci->__getAccountEntryAgent(), f.ci, 20261230);
        f.ci->accountEntryAgent = lossy.get();
        // A session keeps the agent it was made with, so the current one is dropped to have the
        // next one use the lossy agent.
        f.ci->swapSession = Handle<Client::SwapSessionI>();
    }
    Handle<Common::ObjectAgent> agent = f.client->createAgent("#Echo", true);
    Handle<Results> r = new Results;
    const int calls = 300, requests = 100;
    std::mutex mu;
    std::map<int, std::vector<int>> served;
    int issued = 0, asked = 0;
    auto all = [&] {
        std::lock_guard<std::mutex> g(mu);
        // served.size() counts distinct requests. A second answer to one request lengthens its
        // vector instead and is caught by the size check at the end.
        return r->calls() == calls && int(served.size()) == requests;
    };
    // The limit is in real time, while the client's clock moves only by the 10 ms steps of the
    // loop.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 1; !all() && std::chrono::steady_clock::now() < end; ++round) {
        if (round % 20 == 0)
            lossy->flush(); // a held reply comes 200 ms late at most
        // Three calls and one request a round, so 300 calls and 100 requests are all issued after
        // 100 rounds; the later rounds only wait.
        for (int k = 0; k < 3 && issued < calls; ++k, ++issued)
            echo(agent, r, issued, "c" + std::to_string(issued));
        if (asked < requests) {
            int i = asked++;
            // The number i is captured by value because asked moves on before the answer comes.
            ASSERT_TRUE(f.svc.callClient("alice", "", echoCmd(), cloudtest::echoArgs("s" + std::to_string(i)),
                                         {{"id", "Echo"}}, [&, i](int rslt, const Stream&) {
                                             std::lock_guard<std::mutex> g(mu);
                                             served[i].push_back(rslt);
                                         }));
        }
        f.ticks.clock.advanceMs(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held replies keep their sessions, which keep this agent: none is held from here on.
    {
        std::lock_guard<std::mutex> g(lossy->mu);
        // Set under mu before the last flush: a reply was either parked earlier and is flushed
        // now, or it sees closing and is delivered at once.
        lossy->closing = true;
    }
    lossy->flush();
    EXPECT_TRUE(all());
    EXPECT_GT(lossy->lost.load(), 0);
    EXPECT_GT(lossy->duplicated.load(), 0);
    EXPECT_GT(lossy->reordered.load(), 0);
    int answered = 0;
    for (int i = 0; i < calls; ++i) {
        ASSERT_EQ(r->count(i), 1) << i;
        // A call that ended in an error also has one result, so the payloads are counted
        // separately.
        answered += r->first(i).payload == "c" + std::to_string(i);
        EXPECT_EQ(f.svc.echoed("c" + std::to_string(i)), 1) << i;
    }
    EXPECT_EQ(answered, calls);
    std::lock_guard<std::mutex> g(mu);
    for (int i = 0; i < requests; ++i) {
        // An assertion that stops the test, as the next line reads element 0.
        ASSERT_EQ(served[i].size(), 1u) << i;
        EXPECT_EQ(served[i][0], 0) << i;
        EXPECT_EQ(f.svc.echoed("s" + std::to_string(i)), 1) << i;
    }
}

} // namespace swaptest
