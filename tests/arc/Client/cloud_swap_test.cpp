// wexo:sanitize
// The service's side of the swap-calls exchange, driven by a Python model of the client's side
// (tests/arc/Client/swap_model.py) that loses, duplicates and reorders batches and replies: every
// call runs once each way, acknowledged packets are never carried again, the 32-packet window
// drops the oldest, a new numbering clears the repeat filter. Then the exchange's edges as a
// table of batches, and the test client's exchange against the service.
#include "tests/arc/Client/cloud_client_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include "tests/support/test_support.h"

namespace {

using namespace svctest;
using cloudtest::CloudService;

// A child process spoken to line by line.
class Coprocess {
public:
    explicit Coprocess(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _to = in[1];
        _from = fdopen(out[0], "r");
    }
    ~Coprocess()
    {
        if (_to >= 0)
            close(_to);
        if (_from)
            fclose(_from);
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    bool readLine(std::string& line)
    {
        line.clear();
        if (!_from)
            return false;
        char buf[65536];
        while (fgets(buf, sizeof buf, _from)) {
            line += buf;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                return true;
            }
        }
        return false;
    }
    void writeLine(const std::string& line)
    {
        std::string l = line + "\n";
        for (size_t done = 0; done < l.size();) {
            ssize_t n = write(_to, l.data() + done, l.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

private:
    pid_t _pid = -1;
    int _to = -1;
    FILE* _from = nullptr;
};

std::vector<std::string> strings(json_object* o, const char* key)
{
    std::vector<std::string> out;
    json_object* a = nullptr;
    if (json_object_object_get_ex(o, key, &a))
        for (size_t i = 0; i < json_object_array_length(a); ++i)
            out.push_back(json_object_get_string(json_object_array_get_idx(a, i)));
    return out;
}

Stream fromHexText(const std::string& hex) { return cloudtest::fromHex(hex); }

TEST(CloudSwap, BatchesScriptedByAModelOfTheClient)
{
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        rpctest::FakeTicks ticks;
        cloudtest::CloudConfig c = config();
        c.holdMs = 0; // every exchange is answered at once: the model waits for each
        CloudService svc(c);
        ASSERT_TRUE(svc.start());
        Peer peer;
        Session alice;
        std::string why;
        ASSERT_TRUE(login(peer, svc, bracket("username", "alice"), "s1", passwordOf("alice"), alice, &why)) << why;

        struct Call {
            int done = 0;
            int rslt = -1;
            std::string payload;
        };
        std::mutex mu;
        std::map<std::string, Call> calls; // the service's calls into the client, by payload
        int queued = 0;
        Coprocess model({"/usr/bin/python3", wexo::test::sourceDir() + "/tests/arc/Client/swap_model.py",
                         std::to_string(seed), "300"});
        std::string line, report;
        while (model.readLine(line)) {
            if (line.compare(0, 5, "SEND ") == 0) {
                Account::SwapCalls in, out;
                Account::__read_SwapCalls(Common::IputStream::create(fromHexText("00" + line.substr(5))), in);
                if (swap(alice, in, out, &why)) {
                    Common::OputStreamPtr os = Common::OputStream::create(Common::StreamData);
                    Account::__write_SwapCalls(os, out);
                    model.writeLine("REPLY " + cloudtest::hexOf(os->save()).substr(2));
                } else {
                    model.writeLine("FAIL " + why);
                }
            } else if (line.compare(0, 6, "QUEUE ") == 0) {
                for (int n = std::stoi(line.substr(6)); n > 0; --n) {
                    const std::string payload = "s" + std::to_string(++queued);
                    {
                        std::lock_guard<std::mutex> g(mu);
                        calls[payload];
                    }
                    ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs(payload),
                                               {{"id", "Echo"}}, [&mu, &calls, payload](int rslt, const Stream& reply) {
                                                   std::lock_guard<std::mutex> g(mu);
                                                   Call& call = calls[payload];
                                                   ++call.done;
                                                   call.rslt = rslt;
                                                   cloudtest::echoReply(rslt, reply, call.payload);
                                               }));
                }
                model.writeLine("OK");
            } else if (line.compare(0, 5, "TICK ") == 0) {
                ticks.clock.advanceMs(std::stoi(line.substr(5)));
                model.writeLine("OK");
            } else if (line.compare(0, 5, "DONE ") == 0) {
                report = line.substr(5);
                break;
            }
        }
        ASSERT_FALSE(report.empty()) << "the model stopped early";
        std::unique_ptr<json_object, int (*)(json_object*)> r(json_tokener_parse(report.c_str()), json_object_put);
        ASSERT_TRUE(r);
        for (const std::string& p : strings(r.get(), "problems"))
            ADD_FAILURE() << "model: " << p;
        json_object* restarts = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(r.get(), "restarts", &restarts));
        EXPECT_EQ(json_object_get_int(restarts), 1);

        // Each of the model's calls ran once at most, once when it was answered.
        const std::vector<std::string> sent = strings(r.get(), "sent"), answered = strings(r.get(), "answered");
        EXPECT_GT(answered.size(), sent.size() / 2);
        for (const std::string& p : sent)
            EXPECT_LE(svc.echoed(p), 1) << p;
        for (const std::string& p : answered)
            EXPECT_EQ(svc.echoed(p), 1) << p;
        EXPECT_GT(svc.stats().repeats, 0);

        // The calls into the client: each ends once, answered with its echo or failed; the model
        // ran exactly the answered ones' payloads (and maybe some whose answer its restart lost).
        ticks.clock.advanceMs(61000);
        ASSERT_TRUE(wexo::test::waitFor([&] {
            std::lock_guard<std::mutex> g(mu);
            for (auto& [p, call] : calls)
                if (call.done == 0)
                    return false;
            return true;
        }));
        const std::vector<std::string> ran = strings(r.get(), "dispatched");
        const std::set<std::string> runSet(ran.begin(), ran.end());
        int ok = 0, failed = 0;
        std::lock_guard<std::mutex> g(mu);
        for (auto& [p, call] : calls) {
            SCOPED_TRACE(p);
            EXPECT_EQ(call.done, 1);
            if (call.rslt == 0) {
                ++ok;
                EXPECT_EQ(call.payload, p);
                EXPECT_TRUE(runSet.count(p));
            } else {
                ++failed;
                EXPECT_EQ(call.rslt, 0x60000);
            }
        }
        EXPECT_GT(ok, queued / 2);
        // The 45 exchanges whose replies the model lost, each bringing one call, overflowed the
        // service's 32 open packets: the oldest calls were dropped and ran out of time.
        EXPECT_GT(failed, 0);
    }
}

// The service's packet ids a batch carries.
std::vector<int> carried(const Account::SwapCalls& b)
{
    std::vector<int> ids;
    for (int k = 31; k >= 0; --k)
        if (static_cast<uint32_t>(b.senderMask) & (1u << k))
            ids.push_back(b.senderNextId - 1 - k);
    return ids;
}

// The exchange's edges, batch by batch, on a fake clock.
TEST(CloudSwap, EdgesBatchByBatch)
{
    rpctest::FakeTicks ticks;
    Fixture f;
    CloudService& svc = f.svc;
    Session alice = f.as("alice");
    std::string why;

    // Five calls into the client, one packet each: the batch carries them all.
    Account::SwapCalls in, out;
    in.senderEpoch = 77;
    in.requests[1] = echoRequest("one");
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs("s" + std::to_string(k)), {}, nullptr));
        ASSERT_TRUE(swap(alice, in, out, &why)) << why;
    }
    EXPECT_EQ(carried(out), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(out.requests.size(), 5u);
    // The request the client sent five times ran once and its reply rides along.
    EXPECT_EQ(svc.echoed("one"), 1);
    ASSERT_EQ(out.replies.count(1), 1u);
    std::string payload;
    EXPECT_TRUE(cloudtest::echoReply(out.replies[1].result, out.replies[1].data, payload));
    EXPECT_EQ(payload, "one");
    // Its acknowledgement names the client's packet 0 of epoch 77.
    EXPECT_EQ(out.ackEpoch, 77);
    EXPECT_EQ(out.ackNextId, 0); // the client announced no packet numbers
    // The two newest acknowledged: exactly those two go.
    in.requests.clear();
    in.ackEpoch = out.senderEpoch;
    in.ackNextId = out.senderNextId;
    in.ackMask = 0x3;
    ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs("s5"), {}, nullptr));
    ASSERT_TRUE(swap(alice, in, out, &why)) << why;
    EXPECT_EQ(carried(out), (std::vector<int>{0, 1, 2, 5}));
    // An acknowledgement of another epoch of the service's is not the service's.
    in.ackEpoch = out.senderEpoch + 1;
    in.ackMask = -1;
    ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs("s6"), {}, nullptr));
    ASSERT_TRUE(swap(alice, in, out, &why)) << why;
    EXPECT_EQ(carried(out), (std::vector<int>{0, 1, 2, 5, 6}));
    // Packets live 45 s.
    ticks.clock.advanceMs(45000);
    ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs("s7"), {}, nullptr));
    ASSERT_TRUE(swap(alice, in, out, &why)) << why;
    EXPECT_EQ(carried(out), (std::vector<int>{7}));

    // The client's numbering: a request id is run once in its window, an id older than the window
    // is a repeat, a new epoch clears the filter, and a late batch of the old epoch is stale.
    struct Row {
        int epoch, id;
        bool runs;
    };
    const Row rows[] = {{77, 2, true},    {77, 2, false},   {77, 3000, true}, {77, 2, false},
                        {77, 5000, true}, {77, 2900, false}, {88, 2, true},    {77, 9, false},
                        {88, 9, true},    {88, 9, false}};
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("epoch " + std::to_string(r.epoch) + " id " + std::to_string(r.id));
        Account::SwapCalls b, o;
        b.senderEpoch = r.epoch;
        const std::string p = "r" + std::to_string(++n);
        b.requests[r.id] = echoRequest(p);
        ASSERT_TRUE(swap(alice, b, o, &why)) << why;
        EXPECT_EQ(svc.echoed(p), r.runs ? 1 : 0);
    }
    EXPECT_EQ(svc.stats().stale, 1);

    // An exchange with nothing to carry waits up to 30 s; one that comes meanwhile sends it back.
    Account::SwapCalls poll, pending;
    poll.senderEpoch = 88;
    ASSERT_TRUE(swap(alice, poll, pending, &why)) << why; // the replies still open come back at once
    ASSERT_FALSE(pending.replies.empty());
    poll.ackEpoch = pending.senderEpoch;
    poll.ackNextId = pending.senderNextId;
    poll.ackMask = pending.senderMask;
    // Sends and returns once the service has taken the exchange in (a clock moved before that
    // would only move its start).
    auto begin = [&](const Handle<cloudtest::Waiter>& w) {
        const int before = svc.stats().exchanges;
        alice.proxy().swapCalls_begin(w.get(), alice.uid.c_str(), alice.sid.c_str(), poll);
        ASSERT_TRUE(wexo::test::waitFor([&] { return svc.stats().exchanges > before; }));
    };
    Handle<cloudtest::Waiter> first = new cloudtest::Waiter, second = new cloudtest::Waiter;
    begin(first);
    ticks.clock.advanceMs(29000);
    EXPECT_FALSE(first->wait(1, 300));
    begin(second);
    EXPECT_TRUE(first->wait(1, 10000));
    // A call into the client ends the wait at once.
    EXPECT_FALSE(second->wait(1, 300));
    ASSERT_TRUE(svc.callClient("alice", "", "echo.Echo.Client", cloudtest::echoArgs("wake"), {}, nullptr));
    ASSERT_TRUE(second->wait(1, 10000));
    Account::SwapCalls woke;
    StrStrMap params;
    ASSERT_TRUE(Account::AccountEntryAgent::swapCalls_end(second->rslt(), second->reply(), woke, params));
    EXPECT_EQ(woke.requests.size(), 1u);
    // At 30 s it goes back empty.
    Handle<cloudtest::Waiter> third = new cloudtest::Waiter;
    poll.ackEpoch = woke.senderEpoch;
    poll.ackNextId = woke.senderNextId;
    poll.ackMask = woke.senderMask;
    begin(third);
    ticks.clock.advanceMs(29900);
    EXPECT_FALSE(third->wait(1, 300));
    ticks.clock.advanceMs(100);
    ASSERT_TRUE(third->wait(1, 10000));
    ASSERT_TRUE(Account::AccountEntryAgent::swapCalls_end(third->rslt(), third->reply(), woke, params));
    EXPECT_TRUE(woke.requests.empty() && woke.replies.empty());
    // Its six fields come all the same.
    EXPECT_NE(woke.senderEpoch, 0);
    EXPECT_EQ(woke.ackEpoch, 88);

    // Held and lost replies: a held one goes back on release, a lost one never.
    svc.holdSwaps(1);
    Handle<cloudtest::Waiter> held = new cloudtest::Waiter, lost = new cloudtest::Waiter;
    poll.requests[20] = echoRequest("held");
    begin(held);
    EXPECT_FALSE(held->wait(1, 300));
    svc.loseSwaps(1);
    poll.requests[21] = echoRequest("lost");
    begin(lost);
    EXPECT_TRUE(wexo::test::waitFor([&] { return svc.echoed("lost") == 1; }));
    EXPECT_FALSE(lost->wait(1, 300));
    svc.releaseSwaps();
    ASSERT_TRUE(held->wait(1, 10000));
    EXPECT_FALSE(lost->wait(1, 300));
}

// The test client's exchange: calls of "#Echo" (at once, later, failing), and calls into the client.
TEST(CloudSwap, CallsBothWaysThroughTheTestClient)
{
    Fixture f;
    CloudService& svc = f.svc;
    Session alice = f.as("alice");
    cloudtest::SwapClient client(alice.entry, alice.uid, alice.sid);
    client.serve([](const String& cmd, const Stream& args) {
        Common::OputStreamPtr out = Common::OputStream::create(Common::StreamData);
        out->write(true);
        out->write(Stream(cmd.c_str(), static_cast<int>(cmd.size())));
        out->write(args);
        out->write(String());
        return std::make_pair(0, out->save());
    });
    client.start();
    struct Result {
        std::atomic<int> count{0};
        int rslt = -1;
        Stream reply;
    };
    auto keep = [](Result& r) {
        return [&r](int rslt, const Stream& reply) {
            r.rslt = rslt;
            r.reply = reply;
            ++r.count;
        };
    };
    Result now, later, failing, intoClient;
    client.call("#Echo", "echo.Echo.Cloud", cloudtest::echoArgs("now"), keep(now));
    client.call("#Echo", "delay.Echo.Cloud", cloudtest::delayArgs(300, "later"), keep(later));
    client.call("#Echo", "fail.Echo.Cloud", cloudtest::failArgs("test-error:as asked"), keep(failing));
    ASSERT_TRUE(svc.callClient("alice", "", "ping.Obj.Client", cloudtest::echoArgs("in"), {{"id", "Obj"}}, keep(intoClient)));
    ASSERT_TRUE(wexo::test::waitFor([&] { return now.count + later.count + failing.count + intoClient.count == 4; }));
    std::string payload;
    EXPECT_TRUE(cloudtest::echoReply(now.rslt, now.reply, payload));
    EXPECT_EQ(payload, "now");
    EXPECT_TRUE(cloudtest::echoReply(later.rslt, later.reply, payload));
    EXPECT_EQ(payload, "later");
    EXPECT_EQ(failing.rslt >> 16, 6);
    Common::CallError error;
    EXPECT_TRUE(Common::ObjectAgent::processException(failing.rslt, Common::IputStream::create(failing.reply), error));
    EXPECT_EQ(error.reason(), "test-error:as asked");
    EXPECT_EQ(intoClient.rslt, 0);
    Common::IputStreamPtr r = Common::IputStream::create(intoClient.reply);
    bool ok = false;
    Stream cmd, args;
    r->read(ok);
    r->read(cmd);
    r->read(args);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cmd, Stream("ping.Obj.Client", 15));
    EXPECT_EQ(args, cloudtest::echoArgs("in"));
    client.stop();
    EXPECT_EQ(now.count + later.count + failing.count + intoClient.count, 4);
    EXPECT_EQ(client.served(), 1);
}

} // namespace
