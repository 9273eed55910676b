// coturn as the STUN server of P2P tests: `turnserver --stun-only` on hosts of the test's own
// loopback block (STUN's port 3478 is fixed, so each test takes a block of its own).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Router/P2pMessage.h"
#include "tests/support/test_support.h"

// POSIX has a program declare this itself; posix_spawnp gets it below so that turnserver runs with
// the test's own environment.
extern char** environ;

namespace p2ptest {

using namespace Common;

// turnserver --stun-only on the given hosts, stopped with the test.
class Coturn {
public:
    // Returns as soon as the child is spawned, which says nothing about its sockets being open
    // yet. A failed spawn shows only as pid -1.
    explicit Coturn(const std::vector<std::string>& hosts) : dir()
    {
        std::vector<std::string> args = {"turnserver", "-n", "--stun-only"};
        for (const std::string& h : hosts) args.insert(args.end(), {"-L", h});
        args.insert(args.end(), {"--listening-port", "3478", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                                 "--relay-threads", "1", "--log-file", "stdout", "--simple-log", "--db",
                                 dir.file("turn.db"), "--pidfile", dir.file("turn.pid")});
        // argv points into the strings of args, so args must be complete by now: another insert
        // could move the strings and leave dangling pointers.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string log = dir.file("turn.log");
        // The child applies these in order: stdout goes to the log first, then stderr is made a
        // copy of it. Swapped, stderr would stay on the test's own output.
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawnp(&pid, "turnserver", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Coturn()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            // Reaps without blocking for up to 5 s, then kills. The child is gone before dir is
            // destroyed, as members go only after this body.
            if (!wexo::test::waitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 5000)) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
    }
    // True once the server answers a binding request on host:3478.
    static bool answers(const std::string& host)
    {
        sockaddr_storage to{};
        socklen_t toLen = sizeof(sockaddr_in);
        auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
        auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
        // inet_pton returns 1 only for a valid address of the family asked for, so the text itself
        // picks IPv4 or IPv6, and a host name gives false.
        if (inet_pton(AF_INET, host.c_str(), &to4->sin_addr) == 1) {
            to4->sin_family = AF_INET;
            to4->sin_port = htons(3478);
        } else if (inet_pton(AF_INET6, host.c_str(), &to6->sin6_addr) == 1) {
            to6->sin6_family = AF_INET6;
            to6->sin6_port = htons(3478);
            toLen = sizeof(sockaddr_in6);
        } else {
            return false;
        }
        int fd = socket(to.ss_family, SOCK_DGRAM, 0);
        unsigned char tid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, req[kStunRequestSize], buf[512];
        stunBindingRequest(req, tid);
        bool ok = wexo::test::waitFor(
            [&] {
                // Sent anew on each attempt, since a datagram that arrives before the server
                // listens is lost.
                sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), toLen);
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) return false;
                String h;
                int port = 0;
                ssize_t n = recv(fd, buf, sizeof(buf), 0);
                return n > 0 && stunReadBindingResponse(buf, static_cast<int>(n), tid, h, port);
            },
            10000);
        ::close(fd);
        return ok;
    }
    wexo::test::TempDir dir;
    pid_t pid = -1;
};

// This test's own loopback block, with coturn on its hosts .2 and .3.
struct StunBlock {
    StunBlock() : block(wexo::test::freeLoopbackBlock(3478)), turn({block + ".2", block + ".3"}) {}
    bool ready() const
    {
        // Stops at the first failure, so an empty block or a failed spawn costs no waiting;
        // otherwise each host may take up to 10 s.
        return !block.empty() && turn.pid > 0 && Coturn::answers(block + ".2") && Coturn::answers(block + ".3");
    }
    // Must stay declared before turn, whose initializer reads it: members are initialized in order
    // of declaration.
    std::string block;
    Coturn turn;
};


} // namespace p2ptest
