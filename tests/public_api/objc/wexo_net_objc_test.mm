// The network monitor's Objective-C face: listeners reach the core as
// listeners of its own with the "implemented" bit their methods give, a
// change the core delivers reaches the listener once with its types, a
// listener removed (or never given the method) hears nothing, and a removal
// waits for a delivery under way on another thread. Against the recording
// double, then the landed core's fan-out.
#import "public_api/objc/WexoNet.h"

#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_net_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;

using Changes = std::vector<std::pair<NSInteger, NSInteger>>;

// Records the changes it is told; with `hold` set it stays in its callback
// until release() (so that a test can act while a delivery is under way).
@interface NetRecorder : NSObject <WexoNetListener> {
    std::mutex mu_;
    std::condition_variable cv_;
    Changes changes_;
    bool hold_;
    bool inside_;
}
- (void)onNetChange:(NSInteger)newNetType oldNetType:(NSInteger)oldNetType;
@end

@implementation NetRecorder
- (void)onNetChange:(NSInteger)newNetType oldNetType:(NSInteger)oldNetType
{
    std::unique_lock<std::mutex> l(mu_);
    changes_.emplace_back(newNetType, oldNetType);
    inside_ = true;
    cv_.notify_all();
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return !hold_; });
    inside_ = false;
}
- (Changes)changes
{
    std::lock_guard<std::mutex> l(mu_);
    return changes_;
}
- (void)hold
{
    std::lock_guard<std::mutex> l(mu_);
    hold_ = true;
}
- (void)letGo
{
    std::lock_guard<std::mutex> l(mu_);
    hold_ = false;
    cv_.notify_all();
}
- (bool)waitInside
{
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return inside_; });
}
@end

// A listener without the method.
@interface NetDeaf : NSObject
@end
@implementation NetDeaf
@end

namespace {

class ObjcNetDouble : public testing::Test {
protected:
    void SetUp() override
    {
        ObjcCoreDouble::instance().reset();
        wexo::test::clearObjcCoreDoubleNetListeners();
        net_ = [[WexoNet alloc] init];
    }
    void TearDown() override
    {
        [net_ release];
        wexo::test::clearObjcCoreDoubleNetListeners();
        ObjcCoreDouble::instance().reset();
    }
    wexo::test::Installed<WexoObjcCoreNet> table_{setWexoObjcCoreNet, &wexo::test::objcCoreDoubleNet()};
    WexoNet *net_ = nil;
};

} // namespace

TEST_F(ObjcNetDouble, ListenersReachTheCoreOnceWithTheirBits)
{
    NetRecorder *hears = [[[NetRecorder alloc] init] autorelease];
    NetDeaf *deaf = [[[NetDeaf alloc] init] autorelease];
    [net_ addCallback:hears];
    [net_ addCallback:deaf];
    [net_ addCallback:hears];
    [net_ addCallback:nil];
    EXPECT_THAT(ObjcCoreDouble::instance().take(), ElementsAre("addCallback(1)", "addCallback(0)"));

    // Delivered as the core delivers: to each listener it holds, in order.
    const auto held = wexo::test::objcCoreDoubleNetListeners();
    ASSERT_EQ(held.size(), 2u);
    for (const auto &l : held)
        l->onNetChange(0, 1);
    EXPECT_EQ([hears changes], (Changes{{0, 1}}));

    [net_ removeCallback:nil];
    [net_ removeCallback:[[[NetDeaf alloc] init] autorelease]];
    EXPECT_TRUE(ObjcCoreDouble::instance().take().empty());
    [net_ removeCallback:hears];
    [net_ removeCallback:deaf];
    EXPECT_THAT(ObjcCoreDouble::instance().take(), ElementsAre("removeCallback(1)", "removeCallback(0)"));
    EXPECT_TRUE(wexo::test::objcCoreDoubleNetListeners().empty());
    // A delivery the core had begun before the removal reaches nobody.
    held[0]->onNetChange(2, 0);
    EXPECT_EQ([hears changes], (Changes{{0, 1}}));
    // Added again, it is a listener again.
    [net_ addCallback:hears];
    wexo::test::objcCoreDoubleNetListeners().at(0)->onNetChange(3, 2);
    EXPECT_EQ([hears changes], (Changes{{0, 1}, {3, 2}}));
}

TEST_F(ObjcNetDouble, SelectorsForwarded)
{
    ObjcCoreDouble::instance().setInt("netType", 2);
    ObjcCoreDouble::instance().setInt("hasNet", 1);
    ObjcCoreDouble::instance().setInt("getNetType", 3);
    EXPECT_EQ(net_.netType, 2);
    EXPECT_TRUE(net_.hasNet);
    EXPECT_EQ([net_ getNetType:@7], 3);
    [net_ getNetType:nil];
    [net_ getNetType:@"2"];
    [net_ notifyNetChange:1 oldNetType:0];
    [net_ reachabilityChanged:nil];
    [net_ uninit];
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("netType()", "hasNet()", "getNetType(7)", "getNetType(0)", "getNetType(2)",
                            "notifyNetChange(1,0)", "reachabilityChanged()", "uninit()"));
    EXPECT_EQ([WexoNet shared], [WexoNet shared]);
}

TEST_F(ObjcNetDouble, RemovalWaitsForADeliveryUnderWay)
{
    NetRecorder *slow = [[[NetRecorder alloc] init] autorelease];
    [net_ addCallback:slow];
    const auto bridge = wexo::test::objcCoreDoubleNetListeners().at(0);
    [slow hold];
    std::thread deliver([&] { bridge->onNetChange(1, 0); });
    ASSERT_TRUE([slow waitInside]);

    std::mutex mu;
    std::condition_variable cv;
    bool removed = false;
    std::thread remove([&] {
        NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
        [net_ removeCallback:slow];
        [pool release];
        std::lock_guard<std::mutex> l(mu);
        removed = true;
        cv.notify_all();
    });
    {
        // The removal has reached the core and waits for the delivery.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!wexo::test::objcCoreDoubleNetListeners().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::unique_lock<std::mutex> l(mu);
        EXPECT_FALSE(cv.wait_for(l, std::chrono::milliseconds(50), [&] { return removed; }));
    }
    [slow letGo];
    deliver.join();
    remove.join();
    EXPECT_TRUE(removed);
    bridge->onNetChange(2, 1);
    EXPECT_EQ([slow changes], (Changes{{1, 0}}));
}

TEST(ObjcNetLanded, ChangesFanOutToTheListenerOnce)
{
    WexoNet *net = [[[WexoNet alloc] init] autorelease];
    NetRecorder *a = [[[NetRecorder alloc] init] autorelease];
    NetRecorder *b = [[[NetRecorder alloc] init] autorelease];
    [net addCallback:a];
    [net addCallback:b];
    [net addCallback:a];
    NetDeaf *deaf = [[[NetDeaf alloc] init] autorelease];
    [net addCallback:deaf];
    [net notifyNetChange:0 oldNetType:1];
    [net notifyNetChange:2 oldNetType:2]; // no change, nobody told
    [net removeCallback:b];
    [net notifyNetChange:3 oldNetType:0];
    [net removeCallback:a];
    [net removeCallback:deaf];
    EXPECT_EQ([a changes], (Changes{{0, 1}, {3, 0}}));
    EXPECT_EQ([b changes], (Changes{{0, 1}}));
    EXPECT_EQ([net getNetType:@5], 3);
    EXPECT_EQ([net getNetType:@2], 2);
    EXPECT_EQ(net.hasNet, net.netType != 0);
}
