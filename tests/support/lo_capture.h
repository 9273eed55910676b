// Captures of the loopback interface for tests that check what went on the
// wire: dumpcap on lo as a child, and a marker datagram that tells when the
// capture has really started.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/pcap_io.h"

extern char** environ;

namespace wexo::test {

// dumpcap on lo as a child, stopped by its pid.
class LoCapture {
public:
    LoCapture(const std::string& file, const std::string& filter, const std::string& log) : log_(log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {"dumpcap", "-i", "lo", "-P", "-f", filter, "-w", file};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "dumpcap", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LoCapture() { stop(); }
    LoCapture(const LoCapture&) = delete;
    LoCapture& operator=(const LoCapture&) = delete;
    // True once dumpcap says it captures; false when it ended or said nothing.
    bool started()
    {
        if (pid_ <= 0)
            return false;
        return waitFor(
                   [&] {
                       int status = 0;
                       if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                           pid_ = -1;
                           return true;
                       }
                       return readFile(log_).find("Capturing on") != std::string::npos;
                   },
                   10000) &&
               pid_ > 0;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string log() const { return readFile(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
};

// Sends `mark` to the port until the capture file holds it: dumpcap says
// it captures before it does, and writes the file in batches.
inline bool markCaptured(const std::string& file, uint16_t port, const std::string& mark)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool seen = waitFor(
        [&] {
            // One mark each 20 ms; reading the file is the slow part.
            if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(20))
                return false;
            last = std::chrono::steady_clock::now();
            sendto(s, mark.data(), mark.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::vector<wexo::tools::UdpDatagram> datagrams;
            std::string error;
            if (!wexo::tools::readPcap(file, datagrams, error))
                return false;
            for (const auto& d : datagrams)
                if (d.dstPort == port && std::string(d.data.begin(), d.data.end()) == mark)
                    return true;
            return false;
        },
        15000);
    close(s);
    return seen;
}

} // namespace wexo::test
