// What a function returns in forked children of the test process: each child starts from the
// parent's memory as it stands (the same random state, the same fake clock), runs the function,
// writes its text to a pipe and ends with _exit. For checks that two processes that began alike
// still differ (random ids). A child that writes nothing within the deadline is killed and gives
// an empty text.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wexo::test {

inline std::vector<std::string> forkedOutputs(int children, const std::function<std::string()>& f, int deadlineMs = 10000)
{
    std::vector<std::string> out;
    for (int i = 0; i < children; ++i) {
        int fd[2];
        if (pipe(fd) != 0) {
            out.emplace_back();
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            const std::string s = f();
            size_t off = 0;
            while (off < s.size()) {
                const ssize_t n = write(fd[1], s.data() + off, s.size() - off);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fd[1]);
        std::string got;
        if (pid > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
            char buf[256];
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
                pollfd p{fd[0], POLLIN, 0};
                if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                    kill(pid, SIGKILL);
                    got.clear();
                    break;
                }
                const ssize_t n = read(fd[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
            int status = 0;
            waitpid(pid, &status, 0);
        }
        close(fd[0]);
        out.push_back(got);
    }
    return out;
}

} // namespace wexo::test
