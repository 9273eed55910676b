#include "Common/Common.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Common::Handle;
using Common::Shared;

namespace {

std::atomic<int> g_destroyed{0};

class Counted : virtual public Shared {
public:
    ~Counted() override { g_destroyed.fetch_add(1); }
    int value = 1;
};

class Base : virtual public Shared {
public:
    virtual int kind() const { return 0; }
};
class Left : virtual public Base {
public:
    int kind() const override { return 1; }
};
class Right : virtual public Base {};
class Both : public Left, public Right {
public:
    ~Both() override { g_destroyed.fetch_add(1); }
};

class TickFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts well after whatever earlier tests parked, and releases it.
        static int64_t start = 1000000;
        start += 1000000;
        clock.setMs(start);
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
        Common::recyleObject(Common::Handle<Shared>(new Shared));
        clock.advanceMs(10000);
        Common::recyleClear();
        g_destroyed = 0;
    }
    void TearDown() override { Common::setTickSource(nullptr); }
    wexo::test::FakeClock clock;
};

} // namespace

TEST(Handle, CountsAndReleasesOnce)
{
    g_destroyed = 0;
    Counted* c = new Counted;
    EXPECT_EQ(c->refCnt(), 0);
    {
        Handle<Counted> h(c);
        EXPECT_EQ(c->refCnt(), 1);
        Handle<Counted> h2 = h;
        EXPECT_EQ(c->refCnt(), 2);
        Handle<Counted> h3(std::move(h2));
        EXPECT_EQ(c->refCnt(), 2);
        EXPECT_FALSE(h2);
        h3 = 0;
        EXPECT_EQ(c->refCnt(), 1);
    }
    EXPECT_EQ(g_destroyed.load(), 1);

    Counted* never = new Counted;
    never->__decRefCnt(); // nobody held it: the count goes to -1 and nothing is destroyed
    EXPECT_EQ(never->refCnt(), -1);
    EXPECT_EQ(g_destroyed.load(), 1);
    never->__incRefCnt();
    delete never;
}

TEST(Handle, NullDereferenceThrows)
{
    Handle<Counted> h;
    EXPECT_FALSE(h);
    try {
        (void)h->value;
        FAIL() << "no throw";
    } catch (const Common::Exception& e) {
        EXPECT_TRUE(e.reason() == "null pointer");
    }
    Handle<Counted> z(0);
    EXPECT_FALSE(z);
}

namespace {
int g_asserts = 0;
void countAsserts(int level, const char* module, const Common::String& text)
{
    if (level == 0 && std::string(module) == "assert" && text.find("content:zero == 0,") == 0) ++g_asserts;
}
} // namespace

TEST(Handle, OnlyZeroMakesAnEmptyHandle)
{
    g_asserts = 0;
    Common::setLogLevel(0);
    Common::setLogCallback(&countAsserts);
    Handle<Counted> h(5);
    EXPECT_FALSE(h);
    Handle<Counted> g(new Counted);
    g = 3;
    EXPECT_FALSE(g);
    Common::setLogCallback(nullptr);
    Common::setLogLevel(-1);
    EXPECT_EQ(g_asserts, 2);
}

TEST(Handle, DynamicCastAndCompare)
{
    g_destroyed = 0;
    {
        Handle<Base> b(new Both);
        Handle<Left> l = b.dynamicCast<Left>();
        Handle<Right> r = Handle<Right>::dynamicCast(b);
        ASSERT_TRUE(l);
        ASSERT_TRUE(r);
        EXPECT_EQ(l->kind(), 1);
        EXPECT_EQ(b->refCnt(), 3);
        Handle<Base> other(new Base);
        EXPECT_FALSE(other.dynamicCast<Left>());
        EXPECT_TRUE(b == l);
        EXPECT_TRUE(b != other);
        Handle<Base> fromLeft = l;
        EXPECT_TRUE(fromLeft == b);
    }
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(Handle, ConcurrentCopiesOfOneHandle)
{
    g_destroyed = 0;
    {
        Handle<Counted> shared(new Counted);
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t) {
            ts.emplace_back([&shared, t] {
                for (int i = 0; i < 2000; ++i) {
                    Handle<Counted> c = shared;
                    if (t == 0 && i % 100 == 0) shared = Handle<Counted>(new Counted);
                    EXPECT_TRUE(c);
                }
            });
        }
        for (auto& th : ts) th.join();
    }
    EXPECT_EQ(g_destroyed.load(), 21);
}

TEST_F(TickFixture, RecycleGenerations)
{
    Counted* a = new Counted;
    Counted* b = new Counted;
    Common::recyleObject(Handle<Shared>(a));
    clock.advanceMs(4999);
    Common::recyleObject(Handle<Shared>(b));
    EXPECT_EQ(a->refCnt(), 1);
    clock.advanceMs(1); // 5000 ms after the stamp: rotates, a and b stay alive in the previous generation
    Counted* c = new Counted;
    Common::recyleObject(Handle<Shared>(c));
    EXPECT_EQ(g_destroyed.load(), 0);
    EXPECT_EQ(a->refCnt(), 1);
    clock.advanceMs(5000); // the next rotation releases the first generation
    Common::recyleObject(Handle<Shared>(new Counted));
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(c->refCnt(), 1);

    clock.advanceMs(9999);
    Common::recyleClear();
    EXPECT_EQ(g_destroyed.load(), 2);
    clock.advanceMs(1);
    Common::recyleClear();
    EXPECT_EQ(g_destroyed.load(), 4);
    Common::recyleClear(); // nothing parked: nothing happens
    EXPECT_EQ(g_destroyed.load(), 4);
}

TEST_F(TickFixture, RecycleRotatesWhenTicksGoBackwards)
{
    Counted* a = new Counted;
    Common::recyleObject(Handle<Shared>(a));
    clock.setMs(clock.nowMs() - 100);
    Common::recyleObject(Handle<Shared>(new Counted));
    clock.setMs(clock.nowMs() - 100);
    Common::recyleObject(Handle<Shared>(new Counted)); // the second rotation releases a
    EXPECT_EQ(g_destroyed.load(), 1);
}

namespace {
class ParksInDestructor : virtual public Shared {
public:
    ~ParksInDestructor() override
    {
        Common::recyleObject(Handle<Shared>(new Counted));
        g_destroyed.fetch_add(1);
    }
};
} // namespace

TEST_F(TickFixture, DestructorMayParkWhileClearing)
{
    Common::recyleObject(Handle<Shared>(new ParksInDestructor));
    clock.advanceMs(10000);
    Common::recyleClear();
    EXPECT_EQ(g_destroyed.load(), 1);
    clock.advanceMs(10000);
    Common::recyleClear();
    EXPECT_EQ(g_destroyed.load(), 2);
}

TEST(Tls, SharedSlotHoldsAReferencePerThread)
{
    g_destroyed = 0;
    Common::TlsShared<Counted> slot;
    Handle<Counted> h(new Counted);
    std::thread t([&] {
        slot.set(h);
        EXPECT_TRUE(slot.get() == h);
    });
    t.join(); // the thread's reference went with it
    EXPECT_EQ(h->refCnt(), 1);
    EXPECT_FALSE(slot.get());
    slot.set(h);
    EXPECT_EQ(h->refCnt(), 2);
    slot.set(Handle<Counted>());
    EXPECT_EQ(h->refCnt(), 1);
}
