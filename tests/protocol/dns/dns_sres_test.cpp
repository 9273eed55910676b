// The resolver task, its sessions and its answer cache.
// wexo:sanitize (start/stop cycles and record copies checked for leaks)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/dns/dns_cache.h"
#include "protocol/dns/dns_sres.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_inet.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_sys.h"

using wexo::test::ZosEnvTest;

namespace {

using wexo::test::threadCount;
using wexo::test::waitFor;

std::atomic<int64_t> g_clock{1000000};
int64_t fakeNow() { return g_clock.load(); }
void quiet(const char *) {}

// What one session reported.
struct Outcome {
    std::mutex mu;
    int rspCalls = 0;
    int addrCalls = 0;
    bool answered = false;
    std::string name;
    uint32_t rrAddr = 0; // host order, from the response
    uint32_t addr = 0;   // network order, from the address callback
    int calls()
    {
        std::lock_guard<std::mutex> l(mu);
        return rspCalls;
    }
    // The address callback may follow the response callback.
    bool addressed()
    {
        return wexo::test::waitFor([&] {
            std::lock_guard<std::mutex> l(mu);
            return addrCalls > 0;
        });
    }
};

void onRsp(void *user, const ST_DNS_RSP *rsp)
{
    auto *o = static_cast<Outcome *>(user);
    std::lock_guard<std::mutex> l(o->mu);
    o->rspCalls++;
    if (rsp) {
        o->answered = true;
        o->name = rsp->pcName;
        if (rsp->ucCount && rsp->pstRrs[0].wType == DNS_RR_TYPE_A)
            o->rrAddr = rsp->pstRrs[0].u.iIpv4;
    }
}

void onAddr(void *user, uint32_t ip)
{
    auto *o = static_cast<Outcome *>(user);
    std::lock_guard<std::mutex> l(o->mu);
    o->addrCalls++;
    o->addr = ip;
}

// A platform look-up held until the test opens the gate; answers 127.0.0.9.
std::mutex g_gateMu;
std::condition_variable g_gateCv;
bool g_gateOpen = false;
std::atomic<int> g_heldLookups{0};
uint32_t heldLookup(const char *, ST_ZOS_INET_IPS *ips)
{
    g_heldLookups++;
    std::unique_lock<std::mutex> l(g_gateMu);
    g_gateCv.wait(l, [] { return g_gateOpen; });
    memset(ips, 0, sizeof *ips);
    ips->iCount = 1;
    ips->astAddrs[0].wType = ZOS_INET_TYPE_IPV4;
    ips->astAddrs[0].u.iIp = inet_addr("127.0.0.9");
    return 0;
}
void openGate(bool open)
{
    std::lock_guard<std::mutex> l(g_gateMu);
    g_gateOpen = open;
    g_gateCv.notify_all();
}
constexpr int kHostByNameSlot = 63;

class Dns : public ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        g_clock = 1000000;
        startSys();
    }
    void TearDown() override
    {
        Dns_TaskStop();
        Dns_CacheSetClock(nullptr);
        Zos_SysDestroy();
        ZosEnvTest::TearDown();
    }
    void startSys()
    {
        Zos_CfgSetModDrvMode(1);
        Zos_CfgSetTimerDrvMode(1);
        Zos_CfgSetLogDir(dir_.path().c_str());
        Zos_CfgSetLogFile(dir_.file("zos.log").c_str());
        Zos_CfgSetPrintDisp(quiet);
        ASSERT_EQ(Zos_SysInit(), 0u);
    }
    static std::string ipText(uint32_t netIp)
    {
        char buf[32];
        inet_ntop(AF_INET, &netIp, buf, sizeof buf);
        return buf;
    }
    // Resolves through the task and waits for the outcome.
    void resolve(const char *name, Outcome &o)
    {
        uint32_t id = 0;
        ASSERT_EQ(Dns_ResolveA(name, 0, &o, onRsp, onAddr, &id), 0u);
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(waitFor([&] { return o.calls() > 0; })) << name;
    }
    wexo::test::TempDir dir_;
};

ST_DNS_RSP aRsp(const char *name, uint32_t hostIp, ST_DNS_RR &rr, uint8_t result = 0)
{
    rr.wType = DNS_RR_TYPE_A;
    rr.u.iIpv4 = hostIp;
    return ST_DNS_RSP{result, 1, DNS_RR_TYPE_A, const_cast<char *>(name), &rr};
}

} // namespace

TEST(DnsHash, TypePlusDjb2OfTheName)
{
    EXPECT_EQ(Dns_CacheHash(1, ""), 5381u + 1);
    EXPECT_EQ(Dns_CacheHash(1, "a"), 5381u * 33 + 'a' + 1);
    uint32_t h = 5381;
    for (char c : std::string("example.org"))
        h = h * 33 + static_cast<unsigned char>(c);
    EXPECT_EQ(Dns_CacheHash(33, "example.org"), h + 33);
}

TEST_F(Dns, CacheKeepsDeepCopiesEvictsOldestAndExpires)
{
    Dns_CacheSetClock(fakeNow);
    ST_DNS_CACHE_TAB tab;
    ASSERT_EQ(Dns_CacheTabInit(&tab, 20, DNS_TIMER_NONE), 0u);

    // A copy outlives the caller's buffers, strings included.
    char name[] = "srv.example";
    char target[] = "host.example";
    ST_DNS_RR srv{};
    srv.wType = DNS_RR_TYPE_SRV;
    srv.u.stSrv.wPort = 5060;
    srv.u.stSrv.pcTarget = target;
    ST_DNS_RSP rsp{0, 1, DNS_RR_TYPE_SRV, name, &srv};
    ASSERT_EQ(Dns_CacheUpdate(&tab, &rsp), 0u);
    memset(target, 'x', sizeof target - 1);
    memset(name, 'y', sizeof name - 1);
    ST_DNS_CACHE *e = Dns_CacheFind(&tab, DNS_RR_TYPE_SRV, "srv.example");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->pstRrs[0].u.stSrv.pcTarget, "host.example");
    EXPECT_EQ(e->pstRrs[0].u.stSrv.wPort, 5060);
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "srv.example"), nullptr); // type is part of the key

    // A failed answer is not cached.
    ST_DNS_RR rr{};
    ST_DNS_RSP bad = aRsp("bad.example", 1, rr, 3);
    EXPECT_EQ(Dns_CacheUpdate(&tab, &bad), 1u);
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "bad.example"), nullptr);

    // 19 more fill it; the name cached again moves to the end.
    std::vector<std::string> names;
    for (int i = 0; i < 19; ++i)
        names.push_back("h" + std::to_string(i) + ".example");
    for (auto &n : names) {
        ST_DNS_RSP r = aRsp(n.c_str(), 0x0A000001, rr);
        ASSERT_EQ(Dns_CacheUpdate(&tab, &r), 0u);
    }
    EXPECT_EQ(tab.iCount, 20u);
    ST_DNS_RSP again = aRsp("h0.example", 0x0A000002, rr);
    ASSERT_EQ(Dns_CacheUpdate(&tab, &again), 0u);
    EXPECT_EQ(tab.iCount, 20u);
    EXPECT_STREQ(tab.pstTail->pcName, "h0.example");
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h0.example")->pstRrs[0].u.iIpv4, 0x0A000002u);

    // The 21st name evicts the oldest (the SRV entry), then h1.
    ST_DNS_RSP r21 = aRsp("new.example", 1, rr);
    ASSERT_EQ(Dns_CacheUpdate(&tab, &r21), 0u);
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_SRV, "srv.example"), nullptr);
    EXPECT_NE(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h1.example"), nullptr);
    ST_DNS_RSP r22 = aRsp("newer.example", 1, rr);
    ASSERT_EQ(Dns_CacheUpdate(&tab, &r22), 0u);
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h1.example"), nullptr);
    EXPECT_NE(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h0.example"), nullptr);
    EXPECT_EQ(tab.iCount, 20u);

    // Entries live 1800 s: served until then, dropped by the expiry tick after.
    g_clock += 1800;
    EXPECT_NE(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h2.example"), nullptr);
    ST_DNS_RSP late = aRsp("late.example", 1, rr);
    ASSERT_EQ(Dns_CacheUpdate(&tab, &late), 0u);
    g_clock += 1;
    EXPECT_EQ(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "h2.example"), nullptr);
    Dns_TmrCacheProc(&tab);
    EXPECT_EQ(tab.iCount, 1u);
    EXPECT_NE(Dns_CacheFind(&tab, DNS_RR_TYPE_A, "late.example"), nullptr);
    g_clock += 1800;
    Dns_TmrCacheProc(&tab);
    EXPECT_EQ(tab.iCount, 0u);
    EXPECT_EQ(tab.pstHead, nullptr);

    uint32_t ip = 0;
    ST_DNS_RSP one = aRsp("x", 0x7F000001, rr);
    ASSERT_EQ(Dns_GetRrAIpv4(&one, &ip), 0u);
    EXPECT_EQ(ipText(ip), "127.0.0.1");
    EXPECT_EQ(Dns_GetRrAIpv4(nullptr, &ip), 1u);
    Dns_CacheTabDestroy(&tab);
}

TEST_F(Dns, NaptrAndOtherRecordsAreCopiedWhole)
{
    ST_DNS_CACHE_TAB tab;
    ASSERT_EQ(Dns_CacheTabInit(&tab, 3, DNS_TIMER_NONE), 0u);
    std::string f = "s", s = "SIP+D2U", re = "", rep = "_sip._udp.example", cname = "alias.example";
    ST_DNS_RR rrs[2]{};
    rrs[0].wType = DNS_RR_TYPE_NAPTR;
    rrs[0].u.stNaptr = {10, 20, f.data(), s.data(), re.data(), rep.data()};
    rrs[1].wType = 5;
    rrs[1].u.pcName = cname.data();
    ST_DNS_RSP rsp{0, 2, DNS_RR_TYPE_NAPTR, const_cast<char *>("example"), rrs};
    ASSERT_EQ(Dns_CacheUpdate(&tab, &rsp), 0u);
    f = "x", s = "xxxxxxx", rep = "xxxxxxxxxxxxxxxxx", cname = "xxxxxxxxxxxxx";
    ST_DNS_CACHE *e = Dns_CacheFind(&tab, DNS_RR_TYPE_NAPTR, "example");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->ucCount, 2);
    EXPECT_EQ(e->pstRrs[0].u.stNaptr.wOrder, 10);
    EXPECT_EQ(e->pstRrs[0].u.stNaptr.wPref, 20);
    EXPECT_STREQ(e->pstRrs[0].u.stNaptr.pcFlags, "s");
    EXPECT_STREQ(e->pstRrs[0].u.stNaptr.pcServices, "SIP+D2U");
    EXPECT_STREQ(e->pstRrs[0].u.stNaptr.pcRegexp, "");
    EXPECT_STREQ(e->pstRrs[0].u.stNaptr.pcReplace, "_sip._udp.example");
    EXPECT_STREQ(e->pstRrs[1].u.pcName, "alias.example");
    Dns_CacheTabDestroy(&tab);
}

TEST_F(Dns, ServerSlotsAndDefaults)
{
    EXPECT_EQ(Dns_CfgGetQryTimeLen(), 5000u);
    ST_DNS_CFG *c = Dns_CfgLocate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->iLogLevel, 0xFFFDFFFFu);
    EXPECT_EQ(c->iCacheSize, 20u);
    EXPECT_EQ(c->iTaskPrio, 4u);
    uint32_t a = inet_addr("10.0.0.1");
    EXPECT_EQ(Dns_CfgSetServerIpv4(a, DNS_SRV_STATE_ENABLE), 0u);
    EXPECT_EQ(Dns_CfgSetServerIpv4(a, 0), 0u); // same address: same slot
    EXPECT_EQ(c->astSrv[0].iState, 0u);
    EXPECT_EQ(c->astSrv[0].wPort, 53);
    EXPECT_EQ(c->astSrv[1].iState, DNS_SRV_STATE_FREE);
    // A disabled server frees its slot for the next address.
    EXPECT_EQ(Dns_CfgSetServerIpv4(a, DNS_SRV_STATE_FREE), 0u);
    for (uint32_t i = 0; i < DNS_SRV_NUM; ++i)
        EXPECT_EQ(Dns_CfgSetServerIpv4(inet_addr(("10.0.1." + std::to_string(i)).c_str()), 2), 0u) << i;
    EXPECT_EQ(c->astSrv[0].iIpv4, inet_addr("10.0.1.0"));
    EXPECT_EQ(Dns_CfgSetServerIpv4(inet_addr("10.0.2.1"), 2), 1u); // all ten taken
}

TEST_F(Dns, ResolvesLocalhostAndALiteralThenServesTheCache)
{
    ASSERT_EQ(Dns_TaskStart(), 0u);
    EXPECT_EQ(Dns_TaskStart(), 0u); // already started: nothing more
    EXPECT_TRUE(log_.has("init ok."));

    for (auto [name, want] : {std::pair{"localhost", "127.0.0.1"}, std::pair{"127.0.0.2", "127.0.0.2"}}) {
        Outcome o;
        resolve(name, o);
        EXPECT_TRUE(o.addressed()) << name;
        std::lock_guard<std::mutex> l(o.mu);
        EXPECT_TRUE(o.answered) << name;
        EXPECT_EQ(o.name, name);
        EXPECT_EQ(o.addrCalls, 1) << name;
        EXPECT_EQ(ipText(o.addr), want);
        EXPECT_EQ(o.rrAddr, ntohl(o.addr)); // records hold host order
    }
    EXPECT_TRUE(log_.has("CacheUpdate insert RR<1> domain<localhost> ok"));
    EXPECT_TRUE(waitFor([&] { return log_.count("TaskGetHostByName send succeed message.") >= 2; }));
    size_t lookups = log_.count("TaskGetHostByName send succeed message.");
    EXPECT_EQ(lookups, 2u);

    // Again: answered from the cache, no further look-up.
    Outcome again;
    resolve("localhost", again);
    EXPECT_TRUE(again.addressed());
    EXPECT_EQ(again.addrCalls, 1);
    EXPECT_EQ(ipText(again.addr), "127.0.0.1");
    EXPECT_EQ(log_.count("TaskGetHostByName send succeed message."), lookups);
}

TEST_F(Dns, FailingNameGivesNoAnswerAndIsNotCached)
{
    ASSERT_EQ(Dns_TaskStart(), 0u);
    // A label longer than 63 characters fails before any server is asked.
    const std::string bad = std::string(70, 'x') + ".invalid";
    for (int round = 0; round < 2; ++round) {
        Outcome o;
        resolve(bad.c_str(), o);
        std::lock_guard<std::mutex> l(o.mu);
        EXPECT_EQ(o.rspCalls, 1);
        EXPECT_FALSE(o.answered);
        EXPECT_EQ(o.addrCalls, 0);
    }
    // The look-up task logs its send after the answer may already have arrived.
    EXPECT_TRUE(waitFor([&] { return log_.count("TaskGetHostByName send succeed message.") >= 2; }));
    EXPECT_EQ(log_.count("TaskGetHostByName send succeed message."), 2u);
    EXPECT_FALSE(log_.has("CacheUpdate insert RR<1> domain<" + bad + "> ok"));
}

TEST_F(Dns, BadArgumentsAreRefused)
{
    Outcome o;
    EXPECT_EQ(Dns_ResolveA("localhost", 0, &o, onRsp, onAddr, nullptr), 1u); // not started
    ASSERT_EQ(Dns_TaskStart(), 0u);
    EXPECT_EQ(Dns_ResolveA(nullptr, 0, &o, onRsp, onAddr, nullptr), 1u);
    EXPECT_EQ(Dns_ResolveA("", 0, &o, onRsp, onAddr, nullptr), 1u);
    EXPECT_EQ(Dns_ResolveA("a b", 0, &o, onRsp, onAddr, nullptr), 1u);
    EXPECT_EQ(Dns_ResolveA("bad\nname", 0, &o, onRsp, onAddr, nullptr), 1u);
    EXPECT_EQ(Dns_ResolveA(std::string(256, 'a').c_str(), 0, &o, onRsp, onAddr, nullptr), 1u);
    EXPECT_EQ(Dns_SessCancel(0), 1u);
}

TEST_F(Dns, CancelledSessionIsNeverCalledAndItsLateAnswerDropped)
{
    ASSERT_EQ(Dns_TaskStart(), 0u);
    ST_DNS_ENV *env = Dns_EnvLocate();
    ASSERT_NE(env, nullptr);
    Outcome cancelled, after;
    uint32_t id = 0;
    // Both calls queue before the task takes either.
    ASSERT_EQ(Zos_ModTaskLock(env->iTaskId), 0u);
    ASSERT_EQ(Dns_ResolveA("localhost", 0, &cancelled, onRsp, onAddr, &id), 0u);
    ASSERT_EQ(Dns_SessCancel(id), 0u);
    Zos_ModTaskUnlock(env->iTaskId);
    // A later session on the same task is answered, so the task went past both.
    resolve("127.0.0.3", after);
    ASSERT_TRUE(waitFor([&] { return log_.count("TaskGetHostByName send succeed message.") >= 1; }));
    EXPECT_EQ(cancelled.calls(), 0);
    EXPECT_EQ(after.addrCalls, 1);
}

TEST_F(Dns, StopStartCyclesLeaveNoThread)
{
    int before = threadCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Dns_TaskStart(), 0u) << i;
        Outcome o;
        resolve(i % 2 ? "localhost" : "127.0.0.1", o);
        EXPECT_TRUE(o.addressed());
        EXPECT_EQ(o.addrCalls, 1);
        // A session still pending at the stop is dropped with the task.
        Dns_ResolveA("127.0.0.4", 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(Dns_TaskStop(), 0u);
        EXPECT_EQ(Dns_EnvLocate(), nullptr);
        EXPECT_EQ(Dns_TaskStop(), 0u); // stopped: nothing to do
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; })) << threadCount() << " > " << before;
    // And across a restart of the whole OS layer.
    Zos_SysDestroy();
    startSys();
    ASSERT_EQ(Dns_TaskStart(), 0u);
    Outcome o;
    resolve("localhost", o);
    EXPECT_TRUE(o.addressed());
    EXPECT_EQ(o.addrCalls, 1);
}

TEST_F(Dns, TimedOutQueryAndSessionGiveNoAnswerAndLateAnswersAreDropped)
{
    ST_ZOS_OSDEP *t = Zos_OsenvLocate()->pstOsdep;
    PFN_ZOSOSDEP saved = t->apfnOp[kHostByNameSlot];
    t->apfnOp[kHostByNameSlot] = reinterpret_cast<PFN_ZOSOSDEP>(heldLookup);
    openGate(false);
    g_heldLookups = 0;
    ASSERT_EQ(Dns_CfgSetQryTimeLen(50), 0u);
    ASSERT_EQ(Dns_TaskStart(), 0u);

    // The query timer ends the first, the session timer the second.
    Outcome byQuery, bySession;
    uint32_t id = 0;
    ASSERT_EQ(Dns_ResolveA("held.example", 0, &byQuery, onRsp, onAddr, &id), 0u);
    ASSERT_TRUE(waitFor([&] { return byQuery.calls() > 0; }));
    ASSERT_EQ(Dns_CfgSetQryTimeLen(60000), 0u);
    ASSERT_EQ(Dns_ResolveA("held.example", 50, &bySession, onRsp, onAddr, &id), 0u);
    ASSERT_TRUE(waitFor([&] { return bySession.calls() > 0; }));
    for (Outcome *o : {&byQuery, &bySession}) {
        std::lock_guard<std::mutex> l(o->mu);
        EXPECT_FALSE(o->answered);
        EXPECT_EQ(o->addrCalls, 0);
    }
    EXPECT_TRUE(waitFor([] { return g_heldLookups.load() == 2; })) << g_heldLookups.load();

    // The answers arriving now find no waiting query: dropped, not cached.
    openGate(true);
    ASSERT_TRUE(waitFor([&] { return log_.count("TaskGetHostByName send succeed message.") == 2; }));
    Outcome later;
    resolve("127.0.0.1", later); // the task went past both answers (look-up 3)
    EXPECT_FALSE(log_.has("CacheUpdate insert RR<1> domain<held.example> ok"));
    EXPECT_EQ(byQuery.calls(), 1);
    EXPECT_EQ(bySession.calls(), 1);

    // A look-up still held at the stop does not outlive it.
    openGate(false);
    Outcome pending;
    ASSERT_EQ(Dns_ResolveA("held2.example", 0, &pending, onRsp, onAddr, &id), 0u);
    ASSERT_TRUE(waitFor([&] { return g_heldLookups.load() == 4; }));
    // The gate opens once the stop has ended the task (one thread fewer,
    // the opener aside), so the look-up is still held when the stop waits
    // for it; a fixed delay let a slow stop start after the answer came.
    const int running = threadCount();
    std::thread opener([running] {
        waitFor([running] { return threadCount() <= running; });
        openGate(true);
    });
    EXPECT_EQ(Dns_TaskStop(), 0u);
    opener.join();
    EXPECT_EQ(log_.count("TaskGetHostByName send succeed message.") +
                  log_.count("TaskGetHostByName send failed message."),
              4u);
    EXPECT_EQ(pending.calls(), 0);
    t->apfnOp[kHostByNameSlot] = saved;
}
