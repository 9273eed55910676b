// A scripted RTMP server on loopback for the client's tests. It does the
// plain handshake, reads chunks with its own parser (not the client's),
// records every message the client sends and answers commands through a
// script. Its replies go out with the server's chunk size (128 unless set).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wexo::test {

struct RtmpMsg {
    int type = 0;
    int csid = 0;
    int firstFmt = 0;      // format of the first chunk
    uint32_t streamId = 0;
    uint32_t ts = 0;       // absolute
    std::string body;
    std::vector<size_t> chunkSizes;   // body bytes per chunk
    std::string command;   // type 20: the command name
    double txn = 0;
};

// Minimal AMF0 writer for the server's replies.
struct Amf0 {
    std::string out;
    Amf0& str(const std::string& s);
    Amf0& num(double d);
    Amf0& boolean(bool b);
    Amf0& null();
    Amf0& beginObject();
    Amf0& key(const std::string& k);
    Amf0& endObject();
};

class RtmpScriptServer {
public:
    using Script = std::function<void(RtmpScriptServer&, const RtmpMsg&)>;

    // Listens on 127.0.0.1:port; serves up to `connections` clients one after
    // the other. The default script accepts connect, createStream (id 1),
    // publish and play.
    explicit RtmpScriptServer(uint16_t port, Script script = {}, int connections = 1);
    ~RtmpScriptServer();

    static void DefaultScript(RtmpScriptServer& s, const RtmpMsg& m);

    void Send(int type, int csid, uint32_t streamId, uint32_t ts, const std::string& body);
    void SendRaw(const std::string& bytes);
    void Invoke(const std::string& body) { Send(20, 3, 0, 0, body); }
    void OnStatus(const std::string& code, uint32_t streamId = 1);
    void Result(double txn, double value = -1);
    void SetOutChunkSize(int size);
    void CloseClient();

    // Waits (with a deadline) until pred holds over the recorded messages.
    bool WaitFor(const std::function<bool(const std::vector<RtmpMsg>&)>& pred, int timeoutMs = 5000);
    std::vector<RtmpMsg> Messages();
    std::vector<std::string> Commands();
    uint64_t BytesReceived() const { return bytesIn_.load(); }
    int Accepted() const { return accepted_.load(); }
    int Closed() const { return closed_.load(); }
    // Acts as a SOCKS4 proxy in front of itself: the request is kept, answered
    // with `socksReply` (0x5A grants), and RTMP follows on the same connection.
    void ExpectSocks(uint8_t socksReply) { socksReply_ = socksReply; }
    std::string SocksRequest();
    // Every byte of the connection in order: (from the client, bytes) runs.
    std::vector<std::pair<bool, std::string>> Wire();
    bool HandshakeOk() const { return handshakeOk_.load(); }

private:
    void Run(int connections);
    bool ReadExact(int fd, char* buf, size_t n);
    void Serve(int fd);

    int listenFd_ = -1;
    std::atomic<int> clientFd_{-1};
    Script script_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<RtmpMsg> messages_;
    std::atomic<uint64_t> bytesIn_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> socksReply_{-1};
    std::string socksRequest_;
    std::vector<std::pair<bool, std::string>> wire_;
    void Record(bool fromClient, const char* data, size_t n);
    std::atomic<bool> handshakeOk_{false};
    std::atomic<bool> stop_{false};
    int outChunk_ = 128;
    std::mutex sendMutex_;
};

} // namespace wexo::test
