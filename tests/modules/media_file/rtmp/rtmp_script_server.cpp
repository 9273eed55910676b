// wexo:sanitize
#include "tests/modules/media_file/rtmp/rtmp_script_server.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

namespace wexo::test {

namespace {

// Plays the server side of RTMP on a thread of its own. Run accepts clients one after another, and
// Serve does the handshake, joins chunks into messages, records them and hands them to the script.
// The script runs on that same thread, so its replies leave before the next chunk is read.
// ReadExact and SendRaw are the two ways bytes pass, and both feed the wire record. mutex_ guards
// the recorded messages, wire runs and proxy request, while sendMutex_ guards the outgoing chunk
// size.
uint32_t Be(const std::string& s, size_t pos, int n)
{
    uint32_t v = 0;
    // Bytes 01 2c give 1, then 0x100 | 0x2c = 300. The cast to uint8_t keeps bytes from 0x80 up
    // from being sign-extended over the upper bits.
    for (int i = 0; i < n; i++)
        v = (v << 8) | static_cast<uint8_t>(s[pos + i]);
    return v;
}

// Fills from the last byte backwards: 300 in two bytes becomes 01 2c. Bits that don't fit into n
// bytes are dropped.
std::string BeBytes(uint32_t v, int n)
{
    std::string s(n, '\0');
    for (int i = n - 1; i >= 0; i--) {
        s[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
    return s;
}

} // namespace

Amf0& Amf0::str(const std::string& s)
{
    out += '\x02';
    // The length field has two bytes, so s can hold at most 65535 bytes here.
    out += BeBytes(static_cast<uint32_t>(s.size()), 2);
    out += s;
    return *this;
}

Amf0& Amf0::num(double d)
{
    out += '\x00';
    uint64_t bits;
    // Copying the bits and shifting them out from the top gives network order whatever the host's
    // byte order: 1.0 becomes 3f f0 and six zero bytes.
    memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; i--)
        out += static_cast<char>((bits >> (8 * i)) & 0xff);
    return *this;
}

Amf0& Amf0::boolean(bool b)
{
    out += '\x01';
    out += b ? '\x01' : '\x00';
    return *this;
}

Amf0& Amf0::null()
{
    out += '\x05';
    return *this;
}

Amf0& Amf0::beginObject()
{
    out += '\x03';
    return *this;
}

// A key is a bare length and name without a type marker; the value has to be appended right after
// it.
Amf0& Amf0::key(const std::string& k)
{
    out += BeBytes(static_cast<uint32_t>(k.size()), 2);
    out += k;
    return *this;
}

Amf0& Amf0::endObject()
{
    // An empty key (length 0) and the end marker 9. The explicit length is needed because the
    // literal starts with a zero byte.
    out += std::string("\x00\x00\x09", 3);
    return *this;
}

RtmpScriptServer::RtmpScriptServer(uint16_t port, Script script, int connections)
    : script_(script ? std::move(script) : Script(DefaultScript))
{
    listenFd_ = wexo::test::listenLoopbackTcp(port, 4);
    if (listenFd_ < 0)
        return;
    // Started in the body rather than the initializer list, because thread_ is declared before the
    // mutex and other members that Run uses.
    thread_ = std::thread([this, connections] { Run(connections); });
}

// The order matters: stop_ ends the loops, the shutdowns wake a blocked recv or poll, and the
// listening socket is closed after the join so that the thread doesn't poll a reused descriptor.
RtmpScriptServer::~RtmpScriptServer()
{
    stop_ = true;
    CloseClient();
    if (listenFd_ >= 0)
        shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

// Only shuts the socket down; Run owns the descriptor and closes it once Serve has returned. That
// lets a script call this from inside Serve.
void RtmpScriptServer::CloseClient()
{
    int fd = clientFd_.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void RtmpScriptServer::Run(int connections)
{
    for (int i = 0; i < connections && !stop_; i++) {
        pollfd p = {listenFd_, POLLIN, 0};
        int rc = 0;
        // Polling in 50 ms steps lets the thread notice stop_ while no client comes.
        while (!stop_ && (rc = poll(&p, 1, 50)) == 0) {
        }
        if (stop_ || rc < 0)
            return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        accepted_++;
        {
            std::lock_guard<std::mutex> lock(sendMutex_);
            // The chunk size belongs to one connection, so a new client starts again at the
            // protocol's default of 128.
            outChunk_ = 128;
        }
        // Has to be set before Serve, since SendRaw takes its descriptor from here.
        clientFd_ = fd;
        Serve(fd);
        // Cleared before the close, so that later sends find -1 and not a number the system may
        // hand out again.
        clientFd_ = -1;
        close(fd);
        closed_++;
    }
}

// False on end of stream, error or shutdown; bytes that came before that are still counted and
// recorded. With n = 0 it succeeds at once, as for format 3 headers.
bool RtmpScriptServer::ReadExact(int fd, char* buf, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(fd, buf, n, 0);
        if (r <= 0)
            return false;
        bytesIn_ += static_cast<uint64_t>(r);
        Record(true, buf, static_cast<size_t>(r));
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Neighbouring pieces of one direction join into one run, so a run ends where the direction
// changes, not where a recv or send did.
void RtmpScriptServer::Record(bool fromClient, const char* data, size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (wire_.empty() || wire_.back().first != fromClient)
        wire_.emplace_back(fromClient, std::string());
    wire_.back().second.append(data, n);
}

std::vector<std::pair<bool, std::string>> RtmpScriptServer::Wire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wire_;
}

std::string RtmpScriptServer::SocksRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return socksRequest_;
}

void RtmpScriptServer::Serve(int fd)
{
    int socks = socksReply_.load();
    if (socks >= 0) {
        // Eight fixed bytes of a SOCKS4 request and the zero that ends an empty user id.
        std::string req(9, '\0');
        if (!ReadExact(fd, req.data(), req.size()))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            socksRequest_ = req;
        }
        SendRaw(std::string{0, static_cast<char>(socks), 0, 0, 0, 0, 0, 0});
        if (socks != 0x5a)
            return;
    }
    std::string c1(1537, '\0');
    if (!ReadExact(fd, c1.data(), c1.size()) || c1[0] != 3)
        return;
    // S0, S1 and S2 in one go: version 3, 1536 bytes of 5, and the client's C1 echoed. The client
    // must echo the fives as its C2; a mismatch only clears the flag, and the session goes on.
    std::string s = std::string(1, '\x03') + std::string(1536, '\x05') + c1.substr(1);
    SendRaw(s);
    std::string c2(1536, '\0');
    if (!ReadExact(fd, c2.data(), c2.size()))
        return;
    handshakeOk_ = c2 == std::string(1536, '\x05');

    // Header state kept per chunk stream between messages, because formats 1 to 3 leave out fields
    // that then carry over from the previous chunk.
    struct Chan {
        RtmpMsg msg;
        uint32_t lastTs = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        int type = 0;
        uint32_t sid = 0;
        bool ext = false;
        bool inProgress = false;
    };
    std::map<int, Chan> chans;
    uint32_t inChunk = 128;
    for (;;) {
        char b;
        if (!ReadExact(fd, &b, 1))
            return;
        int fmt = (static_cast<uint8_t>(b) >> 6) & 3;
        int csid = b & 0x3f;
        if (csid == 0) {
            char x;
            if (!ReadExact(fd, &x, 1))
                return;
            csid = 64 + static_cast<uint8_t>(x);
        } else if (csid == 1) {
            char x[2];
            if (!ReadExact(fd, x, 2))
                return;
            // The low byte comes first: 50 01 gives 64 + 80 + 256 = 400.
            csid = 64 + static_cast<uint8_t>(x[0]) + 256 * static_cast<uint8_t>(x[1]);
        }
        Chan& c = chans[csid];
        static const int kLen[] = {11, 7, 3, 0};
        std::string h(kLen[fmt], '\0');
        if (!ReadExact(fd, h.data(), h.size()))
            return;
        uint32_t tsField = 0;
        if (fmt <= 2) {
            tsField = Be(h, 0, 3);
            c.ext = tsField == 0xffffff;
        }
        if (fmt <= 1) {
            c.length = Be(h, 3, 3);
            c.type = static_cast<uint8_t>(h[6]);
        }
        if (fmt == 0)
            c.sid = static_cast<uint8_t>(h[7]) | (static_cast<uint8_t>(h[8]) << 8) | (static_cast<uint8_t>(h[9]) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(h[10])) << 24);
        // A format 3 chunk repeats the extended field if the stream's last full timestamp field
        // was 0xffffff, so it must be read even though its value is dropped.
        if (c.ext) {
            std::string e(4, '\0');
            if (!ReadExact(fd, e.data(), 4))
                return;
            if (fmt <= 2)
                tsField = Be(e, 0, 4);
        }
        // Only a message's first chunk sets the timestamp; continuation chunks just add body
        // bytes. Format 0 at 100, format 2 with delta 40 and then format 3 give 100, 140 and 180.
        if (!c.inProgress) {
            c.msg = RtmpMsg();
            c.msg.firstFmt = fmt;
            c.msg.csid = csid;
            c.msg.type = c.type;
            c.msg.streamId = c.sid;
            if (fmt == 0)
                c.msg.ts = tsField, c.delta = tsField;
            else if (fmt == 3)
                c.msg.ts = c.lastTs + c.delta;
            else
                c.msg.ts = c.lastTs + tsField, c.delta = tsField;
            c.lastTs = c.msg.ts;
            c.inProgress = true;
        }
        uint32_t left = c.length - static_cast<uint32_t>(c.msg.body.size());
        uint32_t n = left < inChunk ? left : inChunk;
        std::string part(n, '\0');
        if (n && !ReadExact(fd, part.data(), n))
            return;
        c.msg.body += part;
        c.msg.chunkSizes.push_back(n);
        if (c.msg.body.size() < c.length)
            continue;
        c.inProgress = false;
        RtmpMsg m = c.msg;
        // The new size holds from the next chunk on.
        if (m.type == 1 && m.body.size() >= 4)
            inChunk = Be(m.body, 0, 4);
        // An AMF0 string, then a number marker and eight bytes. For "connect" (7 characters) the
        // marker is at 10 and the number starts at 11. A body of another shape keeps an empty
        // command or txn 0.
        if (m.type == 20 && m.body.size() > 3 && m.body[0] == 2) {
            uint32_t len = Be(m.body, 1, 2);
            m.command = m.body.substr(3, len);
            if (m.body.size() >= 3 + len + 9 && m.body[3 + len] == 0) {
                uint64_t bits = 0;
                for (int i = 0; i < 8; i++)
                    bits = (bits << 8) | static_cast<uint8_t>(m.body[4 + len + i]);
                memcpy(&m.txn, &bits, 8);
            }
        }
        {
            // Recorded before the script runs and unlocked again by then, so the script can call
            // Messages and finds m in it.
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(m);
        }
        cv_.notify_all();
        script_(*this, m);
    }
}

// Repeats after partial sends and gives up silently when the peer is gone; MSG_NOSIGNAL keeps that
// from raising SIGPIPE.
void RtmpScriptServer::SendRaw(const std::string& bytes)
{
    int fd = clientFd_.load();
    size_t off = 0;
    while (fd >= 0 && off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        Record(false, bytes.data() + off, static_cast<size_t>(n));
        off += static_cast<size_t>(n);
    }
}

// The announcement goes out under the old size, and the new one applies from the next Send. size
// must be above 0, since Send advances by it.
void RtmpScriptServer::SetOutChunkSize(int size)
{
    Send(1, 2, 0, 0, BeBytes(static_cast<uint32_t>(size), 4));
    std::lock_guard<std::mutex> lock(sendMutex_);
    outChunk_ = size;
}

// The first chunk has a full format 0 header and the rest format 3. csid goes into a single byte,
// so it must lie in 2..63.
void RtmpScriptServer::Send(int type, int csid, uint32_t streamId, uint32_t ts, const std::string& body)
{
    std::string out;
    int chunk;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        chunk = outChunk_;
    }
    bool ext = ts >= 0xffffff;
    out += static_cast<char>(csid);
    out += BeBytes(ext ? 0xffffff : ts, 3);
    out += BeBytes(static_cast<uint32_t>(body.size()), 3);
    out += static_cast<char>(type);
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((streamId >> (8 * i)) & 0xff);
    if (ext)
        out += BeBytes(ts, 4);
    // The off == 0 test lets an empty body still send its header.
    for (size_t off = 0; off < body.size() || off == 0; off += static_cast<size_t>(chunk)) {
        if (off) {
            out += static_cast<char>(0xc0 | csid);
            if (ext)
                out += BeBytes(ts, 4);
        }
        out += body.substr(off, static_cast<size_t>(chunk));
        if (body.empty())
            break;
    }
    SendRaw(out);
}

void RtmpScriptServer::OnStatus(const std::string& code, uint32_t streamId)
{
    Amf0 a;
    a.str("onStatus").num(0).null().beginObject().key("level").str("status").key("code").str(code).endObject();
    Send(20, 5, streamId, 0, a.out);
}

// A negative value is left out of the reply.
void RtmpScriptServer::Result(double txn, double value)
{
    Amf0 a;
    a.str("_result").num(txn).null();
    if (value >= 0)
        a.num(value);
    Invoke(a.out);
}

// Commands not named here, such as releaseStream, get no answer.
void RtmpScriptServer::DefaultScript(RtmpScriptServer& s, const RtmpMsg& m)
{
    if (m.command == "connect") {
        Amf0 a;
        a.str("_result").num(m.txn).beginObject().key("fmsVer").str("FMS/3,0,1,123").endObject();
        a.beginObject().key("level").str("status").key("code").str("NetConnection.Connect.Success").endObject();
        s.Invoke(a.out);
    } else if (m.command == "createStream") {
        s.Result(m.txn, 1);
    } else if (m.command == "publish") {
        s.OnStatus("NetStream.Publish.Start");
    } else if (m.command == "play") {
        s.OnStatus("NetStream.Play.Start");
    }
}

// pred runs with mutex_ held, so it must use its argument and not call Messages or Commands, which
// would lock again. False means that the deadline passed first.
bool RtmpScriptServer::WaitFor(const std::function<bool(const std::vector<RtmpMsg>&)>& pred, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(messages_); });
}

std::vector<RtmpMsg> RtmpScriptServer::Messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> RtmpScriptServer::Commands()
{
    std::vector<std::string> out;
    for (const RtmpMsg& m : Messages()) {
        if (m.type == 20)
            out.push_back(m.command);
    }
    return out;
}

} // namespace wexo::test
