/*
 * Builds the renderer under test, reads its picture back and counts the events it raised. make
 * stores the renderer in the fixture, where it lives until TearDown or an explicit reset.
 * feedBesideDrawLoop needs a renderer made before it and drives it from the calling thread while
 * other threads send frames by layer id.
 */
#include "tests/zez/ios/zez_render_fixture.h"

#include "zez/ios/zez_mtl_render.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zeztest {

zez::ios::ZezGLRender *RenderTest::make(int type, float w, float h)
{
    parent.setBounds({0, 0, w, h});
    view.setBounds({0, 0, w, h});
    // The types other than 4 go to the GL factory; both kinds are returned through the class they
    // share.
    render = type == 4 ? Zez_VideoRenderNewMetal(&view, 4) : Zez_VideoRenderNew(&view, type);
    auto *r = dynamic_cast<zez::ios::ZezGLRender *>(render.get());
    EXPECT_NE(r, nullptr);
    return r;
}

std::vector<uint8_t> RenderTest::pixels(int *w, int *h)
{
    std::vector<uint8_t> out;
    int pw = 0, ph = 0;
    EXPECT_TRUE(view.readBack(out, pw, ph));
    if (w)
        *w = pw;
    if (h)
        *h = ph;
    return out;
}

int RenderTest::eventCount(int code)
{
    int n = 0;
    for (auto &e : videoEvents())
        n += e.code == code;
    return n;
}

// The JSON of the newest event with this code, empty if there was none.
std::string RenderTest::lastEvent(int code)
{
    std::string s;
    for (auto &e : videoEvents())
        if (e.code == code)
            s = e.json;
    return s;
}

int RenderTest::feedBesideDrawLoop(int layers, int minSent)
{
    auto *r = dynamic_cast<zez::ios::ZezGLRender *>(render.get());
    if (!r)
        return 0;
    std::vector<std::string> ids;
    for (int i = 0; i < layers; i++) {
        ids.push_back("t" + std::to_string(i));
        r->VideoRenderAdd(ids.back().c_str(), i, 1);
    }
    r->VideoRenderStart(1);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < layers; i++)
        threads.emplace_back([&, i] {
            auto f = blockFrame(32 + 16 * i, 32, i * 10);
            while (!stop) {
                send(ids[size_t(i)].c_str(), f, 32 + 16 * i, 32);
                sent++;
                std::this_thread::yield();
            }
        });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At least 60 rounds run; the deadline only cuts short the waiting for frames and presents
    // after that.
    for (int round = 0; round < 60 || ((sent.load() < minSent || view.presentCount() <= 20) &&
                                       std::chrono::steady_clock::now() < end);
         round++) {
        refresh();
        const char *id = ids[size_t(round % layers)].c_str();
        switch (round % 5) {
        case 0: r->VideoRenderEffect(id, round % 2 ? 1 : 2, nullptr); break;
        // With three layers, round 1 removes t1 and round 7 adds it again, so in between its
        // thread keeps sending frames for an absent layer.
        case 1: r->VideoRenderRemove(id); break;
        case 2: r->VideoRenderAdd(id, round % layers, 3); break;
        case 3: r->VideoRenderMove(id, 0, 0, 0.5f, 0.5f); break;
        default: r->VideoRenderFreeze(id, round % 2); break;
        }
    }
    // The threads capture locals by reference, so they are joined before the return.
    stop = true;
    for (auto &t : threads)
        t.join();
    return sent.load();
}

} // namespace zeztest
