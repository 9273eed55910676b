// Asks a STUN server under which address it sees this tool's UDP socket, with the media session's
// bind exchange (Stun::StunConn): one binding request, sent again at 0.5, 1.5 and 3 s.
//   wexo-stun HOST[:PORT] [--local HOST]
// Prints "mapped HOST:PORT" as the response's first address attribute reads plain (a server
// that masks 0x0020 as RFC 5389 does shows the masked address), then "local HOST:PORT" and the
// response's bytes in hex. Exit status 0 with an answer, 1 without one in 4 s, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "arc/Client/Stun/Stun.h"

using namespace Common;

namespace {

class Printer : public Stun::StunListener {
public:
    void onBindRequest(const Handle<Stun::StunConn>&) override {}
    void onBindReply(const Handle<Stun::StunConn>&, const String& host, int port) override
    {
        std::lock_guard<std::mutex> g(mu);
        mapped = std::string(host.c_str()) + ":" + std::to_string(port);
    }
    void onRecvData(const Handle<Stun::StunConn>&, Stream&) override {}
    std::string answer()
    {
        std::lock_guard<std::mutex> g(mu);
        return mapped;
    }
    std::mutex mu;
    std::string mapped;
};

// Keeps the bytes of every datagram before the association reads them.
class Recording : public Stun::StunConn {
public:
    using StunConn::StunConn;
    void recv(const unsigned char* data, int len) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            if (data && len > 0)
                last.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        }
        StunConn::recv(data, len);
    }
    std::string bytes()
    {
        std::lock_guard<std::mutex> g(mu);
        return last;
    }
    std::mutex mu;
    std::string last;
};

int usage()
{
    std::fprintf(stderr, "usage: wexo-stun HOST[:PORT] [--local HOST]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
        return usage();
    std::string target = argv[1], local;
    if (argc == 4) {
        if (std::string(argv[2]) != "--local")
            return usage();
        local = argv[3];
    }
    int port = 3478;
    const size_t colon = target.rfind(':');
    if (colon != std::string::npos && target.find(':') == colon) {
        char* end = nullptr;
        long p = std::strtol(target.c_str() + colon + 1, &end, 10);
        if (!end || *end || p < 1 || p > 65535)
            return usage();
        port = static_cast<int>(p);
        target.resize(colon);
    }
    if (target.empty())
        return usage();

    Handle<NetDriver> driver = NetDriver::create(64, 1);
    if (!driver) {
        std::fprintf(stderr, "wexo-stun: no network driver\n");
        return 1;
    }
    Handle<Printer> printer = new Printer;
    Handle<Recording> conn = new Recording(printer.get());
    Handle<NetSender> s = driver->connect("udp", local.c_str(), 0, target.c_str(), port, conn.get(), false);
    if (!s) {
        std::fprintf(stderr, "wexo-stun: cannot open a UDP socket to %s:%d\n", target.c_str(), port);
        driver->shutdown();
        return 1;
    }
    conn->setSender(s);
    conn->bindRequest();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (printer->answer().empty() && std::chrono::steady_clock::now() < end) {
        conn->schd();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    String lh;
    int lp = 0;
    s->getLocal(lh, lp);
    const std::string mapped = printer->answer();
    const std::string bytes = conn->bytes();
    conn->close();
    driver->shutdown();
    if (mapped.empty()) {
        std::fprintf(stderr, "wexo-stun: no answer from %s:%d\n", target.c_str(), port);
        return 1;
    }
    std::printf("mapped %s\nlocal %s:%d\nresponse ", mapped.c_str(), lh.c_str(), lp);
    for (unsigned char c : bytes)
        std::printf("%02x", c);
    std::printf("\n");
    return 0;
}
