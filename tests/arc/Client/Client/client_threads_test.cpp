// The login client under sixteen calling threads (run under ThreadSanitizer by scripts/test-tsan):
// calls through cached and new agents, blocking ones, work-mode references, properties and
// status reads, while the service's requests run on a servant and messages reach receivers that
// both call back into the client.
#include <gtest/gtest.h>

#include <thread>

#include "tests/arc/Client/Client/client_agent_util.h"

namespace threadstest {

using namespace clienttest;
using Common::RecLock;

// Calls back into the client from a message receiver: an agent, a call, a property.
class Reentering : public Client::MessageReceiver {
public:
    Reentering(const Handle<Client::Client>& c, const Handle<Results>& r) : client(c), results(r) {}
    void onOnlineMessage(const String&, const StrStrMap&, const Stream&) override { again(); }
    void onOfflineMessage(const String&, const StrStrMap&, const Stream&) override { again(); }
    void again()
    {
        // Starts at 100000 to stay clear of the worker threads' call numbers, which run from 0 to
        // 639. The atomic counter keeps the numbers distinct when messages arrive on several
        // threads at once.
        int n = 100000 + next++;
        echo(client->createAgent("#Echo", true), results, n, "m" + std::to_string(n));
        client->setClientProperty("last", String(n));
        // Counted last, so a full heard count means that the calls made from the receivers have
        // all been issued.
        ++heard;
    }
    Handle<Client::Client> client;
    Handle<Results> results;
    std::atomic<int> next{0}, heard{0};
};

// A servant of the service's requests that calls back into the client before it answers.
class ReenteringServant : public Common::ObjectServer {
public:
    explicit ReenteringServant(const Handle<Client::Client>& c) : client(c) {}
    bool __ex(const Handle<Common::ServerCall>& call, const String&, const Handle<Common::IputStream>&) override
    {
        // The results are ignored here and below; what matters is that the client can be entered
        // from inside a request it is serving without blocking.
        client->isInWorkMode();
        Client::ErrorReason why;
        client->getClientStatus(why);
        client->createAgent("#Echo", false);
        Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
        out->write(true);
        call->cmdResult(0, out);
        ++ran;
        return true;
    }
    Handle<Client::Client> client;
    std::atomic<int> ran{0};
};

TEST(ClientThreads, SixteenCallingThreadsAndReenteringReceiversAndServants)
{
    ClientFixture f;
    f.loginAs("alice");
    ASSERT_TRUE(f.waitStatus(Client::StatusLogined));
    Handle<Results> r = new Results;
    Handle<Reentering> receiver = new Reentering(f.client, r);
    f.client->addMessageReceiver("t.*", receiver.get());
    Handle<ReenteringServant> servant = new ReenteringServant(f.client);
    ASSERT_TRUE(f.client->addServer("Again", servant.get()));

    const int threads = 16, perThread = 40, requests = 32, messages = 32;
    std::atomic<int> synced{0}, syncOk{0}, served{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                int n = t * perThread + i;
                Handle<Common::ObjectAgent> a = f.client->createAgent("#Echo", i % 2 == 0);
                // True for i = 7, 15, 23, 31 and 39, so 5 of a thread's 40 rounds block, 80 in
                // all. These i are odd, so the blocking calls use agents created with false, while
                // the others use both kinds.
                if (i % 8 == 7) {
                    Handle<Common::IputStream> in;
                    Common::CallError err;
                    syncOk += a->ex_sync(echoCmd(), echoOut("x"), in, Handle<Common::CallParams>(), err,
                                         Handle<Common::LogContext>()) == 0;
                    ++synced;
                } else {
                    echo(a, r, n, "t" + std::to_string(n));
                }
                // Each reference is given back in the same round, so the count balances however
                // the threads interleave.
                f.client->workModeIncRef();
                f.client->setClientProperty("thread" + String(t), String(i));
                f.client->isInWorkMode();
                f.client->workModeDecRef();
                // One thread sends all 32 requests and another all the messages, so the totals
                // stay fixed while the other threads keep calling.
                if (t == 0 && i < requests)
                    f.svc.callClient("alice", "", "run.Again.Test", cloudtest::echoArgs("r"), {{"id", "Again"}},
                                     [&](int rslt, const Stream&) { served += rslt == 0; });
                if (t == 1 && i < messages) {
                    // Messages are handed straight to the client instead of going through the
                    // service. Each round brings one online and one offline message, both matching
                    // "t.*", which makes 64 for the receiver.
                    f.ci->recvOnlineMessage(Handle<Common::ServerCall>(), "t.online", {}, Stream());
                    Common::LongStreamMap page;
                    Common::OputStreamPtr os = Common::OputStream::create(Common::StreamData);
                    // An offline message is packed as its type, its parameters and its content, in
                    // this order, and filed in the page under its position i.
                    os->write(String("t.offline"));
                    Common::__write_StrStrMap(os, StrStrMap());
                    os->write(Stream("b", 1));
                    page[i] = os->save();
                    f.ci->__recvOfflineMessages(page, i);
                }
            }
        });
    // 640 rounds less the 80 blocking ones leave 560 calls with recorded results; the receiver's
    // 64 calls bring the expected total to 624.
    const int asyncCalls = threads * perThread - threads * perThread / 8;
    bool done = drive(f.ticks, [&] {
        return synced.load() == threads * perThread / 8 && receiver->heard.load() == 2 * messages &&
               r->calls() == asyncCalls + 2 * messages && served.load() == requests;
    }, 10, 60000);
    // The threads are joined whether or not the wait succeeded, before any check, since destroying
    // a joinable std::thread ends the process.
    for (auto& t : pool)
        t.join();
    EXPECT_TRUE(done) << synced.load() << " " << receiver->heard.load() << " " << r->calls() << " " << served.load();
    EXPECT_EQ(syncOk.load(), threads * perThread / 8);
    EXPECT_EQ(servant->ran.load(), requests);
    std::lock_guard<std::mutex> g(r->mu);
    // Walks the workers' and the receiver's calls alike: one result for each number, and none of
    // them an error.
    for (const auto& [n, list] : r->all) {
        ASSERT_EQ(list.size(), 1u) << n;
        EXPECT_EQ(list[0].rslt, 0) << n << " " << list[0].reason;
    }
}

} // namespace threadstest
