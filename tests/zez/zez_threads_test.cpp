// Deliveries on several threads while others change the registries and read
// Kelvra: run under ThreadSanitizer (scripts/test-tsan zez).
#include "tests/zez/zez_test_util.h"

#include <atomic>
#include <thread>
#include <vector>

using zeztest::ZezTest;

namespace {

// Puts the callback registries under load from several threads and counts calls that come too
// late. Four threads deliver pictures, microphone buffers and speaker buffers until told to stop,
// while others add and remove callbacks, use Kelvra and switch the audio loopback. The callbacks
// touch the buffers so that a race on them becomes visible, and they share only atomics. A flag
// per slot, raised once a removal has returned, turns a later call into a test failure.
std::atomic<int> g_calls{0};
std::atomic<int> g_afterRemoval{0};
std::atomic<bool> g_removed[4];

void onCapture(void *user, const char *, int, int, int, int *, int *, int, int, unsigned char *pic,
               ZezVideoCaptureEncoder *)
{
    // The user pointer carries a small slot number, not an address, and must not be dereferenced.
    int slot = static_cast<int>(reinterpret_cast<intptr_t>(user));
    if (slot < 4 && g_removed[slot].load())
        g_afterRemoval++;
    // The volatile target keeps the read from being optimised away, so the sanitizer sees the
    // access.
    volatile unsigned char c = pic[0];
    (void)c;
    g_calls++;
}

void onMic(void *, const char *, int, int, unsigned char *s, int len, int *, int, int, int)
{
    volatile int sum = 0;
    for (int i = 0; i < len; i++)
        sum = sum + s[i];
    g_calls++;
}

int onSpeaker(void *, const char *, int, int, unsigned char *buf, int len)
{
    for (int i = 0; i < len; i++)
        buf[i] = static_cast<unsigned char>(i);
    return len;
}

} // namespace

using ZezThreads = ZezTest;

TEST_F(ZezThreads, DeliveriesWhileCallbacksComeAndGo)
{
    Zez_LogSetCallback(nullptr); // the log hook's vector is not what is under test
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Only its address matters, as a key that no other registration uses; the value is never read.
    int steady;
    Zez_AudioInputAddCallback(&steady, onMic); // stays for the whole run
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            std::string id = "dev" + std::to_string(t);
            std::vector<unsigned char> pic(32 * 24 * 3 / 2, 0x50);
            std::vector<unsigned char> pcm(320, 1), out(320);
            // The body runs before the flag is tested, so each thread delivers at least once.
            do {
                int w = 32, h = 24;
                Zez_OnVideoCapture(id.c_str(), t % 3, 0, 0, &w, &h, pic.data(), nullptr);
                Zez_OnAudioInput(id.c_str(), 16000, 1, pcm.data(), 320, nullptr, 0, 0, 0);
                Zez_OnAudioOutput(id.c_str(), 16000, 1, out.data(), 320);
            } while (!stop.load());
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; round++) {
            for (intptr_t slot = 0; slot < 4; slot++) {
                // Lowered before the callback is added and raised only after the removal returns.
                // A call that sees the flag set therefore came after the removal.
                g_removed[slot] = false;
                Zez_VideoCaptureAddCallback(reinterpret_cast<void *>(slot), onCapture);
                Zez_AudioInputAddCallback(reinterpret_cast<void *>(slot + 1), onMic);
                Zez_AudioOutputAddCallback(reinterpret_cast<void *>(slot + 1), onSpeaker);
            }
            for (intptr_t slot = 0; slot < 4; slot++) {
                Zez_VideoCaptureRemoveCallback(reinterpret_cast<void *>(slot));
                g_removed[slot] = true; // a removed callback is never called afterwards
                Zez_AudioInputRemoveCallback(reinterpret_cast<void *>(slot + 1));
                Zez_AudioOutputRemoveCallback(reinterpret_cast<void *>(slot + 1));
            }
        }
    });
    threads.emplace_back([&] {
        // The address serves as the registration key, so the entry is cleared below before this
        // variable goes out of scope.
        int key;
        Zez_KelvraSetCallback(&key, [](void *, unsigned, const char *, int) {}, 1, 1);
        int sub = Zez_KelvraRegister();
        for (int i = 0; i < 300; i++) {
            Zez_KelvraRecordEvent(1, 1, 157, i, 1);
            Zez_GetKelvraData(2, 3, sub);
        }
        Zez_KelvraSetCallback(&key, nullptr, 0, 0);
        Zez_KelvraDeregister(sub);
    });
    threads.emplace_back([&] {
        int user;
        for (int i = 0; i < 100; i++) {
            Zez_AudioloopbackStart(&user);
            Zez_AudioloopbackStop(&user);
        }
    });
    // The threads from index 4 on end by themselves and are joined first. Setting stop earlier
    // would end the deliveries while the registries are still changing.
    for (size_t i = 4; i < threads.size(); i++)
        threads[i].join();
    stop = true;
    for (int i = 0; i < 4; i++)
        threads[static_cast<size_t>(i)].join();
    // Removed once the delivering threads have ended and while the key is still alive.
    Zez_AudioInputRemoveCallback(&steady);
    EXPECT_GT(g_calls.load(), 0);
    EXPECT_EQ(g_afterRemoval.load(), 0);
}
