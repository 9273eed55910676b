// wexo-actor-server: the test actor server as a process (the actor layer's
// stream, bus and UDP relay; tests/support/actor_server/actor_server.h).
// Prints its endpoints as one JSON line, then serves until its standard input
// ends, the deadline passes or it gets SIGTERM or SIGINT.
//
//   --tcp HOST:PORT        the stream (HOST on 127.0.0.0/8)
//   --udp HOST:PORT        the datagram relay
//   --bus PUB,SUB          the bus ports (default PORT+1, PORT+2)
//   --ipc PATH             the stream also on ipc://PATH
//   --drop-hello           never answer a hello
//   --drop-reg N           leave the first N registrations unanswered
//   --garble               garbage of every frame kind around the real frames
//   --deadline SECONDS     stop by itself (default 600)
// Bad arguments: exit status 2.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/actor_server/actor_server.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage(const std::string &why)
{
    std::fprintf(stderr,
                 "wexo-actor-server: %s\n"
                 "usage: wexo-actor-server --tcp HOST:PORT --udp HOST:PORT [--bus PUB,SUB] [--ipc PATH]\n"
                 "       [--drop-hello] [--drop-reg N] [--garble] [--deadline SECONDS]\n",
                 why.c_str());
    return 2;
}

bool toInt(const std::string &text, long lo, long hi, long &out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool hostPort(const std::string &text, std::string &host, uint16_t &port)
{
    const size_t colon = text.rfind(':');
    long p = 0;
    if (colon == std::string::npos || colon == 0 || !toInt(text.substr(colon + 1), 1, 65535, p))
        return false;
    host = text.substr(0, colon);
    port = uint16_t(p);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    wexo::test::ActorServerOptions o;
    std::string tcpHost, udpHost;
    long deadline = 600;
    bool haveBus = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--tcp") {
            if (!value(v) || !hostPort(v, tcpHost, o.tcpPort))
                return usage("--tcp wants HOST:PORT");
        } else if (arg == "--udp") {
            if (!value(v) || !hostPort(v, udpHost, o.udpPort))
                return usage("--udp wants HOST:PORT");
        } else if (arg == "--bus") {
            long pub = 0, sub = 0;
            if (!value(v))
                return usage("--bus wants PUB,SUB");
            const size_t comma = v.find(',');
            if (comma == std::string::npos || !toInt(v.substr(0, comma), 1, 65535, pub) ||
                !toInt(v.substr(comma + 1), 1, 65535, sub))
                return usage("--bus wants PUB,SUB");
            o.busPublishPort = uint16_t(pub);
            o.busSubscribePort = uint16_t(sub);
            haveBus = true;
        } else if (arg == "--ipc") {
            if (!value(o.ipcPath) || o.ipcPath.empty())
                return usage("--ipc wants a path");
        } else if (arg == "--drop-hello") {
            o.dropHello = true;
        } else if (arg == "--drop-reg") {
            if (!value(v) || !toInt(v, 0, 1000000000, n))
                return usage("--drop-reg wants a count");
            o.dropRegistrations = int(n);
        } else if (arg == "--garble") {
            o.garble = true;
        } else if (arg == "--deadline") {
            if (!value(v) || !toInt(v, 1, 86400, deadline))
                return usage("--deadline wants seconds");
        } else {
            return usage("unknown argument " + arg);
        }
    }
    if (tcpHost.empty() || udpHost.empty())
        return usage("--tcp and --udp are needed");
    if (tcpHost != udpHost)
        return usage("--tcp and --udp take one host");
    in_addr address{};
    if (inet_pton(AF_INET, tcpHost.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        return usage("host " + tcpHost + " is not a loopback address");
    if (!haveBus) {
        if (o.tcpPort > 65533)
            return usage("no room for the bus ports after the stream port");
        o.busPublishPort = uint16_t(o.tcpPort + 1);
        o.busSubscribePort = uint16_t(o.tcpPort + 2);
    }
    o.host = tcpHost;
    o.record = false;

    wexo::test::ActorServer server(o);
    std::string why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "wexo-actor-server: %s\n", why.c_str());
        return 1;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    std::printf("{\"tcp\":\"%s\",\"ipc\":\"%s\",\"udp\":\"udp://%s:%u\",\"busPublish\":%u,\"busSubscribe\":%u}\n",
                server.tcpEndpoint().c_str(), server.ipcEndpoint().c_str(), o.host.c_str(), server.udpPort(),
                server.busPublishPort(), server.busSubscribePort());
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    char buf[256];
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 200) > 0 && read(0, buf, sizeof buf) <= 0)
            break;
    }
    server.stop();
    return 0;
}
