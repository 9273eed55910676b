// wexo-test-router: one test router as a child process. Reads a small config (key=value lines,
// '#' comments), prints its endpoints as one JSON line on stdout and serves until its standard
// input ends or the deadline passes.
//
//   routerId=3                 router id (1-65535)
//   host=127.0.0.1             loopback address to listen on (127.0.0.0/8 only)
//   listen=udp                 a transport, with ":PORT" for a fixed port; repeatable
//   accessKey=K / accessSecret=S / arcVer=33554432   checks of the registrations
//   firstClientId=100001
//   clientConnections=1        RPC connections as router clients open them ("sudp", "stcp", ...)
//   route=ID ENDPOINTS         a router of the load answer; repeatable
//   serverGroup=NAME / loadError=REASON
//   resolve=NAME HOST[,HOST]   an "arc@" name; repeatable
//   overflow=L0,L1,L2,L3       overflow stamped per level (0-255 each)
//   sourceTags=ROUTER,CLIENT   source tags stamped (0-65535 each)
//   badRegistrations=KIND N    the next N registrations answered malformed: cut, zero or empty
//   deadline=SECONDS           stops by itself (default 600)
//   driver.KEY=VALUE           a setting of its network driver (TLS certificates, ...)
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/router/test_router.h"

namespace {

int usage(const char* why)
{
    std::fprintf(stderr, "wexo-test-router: %s\nusage: wexo-test-router CONFIG\n", why);
    return 2;
}

bool toInt(const std::string& text, int lo, int hi, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "a,b,..." of exactly n numbers in [lo, hi].
bool toInts(const std::string& text, size_t n, int lo, int hi, std::vector<int>& out)
{
    std::stringstream ss(text);
    out.clear();
    for (std::string part; std::getline(ss, part, ',');) {
        int v = 0;
        if (!toInt(part, lo, hi, v))
            return false;
        out.push_back(v);
    }
    return out.size() == n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return usage("one config file expected");
    std::ifstream file(argv[1]);
    if (!file)
        return usage("config not readable");
    wexo::test::TestRouterOptions o;
    o.listens.clear();
    wexo::test::TestRouter::LoadAnswer load;
    std::vector<std::pair<std::string, std::vector<std::string>>> resolves;
    int deadline = 600;
    std::vector<int> overflow, tags;
    auto bad = wexo::test::TestRouter::BadReg_None;
    int badCount = 0;
    std::string line;
    int lineNo = 0;
    while (std::getline(file, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return usage(("line " + std::to_string(lineNo) + ": no '='").c_str());
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        bool ok = true;
        if (key == "routerId") {
            ok = toInt(value, 1, 65535, o.routerId);
        } else if (key == "host") {
            o.host = value;
            ok = value.rfind("127.", 0) == 0;
        } else if (key == "listen") {
            size_t colon = value.find(':');
            int port = 0;
            if (colon != std::string::npos)
                ok = toInt(value.substr(colon + 1), 1, 65535, port);
            o.listens.emplace_back(value.substr(0, colon), port);
        } else if (key == "accessKey") {
            o.accessKey = value;
        } else if (key == "accessSecret") {
            o.accessSecret = value;
        } else if (key == "arcVer") {
            o.arcVer = value;
        } else if (key == "clientConnections") {
            int on = 0;
            ok = toInt(value, 0, 1, on);
            o.clientConnections = on == 1;
        } else if (key == "firstClientId") {
            ok = toInt(value, 1, 0x7FFFFFFF, o.firstClientId);
        } else if (key == "route" || key == "resolve") {
            size_t sp = value.find(' ');
            ok = sp != std::string::npos;
            if (ok && key == "route") {
                int id = 0;
                ok = toInt(value.substr(0, sp), 1, 65535, id);
                load.routers[id] = value.substr(sp + 1);
            } else if (ok) {
                std::vector<std::string> hosts;
                std::stringstream ss(value.substr(sp + 1));
                for (std::string h; std::getline(ss, h, ',');) hosts.push_back(h);
                resolves.emplace_back(value.substr(0, sp), hosts);
            }
        } else if (key == "serverGroup") {
            load.serverGroup = value;
        } else if (key == "loadError") {
            load.error = value;
        } else if (key == "overflow") {
            ok = toInts(value, 4, 0, 255, overflow);
        } else if (key == "sourceTags") {
            ok = toInts(value, 2, 0, 65535, tags);
        } else if (key == "badRegistrations") {
            const size_t sp = value.find(' ');
            const std::string kind = value.substr(0, sp);
            bad = kind == "cut"     ? wexo::test::TestRouter::BadReg_Cut
                  : kind == "zero"  ? wexo::test::TestRouter::BadReg_ZeroId
                  : kind == "empty" ? wexo::test::TestRouter::BadReg_Empty
                                    : wexo::test::TestRouter::BadReg_None;
            ok = bad != wexo::test::TestRouter::BadReg_None && sp != std::string::npos &&
                 toInt(value.substr(sp + 1), 1, 1000000, badCount);
        } else if (key == "deadline") {
            ok = toInt(value, 1, 86400, deadline);
        } else if (key.rfind("driver.", 0) == 0) {
            o.driverConfigs.emplace_back(key.substr(7), value);
        } else {
            ok = false;
        }
        if (!ok)
            return usage(("line " + std::to_string(lineNo) + ": bad " + key).c_str());
    }
    if (o.listens.empty())
        o.listens.emplace_back("udp", 0);

    wexo::test::TestRouter router(o);
    if (!router.start())
        return usage("cannot listen");
    router.setLoadAnswer(load);
    for (auto& [name, hosts] : resolves) router.setResolve(name, hosts);
    if (!overflow.empty()) {
        Common::LevelOverflow lo;
        lo._level0 = static_cast<uint8_t>(overflow[0]);
        lo._level1 = static_cast<uint8_t>(overflow[1]);
        lo._level2 = static_cast<uint8_t>(overflow[2]);
        lo._level3 = static_cast<uint8_t>(overflow[3]);
        router.setOverflow(lo);
    }
    if (!tags.empty())
        router.setSourceTags(tags[0], tags[1]);
    if (badCount)
        router.setBadRegistrations(bad, badCount);
    std::cout << router.endpointsJson() << std::endl;

    // Until stdin ends (the parent went or closed it) or the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                break;
        }
    }
    router.stop();
    return 0;
}
