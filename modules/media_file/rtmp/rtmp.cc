#include "modules/media_file/rtmp/rtmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace ruvedor {

namespace {


const char* const kProtocolNames[] = {"rtmp", "rtmpt", "rtmpe", "rtmpte", "rtmps", "rtmpts", "", "", "rtmfp"};

uint32_t Uptime()
{
    struct tms t;
    clock_t now = times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    return static_cast<uint32_t>(static_cast<uint64_t>(now) * 1000 / static_cast<uint64_t>(ticks > 0 ? ticks : 100));
}

char* DupAVal(const AVal* v)
{
    char* s = static_cast<char*>(malloc(v->av_len + 1));
    if (!s)
        return nullptr;
    if (v->av_len)
        memcpy(s, v->av_val, v->av_len);
    s[v->av_len] = '\0';
    return s;
}


bool IsMasked(const AVal* name)
{
    static const char* const kSecret[] = {"playpath", "token", "auth", "conn"};
    for (const char* s : kSecret) {
        if (static_cast<int>(strlen(s)) == name->av_len && !strncasecmp(s, name->av_val, name->av_len))
            return true;
    }
    return false;
}

// --- socket buffer ---

// Room behind the buffered bytes, moving them to the front when the tail is full.
int SockBufRoom(RTMPSockBuf* sb)
{
    if (!sb->sb_size)
        sb->sb_start = sb->sb_buf;
    int avail = static_cast<int>(sizeof(sb->sb_buf)) - sb->sb_size - static_cast<int>(sb->sb_start - sb->sb_buf);
    if (avail <= 0) {
        memmove(sb->sb_buf, sb->sb_start, sb->sb_size);
        sb->sb_start = sb->sb_buf;
        avail = static_cast<int>(sizeof(sb->sb_buf)) - sb->sb_size;
    }
    return avail;
}

int SockBufFill(RtmpConnection* r)
{
    RTMPSockBuf* sb = &r->m_sb;
    for (;;) {
        int avail = SockBufRoom(sb);
        int fd = sb->sb_socket.load();
        if (fd < 0)
            return -1;
        ssize_t n = recv(fd, sb->sb_start + sb->sb_size, avail, 0);
        if (n > 0) {
            sb->sb_size += static_cast<int>(n);
            return static_cast<int>(n);
        }
        if (n == 0)
            return 0;
        int err = errno;
        RTMP_Log(RTMP_LOGDEBUG, "%s, recv returned %d. GetSockError(): %d (%s)", __FUNCTION__, static_cast<int>(n),
                 err, strerror(err));
        if (err == EINTR)
            continue;
        if (err == EWOULDBLOCK || err == EAGAIN) {
            sb->sb_timedout = true;
            return 0;
        }
        return -1;
    }
}

// Sends all n bytes on the socket as they are (no tunnelling).
bool SockSend(RtmpConnection* r, const char* buffer, int n)
{
    while (n > 0) {
        int fd = r->m_sb.sb_socket.load();
        if (fd < 0)
            return false;
        ssize_t sent = send(fd, buffer, n, MSG_NOSIGNAL);
        if (sent < 0) {
            int err = errno;
            RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", "WriteN", err, n);
            if (err == EINTR)
                continue;
            RTMP_Close(r);
            return false;
        }
        if (sent == 0) {
            RTMP_Log(RTMP_LOGERROR, "%s, RTMP can't send error %d", "WriteN", errno);
            return false;
        }
        n -= static_cast<int>(sent);
        buffer += sent;
    }
    return true;
}

// --- HTTP tunnelling (RTMPT) ---

enum RtmptCommand { RTMPT_OPEN = 0, RTMPT_SEND, RTMPT_IDLE, RTMPT_CLOSE };
const char* const kRtmptCommands[] = {"open", "send", "idle", "close"};
constexpr int kHttpStatusLen = 13;   // "HTTP/1.1 200 "

// One request: the header (every line ends "\r\n") and the body in one write.
bool HttpPost(RtmpConnection* r, RtmptCommand cmd, const char* buf, int len)
{
    const bool v6 = r->Link.family == AF_INET6;
    char head[512];
    int hlen = snprintf(head, sizeof(head),
                        "POST /%s%.*s/%d HTTP/1.1\r\n"
                        "Host: %s%.*s%s:%d\r\n"
                        "Accept: */*\r\n"
                        "User-Agent: Shockwave Flash\r\n"
                        "Connection: Keep-Alive\r\n"
                        "Cache-Control: no-cache\r\n"
                        "Content-type: application/x-fcs\r\n"
                        "Content-length: %d\r\n\r\n",
                        kRtmptCommands[cmd], r->m_clientID.av_len, r->m_clientID.av_val ? r->m_clientID.av_val : "",
                        r->m_msgCounter, v6 ? "[" : "", r->Link.hostname.av_len,
                        r->Link.hostname.av_val ? r->Link.hostname.av_val : "", v6 ? "]" : "", r->Link.port, len);
    if (hlen < 0 || hlen >= static_cast<int>(sizeof(head)))
        return false;
    std::vector<char> out(head, head + hlen);
    out.insert(out.end(), buf, buf + len);
    r->m_msgCounter++;
    r->m_unackd++;
    return SockSend(r, out.data(), static_cast<int>(out.size()));
}

// Finds "needle" in [p, p + n), ignoring case; null when absent.
const char* FindNoCase(const char* p, size_t n, const char* needle)
{
    size_t k = strlen(needle);
    for (size_t i = 0; i + k <= n; i++) {
        if (!strncasecmp(p + i, needle, k))
            return p + i;
    }
    return nullptr;
}

// Takes the header of the next answer off the receive buffer: 0 when done,
// -2 when more bytes are needed, -1 for anything but a well-formed
// "HTTP/1.1 200" answer. The first answer (to "open") gives the client id,
// every later one its polling byte and the tunnelled bytes that follow.
int HttpRead(RtmpConnection* r)
{
    RTMPSockBuf* sb = &r->m_sb;
    const char* p = sb->sb_start;
    size_t size = static_cast<size_t>(sb->sb_size);
    if (size < kHttpStatusLen)
        return -2;
    if (memcmp(p, "HTTP/1.1 200 ", kHttpStatusLen) != 0)
        return -1;
    const char* hend = static_cast<const char*>(memmem(p, size, "\r\n\r\n", 4));
    if (!hend)
        return size >= sizeof(sb->sb_buf) ? -1 : -2;
    const char* cl = FindNoCase(p, static_cast<size_t>(hend + 2 - p), "\r\nContent-Length:");
    if (!cl)
        return -1;
    cl += 17;
    while (*cl == ' ' || *cl == '\t')
        cl++;
    long hlen = 0;
    if (*cl < '0' || *cl > '9')
        return -1;
    while (*cl >= '0' && *cl <= '9') {
        hlen = hlen * 10 + (*cl++ - '0');
        if (hlen > kRtmptMaxAnswer)
            return -1;
    }
    if (hlen < 1)
        return -1;
    const char* body = hend + 4;
    long need = r->m_clientID.av_val ? 1 : hlen;
    if (!r->m_clientID.av_val && hlen > kRtmptMaxClientId)
        return -1;
    if (body + need > p + size)
        return -2;
    sb->sb_size -= static_cast<int>(body - sb->sb_start);
    sb->sb_start += body - sb->sb_start;
    r->m_unackd--;
    if (!r->m_clientID.av_val) {
        char* id = static_cast<char*>(malloc(hlen + 1));
        if (!id)
            return -1;
        id[0] = '/';
        memcpy(id + 1, body, hlen - 1);
        id[hlen] = '\0';
        r->m_clientID.av_val = id;
        r->m_clientID.av_len = static_cast<int>(hlen);
        sb->sb_start += hlen;
        sb->sb_size -= static_cast<int>(hlen);
    } else {
        r->m_polling = static_cast<uint8_t>(*body);
        r->m_resplen = static_cast<int>(hlen - 1);
        sb->sb_start++;
        sb->sb_size--;
    }
    return 0;
}

// Moves what the socket holds now into the receive buffer, without waiting.
int SockBufPoll(RtmpConnection* r)
{
    RTMPSockBuf* sb = &r->m_sb;
    int avail = SockBufRoom(sb);
    int fd = sb->sb_socket.load();
    if (avail <= 0 || fd < 0)
        return 0;
    ssize_t n = recv(fd, sb->sb_start + sb->sb_size, avail, MSG_DONTWAIT);
    if (n <= 0)
        return 0;
    sb->sb_size += static_cast<int>(n);
    return static_cast<int>(n);
}

// A publisher reads nothing while it sends, and every request has its
// answer: take the answers that carry no tunnelled bytes off the connection
// as they come, so they do not pile up unread (a server whose answers the
// client never takes would stall once the connection's buffers are full).
// Stops at the first answer with bytes for the reader, or at one not yet in.
void TakeEmptyAnswers(RtmpConnection* r)
{
    while (r->m_resplen == 0 && r->m_unackd > 0) {
        int ret = HttpRead(r);
        if (ret == -1 || (ret == -2 && SockBufPoll(r) == 0))
            return;
    }
}

// Reads exactly n bytes unless the peer closes, fails or times out. Under
// HTTP tunnelling the bytes come from the bodies of the answers: "idle" is
// posted whenever no request is outstanding and no answer is buffered.
int ReadBytes(RtmpConnection* r, char* buffer, int n, bool tunnel)
{
    int original = n;
    r->m_sb.sb_timedout = false;
    while (n > 0) {
        int avail;
        if (tunnel) {
            bool refill = false;
            while (r->m_resplen == 0) {
                if (r->m_sb.sb_size < kHttpStatusLen || refill) {
                    if (!r->m_unackd && !HttpPost(r, RTMPT_IDLE, "", 1))
                        return 0;
                    if (SockBufFill(r) < 1) {
                        if (!r->m_sb.sb_timedout)
                            RTMP_Close(r);
                        return 0;
                    }
                }
                int ret = HttpRead(r);
                if (ret == -1) {
                    RTMP_Log(RTMP_LOGERROR, "%s, No valid HTTP response found", "ReadN");
                    RTMP_Close(r);
                    return 0;
                }
                refill = ret == -2;
            }
            if (r->m_sb.sb_size == 0 && SockBufFill(r) < 1) {
                if (!r->m_sb.sb_timedout)
                    RTMP_Close(r);
                return 0;
            }
            avail = r->m_sb.sb_size < r->m_resplen ? r->m_sb.sb_size : r->m_resplen;
        } else {
            if (r->m_sb.sb_size == 0) {
                int got = SockBufFill(r);
                if (got < 1) {
                    if (!r->m_sb.sb_timedout)
                        RTMP_Close(r);
                    return 0;
                }
            }
            avail = r->m_sb.sb_size;
        }
        int take = n < avail ? n : avail;
        if (buffer) {
            memcpy(buffer, r->m_sb.sb_start, take);
            buffer += take;
        }
        r->m_sb.sb_start += take;
        r->m_sb.sb_size -= take;
        if (tunnel)
            r->m_resplen -= take;
        r->m_nBytesIn += take;
        if (r->m_bSendCounter && r->m_nBytesIn > r->m_nBytesInSent + r->m_nClientBW / 2) {
            if (!SendBytesReceived(r))
                return 0;
        }
        n -= take;
    }
    return original - n;
}

int ReadN(RtmpConnection* r, char* buffer, int n)
{
    return ReadBytes(r, buffer, n, (r->Link.protocol & RTMP_FEATURE_HTTP) != 0);
}

// Under HTTP tunnelling every write is one "send" request.
bool WriteN(RtmpConnection* r, const char* buffer, int n)
{
    if (r->Link.protocol & RTMP_FEATURE_HTTP) {
        if (!HttpPost(r, RTMPT_SEND, buffer, n))
            return false;
        if (r->Link.protocol & RTMP_FEATURE_WRITE)
            TakeEmptyAnswers(r);
        return true;
    }
    return SockSend(r, buffer, n);
}

void FreeTunnel(RtmpConnection* r)
{
    free(r->m_clientID.av_val);
    r->m_clientID = {nullptr, 0};
    r->m_msgCounter = 0;
    r->m_unackd = 0;
    r->m_resplen = 0;
    r->m_polling = 0;
}

bool SocksNegotiate(RtmpConnection* r)
{
    unsigned long addr = 0;
    std::string host(r->Link.hostname.av_val, r->Link.hostname.av_len);
    struct in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        addr = a.s_addr;
    } else {
        struct addrinfo hints = {};
        hints.ai_family = AF_INET;
        struct addrinfo* res = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
            addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
            freeaddrinfo(res);
        } else {
            RTMP_Log(RTMP_LOGERROR, "Problem accessing the DNS. (addr: %s)", host.c_str());
            addr = 0xffffffff;
        }
    }
    char packet[9] = {4, 1, static_cast<char>((r->Link.port >> 8) & 0xff), static_cast<char>(r->Link.port & 0xff),
                      static_cast<char>(addr & 0xff), static_cast<char>((addr >> 8) & 0xff),
                      static_cast<char>((addr >> 16) & 0xff), static_cast<char>((addr >> 24) & 0xff), 0};
    // The proxy speaks before any tunnelling.
    if (!SockSend(r, packet, sizeof(packet)))
        return false;
    if (ReadBytes(r, packet, 8, false) != 8)
        return false;
    if (packet[0] == 0 && packet[1] == 0x5a)
        return true;
    RTMP_Log(RTMP_LOGERROR, "%s, SOCKS returned error code %d", "SocksNegotiate", static_cast<uint8_t>(packet[1]));
    return false;
}

constexpr int kSigSize = 1536;

bool HandShake(RtmpConnection* r)
{
    char clientbuf[kSigSize + 1];
    char* clientsig = clientbuf + 1;
    clientbuf[0] = 0x03;
    uint32_t uptime = htonl(Uptime());
    memcpy(clientsig, &uptime, 4);
    memset(clientsig + 4, 0, 4);
    std::random_device rd;
    std::mt19937 gen(rd());
    for (int i = 8; i < kSigSize; i++)
        clientsig[i] = static_cast<char>(gen() & 0xff);
    if (!WriteN(r, clientbuf, kSigSize + 1))
        return false;
    char type;
    if (ReadN(r, &type, 1) != 1)
        return false;
    if (type != clientbuf[0])
        RTMP_Log(RTMP_LOGWARNING, "%s: Type mismatch: client sent %d, server answered %d", __FUNCTION__, clientbuf[0],
                 type);
    char serversig[kSigSize];
    if (ReadN(r, serversig, kSigSize) != kSigSize)
        return false;
    uint32_t suptime;
    memcpy(&suptime, serversig, 4);
    RTMP_Log(RTMP_LOGDEBUG, "%s: Server Uptime : %d", __FUNCTION__, static_cast<int>(ntohl(suptime)));
    RTMP_Log(RTMP_LOGDEBUG, "%s: FMS Version   : %d.%d.%d.%d", __FUNCTION__, serversig[4], serversig[5], serversig[6],
             serversig[7]);
    if (!WriteN(r, serversig, kSigSize))
        return false;
    if (ReadN(r, serversig, kSigSize) != kSigSize)
        return false;
    if (memcmp(serversig, clientsig, kSigSize) != 0)
        RTMP_Log(RTMP_LOGWARNING, "%s, client signature does not match!", __FUNCTION__);
    return true;
}

void FreeChannels(RtmpConnection* r)
{
    for (auto& [id, c] : r->m_vecChannelsIn)
        RTMPPacket_Free(&c.pkt);
    r->m_vecChannelsIn.clear();
    r->m_vecChannelsOut.clear();
    r->m_pendingBytes = 0;
}

// Closes the socket for good, also one that RTMP_Stop only shut down.
void CloseSocket(RtmpConnection* r)
{
    int fd = r->m_sb.sb_socket.exchange(-1);
    if (fd >= 0)
        close(fd);
    int stopped = r->m_sb.sb_stopped.exchange(-1);
    if (stopped >= 0)
        close(stopped);
}

void ClearLink(RTMP_LNK* link)
{
    if (link->lFlags & RTMP_LF_FTCU) {
        free(link->tcUrl.av_val);
        link->tcUrl = {nullptr, 0};
        link->lFlags &= ~RTMP_LF_FTCU;
    }
    if (link->lFlags & RTMP_LF_FAPU) {
        free(link->app.av_val);
        link->app = {nullptr, 0};
        link->lFlags &= ~RTMP_LF_FAPU;
    }
    free(link->playpath0.av_val);
    link->playpath0 = {nullptr, 0};
}

// Parses one "conn" value into the extra connect values.
bool ParseAMF(AmfObject* obj, AVal* av, int* depth)
{
    AmfProperty prop = {{nullptr, 0}, AMF_INVALID, {0}, 0};
    char* arg = av->av_val;
    int len = av->av_len;
    char kind;
    char* p;
    bool named = false;
    if (len >= 2 && arg[1] == ':') {
        kind = arg[0];
        p = arg + 2;
    } else if (len > 3 && arg[2] == ':' && arg[0] == 'N') {
        // NB:name:value and the like, only inside an object.
        p = static_cast<char*>(memchr(arg + 3, ':', len - 3));
        if (!p || !*depth)
            return false;
        prop.p_name.av_val = arg + 3;
        prop.p_name.av_len = static_cast<int>(p - (arg + 3));
        p++;
        kind = arg[1];
        named = true;
    } else {
        return false;
    }
    switch (kind) {
    case 'B':
        prop.p_type = AMF_BOOLEAN;
        prop.p_vu.p_number = atoi(p);
        break;
    case 'S':
        prop.p_type = AMF_STRING;
        prop.p_vu.p_aval.av_val = p;
        prop.p_vu.p_aval.av_len = len - static_cast<int>(p - arg);
        break;
    case 'N':
        prop.p_type = AMF_NUMBER;
        prop.p_vu.p_number = strtod(p, nullptr);
        break;
    case 'Z':
        if (named)
            return false;
        prop.p_type = AMF_NULL;
        break;
    case 'O':
        if (named || atoi(p)) {
            if (*depth >= kRtmpMaxConnDepth)
                return false;
            prop.p_type = AMF_OBJECT;
        } else {
            if (*depth <= 0)
                return false;
            (*depth)--;
            return true;
        }
        break;
    default:
        return false;
    }
    // Values go into the innermost open object.
    AmfObject* target = obj;
    for (int i = 0; i < *depth; i++) {
        AmfProperty* last = &target->o_props[target->o_num - 1];
        target = &last->p_vu.p_object;
    }
    if (prop.p_type == AMF_OBJECT) {
        prop.p_vu.p_object = {0, nullptr};
        AMF_AddProp(target, &prop);
        (*depth)++;
    } else {
        AMF_AddProp(target, &prop);
    }
    return true;
}

enum OptKind { OPT_STR, OPT_INT, OPT_BOOL, OPT_CONN };

struct Option {
    const char* name;
    size_t offset;   // into RTMP_LNK
    OptKind kind;
    int flag;
    const char* use;
};

#define LNK_OFF(f) offsetof(RTMP_LNK, f)

const Option kOptions[] = {
    {"socks", LNK_OFF(sockshost), OPT_STR, 0, "Use the specified SOCKS proxy"},
    {"app", LNK_OFF(app), OPT_STR, 0, "Name of target app on server"},
    {"tcUrl", LNK_OFF(tcUrl), OPT_STR, 0, "URL to played stream"},
    {"pageUrl", LNK_OFF(pageUrl), OPT_STR, 0, "URL of played media's web page"},
    {"swfUrl", LNK_OFF(swfUrl), OPT_STR, 0, "URL to player SWF file"},
    {"flashver", LNK_OFF(flashVer), OPT_STR, 0, "Flash version string (default MAC 10,0,32,18)"},
    {"conn", LNK_OFF(extras), OPT_CONN, 0, "Append arbitrary AMF data to Connect message"},
    {"playpath", LNK_OFF(playpath), OPT_STR, 0, "Path to target media on server"},
    {"playlist", LNK_OFF(lFlags), OPT_BOOL, RTMP_LF_PLST, "Set playlist before play command"},
    {"live", LNK_OFF(lFlags), OPT_BOOL, RTMP_LF_LIVE, "Stream is live, no seeking possible"},
    {"subscribe", LNK_OFF(subscribepath), OPT_STR, 0, "Stream to subscribe to"},
    {"token", LNK_OFF(token), OPT_STR, 0, "Key for SecureToken response"},
    {"swfVfy", LNK_OFF(lFlags), OPT_BOOL, RTMP_LF_SWFV, "Perform SWF Verification"},
    {"swfAge", LNK_OFF(swfAge), OPT_INT, 0, "Number of days to use cached SWF hash"},
    {"start", LNK_OFF(seekTime), OPT_INT, 0, "Stream start position in milliseconds"},
    {"stop", LNK_OFF(stopTime), OPT_INT, 0, "Stream stop position in milliseconds"},
    {"buffer", 0, OPT_INT, 0, "Buffer time in milliseconds"},
    {"timeout", LNK_OFF(timeout), OPT_INT, 0, "Session timeout in seconds"},
};

const char* const kOptKindText[] = {"string", "integer", "boolean", "AMF"};

bool AddrLookup(RtmpConnection* r, struct sockaddr_storage* ss, socklen_t* len, const AVal* host, int port)
{
    std::string name(host->av_val ? host->av_val : "", host->av_len);
    memset(ss, 0, sizeof(*ss));
    if (name.empty())
        return false;
    if (r->Link.family == AF_INET6) {
        auto* a6 = reinterpret_cast<struct sockaddr_in6*>(ss);
        if (inet_pton(AF_INET6, name.c_str(), &a6->sin6_addr) != 1) {
            RTMP_Log(RTMP_LOGERROR, "%s, invalid IPv6 address %s", __FUNCTION__, name.c_str());
            return false;
        }
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        *len = sizeof(*a6);
        return true;
    }
    auto* a4 = reinterpret_cast<struct sockaddr_in*>(ss);
    if (inet_pton(AF_INET, name.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<uint16_t>(port));
        *len = sizeof(*a4);
        return true;
    }
    struct addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, nullptr, &res) != 0 || !res) {
        RTMP_Log(RTMP_LOGERROR, "Problem accessing the DNS. (addr: %s)", name.c_str());
        return false;
    }
    bool found = false;
    for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            memcpy(ss, ai->ai_addr, ai->ai_addrlen);
            *len = ai->ai_addrlen;
            r->Link.family = ai->ai_family;
            if (ai->ai_family == AF_INET)
                reinterpret_cast<struct sockaddr_in*>(ss)->sin_port = htons(static_cast<uint16_t>(port));
            else
                reinterpret_cast<struct sockaddr_in6*>(ss)->sin6_port = htons(static_cast<uint16_t>(port));
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

} // namespace

int RTMP_HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void RTMP_TunnelClose(RtmpConnection* r)
{
    if (!(r->Link.protocol & RTMP_FEATURE_HTTP) || !r->m_clientID.av_val || !RTMP_IsConnected(r))
        return;
    if (!HttpPost(r, RTMPT_CLOSE, "", 1) || !(r->Link.protocol & RTMP_FEATURE_WRITE))
        return;
    // A publisher reads nothing while it sends, so the answers to its requests
    // are still waiting. Take them off the connection (within the time-out):
    // closing with unread bytes resets the connection, and the server would
    // drop the requests it has not carried out yet (the end of the stream).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(r->Link.timeout > 0 ? r->Link.timeout : 1);
    RTMPSockBuf* sb = &r->m_sb;
    while (r->m_unackd > 0 && std::chrono::steady_clock::now() < deadline) {
        if (r->m_resplen > 0 && sb->sb_size > 0) {
            int take = sb->sb_size < r->m_resplen ? sb->sb_size : r->m_resplen;
            sb->sb_start += take;
            sb->sb_size -= take;
            r->m_resplen -= take;
            continue;
        }
        int ret = r->m_resplen > 0 ? -2 : HttpRead(r);
        if (ret == -1)
            break;
        if (ret == -2 && SockBufFill(r) < 1)
            break;
    }
}

void RTMP_ShutdownSocket(RtmpConnection* r)
{
    int fd = r->m_sb.sb_socket.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        int old = r->m_sb.sb_stopped.exchange(fd);
        if (old >= 0)
            close(old);
    }
}

void RTMPPacket_Reset(RTMPPacket* p)
{
    p->m_headerType = 0;
    p->m_packetType = 0;
    p->m_nChannel = 0;
    p->m_nTimeStamp = 0;
    p->m_nInfoField2 = 0;
    p->m_hasAbsTimestamp = 0;
    p->m_nBodySize = 0;
    p->m_nBytesRead = 0;
}

bool RTMPPacket_Alloc(RTMPPacket* p, uint32_t nSize)
{
    if (nSize > kRtmpMaxBodySize)
        return false;
    char* ptr = static_cast<char*>(calloc(1, nSize + RTMP_MAX_HEADER_SIZE));
    if (!ptr)
        return false;
    p->m_body = ptr + RTMP_MAX_HEADER_SIZE;
    p->m_nBytesRead = 0;
    return true;
}

void RTMPPacket_Free(RTMPPacket* p)
{
    if (p->m_body) {
        free(p->m_body - RTMP_MAX_HEADER_SIZE);
        p->m_body = nullptr;
    }
}

RtmpConnection* RTMP_Alloc()
{
    auto* r = new (std::nothrow) RtmpConnection();
    return r;
}

void RTMP_Init(RtmpConnection* r)
{
    CloseInternal(r, false);
    AMF_Reset(&r->Link.extras);
    free(r->Link.redirect);
    r->Link = RTMP_LNK{};
    r->m_sb.sb_socket = -1;
    r->m_sb.sb_size = 0;
    r->m_sb.sb_start = r->m_sb.sb_buf;
    r->m_inChunkSize = 128;
    r->m_outChunkSize = 4096;
    r->m_nBufferMS = 30000;
    r->m_nClientBW = 2500000;
    r->m_nClientBW2 = 2;
    r->m_nServerBW = 2500000;
    r->m_fAudioCodecs = 3191.0;
    r->m_fVideoCodecs = 252.0;
    r->m_fEncoding = 0;
    r->m_redirects = 0;
    r->m_followRedirect = true;
    r->m_streamEnded = false;
    r->Link.timeout = 2;
    r->Link.swfAge = 30;
    r->Link.family = AF_INET;
    r->Link.protocol = RTMP_PROTOCOL_RTMP;
}

void RTMP_Free(RtmpConnection* r)
{
    if (!r)
        return;
    CloseInternal(r, false);
    AMF_Reset(&r->Link.extras);
    free(r->Link.redirect);
    delete r;
}

void RTMP_EnableWrite(RtmpConnection* r)
{
    r->Link.protocol |= RTMP_FEATURE_WRITE;
}

bool RTMP_IsConnected(const RtmpConnection* r)
{
    return r->m_sb.sb_socket.load() != -1;
}

bool RTMP_StreamEnded(const RtmpConnection* r)
{
    return r->m_streamEnded;
}

bool RTMP_IsTimedout(const RtmpConnection* r)
{
    return r->m_sb.sb_timedout;
}

bool RTMP_SetTimeout(RtmpConnection* r, int seconds)
{
    int fd = r->m_sb.sb_socket.load();
    struct timeval tv = {seconds, 0};
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, Setting recv socket timeout to %ds failed!", "RTMP_SetTimeout", seconds);
        return false;
    }
    return true;
}

void RTMP_ParsePlaypath(AVal* in, AVal* out)
{
    out->av_val = nullptr;
    out->av_len = 0;
    if (in->av_len <= 0 || !in->av_val)
        return;
    const char* ppstart = in->av_val;
    int len = in->av_len;
    bool fromSlist = false;
    if (*ppstart == '?') {
        std::string whole(ppstart, len);
        size_t s = whole.find("slist=");
        if (s != std::string::npos) {
            ppstart += s + 6;
            len -= static_cast<int>(s + 6);
            const char* amp = static_cast<const char*>(memchr(ppstart, '&', len));
            if (amp)
                len = static_cast<int>(amp - ppstart);
            fromSlist = true;
        }
    }
    // The extension is judged before any query, which stays in place.
    const char* q = static_cast<const char*>(memchr(ppstart, '?', len));
    int extEnd = q ? static_cast<int>(q - ppstart) : len;
    const char* prefix = nullptr;
    bool dropExt = false;
    if (extEnd >= 4) {
        const char* e = ppstart + extEnd - 4;
        if (!strncmp(e, ".f4v", 4) || !strncmp(e, ".mp4", 4))
            prefix = "mp4:";
        else if (!strncmp(e, ".mp3", 4))
            prefix = "mp3:";
        else if (!strncmp(e, ".flv", 4) && !fromSlist)
            dropExt = true;
        if (prefix) {
            if (extEnd >= 4 && !strncmp(ppstart, prefix, 4))
                prefix = nullptr;   // already prefixed: the extension stays
            else
                dropExt = true;
        }
    }
    char* streamname = static_cast<char*>(malloc(len + 4 + 1));
    if (!streamname)
        return;
    char* dest = streamname;
    if (prefix) {
        memcpy(dest, prefix, 4);
        dest += 4;
    }
    for (int i = 0; i < len; i++) {
        if (dropExt && i >= extEnd - 4 && i < extEnd)
            continue;
        char c = ppstart[i];
        if (c == '%' && i + 2 < len && RTMP_HexValue(ppstart[i + 1]) >= 0 && RTMP_HexValue(ppstart[i + 2]) >= 0) {
            *dest++ = static_cast<char>(RTMP_HexValue(ppstart[i + 1]) * 16 + RTMP_HexValue(ppstart[i + 2]));
            i += 2;
        } else {
            *dest++ = c;
        }
    }
    *dest = '\0';
    out->av_val = streamname;
    out->av_len = static_cast<int>(dest - streamname);
}

bool RTMP_ParseURL(const char* url, int* protocol, AVal* host, unsigned int* port, AVal* playpath, AVal* app)
{
    *protocol = RTMP_PROTOCOL_RTMP;
    *port = 0;
    playpath->av_len = 0;
    playpath->av_val = nullptr;
    app->av_len = 0;
    app->av_val = nullptr;
    host->av_len = 0;
    host->av_val = nullptr;

    const char* p = strstr(url, "://");
    if (!p) {
        RTMP_Log(RTMP_LOGERROR, "RTMP URL: No :// in url!");
        return false;
    }
    int len = static_cast<int>(p - url);
    static const int kProto[] = {RTMP_PROTOCOL_RTMP,   RTMP_PROTOCOL_RTMPT,  RTMP_PROTOCOL_RTMPE,
                                 RTMP_PROTOCOL_RTMPTE, RTMP_PROTOCOL_RTMPS,  RTMP_PROTOCOL_RTMPTS,
                                 RTMP_PROTOCOL_RTMFP};
    static const char* const kScheme[] = {"rtmp", "rtmpt", "rtmpe", "rtmpte", "rtmps", "rtmpts", "rtmfp"};
    bool known = false;
    for (int i = 0; i < 7; i++) {
        if (len == static_cast<int>(strlen(kScheme[i])) && !strncasecmp(url, kScheme[i], len)) {
            *protocol = kProto[i];
            known = true;
            break;
        }
    }
    if (!known)
        RTMP_Log(RTMP_LOGWARNING, "Unknown protocol!\n");

    p += 3;
    if (*p == 0) {
        RTMP_Log(RTMP_LOGWARNING, "No hostname in URL!");
        return false;
    }
    const char* end = p + strlen(p);
    const char* slash = strchr(p, '/');
    int hostlen;
    const char* after;
    if (*p == '[') {
        const char* close = strchr(p, ']');
        if (!close || (slash && close > slash)) {
            RTMP_Log(RTMP_LOGWARNING, "No hostname in URL!");
            return false;
        }
        hostlen = static_cast<int>(close + 1 - p);   // brackets kept; RTMP_SetupURL strips them
        after = close + 1;
        if (*after != ':' && *after != '/' && *after != '\0') {
            RTMP_Log(RTMP_LOGWARNING, "No hostname in URL!");
            return false;
        }
    } else {
        const char* col = strchr(p, ':');
        const char* stop = end;
        if (slash && slash < stop)
            stop = slash;
        if (col && col < stop)
            stop = col;
        hostlen = static_cast<int>(stop - p);
        after = stop;
    }
    if (hostlen == 0 || (*p == '[' && hostlen <= 2)) {
        RTMP_Log(RTMP_LOGWARNING, "No hostname in URL!");
        return false;
    }
    if (hostlen < 256) {
        host->av_val = const_cast<char*>(p);
        host->av_len = hostlen;
    } else {
        RTMP_Log(RTMP_LOGWARNING, "Hostname exceeds 255 characters!");
    }
    p = after;
    if (*p == ':') {
        unsigned int p2 = 0;
        p++;
        bool digits = false;
        while (*p >= '0' && *p <= '9') {
            if (p2 < 100000)
                p2 = p2 * 10 + (*p - '0');
            p++;
            digits = true;
        }
        if (digits) {
            if (p2 > 65535)
                RTMP_Log(RTMP_LOGWARNING, "Invalid port number!");
            else
                *port = p2;
        }
    }
    if (!slash || slash < p - 1 || *p != '/') {
        if (!slash || *p != '/') {
            RTMP_Log(RTMP_LOGWARNING, "No application or playpath in URL!");
            return true;
        }
    }
    p++;   // past the '/'
    // App: with slist, everything; "ondemand/" alone; else 1, 2 or 3 components.
    const char* rest = p;
    int restlen = static_cast<int>(end - rest);
    const char* qm = strchr(rest, '?');
    const char* appEnd;
    const char* slist = qm ? strstr(qm, "slist=") : nullptr;
    if (slist) {
        appEnd = end;
        app->av_val = const_cast<char*>(rest);
        app->av_len = restlen;
        AVal av = {const_cast<char*>(qm), static_cast<int>(end - qm)};
        RTMP_ParsePlaypath(&av, playpath);
        return true;
    }
    if (!strncmp(rest, "ondemand/", 9)) {
        app->av_val = const_cast<char*>(rest);
        app->av_len = 8;
        appEnd = rest + 8;
    } else {
        const char* s1 = strchr(rest, '/');
        const char* s2 = s1 ? strchr(s1 + 1, '/') : nullptr;
        const char* s3 = s2 ? strchr(s2 + 1, '/') : nullptr;
        if (s3)
            appEnd = s3;
        else if (s2)
            appEnd = s2;
        else if (s1)
            appEnd = s1;
        else
            appEnd = end;
        // Never let a '?' inside the app decide its end.
        if (qm && qm < appEnd && !s1)
            appEnd = qm;
        app->av_val = const_cast<char*>(rest);
        app->av_len = static_cast<int>(appEnd - rest);
    }
    if (*appEnd == '/')
        appEnd++;
    if (appEnd < end) {
        AVal av = {const_cast<char*>(appEnd), static_cast<int>(end - appEnd)};
        RTMP_ParsePlaypath(&av, playpath);
    }
    return true;
}

bool RTMP_SetOpt(RtmpConnection* r, const AVal* opt, AVal* arg)
{
    for (const Option& o : kOptions) {
        if (static_cast<int>(strlen(o.name)) != opt->av_len || strncasecmp(o.name, opt->av_val, opt->av_len))
            continue;
        char* base = reinterpret_cast<char*>(&r->Link);
        switch (o.kind) {
        case OPT_STR:
            *reinterpret_cast<AVal*>(base + o.offset) = *arg;
            break;
        case OPT_INT: {
            std::string v(arg->av_val ? arg->av_val : "", arg->av_len);
            long l = strtol(v.c_str(), nullptr, 0);
            if (!strcmp(o.name, "buffer"))
                r->m_nBufferMS = static_cast<int>(l);
            else
                *reinterpret_cast<int*>(base + o.offset) = static_cast<int>(l);
            break;
        }
        case OPT_BOOL: {
            static const char* const kTrue[] = {"1", "on", "yes", "true"};
            bool b = false;
            for (const char* t : kTrue) {
                if (static_cast<int>(strlen(t)) == arg->av_len && !strncasecmp(t, arg->av_val, arg->av_len))
                    b = true;
            }
            int* flags = reinterpret_cast<int*>(base + o.offset);
            *flags = b ? (*flags | o.flag) : (*flags & ~o.flag);
            break;
        }
        case OPT_CONN:
            if (!ParseAMF(&r->Link.extras, arg, &r->Link.edepth)) {
                // "conn" values are masked like the other secrets.
                RTMP_Log(RTMP_LOGERROR, "Unable to parse AMF string %s", "***");
                return false;
            }
            break;
        }
        return true;
    }
    RTMP_Log(RTMP_LOGERROR, "Unknown option %.*s", opt->av_len, opt->av_val);
    RTMP_Log(RTMP_LOGERROR, "Valid RTMP options are:\n");
    for (const Option& o : kOptions)
        RTMP_Log(RTMP_LOGERROR, "%10s %-7s  %s\n", o.name, kOptKindText[o.kind], o.use);
    return false;
}

bool RTMP_SetupURL(RtmpConnection* r, char* url, RTMP_OptHook hook, void* ctx)
{
    // The URL proper ends at the first blank; options follow.
    char* opts = strchr(url, ' ');
    if (opts)
        *opts++ = '\0';
    AVal playpath;
    AVal host;
    unsigned int port = 0;
    int protocol = 0;
    bool ok = RTMP_ParseURL(url, &protocol, &host, &port, &playpath, &r->Link.app);
    if (opts)
        opts[-1] = ' ';
    if (!ok)
        return false;
    r->Link.protocol = (r->Link.protocol & RTMP_FEATURE_WRITE) | protocol;
    r->Link.port = static_cast<unsigned short>(port);
    r->Link.hostname = host;
    if (host.av_len > 2 && host.av_val[0] == '[') {
        r->Link.family = AF_INET6;
        r->Link.hostname.av_val++;
        r->Link.hostname.av_len -= 2;
    }
    if (playpath.av_len) {
        free(r->Link.playpath0.av_val);
        r->Link.playpath0 = playpath;
        r->Link.playpath = playpath;
    }
    while (opts && *opts) {
        while (*opts == ' ')
            opts++;
        if (!*opts)
            break;
        char* arg = strchr(opts, '=');
        char* stop = strchr(opts, ' ');
        if (!arg || (stop && stop < arg)) {
            RTMP_Log(RTMP_LOGERROR, "%s, option without value", __FUNCTION__);
            return false;
        }
        AVal name = {opts, static_cast<int>(arg - opts)};
        arg++;
        AVal value = {arg, stop ? static_cast<int>(stop - arg) : static_cast<int>(strlen(arg))};
        // Un-escape "\hh" in place; the text only shrinks.
        char* src = value.av_val;
        char* dst = value.av_val;
        char* vend = value.av_val + value.av_len;
        while (src < vend) {
            if (*src == '\\') {
                if (src + 2 >= vend || RTMP_HexValue(src[1]) < 0 || RTMP_HexValue(src[2]) < 0) {
                    RTMP_Log(RTMP_LOGERROR, "%s, truncated escape in option %.*s", __FUNCTION__, name.av_len,
                             name.av_val);
                    return false;
                }
                *dst++ = static_cast<char>(RTMP_HexValue(src[1]) * 16 + RTMP_HexValue(src[2]));
                src += 3;
            } else {
                *dst++ = *src++;
            }
        }
        for (char* f = dst; f < vend; f++)
            *f = ' ';   // the freed tail reads as blanks between options
        value.av_len = static_cast<int>(dst - value.av_val);
        RTMP_Log(RTMP_LOGDEBUG, "%s, option %.*s = %.*s", __FUNCTION__, name.av_len, name.av_val,
                 IsMasked(&name) ? 3 : value.av_len, IsMasked(&name) ? "***" : value.av_val);
        if (!(hook && hook(ctx, &name, &value)) && !RTMP_SetOpt(r, &name, &value))
            return false;
        opts = stop;
    }
    if (!r->Link.tcUrl.av_len) {
        const char* appPos = r->Link.app.av_val;
        if (appPos && appPos >= url && appPos + r->Link.app.av_len <= url + strlen(url)) {
            r->Link.tcUrl.av_val = url;
            r->Link.tcUrl.av_len = static_cast<int>(appPos + r->Link.app.av_len - url);
        } else if (r->Link.app.av_len) {
            int n = static_cast<int>(strlen(url)) + r->Link.app.av_len + 16;
            char* tc = static_cast<char*>(malloc(n));
            if (!tc)
                return false;
            int proto = r->Link.protocol & ~RTMP_FEATURE_WRITE;
            r->Link.tcUrl.av_len =
                snprintf(tc, n, "%s://%.*s:%d/%.*s", kProtocolNames[proto >= 0 && proto <= 8 ? proto : 0],
                         r->Link.hostname.av_len, r->Link.hostname.av_val, r->Link.port, r->Link.app.av_len,
                         r->Link.app.av_val);
            if (r->Link.tcUrl.av_len >= n)
                r->Link.tcUrl.av_len = n - 1;
            r->Link.tcUrl.av_val = tc;
            r->Link.lFlags |= RTMP_LF_FTCU;
        } else {
            r->Link.tcUrl.av_val = url;
            r->Link.tcUrl.av_len = static_cast<int>(strlen(url));
            char* blank = strchr(url, ' ');
            if (blank)
                r->Link.tcUrl.av_len = static_cast<int>(blank - url);
        }
    }
    if (r->Link.port == 0) {
        if (r->Link.protocol & RTMP_FEATURE_SSL)
            r->Link.port = 443;
        else if (r->Link.protocol & RTMP_FEATURE_HTTP)
            r->Link.port = 80;
        else
            r->Link.port = 1935;
    }
    return true;
}

bool RTMP_Connect0(RtmpConnection* r, const struct sockaddr* service, unsigned int len)
{
    r->m_sb.sb_timedout = false;
    r->m_pausing = 0;
    int fd = socket(service->sa_family, SOCK_STREAM | SOCK_CLOEXEC, service->sa_family == AF_INET ? IPPROTO_TCP : 0);
    if (fd < 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, failed to create socket. Error: %d", __FUNCTION__, errno);
        return false;
    }
    struct timeval tv = {r->Link.timeout, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)))
        RTMP_Log(RTMP_LOGERROR, "%s, Setting recv socket timeout to %ds failed!", "RTMP_SetTimeout", r->Link.timeout);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)))
        RTMP_Log(RTMP_LOGERROR, "%s, Setting send socket timeout to %ds failed!", __FUNCTION__, r->Link.timeout);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        RTMP_Log(RTMP_LOGERROR, "%s, failed to F_GETFL socket %d, err %d (%s)", __FUNCTION__, fd, errno,
                 strerror(errno));
    else if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        RTMP_Log(RTMP_LOGERROR, "%s, failed to unblock socket %d, err %d (%s)", __FUNCTION__, fd, errno,
                 strerror(errno));
    int rc = connect(fd, service, len);
    bool ok = rc == 0;
    if (!ok && errno == EINPROGRESS) {
        fd_set wfds;
        FD_ZERO(&wfds);
        FD_SET(fd, &wfds);
        struct timeval wait = {r->Link.timeout, 0};
        int sel;
        do
            sel = select(fd + 1, nullptr, &wfds, nullptr, &wait);
        while (sel < 0 && errno == EINTR);
        int soerr = 0;
        socklen_t sl = sizeof(soerr);
        if (sel == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) == 0 && soerr == 0)
            ok = true;
        else
            errno = sel == 0 ? ETIMEDOUT : (soerr ? soerr : errno);
    }
    if (!ok) {
        int err = errno;
        RTMP_Log(RTMP_LOGERROR, "%s, failed to connect socket, timeout %d, err %d (%s)", __FUNCTION__,
                 r->Link.timeout, err, strerror(err));
        close(fd);
        return false;
    }
    if (flags >= 0 && fcntl(fd, F_SETFL, flags) < 0)
        RTMP_Log(RTMP_LOGERROR, "%s, failed to block socket %d, err %d (%s)", __FUNCTION__, fd, errno,
                 strerror(errno));
    r->m_sb.sb_socket = fd;
    r->m_sb.sb_size = 0;
    r->m_sb.sb_start = r->m_sb.sb_buf;
    if (r->Link.socksport) {
        RTMP_Log(RTMP_LOGDEBUG, "%s ... SOCKS negotiation", __FUNCTION__);
        if (!SocksNegotiate(r)) {
            RTMP_Log(RTMP_LOGERROR, "%s, SOCKS negotiation failed.", __FUNCTION__);
            RTMP_Close(r);
            return false;
        }
    }
    int on = 1;
    setsockopt(r->m_sb.sb_socket.load(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return true;
}

bool RTMP_Connect1(RtmpConnection* r)
{
    if (r->Link.protocol & RTMP_FEATURE_SSL) {
        RTMP_Log(RTMP_LOGERROR, "%s, no SSL/TLS support", __FUNCTION__);
        RTMP_Close(r);
        return false;
    }
    if (r->Link.protocol & RTMP_FEATURE_HTTP) {
        FreeTunnel(r);
        r->m_msgCounter = 1;
        int ret = HttpPost(r, RTMPT_OPEN, "", 1) ? -2 : -1;
        while (ret == -2) {
            ret = HttpRead(r);
            if (ret == -2 && SockBufFill(r) < 1)
                ret = -1;
        }
        if (ret != 0) {
            RTMP_Log(RTMP_LOGERROR, "%s, Could not connect for handshake", __FUNCTION__);
            RTMP_Close(r);
            return false;
        }
        r->m_msgCounter = 0;
    }
    RTMP_Log(RTMP_LOGDEBUG, "%s, ... connected, handshaking", __FUNCTION__);
    if (!HandShake(r)) {
        RTMP_Log(RTMP_LOGERROR, "%s, handshake failed.", __FUNCTION__);
        RTMP_Close(r);
        return false;
    }
    RTMP_Log(RTMP_LOGDEBUG, "%s, handshaked", __FUNCTION__);
    if (!RTMP_SendChunkSize(r) || !SendConnectPacket(r)) {
        RTMP_Log(RTMP_LOGERROR, "%s, RTMP connect failed.", __FUNCTION__);
        RTMP_Close(r);
        return false;
    }
    return true;
}

bool RTMP_Connect(RtmpConnection* r)
{
    if (!r->Link.hostname.av_len)
        return false;
    struct sockaddr_storage ss;
    socklen_t len = 0;
    if (r->Link.socksport) {
        if (!AddrLookup(r, &ss, &len, &r->Link.sockshost, r->Link.socksport))
            return false;
        if (r->Link.family == AF_INET6 && ss.ss_family == AF_INET6) {
            // SOCKS4 carries IPv4 targets only.
            RTMP_Log(RTMP_LOGERROR, "%s, SOCKS4 cannot reach an IPv6 host", __FUNCTION__);
            return false;
        }
    } else if (!AddrLookup(r, &ss, &len, &r->Link.hostname, r->Link.port)) {
        return false;
    }
    if (!RTMP_Connect0(r, reinterpret_cast<struct sockaddr*>(&ss), len))
        return false;
    r->m_bSendCounter = true;
    return RTMP_Connect1(r);
}

bool RTMP_ReadPacket(RtmpConnection* r, RTMPPacket* packet)
{
    uint8_t hbuf[RTMP_MAX_HEADER_SIZE] = {0};
    char* header = reinterpret_cast<char*>(hbuf);
    if (ReadN(r, header, 1) != 1) {
        RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header", __FUNCTION__);
        return false;
    }
    packet->m_headerType = (hbuf[0] & 0xc0) >> 6;
    packet->m_nChannel = hbuf[0] & 0x3f;
    header++;
    if (packet->m_nChannel == 0) {
        if (ReadN(r, header, 1) != 1) {
            RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 2nd byte", __FUNCTION__);
            return false;
        }
        packet->m_nChannel = static_cast<uint8_t>(header[0]) + 64;
        header++;
    } else if (packet->m_nChannel == 1) {
        if (ReadN(r, header, 2) != 2) {
            RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 3nd byte", __FUNCTION__);
            return false;
        }
        packet->m_nChannel = static_cast<uint8_t>(header[0]) + static_cast<uint8_t>(header[1]) * 256 + 64;
        header += 2;
    }
    static const int kHeaderBytes[] = {11, 7, 3, 0};
    int fmt = packet->m_headerType;
    int nSize = kHeaderBytes[fmt];
    auto found = r->m_vecChannelsIn.find(packet->m_nChannel);
    if (found == r->m_vecChannelsIn.end()) {
        if (fmt != 0)
            RTMP_Log(RTMP_LOGWARNING, "%s, failed to read RTMP channel cache:%d", __FUNCTION__, packet->m_nChannel);
        found = r->m_vecChannelsIn.emplace(packet->m_nChannel, RtmpChannelState{}).first;
    }
    RtmpChannelState& c = found->second;
    c.pkt.m_headerType = static_cast<uint8_t>(fmt);
    c.pkt.m_nChannel = packet->m_nChannel;
    if (nSize > 0 && ReadN(r, header, nSize) != nSize) {
        RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header. type: %x", __FUNCTION__, hbuf[0]);
        return false;
    }
    if (nSize >= 3) {
        c.rawTs = AMF_DecodeInt24(header);
        c.tsValue = c.rawTs;
        c.pkt.m_hasAbsTimestamp = fmt == 0;
    }
    if (nSize >= 7) {
        uint32_t bodySize = AMF_DecodeInt24(header + 3);
        if (c.pkt.m_body) {
            r->m_pendingBytes -= c.pkt.m_nBodySize;
            RTMPPacket_Free(&c.pkt);
        }
        c.pkt.m_nBodySize = bodySize;
        c.pkt.m_nBytesRead = 0;
        c.pkt.m_packetType = static_cast<uint8_t>(header[6]);
    }
    if (nSize == 11) {
        const auto* u = reinterpret_cast<const uint8_t*>(header + 7);
        c.pkt.m_nInfoField2 = static_cast<int32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24));
    }
    if (c.rawTs == 0xffffff) {
        char ext[4];
        if (ReadN(r, ext, 4) != 4) {
            RTMP_Log(RTMP_LOGERROR, "%s, failed to read extended timestamp", __FUNCTION__);
            return false;
        }
        c.tsValue = AMF_DecodeInt32(ext);
    }
    if (c.pkt.m_nBodySize > 0 && c.pkt.m_body == nullptr) {
        if (c.pkt.m_nBodySize > kRtmpMaxBodySize ||
            r->m_pendingBytes + c.pkt.m_nBodySize > kRtmpMaxPendingBytes || !RTMPPacket_Alloc(&c.pkt, c.pkt.m_nBodySize)) {
            RTMP_Log(RTMP_LOGERROR, "%s, message of %u bytes refused", __FUNCTION__, c.pkt.m_nBodySize);
            RTMP_Close(r);
            return false;
        }
        r->m_pendingBytes += c.pkt.m_nBodySize;
    }
    if (c.pkt.m_body == nullptr) {
        // A message without body: nothing to hand out.
        *packet = c.pkt;
        return false;
    }
    uint32_t toRead = c.pkt.m_nBodySize - c.pkt.m_nBytesRead;
    uint32_t chunk = static_cast<uint32_t>(r->m_inChunkSize);
    if (toRead > chunk)
        toRead = chunk;
    uint32_t bodySize = c.pkt.m_nBodySize;
    // A failed read closes the connection, which frees the channel caches.
    if (ReadN(r, c.pkt.m_body + c.pkt.m_nBytesRead, static_cast<int>(toRead)) != static_cast<int>(toRead)) {
        RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet body. len: %lu", __FUNCTION__,
                 static_cast<unsigned long>(bodySize));
        return false;
    }
    c.pkt.m_nBytesRead += toRead;
    *packet = c.pkt;
    if (!RTMPPacket_IsReady(&c.pkt)) {
        packet->m_body = nullptr;   // the body stays with the cache until complete
        return true;
    }
    uint32_t ts = c.pkt.m_hasAbsTimestamp ? c.tsValue : c.lastAbs + c.tsValue;
    packet->m_nTimeStamp = ts;
    packet->m_hasAbsTimestamp = 1;
    c.lastAbs = ts;
    c.pkt.m_nTimeStamp = ts;
    r->m_pendingBytes -= c.pkt.m_nBodySize;
    c.pkt.m_body = nullptr;
    c.pkt.m_nBytesRead = 0;
    return true;
}

bool RTMP_SendPacket(RtmpConnection* r, RTMPPacket* packet, int queue)
{
    int fmt = packet->m_headerType;
    if (fmt > 3) {
        RTMP_Log(RTMP_LOGERROR, "sanity failed!! trying to send header of type: 0x%02x.", fmt);
        return false;
    }
    auto prevIt = r->m_vecChannelsOut.find(packet->m_nChannel);
    uint32_t last = 0;
    uint32_t lastDelta = 0;
    if (prevIt != r->m_vecChannelsOut.end() && fmt != RTMP_PACKET_SIZE_LARGE) {
        const RTMPPacket& prev = prevIt->second.pkt;
        last = prev.m_nTimeStamp;
        lastDelta = prevIt->second.tsValue;
        if (fmt == RTMP_PACKET_SIZE_MEDIUM && prev.m_nBodySize == packet->m_nBodySize &&
            prev.m_packetType == packet->m_packetType)
            fmt = RTMP_PACKET_SIZE_SMALL;
        // A receiver repeats the previous delta for a format-3 header, so it
        // is only used when the delta really is the same.
        if (fmt == RTMP_PACKET_SIZE_SMALL && packet->m_nTimeStamp - last == lastDelta &&
            prevIt->second.pkt.m_headerType != RTMP_PACKET_SIZE_LARGE)
            fmt = RTMP_PACKET_SIZE_MINIMUM;
    } else {
        fmt = RTMP_PACKET_SIZE_LARGE;
    }
    uint32_t t = fmt == RTMP_PACKET_SIZE_LARGE ? packet->m_nTimeStamp : packet->m_nTimeStamp - last;
    static const int kHeaderBytes[] = {11, 7, 3, 0};
    int hSize = kHeaderBytes[fmt] + 1;
    int cSize = 0;
    if (packet->m_nChannel > 319)
        cSize = 2;
    else if (packet->m_nChannel > 63)
        cSize = 1;
    bool ext = t >= 0xffffff && fmt != RTMP_PACKET_SIZE_MINIMUM;
    // A format-3 header repeats the extended timestamp of the header it follows.
    if (fmt == RTMP_PACKET_SIZE_MINIMUM && lastDelta >= 0xffffff)
        ext = true;
    hSize += cSize + (ext ? 4 : 0);

    std::vector<char> local;
    char* body = packet->m_body;
    char* header;
    if (body) {
        header = body - hSize;
    } else {
        local.resize(RTMP_MAX_HEADER_SIZE);
        header = local.data() + RTMP_MAX_HEADER_SIZE - hSize;
    }
    char* hptr = header;
    char c = static_cast<char>(fmt << 6);
    if (cSize == 0)
        c |= static_cast<char>(packet->m_nChannel);
    else if (cSize == 2)
        c |= 1;
    *hptr++ = c;
    if (cSize) {
        int tmp = packet->m_nChannel - 64;
        *hptr++ = static_cast<char>(tmp & 0xff);
        if (cSize == 2)
            *hptr++ = static_cast<char>(tmp >> 8);
    }
    char* hend = header + hSize;
    if (fmt <= RTMP_PACKET_SIZE_SMALL)
        hptr = AMF_EncodeInt24(hptr, hend, ext ? 0xffffff : static_cast<int>(t));
    if (fmt <= RTMP_PACKET_SIZE_MEDIUM) {
        hptr = AMF_EncodeInt24(hptr, hend, static_cast<int>(packet->m_nBodySize));
        *hptr++ = static_cast<char>(packet->m_packetType);
    }
    if (fmt == RTMP_PACKET_SIZE_LARGE) {
        uint32_t sid = static_cast<uint32_t>(packet->m_nInfoField2);
        for (int i = 0; i < 4; i++)
            *hptr++ = static_cast<char>((sid >> (8 * i)) & 0xff);
    }
    uint32_t extValue = fmt == RTMP_PACKET_SIZE_MINIMUM ? lastDelta : t;
    if (ext)
        hptr = AMF_EncodeInt32(hptr, hend, static_cast<int>(extValue));

    uint32_t nSize = packet->m_nBodySize;
    int chunkSize = r->m_outChunkSize;
    bool ok;
    if (nSize <= static_cast<uint32_t>(chunkSize)) {
        ok = WriteN(r, header, hSize + static_cast<int>(nSize));
    } else {
        // Continuation chunks carry a format-3 basic header (and the extended
        // timestamp); the whole message goes out in one write.
        std::vector<char> out;
        out.reserve(hSize + nSize + (nSize / chunkSize + 1) * (3 + 4));
        out.insert(out.end(), header, header + hSize);
        uint32_t off = 0;
        while (off < nSize) {
            if (off) {
                out.push_back(static_cast<char>(0xc0 | (cSize == 0 ? packet->m_nChannel : cSize == 2 ? 1 : 0)));
                if (cSize) {
                    int tmp = packet->m_nChannel - 64;
                    out.push_back(static_cast<char>(tmp & 0xff));
                    if (cSize == 2)
                        out.push_back(static_cast<char>(tmp >> 8));
                }
                if (ext) {
                    char e[4];
                    AMF_EncodeInt32(e, e + 4, static_cast<int>(extValue));
                    out.insert(out.end(), e, e + 4);
                }
            }
            uint32_t n = nSize - off < static_cast<uint32_t>(chunkSize) ? nSize - off : static_cast<uint32_t>(chunkSize);
            out.insert(out.end(), body + off, body + off + n);
            off += n;
        }
        ok = WriteN(r, out.data(), static_cast<int>(out.size()));
    }
    if (!ok)
        return false;
    if (packet->m_packetType == RTMP_PACKET_TYPE_INVOKE && queue && body && nSize > 3 && body[0] == AMF_STRING) {
        AVal method;
        AMF_DecodeString(body + 1, &method);
        if (3 + method.av_len + 9 <= static_cast<int>(nSize) && body[3 + method.av_len] == AMF_NUMBER) {
            int txn = AMF_NumberToInt(AMF_DecodeNumber(body + 4 + method.av_len));
            RTMP_Log(RTMP_LOGDEBUG, "Invoking %.*s", method.av_len, method.av_val);
            if (!(r->m_numCalls & 0x0f)) {
                void* grown = realloc(r->m_methodCalls, (r->m_numCalls + 16) * sizeof(RTMP_METHOD));
                if (!grown)
                    return false;
                r->m_methodCalls = static_cast<RTMP_METHOD*>(grown);
            }
            RTMP_METHOD& m = r->m_methodCalls[r->m_numCalls];
            m.name.av_val = DupAVal(&method);
            m.name.av_len = m.name.av_val ? method.av_len : 0;
            m.num = txn;
            r->m_numCalls++;
        }
    }
    RtmpChannelState& st = r->m_vecChannelsOut[packet->m_nChannel];
    st.pkt = *packet;
    st.pkt.m_body = nullptr;
    st.pkt.m_headerType = static_cast<uint8_t>(fmt);
    st.tsValue = fmt == RTMP_PACKET_SIZE_MINIMUM ? lastDelta : t;
    return true;
}

bool SendBytesReceived(RtmpConnection* r)
{
    char pbuf[256];
    RTMPPacket packet = {};
    packet.m_nChannel = 0x02;
    packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
    packet.m_packetType = RTMP_PACKET_TYPE_BYTES_READ_REPORT;
    packet.m_body = pbuf + RTMP_MAX_HEADER_SIZE;
    packet.m_nBodySize = 4;
    AMF_EncodeInt32(packet.m_body, pbuf + sizeof(pbuf), static_cast<int>(r->m_nBytesIn & 0xffffffff));
    r->m_nBytesInSent = r->m_nBytesIn;
    return RTMP_SendPacket(r, &packet, 0);
}

void RTMP_FreeMethodCalls(RtmpConnection* r)
{
    for (int i = 0; i < r->m_numCalls; i++)
        free(r->m_methodCalls[i].name.av_val);
    free(r->m_methodCalls);
    r->m_methodCalls = nullptr;
    r->m_numCalls = 0;
}

void CloseInternal(RtmpConnection* r, bool keepLink)
{
    if (RTMP_IsConnected(r))
        RTMP_Stop(r);
    CloseSocket(r);
    r->m_stream_id = -1;
    r->m_sb.sb_size = 0;
    r->m_sb.sb_start = r->m_sb.sb_buf;
    r->m_sb.sb_timedout = false;
    r->m_inChunkSize = 128;
    r->m_outChunkSize = 4096;
    r->m_nBWCheckCounter = 0;
    r->m_nBytesIn = 0;
    r->m_nBytesInSent = 0;
    r->m_bSendCounter = false;
    r->m_numInvokes = 0;
    r->m_mediaChannel = 0;
    FreeChannels(r);
    RTMP_FreeMethodCalls(r);
    FreeTunnel(r);
    r->m_bPlaying = false;
    if (!keepLink)
        ClearLink(&r->Link);
}

void RTMP_Close(RtmpConnection* r)
{
    if (r)
        CloseInternal(r, false);
}

} // namespace ruvedor
