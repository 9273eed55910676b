// wexo-tvm-relay: the test media server (tests/support/tvm_relay/tvm_relay.h)
// as a process. Opens room ROOM on HOST:PORT (PORT 0: a free one), prints
// {"room":ROOM,"host":HOST,"port":N} as one line, then reads commands on its
// standard input, one a line, each answered with one JSON line:
//   open ID        {"room":ID,"address":"HOST:PORT"} (another room, a port of its own)
//   close ID       {"room":ID,"closed":true|false}
//   loss ID PCT    {"room":ID,"loss":PCT}  delay ID MS  {"room":ID,"delay":MS}
//   state ID LOSS RTT  the relay state sent in place of the measured one
//   rate ID KBPS   {"room":ID,"rate":KBPS}: a fixed TMMBR in place of the estimate (0: the estimate)
// and stops when its standard input ends (or on SIGTERM or SIGINT).
//
//   wexo-tvm-relay --listen HOST:PORT [--room ROOM]
// HOST must be on 127.0.0.0/8. Without arguments: the usage; bad arguments:
// a reason and the usage, status 2.
#include <arpa/inet.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <chrono>
#include <string>

#include "tests/support/tvm_relay/tvm_relay.h"
#include "tools/sim_args.h"
#include "tools/wall_minus_mono.h"
#include "utils/fenra/fenra.h"

namespace {

int usage(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "wexo-tvm-relay: %s\n", why.c_str());
    std::fprintf(stderr, "usage: wexo-tvm-relay --listen HOST:PORT [--room ROOM]\n");
    return 2;
}

bool toLong(const std::string &text, long lo, long hi, long &out)
{
    return wexo::tools::number(text.c_str(), lo, hi, out);
}

// Room ids go into JSON as they are: letters, digits and a few marks only.
bool plainId(const std::string &id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (const char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@' ||
              c == ':'))
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return usage("");
    std::string listen, room = "room";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage(a + " without its value");
        const std::string v = argv[++i];
        if (a == "--listen")
            listen = v;
        else if (a == "--room")
            room = v;
        else
            return usage("unknown argument " + a);
    }
    const size_t colon = listen.rfind(':');
    long port = -1;
    if (colon == std::string::npos || colon == 0 || !toLong(listen.substr(colon + 1), 0, 65535, port))
        return usage("--listen wants HOST:PORT");
    const std::string host = listen.substr(0, colon);
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127)
        return usage("host " + host + " is not a loopback address");
    if (!plainId(room))
        return usage("bad room id " + room);

    signal(SIGPIPE, SIG_IGN);
    wexo::test::TvmRelay relay(host);
    const std::string first = relay.open(room, static_cast<uint16_t>(port));
    if (first.empty()) {
        std::fprintf(stderr, "wexo-tvm-relay: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    const long long wallMinusMono = wexo::tools::wallMinusMono();
    std::printf("{\"room\":\"%s\",\"host\":\"%s\",\"port\":%s,\"wallMinusMono\":%lld}\n", room.c_str(),
                host.c_str(), first.substr(first.rfind(':') + 1).c_str(), wallMinusMono);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, id;
        in >> command >> id;
        if (command.empty())
            continue;
        if (!plainId(id)) {
            std::printf("{\"error\":\"bad room id\"}\n");
        } else if (command == "open") {
            const std::string address = relay.open(id);
            if (address.empty())
                std::printf("{\"room\":\"%s\",\"error\":\"cannot listen\"}\n", id.c_str());
            else
                std::printf("{\"room\":\"%s\",\"address\":\"%s\"}\n", id.c_str(), address.c_str());
        } else if (command == "close") {
            std::printf("{\"room\":\"%s\",\"closed\":%s}\n", id.c_str(), relay.close(id) ? "true" : "false");
        } else if (command == "loss" || command == "delay") {
            std::string value;
            in >> value;
            long v = 0;
            const bool ok = toLong(value, 0, command == "loss" ? 100 : 10000, v) &&
                            (command == "loss" ? relay.setLoss(id, int(v)) : relay.setDelay(id, int(v)));
            if (ok)
                std::printf("{\"room\":\"%s\",\"%s\":%ld}\n", id.c_str(), command.c_str(), v);
            else
                std::printf("{\"room\":\"%s\",\"error\":\"bad %s\"}\n", id.c_str(), command.c_str());
        } else if (command == "state") {
            std::string loss, rtt;
            in >> loss >> rtt;
            long l = 0, r = 0;
            if (toLong(loss, -1, 100, l) && toLong(rtt, 0, 60000, r) && relay.setRelayState(id, int(l), uint32_t(r)))
                std::printf("{\"room\":\"%s\",\"state\":[%ld,%ld]}\n", id.c_str(), l, r);
            else
                std::printf("{\"room\":\"%s\",\"error\":\"bad state\"}\n", id.c_str());
        } else if (command == "rate") {
            std::string value;
            in >> value;
            long v = 0;
            if (toLong(value, 0, 100000, v) && relay.setFixedRate(id, int(v)))
                std::printf("{\"room\":\"%s\",\"rate\":%ld}\n", id.c_str(), v);
            else
                std::printf("{\"room\":\"%s\",\"error\":\"bad rate\"}\n", id.c_str());
        } else {
            std::printf("{\"error\":\"unknown command\"}\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
