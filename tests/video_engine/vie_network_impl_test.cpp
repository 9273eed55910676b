// The network sub-interface on a real engine: its error codes and texts, the
// values it hands the channel, the host address text against Python's
// ipaddress module, raw datagrams on a loopback socket, two channels
// cross-wired through external transports, and calls from several threads
// while channels come and go.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/ruvedor_factory.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/vie_network_impl.h"

namespace vie_network_impl_test {

using namespace ruvedor;
using wexo::test::freeLoopbackPort;
using wexo::test::waitFor;
using wexo::test::apm::TraceLines;
using wexo::test::vie::Engine;

// The base class builds the engine first, so the interface can be fetched in a member initializer.
// The destructor gives the interface back before the base class takes the engine down.
struct Net : Engine {
    ViENetwork* net = ViENetwork::GetInterface(engine);
    explicit Net(bool init = true) : Engine(init) {}
    ~Net() { net->Release(); }
    // The engine object is itself the implementation of each sub-interface, so a downcast to it
    // converts to the network part. Tests need this for the address source, which the public
    // interface does not offer.
    ViENetworkImpl& impl() { return *static_cast<VideoEngineImpl*>(engine); }
};

// Does nothing with the reports: the tests need just an object that can be registered and removed.
class Observer : public ViENetworkObserver {
public:
    void OnPeriodicDeadOrAlive(int, bool) override {}
    void PacketTimeout(int, ViEPacketTimeout) override {}
    void NetwStatusReport(int, int32_t, int32_t) override {}
};

// Keeps what a channel sends; the test thread delivers it, so no channel
// calls another from inside its own send path.
class Queue : public Transport {
public:
    // The full length is returned to tell the channel that everything was sent.
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override { return Keep(rtp_, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(rtcp_, data, len); }
    std::deque<std::string> TakeRtp() { return Take(rtp_); }
    std::deque<std::string> TakeRtcp() { return Take(rtcp_); }

private:
    // Copies the bytes, because the pointer belongs to the sending channel. A string serves as a
    // byte container here and keeps embedded zeros.
    int Keep(std::deque<std::string>& to, const void* data, int len)
    {
        // One lock covers both queues, since reports may be sent from a different thread than the
        // one that empties them.
        std::lock_guard<std::mutex> lock(m_);
        to.emplace_back(static_cast<const char*>(data), size_t(len));
        return len;
    }
    std::deque<std::string> Take(std::deque<std::string>& from)
    {
        std::lock_guard<std::mutex> lock(m_);
        // Hands over the whole batch and leaves an empty queue under the same lock, so each packet
        // is given out once.
        return std::exchange(from, {});
    }
    std::mutex m_;
    std::deque<std::string> rtp_, rtcp_;
};

// A 12-byte RTP header of payload type 96 and `payload` bytes after it.
std::string RtpPacket(uint16_t sequence, uint32_t ssrc, size_t payload, uint8_t payload_type = 96)
{
    std::string p(12 + payload, '\0');
    // Version 2, with no padding, no extension and no contributing sources, which is what makes
    // the header exactly 12 bytes.
    p[0] = char(0x80);
    p[1] = char(payload_type);
    // High byte first, as on the network: sequence 1000 is 0x03E8 and becomes 03 E8.
    p[2] = char(sequence >> 8);
    p[3] = char(sequence);
    // Fills only the top byte of the timestamp and leaves the other three at zero. Sequence 1000
    // gives 62, and the byte moves on once every 16 packets.
    p[4] = char(sequence >> 4);
    // Shifts by 24, 16, 8 and 0, so an SSRC of 0x55 becomes 00 00 00 55.
    for (int i = 0; i < 4; ++i)
        p[8 + i] = char(ssrc >> (24 - 8 * i));
    // A pattern cut to 8 bits that depends on both position and sequence, so neighbouring packets
    // differ in content.
    for (size_t i = 0; i < payload; ++i)
        p[12 + i] = char(i * 7 + sequence);
    // One H.264 NAL unit of a non-key slice.
    if (payload > 0)
        p[12] = 0x41;
    return p;
}

TEST(ViENetwork, ErrorCodesAndTheirTraces)
{
    TraceLines traces;
    Net e;
    ViENetwork* n = e.net;
    // Three channels in three states: untouched, receiving on a socket, and sending. The error
    // cases below need one of each.
    const int fresh = e.Channel();
    const int receiving = e.Channel();
    const int sending = e.Channel();
    // Far above the ids just created, so no channel has this number.
    const int missing = sending + 100;
    // The RTCP port is left at 0 or at its default in the calls below, which makes it the RTP port
    // plus one.
    const uint16_t port = freeLoopbackPort(true);
    ASSERT_EQ(n->SetLocalReceiver(receiving, port, 0, "127.0.0.1"), 0);
    ASSERT_EQ(e.base->StartReceive(receiving), 0);
    ASSERT_EQ(n->SetSendDestination(sending, "127.0.0.1", port), 0);
    ASSERT_EQ(e.base->StartSend(sending), 0);
    Observer observer;
    Queue transport;
    char ip[64] = {};
    // The table's lambdas write into these by reference, and the checks after the loop read what
    // the last row left in them.
    uint16_t a = 0, b = 0, c = 0, d = 0;
    int dscp = 0, type = 0;
    bool flag = false;
    int bytes = 0;
    // A bare RTP header with no payload; the remaining 11 bytes are zero.
    const char packet[12] = {char(0x80)};
    // Throws away the lines of the set-up, so the first case sees only its own.
    traces.drain();

    struct Case {
        const char* what;
        // Stored as a function so that the call happens in the loop and not while the table is
        // built.
        std::function<int()> call;
        int result;
        // The last error expected after the call. A success expects 0 even straight after a
        // failing row, so an old code must not linger.
        int error;
        const char* text;     // a line that must be traced
        const char* absent;   // a line that must not be
    };
    const char* none = "Channel doesn't exist";
    // The rows run from top to bottom and build on each other. The observer rows register on the
    // fresh channel, are refused a second time, use the observer and then remove it. The first
    // block asks each call for a missing channel; the second goes through the other codes. New
    // rows must not disturb the state that later ones need, and the row reading the send
    // destination has to stay last for the checks after the loop.
    const Case cases[] = {
        {"SetLocalReceiver", [&] { return n->SetLocalReceiver(missing, port); }, -1, 21500, none, nullptr},
        {"GetLocalReceiver", [&] { return n->GetLocalReceiver(missing, a, b, ip); }, -1, 21500, none, nullptr},
        {"SetSendDestination", [&] { return n->SetSendDestination(missing, "127.0.0.1", port); }, -1, 21500,
         "SetSendDestination Channel doesn't exist", nullptr},
        {"GetSendDestination", [&] { return n->GetSendDestination(missing, ip, a, b, c, d); }, -1, 21500, none,
         nullptr},
        {"RegisterSendTransport", [&] { return n->RegisterSendTransport(missing, transport); }, -1, 21500,
         "RegisterSendTransport Channel doesn't exist", nullptr},
        {"DeregisterSendTransport", [&] { return n->DeregisterSendTransport(missing); }, -1, 21500,
         "DeregisterSendTransport Channel doesn't exist", nullptr},
        {"ReceivedRTPPacket", [&] { return n->ReceivedRTPPacket(missing, packet, 12); }, -1, 21500, none, nullptr},
        {"ReceivedRTCPPacket", [&] { return n->ReceivedRTCPPacket(missing, packet, 12); }, -1, 21500, none, nullptr},
        {"SendRTPPacket", [&] { return n->SendRTPPacket(missing, packet, 12); }, -1, 21500, none, nullptr},
        {"GetSourceInfo", [&] { return n->GetSourceInfo(missing, a, b, ip, 64); }, -1, 21500, none, nullptr},
        {"EnableIPv6", [&] { return n->EnableIPv6(missing); }, -1, 21500, none, nullptr},
        {"IsIPv6Enabled answers 0", [&] { return int(n->IsIPv6Enabled(missing)); }, 0, 21500, none, nullptr},
        {"SetSourceFilter", [&] { return n->SetSourceFilter(missing, port); }, -1, 21500, none, nullptr},
        {"GetSourceFilter", [&] { return n->GetSourceFilter(missing, a, b, ip); }, -1, 21500, none, nullptr},
        {"SetSendToS", [&] { return n->SetSendToS(missing, 10); }, -1, 21500, none, nullptr},
        {"GetSendToS", [&] { return n->GetSendToS(missing, dscp, flag); }, -1, 21500, none, nullptr},
        {"GetSendGQoS", [&] { return n->GetSendGQoS(missing, flag, type, dscp); }, -1, 21500, none, nullptr},
        {"SetMTU", [&] { return n->SetMTU(missing, 1000); }, -1, 21500, none, nullptr},
        {"SetPacketTimeoutNotification", [&] { return n->SetPacketTimeoutNotification(missing, true, 5, 5); }, -1,
         21500, none, nullptr},
        {"RegisterObserver", [&] { return n->RegisterObserver(missing, observer); }, -1, 21500, none, nullptr},
        {"DeregisterObserver", [&] { return n->DeregisterObserver(missing); }, -1, 21500, none, nullptr},
        {"SetPeriodicDeadOrAliveStatus", [&] { return n->SetPeriodicDeadOrAliveStatus(missing, true, 2); }, -1,
         21500, none, nullptr},
        {"SendUDPPacket", [&] { return n->SendUDPPacket(missing, packet, 12, bytes); }, -1, 21500, none, nullptr},
        {"SetLimit", [&] { return n->SetLimit(missing, 0, 0, 5, 0, 0, 100, 0); }, -1, 21500, none, nullptr},

        {"already receiving", [&] { return n->SetLocalReceiver(receiving, port); }, -1, 21501, nullptr, nullptr},
        {"no local receiver", [&] { return n->GetLocalReceiver(fresh, a, b, ip); }, -1, 21502, nullptr, nullptr},
        {"destination while sending", [&] { return n->SetSendDestination(sending, "127.0.0.1", port); }, -1, 21503,
         "SetSendDestination Channel already sending.", nullptr},
        {"transport while sending", [&] { return n->RegisterSendTransport(sending, transport); }, -1, 21503,
         "RegisterSendTransport Channel already sending.", nullptr},
        {"transport off while sending", [&] { return n->DeregisterSendTransport(sending); }, -1, 21503,
         "DeregisterSendTransport Channel already sending", "DeregisterSendTransport Channel already sending."},
        {"no destination", [&] { return n->GetSendDestination(fresh, ip, a, b, c, d); }, -1, 21504, nullptr, nullptr},
        {"no address buffer", [&] { return n->GetLocalIP(nullptr, false); }, -1, 21505, "GetLocalIP: No argument",
         nullptr},
        {"GQoS", [&] { return n->SetSendGQoS(fresh, true, 1, 0); }, -1, 21508, "SetSendGQoS: Not supported", nullptr},
        {"deregister no observer", [&] { return n->DeregisterObserver(fresh); }, -1, 21510, nullptr, nullptr},
        {"dead-or-alive off without observer", [&] { return n->SetPeriodicDeadOrAliveStatus(fresh, false, 2); }, -1,
         21510, nullptr, nullptr},
        {"observer", [&] { return n->RegisterObserver(fresh, observer); }, 0, 0, nullptr, nullptr},
        {"second observer", [&] { return n->RegisterObserver(fresh, observer); }, -1, 21509, nullptr, nullptr},
        {"dead-or-alive with observer", [&] { return n->SetPeriodicDeadOrAliveStatus(fresh, true, 3); }, 0, 0,
         nullptr, nullptr},
        {"deregister", [&] { return n->DeregisterObserver(fresh); }, 0, 0, nullptr, nullptr},
        {"short source buffer", [&] { return n->GetSourceInfo(receiving, a, b, ip, 15); }, -1, 21511, nullptr,
         nullptr},
        {"negative packet time-out", [&] { return n->SetPacketTimeoutNotification(fresh, true, -1, 5); }, -1, 21511,
         nullptr, nullptr},
        {"no sockets for ToS", [&] { return n->SetSendToS(fresh, 10); }, -1, 21511, nullptr, nullptr},
        {"the channel's own SetLimit result", [&] { return n->SetLimit(fresh, 0, 0, 0, 0, 0, 100, 0); }, 0, 0,
         nullptr, nullptr},
        {"send destination read back", [&] { return n->GetSendDestination(sending, ip, a, b, c, d); }, 0, 0, nullptr,
         nullptr},
    };
    for (const Case& s : cases) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.result);
        // Read straight after the call, before anything else can change the engine's last error.
        EXPECT_EQ(e.base->LastError(), s.error);
        // Taken for each row, so a line traced by one call cannot satisfy the next.
        const auto lines = traces.drain();
        if (s.text) {
            EXPECT_GE(TraceLines::count(lines, s.text), 1u);
        }
        // Used where the exact wording matters: the text to be found is a part of the absent one,
        // which differs by its closing full stop.
        if (s.absent) {
            EXPECT_EQ(TraceLines::count(lines, s.absent), 0u);
        }
    }
    // These come from the table's last row. The destination was set with an RTP port alone, so the
    // RTCP port reads back as the next one up.
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(a, port);
    EXPECT_EQ(b, port + 1);
    EXPECT_EQ(e.base->StopSend(sending), 0);
    EXPECT_EQ(e.base->StopReceive(receiving, false), 0);
}

TEST(ViENetwork, UninitialisedEngine)
{
    TraceLines traces;
    // The interface can be fetched from an engine that was not initialised; only the calls on it
    // fail.
    Net e(false);
    char ip[64] = {};
    int bytes = 0;
    // No channel exists either, so getting 21000 and not 21500 shows that these calls check the
    // engine before they look for the channel.
    const std::function<int()> init_checked[] = {
        [&] { return e.net->SetLocalReceiver(0, 5000); },
        [&] { return e.net->SetSendDestination(0, "127.0.0.1", 5000); },
        [&] { return e.net->ReceivedRTPPacket(0, ip, 12); },
        [&] { return e.net->SendUDPPacket(0, ip, 12, bytes); },
        [&] { return e.net->GetLocalIP(ip, false); },
        [&] { return e.net->SetSendGQoS(0, true, 1, 0); },
    };
    for (const auto& call : init_checked) {
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(e.base->LastError(), 21000);
    }
    // Exactly one such line for each of the six calls.
    EXPECT_EQ(TraceLines::count(traces.drain(), "- ViE instance "), std::size(init_checked));
    // SetLimit gives the same error code as the calls above but traces nothing, so it has its own
    // check.
    EXPECT_EQ(e.net->SetLimit(0, 0, 0, 5, 0, 0, 100, 0), -1);
    EXPECT_EQ(e.base->LastError(), 21000);
    EXPECT_EQ(TraceLines::count(traces.drain(), "SetLimit - ViE instance"), 0u);
    // The rest ask only for the channel.
    EXPECT_EQ(e.net->SetMTU(0, 1000), -1);
    EXPECT_EQ(e.base->LastError(), 21500);
}

TEST(ViENetwork, ValuesReachTheChannelAsTheyAreMeant)
{
    Net e;
    // One channel is set through the sub-interface and the other directly. Comparing the two
    // spares the test from working out the header overhead itself.
    const int channel = e.Channel();
    const int reference = e.Channel();
    // Comes before the ToS call, which fails with 21511 on a channel that has no sockets.
    ASSERT_EQ(e.net->SetLocalReceiver(channel, freeLoopbackPort(true), 0, "127.0.0.1"), 0);
    // Whatever the caller asks, ToS goes through setsockopt.
    ASSERT_EQ(e.net->SetSendToS(channel, 46, false), 0);
    int dscp = 0;
    bool sockopt = false;
    ASSERT_EQ(e.net->GetSendToS(channel, dscp, sockopt), 0);
    EXPECT_EQ(dscp, 46);
    // True although the call above passed false.
    EXPECT_TRUE(sockopt);

    // The MTU is cut to 16 bits: 65536 + 1000 is 1000, 65537 is 1.
    uint16_t payload = 0, expected = 0;
    ASSERT_EQ(e.net->SetMTU(channel, 65536 + 1000), 0);
    e.WithChannel(reference, [&](ViEChannel* c, ViEEncoder*) {
        // An assertion in a lambda leaves only the lambda, so the comparison after it still runs.
        ASSERT_EQ(c->SetMTU(1000), 0);
        expected = c->rtp_rtcp()->MaxPayloadLength();
    });
    e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { payload = c->rtp_rtcp()->MaxPayloadLength(); });
    EXPECT_EQ(payload, expected);
    int direct = 0;
    e.WithChannel(reference, [&](ViEChannel* c, ViEEncoder*) {
        // Whether an MTU of 1 is accepted is the channel's decision. The test takes its answer and
        // checks how it is passed on.
        direct = c->SetMTU(1);
        expected = c->rtp_rtcp()->MaxPayloadLength();
    });
    // A result of 0 must come back as 0 with no error. Anything else must come back as -1 with
    // 21511, not as the channel's own number.
    EXPECT_EQ(e.net->SetMTU(channel, 65537), direct == 0 ? 0 : -1);
    EXPECT_EQ(e.base->LastError(), direct == 0 ? 0 : 21511);
    e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { payload = c->rtp_rtcp()->MaxPayloadLength(); });
    // Holds in both cases: if the value was refused, both channels keep the limit they had from
    // 1000.
    EXPECT_EQ(payload, expected);

    // Not sending, so the packet time-outs reach the module.
    EXPECT_EQ(e.net->SetPacketTimeoutNotification(channel, true, 3, 4), 0);
    // Turning the notification off goes through with both times at zero.
    EXPECT_EQ(e.net->SetPacketTimeoutNotification(channel, false, 0, 0), 0);
    // The source filter reads back.
    ASSERT_EQ(e.net->SetSourceFilter(channel, 7000, 7001, "127.0.0.9"), 0);
    char ip[64] = {};
    uint16_t rtp = 0, rtcp = 0;
    ASSERT_EQ(e.net->GetSourceFilter(channel, rtp, rtcp, ip), 0);
    EXPECT_EQ(rtp, 7000);
    EXPECT_EQ(rtcp, 7001);
    EXPECT_STREQ(ip, "127.0.0.9");
    EXPECT_FALSE(e.net->IsIPv6Enabled(channel));
}

// The host address as a fixed double reports it.
class FixedAddress : public ViENetworkImpl::LocalAddressSource {
public:
    // The value is in host order, as a plain number: 0x7F000001 stands for 127.0.0.1.
    int32_t LocalIPv4(uint32_t& address) override
    {
        address = v4;
        return ok ? 0 : -1;
    }
    int32_t LocalIPv6(uint8_t address[16]) override
    {
        std::memcpy(address, v6, 16);
        // The bytes are written even when the call reports failure, so the interface has to go by
        // the result and not by what it finds in the array.
        return ok ? 0 : -1;
    }
    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    bool ok = true;
};

TEST(ViENetwork, LocalAddressTextMatchesPythonIpaddress)
{
    Net e;
    FixedAddress fixed;
    // The double is declared after the engine and dies before it. That is why the source is set
    // back to null before the test ends.
    e.impl().SetLocalAddressSource(&fixed);
    // Chosen by hand for zeros: runs of them, leading ones within a group, none at all and nothing
    // else. That is where shortened and full spellings of an address part ways.
    std::vector<std::vector<uint8_t>> v6 = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29},
        std::vector<uint8_t>(16, 0xff),
        std::vector<uint8_t>(16, 0),
        {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e},
    };
    std::vector<uint32_t> v4 = {0x7F000001u, 0xC0A80A01u, 0xFFFFFFFFu, 0u, 0x0A000102u};
    // A fixed seed, so the same 20 random addresses of each kind are tried in every run.
    std::mt19937 random(20261220);
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> bytes(16);
        for (auto& byte : bytes)
            byte = uint8_t(random());
        v6.push_back(bytes);
        v4.push_back(uint32_t(random()));
    }
    std::ostringstream input;
    for (const auto& bytes : v6) {
        // Written one hex digit at a time, because a stream drops leading zeros: 0x0D has to
        // become "0d", not "d". The shift and the mask also turn the byte into an int, which
        // prints as a number and not as a character.
        for (uint8_t byte : bytes)
            input << std::hex << (byte >> 4) << (byte & 15);
        input << "\n";
    }
    // The stream is still in hex mode from the loop above, so decimal has to be set again or
    // Python would misread the numbers.
    for (uint32_t value : v4)
        input << std::dec << "v4 " << value << "\n";
    // One Python run answers for all addresses, one line each and in the order written. The "v4 "
    // mark tells the two kinds apart, and the empty piece after the last newline is skipped.
    const auto oracle = wexo::test::runPython(
        "import sys, ipaddress\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if line.startswith('v4 '): print(ipaddress.IPv4Address(int(line[3:])))\n"
        "    elif line: print(ipaddress.IPv6Address(bytes.fromhex(line)).exploded)\n",
        {}, input.str());
    ASSERT_EQ(oracle.exitCode, 0);
    std::istringstream expected(oracle.out);
    // Must walk the lists in the order they were written, first IPv6 and then IPv4, since the
    // answers are matched by position alone.
    for (const auto& bytes : v6) {
        std::memcpy(fixed.v6, bytes.data(), 16);
        char text[64];
        // Filled with letters, so the comparison fails unless the call writes the terminating null
        // itself.
        std::memset(text, 'x', sizeof(text));
        ASSERT_EQ(e.net->GetLocalIP(text, true), 0);
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(text, line);
        // Eight groups of four digits and seven colons: 32 + 7 = 39, whatever the address.
        EXPECT_EQ(std::strlen(text), 39u);
    }
    for (uint32_t value : v4) {
        fixed.v4 = value;
        char text[64] = {};
        ASSERT_EQ(e.net->GetLocalIP(text, false), 0);
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(text, line);
    }
    fixed.ok = false;
    // The text must still be there after the failed call, so nothing may be written before the
    // address is known.
    char text[64] = "untouched";
    EXPECT_EQ(e.net->GetLocalIP(text, true), -1);
    EXPECT_EQ(e.base->LastError(), 21511);
    EXPECT_STREQ(text, "untouched");

    // The host's own IPv4 address, when it has one besides loopback, is a
    // dotted address that the socket layer reads back.
    e.impl().SetLocalAddressSource(nullptr);
    // Whether an address is found depends on the machine, so both outcomes are accepted, each with
    // its own check.
    if (e.net->GetLocalIP(text, false) == 0) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, text, &parsed), 1) << text;
    } else {
        EXPECT_EQ(e.base->LastError(), 21511);
    }
}

// A UDP socket on 127.0.0.1 that reads one datagram with a deadline.
struct Listener {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener()
    {
        // The port stays zero, which lets the system choose a free one at bind; getsockname then
        // tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // A datagram that does not arrive ends the read after five seconds instead of hanging the
        // test.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~Listener() { close(fd); }
    // The datagram and the port it came from.
    std::pair<std::string, uint16_t> Read()
    {
        // Room for far more than the 315 bytes sent below, so nothing is cut off unnoticed.
        char buffer[2048];
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        const ssize_t got = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
        // A failed or timed-out read gives an empty string and port 0, since the address starts
        // out zeroed. The comparison in the test then fails.
        return {got < 0 ? std::string() : std::string(buffer, size_t(got)), ntohs(from.sin_port)};
    }
};

TEST(ViENetwork, SendUDPPacketArrivesRaw)
{
    Net e;
    const int channel = e.Channel();
    // The first is the channel's set destination; the second is reached only by naming its port in
    // the call.
    Listener destination, other;
    const uint16_t local = freeLoopbackPort(true);
    ASSERT_EQ(e.net->SetLocalReceiver(channel, local, 0, "127.0.0.1"), 0);
    ASSERT_EQ(e.net->SetSendDestination(channel, "127.0.0.1", destination.port), 0);
    std::string data = "not RTP at all";
    // A zero byte in the middle shows that the length counts and not the end of a string. The
    // whole is 14 + 1 + 300 = 315 bytes.
    data.push_back('\0');
    data += std::string(300, '\xA5');
    int sent = 0;
    ASSERT_EQ(e.net->SendUDPPacket(channel, data.data(), unsigned(data.size()), sent), 0);
    EXPECT_EQ(sent, int(data.size()));
    // The sender's port is compared too: the datagram has to leave from the channel's own RTP
    // socket.
    EXPECT_EQ(destination.Read(), std::make_pair(data, local));
    // From the RTCP socket to a port and address of the caller's choice.
    ASSERT_EQ(e.net->SendUDPPacket(channel, "x", 1, sent, true, other.port, "127.0.0.1"), 0);
    EXPECT_EQ(other.Read(), std::make_pair(std::string("x"), uint16_t(local + 1)));
    // Text that is no address fails in the channel and comes back as the general error, not as a
    // missing channel.
    EXPECT_EQ(e.net->SendUDPPacket(channel, "x", 1, sent, false, other.port, "not an address"), -1);
    EXPECT_EQ(e.base->LastError(), 21511);
}

TEST(ViENetwork, ExternalTransportsCrossWireTwoChannels)
{
    Net e;
    const int tx = e.Channel();
    const int rx = e.Channel();
    // Destroyed before the engine, so both transports must be deregistered by the end of the test.
    Queue tx_out, rx_out;
    ViECodec* codecs = ViECodec::GetInterface(e.engine);
    VideoCodec h264{};
    // Stops with the H.264 entry in hand. If there is none, the variable holds some other codec
    // and the name check below catches it.
    for (int i = 0; i < codecs->NumberOfCodecs(); ++i)
        if (codecs->GetCodec(uint8_t(i), h264) == 0 && std::strcmp(h264.payloadName, "H264") == 0)
            break;
    ASSERT_STREQ(h264.payloadName, "H264");
    // The receiver has to know the payload type before packets carrying it arrive.
    ASSERT_EQ(codecs->SetReceiveCodec(rx, h264), 0);
    codecs->Release();
    // Registered before sending starts, as a sending channel refuses it.
    ASSERT_EQ(e.net->RegisterSendTransport(tx, tx_out), 0);
    ASSERT_EQ(e.net->RegisterSendTransport(rx, rx_out), 0);
    // Socket operations are refused while an external transport is set.
    EXPECT_EQ(e.net->SetLocalReceiver(rx, freeLoopbackPort(true)), -1);
    EXPECT_EQ(e.base->LastError(), 21511);
    int sent = 0;
    EXPECT_EQ(e.net->SendUDPPacket(tx, "x", 1, sent), -1);
    ASSERT_EQ(e.base->StartReceive(rx), 0);
    // The sender must receive as well, because the other side's reports are fed into it further
    // down.
    ASSERT_EQ(e.base->StartReceive(tx), 0);
    ASSERT_EQ(e.base->StartSend(tx), 0);

    // The packets carry the sender's own SSRC, so the reports name it.
    uint32_t ssrc = 0;
    e.WithChannel(tx, [&](ViEChannel* c, ViEEncoder*) { ASSERT_EQ(c->GetLocalSSRC(ssrc), 0); });
    const int kPackets = 40;
    size_t payload_bytes = 0;
    for (int i = 0; i < kPackets; ++i) {
        // Sequence numbers run from 1000 to 1039 and payloads from 100 to 139 bytes, so the
        // expected total is 4780 and a dropped packet would show in the sum.
        const std::string p = RtpPacket(uint16_t(1000 + i), ssrc, 100 + size_t(i), h264.payloadType);
        payload_bytes += p.size() - 12;
        ASSERT_EQ(e.net->SendRTPPacket(tx, p.data(), int(p.size())), 0);
    }
    // A negative length is refused and must queue nothing: the count below is exact.
    EXPECT_EQ(e.net->SendRTPPacket(tx, "", -1), -1);
    // Taken right after the last call, so each packet must have reached the transport before
    // SendRTPPacket returned.
    const auto rtp = tx_out.TakeRtp();
    ASSERT_EQ(rtp.size(), size_t(kPackets));
    for (const std::string& p : rtp)
        EXPECT_EQ(e.net->ReceivedRTPPacket(rx, p.data(), int(p.size())), 0);
    uint32_t bytes_sent = 0, packets_sent = 0, bytes_received = 0, packets_received = 0;
    e.WithChannel(rx, [&](ViEChannel* c, ViEEncoder*) {
        ASSERT_EQ(c->GetRtpStatistics(bytes_sent, packets_sent, bytes_received, packets_received), 0);
    });
    EXPECT_EQ(packets_received, uint32_t(kPackets));
    // The receive statistics count payload bytes without the 12-byte headers.
    EXPECT_EQ(bytes_received, payload_bytes);

    // The receiver's reports go back through its transport; once the sender
    // has one it knows the round trip.
    std::deque<std::string> rtcp;
    // Each poll empties the transport's queue, so the reports are gathered in a list of their own
    // for delivery afterwards.
    ASSERT_TRUE(waitFor([&] {
        for (auto& p : rx_out.TakeRtcp())
            rtcp.push_back(std::move(p));
        return !rtcp.empty();
    }));
    for (const std::string& p : rtcp)
        EXPECT_EQ(e.net->ReceivedRTCPPacket(tx, p.data(), int(p.size())), 0);
    uint16_t fraction = 0;
    uint32_t cumulative = 0, average = 0, extended = 0, jitter = 0;
    int32_t rtt = 0;
    e.WithChannel(tx, [&](ViEChannel* c, ViEEncoder*) {
        EXPECT_EQ(c->GetSendRtcpStatistics(fraction, cumulative, average, extended, jitter, rtt), 0);
    });
    EXPECT_EQ(cumulative, 0u);
    // The highest sequence number in the receiver's report: 1000 + 40 - 1 = 1039, with no
    // wrap-around to add.
    EXPECT_EQ(extended, 1000u + kPackets - 1);

    EXPECT_EQ(e.net->DeregisterSendTransport(tx), -1);
    EXPECT_EQ(e.base->LastError(), 21503);
    ASSERT_EQ(e.base->StopSend(tx), 0);
    EXPECT_EQ(e.net->DeregisterSendTransport(tx), 0);
    // The first call removed the transport, so a second one has nothing to remove and gives the
    // general error.
    EXPECT_EQ(e.net->DeregisterSendTransport(tx), -1);
    EXPECT_EQ(e.base->LastError(), 21511);
    e.base->StopReceive(rx, false);
    e.base->StopReceive(tx, false);
    EXPECT_EQ(e.net->DeregisterSendTransport(rx), 0);
}

// Four threads call the sub-interface on channels that the main thread
// deletes and creates meanwhile; the scoped lookups keep every call safe.
TEST(ViENetwork, CallsFromFourThreadsWhileChannelsComeAndGo)
{
    Net e;
    std::vector<int> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(e.Channel());
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    // The threads try a fixed range of numbers, present or not.
    const int lowest = first.front();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t, lowest] {
            Observer observer;
            const std::string p = RtpPacket(1, 0x55, 40);
            for (int i = 0; !stop; ++i) {
                // Walks eight consecutive numbers, and each thread starts one further along, so
                // they tend to be on different channels at a time.
                const int channel = lowest + (i + t) % 8;
                int dscp = 0, bytes = 0;
                bool flag = false;
                char ip[64] = {};
                uint16_t a = 0, b = 0;
                // Results are ignored from here on: the channel may vanish between two calls, and
                // failing is then the right answer.
                e.net->SetMTU(channel, 1200);
                e.net->GetSendToS(channel, dscp, flag);
                e.net->IsIPv6Enabled(channel);
                e.net->SetLimit(channel, 0, 0, 1, 0, 0, 100, 0);
                e.net->ReceivedRTPPacket(channel, p.data(), int(p.size()));
                e.net->ReceivedRTCPPacket(channel, p.data(), int(p.size()));
                e.net->GetLocalReceiver(channel, a, b, ip);
                e.net->SendUDPPacket(channel, "x", 1, bytes);
                // Only the thread whose registration succeeded removes the observer, so it does
                // not take away one that another thread put there.
                if (e.net->RegisterObserver(channel, observer) == 0)
                    e.net->DeregisterObserver(channel);
                e.net->SetPacketTimeoutNotification(channel, true, 2, 2);
                calls.fetch_add(1);
            }
        });
    // Sixty rounds over four slots replace each channel fifteen times.
    for (int round = 0; round < 60; ++round) {
        const int channel = first[size_t(round) % first.size()];
        ASSERT_EQ(e.base->DeleteChannel(channel), 0);
        int again = -1;
        ASSERT_EQ(e.base->CreateChannel(again), 0);
        first[size_t(round) % first.size()] = again;
        const int before = calls.load();
        // At most four passes can be under way when the count is read, one per thread. The fifth
        // to finish must have started later, so the calls have met the new set of channels before
        // the next round.
        ASSERT_TRUE(waitFor([&] { return calls.load() > before + 4; }));
    }
    stop = true;
    for (auto& t : threads)
        t.join();
}

TEST(ViENetwork, FactoryNameGivesTheWorkingInterface)
{
    Net e;
    const int channel = e.Channel();
    auto* by_name = static_cast<ViENetwork*>(RuveDorCreate("ViENetwork", static_cast<MediaEngineHandle*>(e.engine)));
    // The factory gives the same object as the direct lookup, not a second one.
    ASSERT_EQ(by_name, e.net);
    EXPECT_EQ(by_name->SetMTU(channel, 1200), 0);
    // One channel exists, so the next number is missing. The error shows up in the same engine's
    // last error.
    EXPECT_EQ(by_name->SetMTU(channel + 1, 1200), -1);
    EXPECT_EQ(e.base->LastError(), 21500);
    // The result is the number of references left: the factory's is gone and the fixture's remains
    // for its destructor.
    EXPECT_EQ(by_name->Release(), 1);
}

} // namespace vie_network_impl_test
