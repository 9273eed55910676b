// wexo:sanitize
// The local cloud service's media servers (tests/support/cloud/media/): the Endpoint and Content
// objects against an independent Python model of their wire forms, the STUN responder against
// tshark's dissector and coturn's stun client, the multipath far end between clients made of the
// generated proxies and the SDK's own selectors, scripted answers and the p2pSync relay.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include "Common/CommonI/ApplicationI.h"

#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/media/media_client.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/mirror_support.h"
#include "tests/support/lo_capture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Common;
using cloudtest::MediaClient;
using cloudtest::MediaFault;
using cloudtest::MediaServers;
namespace mw = cloudtest::mediawire;

// The service with its media servers on a block of this test's own.
struct Media {
    Media()
    {
        block = wexo::test::freeLoopbackBlock(3478);
        cloudtest::CloudConfig c;
        c.mediaBlock = block;
        svc.reset(new cloudtest::CloudService(c));
        started = !block.empty() && svc->start(&why);
    }
    ~Media()
    {
        for (auto& cl : clients)
            cl->close();
        svc->stop();
    }
    MediaServers& m() { return *svc->media(); }
    Handle<MediaClient> client(const std::string& name)
    {
        Handle<MediaClient> c = new MediaClient(name);
        clients.push_back(c);
        return c;
    }
    std::string block, why;
    std::unique_ptr<cloudtest::CloudService> svc;
    bool started = false;
    std::vector<Handle<MediaClient>> clients;
};

Stream streamOf(const std::string& s)
{
    Stream out;
    out.putTail(s.data(), static_cast<int>(s.size()));
    return out;
}

// ------------------------------------------------------------------ the wire against Python

TEST(CloudMedia, PythonRequestsGetAnswersThePythonReaderAccepts)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    t.m().setConnectReply({{"out.p2p", "1"}, {"out.mpathFactor", "2,3"}}, {"r1"});
    const std::string model = wexo::test::sourceDir() + "/tests/arc/Client/media_wire_model.py";
    // The connect first: the other requests name the session by the member its answer holds.
    auto first = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(model) + " requests");
    ASSERT_EQ(first.exitCode, 0);
    Handle<Application> app = Application::create("pyclient", "", Handle<NetDriver>(), StrStrMap());
    ASSERT_TRUE(app && app->activate());
    Handle<ObjectAgent> e = app->createAgent(t.m().endpointId("udp").c_str(), false);
    Handle<ObjectAgent> c = app->createAgent(t.m().contentId("tcp").c_str(), false);
    std::string name, cmd, hex, replies, member;
    int cases = 0;
    std::istringstream in(first.out);
    in >> name >> cmd >> hex;
    auto run = [&] {
        Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        Handle<ObjectAgent> a = cmd.find(".Content") != std::string::npos ? c : e;
        a->ex_async(w.get(), cmd.c_str(), OputStream::create(cloudtest::fromHex(hex)), Handle<CallParams>(),
                    Handle<Shared>(), Handle<LogContext>());
        ASSERT_TRUE(w->wait(1, 20000)) << name;
        Handle<IputStream> r = w->reply();
        replies += name + " " + std::to_string(w->rslt()) + " " + (r ? cloudtest::hexOf(r->save()) : "") + "\n";
        ++cases;
        StrSet results;
        StrStrMap values;
        if (name == "connect" && ::Endpoint::EndpointAgent::connect_end(w->rslt(), w->reply(), results, values))
            for (const String& x : results)
                if (x.subequ(0, "media-session:"))
                    member = x.c_str();
    };
    ASSERT_EQ(name, "connect");
    run();
    ASSERT_FALSE(member.empty());
    auto rest = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(model) + " requests " +
                                      wexo::test::shellQuote(member));
    ASSERT_EQ(rest.exitCode, 0);
    std::istringstream more(rest.out);
    more >> name >> cmd >> hex; // the connect again
    while (more >> name >> cmd >> hex)
        run();
    ASSERT_EQ(cases, 7);
    auto check = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(model) + " check " +
                                           wexo::test::shellQuote(t.m().contentId("udp")),
                                       replies);
    ASSERT_EQ(check.exitCode, 0);
    std::istringstream lines(check.out);
    std::string line;
    int ok = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        ok += line.rfind("ok ", 0) == 0;
    }
    EXPECT_EQ(ok, 7) << check.out;

    // What the servers decoded of Python's bytes.
    std::vector<MediaServers::Request> rs = t.m().requests();
    ASSERT_EQ(rs.size(), 7u);
    EXPECT_EQ(rs[0].op, "connect.Endpoint.Endpoint");
    EXPECT_EQ(std::string(rs[0].connect.session.c_str()), "pair-py");
    EXPECT_EQ(rs[0].connect.names, (StrSet{"a", "bb", "ccc"}));
    EXPECT_EQ(rs[0].connect.params, (StrStrMap{{"Client.ArcPort", "4000"}, {"k", "v"}}));
    EXPECT_EQ(rs[0].session, 1);
    EXPECT_EQ(rs[1].host, (mw::P2pHost{"10.0.0.1", 40000, "192.168.1.2", 5000}));
    EXPECT_EQ(rs[3].session, 1);
    EXPECT_EQ(rs[3].content.names, (StrSet{member.c_str(), "zz"}));
    EXPECT_EQ(rs[2].session, -1);
    EXPECT_EQ(rs[6].op, "release.Endpoint.Endpoint");
    EXPECT_EQ(rs[6].statistics.value1, 7);
    EXPECT_EQ(rs[6].statistics.value2, -9);
    EXPECT_EQ(rs[6].session, 1);
    EXPECT_TRUE(t.m().sessions().empty());
    if (Handle<ApplicationI> ai = app.dynamicCast<ApplicationI>())
        ai->shutdown();
}

// ------------------------------------------------------------------ STUN

// The Part's own example, and the layout field by field.
TEST(CloudMedia, StunResponseLayout)
{
    const uint8_t tid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[mw::kStunResponseLen];
    mw::stunBindingResponse(tid, (192u << 24) | (168u << 16) | (1u << 8) | 20u, 50000, out);
    std::string hex;
    for (uint8_t b : out) {
        char buf[3];
        snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    EXPECT_EQ(hex, "010100142112a442" "0102030405060708090a0b0c" "002000080001c350c0a80114" "000d000401e13380");
    uint8_t got[12];
    const uint8_t request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(mw::stunIsBindingRequest(request, 20, got));
    EXPECT_EQ(0, memcmp(got, tid, 12));
    EXPECT_FALSE(mw::stunIsBindingRequest(request, 19, got));
    uint8_t other[20];
    memcpy(other, request, 20);
    other[7] ^= 1; // not the cookie
    EXPECT_FALSE(mw::stunIsBindingRequest(other, 20, got));
    memcpy(other, request, 20);
    other[1] = 0x11; // another type
    EXPECT_FALSE(mw::stunIsBindingRequest(other, 20, got));
}

// A request from a socket of ours; the answer, or "" after 300 ms.
std::string askStun(const std::string& host, const std::string& from, uint16_t& fromPort, uint8_t tid[12])
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &me.sin_addr);
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    to.sin_port = htons(3478);
    bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    fromPort = ntohs(me.sin_port);
    uint8_t req[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 12; ++i)
        req[8 + i] = tid[i] = static_cast<uint8_t>(rand());
    sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string got;
    if (poll(&p, 1, 300) > 0) {
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            got.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

TEST(CloudMedia, StunResponderAnswersIsSilentOrGivesAWrongIdOnDemand)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    const std::string host = t.m().endpointHost(), from = t.block + ".5";
    uint16_t port = 0;
    uint8_t tid[12];
    std::string got = askStun(host, from, port, tid);
    ASSERT_EQ(got.size(), 40u);
    uint8_t want[40];
    in_addr a{};
    inet_pton(AF_INET, from.c_str(), &a);
    mw::stunBindingResponse(tid, ntohl(a.s_addr), port, want);
    EXPECT_EQ(got, std::string(reinterpret_cast<char*>(want), 40));

    t.m().setStunMode(MediaServers::StunMode::WrongId);
    got = askStun(host, from, port, tid);
    ASSERT_EQ(got.size(), 40u);
    EXPECT_NE(0, memcmp(got.data() + 8, tid, 12));
    EXPECT_EQ(0, memcmp(got.data() + 8, tid, 11));

    t.m().setStunMode(MediaServers::StunMode::Silent);
    EXPECT_EQ(askStun(host, from, port, tid), "");
    EXPECT_EQ(t.m().stats().stunRequests, 3);
    EXPECT_EQ(t.m().stats().stunAnswers, 2);
}

TEST(CloudMedia, StunAnswerReadByTsharkAndCoturnsClient)
{
    // scripts/install-deps installs the tools; capturing on lo needs root, as the test command runs.
    ASSERT_EQ(geteuid(), 0u) << "capturing on lo needs root";
    for (const char* tool : {"dumpcap", "tshark", "turnutils_stunclient"})
        ASSERT_TRUE(wexo::test::haveProgram(tool)) << tool << " missing: run scripts/install-deps";
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    wexo::test::TempDir dir;
    const std::string wire = dir.file("stun.pcap");
    const uint16_t mark = wexo::test::freeLoopbackPort(true);
    // Only this block's: other tests answer on 3478 of their own blocks at the same time.
    wexo::test::LoCapture capture(wire,
                                  "udp and ((port 3478 and net " + t.block + ".0/24) or dst port " +
                                      std::to_string(mark) + ")",
                                  dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "start")) << capture.log();
    // coturn's client: it sends a binding request and prints what it read of the answer.
    auto r = wexo::test::runOracle("timeout 10 turnutils_stunclient -L " + t.block + ".6 " + t.m().endpointHost() +
                                   " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // It reads 0x0020 as RFC 5389 masks it; the address was written plain, so its reading is the
    // requester's address masked with the cookie.
    const size_t at = r.out.find("UDP reflexive addr: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string shown = r.out.substr(at + 20, r.out.find(':', at + 20) - at - 20);
    in_addr seen{}, from{};
    ASSERT_EQ(inet_pton(AF_INET, shown.c_str(), &seen), 1) << r.out;
    inet_pton(AF_INET, (t.block + ".6").c_str(), &from);
    EXPECT_EQ(ntohl(seen.s_addr) ^ mw::kStunCookie, ntohl(from.s_addr)) << r.out;
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "end")) << capture.log();
    capture.stop();
    EXPECT_GE(t.m().stats().stunAnswers, 1);
    auto s = wexo::test::runOracle("tshark -r " + wexo::test::shellQuote(wire) + " -Y 'stun.type == 0x0101'" +
                                   " -T fields -E separator=\\; -e stun.type -e stun.length -e stun.cookie" +
                                   " -e stun.id -e stun.att.type -e stun.att.lifetime 2>/dev/null");
    ASSERT_EQ(s.exitCode, 0) << s.out;
    auto q = wexo::test::runOracle("tshark -r " + wexo::test::shellQuote(wire) + " -Y 'stun.type == 0x0001'" +
                                   " -T fields -e stun.id 2>/dev/null");
    std::istringstream rows(s.out), ids(q.out);
    std::string row, id;
    ASSERT_TRUE(std::getline(rows, row)) << s.out;
    ASSERT_TRUE(std::getline(ids, id)) << q.out;
    // type, length, cookie and the request's transaction id
    EXPECT_EQ(row, "0x0101;20;2112a442;" + id + ";0x0020,0x000d;31536000") << row;
}

// ------------------------------------------------------------------ scripted answers

TEST(CloudMedia, ScriptedConnectValuesReachTheClientUnchanged)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    const StrStrMap tables[] = {
        {{"Client.Host", "127.0.0.9"}, {"Client.ArcPort", "4000"}},
        {{"Client.Host", "127.0.0.9"}},
        {{"out.p2p", "1"}, {"out.StunServer", "stun.wexo.test"}},
        {{"out.p2p", "0"}},
        {{"out.mpathFactor", "0.5,3"}},
        {{"out.mpathFactor", "1,2,3,4,5"}},
        {{"out.directContent", "Content:tcp -h 127.0.0.1 -p 1;"}},
        {{"", ""}, {"x", std::string(3000, 'v').c_str()}},
    };
    Handle<Application> app = Application::create("scripted", "", Handle<NetDriver>(), StrStrMap());
    ASSERT_TRUE(app && app->activate());
    ::Endpoint::EndpointAgent agent(app->createAgent(t.m().endpointId("tcp").c_str(), false));
    for (const StrStrMap& values : tables) {
        t.m().setConnectReply(values, {"extra", "set member"}, false);
        Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        agent.connect_begin(w.get(), "pair", StrSet(), StrStrMap());
        ASSERT_TRUE(w->wait());
        StrSet results;
        StrStrMap got;
        ASSERT_TRUE(::Endpoint::EndpointAgent::connect_end(w->rslt(), w->reply(), results, got));
        EXPECT_EQ(got, values);
        EXPECT_EQ(results.count("extra"), 1u);
        EXPECT_EQ(results.count("set member"), 1u);
        EXPECT_EQ(results.size(), 3u);
    }
    if (Handle<ApplicationI> ai = app.dynamicCast<ApplicationI>())
        ai->shutdown();
}

// Every fault on every object, through the generated proxies.
TEST(CloudMedia, FaultsOnEveryObject)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    Handle<Application> app = Application::create("faults", "", Handle<NetDriver>(), StrStrMap());
    ASSERT_TRUE(app && app->activate());
    Handle<ObjectAgent> ea = app->createAgent(t.m().endpointId("tcp").c_str(), false);
    Handle<ObjectAgent> ca = app->createAgent(t.m().contentId("tcp").c_str(), false);
    ea->setRqstTimeout(1);
    ca->setRqstTimeout(1);
    // One call of each operation: the result word, the decoded bool and the reason.
    struct Out {
        int rslt = -1;
        bool ok = false;
        std::string reason, hex;
    };
    std::string member; // of the first session, which the Content connects name
    auto begin = [&](const std::string& op, const Handle<cloudtest::Waiter>& w) {
        if (op == mw::kEndpointConnect)
            ::Endpoint::EndpointAgent(ea).connect_begin(w.get(), "p", StrSet(), StrStrMap());
        else if (op == mw::kEndpointReconnect)
            ::Endpoint::EndpointAgent(ea).reconnect_begin(w.get());
        else if (op == mw::kP2pSync)
            ::Endpoint::P2pEndpointAgent(ea).p2pSync_begin(w.get(), ::Endpoint::P2pHost());
        else if (op == mw::kContentConnect)
            Content::ContentDirectAgent(ca).connect_begin(w.get(), "e", StrSet{member.c_str()});
        else
            Content::ContentDirectAgent(ca).reconnect_begin(w.get(), "e");
    };
    auto call = [&](const std::string& op) {
        Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        Out o;
        begin(op, w);
        EXPECT_TRUE(w->wait(1, 20000)) << op;
        o.rslt = w->rslt();
        o.hex = w->reply() ? cloudtest::hexOf(w->reply()->save()) : "";
        StrSet s;
        StrStrMap m;
        ::Endpoint::P2pHost h;
        if (op == mw::kEndpointConnect)
            o.ok = ::Endpoint::EndpointAgent::connect_end(o.rslt, w->reply(), s, m);
        else if (op == mw::kEndpointReconnect)
            o.ok = ::Endpoint::EndpointAgent::reconnect_end(o.rslt, w->reply());
        else if (op == mw::kP2pSync)
            o.ok = ::Endpoint::P2pEndpointAgent::p2pSync_end(o.rslt, w->reply(), h);
        else if (op == mw::kContentConnect)
            o.ok = Content::ContentDirectAgent::connect_end(o.rslt, w->reply());
        else
            o.ok = Content::ContentDirectAgent::reconnect_end(o.rslt, w->reply());
        o.reason = cloudtest::lastReason();
        for (const String& x : s)
            if (member.empty() && x.subequ(0, "media-session:"))
                member = x.c_str();
        return o;
    };
    // The session the Content connects name, and more for the Content reconnects to take (the
    // newest session of the caller's host without a Content connection).
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(call(mw::kEndpointConnect).ok);
    const char* ops[] = {mw::kEndpointConnect, mw::kEndpointReconnect, mw::kP2pSync, mw::kContentConnect,
                         mw::kContentReconnect};
    // What each operation answers without a fault.
    std::map<std::string, bool> plain = {{mw::kEndpointConnect, true},
                                         {mw::kEndpointReconnect, false},
                                         {mw::kP2pSync, false},
                                         {mw::kContentConnect, true},
                                         {mw::kContentReconnect, true}};
    for (const char* op : ops) {
        SCOPED_TRACE(op);
        t.m().fault(op, MediaFault::refuse("agent-error:busy"));
        Out o = call(op);
        EXPECT_EQ(o.rslt, 0);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reason, "agent-error:busy");
        for (int kind = 2; kind <= 7; ++kind) {
            t.m().fault(op, MediaFault::error(kind, "media-error:k" + std::to_string(kind)));
            SCOPED_TRACE(kind);
            const size_t sent = t.m().requests().size();
            o = call(op);
            if (kind == 2) {
                // The agent sends a request answered with kind 2 again, as after a network error.
                EXPECT_EQ(o.ok, plain[op]);
                EXPECT_EQ(t.m().requests().size() - sent, 2u);
                continue;
            }
            EXPECT_FALSE(o.ok) << o.rslt << " " << o.reason;
            EXPECT_EQ(o.rslt >> 16, kind);
            EXPECT_NE(o.reason.find("media-error:k" + std::to_string(kind)), std::string::npos) << o.reason;
        }
        // Two version answers: the third send is served; three: the proxy gives up.
        t.m().fault(op, MediaFault::version(), 2);
        const int before = static_cast<int>(t.m().requests().size());
        EXPECT_EQ(call(op).ok, plain[op]);
        EXPECT_EQ(static_cast<int>(t.m().requests().size()) - before, 3);
        t.m().fault(op, MediaFault::version(), 3);
        EXPECT_FALSE(call(op).ok);
        t.m().fault(op, MediaFault::shortReply());
        o = call(op);
        EXPECT_FALSE(o.ok) << o.hex;
        t.m().fault(op, MediaFault::delay(300));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(op).ok, plain[op]);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        // Silence: no answer (the agent's request time-out would end the call after 3 s).
        t.m().fault(op, MediaFault::silent());
        Handle<cloudtest::Waiter> quiet = new cloudtest::Waiter;
        begin(op, quiet);
        EXPECT_FALSE(quiet->wait(1, 300));
        // And the next call is answered as before.
        EXPECT_EQ(call(op).ok, plain[op]);
    }
    if (Handle<ApplicationI> ai = app.dynamicCast<ApplicationI>())
        ai->shutdown();
}

// ------------------------------------------------------------------ p2pSync

TEST(CloudMedia, P2pSyncReachesThePairedSessionOnceRewrittenWhenAsked)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    Handle<MediaClient> a = t.client("p2pA"), b = t.client("p2pB"), lone = t.client("p2pLone");
    std::string why;
    ASSERT_TRUE(a->connect(t.m().endpointId("udp"), "pair-1", &why)) << why;
    ASSERT_TRUE(b->connect(t.m().endpointId("tcp"), "pair-1", &why)) << why;
    ASSERT_TRUE(lone->connect(t.m().endpointId("udp"), "pair-2", &why)) << why;
    ::Endpoint::P2pHost bHost;
    bHost.mappedHost = "198.51.100.7";
    bHost.mappedPort = 40000;
    bHost.localHost = "192.168.1.7";
    bHost.localPort = 5000;
    b->setP2pAnswer(true, bHost);

    ::Endpoint::P2pHost aHost;
    aHost.mappedHost = "203.0.113.1";
    aHost.mappedPort = 41000;
    aHost.localHost = "10.1.1.1";
    aHost.localPort = 6000;
    bool result = false;
    ::Endpoint::P2pHost peer;
    ASSERT_TRUE(a->p2pSync(aHost, result, peer));
    EXPECT_TRUE(result);
    EXPECT_EQ(peer, bHost);
    // Once, with the address the service saw A's connection come from.
    std::vector<::Endpoint::P2pHost> got = b->synced();
    ASSERT_EQ(got.size(), 1u);
    ::Endpoint::P2pHost seen = aHost;
    seen.mappedHost = "127.0.0.1";
    EXPECT_EQ(got[0], seen);
    EXPECT_TRUE(a->synced().empty());
    EXPECT_TRUE(lone->synced().empty());

    // Rewritten on demand, and B's refusal goes back as it is.
    mw::P2pHost rewrite{"192.0.2.55", 1234, "192.0.2.56", 1235};
    t.m().rewriteP2p(rewrite);
    b->setP2pAnswer(false, bHost);
    ASSERT_TRUE(a->p2pSync(aHost, result, peer));
    EXPECT_FALSE(result);
    got = b->synced();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::string(got[1].mappedHost.c_str()), "192.0.2.55");
    EXPECT_EQ(got[1].mappedPort, 1234);
    EXPECT_EQ(std::string(got[1].localHost.c_str()), "192.0.2.56");
    EXPECT_EQ(got[1].localPort, 1235);

    // The other way round, and a session without a peer.
    b->setP2pAnswer(true, bHost);
    a->setP2pAnswer(true, aHost);
    ASSERT_TRUE(b->p2pSync(bHost, result, peer));
    EXPECT_TRUE(result);
    EXPECT_EQ(peer, aHost);
    ASSERT_EQ(a->synced().size(), 1u);
    std::string reason;
    ASSERT_TRUE(lone->p2pSync(aHost, result, peer, &reason));
    EXPECT_FALSE(result);
    EXPECT_EQ(reason, "p2p-error:no peer");
    EXPECT_EQ(t.m().stats().p2pRelayed, 3);
}

// ------------------------------------------------------------------ the far end

// Sends n payloads "<tag> i" on stream 7, at most `window` ahead of what `counted` says arrived.
bool sendPaced(MediaClient& from, const std::string& tag, int n, const std::function<int()>& counted, int window = 64)
{
    for (int i = 0; i < n; ++i) {
        if (!wexo::test::waitFor([&] { return i - counted() < window; }, 20000))
            return false;
        if (from.send(7, streamOf(tag + " " + std::to_string(i))) != 0)
            return false;
    }
    return true;
}

TEST(CloudMedia, TwoClientsPassTenThousandPayloadsOverPathsZeroAndTwoExactlyOnce)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    Handle<MediaClient> a = t.client("farA"), b = t.client("farB"), lone = t.client("farLone");
    std::string why;
    // A over the Endpoint connection only (path 0); B with the Content connection too, frozen on
    // its highest path (2).
    t.m().setConnectReply({}, {}, false);
    ASSERT_TRUE(a->connect(t.m().endpointId("tcp"), "pair-x", &why)) << why;
    EXPECT_FALSE(a->contentConnected);
    t.m().setConnectReply({});
    ASSERT_TRUE(b->connect(t.m().endpointId("tcp"), "pair-x", &why)) << why;
    ASSERT_TRUE(b->contentConnected);
    b->selectorConfig("Mpath.FreezeSwitch", "1");
    ASSERT_TRUE(lone->connect(t.m().endpointId("tcp"), "pair-y", &why)) << why;

    std::thread ta([&] { EXPECT_TRUE(sendPaced(*a, "a", 5000, [&] { return b->received(); })); });
    std::thread tb([&] { EXPECT_TRUE(sendPaced(*b, "b", 5000, [&] { return a->received(); })); });
    ta.join();
    tb.join();
    ASSERT_TRUE(wexo::test::waitFor([&] { return a->received() >= 5000 && b->received() >= 5000; }, 30000))
        << a->received() << " " << b->received();
    // The lone session's payloads are dropped, and counted.
    ASSERT_TRUE(sendPaced(*lone, "lone", 50, [] { return 0; }, 1000));
    ASSERT_TRUE(wexo::test::waitFor([&] {
        for (const auto& s : t.m().sessions())
            if (s.pair == "pair-y")
                return s.dropped == 50;
        return false;
    }));
    for (auto [c, tag] : {std::pair<MediaClient*, const char*>{a.get(), "b"}, {b.get(), "a"}}) {
        auto got = c->payloads();
        EXPECT_EQ(got.size(), 5000u);
        int once = 0;
        for (int i = 0; i < 5000; ++i) {
            auto it = got.find("\x07" + std::string(tag) + " " + std::to_string(i));
            once += it != got.end() && it->second == 1;
        }
        EXPECT_EQ(once, 5000) << tag;
    }
    EXPECT_EQ(a->received(), 5000);
    EXPECT_EQ(b->received(), 5000);
    EXPECT_EQ(lone->received(), 0);
    for (const auto& s : t.m().sessions()) {
        if (s.pair == "pair-y") {
            EXPECT_EQ(s.peer, -1);
            EXPECT_EQ(s.relayed, 0u);
            continue;
        }
        EXPECT_EQ(s.relayed, 5000u);
        EXPECT_EQ(s.dropped, 0u);
        // A's went on path 0, B's on path 2.
        if (s.content) {
            EXPECT_EQ(s.received[2], 5000u);
        } else {
            EXPECT_EQ(s.received[0], 5000u);
        }
    }
}

TEST(CloudMedia, EndpointAndContentLossActOnTheirOwnPathOnly)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    Handle<MediaClient> a = t.client("lossA"), b = t.client("lossB");
    std::string why;
    t.m().setConnectReply({}, {}, false);
    ASSERT_TRUE(a->connect(t.m().endpointId("udp"), "pair-l", &why)) << why;
    t.m().setConnectReply({});
    ASSERT_TRUE(b->connect(t.m().endpointId("udp"), "pair-l", &why)) << why;
    ASSERT_TRUE(b->contentConnected);
    b->selectorConfig("Mpath.FreezeSwitch", "1");
    auto received = [&](int path) {
        uint64_t n = 0;
        for (const auto& s : t.m().sessions())
            n += s.received[path];
        return static_cast<int>(n);
    };
    // All of C's datagrams lost: A's payloads (path 0) arrive, B's (path 2) do not.
    t.m().setLoss(true, 1000, 1000);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a->send(1, streamOf("a" + std::to_string(i))), 0);
        ASSERT_EQ(b->send(1, streamOf("b" + std::to_string(i))), 0);
        ASSERT_TRUE(wexo::test::waitFor([&] { return received(0) > i - 32; }));
    }
    ASSERT_TRUE(wexo::test::waitFor([&] { return received(0) >= 200; }));
    EXPECT_EQ(received(2), 0);
    // Then all of E's lost instead.
    t.m().setLoss(true, 0, 0);
    t.m().setLoss(false, 1000, 1000);
    const int zero = received(0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(a->send(1, streamOf("A" + std::to_string(i))), 0);
        ASSERT_EQ(b->send(1, streamOf("B" + std::to_string(i))), 0);
        ASSERT_TRUE(wexo::test::waitFor([&] { return received(2) > i - 32; }));
    }
    ASSERT_TRUE(wexo::test::waitFor([&] { return received(2) >= 200; }));
    EXPECT_EQ(received(0), zero);
    t.m().setLoss(false, 0, 0);
}

// A lost connection closes its paths at the far end; the reconnect of each kind attaches the
// new one to the session of the caller's host, and payloads flow again.
TEST(CloudMedia, ReconnectsAttachTheNewConnections)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    Handle<MediaClient> a = t.client("reA"), b = t.client("reB");
    std::string why;
    t.m().setConnectReply({}, {}, false);
    ASSERT_TRUE(a->connect(t.m().endpointId("tcp"), "pair-r", &why)) << why;
    t.m().setConnectReply({});
    ASSERT_TRUE(b->connect(t.m().endpointId("tcp"), "pair-r", &why)) << why;
    auto bSession = [&] {
        for (const auto& s : t.m().sessions())
            if (s.id == 2)
                return s;
        return MediaServers::SessionInfo();
    };
    // B's Endpoint connection goes: B is left with its Content path, and reconnects.
    b->dropConnection(false);
    ASSERT_TRUE(wexo::test::waitFor([&] { return !bSession().endpoint; }));
    EXPECT_TRUE(bSession().content);
    ASSERT_TRUE(b->reconnect(false, &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return bSession().endpoint; }));
    // Then its Content connection.
    b->dropConnection(true);
    ASSERT_TRUE(wexo::test::waitFor([&] { return !bSession().content; }));
    ASSERT_TRUE(b->reconnect(true, &why)) << why;
    ASSERT_TRUE(wexo::test::waitFor([&] { return bSession().content; }));
    // A reconnect with nothing lost finds no session.
    EXPECT_FALSE(b->reconnect(false, &why));
    EXPECT_EQ(why, "reconnect: session-error:no session to reconnect");
    ASSERT_TRUE(sendPaced(*a, "a", 200, [&] { return b->received(); }));
    ASSERT_TRUE(sendPaced(*b, "b", 200, [&] { return a->received(); }));
    ASSERT_TRUE(wexo::test::waitFor([&] { return a->received() == 200 && b->received() == 200; }))
        << a->received() << " " << b->received();
    EXPECT_EQ(t.m().sessions().size(), 2u);
}

// Eight clients, four pairs, all sending at once (the ThreadSanitizer run's case).
TEST(CloudMedia, EightClientsRelayAtOnce)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    std::vector<Handle<MediaClient>> cs;
    std::string why;
    for (int i = 0; i < 8; ++i) {
        cs.push_back(t.client("eight" + std::to_string(i)));
        ASSERT_TRUE(cs.back()->connect(t.m().endpointId(i % 2 ? "tcp" : "udp") , "pair-" + std::to_string(i / 2), &why))
            << why;
    }
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) {
        MediaClient* from = cs[i].get();
        MediaClient* to = cs[i ^ 1].get();
        ts.emplace_back([from, to, i] {
            EXPECT_TRUE(sendPaced(*from, "c" + std::to_string(i), 300, [to] { return to->received(); }, 16));
        });
    }
    for (auto& th : ts)
        th.join();
    for (int i = 0; i < 8; ++i) {
        MediaClient* c = cs[i].get();
        ASSERT_TRUE(wexo::test::waitFor([c] { return c->received() >= 300; }, 30000)) << i << " " << c->received();
        auto got = c->payloads();
        // Its peer's payloads, none of another pair's.
        for (const auto& [k, n] : got)
            EXPECT_EQ(k.substr(0, 1 + std::to_string(i ^ 1).size() + 1), "\x07" "c" + std::to_string(i ^ 1)) << k;
    }
}

// ------------------------------------------------------------------ the tool's lines

TEST(CloudMedia, FaultLinesAndTheJsonLine)
{
    Media t;
    ASSERT_TRUE(t.started) << t.why;
    const std::string json = t.svc->json();
    EXPECT_NE(json.find("\"endpoint\":\"" + t.m().endpointId() + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"stun\":\"" + t.block + ".2:3478\""), std::string::npos) << json;
    std::string answer;
    for (const char* good : {"media loss E 200 0", "media loss C 0 1000", "media delay E 25 0", "media delay C 0 70", "media stun silent", "media stun answer",
                             "media fault connect.Endpoint.Endpoint refuse 2", "media fault p2pSync.P2pEndpoint.Endpoint delay50",
                             "media fault connect.ContentDirect.Content error4 -1", "media clear"}) {
        EXPECT_TRUE(t.svc->command(good, answer)) << good << ": " << answer;
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    }
    for (const char* bad : {"media loss X 1 1", "media loss E 2000 0", "media delay E -1 0", "media delay C 5", "media stun loud", "media fault nothing refuse",
                            "media fault connect.Endpoint.Endpoint error9", "media"}) {
        EXPECT_FALSE(t.svc->command(bad, answer)) << bad;
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    }
    cloudtest::CloudService plain{cloudtest::CloudConfig()};
    EXPECT_EQ(plain.media(), nullptr);
    EXPECT_FALSE(plain.command("media stun silent", answer));
}

} // namespace
