// A member "alice" in the room service's engine: the application object on
// a FakeClock (the task's timers fire on the test's thread), the media
// client's double, and a bridge that hands alice's requests to the engine
// and pumps back what the engine sends her.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/plon_app.h"
#include "tests/support/clock_drive.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/fake_plon_tasks.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_double/tvm_double.h"

namespace plon_room_fixture {

// One notification. reply is 1 for the answer to alice's own request and 0 for news pushed to the
// room.
struct Note {
    int32_t reply, event;
    std::string json;
};

// Requests and answers run in two halves: onTcp records a request and queues the engine's answers,
// and pump() later feeds them to app_. Nothing reaches alice until a test pumps or delivers, so
// tests can look at the state in between.
class AliceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static callbacks reach the test through self_, so it must be set before Initialize
        // and stay until Terminate has returned.
        self_ = this;
        app_.setTasks(&tasks_);
        ASSERT_EQ(app_.Initialize(nullptr, onEvent, "sdk-7"), 0);
        ASSERT_EQ(app_.Config("sip:alice@example.org", nullptr, onTcp, onUdp, onRtp), 0);
    }
    void TearDown() override
    {
        app_.Terminate();
        self_ = nullptr;
    }

    static int32_t onTcp(const char *roomId, const void *data, int32_t length)
    {
        AliceTest *t = self_;
        const std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
        std::lock_guard<std::mutex> l(t->mu_);
        t->sent_.push_back(text);
        if (t->engineOn_)
            for (auto &r : t->engine_.handle(roomId, text, "alice"))
                t->queue_.push_back(r);
        return 0;
    }
    static int32_t onUdp(const char *peer, const void *, int32_t length, uint8_t)
    {
        std::lock_guard<std::mutex> l(self_->mu_);
        self_->udp_.push_back(std::string(peer ? peer : "(null)") + " " + std::to_string(length));
        // Tests set this result to play a failing send.
        return self_->udpResult_;
    }
    static int32_t onRtp(const char *roomId, bool media, const void *, int32_t length)
    {
        std::lock_guard<std::mutex> l(self_->mu_);
        // RTP and UDP sends share one list; an entry here reads like "rtp s 1 200".
        self_->udp_.push_back(std::string("rtp ") + roomId + " " + (media ? "1 " : "0 ") + std::to_string(length));
        return 0;
    }
    static void onEvent(int32_t reply, int32_t event, const char *json, int32_t length)
    {
        // The length must match the terminated text, so a receiver may use either.
        EXPECT_EQ(std::strlen(json), static_cast<size_t>(length));
        std::lock_guard<std::mutex> l(self_->mu_);
        self_->notes_.push_back({reply, event, std::string(json, static_cast<size_t>(length))});
    }
    // Hands alice what the engine sent her (messages to others stay there).
    void pump(std::vector<wexo::test::RoomEngine::Reply> more = {})
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            for (auto &r : more)
                queue_.push_back(r);
        }
        // The lock is released before each route(), because the receiver calls back into onEvent
        // and onTcp, which take the same mutex. The loop also picks up answers queued by those
        // calls, until the queue is empty.
        for (;;) {
            wexo::test::RoomEngine::Reply r;
            {
                std::lock_guard<std::mutex> l(mu_);
                if (queue_.empty())
                    return;
                r = queue_.front();
                queue_.pop_front();
            }
            route(r);
        }
    }
    // Where a text of the engine goes: alice's object, when it is hers.
    virtual void route(const wexo::test::RoomEngine::Reply &r)
    {
        if (r.to.empty() || r.to == "alice")
            app_.OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
    }
    void deliver(const std::string &roomId, const std::string &text)
    {
        app_.OnReceived(1, roomId.c_str(), text.data(), static_cast<int32_t>(text.size()));
    }
    plon::RoomRef join(const std::string &id, const char *options = "")
    {
        app_.Join(id.c_str(), "", "Alice", 4, 12, "alice", options);
        // The engine's join answer has to arrive before the room can be active.
        pump();
        return app_.getRoom(id);
    }
    // Returns a copy and keeps the list; take() empties it.
    std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> l(mu_);
        return notes_;
    }
    std::vector<Note> take()
    {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Note> out;
        out.swap(notes_);
        return out;
    }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> l(mu_);
        return sent_;
    }
    std::vector<std::string> packets()
    {
        std::lock_guard<std::mutex> l(mu_);
        return udp_;
    }
    // Waits until the room's network thread ran two more cycles: one began
    // after this call.
    static void cycle(plon::Room &room, int cycles = 2)
    {
        // The cycle under way may have begun before this call, but the one after it cannot have.
        // From 7 the target is 9.
        const uint64_t target = room.cycles() + static_cast<uint64_t>(cycles);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (room.cycles() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // ASSERT_GE returns from this function only; the calling test goes on with the failure
        // recorded.
        ASSERT_GE(room.cycles(), target) << "the network thread stalled";
    }

    static AliceTest *self_;
    // Members are destroyed in reverse order, so app_ goes before the engine, the media double,
    // the tasks and the clock.
    wexo::test::FakeClock clock_;
    wexo::test::ClockDrive drive_ = clock_.driveAll();
    wexo::test::FakePlonTasks tasks_{clock_};
    wexo::test::TvmDouble tvm_;
    wexo::test::RoomEngine engine_;
    plon::PlonApp app_;
    // Guards sent_, udp_, queue_ and notes_, which the callbacks fill from whatever thread runs
    // them.
    std::mutex mu_;
    std::vector<std::string> sent_;
    std::vector<std::string> udp_;
    std::deque<wexo::test::RoomEngine::Reply> queue_;
    std::vector<Note> notes_;
    int32_t udpResult_ = 0;
    bool engineOn_ = true;
};

inline AliceTest *AliceTest::self_ = nullptr;

} // namespace plon_room_fixture
