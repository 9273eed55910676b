// The abort callback as the cloud client's watchdog listener: a stalled run thread of the login
// client's application makes the watchdog call the app back with "Common". Real time (the
// watchdog's own 10 s check pass and its 15 s block floor), in a child process of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Common/CommonI/ApplicationI.h"
#include "arc/Client/arc_ac.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/ziz_cli_svc.h"

extern char **environ;

namespace ziz_cli_watchdog_test {

using namespace wexo::test;
using namespace ziz_cli_fixture;

std::atomic<int> g_common{0}, g_other{0};

long onAbort(void *user, const char *text)
{
    (std::string(text ? text : "") == "Common" && user == &g_common ? g_common : g_other)++;
    return 1; // the process goes on
}

// Blocks the thread that ticks the login client.
class Stall : public Client::ClientScheduler {
public:
    void onSchd() override
    {
        for (;;)
            usleep(100000);
    }
};

class ZizCliWatchdog : public ZizCli {};

// The child half, run in a process of its own (WEXO_ZIZ_WATCHDOG_CHILD set); otherwise nothing.
TEST_F(ZizCliWatchdog, ChildStallsTheClient)
{
    if (!getenv("WEXO_ZIZ_WATCHDOG_CHILD"))
        return;
    startProvisioned();
    login();
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c)
        _exit(5);
    if (Ziz_CliCbSetAbort(onAbort, &g_common) != 0)
        _exit(6);
    Common::Handle<Common::Application> app = c->getApplication();
    app->setConfig("global.WatchDog.AbortTimeoutSeconds", "1");
    auto *impl = dynamic_cast<Common::ApplicationI *>(app.get());
    if (!impl || !waitFor([&] { return impl->watchDogTimeoutMs() == 1000; }, 10000))
        _exit(7);
    c->addScheduler(new Stall);
    const bool called = waitFor([] { return g_common.load() > 0; }, 60000);
    _exit(called && g_other.load() == 0 ? 0 : 3);
}

TEST(ZizCliWatchdogParent, StalledClientCallsBackWithCommon)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back("WEXO_ZIZ_WATCHDOG_CHILD=1");
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ZizCliWatchdog.ChildStallsTheClient";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    const bool done = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 90000);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace ziz_cli_watchdog_test
