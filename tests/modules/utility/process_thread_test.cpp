#include "modules/utility/interface/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using ruvedor::ProcessThread;
using wexo::test::waitFor;

class CountingModule : public ruvedor::Module {
public:
    explicit CountingModule(int32_t due) : due_(due) {}
    int32_t ChangeUniqueId(int32_t) override { return 0; }
    int32_t TimeUntilNextProcess() override
    {
        ++asked;
        return due_.load();
    }
    int32_t Process() override
    {
        ++processed;
        return 0;
    }
    std::atomic<int32_t> due_;
    std::atomic<int> asked{0};
    std::atomic<int> processed{0};
};

struct ThreadHolder {
    ProcessThread* t = ProcessThread::CreateProcessThread();
    ~ThreadHolder() { ProcessThread::DestroyProcessThread(t); }
};

bool threadNamed(const std::string& name)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    closedir(dir);
    return found;
}

TEST(ProcessThread, CallsOnlyTheModulesThatAreDue)
{
    ThreadHolder h;
    CountingModule due(0), later(60000);
    ASSERT_EQ(0, h.t->RegisterModule(&later));
    ASSERT_EQ(0, h.t->RegisterModule(&due));
    ASSERT_EQ(0, h.t->Start("VoiceProcessModule"));
    ASSERT_TRUE(waitFor([&] { return due.processed.load() >= 20; }));
    EXPECT_GT(later.asked.load(), 0);
    EXPECT_EQ(0, later.processed.load());

    // Once its time has come the module runs as well.
    later.due_ = -5;
    ASSERT_TRUE(waitFor([&] { return later.processed.load() >= 3; }));

    ASSERT_EQ(0, h.t->DeRegisterModule(&due));
    ASSERT_EQ(0, h.t->Stop());
    // Stopped: nothing is called any more.
    const int asked = due.asked.load() + later.asked.load();
    ASSERT_EQ(0, h.t->RegisterModule(&due));
    EXPECT_EQ(asked, due.asked.load() + later.asked.load());
}

TEST(ProcessThread, RegistrationAndStartStopAnswers)
{
    ThreadHolder h;
    CountingModule m(1000);
    EXPECT_EQ(0, h.t->Stop());  // never started
    EXPECT_EQ(0, h.t->RegisterModule(&m));
    EXPECT_EQ(-1, h.t->RegisterModule(&m));
    EXPECT_EQ(0, h.t->DeRegisterModule(&m));
    EXPECT_EQ(-1, h.t->DeRegisterModule(&m));

    EXPECT_EQ(0, h.t->Start("VoiceProcessModule"));
    EXPECT_EQ(-1, h.t->Start("VoiceProcessModule"));
    // The name is cut to the kernel's 15 characters.
    EXPECT_TRUE(waitFor([] { return threadNamed("VoiceProcessMod"); }));
    EXPECT_EQ(0, h.t->Stop());
    EXPECT_TRUE(waitFor([] { return !threadNamed("VoiceProcessMod"); }));
    EXPECT_EQ(0, h.t->Stop());
    // It can be started again after a stop.
    EXPECT_EQ(0, h.t->Start("VideoProcessModule"));
    CountingModule now(0);
    EXPECT_EQ(0, h.t->RegisterModule(&now));
    EXPECT_TRUE(waitFor([&] { return now.processed.load() > 0; }));
    EXPECT_EQ(0, h.t->DeRegisterModule(&now));
}

TEST(ProcessThread, DestroyStopsARunningThread)
{
    CountingModule m(0);
    {
        ThreadHolder h;
        ASSERT_EQ(0, h.t->RegisterModule(&m));
        ASSERT_EQ(0, h.t->Start("ptdestroy"));
        ASSERT_TRUE(waitFor([&] { return m.processed.load() > 0; }));
    }
    // Joined: the count stands still (the kernel may list the task a moment longer).
    const int after = m.processed.load();
    EXPECT_TRUE(waitFor([] { return !threadNamed("ptdestroy"); }));
    EXPECT_EQ(after, m.processed.load());
    ProcessThread::DestroyProcessThread(nullptr);
}

} // namespace
