// A table of cases, each run in a process of its own: this test executable
// started again with a filter naming the child test and the case's name in
// WEXO_CHILD_CASE. A case passes when its child exits 0 within the deadline:
// its own checks held, and nothing (a crash, a sanitizer report, an abort)
// ended it. Used by the abuse tests of the C APIs, where one case's crash or
// corrupted state must neither hide nor cause another's.
//
//   const std::vector<ChildCase> &cases();        // the table, same in both
//   TEST(Abuse, Cases) { runChildCases("Abuse.Child", cases()); }
//   TEST(Abuse, Child) { runChildCase(cases()); }  // skipped in the parent
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace wexo::test {

struct ChildCase {
    std::string name;
    // Runs in the child; its EXPECTs decide the child's exit status.
    std::function<void()> run;
};

// Runs f(0) ... f(7) on eight threads at once and joins them: the tables'
// cases of calls from several threads.
inline void onEightThreads(const std::function<void(int)> &f)
{
    std::vector<std::thread> t;
    for (int i = 0; i < 8; i++)
        t.emplace_back(f, i);
    for (std::thread &x : t)
        x.join();
}

inline const char *childCaseName()
{
    return std::getenv("WEXO_CHILD_CASE");
}

// The child's side: runs the case WEXO_CHILD_CASE names (skipped when unset).
inline void runChildCase(const std::vector<ChildCase> &cases)
{
    const char *name = childCaseName();
    if (!name)
        GTEST_SKIP() << "runs as a child of the case table";
    for (const ChildCase &c : cases)
        if (c.name == name) {
            SCOPED_TRACE(c.name);
            c.run();
            return;
        }
    ADD_FAILURE() << "no case " << name;
}

// The parent's side: every case in a child running `childTest`, up to
// `parallel` at a time, each within `deadline`.
inline void runChildCases(const std::string &childTest, const std::vector<ChildCase> &cases, int parallel = 4,
                          std::chrono::seconds deadline = std::chrono::seconds(60))
{
    if (childCaseName())
        GTEST_SKIP() << "a child";
    struct Running {
        pid_t pid;
        size_t index;
        std::chrono::steady_clock::time_point end;
    };
    std::vector<Running> running;
    const std::string filter = "--gtest_filter=" + childTest;
    auto start = [&](size_t i) {
        std::vector<std::string> env;
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "WEXO_CHILD_CASE=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("WEXO_CHILD_CASE=" + cases[i].name);
        std::vector<char *> envp;
        for (std::string &v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", brief = "--gtest_brief=1";
        char *argv[] = {self.data(), const_cast<char *>(filter.c_str()), brief.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The children's output only matters when they fail: it goes to
        // the parent's error stream, which the test log keeps.
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            ADD_FAILURE() << cases[i].name << ": cannot start a child: " << std::strerror(rc);
            return;
        }
        running.push_back({pid, i, std::chrono::steady_clock::now() + deadline});
    };
    size_t next = 0;
    while (next < cases.size() || !running.empty()) {
        while (next < cases.size() && running.size() < size_t(parallel))
            start(next++);
        bool reaped = false;
        for (size_t k = 0; k < running.size();) {
            int status = 0;
            const pid_t r = waitpid(running[k].pid, &status, WNOHANG);
            const std::string &name = cases[running[k].index].name;
            if (r == running[k].pid) {
                if (WIFSIGNALED(status))
                    ADD_FAILURE() << name << ": ended by signal " << WTERMSIG(status);
                else if (WEXITSTATUS(status) != 0)
                    ADD_FAILURE() << name << ": exit status " << WEXITSTATUS(status);
                running.erase(running.begin() + long(k));
                reaped = true;
                continue;
            }
            if (std::chrono::steady_clock::now() > running[k].end) {
                kill(running[k].pid, SIGKILL);
                waitpid(running[k].pid, &status, 0);
                ADD_FAILURE() << name << ": no answer within " << deadline.count() << " s (a hang)";
                running.erase(running.begin() + long(k));
                reaped = true;
                continue;
            }
            k++;
        }
        if (!reaped && !running.empty()) {
            // Wait for the first child to change state, up to a short while,
            // so that deadlines are still looked at.
            struct timespec ts = {0, 2000000};
            nanosleep(&ts, nullptr);
        }
    }
}

} // namespace wexo::test
