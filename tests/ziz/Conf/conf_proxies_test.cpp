// wexo:sanitize
// The conference services' generated proxies (channel entry, event service, conference
// management, room entry and instance, bandwidth detection, SIP gateway) over a real loopback
// connection to the generated far side's recording servants: every operation's inputs arrive
// equal and its outputs decode equal; version answers, held lists, empty agents and callbacks in
// both error styles; what every decoder makes of each result word and of every cut of its reply;
// sixteen threads through one proxy while the servant keeps answering with version answers.
#include "tests/support/cloud/loopback.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "tests/Common/NetI/net_test_util.h"
#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/SipGatewayEntryMirror.h"
#include "tests/support/cloud/ploniMirror.h"

namespace conf_proxies {

using Common::Handle;
using Common::IputStream;
using Common::String;
using Common::StrStrMap;
using cloudtest::Action;
using cloudtest::fromHex;
using cloudtest::Waiter;
using Conf::PLONConfAgent;

const char kStart[] = "startConference.PLONConf.Conf";
const char kCreate[] = "create.Channel.Channel";

struct Service {
    Service()
    {
        net.serve("#Channel", channel.get());
        net.serve("#EventServiceServer", event.get());
        net.serve("#PLONConf", conf.get());
        net.serve("#PLONE", plone.get());
        net.serve("#PlonRoom", ploni.get());
        net.serve("#BandwidthDetection", bwd.get());
        net.serve("#SipGatewayEntry", sgw.get());
    }
    PLONConfAgent confProxy() { return PLONConfAgent(net.agent("#PLONConf")); }
    Channel::ChannelAgent channelProxy() { return Channel::ChannelAgent(net.agent("#Channel")); }
    cloudtest::Loopback net;
    Handle<Channel::mirror::ChannelRecorder> channel = new Channel::mirror::ChannelRecorder;
    Handle<::Event::mirror::EventServiceRecorder> event = new ::Event::mirror::EventServiceRecorder;
    Handle<Conf::mirror::PLONConfRecorder> conf = new Conf::mirror::PLONConfRecorder;
    Handle<PLON::mirror::PLONERecorder> plone = new PLON::mirror::PLONERecorder;
    Handle<PLON::mirror::PLONIRecorder> ploni = new PLON::mirror::PLONIRecorder;
    Handle<BandwidthDetection::mirror::BandwidthDetectionRecorder> bwd =
        new BandwidthDetection::mirror::BandwidthDetectionRecorder;
    Handle<SipGatewayEntry::mirror::SipGatewayEntryRecorder> sgw = new SipGatewayEntry::mirror::SipGatewayEntryRecorder;
};

void expectNoErrors(const std::vector<std::string>& errors)
{
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

TEST(ConfProxies, EveryOperationOverLoopback)
{
    Service s;
    std::mt19937 rng(144);
    std::vector<std::string> errors;
    for (int round = 0; round < 4; ++round) {
        Channel::mirror::roundTrips(s.channelProxy(), *s.channel, rng, errors);
        ::Event::mirror::roundTrips(::Event::EventServiceAgent(s.net.agent("#EventServiceServer")), *s.event, rng, errors);
        Conf::mirror::roundTrips(s.confProxy(), *s.conf, rng, errors);
        PLON::mirror::roundTrips(PLON::PLONEAgent(s.net.agent("#PLONE")), *s.plone, rng, errors);
        PLON::mirror::roundTrips(PLON::PLONIAgent(s.net.agent("#PlonRoom")), *s.ploni, rng, errors);
        BandwidthDetection::mirror::roundTrips(
            BandwidthDetection::BandwidthDetectionAgent(s.net.agent("#BandwidthDetection")), *s.bwd, rng, errors);
        SipGatewayEntry::mirror::roundTrips(SipGatewayEntry::SipGatewayEntryAgent(s.net.agent("#SipGatewayEntry")),
                                            *s.sgw, rng, errors);
    }
    expectNoErrors(errors);
}

// A version answer sends the kept copies again: the servant sees the same inputs, and the
// caller's cookie comes back with the one result.
TEST(ConfProxies, VersionAnswersResendTheSameRequest)
{
    Service s;
    s.conf->script(kStart, Action::version(), 2);
    Conf::mirror::PLONConfRecorder::startConference_out answer;
    answer.reply = {{"ep", "#PlonRoom/r1"}};
    s.conf->startConference_answer(answer);
    Handle<Waiter> w = new Waiter;
    Handle<Common::Shared> cookie = Common::CallParams::create();
    {
        StrStrMap params{{"clientId", "u1"}};
        s.confProxy().startConference_begin(w.get(), "u1", 1, "r1", params, Handle<Common::CallParams>(), cookie);
    }
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(w->count(), 1);
    EXPECT_EQ(w->userdata().get(), cookie.get());
    EXPECT_EQ(s.conf->count(kStart), 3);
    StrStrMap reply;
    EXPECT_TRUE(PLONConfAgent::startConference_end(w->rslt(), w->reply(), reply));
    EXPECT_EQ(reply.at("ep"), "#PlonRoom/r1");
    auto calls = s.conf->startConference_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].userId, "u1");
    EXPECT_EQ(calls[0].video, 1);
    EXPECT_EQ(calls[0].roomId, "r1");
    EXPECT_EQ(calls[0].params, (StrStrMap{{"clientId", "u1"}}));
}

// Both error styles: a version answer to every send (three sends, then 0x60000), a held list
// whose next entry is negative (nothing sent, the failure before _begin returns), an empty agent
// ("null pointer", before _begin returns), an empty callback (still sent).
TEST(ConfProxies, FailuresReachTheCallerAsResults)
{
    Service s;
    s.conf->script(kStart, Action::version(), -1);
    Handle<Waiter> w = new Waiter;
    s.confProxy().startConference_begin(w.get(), "u1", 0, "r1", {});
    ASSERT_TRUE(w->wait());
    EXPECT_EQ(s.conf->count(kStart), 3);
    EXPECT_EQ(w->rslt(), 0x60000);
    Handle<IputStream> in = w->reply();
    String location = "x", reason;
    in->read(location);
    in->read(reason);
    EXPECT_EQ(location, "");
    EXPECT_EQ(reason, "agent-error:vers error");
    StrStrMap reply;
    EXPECT_FALSE(PLONConfAgent::startConference_end(w->rslt(), w->reply(), reply));
    EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");

    // The call-error style: 419 "B01" with the command under "rpc_cmd".
    s.channel->script(kCreate, Action::version(), -1);
    Handle<Waiter> c = new Waiter;
    s.channelProxy().create_begin(c.get(), "room1", {});
    ASSERT_TRUE(c->wait());
    EXPECT_EQ(s.channel->count(kCreate), 3);
    EXPECT_EQ(c->rslt(), 0x60000);
    Common::CallError error;
    EXPECT_TRUE(Common::ObjectAgent::processException(c->rslt(), c->reply(), error));
    EXPECT_EQ(error.reason(), "agent-error:vers error");
    EXPECT_NE(error.errorCode().find("419"), -1) << error.errorCode().c_str();
    EXPECT_NE(error.errorCode().find("B01"), -1) << error.errorCode().c_str();
    EXPECT_EQ(error._context["rpc_cmd"], kCreate);
    String oid;
    EXPECT_FALSE(Channel::ChannelAgent::create_end(c->rslt(), c->reply(), oid, reply));
    EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");

    // Held lists with a negative next entry, in both styles.
    Handle<Common::ObjectAgent> confAgent = s.net.agent("#PLONConf");
    confAgent->setVerList("ack.PLONConf.Conf", {-1});
    Handle<Waiter> refused = new Waiter;
    PLONConfAgent(confAgent).ack_begin(refused.get(), "a1", "u1");
    EXPECT_EQ(refused->count(), 1);
    EXPECT_EQ(refused->rslt(), 0x60000);
    EXPECT_EQ(refused->reason(), "agent-error:vers error");
    Handle<Common::ObjectAgent> channelAgent = s.net.agent("#Channel");
    channelAgent->setVerList("destroy.Channel.Channel", {-3});
    Handle<Waiter> refused2 = new Waiter;
    Channel::ChannelAgent(channelAgent).destroy_begin(refused2.get(), 7, {});
    EXPECT_EQ(refused2->count(), 1);
    EXPECT_EQ(refused2->reason(), "agent-error:vers error");
    EXPECT_FALSE(Channel::ChannelAgent::destroy_end(refused2->rslt(), refused2->reply()));
    // A used-up list offers 4095: the request goes, at version 0.
    confAgent->setVerList("ack.PLONConf.Conf", {});
    Handle<Waiter> sentAnyway = new Waiter;
    PLONConfAgent(confAgent).ack_begin(sentAnyway.get(), "a1", "u1");
    ASSERT_TRUE(sentAnyway->wait());
    EXPECT_TRUE(PLONConfAgent::ack_end(sentAnyway->rslt(), sentAnyway->reply()));
    EXPECT_EQ(s.conf->count("ack.PLONConf.Conf"), 1);
    EXPECT_EQ(s.channel->count("destroy.Channel.Channel"), 0);

    // Empty agents.
    Handle<Waiter> nothing = new Waiter;
    PLONConfAgent().closeConference_begin(nothing.get(), "c1", "u1", {});
    ASSERT_EQ(nothing->count(), 1);
    EXPECT_EQ(nothing->rslt(), 0x60000);
    EXPECT_TRUE(nothing->reason().subequ(0, "null pointer")) << nothing->reason().c_str();
    EXPECT_FALSE(PLONConfAgent::closeConference_end(nothing->rslt(), nothing->reply(), reply));
    EXPECT_EQ(cloudtest::lastReason().rfind("null pointer", 0), 0u) << cloudtest::lastReason();
    Handle<Waiter> nothing2 = new Waiter;
    Channel::ChannelAgent().destroy_begin(nothing2.get(), 1, {});
    ASSERT_EQ(nothing2->count(), 1);
    EXPECT_EQ(nothing2->rslt(), 0x60000);
    EXPECT_FALSE(Channel::ChannelAgent::destroy_end(nothing2->rslt(), nothing2->reply()));
    EXPECT_EQ(cloudtest::lastReason().rfind("null pointer", 0), 0u) << cloudtest::lastReason();

    // No callback: the request still goes (a notify nobody awaits), its failures are dropped.
    PLON::PLONIAgent(s.net.agent("#PlonRoom")).notify_begin(Handle<Common::AgentAsync>(), "r1", {{"notify", "cancel"}}, "m1");
    EXPECT_TRUE(wexo::test::waitFor([&] { return s.ploni->notify_calls().size() == 1; }));
    EXPECT_EQ(s.ploni->notify_calls()[0].target, "m1");
    PLONConfAgent().ack_begin(Handle<Common::AgentAsync>(), "a", "u");
}

// What each decoder makes of a result word and a reply: the server's bool, version failures
// (kind 1 reported as an assertion with the file text and line first), error kinds with their
// reason, a reply that ends early with the outputs read so far kept.
TEST(ConfProxies, DecodersOfBothStyles)
{
    nettest::LogCapture log;
    const Common::Stream mapReply = fromHex("0001" "00000001" "000000016b" "0000000176" "00000000");
    struct Style {
        const char* file;
        std::function<bool(int, const Handle<IputStream>&)> end;
    };
    const Style styles[] = {
        {"src/ziz/Conf/PLONConfAgent",
         [](int r, const Handle<IputStream>& in) {
             StrStrMap m;
             return PLONConfAgent::changChairman_end(r, in, m);
         }},
        {"src/ziz/Channel/ChannelAgent",
         [](int r, const Handle<IputStream>& in) {
             String oid;
             StrStrMap m;
             return Channel::ChannelAgent::addRelay2_end(r, in, oid, m);
         }},
        {"src/ziz/Event/EventAgent",
         [](int r, const Handle<IputStream>& in) {
             int code = 0;
             String msg;
             Common::StrVec files;
             return ::Event::EventServiceAgent::getFileInfoList_end(r, in, code, msg, files);
         }},
    };
    const std::string channelReply = "0001" "0000000178" "00000000" "00000000";
    const std::string eventReply = "0001" "00000000" "00000000" "00000000" "00000000";
    for (size_t i = 0; i < 3; ++i) {
        const Style& st = styles[i];
        SCOPED_TRACE(st.file);
        const Common::Stream good = i == 0 ? mapReply : fromHex(i == 1 ? channelReply : eventReply);
        log.clear();
        EXPECT_TRUE(st.end(0, IputStream::create(good)));
        EXPECT_EQ(cloudtest::lastReason(), "");
        // Version index 1: a version failure, no report.
        EXPECT_FALSE(st.end(1, IputStream::create(good)));
        EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");
        EXPECT_FALSE(log.contains("(__rslt>>16) == 0")) << log.dump();
        // A version answer handed to the decoder: the report names the file text and a line.
        EXPECT_FALSE(st.end(0x10001, IputStream::create(good)));
        EXPECT_EQ(cloudtest::lastReason(), "agent-error:vers error");
        const std::regex report(std::string("content:\\(__rslt>>16\\) == 0,") + st.file + ",[0-9]+");
        EXPECT_TRUE(std::regex_search(log.dump(), report)) << log.dump();
        for (int kind = 2; kind <= 7; ++kind) {
            SCOPED_TRACE(kind);
            const String why = "conf-error:kind " + String(kind);
            const Action a = Action::error(kind, why);
            EXPECT_FALSE(st.end(a.rslt, IputStream::create(a.body)));
            EXPECT_EQ(cloudtest::lastReason(), why.c_str());
        }
        EXPECT_FALSE(st.end(0, IputStream::create(fromHex("00"))));
        EXPECT_EQ(cloudtest::lastReason(), "read stream failed");
    }
    // Outputs read before a reply ends keep their values.
    bool incremental = false;
    String first, second = "x", third = "y";
    long long updated = 5;
    EXPECT_FALSE(PLONConfAgent::queryConferences_end(0, IputStream::create(fromHex("0001" "01" "0000000161" "000000")),
                                                     incremental, first, second, third, updated));
    EXPECT_EQ(cloudtest::lastReason(), "read stream failed");
    EXPECT_TRUE(incremental);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(third, "y");
    EXPECT_EQ(updated, 5);
}

TEST(ConfProxies, EveryCutOfEveryReply)
{
    std::mt19937 rng(1441);
    std::vector<std::string> errors;
    Channel::mirror::ChannelTruncations(rng, errors);
    ::Event::mirror::EventTruncations(rng, errors);
    Conf::mirror::PLONConfTruncations(rng, errors);
    PLON::mirror::PLONETruncations(rng, errors);
    PLON::mirror::ploniTruncations(rng, errors);
    BandwidthDetection::mirror::BandwidthDetectionTruncations(rng, errors);
    SipGatewayEntry::mirror::SipGatewayEntryTruncations(rng, errors);
    expectNoErrors(errors);
}

// The transport test's start waits for its two object ids; a version answer is sent again
// within the wait; an empty agent fails at once.
TEST(ConfProxies, BandwidthDetectionStartIsSynchronous)
{
    Service s;
    BandwidthDetection::mirror::BandwidthDetectionRecorder::start_out answer;
    answer.firstOid = "#Endpoint/1";
    answer.secondOid = "#Content/1";
    s.bwd->start_answer(answer);
    s.bwd->script("start.BandwidthDetection.BandwidthDetection", Action::version(), 1);
    BandwidthDetection::BandwidthDetectionAgent proxy(s.net.agent("#BandwidthDetection"));
    String first, second;
    EXPECT_TRUE(proxy.start({}, first, second));
    EXPECT_EQ(first, "#Endpoint/1");
    EXPECT_EQ(second, "#Content/1");
    EXPECT_EQ(s.bwd->count("start.BandwidthDetection.BandwidthDetection"), 2);
    s.bwd->script("start.BandwidthDetection.BandwidthDetection", Action::error(3, "bwd-error:busy"));
    EXPECT_FALSE(proxy.start({}, first, second));
    EXPECT_EQ(cloudtest::lastReason(), "bwd-error:busy");
    EXPECT_FALSE(BandwidthDetection::BandwidthDetectionAgent().start({}, first, second));
    EXPECT_EQ(cloudtest::lastReason().rfind("null pointer", 0), 0u) << cloudtest::lastReason();
    // stop goes without a callback.
    proxy.stop_begin(Handle<Common::AgentAsync>(), {});
    EXPECT_TRUE(wexo::test::waitFor([&] { return s.bwd->stop_calls().size() == 1; }));
}

// Sixteen threads through one proxy; the servant answers every other request with a version
// answer, so calls are sent again while others start. Every call ends once, with its own
// cookie: a reply, or the version failure when it met three version answers in a row.
TEST(ConfProxies, SixteenThreadsThroughOneProxyWithVersionAnswers)
{
    Service s;
    const PLONConfAgent proxy = s.confProxy();
    constexpr int kThreads = 16, kCalls = 20;
    const Action ok = Action::raw(0, fromHex("0001" "00000000" "00000000"));
    for (int i = 0; i < kThreads * kCalls; ++i) {
        s.conf->script(kStart, Action::version(), 1);
        s.conf->script(kStart, ok, 1);
    }
    std::atomic<int> replies{0}, versionFailures{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                Handle<Waiter> w = new Waiter;
                Handle<Common::Shared> mine = Common::CallParams::create();
                proxy.startConference_begin(w.get(), String(t * 1000 + i), i, "r1", {{"k", String(t)}},
                                            Handle<Common::CallParams>(), mine);
                if (!w->wait() || w->count() != 1 || w->userdata().get() != mine.get()) {
                    wrong++;
                    continue;
                }
                StrStrMap reply;
                if (PLONConfAgent::startConference_end(w->rslt(), w->reply(), reply))
                    replies++;
                else if (cloudtest::lastReason() == "agent-error:vers error")
                    versionFailures++;
                else
                    wrong++;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(replies.load() + versionFailures.load(), kThreads * kCalls);
    EXPECT_GT(replies.load(), 0);
    EXPECT_GT(s.conf->count(kStart), kThreads * kCalls);
    EXPECT_LE(s.conf->count(kStart), 3 * kThreads * kCalls);
}

} // namespace conf_proxies
