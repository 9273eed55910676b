// wexo-tvm-link: two transport engines joined over UDP sockets of a loopback
// host, each sending through its own network emulator stage (delay, loss,
// bandwidth) in real time. Party A runs a synthetic 30 frame/s video source
// that takes B's last TMMBR as its pacing rate and as its rate (at most
// --rate, TVM headers counted) each second, and a lower TMMBR as soon as it
// arrives; B only sends control. Each engine ticks every 30 ms with NACK,
// keep-alive and probing on. A media payload carries its packet number and
// send time, so B measures one-way delay, duplicates and what arrived.
//
// Per second one line (and CSV row):
//   sec,offered_kbps,delivered_kbps,share_pct,owd_p50_ms,owd_p95_ms,rtt_ms,tmmbr_kbps,loss10_pct,wire_kbps
// share: the packets of the second before the last delivered by now (after
// NACK); wire: what B took of media, payload + 52 bytes per packet (TVM
// header, IPv4 and UDP as the emulator counts them). At the end a
// "summary" line of key=value figures.
//
//   wexo-tvm-link [--rate KBPS] [--delay MS] [--loss PCT] [--bw KBPS] [--seconds S] [--lift SEC]
//                 [--emu tvm|net] [--pcap FILE] [--csv FILE] [--host H] [--seed N] [--trace FILE] [--log]
//
// --trace writes one CSV row per media packet B took:
//   id,length,created_ms,paced_ms,wire_ms,arrival_ms,state,trend,incoming_kbps,recent_kbps,region,
//   estimate_kbps,pacing_kbps
// the times (ms from the start) when the source made it, A's pacer released
// it, A's stage put it on the wire and B took it (-1 when not seen), then what
// B's detector last gave its rate control (state, trend value, 2 s and 500 ms
// incoming rates), the region it returned, B's estimate and A's pacing rate.
// --log prints the transport's log lines on standard error.
//
// --emu net sends through the network driver's UDP sockets (one driver per
// party) and its emulator ("NetEmulator.Udp.Send*": delay, loss in permille,
// bandwidth) instead of the stages; its release runs every millisecond.
// --lift removes the bandwidth limit at that second. --pcap writes every
// datagram as its receiver took it. Without arguments: the usage; bad
// arguments: a reason and the usage, status 2.
#include "Common/NetI/NetDriverI.h"
#include "Common/NetI/NetEmulatorI.h"
#include "inc/Common/Net.h"
#include "tools/pcap_io.h"
#include "tools/sim_args.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_tvcp_impl.h"
#include "utils/plon/transport/udp_transport.h"
#include "zos/zos_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using wexo::tools::number;
using wexo::tools::percentile;

struct Options {
    int rateKbps = 1500, delayMs = 50, lossPct = 0, bwKbps = 0, seconds = 20, liftSec = -1, seed = 1;
    bool log = false;
    std::string emu = "tvm", pcap, csv, trace, host = "127.0.0.1";
};

const char *kUsage = "usage: wexo-tvm-link [--rate KBPS] [--delay MS] [--loss PCT] [--bw KBPS] [--seconds S]\n"
                     "                     [--lift SEC] [--emu tvm|net] [--pcap FILE] [--csv FILE] [--host H] [--seed N]\n"
                     "                     [--trace FILE] [--log]\n";

bool parse(int argc, char **argv, Options &o)
{
    auto bad = [](const std::string &what) {
        fprintf(stderr, "wexo-tvm-link: %s\n%s", what.c_str(), kUsage);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log") {
            o.log = true;
            continue;
        }
        if (i + 1 >= argc)
            return bad(a + " without its value");
        const char *v = argv[++i];
        bool ok = true;
        if (a == "--rate")
            ok = number(v, 10, 100000, o.rateKbps);
        else if (a == "--delay")
            ok = number(v, 0, 5000, o.delayMs);
        else if (a == "--loss")
            ok = number(v, 0, 100, o.lossPct);
        else if (a == "--bw")
            ok = number(v, 0, 1000000, o.bwKbps);
        else if (a == "--seconds")
            ok = number(v, 1, 3600, o.seconds);
        else if (a == "--lift")
            ok = number(v, 0, 3600, o.liftSec);
        else if (a == "--seed")
            ok = number(v, 0, 1 << 30, o.seed);
        else if (a == "--emu") {
            o.emu = v;
            ok = o.emu == "tvm" || o.emu == "net";
        } else if (a == "--pcap")
            o.pcap = v;
        else if (a == "--csv")
            o.csv = v;
        else if (a == "--trace")
            o.trace = v;
        else if (a == "--host") {
            in_addr addr{};
            o.host = v;
            ok = inet_pton(AF_INET, v, &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
        } else
            return bad("unknown option " + a);
        if (!ok)
            return bad("bad value for " + a + ": " + v);
    }
    return true;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Link;
struct Party;

// B's engine keeps the last input its detector gave the rate control, for --trace.
struct TracedEngine : plon::TvmTvcpImpl {
    using plon::TvmTvcpImpl::TvmTvcpImpl;
    plon::RateControlInput last{};
    int region = 0;
    int OnOverUseStateUpdate(const plon::RateControlInput &input) override
    {
        last = input;
        return region = plon::TvmTvcpImpl::OnOverUseStateUpdate(input);
    }
};
void take(Link &link, Party &p, const uint8_t *buffer, uint32_t length, uint16_t srcPort);
void noteSend(Link &link, const uint8_t *data, uint32_t length, bool onWire);

// A party's socket of the network driver.
struct NetSocket : Common::NetReceiver {
    Party *party;
    explicit NetSocket(Party *p) : party(p) {}
    void recv(const unsigned char *data, int len) override;
    Common::Handle<Common::NetReceiver> recvConnection(const Common::Handle<Common::NetSender> &sender) override;
};

struct Party : plon::TVMTransport {
    Link *link = nullptr;
    bool isA = false;
    int fd = -1;
    sockaddr_in self{}, peer{};
    std::unique_ptr<TracedEngine> engine;
    std::unique_ptr<tvm::UDPSender> stage;
    tvm::UDPSendTarget target{this, &Party::wire};
    std::thread rx;
    // A's first transmissions of media given to its stage, and those it put on the wire.
    std::mutex seqLock;
    std::vector<uint16_t> submitted, onWire;
    // --emu net: the driver, and the socket towards the peer (B's from A's first datagram).
    Common::Handle<Common::NetDriver> driver;
    Common::Handle<Common::NetSender> listen;
    std::mutex senderLock;
    Common::Handle<Common::NetSender> sender;
    uint16_t peerPort = 0;

    int SendPacket(const char *name, const uint8_t *data, int length, uint8_t kind) override
    {
        if (isA && kind == 0 && length >= 12 && (data[2] & 0x0F) == plon::kTvmVideo && data[10] == 0) {
            std::lock_guard<std::mutex> g(seqLock);
            submitted.push_back(plon::BufferToUWord16(data + 8));
            noteSend(*link, data, static_cast<uint32_t>(length), false);
        }
        if (driver) {
            Common::Handle<Common::NetSender> s;
            {
                std::lock_guard<std::mutex> g(senderLock);
                s = sender;
            }
            return s ? s->send(data, length) : 0;
        }
        return stage->send(&target, name, nullptr, data, static_cast<uint32_t>(length), kind, nullptr);
    }
    static int wire(void *ctx, const char *, const uint8_t *data, uint32_t length, uint8_t kind, void *)
    {
        auto *p = static_cast<Party *>(ctx);
        if (p->isA && kind == 0 && length >= 12 && (data[2] & 0x0F) == plon::kTvmVideo && data[10] == 0) {
            std::lock_guard<std::mutex> g(p->seqLock);
            p->onWire.push_back(plon::BufferToUWord16(data + 8));
            noteSend(*p->link, data, length, true);
        }
        return static_cast<int>(
            sendto(p->fd, data, length, 0, reinterpret_cast<const sockaddr *>(&p->peer), sizeof(p->peer)));
    }
};

struct Delivery {
    int64_t atUs;
    uint32_t id;
    uint32_t payload;
    double owdMs;
};

struct Link {
    Options o;
    Party a, b;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<wexo::tools::UdpDatagram> captured;
    int64_t startUs = 0;
    std::map<uint32_t, int> deliveredCount;   // packet id -> times
    std::vector<Delivery> deliveries;
    std::map<uint32_t, int64_t> sentAt;       // packet id -> send time (us)
    std::map<uint32_t, int> sentSecond;       // packet id -> second of the run
    // --trace: when the pacer released a packet id and when its stage put it on the wire (us).
    FILE *trace = nullptr;
    std::map<uint32_t, int64_t> pacedAt, wireAt;
    std::atomic<uint32_t> pacingKbps{0};
};

void noteSend(Link &link, const uint8_t *data, uint32_t length, bool onWire)
{
    if (!link.trace || length < 28)
        return;
    const uint32_t id = plon::BufferToUWord32(data + 12 + 4);
    const int64_t now = nowUs();
    std::lock_guard<std::mutex> g(link.lock);
    (onWire ? link.wireAt : link.pacedAt)[id] = now;
}

void take(Link &link, Party &p, const uint8_t *buffer, uint32_t length, uint16_t srcPort)
{
    const int64_t now = nowUs();
    if (!link.o.pcap.empty()) {
        wexo::tools::UdpDatagram d;
        d.timeUs = static_cast<uint32_t>(now - link.startUs);
        d.srcPort = srcPort;
        d.dstPort = ntohs(p.self.sin_port);
        d.data.assign(buffer, buffer + length);
        std::lock_guard<std::mutex> g(link.lock);
        link.captured.push_back(std::move(d));
    }
    plon::TVMHeaderParser parser(buffer, length);
    if (parser.TVCP()) {
        plon::TVCPHeader h{};
        parser.ParseTVCP(h);
        p.engine->IncomingPacket(h, buffer, length);
    } else if (parser.TVM()) {
        plon::TVMHeader h{};
        if (!parser.ParseTVM(h))
            return;
        if (p.engine->IncomingPacket(h, buffer, length) != 0 || h.type != plon::kTvmVideo || length < 28)
            return;
        const uint32_t id = plon::BufferToUWord32(buffer + 12 + 4);
        int64_t sent = 0;
        std::memcpy(&sent, buffer + 12 + 8, sizeof(sent));
        std::lock_guard<std::mutex> g(link.lock);
        ++link.deliveredCount[id];
        link.deliveries.push_back({now, id, length - 12, (now - sent) / 1000.0});
        if (link.trace) {
            // ms since the start: created, released by the pacer, put on the wire by the stage, arrived.
            auto ms = [&link](int64_t us) { return us ? double(us - link.startUs) / 1000.0 : -1.0; };
            auto at = [](const std::map<uint32_t, int64_t> &m, uint32_t k) {
                const auto i = m.find(k);
                return i == m.end() ? int64_t(0) : i->second;
            };
            uint32_t estimate = 0;
            p.engine->EstimatedReceiveBandwidth(&estimate);
            fprintf(link.trace, "%u,%u,%.2f,%.2f,%.2f,%.2f,%d,%d,%u,%u,%d,%u,%u\n", id, length, ms(sent),
                    ms(at(link.pacedAt, id)), ms(at(link.wireAt, id)), ms(now), p.engine->last.state,
                    p.engine->last.trend, p.engine->last.incomingBitrate / 1000, p.engine->last.recentBitrate / 1000,
                    p.engine->region, estimate / 1000, link.pacingKbps.load());
        }
    }
}

void receive(Link &link, Party &p)
{
    uint8_t buffer[4096];
    while (!link.stop) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(p.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n > 0)
            take(link, p, buffer, static_cast<uint32_t>(n), ntohs(from.sin_port));
    }
}

void NetSocket::recv(const unsigned char *data, int len)
{
    if (len > 0 && !party->link->stop)
        take(*party->link, *party, data, static_cast<uint32_t>(len), party->peerPort);
}

Common::Handle<Common::NetReceiver> NetSocket::recvConnection(const Common::Handle<Common::NetSender> &sender)
{
    std::lock_guard<std::mutex> g(party->senderLock);
    if (party->sender)
        return Common::Handle<Common::NetReceiver>();   // one peer
    party->sender = sender;
    return this;
}

// Both parties on drivers of their own; B listens, A connects to it.
bool openNet(Link &link)
{
    const Options &o = link.o;
    for (Party *p : {&link.a, &link.b}) {
        p->driver = Common::NetDriver::create(64, 1);
        if (!p->driver)
            return false;
        p->driver->setConfig("NetEmulator.Udp.SendDelay", Common::String(o.delayMs));
        p->driver->setConfig("NetEmulator.Udp.SendLoss", Common::String(o.lossPct * 10));
        if (o.bwKbps > 0)
            p->driver->setConfig("NetEmulator.Udp.SendBwKbps", Common::String(o.bwKbps));
    }
    link.b.listen = link.b.driver->listen("udp", o.host.c_str(), 0, new NetSocket(&link.b), false);
    Common::String host;
    int portB = 0;
    if (!link.b.listen || !link.b.listen->getLocal(host, portB))
        return false;
    Common::Handle<Common::NetSender> conn =
        link.a.driver->connect("udp", o.host.c_str(), 0, o.host.c_str(), portB, new NetSocket(&link.a), false);
    if (!conn)
        return false;
    int portA = 0;
    conn->getLocal(host, portA);
    link.a.sender = conn;
    link.a.self.sin_port = htons(static_cast<uint16_t>(portA));
    link.b.self.sin_port = htons(static_cast<uint16_t>(portB));
    link.a.peerPort = static_cast<uint16_t>(portB);
    link.b.peerPort = static_cast<uint16_t>(portA);
    return true;
}

bool openSocket(Link &link, Party &p);
bool openEngine(Link &link, Party &p, bool isA);

bool openParty(Link &link, Party &p, bool isA)
{
    p.link = &link;
    p.isA = isA;
    if (link.o.emu == "tvm") {
        if (!openSocket(link, p))
            return false;
    }
    p.stage = std::make_unique<tvm::UDPSender>();
    p.stage->seed(static_cast<uint32_t>(link.o.seed * 2 + (isA ? 0 : 1)));
    if (link.o.emu == "tvm")
        p.stage->setLimit(link.o.delayMs, 0, link.o.lossPct, link.o.bwKbps * 1000, 0, 1000);
    return openEngine(link, p, isA);
}

bool openSocket(Link &link, Party &p)
{
    p.fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (p.fd < 0)
        return false;
    int size = 4 << 20;
    setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{0, 50000};
    setsockopt(p.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    p.self.sin_family = AF_INET;
    inet_pton(AF_INET, link.o.host.c_str(), &p.self.sin_addr);
    if (bind(p.fd, reinterpret_cast<sockaddr *>(&p.self), sizeof(p.self)) != 0)
        return false;
    socklen_t n = sizeof(p.self);
    getsockname(p.fd, reinterpret_cast<sockaddr *>(&p.self), &n);
    return true;
}

bool openEngine(Link &link, Party &p, bool isA)
{
    p.engine = std::make_unique<TracedEngine>(isA ? "a" : "b", isA ? "b" : "a");
    plon::TvmTvcpImpl &e = *p.engine;
    e.RegisterSendTransport(&p);
    e.SetIndex(1);
    e.SetSendStorePacketsStatus(true, true, 512);
    e.SetNackStatus(true);
    e.SetNackBitrate(static_cast<uint32_t>(link.o.rateKbps) * 1000);
    e.EnableNetwUpdate(true);
    e.SetSendingStatus(isA);
    e.SetMaxPredictBitrate(static_cast<uint32_t>(link.o.rateKbps) * 1000);
    return true;
}

int run(const Options &o, FILE *csv)
{
    Link link;
    link.o = o;
    const bool net = o.emu == "net";
    if (!openParty(link, link.a, true) || !openParty(link, link.b, false) || (net && !openNet(link))) {
        fprintf(stderr, "wexo-tvm-link: cannot open UDP sockets on %s: %s\n", o.host.c_str(), strerror(errno));
        return 1;
    }
    link.a.peer = link.b.self;
    link.b.peer = link.a.self;
    link.startUs = nowUs();
    if (!o.trace.empty()) {
        link.trace = fopen(o.trace.c_str(), "w");
        if (link.trace)
            fprintf(link.trace, "id,length,created_ms,paced_ms,wire_ms,arrival_ms,state,trend,incoming_kbps,"
                                "recent_kbps,region,estimate_kbps,pacing_kbps\n");
    }
    std::thread release;
    if (net) {
        // The emulators' release every millisecond rather than on the driver's 10 ms tick.
        std::vector<Common::Handle<Common::NetEmulatorI>> emulators;
        for (Party *p : {&link.a, &link.b})
            emulators.push_back(p->driver.dynamicCast<Common::NetDriverI>()->_emulator);
        release = std::thread([&link, emulators] {
            while (!link.stop) {
                for (const auto &e : emulators)
                    e->schd();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    } else {
        link.a.rx = std::thread(receive, std::ref(link), std::ref(link.a));
        link.b.rx = std::thread(receive, std::ref(link), std::ref(link.b));
    }
    if (csv)
        fprintf(csv, "sec,offered_kbps,delivered_kbps,share_pct,owd_p50_ms,owd_p95_ms,rtt_ms,tmmbr_kbps,loss10_pct,"
                     "wire_kbps\n");

    const auto t0 = Clock::now();
    uint32_t rateKbps = std::min<uint32_t>(o.rateKbps, link.a.engine->LastTmmbrReceived() / 1000);
    link.a.engine->UpdateTargetRate(link.a.engine->LastTmmbrReceived() / 1000, 0);
    uint32_t nextId = 0;
    uint64_t frame = 0, tick = 0;
    int second = 0;
    std::vector<uint64_t> offeredBytes(o.seconds + 2, 0);
    size_t deliveriesSeen = 0;
    double rttSum = 0;
    int rttCount = 0;
    int tmmbrAboveAt = -1;
    std::vector<double> owdWindow;
    uint64_t wireWindow = 0;
    std::vector<uint8_t> payload(1200, 0);
    const int total = o.seconds;
    // The source's rate and its pacer's from B's TMMBR: a rise each second, a cut
    // as soon as it arrives (B announces a lower TMMBR at once, and a source
    // that kept its old rate up to a second longer filled the bottleneck on).
    uint32_t appliedTmmbr = link.a.engine->LastTmmbrReceived() / 1000;
    auto applyRate = [&](uint32_t tmmbr) {
        appliedTmmbr = tmmbr;
        rateKbps = std::max<uint32_t>(10, std::min<uint32_t>(o.rateKbps, tmmbr));
        link.a.engine->UpdateTargetRate(std::max<uint32_t>(10, tmmbr), 0);
        link.pacingKbps = std::max<uint32_t>(10, tmmbr);
        link.a.engine->SetNackBitrate(rateKbps * 1000);
    };
    while (second < total) {
        const auto elapsed = Clock::now() - t0;
        const uint64_t elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        // Frames at 30 per second, split into packets of at most 1200 bytes.
        while (frame * 1000000 / 30 <= elapsedUs && second < total) {
            // The rate counts the TVM header as the pacer does: a source whose packets
            // added up to more than its pacing rate kept a standing queue of about
            // 60 ms in the pacer, before the send time the peer's detector sees.
            uint32_t bytes = rateKbps * 1000 / 8 / 30;
            while (bytes > 0) {
                const uint32_t room = bytes > plon::kTvmHeaderLength ? bytes - plon::kTvmHeaderLength : 0;
                const uint32_t n = std::max<uint32_t>(std::min<uint32_t>(room, 1200), 24);
                bytes -= std::min(bytes, n + plon::kTvmHeaderLength);
                const uint32_t id = nextId++;
                const int64_t t = nowUs();
                plon::AssignUWord32ToBuffer(payload.data(), static_cast<uint32_t>(frame));
                plon::AssignUWord32ToBuffer(payload.data() + 4, id);
                std::memcpy(payload.data() + 8, &t, sizeof(t));
                {
                    std::lock_guard<std::mutex> g(link.lock);
                    link.sentAt[id] = t;
                    link.sentSecond[id] = second;
                }
                offeredBytes[second] += n;
                link.a.engine->BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload.data(),
                                                     static_cast<uint16_t>(n), 0, true);
            }
            ++frame;
        }
        while (tick * 30000 <= elapsedUs) {
            link.a.engine->Process();
            link.b.engine->Process();
            ++tick;
        }
        if (elapsedUs >= uint64_t(second + 1) * 1000000) {
            // One second done: figures, then the source's new rate.
            uint64_t delivered = 0, wire = 0;
            std::vector<double> owd;
            size_t shareSent = 0, shareGot = 0;
            uint16_t rtt = 0;
            link.a.engine->RTT(&rtt, nullptr, nullptr, nullptr);
            uint32_t loss10 = 0;
            link.b.engine->GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, nullptr, nullptr, nullptr);
            const uint32_t tmmbr = link.a.engine->LastTmmbrReceived() / 1000;
            {
                std::lock_guard<std::mutex> g(link.lock);
                for (; deliveriesSeen < link.deliveries.size(); ++deliveriesSeen) {
                    const Delivery &d = link.deliveries[deliveriesSeen];
                    delivered += d.payload;
                    wire += d.payload + 52;
                    owd.push_back(d.owdMs);
                }
                for (const auto &[id, s] : link.sentSecond)
                    if (s == second - 1) {
                        ++shareSent;
                        shareGot += link.deliveredCount.count(id);
                    }
            }
            const double share = shareSent ? 100.0 * double(shareGot) / double(shareSent) : 100.0;
            const double p50 = percentile(owd, 50), p95 = percentile(owd, 95);
            printf("%3d offered %5llu kbit/s delivered %5llu kbit/s share %6.2f %% owd %4.0f/%4.0f ms rtt %4u ms "
                   "tmmbr %5u kbit/s loss10 %3u %%\n",
                   second, (unsigned long long)(offeredBytes[second] * 8 / 1000),
                   (unsigned long long)(delivered * 8 / 1000), share, p50, p95, unsigned(rtt), tmmbr,
                   unsigned(loss10));
            fflush(stdout);
            if (csv)
                fprintf(csv, "%d,%llu,%llu,%.2f,%.1f,%.1f,%u,%u,%u,%llu\n", second,
                        (unsigned long long)(offeredBytes[second] * 8 / 1000),
                        (unsigned long long)(delivered * 8 / 1000), share, p50, p95, unsigned(rtt), tmmbr,
                        unsigned(loss10), (unsigned long long)(wire * 8 / 1000));
            if (second >= 5 && rtt) {
                rttSum += rtt;
                ++rttCount;
            }
            if (o.bwKbps > 0 && second >= 20 && second < 40) {
                owdWindow.insert(owdWindow.end(), owd.begin(), owd.end());
                wireWindow += wire;
            }
            if (o.liftSec >= 0 && second >= o.liftSec && tmmbrAboveAt < 0 && tmmbr * 10 > uint32_t(o.bwKbps) * 12)
                tmmbrAboveAt = second - o.liftSec;
            ++second;
            if (o.liftSec >= 0 && second == o.liftSec) {
                for (Party *p : {&link.a, &link.b}) {
                    if (net)
                        p->driver->setConfig("NetEmulator.Udp.SendBwKbps", "0");
                    else
                        p->stage->setLimit(-1, -1, -1, 0, -1, 1000);
                }
            }
            applyRate(tmmbr);
        }
        if (const uint32_t t = link.a.engine->LastTmmbrReceived() / 1000; t < appliedTmmbr)
            applyRate(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The last packets and their resends: 1 s more of ticks.
    const auto drainUntil = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < drainUntil) {
        link.a.engine->Process();
        link.b.engine->Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    link.stop = true;
    if (net) {
        release.join();
        for (Party *p : {&link.a, &link.b}) {
            {
                std::lock_guard<std::mutex> g(p->senderLock);
                if (p->sender)
                    p->sender->close();
                p->sender = 0;
            }
            if (p->listen)
                p->listen->close();
            p->listen = 0;
            p->driver->shutdown();
        }
    } else {
        link.a.rx.join();
        link.b.rx.join();
        link.a.stage->clear(nullptr);
        link.b.stage->clear(nullptr);
    }

    size_t packets = 0, within = 0, twice = 0, got = 0;
    {
        std::lock_guard<std::mutex> g(link.lock);
        packets = link.sentAt.size();
        std::map<uint32_t, double> firstOwd;
        for (const Delivery &d : link.deliveries)
            firstOwd.emplace(d.id, d.owdMs);
        for (const auto &[id, n] : link.deliveredCount) {
            twice += n > 1;
            ++got;
            within += firstOwd[id] <= 600;
        }
    }
    // A's first transmissions its stage dropped between the first and last that went out.
    size_t dropsInside = 0;
    {
        std::set<int64_t> wire;
        int64_t highest = -1;
        for (uint16_t s : link.a.onWire)
            wire.insert(highest = std::max(highest, wexo::tools::unwrapSequence(highest, s)));
        std::set<int64_t> all;
        int64_t h2 = -1;
        for (uint16_t s : link.a.submitted) {
            const int64_t u = wexo::tools::unwrapSequence(h2, s);
            h2 = std::max(h2, u);
            all.insert(u);
        }
        if (!wire.empty())
            for (int64_t s : all)
                dropsInside += s > *wire.begin() && s < *wire.rbegin() && !wire.count(s);
    }
    const double cap = o.bwKbps > 0 ? double(wireWindow) * 8 / 1000 / 20 / o.bwKbps : 0;
    printf("summary packets=%zu delivered=%zu within600=%.4f twice=%zu rtt=%.1f loss10_stage=%llu "
           "cap_share=%.3f owd_p95=%.0f tmmbr_above_after=%d drops_inside=%zu\n",
           packets, got, packets ? double(within) / double(packets) : 0, twice, rttCount ? rttSum / rttCount : 0,
           (unsigned long long)link.a.stage->lost(), cap, percentile(owdWindow, 95), tmmbrAboveAt, dropsInside);
    // The receiver's own 10 s loss, last measured.
    uint32_t loss10 = 0;
    link.b.engine->GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, nullptr, nullptr, nullptr);
    printf("receiver loss10=%u\n", unsigned(loss10));
    link.a.engine.reset();
    link.b.engine.reset();
    if (link.trace)
        fclose(link.trace);
    if (!net) {
        close(link.a.fd);
        close(link.b.fd);
    }
    link.a.driver = 0;
    link.b.driver = 0;
    if (!o.pcap.empty()) {
        if (!wexo::tools::writePcap(o.pcap, link.captured)) {
            fprintf(stderr, "wexo-tvm-link: cannot write %s\n", o.pcap.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (argc == 1) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (!parse(argc, argv, o))
        return 2;
    FILE *csv = nullptr;
    if (!o.csv.empty() && !(csv = fopen(o.csv.c_str(), "w"))) {
        fprintf(stderr, "wexo-tvm-link: cannot write %s: %s\n", o.csv.c_str(), strerror(errno));
        return 1;
    }
    // The transport's log lines, on standard error with the run's milliseconds when asked.
    static const int64_t startUs = nowUs();
    if (o.log)
        Zos_LogSetTestHook(
            [](void *, uint32_t, const char *module, const char *msg) {
                fprintf(stderr, "%.1f %s: %s\n", double(nowUs() - startUs) / 1000.0, module ? module : "",
                        msg ? msg : "");
            },
            nullptr);
    plon::setLogLevel(o.log ? -1 : 0, false);
    const int rc = run(o, csv);
    if (o.log)
        Zos_LogSetTestHook(nullptr, nullptr);
    if (csv)
        fclose(csv);
    return rc;
}
