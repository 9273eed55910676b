// wexo:sanitize
// The video function table: its 201 slots by index against the rows a Python
// script reads from mvdw_slots.txt (names and argument types), the slots that
// do not simply forward, the answers without environment or engine, and the
// core layer's trace setting on another thread across task stops and starts.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "tests/mme/mvdw_double.h"
#include "tests/support/test_support.h"

namespace mvdw_tbl_test {

namespace {

using namespace wexo::test;

// The C type of one argument as the script writes it.
template <class T> std::string shapeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_function_v<P>)
            return "fn";
        else
            return "p:" + shapeOf<P>();
    } else if constexpr (std::is_same_v<U, void>) {
        return "void";
    } else if constexpr (std::is_same_v<U, char>) {
        return "char";
    } else if constexpr (std::is_same_v<U, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<U, float>) {
        return "f32";
    } else if constexpr (std::is_same_v<U, unsigned long>) {
        return "ulong";
    } else if constexpr (std::is_integral_v<U>) {
        return (std::is_unsigned_v<U> ? "u" : "i") + std::to_string(sizeof(U) * 8);
    } else if constexpr (std::is_class_v<U>) {
        // Through a pointer: the records behind some slots are only declared.
        int st = 0;
        char *d = abi::__cxa_demangle(typeid(U *).name(), nullptr, nullptr, &st);
        std::string n = d ? d : "?";
        std::free(d);
        return n.substr(0, n.find('*'));
    } else {
        return "?";
    }
}

template <class R, class... A> std::string slotShape(R (*)(A...))
{
    std::string s;
    ((s += (s.empty() ? "" : ",") + shapeOf<A>()), ...);
    return s.empty() ? "-" : s;
}

struct Slot {
    std::string name, shape;
    bool filled;
};

// Slots whose C types differ from the rows on purpose, with the types they have.
const std::map<int, std::string> kTakenOtherwise = {
    // The layer's frame calls both without the configuration record, which they never read.
    {1, "-"},
    {2, "-"},
    // The C API hands over int values; a byte would turn an out-of-range type into a valid one.
    {88, "u32,i32,i32,i32,i32,i32,p:u8,i32,i32"},
    {90, "u32,i32,i32,i32,i32,i32,p:u8,i32,i32"},
};

TEST(MvdwTbl, SlotsFollowTheRowsByIndex)
{
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_slots.py") + " " +
                       shellQuote(sourceDir() + "/tests/mme/mvdw_slots.txt"));
    ASSERT_EQ(r.exitCode, 0);
    std::vector<Slot> rows;
    std::istringstream in(r.out);
    int i;
    Slot s;
    while (in >> i >> s.name >> s.shape) {
        ASSERT_EQ(i, static_cast<int>(rows.size()));
        rows.push_back(s);
    }
    ASSERT_EQ(rows.size(), size_t{MVDW_SLOT_COUNT});

    ST_MVD_FUNC_TBL t;
    Mvdw_InitFuncTbl(&t);
    const std::vector<Slot> code = {
#define ROW(n, r, p) {#n, slotShape(static_cast<decltype(ST_MVD_FUNC_TBL::pfn##n)>(nullptr)), t.pfn##n != nullptr},
        MVDW_SLOTS(ROW)
#undef ROW
    };
    std::vector<int> empty;
    for (int k = 0; k < MVDW_SLOT_COUNT; k++) {
        EXPECT_EQ(code[k].name, rows[k].name) << "slot " << k;
        if (!code[k].filled) {
            empty.push_back(k); // typed when its operation lands
            continue;
        }
        auto other = kTakenOtherwise.find(k);
        if (other != kTakenOtherwise.end()) {
            EXPECT_EQ(code[k].shape, other->second) << "slot " << k << " " << code[k].name;
            EXPECT_NE(rows[k].shape, other->second) << "slot " << k << " needs no exception";
        } else {
            EXPECT_EQ(code[k].shape, rows[k].shape) << "slot " << k << " " << code[k].name;
        }
    }
    std::string list;
    for (int k : empty)
        list += std::to_string(k) + " ";
    RecordProperty("empty_slots", list);
}

class MvdwTblAdapter : public VideoAdapterTest {
protected:
    static ST_MVD_FUNC_TBL &tbl() { return Mvd_CfgLocate()->stTbl; }
};

// Slot 4 opens with the deferred flag 0, slot 5 with the caller's.
TEST_F(MvdwTblAdapter, OpenSlotsPassTheDeferredFlag)
{
    MvdEnvLock l;
    uint32_t now = 0, later = 0;
    ASSERT_EQ(tbl().pfnOpen("127.0.0.1", 5004, &now), 0);
    EXPECT_EQ(vie().take().at(0), "CreateChannel()");
    EXPECT_NE(rec(now)->iChnId, -1);
    ASSERT_EQ(tbl().pfnOpenX("127.0.0.1", 5006, 1, &later), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(rec(later)->iChnId, -1);
    EXPECT_EQ(rec(later)->wLocalPort, 5006);
}

TEST_F(MvdwTblAdapter, SecondInitKeepsEngineAndNextSlotAndSuspendAllWithoutStreamsDoesNothing)
{
    ST_MVDW_MGR *m = mgr();
    MvdwEngine *engine = m->pEngine;
    m->dwNextSlot = 17;
    MvdEnvLock l;
    EXPECT_EQ(tbl().pfnInit(), 0);
    EXPECT_EQ(m->pEngine, engine);
    EXPECT_EQ(m->dwNextSlot, 17u);
    EXPECT_EQ(tbl().pfnSuspendAllStrm(), 0);
    EXPECT_EQ(tbl().pfnResumeAllStrm(), 0);
    EXPECT_EQ(vie().take(), Trace{});
}

// Before the task starts the environment has no engine; without an
// environment (it could not be made) the slots say so.
TEST_F(MvdwTblAdapter, WithoutEngineOrEnvironmentSlotsAnswerTheirCodes)
{
    Mvd_TaskStop();
    ST_MVD_CFG *c = Mvd_CfgLocate();
    ST_MVD_FUNC_TBL &t = c->stTbl;
    auto born = t.pfnEnvBorn;
    struct Case {
        const char *what;
        bool env;
        int code;
        const char *text;
    };
    for (const Case &k : {Case{"no engine", true, MVD_ERR_NO_ENGINE, "no engine"},
                          Case{"no environment", false, MVD_ERR_NO_ENV, "no manager"}}) {
        SCOPED_TRACE(k.what);
        if (!k.env) {
            std::free(c->pAdpEnv);
            c->pAdpEnv = nullptr;
            t.pfnEnvBorn = nullptr;
        }
        ASSERT_EQ(Mvdw_LocateMgr() != nullptr, k.env);
        uint32_t id = 0;
        EXPECT_EQ(t.pfnOpen("127.0.0.1", 5004, &id), k.code);
        EXPECT_EQ(t.pfnClose(1), k.code);
        EXPECT_EQ(t.pfnKelvraSetCallback(1, 1, nullptr, 2, 0), k.code);
        EXPECT_EQ(t.pfnGetMiniKelvraData(1), nullptr);
        LastErr e = lastErr();
        EXPECT_EQ(e.code, std::to_string(-k.code) + "B07.");
        EXPECT_EQ(e.msg, k.text);
        EXPECT_EQ(t.pfnGetKelvraData(1, 0, 0, 0), nullptr);
        EXPECT_EQ(lastErr().msg, k.text);
        // Both core-layer settings answer "no engine" either way.
        EXPECT_EQ(Mvdw_SetLogLevel("video.log", 3), MVD_ERR_NO_ENGINE);
        EXPECT_EQ(Mvdw_SetLibDir("/tmp"), MVD_ERR_NO_ENGINE);
        // Slot 2 on an environment that never was initialised does nothing.
        EXPECT_EQ(t.pfnDestroy(), 0);
        uint32_t v[4] = {};
        EXPECT_EQ(t.pfnArsGetDftParm(&v[0], &v[1], &v[2], &v[3]), 0);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{10000, 2000000, 1, 30}));
        uint8_t key[16] = {};
        EXPECT_EQ(t.pfnSrtpSetSend(1, 1, 16, 1, 20, 10, key, 3, 3), MVD_ERR_STRM_ID);
    }
    t.pfnEnvBorn = born;
}

// The core layer sets the trace level without the layer's lock, from any
// thread, while the task stops (the adapter and environment go) and starts.
TEST_F(MvdwTblAdapter, TraceLevelFromAnotherThreadAcrossStopAndStart)
{
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, reached{0}, refused{0};
    std::thread core([&] {
        while (!done.load()) {
            int r = Mvdw_SetLogLevel(nullptr, 1 + calls.load() % 11);
            (r == 0 ? reached : refused)++;
            EXPECT_TRUE(r == 0 || r == MVD_ERR_NO_ENGINE) << r;
            Mvdw_SetLibDir("/tmp");
            calls++;
        }
    });
    auto onward = [&] {
        int from = calls.load();
        return waitFor([&] { return calls.load() > from + 2; });
    };
    for (int cycle = 0; cycle < 20; cycle++) {
        ASSERT_TRUE(onward());
        ASSERT_EQ(Mvd_TaskStop(), 0);
        ASSERT_TRUE(onward());
        ASSERT_EQ(Mvd_TaskStart(), 0);
    }
    ASSERT_TRUE(waitFor([&] { return reached.load() > 0 && refused.load() > 0; }));
    done = true;
    core.join();
    EXPECT_EQ(Mvdw_SetLogLevel(nullptr, 3), 0);
}

} // namespace

} // namespace mvdw_tbl_test
