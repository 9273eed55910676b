// wexo-rtpfile: lists and replays recorded RTP traffic (rtpdump files and
// pcap captures) through the media engine's readers and RTP file player.
//
//   wexo-rtpfile dump FILE                  one line per packet
//   wexo-rtpfile info FILE                  format, packets, duration, streams
//   wexo-rtpfile play FILE --to HOST:PORT [--sdp OUT.sdp --rtpmap "PT NAME/RATE[/CH]"]
//       sends each packet over UDP at its recorded time (RTCP to PORT + 1);
//       --sdp writes a description a player such as ffplay can open first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "modules/utility/interface/rtp_file_player.h"
#include "modules/utility/source/rtp_file_reader.h"

using namespace ruvedor;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-rtpfile dump FILE\n"
            "       wexo-rtpfile info FILE\n"
            "       wexo-rtpfile play FILE --to HOST:PORT [--sdp OUT.sdp --rtpmap \"PT NAME/RATE[/CH]\"]\n"
            "FILE is an rtpdump file (#!rtpplay1.0) or a pcap capture.\n");
    return 2;
}

// The reader the player would use: rtpdump first, then pcap.
std::unique_ptr<RtpFileReader> openReader(const char* path, const char** format)
{
    if (RtpFileReader* r = RtpFileReader::Create(RtpFileReader::kRtpDump, path)) {
        *format = "rtpdump";
        return std::unique_ptr<RtpFileReader>(r);
    }
    *format = "pcap";
    return std::unique_ptr<RtpFileReader>(RtpFileReader::Create(RtpFileReader::kPcap, path));
}

bool isRtcp(const RtpFileReader::Packet& p)
{
    return p.length >= 2 && (p.data[1] == 192 || p.data[1] == 195 || (p.data[1] >= 200 && p.data[1] <= 207));
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Stream {
    uint32_t packets = 0;
    int pt = -1;
    uint32_t bytes = 0;
};

int openFailed(const char* path)
{
    fprintf(stderr, "wexo-rtpfile: %s: not a readable rtpdump file or pcap capture\n", path);
    return 1;
}

int dump(const char* path)
{
    const char* format;
    auto reader = openReader(path, &format);
    if (!reader)
        return openFailed(path);
    RtpFileReader::Packet p;
    for (uint32_t n = 1; reader->NextPacket(&p); ++n) {
        if (isRtcp(p))
            printf("%u\t%u ms\t%u bytes\tRTCP pt=%u\n", n, p.time_ms, p.length, p.data[1]);
        else if (p.length >= 12 && p.data[0] >> 6 == 2)
            printf("%u\t%u ms\t%u bytes\tRTP ssrc=%08x pt=%u seq=%u ts=%u%s\n", n, p.time_ms, p.length,
                   be32(p.data + 8), p.data[1] & 0x7F, unsigned(p.data[2] << 8 | p.data[3]), be32(p.data + 4),
                   (p.data[1] & 0x80) ? " marker" : "");
        else
            printf("%u\t%u ms\t%u bytes\tother\n", n, p.time_ms, p.length);
    }
    return 0;
}

int info(const char* path)
{
    const char* format;
    auto reader = openReader(path, &format);
    if (!reader)
        return openFailed(path);
    std::map<uint32_t, Stream> streams;
    uint32_t packets = 0, rtcp = 0, first = 0, last = 0;
    RtpFileReader::Packet p;
    while (reader->NextPacket(&p)) {
        if (packets++ == 0)
            first = p.time_ms;
        last = p.time_ms;
        if (isRtcp(p)) {
            ++rtcp;
            continue;
        }
        if (p.length < 12)
            continue;
        Stream& s = streams[be32(p.data + 8)];
        if (s.packets++ == 0)
            s.pt = p.data[1] & 0x7F;
        s.bytes += p.length;
    }
    printf("format: %s\npackets: %u (RTCP %u)\nduration: %u ms\n", format, packets, rtcp, last - first);
    for (const auto& [ssrc, s] : streams)
        printf("SSRC: %08x, %u packets, pt=%d, %u bytes\n", ssrc, s.packets, s.pt, s.bytes);
    return 0;
}

class UdpSender : public RtpFilePlayerObserver {
public:
    UdpSender(int fd, sockaddr_in rtp) : fd_(fd), rtp_(rtp), rtcp_(rtp)
    {
        rtcp_.sin_port = htons(static_cast<uint16_t>(ntohs(rtp.sin_port) + 1));
    }
    void Deliver(const int8_t* data, int length) override
    {
        const bool rtcp = length >= 2 && (uint8_t(data[1]) == 192 || uint8_t(data[1]) == 195 ||
                                          (uint8_t(data[1]) >= 200 && uint8_t(data[1]) <= 207));
        const sockaddr_in& to = rtcp ? rtcp_ : rtp_;
        if (sendto(fd_, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0)
            failures_.fetch_add(1);
    }
    uint32_t failures() const { return failures_.load(); }

private:
    int fd_;
    sockaddr_in rtp_, rtcp_;
    std::atomic<uint32_t> failures_{0};
};

std::atomic<bool> interrupted{false};

bool parseHostPort(const std::string& text, sockaddr_in* addr)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    char* end = nullptr;
    const long p = strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || p < 1 || p > 65534)
        return false;
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(p));
    return inet_pton(AF_INET, host.c_str(), &addr->sin_addr) == 1;
}

bool writeSdp(const std::string& path, const sockaddr_in& to, const std::string& rtpmap)
{
    int pt = -1;
    char name[64] = {0};
    int rate = 0;
    if (sscanf(rtpmap.c_str(), "%d %63[^/]/%d", &pt, name, &rate) != 3 || pt < 0 || pt > 127 || rate <= 0)
        return false;
    const bool audio = rate != 90000;
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &to.sin_addr, host, sizeof(host));
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "v=0\no=- 0 0 IN IP4 %s\ns=wexo-rtpfile\nc=IN IP4 %s\nt=0 0\nm=%s %u RTP/AVP %d\na=rtpmap:%s\n", host,
            host, audio ? "audio" : "video", unsigned(ntohs(to.sin_port)), pt, rtpmap.c_str());
    return fclose(f) == 0;
}

int play(const char* path, int argc, char** argv)
{
    std::string to, sdp, rtpmap;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--to")
            to = argv[++i];
        else if (i + 1 < argc && a == "--sdp")
            sdp = argv[++i];
        else if (i + 1 < argc && a == "--rtpmap")
            rtpmap = argv[++i];
        else {
            fprintf(stderr, "wexo-rtpfile: unknown or incomplete option: %s\n", a.c_str());
            return usage();
        }
    }
    sockaddr_in addr;
    if (to.empty() || !parseHostPort(to, &addr)) {
        fprintf(stderr, "wexo-rtpfile: --to needs IPv4-ADDRESS:PORT (port 1-65534), got \"%s\"\n", to.c_str());
        return 2;
    }
    if (!sdp.empty() && !writeSdp(sdp, addr, rtpmap)) {
        fprintf(stderr, "wexo-rtpfile: cannot write %s (--rtpmap needs \"PT NAME/RATE[/CH]\")\n", sdp.c_str());
        return 2;
    }
    // The packets the player will deliver: the same reader, read once.
    const char* format;
    auto counter = openReader(path, &format);
    if (!counter)
        return openFailed(path);
    uint32_t total = 0;
    RtpFileReader::Packet p;
    while (counter->NextPacket(&p))
        ++total;
    counter.reset();

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("wexo-rtpfile: socket");
        return 1;
    }
    UdpSender sender(fd, addr);
    RtpFilePlayer player(&sender);
    signal(SIGINT, [](int) { interrupted.store(true); });
    signal(SIGTERM, [](int) { interrupted.store(true); });
    if (player.StartPlayRtpFile(path) != 0) {
        close(fd);
        return openFailed(path);
    }
    const auto start = std::chrono::steady_clock::now();
    while (player.DeliveredPackets() < total && !interrupted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.StopPlayRtpFile();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("sent %u of %u packets (%s) in %.3f s to %s, %u send failures\n", player.DeliveredPackets(), total,
           format, seconds, to.c_str(), sender.failures());
    close(fd);
    return interrupted.load() ? 130 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "dump" && argc == 3)
        return dump(argv[2]);
    if (cmd == "info" && argc == 3)
        return info(argv[2]);
    if (cmd == "play")
        return play(argv[2], argc - 3, argv + 3);
    return usage();
}
