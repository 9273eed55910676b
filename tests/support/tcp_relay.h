// A TCP relay on 127.0.0.1 for one connection to a server on loopback, which
// records both directions in order: the wire of a session with a real peer
// (nginx), for a capture that tshark dissects.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wexo::test {

class TcpRelay {
public:
    TcpRelay(uint16_t port, uint16_t backendPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    // Every byte of the connection in order: (from the client, bytes) runs.
    std::vector<std::pair<bool, std::string>> Wire();
    // The runs as "C <length>\n<bytes>" and "S <length>\n<bytes>", the input
    // of tests/modules/media_file/rtmp/wire2pcap.py.
    std::string WireText();
    // Waits (with a deadline) until both directions of the connection ended.
    bool WaitClosed(int timeoutMs = 5000);

private:
    void Run();
    void Pump(int from, int to, bool fromClient);

    int listenFd_ = -1;
    uint16_t backendPort_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> clientFd_{-1};
    std::atomic<int> backendFd_{-1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<bool, std::string>> wire_;
};

} // namespace wexo::test
