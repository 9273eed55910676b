// Media clients made, released and deleted while packets flow both ways, the
// heartbeat runs and key-frame jobs queue for clients that may be gone (run
// under ThreadSanitizer by scripts/test-tsan, and under the address
// sanitizer; WEXO_TVM_CLIENT_SECONDS sets the soak, 2 s by default).
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "client/media/tvm_api.h"
#include "client/media/tvm_client.h"
#include "tests/client/media/stream_manager_fixture.h"
#include "utils/plon/transport/tvm_header.h"

namespace tvm_client_threads_test {
namespace {

using stream_manager_test::dbl;

std::atomic<int> g_sent{0};

int countSend(void *, const char *, const void *, int length, unsigned char, void *)
{
    g_sent.fetch_add(1, std::memory_order_relaxed);
    return length;
}

class TvmClientThreadsTest : public stream_manager_test::StreamManagerTest {};

TEST_F(TvmClientThreadsTest, ClientsComeAndGoWhilePacketsFlowAndKeyFrameJobsQueue)
{
    dbl().setLogging(false);
    int seconds = 2;
    if (const char *v = std::getenv("WEXO_TVM_CLIENT_SECONDS"))
        seconds = std::max(1, std::atoi(v));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    // The handle in use: the packet threads hold it shared; the room thread
    // takes it away exclusively before deleting it (as a room stops its
    // receive path first). Release happens while packets flow.
    std::shared_mutex handleLock;
    tvm_t current = nullptr;
    // Clients deleted lately, for the key-frame jobs.
    std::mutex goneLock;
    std::vector<tvmc::tvm_client_impl *> recent;
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};

    std::thread room([&] {
        // At least ten clients whatever the load, for the whole soak.
        while (std::chrono::steady_clock::now() < end || made.load() < 10) {
            tvm_t h = Tvm_Client2("me", nullptr, countSend, nullptr);
            Tvm_OnSenderChanged(h, "room", "me", 1, 1, 1, nullptr);
            Tvm_OnSenderChanged(h, "room", "bob", 2, 1, 1, nullptr);
            Tvm_OnSenderChanged(h, "room", "eve", 3, 1, 1, nullptr);
            const unsigned char request[4] = {0x0F, 0, 0, 0};
            Tvm_SubscribeVideo(h, "bob", request, "me");
            {
                std::unique_lock hold(handleLock);
                current = h;
            }
            {
                std::lock_guard<std::mutex> hold(goneLock);
                recent.push_back(static_cast<tvmc::tvm_client_impl *>(h));
                if (recent.size() > 8)
                    recent.erase(recent.begin());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            Tvm_OnLeave(h, "eve");
            Tvm_Release(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::unique_lock hold(handleLock);
                current = nullptr;
            }
            Tvm_Delete(h);
            ++made;
        }
        stop = true;
    });

    const auto withHandle = [&](auto fn) {
        std::shared_lock hold(handleLock);
        if (current)
            fn(current);
    };
    std::vector<std::thread> workers;
    // Received media and control packets of the two remote participants.
    workers.emplace_back([&] {
        std::vector<uint8_t> p(plon::kTvmHeaderLength + 200, 0);
        uint16_t seq = 0;
        while (!stop) {
            for (uint16_t index : {2, 3}) {
                plon::BuildTVMHeader(p.data(), index, 0, static_cast<uint8_t>(1 + seq % 2), 0, seq, 0);
                p[plon::kTvmHeaderLength] = 0x80;
                withHandle([&](tvm_t h) { Tvm_OnReceived(h, "srv", p.data(), static_cast<int>(p.size())); });
                plon::BuildTVCPHeader(p.data(), 0);
                withHandle([&](tvm_t h) { Tvm_OnReceived(h, "srv", p.data(), 20); });
            }
            ++seq;
        }
    });
    // The engine's send threads.
    workers.emplace_back([&] {
        std::vector<uint8_t> rtp(300, 0);
        rtp[0] = 0x80;
        while (!stop) {
            withHandle([&](tvm_t h) {
                tvmc::tvm_client_impl::_send_audio(1, static_cast<tvmc::tvm_client_impl *>(h), rtp.data(), 120, 1, 40);
                tvmc::tvm_client_impl::_send_video(100, static_cast<tvmc::tvm_client_impl *>(h), rtp.data(), 300, 1, 0);
                Tvm_RecvRtp(h, 1, rtp.data(), 100);
            });
        }
    });
    // The heartbeat and the visitors of the network thread.
    workers.emplace_back([&] {
        while (!stop) {
            withHandle([&](tvm_t h) {
                Tvm_OnHeart(h);
                Tvm_SetConfig(h, "TvmDisableRender:%d", 0);
                Tvm_SendShareData(h, "share", 5, nullptr);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Key-frame jobs on a pool thread, for live and deleted clients alike.
    workers.emplace_back([&] {
        ST_MVD_EVNT ev{5, sizeof(ST_MVD_EVNT), 100};
        while (!stop) {
            std::vector<tvmc::tvm_client_impl *> targets;
            {
                std::lock_guard<std::mutex> hold(goneLock);
                targets = recent;
            }
            for (auto *c : targets)
                tvmc::tvm_client_impl::PerformMvdMessage(sizeof ev, &ev, c);
        }
    });
    room.join();
    for (auto &w : workers)
        w.join();
    EXPECT_GE(made.load(), 10);
}

} // namespace
} // namespace tvm_client_threads_test
