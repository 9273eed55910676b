// wexo-tvm-peer: one media client as the room client drives it, over a UDP
// socket of its own: a receive thread hands every datagram to
// Tvm_OnReceived, a 30 ms heartbeat calls Tvm_OnHeart, and the participants
// of the room are this peer and one other.
//
//   wexo-tvm-peer --self ID:INDEX --peer ID:INDEX --relay HOST:PORT [--p2p HOST:PORT]
//                 [--limits send|recv,D,J,L,BW,R,Q] [--engine double] [--room ROOM]
//
// Server mode: every packet goes to the media server at --relay. With --p2p
// the client is in peer-to-peer mode, binds HOST:PORT and sends to the other
// peer at --relay. --limits sets an emulation stage (delay, jitter, loss %,
// bandwidth bit/s, reorder %, queue bound), --engine double runs over the
// engine double, which sends 800 kbit/s of video (once a layer is asked for)
// and 40 kbit/s of audio.
// Hosts must be on 127.0.0.0/8. It prints {"self":ID,"port":N} once bound,
// then reads commands on its standard input, one a line:
//   share TEXT   sends TEXT as share data       (received: {"share":TEXT})
//   stop         stops sending media            {"stopped":true} once its last packet is counted
//   stats        {"sent":{"audio":N,"video":N},"received":{"audio":N,"video":N,"videoSeqs":N,
//                "videoFirst":SEQ,"videoLast":SEQ},"asked":[L0..L3],"sending":[L0..L3]}: distinct video
//                sequence numbers, the lowest, the highest; the layers the other side asked of this one, and
//                those its channel sends
// and ends when the input ends. Bad arguments: a reason and the usage, status 2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/media/mme_api.h"
#include "client/media/tvm_api.h"
#include "client/media/tvm_client.h"
#include "tests/support/mme_double/mme_double.h"
#include "tools/sim_args.h"
#include "utils/plon/plon_log.h"
#include "zos/zos_log.h"

namespace {

int usage(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "wexo-tvm-peer: %s\n", why.c_str());
    std::fprintf(stderr, "usage: wexo-tvm-peer --self ID:INDEX --peer ID:INDEX --relay HOST:PORT [--p2p HOST:PORT]\n"
                         "                     [--limits send|recv,D,J,L,BW,R,Q] [--engine double] [--room ROOM]\n");
    return 2;
}

bool loopback(const std::string &text, sockaddr_in &out)
{
    const size_t colon = text.rfind(':');
    long port = -1;
    if (colon == std::string::npos || colon == 0 ||
        !wexo::tools::number(text.substr(colon + 1).c_str(), 0L, 65535L, port))
        return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1 &&
           (ntohl(out.sin_addr.s_addr) >> 24) == 127;
}

bool member(const std::string &text, std::string &id, int &index)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || text.size() > 128)
        return false;
    id = text.substr(0, colon);
    for (const char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@'))
            return false;
    return wexo::tools::number(text.substr(colon + 1).c_str(), 1, 65535, index);
}

std::string jsonText(const std::string &s)
{
    std::string out;
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Peer {
    int fd = -1;
    sockaddr_in to{};
    std::mutex outLock;
    std::atomic<bool> stop{false}, media{true};
    std::mutex tickLock;   // held while a tick sends, so "stopped" comes after its last packet
    std::atomic<uint64_t> sentAudio{0}, sentVideo{0};
    std::mutex seenLock;
    std::set<uint32_t> videoSeqs;   // ssrc << 16 | seq of the received video
    uint64_t recvAudio = 0, recvVideo = 0;

    void print(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(outLock);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

Peer g_peer;

int sendToNet(void *, const char *, const void *data, int length, unsigned char, void *)
{
    const ssize_t n = sendto(g_peer.fd, data, static_cast<size_t>(length), 0,
                             reinterpret_cast<const sockaddr *>(&g_peer.to), sizeof g_peer.to);
    return n < 0 ? -1 : static_cast<int>(n);
}

void onShare(void *, const void *data, int length)
{
    g_peer.print("{\"share\":\"" + jsonText(std::string(static_cast<const char *>(data), length)) + "\"}");
}

// The engine double's receive entries, counting what arrives.
tvmc::MmeApi g_base, g_counting;

void noteRtp(bool video, const uint8_t *data, uint32_t length)
{
    if (!data || length < 12)
        return;
    std::lock_guard<std::mutex> hold(g_peer.seenLock);
    if (!video) {
        ++g_peer.recvAudio;
        return;
    }
    ++g_peer.recvVideo;
    const uint32_t ssrc = static_cast<uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
    g_peer.videoSeqs.insert((ssrc & 0xFFFF) << 16 | static_cast<uint32_t>(data[2] << 8 | data[3]));
}

void installCountingDouble()
{
    wexo::test::MmeDouble::instance().setLogging(false);
    wexo::test::MmeDouble::instance().install();
    g_base = tvmc::mmeApi();
    g_counting = g_base;
    g_counting.Mvd_TptRecvData = [](uint32_t c, const char *d, uint32_t n) {
        noteRtp(true, reinterpret_cast<const uint8_t *>(d), n);
        return g_base.Mvd_TptRecvData(c, d, n);
    };
    g_counting.Mvc_TptRecvData = [](uint32_t c, const uint8_t *d, int n) {
        noteRtp(false, d, n > 0 ? static_cast<uint32_t>(n) : 0);
        return g_base.Mvc_TptRecvData(c, d, n);
    };
    tvmc::setMmeApi(&g_counting);
}

// 40 kbit/s of audio (100 bytes every 20 ms) and 800 kbit/s of video (30
// frames a second, three packets of about 1100 bytes each).
void publish(tvmc::tvm_client_impl &client, const std::string &peerId)
{
    const auto asked = [&] {
        uint8_t levels[4] = {};
        if (tvmc::ChannelPtr ch = client.Channels().GetChannel(peerId))
            ch->VideoSendLevels(levels);
        return levels[0] != 0;
    };
    using clock = std::chrono::steady_clock;
    uint16_t audioSeq = 0, videoSeq = 0;
    uint32_t audioTs = 0, videoTs = 0;
    auto next = clock::now();
    for (int tick = 0; !g_peer.stop.load(); ++tick) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        std::lock_guard<std::mutex> sending(g_peer.tickLock);
        if (!g_peer.media.load())
            continue;
        const uint32_t audio = client.Local().AudioStream(), video = client.Local().VideoStream();
        if (tick % 2 == 0 && audio &&
            wexo::test::MmeDouble::instance().sendRtp(false, audio, audioSeq, audioTs, 0xA0D10, 88) >= 0) {
            ++audioSeq;
            audioTs += 320;
            ++g_peer.sentAudio;
        }
        // The encoder runs once a receiver asked for a layer.
        if (tick % 10 == 0 && video && asked()) {
            for (int i = 0; i < 10; ++i)
                if (wexo::test::MmeDouble::instance().sendRtp(true, video, videoSeq, videoTs, 0x71DE0, 988) >= 0) {
                    ++videoSeq;
                    ++g_peer.sentVideo;
                }
            videoTs += 9000;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return usage("");
    std::string self, peer, relay, p2p, limits, engine, room = "room";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage(a + " without its value");
        const std::string v = argv[++i];
        if (a == "--self")
            self = v;
        else if (a == "--peer")
            peer = v;
        else if (a == "--relay")
            relay = v;
        else if (a == "--p2p")
            p2p = v;
        else if (a == "--limits")
            limits = v;
        else if (a == "--engine")
            engine = v;
        else if (a == "--room")
            room = v;
        else
            return usage("unknown argument " + a);
    }
    std::string selfId, peerId;
    int selfIndex = 0, peerIndex = 0;
    if (!member(self, selfId, selfIndex))
        return usage("--self wants ID:INDEX");
    if (!member(peer, peerId, peerIndex) || peerId == selfId)
        return usage("--peer wants ID:INDEX of another participant");
    sockaddr_in bindTo{};
    if (!loopback(relay, g_peer.to))
        return usage("--relay wants HOST:PORT on 127.0.0.0/8");
    if (!p2p.empty() && !loopback(p2p, bindTo))
        return usage("--p2p wants HOST:PORT on 127.0.0.0/8");
    if (p2p.empty()) {
        bindTo.sin_family = AF_INET;
        bindTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    std::vector<int> limit;
    bool limitSend = false;
    if (!limits.empty()) {
        const size_t comma = limits.find(',');
        const std::string side = limits.substr(0, comma);
        if ((side != "send" && side != "recv") || comma == std::string::npos ||
            !wexo::tools::numbers(limits.substr(comma + 1).c_str(), 0, 100000000, limit) || limit.size() != 6)
            return usage("--limits wants send|recv,D,J,L,BW,R,Q");
        limitSend = side == "send";
    }
    if (!engine.empty() && engine != "double")
        return usage("--engine knows only double");

    signal(SIGPIPE, SIG_IGN);
    // WEXO_TVM_PEER_LOG=1: every log line of the clients on standard error.
    if (const char *v = std::getenv("WEXO_TVM_PEER_LOG"); v && *v == '1') {
        Zos_LogSetTestHook([](void *, uint32_t, const char *module, const char *text) {
            std::fprintf(stderr, "%s: %s\n", module ? module : "", text ? text : "");
        }, nullptr);
        Zos_LogOpen(Zos_LogGetZosId(), 0xFFFFFFFFu);
    }
    g_peer.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_peer.fd < 0 || bind(g_peer.fd, reinterpret_cast<sockaddr *>(&bindTo), sizeof bindTo) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot bind: %s\n", std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof bindTo;
    getsockname(g_peer.fd, reinterpret_cast<sockaddr *>(&bindTo), &len);

    const bool dbl = engine == "double";
    if (dbl)
        installCountingDouble();
    if (Tvm_Initialize2("", dbl ? 0 : 1) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: the media engine did not start\n");
        return 1;
    }
    if (!limit.empty())
        Tvm_SetNetworkLimits(limit[0], limit[1], limit[2], limit[4], limit[3], limit[5], limitSend ? 1 : 0);
    tvm_t h = Tvm_Client2(selfId.c_str(), &g_peer, sendToNet, nullptr);
    auto &client = *static_cast<tvmc::tvm_client_impl *>(h);
    Tvm_SetConfig(h, "TvmP2PMode:%d", p2p.empty() ? 0 : 1);
    Tvm_RecvShareData(h, nullptr, onShare);
    Tvm_OnSenderChanged(h, room.c_str(), selfId.c_str(), selfIndex, 1, 1, nullptr);
    Tvm_OnSenderChanged(h, room.c_str(), peerId.c_str(), peerIndex, 1, 1, nullptr);
    Tvm_SubscribeAudio(h, room.c_str(), 1, selfId.c_str());
    Tvm_SubscribeAudio(h, peerId.c_str(), 1, selfId.c_str());
    const unsigned char lowest[4] = {0x0F, 0, 0, 0};
    Tvm_SubscribeVideo(h, peerId.c_str(), lowest, selfId.c_str());

    std::thread rx([&] {
        std::vector<uint8_t> buffer(4096);
        pollfd p{g_peer.fd, POLLIN, 0};
        while (!g_peer.stop.load()) {
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(g_peer.fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                Tvm_OnReceived(h, peerId.c_str(), buffer.data(), static_cast<int>(n));
        }
    });
    std::thread beat([&] {
        auto next = std::chrono::steady_clock::now();
        while (!g_peer.stop.load()) {
            next += std::chrono::milliseconds(30);
            std::this_thread::sleep_until(next);
            Tvm_OnHeart(h);
        }
    });
    std::thread media;
    if (dbl)
        media = std::thread([&] { publish(client, peerId); });

    g_peer.print("{\"self\":\"" + selfId + "\",\"port\":" + std::to_string(ntohs(bindTo.sin_port)) + "}");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("share ", 0) == 0) {
            const std::string text = line.substr(6);
            const int r = Tvm_SendShareData(h, text.data(), static_cast<int>(text.size()), peerId.c_str());
            g_peer.print("{\"shared\":" + std::to_string(r) + "}");
        } else if (line == "stop") {
            g_peer.media = false;
            {
                // A tick in flight finishes first.
                std::lock_guard<std::mutex> sent(g_peer.tickLock);
            }
            g_peer.print("{\"stopped\":true}");
        } else if (line == "stats") {
            uint8_t asked[4] = {}, sending[4] = {};
            if (tvmc::ChannelPtr ch = client.Channels().GetChannel(peerId)) {
                ch->ReceivedVideoSubscription(asked);
                ch->VideoSendLevels(sending);
            }
            const auto list = [](const uint8_t *l) {
                return "[" + std::to_string(l[0]) + "," + std::to_string(l[1]) + "," + std::to_string(l[2]) + "," +
                       std::to_string(l[3]) + "]";
            };
            std::lock_guard<std::mutex> hold(g_peer.seenLock);
            g_peer.print("{\"sent\":{\"audio\":" + std::to_string(g_peer.sentAudio.load()) +
                         ",\"video\":" + std::to_string(g_peer.sentVideo.load()) +
                         "},\"received\":{\"audio\":" + std::to_string(g_peer.recvAudio) +
                         ",\"video\":" + std::to_string(g_peer.recvVideo) +
                         ",\"videoSeqs\":" + std::to_string(g_peer.videoSeqs.size()) + ",\"videoFirst\":" +
                         std::to_string(g_peer.videoSeqs.empty() ? -1 : int(*g_peer.videoSeqs.begin() & 0xFFFF)) +
                         ",\"videoLast\":" +
                         std::to_string(g_peer.videoSeqs.empty() ? -1 : int(*g_peer.videoSeqs.rbegin() & 0xFFFF)) +
                         "},\"asked\":" + list(asked) + ",\"sending\":" + list(sending) + "}");
        } else if (!line.empty()) {
            g_peer.print("{\"error\":\"unknown command\"}");
        }
    }
    g_peer.stop = true;
    if (media.joinable())
        media.join();
    beat.join();
    rx.join();
    Tvm_Release(h);
    Tvm_Delete(h);
    Tvm_Finalize2(dbl ? 0 : 1);
    close(g_peer.fd);
    return 0;
}
