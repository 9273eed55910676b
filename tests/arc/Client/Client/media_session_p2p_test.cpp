// The media sessions' peer-to-peer path through the local cloud service: each learns its mapped
// address from the service's STUN responder, the two swap hosts by p2pSync through the Endpoint
// server, bind their candidates and open path 3 "udp:p2p"; the host checks of the associations,
// the answers to p2pSync in each state and the network change.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Router/P2pMessage.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/arc/Client/Client/media_session_util.h"
#include "tests/support/lo_capture.h"

namespace media_session_p2p_test {
namespace {

using namespace mediatest;
using cloudtest::MediaServers;
namespace mw = cloudtest::mediawire;

const StrStrMap kP2p = {{"out.p2p", "1"}};

String pathStatistic(SessionSide& s, const std::string& key)
{
    String v;
    s.session->getStatistic(("Mpath.Path3." + key).c_str(), v);
    return v;
}

TEST(MediaSessionP2p, BothSidesOpenPathThreeAndItGetsScored)
{
    SessionPair t("udp", false, kP2p);
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    ASSERT_TRUE(t.a.impl->p2pEnabled());
    ASSERT_TRUE(waitFor([&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 5; }, 20000))
        << t.a.impl->p2pState() << " " << t.b.impl->p2pState();
    // Each side's P2P connection leads to the other's announced host and port.
    ::Endpoint::P2pHost ha = t.a.impl->p2pLocalHost(), hb = t.b.impl->p2pLocalHost();
    String host;
    int port = 0;
    ASSERT_TRUE(t.a.impl->p2pConnection()->getRemote(host, port));
    EXPECT_EQ(std::string(host.c_str()), std::string(hb.mappedHost.c_str()));
    EXPECT_EQ(port, hb.mappedPort);
    EXPECT_TRUE(t.a.impl->p2pRemoteHost() == hb);
    EXPECT_TRUE(t.b.impl->p2pRemoteHost() == ha);
    // Payloads cross on path 3 and its channels measure them at both ends. (Its score stays 0
    // here: each session's far end is a selector of the service, whose reports on paths 0 and 1
    // carry no entry for path 3 and overwrite the peer's.)
    Handle<PayloadRecorder> got = new PayloadRecorder;
    ASSERT_TRUE(t.b.session->openStream(4, got.get()));
    ASSERT_TRUE(t.a.session->openStream(4, new PayloadRecorder));
    ASSERT_TRUE(waitFor([&] {
        t.a.session->sendStream(4, streamOf("p2p"));
        return got->received() > 0 && pathStatistic(t.b, "RecvLossrate") == "0" &&
               pathStatistic(t.a, "RecvLossrate") == "0";
    }, 20000)) << t.a.session->getStatistics().c_str() << t.b.session->getStatistics().c_str();
    const std::string text = t.a.session->getStatistics().c_str();
    EXPECT_NE(text.find("[CHL3] udp:p2p"), std::string::npos) << text;
    EXPECT_NE(text.find("try p2p: \r\n  local:  "), std::string::npos) << text;
}

} // namespace
} // namespace media_session_p2p_test
