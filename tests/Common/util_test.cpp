// wexo:sanitize
#include "Common/Util.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_nodesFreed = 0;

class Item : public Common::ListNode<Item> {
public:
    explicit Item(int v) : value(v) {}
    ~Item() override { ++g_nodesFreed; }
    int value;
};

std::vector<int> values(const Common::List<Item>& l)
{
    std::vector<int> out;
    for (Item* i = l.head(); i; i = l.next(i)) out.push_back(i->value);
    return out;
}

std::string hex(const unsigned char* p, int n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

} // namespace

TEST(List, HoldsReferencesAndConcatenates)
{
    g_nodesFreed = 0;
    {
        Common::List<Item> a, b;
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(a.head(), nullptr);
        Common::Handle<Item> kept(new Item(2));
        a.append(new Item(1));
        EXPECT_TRUE(a.append(kept.get()));
        EXPECT_FALSE(b.append(kept.get())); // already in a list
        a.append(new Item(3));
        EXPECT_EQ(kept->refCnt(), 2);
        EXPECT_EQ(values(a), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(a.tail()->value, 3);
        EXPECT_EQ(a.prev(a.head()), nullptr);
        a.remove(kept.get());
        EXPECT_EQ(kept->refCnt(), 1);
        EXPECT_FALSE(kept->linked());
        b.append(new Item(4));
        b.append(kept.get());
        a.concat(b);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(values(a), (std::vector<int>{1, 3, 4, 2}));
        EXPECT_EQ(a.size(), 4);
        EXPECT_EQ(g_nodesFreed, 0);
        EXPECT_EQ(a.clear(), 4);
        EXPECT_EQ(g_nodesFreed, 3); // the held one lives on
        a.append(new Item(5));
    }
    EXPECT_EQ(g_nodesFreed, 5);
}

TEST(Address, MappedIpv4)
{
    unsigned char a[16];
    ASSERT_EQ(ipv6_decode("::ffff:10.0.0.1", a), 0);
    unsigned char v4[4] = {};
    EXPECT_EQ(ipv6_get_ipv4(a, v4), 0);
    EXPECT_EQ(hex(v4, 4), "0a000001");
    EXPECT_EQ(ipv6_get_ipv4(a, nullptr), 0);
    ASSERT_EQ(ipv6_decode("::1", a), 0);
    EXPECT_EQ(ipv6_get_ipv4(a, v4), -1);
    ASSERT_EQ(ipv6_decode("::10.0.0.1", a), 0); // IPv4-compatible, not mapped
    EXPECT_EQ(ipv6_get_ipv4(a, v4), -1);
}
