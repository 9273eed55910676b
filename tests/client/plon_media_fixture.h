// Alice through the C functions on a FakeClock (the task's timers, the
// statistics timers and the heartbeat fire on the test's thread), with the
// media client's double and the room service's engine, and a log folder of
// her own for command and statistics files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/plon.h"
#include "client/plon_app.h"
#include "mme/mme_util.h"
#include "tests/support/clock_drive.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/fake_plon_tasks.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "utils/plon/plon_log.h"

namespace plon_media_fixture {

// A copy of one event callback's arguments, kept in the order of arrival.
struct Note {
    int32_t reply, event;
    std::string json;
};

// Base for tests that need a configured client and a media client. Requests go through onTcp to
// the engine, its answers wait in queue_, and pump() delivers them; events collect in notes_. A
// test usually starts with join() and then works on the room by its id.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        self_ = this;
        // A writable array, because mkdtemp replaces the X's in place.
        char dir[] = "/tmp/plon-media-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The log folder is a process-wide setting, so the old one is kept and put back in
        // TearDown.
        savedLogDir_ = Mme_CfgGetLogDir();
        Mme_CfgSetLogDir(dir);
        Plon_Terminate();
        app().setTasks(&tasks_);
        ASSERT_EQ(Plon_Initialize(nullptr, onEvent, "sdk-5"), 0);
        ASSERT_EQ(Plon_Config("sip:alice@example.org", nullptr, onTcp, onUdp), 0);
    }
    void TearDown() override
    {
        // Terminated while the folder still exists; the folder is removed only after the log
        // setting points elsewhere.
        Plon_Terminate();
        app().setTasks(nullptr);
        Mme_CfgSetLogDir(savedLogDir_.c_str());
        std::filesystem::remove_all(dir_);
        self_ = nullptr;
    }

    static plon::PlonApp &app() { return *static_cast<plon::PlonApp *>(Plon_GetContext()); }

    static int32_t onTcp(const char *roomId, const void *data, int32_t length)
    {
        MediaTest *t = self_;
        const std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
        std::lock_guard<std::mutex> l(t->mu_);
        // The engine is told that the sender is "alice", and replies addressed to others are
        // dropped. The name must match the user given in join().
        for (auto &r : t->engine_.handle(roomId, text, "alice"))
            if (r.to.empty() || r.to == "alice")
                t->queue_.push_back(r);
        return 0;
    }
    static int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }
    static void onEvent(int32_t reply, int32_t event, const char *json, int32_t length)
    {
        std::lock_guard<std::mutex> l(self_->mu_);
        self_->notes_.push_back({reply, event, std::string(json, static_cast<size_t>(length))});
    }
    // Delivers what the engine answered, and what those deliveries made it answer.
    void pump()
    {
        std::deque<wexo::test::RoomEngine::Reply> batch;
        // The first round finds an empty batch and only fetches. Deliveries run without mu_, since
        // they can call onTcp and onEvent, which lock it; what they add to queue_ is fetched in
        // the same round.
        do {
            for (const auto &r : batch)
                Plon_OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
            std::lock_guard<std::mutex> l(mu_);
            batch.clear();
            batch.swap(queue_);
        } while (!batch.empty());
    }
    // Alice in the room with its media client; bob in the room list with a place.
    void join(const std::string &id)
    {
        engine_.addActor(id, "bob", "Bob", 6, 12);
        Plon_Join3(id.c_str(), "", "Alice", 4, 12, "alice");
        pump();
        tvm_t media = nullptr;
        void *room = Plon_LockRoom(id.c_str(), &media);
        // A failed ASSERT leaves join() only, so the calling test goes on unless it checks for the
        // failure.
        ASSERT_NE(room, nullptr);
        ASSERT_NE(media, nullptr) << "the join reply made no media client";
        Plon_UnlockRoom(room);
    }
    std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> l(mu_);
        return notes_;
    }
    // The last error is kept per thread, so call this on the thread whose call failed.
    static std::string lastError()
    {
        std::string code, message;
        plon::getLastError(code, message);
        return code + " " + message;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // A file that cannot be opened reads as an empty string; use exists() to tell it from an empty
    // file.
    static std::string read(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    static bool exists(const std::string &file) { return ::access(file.c_str(), F_OK) == 0; }

    static MediaTest *self_;
    std::string dir_, savedLogDir_;
    // Declared before the drive and the tasks, which are made from it and so must be destroyed
    // first.
    wexo::test::FakeClock clock_;
    wexo::test::ClockDrive drive_ = clock_.driveAll();
    wexo::test::FakePlonTasks tasks_{clock_};
    wexo::test::TvmDouble tvm_;
    wexo::test::RoomEngine engine_;
    std::mutex mu_;
    std::deque<wexo::test::RoomEngine::Reply> queue_;
    std::vector<Note> notes_;
};

// inline lets several test sources include this header without defining the pointer twice.
inline MediaTest *MediaTest::self_ = nullptr;

} // namespace plon_media_fixture
