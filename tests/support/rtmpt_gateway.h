// A scripted RTMPT server for the RTMP client's tests: an HTTP tunnelling
// front on loopback for an RTMP server reached over TCP (the in-process
// scripted server or nginx). "POST /open/1" starts a session with its own
// connection to the back end and answers the session id; "send" writes the
// body to the back end; "send" and "idle" answer a polling byte and what the
// back end has sent since ("idle" waits up to a short time for bytes);
// "close" ends the session. Every request is recorded as it came, so tests
// can check the header lines, the commands and their counters. An answer
// carries at most maxAnswer bytes, so long streams span many answers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexo::test {

class RtmptGateway {
public:
    struct Request {
        std::string head;      // request line and headers, up to and with the blank line
        std::string command;   // open, send, idle, close (or what came)
        std::string session;   // the id in the path ("" for open)
        int counter = -1;      // the number at the end of the path
        size_t bodySize = 0;
        size_t contentLength = 0;
    };

    // Listens on 127.0.0.1:port (or [::1]:port with ipv6) and tunnels to the
    // RTMP server at backendHost:backendPort.
    RtmptGateway(uint16_t port, const std::string& backendHost, uint16_t backendPort, bool ipv6 = false,
                 size_t maxAnswer = 32768);
    ~RtmptGateway();
    RtmptGateway(const RtmptGateway&) = delete;
    RtmptGateway& operator=(const RtmptGateway&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    std::vector<Request> Requests();
    // Sessions opened so far, and bytes tunnelled each way.
    int Sessions() const { return sessions_.load(); }
    uint64_t BytesToBackend() const { return toBackend_.load(); }
    uint64_t BytesFromBackend() const { return fromBackend_.load(); }

private:
    struct Session {
        int fd = -1;
        std::mutex mutex;
        std::condition_variable cv;
        std::string pending;   // bytes from the back end not yet answered
        bool eof = false;
        std::thread reader;
    };

    void Accept();
    void Serve(int fd);
    bool Answer(int fd, int status, const std::string& body);
    std::shared_ptr<Session> Open();

    int listenFd_ = -1;
    std::string backendHost_;
    uint16_t backendPort_;
    size_t maxAnswer_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, std::shared_ptr<Session>> byId_;
    std::vector<std::thread> servers_;
    std::vector<int> clientFds_;
    std::atomic<int> sessions_{0};
    std::atomic<uint64_t> toBackend_{0};
    std::atomic<uint64_t> fromBackend_{0};
};

} // namespace wexo::test
