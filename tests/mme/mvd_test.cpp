// Video channels: every Mvd_* function's frame against a recording table,
// the MVD task on the OS layer, the event registry, the per-stream timers on
// a fake clock, the provisioning of a new stream and the stream record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "tests/mme/mme_test_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace mvd_test {

namespace {

using wexo::test::MvcLayerTest;

// The event header and the table's fixed order.
static_assert(offsetof(ST_MVD_EVNT, dwType) == 0 && offsetof(ST_MVD_EVNT, dwLen) == 4 &&
              offsetof(ST_MVD_EVNT, dwStrmId) == 8 && sizeof(ST_MVD_EVNT) == 12);
// The slot numbers run from 0 to 200, so 201 entries fill the table without a gap. The checks here
// pin its ends and a few neighbours, so a slot inserted in the middle fails at compile time.
static_assert(MVDW_SLOT_COUNT == 201);
static_assert(MVDW_SLOT_EnvBorn == 0 && MVDW_SLOT_Entry == 3 && MVDW_SLOT_OpenER == 9);
static_assert(MVDW_SLOT_ArsGetDftParm == 103 && MVDW_SLOT_ArsEnableResize == MVDW_SLOT_ArsGetDftParm + 1);
static_assert(MVDW_SLOT_ResetSsrcOnSeqWrap == 200 && MVDW_SLOT_SetExternalRtt == 199);
// The table holds one pointer per slot and nothing else. AnEmptySlotAnswersNotImplemented depends
// on this when it treats the table as an array of void * and clears an entry by its slot number.
static_assert(sizeof(ST_MVD_FUNC_TBL) == MVDW_SLOT_COUNT * sizeof(void *));
// The buffer sizes set the limits the argument checks are tested against: 512 bytes hold a name of
// 511 characters and its terminator, so a name of 512 characters must be refused.
static_assert(sizeof(ST_MVDW_STRM::acLocalIp) == 40 && sizeof(ST_MVDW_STRM::acUniqueName) == 512 &&
              sizeof(ST_MVDW_CAPTURER::acName) == 512);
static_assert(offsetof(ST_MVDW_STRM, bInUse) == 0 && offsetof(ST_MVDW_STRM, bStarted) == 1 &&
              offsetof(ST_MVDW_STRM, dwStatTicks) == 12);
static_assert(offsetof(ST_MVDW_CAPTURER, dwCaptureId) == 0 && offsetof(ST_MVDW_CAPTURER, acName) == 8 &&
              offsetof(ST_MVDW_CAPTURER, iRefCnt) == 520);

// Expanded from the same slot list that fills the table, so that kSlotNames[N] is the name of slot
// N. Rec relies on that match: if the list order and the MVDW_SLOT_ numbers drifted apart, the
// traces would carry the wrong names.
const char *const kSlotNames[] = {
#define NAME(n, r, p) #n,
    MVDW_SLOTS(NAME)
#undef NAME
};

// The recording adapter double: every slot appends "<slot>(<args>)" to the
// trace and answers the result set for it (0 unless told).
std::mutex g_mu;
// Guarded by g_mu, because slots may be called from several threads. g_result and g_failSlot below
// are read without the lock, so a test sets them only while no other thread is inside a slot.
std::vector<std::string> g_trace;
int g_result = 0;
int g_failSlot = -1; // the one slot answering g_result; -1: all do
// Number of the next stream newStrm makes, counted from 1. SetUp puts it back to 1 because the
// tests name their streams by literal ids.
uint32_t g_nextId = 1;

// Pointers are reduced to "p" or "0" so that a trace does not depend on addresses and can be
// compared with a fixed text. Integers and bools go through long long, so true becomes "1" and the
// unsigned 0xFFFFFFFF becomes "4294967295", not "-1".
template <class T>
std::string argText(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return v ? "p" : "0";
    else if constexpr (std::is_floating_point_v<T>)
        return std::to_string(v);
    else
        return std::to_string(static_cast<long long>(v));
}
// A plain function wins over the template for an exact const char * match, so strings show their
// content. The quotes keep an empty string ("") apart from a null pointer (null), and the null
// test must come first because a std::string cannot be built from a null pointer.
std::string argText(const char *s)
{
    return s ? std::string("\"") + s + "\"" : "null";
}

// The primary template is only declared; the specialization below takes a function pointer type
// apart into result and arguments. Each slot thus gets a recorder with its own exact signature,
// and N tells that recorder which name to write.
template <int N, class F>
struct Rec;
template <int N, class R, class... A>
struct Rec<N, R (*)(A...)> {
    // One static function per slot number and signature, so its address can go straight into the
    // table. The arguments are taken by value and only written down; nothing is stored through an
    // out pointer, which is why the slots that must hand back an id are replaced separately.
    static R fn(A... a)
    {
        std::string t = std::string(kSlotNames[N]) + "(";
        // The comma fold below runs from left to right, and this flag leaves out the comma before
        // the first argument. The arguments 1, 30 and 300 give "TptSetNackParam(1,30,300)", and a
        // slot without arguments gives "Init()".
        bool first = true;
        ((t += (first ? "" : ",") + argText(a), first = false), ...);
        t += ")";
        {
            // The text is built before the lock is taken, so the mutex covers just the append.
            std::lock_guard<std::mutex> g(g_mu);
            g_trace.push_back(t);
        }
        // With g_failSlot at -1 every recorder answers g_result; with a slot number there, that
        // slot alone does and the others answer 0.
        int r = g_failSlot == -1 || g_failSlot == N ? g_result : 0;
        // Slots that return text have no error code to give, so any result other than 0 becomes a
        // null pointer. The same g_result can then drive both kinds of slot.
        if constexpr (std::is_pointer_v<R>)
            return r == 0 ? "text" : nullptr;
        else
            return r;
    }
};

// Swapping hands over the calls recorded so far and leaves the trace empty in one locked step.
// Tests also call it just to discard the calls of their preparation before the part they check.
std::vector<std::string> takeTrace()
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> t;
    t.swap(g_trace);
    return t;
}

// Declared ahead because TestEngine stamps its steps with the clock, while the definition needs
// the complete fixture further down.
int64_t nowMs();

// The task side under test, with the engine's steps recorded.
class TestEngine : public MvdwEngine {
public:
    // The record is static, not a member, because the engine is created by the Init slot and
    // deleted by the Destroy slot. A test can read the steps without holding a pointer to the
    // engine, and SetUp clears what the previous test left.
    static std::vector<std::string> &steps()
    {
        static std::vector<std::string> s;
        return s;
    }
    // Needed because the MVD task appends steps while the test thread reads them.
    static std::mutex &mu()
    {
        static std::mutex m;
        return m;
    }
    static void step(const std::string &s)
    {
        std::lock_guard<std::mutex> g(mu());
        steps().push_back(s);
    }
    // What the next key frame answers; 0 is success. It is static so that a test can set it
    // without reaching the TestEngine behind the manager's base pointer.
    static int keyError;

protected:
    // A notice posted to the task reaches the callbacks as an event.
    int ProcMvdMsg(struct tagZOS_MSG *pstMsg) override
    {
        // The sender puts a whole ST_MVD_EVNT into the message data and its type into the message
        // type, so the data pointer can be used as the event. A message without data is dropped,
        // and the answer is still 0.
        auto *e = static_cast<ST_MVD_EVNT *>(Zos_MsgGetData(pstMsg));
        if (e)
            InvokeCallback(Zos_MsgGetType(pstMsg), e);
        return 0;
    }
    void StatFillRtpRtcp(ST_MVDW_STRM *s) override { step("stat " + std::to_string(s->dwId)); }
    // The step names the channel, not the stream: newStrm gives stream 1 the channel 101, so its
    // frames read "key 101 at ...". The step is recorded before keyError is answered, so a failing
    // key frame leaves a record too.
    int EngineSendKeyFrame(int32_t chn) override
    {
        step("key " + std::to_string(chn) + " at " + std::to_string(nowMs()));
        return keyError;
    }
};
int TestEngine::keyError = 0;

// Takes the next place in the manager's stream array without looking whether it is in use. The
// pointer it returns leads into that array, so it is good only while the environment exists.
ST_MVDW_STRM *newStrm(bool defer)
{
    // The manager is used without a null check, so the task must have been started before a stream
    // is made.
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    // The first call, with g_nextId at 1, takes place 0, and the count goes round at
    // MVDW_STRM_MAX, so the index stays inside the array.
    uint32_t slot = (g_nextId++ - 1) % MVDW_STRM_MAX;
    ST_MVDW_STRM *s = &m->astStrm[slot];
    // Clearing comes before the defaults, so nothing of an earlier stream in this place survives
    // in a field the defaults do not set.
    std::memset(static_cast<void *>(s), 0, sizeof(*s));
    // A deferred stream keeps the channel these defaults give it; setKeyInterval below treats -1
    // as having no channel and starts no timer for it.
    Mvdw_StrmSetDefaults(s, slot);
    if (!defer)
        s->iChnId = static_cast<int32_t>(100 + s->dwId);
    return s;
}

// The slots the timers need to act like the adapter's: streams open with a
// channel unless deferred, the key interval starts the key-frame timer.
int openEN(PFN_MVDSENDEN f, void *c, int defer, uint32_t *id)
{
    // The call is recorded first, and a result other than 0 returns at once: a failed open makes
    // no stream and leaves the caller's id untouched.
    if (int r = Rec<MVDW_SLOT_OpenEN, decltype(ST_MVD_FUNC_TBL::pfnOpenEN)>::fn(f, c, defer, id))
        return r;
    *id = newStrm(defer != 0)->dwId;
    return 0;
}
int setKeyInterval(uint32_t id, uint32_t ms)
{
    // Records the call and lets g_result fail it before the stream is touched, so a refused
    // interval is not stored.
    if (int r = Rec<MVDW_SLOT_TptSetKeyInterval, decltype(ST_MVD_FUNC_TBL::pfnTptSetKeyInterval)>::fn(id, ms))
        return r;
    // Unlike a plain recorder this slot really looks the stream up, so tests that set an interval
    // need a stream with that id or get MVD_ERR_STRM_ID.
    ST_MVDW_STRM *s = Mvdw_StrmFromId(id);
    if (!s)
        return MVD_ERR_STRM_ID;
    // The interval is stored even when no timer starts, as happens for a stream without a channel
    // or for an interval of 0.
    s->dwKeyInterval = ms;
    if (s->iChnId != -1 && ms != 0) {
        // The timer is created on first use and reused later, so setting the interval again
        // restarts the same timer instead of leaving a second one behind.
        if (s->dwKeyTmrId == MVDW_NONE)
            Zos_TimerCreate(Mvd_TaskGetId(), 0, &s->dwKeyTmrId);
        // Setting the count back to 0 lets the repeated frames begin anew with the new interval;
        // it must happen before the timer starts, as the expiry is handled on the MVD task.
        s->dwKeyCount = 0;
        Zos_TimerStart(s->dwKeyTmrId, MVDW_TMR_KEY, ms, id, nullptr);
    }
    return 0;
}
int setKeyRepeat(uint32_t id, uint32_t n)
{
    if (int r = Rec<MVDW_SLOT_TptSetKeyRepeat, decltype(ST_MVD_FUNC_TBL::pfnTptSetKeyRepeat)>::fn(id, n))
        return r;
    // An unknown id is passed over and still answers 0, in contrast to setKeyInterval.
    if (ST_MVDW_STRM *s = Mvdw_StrmFromId(id))
        s->dwKeyRepeat = n;
    return 0;
}

// Read when the table is filled, so a test must change it before Mvd_TaskStart. False leaves the
// Init slot null.
bool g_withInit = true;
bool g_realEvnt = true; // the adapter's event slots, else recording ones
// Installed through Mvdw_SetTblFill. It gets a table that already holds the adapter's own
// functions, keeps the few the test needs, and overwrites the rest with recorders.
void fillDouble(ST_MVD_FUNC_TBL *t)
{
// The signature comes from the table's member, so a slot added to MVDW_SLOTS gets a matching
// recorder without any change here.
#define FILL(n, r, p) t->pfn##n = &Rec<MVDW_SLOT_##n, decltype(t->pfn##n)>::fn;
    if (!g_realEvnt) {
        // FILL overwrites every slot in the list, so what is to be kept is copied out first and
        // put back afterwards. In this branch only the born slot stays the adapter's; the entry
        // slot is a recorder as well.
        auto born = t->pfnEnvBorn;
        MVDW_SLOTS(FILL)
        t->pfnEnvBorn = born;
    } else {
        // With the event registry in use, the entry slot and the five event slots stay the
        // adapter's. Registrations and notices then run through the code under test, but leave
        // nothing in the trace.
        auto born = t->pfnEnvBorn;
        auto entry = t->pfnEntry;
        auto e1 = t->pfnEvntSetCallback;
        auto e2 = t->pfnEvntAddCallback;
        auto e3 = t->pfnEvntRemoveCallback;
        auto e4 = t->pfnEvntGetCallback;
        auto e5 = t->pfnEvntRegister;
        MVDW_SLOTS(FILL)
#undef FILL
        t->pfnEnvBorn = born;
        t->pfnEntry = entry;
        t->pfnEvntSetCallback = e1;
        t->pfnEvntAddCallback = e2;
        t->pfnEvntRemoveCallback = e3;
        t->pfnEvntGetCallback = e4;
        t->pfnEvntRegister = e5;
    }
    // The unary plus turns the lambda into a function pointer; without it the conditional has no
    // common type for a lambda and nullptr. The recorder's result is ignored here, so g_result
    // cannot make the start fail.
    t->pfnInit = g_withInit ? +[]() {
        Rec<MVDW_SLOT_Init, int (*)()>::fn();
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        // The manager holds the engine from here until the Destroy slot deletes it, so each start
        // gets a fresh TestEngine.
        m->pEngine = new TestEngine();
        return 0;
    }
                            : nullptr;
    // Counterpart of Init: deletes the engine and clears the pointer, so that nobody finds a
    // deleted engine through the manager. Without a manager there is nothing to free, and the
    // answer is still 0.
    t->pfnDestroy = [] {
        Rec<MVDW_SLOT_Destroy, int (*)()>::fn();
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr()) {
            delete m->pEngine;
            m->pEngine = nullptr;
        }
        return 0;
    };
    // These assignments must follow the FILL pass, which would otherwise replace the three
    // functions with plain recorders.
    t->pfnOpenEN = openEN;
    t->pfnTptSetKeyInterval = setKeyInterval;
    t->pfnTptSetKeyRepeat = setKeyRepeat;
}

// A failure line is formatted by the C library, which shows a null %p as
// "(nil)" where the log's own printer shows 0.
std::string failText(const char *line)
{
    // Matches a lone 0 that follows one of the words before which these lines print a pointer.
    // "userinfo 0 func 0" becomes "userinfo (nil) func (nil)", while in "0x10, 0, 1, 0" only the
    // first 0 changes. The lookahead leaves the following space or comma in place, so "filter 0,
    // type 4" keeps its comma.
    static const std::regex nullPtr("(layout|userinfo|func|filter|0x10,) 0(?=[ ,]|$)");
    return std::regex_replace(line, nullPtr, "$1 (nil)");
}

using wexo::test::LastErr;
using wexo::test::lastErr;

// Fixture for all tests here. It starts the layer with the recording table ready to be filled, but
// leaves Mvd_TaskStart to the test, because several tests check the state before the start or
// change the filler first.
class MvdTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        // Runs MmeTest's own set-up and then starts the layer itself; TearDown undoes the two in
        // reverse.
        MmeTest::SetUp();
        startLayer(nullptr);
        g_withInit = true;
        g_realEvnt = true;
        g_result = 0;
        g_failSlot = -1;
        g_nextId = 1;
        TestEngine::keyError = 0;
        takeTrace();
        TestEngine::steps().clear();
        Mvdw_SetTblFill(fillDouble);
        Mvd_CfgLocate()->ucInitCount = 0; // a failed start of a test before left its table
    }
    void TearDown() override
    {
        // The task has to stop while the double's Destroy slot is still in the table, because that
        // slot deletes the engine. A test that never started the task, or has stopped it already,
        // loses nothing: a second stop answers 0 and does nothing.
        Mvd_TaskStop();
        // Takes the double out again, so that tests outside this fixture do not get its recorders.
        Mvdw_SetTblFill(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    // A reference to the live table, not a copy: what a test writes through it is what the next
    // Mvd_ call finds.
    ST_MVD_FUNC_TBL &tbl() { return Mvd_CfgLocate()->stTbl; }
    // The line's text at the level, wherever its id column puts it.
    bool logged(const std::string &text, uint32_t level)
    {
        // Compares the end of each line, with module and level exact. The length test comes first
        // because the subtraction of the two sizes is unsigned and would wrap for a line shorter
        // than the text.
        for (const auto &l : log_.lines())
            if (l.level == level && l.module == "MVD" && l.text.size() >= text.size() &&
                l.text.compare(l.text.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    // Counts lines of any module that contain the part. For the opens it is used with the
    // function's own name, because their provisioning writes MVD lines that mvdLines would count
    // too.
    size_t linesWith(const std::string &part)
    {
        size_t n = 0;
        for (const auto &l : log_.lines())
            n += l.text.find(part) != std::string::npos;
        return n;
    }
    size_t mvdLines()
    {
        size_t n = 0;
        for (const auto &l : log_.lines())
            n += l.module == "MVD";
        return n;
    }
    // Moves the clock by ms and waits until the timers due by then have
    // expired and the MVD task has handled their expiries.
    void step(uint32_t ms)
    {
        // Shared by all tests and never set back, so step compares it with the value it had before
        // and not with 0.
        static std::atomic<int> fired{0};
        // The probe timer is made on the first step of a test and reused. The ASSERT macros here
        // leave only this helper; the calling test goes on after a failure.
        if (probe_ == MVDW_NONE) {
            ASSERT_EQ(Zos_TimerCreate(Mvd_TaskGetId(), 0, &probe_), 0u);
        }
        int before = fired.load();
        // The probe is armed before the clock moves and is due exactly at the new time, so its
        // expiry shows that the timer side has caught up with the clock.
        ASSERT_EQ(Zos_TimerStart(probe_, 99, ms, 0, [](uint32_t, uint32_t, size_t) { fired++; }), 0u);
        advance(static_cast<int>(ms));
        // The limit runs on the real steady clock, since the fake one stands still between steps.
        // After ten seconds without an expiry the check below fails instead of the test hanging.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fired.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT(fired.load(), before);
        // An empty job run on the MVD task. Expiries already waiting for the task are handled
        // before it, so their steps are on record when step returns.
        ASSERT_EQ(Zos_ModPerformX(Mvd_TaskGetId(), [] {}, ""), 0u);
    }
    std::vector<std::string> steps()
    {
        // Returns a copy made under the lock, so the comparison in the test is not disturbed by
        // steps the task adds later.
        std::lock_guard<std::mutex> g(TestEngine::mu());
        return TestEngine::steps();
    }
    // A provisioning file with these general keys.
    void load(const std::string &keys)
    {
        // Writes the given keys below a fixed header, frees the provisioning loaded before and
        // loads this file. Streams read their values when they are opened, so load has to come
        // before the open it is meant for.
        std::string path = dir_.file("v.ini");
        ASSERT_TRUE(wexo::test::writeFile(path, "[Korvane]\r\nversion=51\r\n[General]\r\n" + keys));
        Mme_ProvFree();
        ASSERT_EQ(Mme_ProvLoad(path.c_str()), 0);
    }
    uint32_t probe_ = MVDW_NONE;
    // Lets the free function nowMs use the fixture's fakeNs().
    friend int64_t nowMs();
};

int64_t nowMs()
{
    // The fake clock counts nanoseconds; dividing by 1000000 gives whole milliseconds, the unit of
    // the timers and of the recorded key-frame times.
    return MvdTest::fakeNs().load() / 1000000;
}

// The two send callbacks are there to be passed as non-null addresses; they do nothing and answer
// 0.
int sendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }
int sendEL(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }
// Input of SetCdc and out parameter of GetCdc. The recording slot writes nothing into it, so the
// GetCdc line shows these numbers (96, 512000, 25, 640, 480) beside the name VP8 that was asked
// for.
ST_MVD_CODEC g_cdc{96, "H264", 512000, 25, 640, 480, 0, 0, 1, 66, 31, 0, 0, 0, 0, {}, "", ""};
thread_local uint32_t g_id; // each caller thread its own out id
int g_i1, g_i2;
uint8_t g_key[30];
const char g_pkt[12] = {'\x80'};
const int g_ids[2] = {1, 2};

// How a function reports. BASIC logs a line on success and on failure; OPEN, SILENT, READ and TEXT
// log none of their own on success. ADD answers a positive number, with 0 as failure. QUERY logs
// its success line, but its failure line is not compared. TEXT returns a string, null on failure.
enum Shape { BASIC, OPEN, SILENT, ADD, QUERY, READ, TEXT };
struct Case {
    const char *name; // without "Mvd_"
    std::function<int()> call;
    // Table index of the slot the call must reach. It is also used to clear exactly that entry in
    // the empty-slot test.
    int slot;
    Shape shape;
    const char *line; // the success line (BASIC and QUERY), else the call text of failures
    uint32_t id = 0;
};
// Stands in for a null pointer where the loops expect an int. It only has to differ from 0, which
// the T macro gives for a text.
constexpr int kNull = 77777; // a getter's null text
void noEvnt(ST_MVD_EVNT *, unsigned long) {}
// Function and slot are separate arguments because several functions share a slot, as
// CdcIsSupported and CdcIsSupported2 do. The lambda captures nothing, so its arguments must be
// literals or objects at namespace scope.
#define C(fn, slot, shape, line, ...) Case{#fn, [] { return Mvd_##fn(__VA_ARGS__); }, MVDW_SLOT_##slot, shape, line}
// For getters whose slot has the function's own name. It turns the returned pointer into 0 or
// kNull, so that text getters fit the same int() call as the rest.
#define T(fn, ...)                                                                                            \
    Case{#fn, [] { return Mvd_##fn(__VA_ARGS__) ? 0 : kNull; }, MVDW_SLOT_##fn, TEXT, ""}

// One call per function, mostly on stream 2, so tests that use the list on a running task first
// make three streams. The lines are compared character by character, so odd spelling and spacing
// count as expected output. SetEncoderSendLevel shows an order worth knowing: 0x01020304 is
// printed as 4|3|2|1, lowest byte first.
const std::vector<Case> &allCases()
{
    // Built on the first call. C++ guarantees that this happens once even when several threads
    // arrive together, which the eight-thread test relies on.
    static const std::vector<Case> cases = {
        C(OpenEN, OpenEN, OPEN, "", sendEN, nullptr, 0, &g_id),
        C(OpenEL, OpenEL, OPEN, "", sendEL, nullptr, 1, &g_id),
        C(OpenER, OpenER, OPEN, "", sendEL, nullptr, 0, 3, &g_id),
        C(Close, Close, BASIC, "Close stream [2].", 2),
        C(SetUniqueName, SetUniqueName, BASIC, "SetUniqueName stream [2] name .", 2, ""),
        C(SetAudioSync, SetAudioSync, BASIC, "SetAudioSync stream [2] Audio stream 7.", 2, 7),
        C(SetSendPayload, SetSendPayload, BASIC, "SetSendPayload stream [2] payload <96>.", 2, 96),
        C(SetSendMode, SetSendMode, BASIC, "SetSendMode stream [2] mode <5>.", 2, 5),
        C(SetSendLayout, SetSendLayout, BASIC, "SetSendLayout layout 0", nullptr),
        C(SetRequestLvl, SetRequestLvl, BASIC, "SetRequestLvl stream [2] userinfo 0 func 0", 2, nullptr,
          nullptr),
        C(SetSendMode_i, SetSendMode_i, BASIC, "SetSendMode_i stream [2] mode <1>  scsMode <2>  userName <bo>.", 2, 1, 2,
          "bo"),
        C(SetSendMode_i3, SetSendMode_i3, BASIC,
          "SetSendMode_i3 stream [2] mode <1>  scsMode <2>  userName <> allowPerRowOnePic <1> platformModeHeight <9>.",
          2, 1, 2, nullptr, 1, 9),
        C(SetRecordBlackFrame, SetRecordBlackFrame, BASIC, "SetRecordBlackFrame stream [2] is_record <1>.", 2, 1),
        C(SetBlackScreen, SetBlackScreen, BASIC, "SetBlackScreen stream [2] is_black <0>.", 2, 0),
        C(PublishEncoding, PublishEncoding, BASIC, "PublishEncoding stream [2] publish VP8.", 2, "VP8"),
        C(LoadWatermarkLibraries, LoadWatermarkLibraries, BASIC, "LoadWatermarkLibraries stream [2] dir_path </w>.", 2,
          "/w"),
        C(SetWatermarkState, SetWatermarkState, BASIC, "SetWatermarkState stream [2] state <1>.", 2, 1),
        C(SetTextWatermarkStyle, SetTextWatermarkStyle, BASIC,
          "SetTextWatermarkStyle stream [2] font_file <f> font_size <1> font_color <2> back_color <3> is_bold <4> "
          "is_italic <5> is_underline <6> alignment <7> borderstyle <8>.",
          2, "f", 1, 2, 3, 4, 5, 6, 7, 8),
        C(SetTextWatermarkEvent, SetTextWatermarkEvent, BASIC,
          "SetTextWatermarkEvent stream [2] index <1> state <2> text_event <>.", 2, 1, 2, nullptr),
        C(SetTimestampWatermark, SetTimestampWatermark, BASIC,
          "SetTimestampWatermark stream [2] state <1> font_file <f> ts_font_size <2> ts_color_type <7> "
          "ts_border_width <3> ts_pos_type <4> ts_pos_x <5> ts_pos_y <6> ts_is_ms <1> ts_base_time <9>.",
          2, 1, "f", 2, 7, 3, 4, 5, 6, 1, 9),
        C(SetOnePictureWatermark, SetOnePictureWatermark, BASIC,
          "SetOnePictureWatermark stream [2] index <1> state <2> url <u> pic_time_start <3> pic_time_end <4> "
          "pic_pos_x <5> pic_pos_y <6>.",
          2, 1, 2, "u", 3, 4, 5, 6),
        C(SetCdc, SetCdc, BASIC, "SetCdc stream [2] codec H264 pl 96 br 512000 fr 25 X 640 Y 480 doCalPSNR 1.", 2,
          &g_cdc),
        C(GetCdc, GetCdc, QUERY, "GetCdc stream [2] codec VP8 pl 96 br 512000 fr 25 X 640 Y 480.", 2, "VP8", &g_cdc),
        C(CdcIsSupported, CdcIsSupported, QUERY, "CdcIsSupported codec VP8", "VP8", &g_i1, &g_i2),
        C(CdcIsSupported2, CdcIsSupported, QUERY, "CdcIsSupported codec VP8, implEnc null, implDec hw", "VP8", nullptr,
          "hw", &g_i1, &g_i2),
        C(CaptureAttach, CaptureAttach, BASIC, "CaptureAttach stream [2] attach cam0 1", 2, "cam0", 1),
        C(CaptureDetach, CaptureDetach, BASIC, "CaptureDetach stream [2] detach cam0", 2, "cam0"),
        C(RelayAttach, RelayAttach, BASIC, "RelayAttach stream relay to [2] from [3] with type 1", 2, 3, 1),
        C(RelayDetach, RelayDetach, BASIC, "RelayDetach stream detach to [2] from [3]", 2, 3),
        C(TptSetSendFilter, TptSetSendFilter, BASIC, "TptSetSendFilter stream [2] send video width filter 0, type 4",
          2, nullptr, 4),
        C(TptSetRecvFilter, TptSetRecvFilter, BASIC, "TptSetRecvFilter stream [2] recv video width filter 0, type 4",
          2, nullptr, 4),
        C(TptSetSend, TptSetSend, BASIC, "TptSetSend stream [2] start tpt send.", 2, 1),
        C(TptSetRecv, TptSetRecv, BASIC, "TptSetRecv stream [2] stop tpt receive.", 2, 0),
        C(ProcStart, ProcStart, BASIC, "ProcStart stream [2].", 2),
        C(ProcStop, ProcStop, BASIC, "ProcStop stream [2].", 2),
        C(EvntAddCallback, EvntAddCallback, BASIC, "EvntAddCallback mask 32 .", 9, noEvnt, 32),
        C(EvntRemoveCallback, EvntRemoveCallback, BASIC, "EvntRemoveCallback .", 9),
        C(RtpSetExt, RtpSetExt, BASIC, "RtpSetExt stream [2] ext type 3 14.", 2, 3, 14),
        C(RtcpEnable, RtcpEnable, BASIC, "RtcpEnable stream [2] enable rtcp.", 2, 1),
        C(RtcpEnableMux, RtcpEnableMux, BASIC, "RtcpEnableMux stream [2] disable rtcp mux.", 2, 0),
        C(TptSetMtu, TptSetMtu, BASIC, "TptSetMtu stream [2] set MTU bytes <1200>.", 2, 1200),
        C(TptRecvData, TptRecvData, SILENT, "", 2, g_pkt, 12),
        C(TptSetKeyInterval, TptSetKeyInterval, BASIC, "TptSetKeyInterval stream [2] set key interval <0>.", 2, 0),
        C(TptSetKeyRepeat, TptSetKeyRepeat, BASIC, "TptSetKeyRepeat stream [2] set key frame repeat count <3>.", 2, 3),
        C(TptEnableKeyReqNotify, TptEnableKeyReqNotify, BASIC,
          "TptEnableKeyReqNotify stream [2] enable external key request notification.", 2, 1),
        C(TptSendKeyFrame, TptSendKeyFrame, BASIC, "TptSendKeyFrame stream [2].", 2),
        C(TptEnableFir, TptEnableFir, BASIC, "TptEnableFir stream [2] enable FIR.", 2, 1),
        C(TptEnableNack, TptEnableNack, BASIC, "TptEnableNack stream [2] enable NCAK.", 2, 1),
        C(TptSetNackParam, TptSetNackParam, BASIC, "TptSetNackParam stream [2] NACK param: low 30, high 300.", 2, 30,
          300),
        C(TptEnableTmmbr, TptEnableTmmbr, BASIC, "TptEnableTmmbr stream [2] enable TMMBR.", 2, 1),
        C(TptEnableRpsi, TptEnableRpsi, BASIC, "TptEnableRpsi stream [2] enable rpsi.", 2, 1),
        C(TptEnableSmallNalu, TptEnableSmallNalu, BASIC, "TptEnableSmallNalu stream [2] enable small nalu.", 2, 1),
        C(EnableAdaptiveAspect, EnableAdaptiveAspect, BASIC,
          "EnableAdaptiveAspect stream [2] enable 1.500000adaptive aspect.", 2, 1, 1.5f),
        C(ResetSsrcOnSeqWrap, ResetSsrcOnSeqWrap, BASIC, "ResetSsrcOnSeqWrap stream [2] enable ResetSsrcOnSeqWrap.", 2,
          1),
        C(SrtpSetSend, SrtpSetSend, BASIC,
          "SrtpSetSend stream [2] srtp send type 1 keylen 30 auth 2 authkeylen 20 taglen=10 policy 3 4", 2, 1, 30, 2, 20,
          10, g_key, 3, 4),
        C(SrtpSetRecv, SrtpSetRecv, BASIC,
          "SrtpSetRecv stream [2] srtp recv type 1 keylen 30 auth 2 authkeylen 20 taglen=10 policy 3 4", 2, 1, 30, 2, 20,
          10, g_key, 3, 4),
        C(SrtpEnableSend, SrtpEnableSend, BASIC, "SrtpEnableSend stream [2] send srtp enable", 2, 1),
        C(SrtpEnableRecv, SrtpEnableRecv, BASIC, "SrtpEnableRecv stream [2] recv srtp disable", 2, 0),
        C(RedSetPayload, RedSetPayload, BASIC, "RedSetPayload stream [2] set RedPt=124, FecPt=123.", 2, 124, 123),
        C(RedSetEnable, RedSetEnable, BASIC, "RedSetEnable stream [2] enable red.", 2, 1),
        C(SetFECFixedProtection, SetFECFixedProtection, BASIC, "SetFECFixedProtection stream [2] bEnable=1, ucFactor=9 .",
          2, 1, 9),
        C(ArsSetEnable, ArsSetEnable, BASIC, "ArsSetEnable stream [2] enable ars.", 2, 1),
        C(ArsEnableResize, ArsEnableResize, BASIC, "ArsEnableResize stream [2] enable resize.", 2, 1),
        C(ArsEnableCpuCtrl, ArsEnableCpuCtrl, BASIC, "ArsEnableCpuCtrl stream [2] enable cpu control.", 2, 1),
        C(ArsSetCpuCtrlTgt, ArsSetCpuCtrlTgtTgt, BASIC,
          "ArsSetCpuCtrlTgt stream [2] set the target CPU load percentage <100>.", 2, 100),
        C(ArsEnableFrCtrl, ArsEnableFrCtrl, BASIC, "ArsEnableFrCtrl stream [2] enable frame control.", 2, 1),
        C(ArsEnableBem, ArsEnableBem, BASIC, "ArsEnableBem stream [2] enable encoding bandwidth efficient mode(bem).", 2,
          1),
        C(EnhanceColor, EnhanceColor, BASIC, "EnhanceColor stream [2] enable color enhancement.", 2, 1),
        C(EnhanceBrightness, EnhanceBrightness, BASIC, "EnhanceBrightness stream [2] enable EnhanceBright.", 2, 1),
        C(EnhanceContrast, EnhanceContrast, BASIC, "EnhanceContrast stream [2] enable EnhanceContrast.", 2, 1),
        C(ConcealError, ConcealError, BASIC, "ConcealError stream [2] enable error concealing.", 2, 1),
        C(SetEncoderSendLevel, SetEncoderSendLevel, BASIC,
          "SetEncoderSendLevel stream [2] bKeyFrame=1, level=4|3|2|1 .", 2, 1, 0x01020304u),
        C(SetEncoderCapacityProbe, SetEncoderCapacityProbe, BASIC, "SetEncoderCapacityProbe stream [2] type=2.", 2, 2),
        C(SetExternalRtt, SetExternalRtt, SILENT, "", 2, 80),
        C(FilePlayAsCamera2, FilePlayAsCamera, BASIC,
          "FilePlayAsCamera play a.mp4 as camera with audio stream [4] play once", "a.mp4", 4, 0, 1),
        C(FilePlayAsCamera, FilePlayAsCamera, BASIC,
          "FilePlayAsCamera play a.mp4 as camera with audio stream [4] send circularly", "a.mp4", 4, 1),
        C(FilePlayStop, FilePlayStop, BASIC, "FilePlayStop play a.mp4 stop.", "a.mp4"),
        C(FileRecSetQuality2, FileRecSetQuality, BASIC,
          "FileRecSetQuality Set record video quality fps 1, Quality 2 AuidoType 3 FillMode 4 MaxBitrate 5", 1, 2, 3, 4,
          5),
        C(FileRecSendPause2, FileRecSendPause, BASIC, "FileRecSendPause stream [2] pause 1.", 2, 1),
        C(FileRecSendStart, FileRecSendStart, BASIC, "FileRecSendStart stream [2] r.mp4, size 640x480, type 1 audio source 2.",
          2, "r.mp4", 1, 640, 480, 2),
        C(FileRecSendStop, FileRecSendStop, BASIC, "FileRecSendStop stream [2].", 2),
        C(RecRegisterGeneralProcessObserver, RecRegisterGeneralProcessObserver, BASIC,
          "RecRegisterGeneralProcessObserver stream [2] iGDInstanceId 1 iGDStreamId 2 iGDTrackId 3 iGDIsServer 4 "
          "iGDLocal 5 iGDIsDecode 6",
          2, 1, 2, 3, 4, 5, 6),
        C(RecDeRegisterGeneralProcessObserver, RecDeRegisterGeneralProcessObserver, BASIC,
          "RecDeRegisterGeneralProcessObserver stream [2] iGDLocal 1", 2, 1),
        C(MediaSelfHelpCaptStop, MediaSelfHelpCaptStop, BASIC, "MediaSelfHelpCaptStop name cam", "cam"),
        C(MediaAddStream, MediaAddStream, ADD, "MediaAddStream instance_id 1, type 2, url u", 1, 2, "u"),
        C(MediaAddProxy, MediaAddProxy, ADD, "MediaAddProxy instance_id 1", 1, nullptr),
        C(MediaAddProcess, MediaAddProcess, ADD, "MediaAddProcess instance_id 1, nb_id 2, nb_module 0", 1, 2, g_ids, 0,
          nullptr),
        C(MediaAddOutput, MediaAddOutput, ADD, "MediaAddOutput instance_id 1, nb_id 2", 1, 2, g_ids, nullptr),
        C(MediaGetMediaInfo, MediaGetMediaInfo, BASIC, "MediaGetMediaInfo instance_id 1, stream_id 2", 1, 2, nullptr),
        C(MediaSetMediaInfo, MediaSetMediaInfo, BASIC, "MediaSetMediaInfo instance_id 1, stream_id 2", 1, 2, nullptr),
        C(MediaStartStream, MediaStartStream, BASIC, "MediaStartStream instance_id 1, stream_id 2", 1, 2),
        C(MediaDeleteStream, MediaDeleteStream, BASIC, "MediaDeleteStream instance_id 1, stream_id 2", 1, 2),
        C(MediaStartProcess, MediaStartProcess, BASIC, "MediaStartProcess instance_id 1, process_id 2", 1, 2),
        C(MediaDeleteProcess, MediaDeleteProcess, BASIC, "MediaDeleteProcess instance_id 1, process_id 2", 1, 2),
        C(MediaProcessRegisterTrack, MediaProcessRegisterTrack, BASIC,
          "MediaProcessRegisterTrack instance_id 1, process_id 2, track_id 3", 1, 2, 3),
        C(MediaProcessDeRegisterTrack, MediaProcessDeRegisterTrack, BASIC,
          "MediaProcessDeRegisterTrack instance_id 1, process_id 2, track_id 3", 1, 2, 3),
        C(MediaProcessSetLayout, MediaProcessSetLayout, BASIC,
          "MediaProcessSetLayout instance_id 1, process_id 2, nb_item 0", 1, 2, 0, nullptr),
        C(MediaDeleteOutput, MediaDeleteOutput, BASIC, "MediaDeleteOutput instance_id 1, output_id 2", 1, 2),
        C(MediaStartAllStream, MediaStartAllStream, BASIC, "MediaStartAllStream instance_id 1", 1),
        C(MediaStop, MediaStop, BASIC, "MediaStop instance_id 1", 1),
        C(GetSessionReport, GetSessionReport, READ, "", 2, nullptr),
        T(GetSentStats, 2),
        T(GetRecvStats, 2),
        T(GetConfigStats, 2),
        T(GetKelvraData, 2, 1, 2, 3),
        C(KelvraRegister, KelvraRegister, BASIC, "KelvraRegister KelvraRegister 2, true", 2, 1),
        C(KelvraSetCallback, KelvraSetCallback, BASIC, "KelvraSetCallback KelvraSetCallback 2, 0x10, 0, 1, 0", 2,
          0x10ul, nullptr, true, false),
        C(KelvraSubscribeEvent, KelvraSubscribeEvent, BASIC, "KelvraSubscribeEvent KelvraSubscribeEvent 2, 0x10, 7", 2,
          0x10ul, 7),
        C(KelvraUnsubscribeEvent, KelvraUnsubscribeEvent, BASIC,
          "KelvraUnsubscribeEvent KelvraUnsubscribeEvent 2, 0x10, 4", 2, 0x10ul, 4),
    };
    return cases;
}

// The state is checked before arguments and slots: each function answers MVD_ERR_NOT_INIT, stores
// the text as last error and logs it. Getters and the session report use the shorter "no init"
// wording.
TEST_F(MvdTest, EveryOperationBeforeStartIsRefusedWithTheStateTexts)
{
    for (const Case &c : allCases()) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string full = std::string("Mvd_") + c.name;
        const bool readShape = c.shape == READ || c.shape == TEXT;
        EXPECT_EQ(c.call(), c.shape == TEXT ? kNull : MVD_ERR_NOT_INIT);
        LastErr e = lastErr();
        EXPECT_EQ(e.code, "22002B07.");
        // FilePlayAsCamera is its four-argument form.
        const std::string named = c.name == std::string("FilePlayAsCamera") ? full + "2" : full;
        EXPECT_EQ(e.msg, named + (readShape ? " no init" : " not init or in terminating"));
        EXPECT_TRUE(logged("-22002=" + e.msg, ZOS_LOG_LEVEL_ERROR));
    }
    // None of the refused calls may have reached the adapter table.
    EXPECT_TRUE(takeTrace().empty());
}

// Runs each case up to three times: with a successful slot, with a slot that answers
// MVD_ERR_STRM_ID, and with one that answers MVD_ERR_ENGINE.
TEST_F(MvdTest, EveryOperationReachesItsSlotAndReportsItsResult)
{
    // Must be set before the start, which fills the table. With recording event slots, the two
    // event functions can be checked like the others.
    g_realEvnt = false;
    ASSERT_EQ(Mvd_TaskStart(), 0);
    // The cases name streams 2 and 3, and the double's key interval slot fails for an id that does
    // not exist.
    for (int i = 0; i < 3; i++)
        newStrm(false);
    takeTrace();
    for (const Case &c : allCases()) {
        SCOPED_TRACE(c.name);
        const std::string full = std::string("Mvd_") + c.name;
        // Success: the slot once, the INFO line for the logged shapes.
        g_result = c.shape == ADD ? 5 : 0;
        log_.clear();
        EXPECT_EQ(c.call(), c.shape == ADD ? 5 : 0);
        std::vector<std::string> trace = takeTrace();
        ASSERT_FALSE(trace.empty());
        // Only the first entry is compared, because a successful OpenEN goes on to make the
        // provisioning calls of the new stream.
        EXPECT_EQ(trace[0].substr(0, trace[0].find('(')), kSlotNames[c.slot]);
        if (c.shape == BASIC || c.shape == QUERY || c.shape == ADD) {
            EXPECT_TRUE(logged(c.line, ZOS_LOG_LEVEL_INFO)) << c.line;
        } else {
            // The packet path, the opens and the getters are silent on success
            // (an open's lines are its provisioning's calls).
            EXPECT_EQ(c.shape == OPEN ? linesWith(full) : mvdLines(), 0u);
        }
        // An adapter failure: its code as last error and an ERROR line.
        g_result = c.shape == ADD ? 0 : MVD_ERR_STRM_ID;
        // A marker in the last error. An ADD function that fails must leave it, hence "1B07."
        // below, while the other int results must replace it with their own code.
        MvdSetLastError(1, "before");
        log_.clear();
        int r = c.call();
        takeTrace();
        if (c.shape == TEXT) {
            EXPECT_EQ(r, kNull);
        } else if (c.shape == ADD) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(logged(c.line, ZOS_LOG_LEVEL_ERROR));
            EXPECT_EQ(lastErr().code, "1B07.");
        } else {
            EXPECT_EQ(r, MVD_ERR_STRM_ID);
            EXPECT_EQ(lastErr().code, "22103B07.");
            if (c.shape == BASIC) {
                EXPECT_TRUE(logged("-22103=" + failText(c.line), ZOS_LOG_LEVEL_ERROR));
            }
        }
        // -22102: the adapter stored the engine's error; only the line.
        if (c.shape != TEXT && c.shape != ADD) {
            g_result = MVD_ERR_ENGINE;
            // Plays the adapter's part of storing the engine's own error, here 5. The layer must
            // log -22102 but leave that 5 in place, so the caller can still read the engine's
            // number.
            MvdSetLastError(5, "engine");
            log_.clear();
            EXPECT_EQ(c.call(), MVD_ERR_ENGINE);
            takeTrace();
            // The external RTT stores even the engine code.
            EXPECT_EQ(lastErr().code, c.name == std::string("SetExternalRtt") ? "22102B07." : "5B07.");
            if (c.shape == BASIC) {
                EXPECT_TRUE(logged("-22102=" + failText(c.line), ZOS_LOG_LEVEL_ERROR));
            }
        }
        g_result = 0;
    }
}

TEST_F(MvdTest, AnEmptySlotAnswersNotImplemented)
{
    g_realEvnt = false;
    ASSERT_EQ(Mvd_TaskStart(), 0);
    takeTrace();
    for (const Case &c : allCases()) {
        SCOPED_TRACE(c.name);
        // The whole table is saved and put back right after the call, before any check, so one
        // cleared slot cannot affect the next case.
        ST_MVD_FUNC_TBL saved = tbl();
        reinterpret_cast<void **>(&tbl())[c.slot] = nullptr;
        log_.clear();
        int r = c.call();
        tbl() = saved;
        // Also holds for the opens: with their slot empty they stop before any provisioning call
        // is made.
        EXPECT_TRUE(takeTrace().empty());
        // ADD functions answer the error code here as well, and not the 0 they give when the
        // adapter fails.
        EXPECT_EQ(r, c.shape == TEXT ? kNull : MVD_ERR_NO_IMPL);
        LastErr e = lastErr();
        EXPECT_EQ(e.code, "22003B07.");
        const std::string full = c.name == std::string("FilePlayAsCamera") ? "Mvd_FilePlayAsCamera2"
                                                                            : std::string("Mvd_") + c.name;
        // Opens and silent functions store the text of the call, beginning with the name and an
        // opening bracket; the others store a fixed phrase after the name.
        if (c.shape == OPEN || c.shape == SILENT) {
            EXPECT_EQ(e.msg.rfind(full + "(", 0), 0u) << e.msg; // the call text
        } else {
            EXPECT_EQ(e.msg, full + (c.shape == READ || c.shape == TEXT ? " not implemented" : " not implement"));
        }
    }
}

struct ArgCase {
    const char *what;
    std::function<int()> call;
    const char *msg; // last-error text of the -22001; nullptr: passes
};

// Many calls break several rules at once, and the stored text shows which check comes first.
// OpenEN with a null callback and a null out pointer complains of the callback, and
// FileRecSendStart with width 0 and a null name complains of the size.
TEST_F(MvdTest, ArgumentChecksInTheirOrder)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    newStrm(false);
    const std::string longName(512, 'n');
    // Static because the lambdas below capture nothing and could not reach a local string. With
    // 512 characters it is one too long for the buffer once the terminator is counted.
    static std::string s_long;
    s_long = longName;
    // Limits are tested from both sides: extension id 14 passes and 15 does not, CPU target 100
    // passes and 101 does not, colour type 7 passes while 8 and -1 do not.
    const std::vector<ArgCase> cases = {
        {"EN null callback first", [] { return Mvd_OpenEN(nullptr, nullptr, 0, nullptr); },
         "Mvd_OpenEN null callback."},
        {"EN null out", [] { return Mvd_OpenEN(sendEN, nullptr, 0, nullptr); }, "Mvd_OpenEN null stream."},
        {"EL null out", [] { return Mvd_OpenEL(sendEL, nullptr, 0, nullptr); }, "Mvd_OpenEL null stream."},
        {"ER send stream 0", [] { return Mvd_OpenER(sendEL, nullptr, 0, 0, &g_id); }, "Mvd_OpenER null send stream."},
        {"ER null out", [] { return Mvd_OpenER(sendEL, nullptr, 0, 1, nullptr); }, "Mvd_OpenER null stream."},
        {"null unique name", [] { return Mvd_SetUniqueName(1, nullptr); }, "Mvd_SetUniqueName invalid uninque name."},
        {"unique name of 512", [] { return Mvd_SetUniqueName(1, s_long.c_str()); },
         "Mvd_SetUniqueName invalid uninque name."},
        {"empty unique name passes", [] { return Mvd_SetUniqueName(1, ""); }, nullptr},
        {"colour type 7", [] { return Mvd_SetTimestampWatermark(1, 1, "f", 1, 7, 0, 0, 0, 0, 0, 0); }, nullptr},
        {"colour type 8", [] { return Mvd_SetTimestampWatermark(1, 1, "f", 1, 8, 0, 0, 0, 0, 0, 0); },
         "Mvd_SetTimestampWatermark error color type."},
        {"colour type -1", [] { return Mvd_SetTimestampWatermark(1, 1, "f", 1, -1, 0, 0, 0, 0, 0, 0); },
         "Mvd_SetTimestampWatermark error color type."},
        {"null codec", [] { return Mvd_SetCdc(1, nullptr); }, "Mvd_SetCdc null parameter."},
        {"get null name", [] { return Mvd_GetCdc(1, nullptr, nullptr); }, "Mvd_GetCdc null codec name."},
        {"get null out", [] { return Mvd_GetCdc(1, "VP8", nullptr); }, "Mvd_GetCdc null codec config."},
        {"supported null name", [] { return Mvd_CdcIsSupported2(nullptr, nullptr, nullptr, nullptr, nullptr); },
         "Mvd_CdcIsSupported2 null codec name."},
        {"null capture", [] { return Mvd_CaptureAttach(1, nullptr, 0); }, "Mvd_CaptureAttach invalid capture id."},
        {"ext id 14", [] { return Mvd_RtpSetExt(1, 1, 14); }, nullptr},
        {"ext id 15", [] { return Mvd_RtpSetExt(1, 1, 15); }, "Mvd_RtpSetExt invalid id 15"},
        {"null packet", [] { return Mvd_TptRecvData(1, nullptr, 0); }, "Mvd_TptRecvData null data."},
        {"packet length 0", [] { return Mvd_TptRecvData(1, g_pkt, 0); }, "Mvd_TptRecvData invalid length."},
        {"cpu target 100", [] { return Mvd_ArsSetCpuCtrlTgt(1, 100); }, nullptr},
        {"cpu target 101", [] { return Mvd_ArsSetCpuCtrlTgt(1, 101); }, "Mvd_ArsSetCpuCtrlTgt invalid parameter."},
        {"cpu target -1", [] { return Mvd_ArsSetCpuCtrlTgt(1, static_cast<uint32_t>(-1)); },
         "Mvd_ArsSetCpuCtrlTgt invalid parameter."},
        {"null file to play", [] { return Mvd_FilePlayAsCamera(nullptr, 1, 1); },
         "Mvd_FilePlayAsCamera2 null file name."},
        {"width 0 before the name", [] { return Mvd_FileRecSendStart(1, nullptr, 1, 0, 480, 0); },
         "Mvd_FileRecSendStart height or width is zero"},
        {"height 0", [] { return Mvd_FileRecSendStart(1, "r", 1, 640, 0, 0); },
         "Mvd_FileRecSendStart height or width is zero"},
        {"null record name", [] { return Mvd_FileRecSendStart(1, nullptr, 1, 640, 480, 0); },
         "Mvd_FileRecSendStart null file name."},
        {"null kelvra cookie", [] { return Mvd_KelvraSetCallback(1, 0, nullptr, false, false); },
         "Mvd_KelvraSetCallback null parameter value."},
        {"event code 0", [] { return Mvd_KelvraSubscribeEvent(1, 9, 0); },
         "Mvd_KelvraSubscribeEvent iEventCode invalid."},
        {"unsubscribe takes any code", [] { return Mvd_KelvraUnsubscribeEvent(1, 9, -4); }, nullptr},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.what);
        takeTrace();
        log_.clear();
        int r = c.call();
        if (!c.msg) {
            // A call that passes must reach its slot exactly once; a refused one, further down,
            // must not reach it at all.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(takeTrace().size(), 1u);
            continue;
        }
        EXPECT_EQ(r, MVD_ERR_PARM);
        EXPECT_TRUE(takeTrace().empty());
        LastErr e = lastErr();
        EXPECT_EQ(e.code, "22001B07.");
        EXPECT_EQ(e.msg, c.msg);
        EXPECT_TRUE(logged("-22001=" + e.msg, ZOS_LOG_LEVEL_ERROR));
    }
    // A refused ER leaves the out id as it was; a valid one sets it to 0
    // before the adapter is asked (this double's slot leaves it so).
    g_id = 77;
    EXPECT_EQ(Mvd_OpenER(sendEL, nullptr, 0, 0, &g_id), MVD_ERR_PARM);
    EXPECT_EQ(g_id, 77u);
    EXPECT_EQ(Mvd_OpenER(sendEL, nullptr, 0, 1, &g_id), 0);
    EXPECT_EQ(g_id, 0u);
}

TEST_F(MvdTest, CodecNamesByIndex)
{
    // The index is part of the interface, so the order matters as much as the names. Valid indexes
    // are 0 to 12; 13 is the first one beyond.
    const char *const want[] = {"JPEG", "H263", "H263-1998", "H263-2000", "H264", "H264-SVC", "H265",
                                "VP8",  "VP9",  "AV1",       "red",       "ulpfec", "parityfec"};
    for (uint32_t i = 0; i < 13; i++)
        EXPECT_STREQ(Mvd_GetCdcEncodingName(i), want[i]);
    EXPECT_STREQ(Mvd_GetCdcEncodingName(13), "Unknown");
    // The largest unsigned value, to show that the range check holds well beyond the end and not
    // just at 13.
    EXPECT_STREQ(Mvd_GetCdcEncodingName(0xFFFFFFFFu), "Unknown");
}

TEST_F(MvdTest, TaskStartsOnceStopsOnceAndRefillsAfterARestart)
{
    EXPECT_EQ(Mvd_TaskStop(), 0); // stopped: nothing happens
    EXPECT_TRUE(takeTrace().empty());
    ASSERT_EQ(Mvd_TaskStart(), 0);
    const uint32_t task = Mvd_TaskGetId();
    EXPECT_NE(task, MVDW_NONE);
    EXPECT_EQ(Mvd_TaskStart(), 0);
    EXPECT_EQ(Mvd_TaskGetId(), task); // no second task
    // One Init for two starts: the second found the task running and answered 0 without touching
    // the adapter.
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"Init()"}));
    EXPECT_TRUE(logged("MVD has actual function.", ZOS_LOG_LEVEL_INFO));
    void *env = Mvd_EnvLocateAdpEnv();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Mvd_TaskStop(), 0);
    EXPECT_EQ(takeTrace(), (std::vector<std::string>{"Destroy()"}));
    EXPECT_EQ(Mvd_TaskGetId(), MVDW_NONE);
    // After the stop the configuration must not keep the pointer to the environment that is gone.
    EXPECT_EQ(Mvd_CfgLocate()->pAdpEnv, nullptr);
    // The table is filled again after a stop.
    Mvdw_SetTblFill([](ST_MVD_FUNC_TBL *t) {
        fillDouble(t);
        t->pfnClose = nullptr;
    });
    Mvd_CfgLocate()->ucInitCount = 0; // the line above read the table again
    EXPECT_EQ(Mvd_Close(1), MVD_ERR_NOT_INIT);
    ASSERT_EQ(Mvd_TaskStart(), 0);
    // The same call gave MVD_ERR_NOT_INIT before the start. Now it gets as far as the table and
    // finds the Close slot empty, which proves that the start used the new filler.
    EXPECT_EQ(Mvd_Close(1), MVD_ERR_NO_IMPL);
    EXPECT_NE(Mvdw_LocateMgr(), nullptr);
    EXPECT_NE(Mvdw_LocateMgr()->pEngine, nullptr); // made again by the init slot
}

TEST_F(MvdTest, StartWithoutInitSlotFails)
{
    // Has to be set before the start, when the filler reads it. The failed start must leave no
    // task behind, and later calls are refused as if it had never been tried.
    g_withInit = false;
    EXPECT_EQ(Mvd_TaskStart(), MVD_ERR_NO_INIT_SLOT);
    EXPECT_TRUE(logged("mvd no init.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Mvd_TaskGetId(), MVDW_NONE);
    EXPECT_EQ(Mvd_ProcStart(1), MVD_ERR_NOT_INIT);
}

// Getters and the session report test only the started count: during the
// stop they answer -22006 (the environment goes) rather than -22002.
TEST_F(MvdTest, ReadersDuringTheStopAreNotRefusedAsStopped)
{
    // Static because the Destroy slot is a captureless lambda. It collects the answers during the
    // stop, and the checks run after the stop has returned.
    static std::vector<int> seen;
    seen.clear();
    Mvdw_SetTblFill([](ST_MVD_FUNC_TBL *t) {
        fillDouble(t);
        t->pfnDestroy = [] {
            seen.push_back(Mvd_GetSessionReport(1, nullptr));
            seen.push_back(Mvd_GetSentStats(1) ? 0 : -1);
            seen.push_back(Mvd_ProcStart(1));
            // This lambda replaces the Destroy slot of fillDouble, so it has to free the engine
            // itself. It does so after the three calls, which therefore run with the engine still
            // there.
            if (ST_MVDW_MGR *m = Mvdw_LocateMgr()) {
                delete m->pEngine;
                m->pEngine = nullptr;
            }
            return 0;
        };
    });
    ASSERT_EQ(Mvd_TaskStart(), 0);
    log_.clear();
    Mvd_TaskStop();
    // In the order of the calls: the session report and the getter get past the state check and
    // fail at the environment, while ProcStart is refused by the state check itself.
    EXPECT_EQ(seen, (std::vector<int>{MVD_ERR_NO_ENV, -1, MVD_ERR_NOT_INIT}));
    EXPECT_TRUE(logged("-22006=Mvd_GetSentStats no environment", ZOS_LOG_LEVEL_ERROR));
}

// The media client's two registrations: its participant for events 0, 2 and
// 13, the client for event 5.
struct Got {
    // Locked because a callback may run on the MVD task while the test reads. Each delivery is
    // kept as "cookie:type", so "200:13" is event 13 delivered to cookie 200.
    std::mutex mu;
    std::vector<std::string> calls;
    void add(unsigned long cookie, ST_MVD_EVNT *e)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(std::to_string(cookie) + ":" + std::to_string(e->dwType));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> t;
        t.swap(calls);
        return t;
    }
};
Got g_got;
void gotCb(ST_MVD_EVNT *e, unsigned long cookie)
{
    g_got.add(cookie, e);
}

TEST_F(MvdTest, EventsReachTheCallbacksByMask)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    MvdwEngine *eng = Mvdw_LocateMgr()->pEngine;
    g_got.take();
    // Calls InvokeCallback directly on the test's own thread, so the deliveries are complete when
    // it returns and no waiting is needed.
    auto fire = [&](uint32_t type) {
        ST_MVD_EVNT e{type, 12, 1};
        eng->InvokeCallback(type, &e);
    };
    // Nothing registered: dropped.
    for (uint32_t t : {0u, 2u, 5u, 13u})
        fire(t);
    EXPECT_TRUE(g_got.take().empty());
    // Mask 0x2005 has the bits 0, 2 and 13 set, and 0x20 has bit 5. Event 1 is in neither mask and
    // must not appear. The higher cookie is registered first, to show that the order of
    // registration does not decide the order of delivery.
    EXPECT_EQ(Mvd_EvntAddCallback(200, gotCb, 0x2005), 0);
    EXPECT_EQ(Mvd_EvntAddCallback(100, gotCb, 0x20), 0);
    for (uint32_t t : {0u, 1u, 2u, 5u, 13u, 37u})
        fire(t);
    // Ascending cookies; 37 is bit 5.
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"200:0", "200:2", "100:5", "200:13", "100:37"}));
    // A second registration of a cookie is refused and changes nothing.
    EXPECT_EQ(Mvd_EvntAddCallback(100, gotCb, 0xFFFFFFFFu), MVD_ERR_COOKIE);
    EXPECT_EQ(lastErr().code, "22117B07.");
    fire(0);
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"200:0"}));
    // The single callback with its first mask takes every type, before the map.
    EXPECT_EQ(tbl().pfnEvntSetCallback(gotCb, 7), 0);
    fire(5);
    fire(31);
    // Event 5 goes to the single callback and then to cookie 100. Event 31 is in no mask of the
    // map, so only the single callback gets it.
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"7:5", "100:5", "7:31"}));
    // Takes bit 5 out of the single callback's mask, as the mask read back below shows; its other
    // events stay on.
    EXPECT_EQ(tbl().pfnEvntRegister(1u << 5, 0), 0);
    PFN_MVDEVNTCB f = nullptr;
    unsigned long ck = 0;
    uint32_t mask = 0;
    EXPECT_EQ(tbl().pfnEvntGetCallback(&f, &ck, &mask), 0);
    EXPECT_EQ(f, &gotCb);
    EXPECT_EQ(ck, 7ul);
    EXPECT_EQ(mask, ~(1u << 5));
    // Each out pointer may be null; the call still answers 0.
    EXPECT_EQ(tbl().pfnEvntGetCallback(nullptr, nullptr, nullptr), 0);
    fire(5);
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"100:5"}));
    EXPECT_EQ(Mvd_EvntRemoveCallback(100), 0);
    EXPECT_EQ(Mvd_EvntRemoveCallback(12345), 0); // unknown: still 0
    // A null callback takes the single one away. With cookie 100 removed too, nobody is left for
    // event 5.
    EXPECT_EQ(tbl().pfnEvntSetCallback(nullptr, 0), 0);
    fire(5);
    EXPECT_TRUE(g_got.take().empty());
}

// A callback that removes itself and adds another during a delivery.
TEST_F(MvdTest, ACallbackMayChangeTheRegistryWhileEventsAreDelivered)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    MvdwEngine *eng = Mvdw_LocateMgr()->pEngine;
    g_got.take();
    // Cookie 1 removes itself and adds cookie 3 from inside its own call. The inner calls must
    // return 0, so the registry may not be blocked while it delivers.
    ASSERT_EQ(Mvd_EvntAddCallback(
                  1,
                  [](ST_MVD_EVNT *e, unsigned long c) {
                      gotCb(e, c);
                      EXPECT_EQ(Mvd_EvntRemoveCallback(1), 0);
                      EXPECT_EQ(Mvd_EvntAddCallback(3, gotCb, 1), 0);
                  },
                  1),
              0);
    ASSERT_EQ(Mvd_EvntAddCallback(2, gotCb, 1), 0);
    ST_MVD_EVNT e{0, 12, 1};
    eng->InvokeCallback(0, &e);
    // Cookie 3 was added during this delivery and comes after 2 in order, yet it does not get the
    // event: a change takes effect from the next delivery. Cookie 2 is still reached although the
    // entry before it was removed.
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"1:0", "2:0"}));
    eng->InvokeCallback(0, &e);
    EXPECT_EQ(g_got.take(), (std::vector<std::string>{"2:0", "3:0"}));
}

TEST_F(MvdTest, KeyFramesRepeatThenFollowTheInterval)
{
    // With the clock frozen, only step moves time, so the key frames can be compared to the
    // millisecond.
    freezeTime();
    ASSERT_EQ(Mvd_TaskStart(), 0);
    const int64_t t0 = fakeNs().load() / 1000000;
    ST_MVDW_STRM *s = newStrm(false);
    ST_MVDW_STRM *once = newStrm(false);
    s->bSendActive = once->bSendActive = 1;
    // Stream s gets three repeated frames and then one every 10000 ms. Stream once keeps repeat 0
    // and interval 0.
    s->dwKeyRepeat = 3;
    s->dwKeyInterval = 10000;
    once->dwKeyInterval = 0;
    for (ST_MVDW_STRM *x : {s, once}) {
        ASSERT_EQ(Zos_TimerCreate(Mvd_TaskGetId(), 0, &x->dwKeyTmrId), 0u);
        // The timers are started by hand with 500 ms and not through the key interval slot, so the
        // first frame comes at 500 whatever the interval is.
        ASSERT_EQ(Zos_TimerStart(x->dwKeyTmrId, MVDW_TMR_KEY, 500, x->dwId, nullptr), 0u);
    }
    std::vector<std::string> want;
    auto key = [&](ST_MVDW_STRM *x, int64_t at) {
        want.push_back("key " + std::to_string(x->iChnId) + " at " + std::to_string(t0 + at));
    };
    step(500);
    key(s, 500);
    key(once, 500);
    EXPECT_EQ(steps(), want);
    EXPECT_EQ(Zos_TimerIsRun(once->dwKeyTmrId), 0u); // repeat 0, interval 0: one frame
    // The repeats follow the first frame 1000 ms apart: at 1500, 2500 and 3500.
    for (int i = 1; i <= 3; i++) {
        step(1000);
        key(s, 500 + 1000 * i);
        EXPECT_EQ(steps(), want);
    }
    // After the repeats the interval counts from the last frame: 3500 + 10000 = 13500, then 23500.
    // The step of 9000 shows that nothing comes early.
    for (int i = 1; i <= 2; i++) {
        step(9000);
        EXPECT_EQ(steps(), want); // not yet
        step(1000);
        key(s, 3500 + 10000 * i);
        EXPECT_EQ(steps(), want);
    }
    // One first frame, three repeats and two at the interval make six.
    EXPECT_EQ(s->dwKeyCount, 6u);
}

TEST_F(MvdTest, SendKeyFrameSkipsSuspendedAndIdleStreamsAndReportsEngineErrors)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    MvdwEngine *eng = Mvdw_LocateMgr()->pEngine;
    // Id 0 means the current stream, and there is none before the first one is made.
    EXPECT_EQ(eng->SendKeyFrame(0), MVD_ERR_STRM_ID); // no current stream
    // Deferred, so it has no channel yet. Key frames for it are skipped with success and a log
    // line, not refused.
    ST_MVDW_STRM *s = newStrm(true);
    EXPECT_EQ(eng->SendKeyFrame(99), MVD_ERR_STRM_ID);
    EXPECT_EQ(eng->SendKeyFrame(0), 0); // the first stream in use is the current one
    EXPECT_EQ(eng->SendKeyFrame(s->dwId), 0);
    EXPECT_TRUE(logged("SendKeyFrame do nothing when suspended.", ZOS_LOG_LEVEL_INFO));
    s->iChnId = 4;
    EXPECT_EQ(eng->SendKeyFrame(s->dwId), 0); // not sending
    EXPECT_TRUE(steps().empty());
    s->bSendActive = 1;
    // Any number other than 0 from the engine counts as its error. The caller gets MVD_ERR_ENGINE,
    // and the engine's own 12345 goes into the last error and the log line.
    TestEngine::keyError = 12345;
    EXPECT_EQ(eng->SendKeyFrame(s->dwId), MVD_ERR_ENGINE);
    LastErr e = lastErr(); // a read takes it
    EXPECT_EQ(e.code, "12345B07.");
    EXPECT_EQ(e.msg, "SendKeyFrame");
    EXPECT_TRUE(logged("SendKeyFrame SendKeyFrame Error 12345", ZOS_LOG_LEVEL_ERROR));
}

// Two streams have the same timers due at the same time, but one is marked closed before they
// expire. Only the open one may be filled and have its timer started again.
TEST_F(MvdTest, StatisticsRearmEverySecondAndStaleExpiriesDoNothing)
{
    freezeTime();
    ASSERT_EQ(Mvd_TaskStart(), 0);
    static char text[] = "stats";
    ST_MVDW_STRM *s = newStrm(false);
    ST_MVDW_STRM *gone = newStrm(false);
    s->pcStatText = gone->pcStatText = text;
    for (ST_MVDW_STRM *x : {s, gone}) {
        ASSERT_EQ(Zos_TimerCreate(Mvd_TaskGetId(), 0, &x->dwStatTmrId), 0u);
        ASSERT_EQ(Zos_TimerStart(x->dwStatTmrId, MVDW_TMR_STAT, 1000, x->dwId, nullptr), 0u);
    }
    // A key-frame timer of the closed stream too.
    ASSERT_EQ(Zos_TimerCreate(Mvd_TaskGetId(), 0, &gone->dwKeyTmrId), 0u);
    ASSERT_EQ(Zos_TimerStart(gone->dwKeyTmrId, MVDW_TMR_KEY, 1000, gone->dwId, nullptr), 0u);
    // Just the flag is cleared and the timers keep running, which gives the expiries that arrive
    // after a close. The handler has to look at the stream before it acts or rearms.
    gone->bInUse = 0; // closed
    step(1000);
    EXPECT_EQ(steps(), (std::vector<std::string>{"stat 1"}));
    EXPECT_EQ(Zos_TimerIsRun(s->dwStatTmrId), 1u);
    EXPECT_EQ(Zos_TimerIsRun(gone->dwStatTmrId), 0u);
    EXPECT_EQ(Zos_TimerIsRun(gone->dwKeyTmrId), 0u);
    step(1000);
    EXPECT_EQ(steps(), (std::vector<std::string>{"stat 1", "stat 1"}));
}

// Provisioning of a new stream: the twenty calls of the golden trace.
const std::vector<std::string> kDefaultTrace = {
    "OpenEN(p,0,0,p)",
    "RtcpEnableMux(1,1)",
    "ArsSetEnable(1,1)",
    "ArsEnableResize(1,1)",
    "ArsEnableCpuCtrl(1,0)",
    "ArsSetCpuCtrlTgtTgt(1,80)",
    "ArsEnableFrCtrl(1,1)",
    "ArsEnableBem(1,1)",
    "EnhanceColor(1,0)",
    "EnhanceBrightness(1,0)",
    "EnhanceContrast(1,0)",
    "TptEnableNack(1,1)",
    "TptSetNackParam(1,30,300)",
    "TptEnableFir(1,1)",
    "TptEnableTmmbr(1,1)",
    "TptEnableRpsi(1,1)",
    "TptEnableSmallNalu(1,1)",
    "TptSetKeyInterval(1,0)",
    "TptSetKeyRepeat(1,0)",
    "ConcealError(1,0)",
};

TEST_F(MvdTest, ANewStreamTakesTheDefaultProvisioning)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    takeTrace();
    // A value other than the expected 1, so the check below shows that the open really wrote the
    // id.
    uint32_t id = 9;
    ASSERT_EQ(Mvd_OpenEN(sendEN, nullptr, 0, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(takeTrace(), kDefaultTrace);
    EXPECT_EQ(Zos_TimerIsRun(Mvdw_StrmFromId(1)->dwKeyTmrId), 0u); // interval 0: no key timer
}

TEST_F(MvdTest, ProvisionedValuesAreReadAsTheFileSaysAndRefusalsDoNotStopTheRest)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    struct Row {
        const char *key, *value, *call;
    };
    // Switches: On gives 1, while true and yes give 0. Numbers follow the C prefixes: 0x50 is 80
    // and 010 is octal 8. A number with other characters after it, such as 80%, is read as -1.
    const Row rows[] = {
        {"video.ars", "On", "ArsSetEnable(1,1)"},
        {"video.ars", "true", "ArsSetEnable(1,0)"},
        {"video.ars", "yes", "ArsSetEnable(1,0)"},
        {"video.ars.cpu.ctrl.target", "0x50", "ArsSetCpuCtrlTgtTgt(1,80)"},
        {"video.nack.low.rtt", "010", "TptSetNackParam(1,8,300)"},
        {"video.ars.cpu.ctrl.target", "80%", nullptr}, // -1: refused by the check
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + r.value);
        load(std::string(r.key) + "=" + r.value + "\r\n");
        // Empties all streams and restarts the count, because kDefaultTrace names stream 1 and
        // each row opens a new one.
        std::memset(static_cast<void *>(Mvdw_LocateMgr()->astStrm), 0, sizeof(Mvdw_LocateMgr()->astStrm));
        g_nextId = 1;
        takeTrace();
        ASSERT_EQ(Mvd_OpenEN(sendEN, nullptr, 0, &g_id), 0);
        std::vector<std::string> t = takeTrace();
        // The expected trace is the default one with the row's call put in place of the entry with
        // the same name, so each row also proves that the other calls are unchanged.
        std::vector<std::string> want = kDefaultTrace;
        for (std::string &w : want) {
            if (!r.call) {
                // The refused value never reaches its slot, so its entry is blanked here and
                // erased below. The calls after it must still be there.
                if (w.rfind("ArsSetCpuCtrlTgtTgt", 0) == 0)
                    w.clear();
            } else if (w.substr(0, w.find('(')) == std::string(r.call).substr(0, std::string(r.call).find('('))) {
                w = r.call;
            }
        }
        std::erase(want, std::string());
        EXPECT_EQ(t, want);
        if (!r.call) {
            LastErr e = lastErr(); // the calls after it passed without errors
            EXPECT_EQ(e.msg, "Mvd_ArsSetCpuCtrlTgt invalid parameter.");
            EXPECT_EQ(e.code, "22001B07.");
        }
    }
}

TEST_F(MvdTest, AProvisionedKeyIntervalStartsTheKeyFramesOfAChannelOnly)
{
    // Loaded before any stream is opened, because the open is what applies the two values.
    load("video.key.interval=3000\r\nvideo.key.repeat=2\r\n");
    freezeTime();
    ASSERT_EQ(Mvd_TaskStart(), 0);
    const int64_t t0 = fakeNs().load() / 1000000;
    uint32_t deferred = 0;
    // The deferred stream becomes 1 and the one with a channel 2, so the frames expected below are
    // those of channel 102.
    ASSERT_EQ(Mvd_OpenEN(sendEN, nullptr, 1, &deferred), 0);
    ASSERT_EQ(Mvd_OpenEN(sendEN, nullptr, 0, &g_id), 0);
    ST_MVDW_STRM *s = Mvdw_StrmFromId(g_id);
    ASSERT_NE(s, nullptr);
    s->bSendActive = 1;
    // The deferred stream got the same interval but has no channel, so no timer was made for it.
    EXPECT_EQ(Mvdw_StrmFromId(deferred)->dwKeyTmrId, MVDW_NONE);
    std::vector<std::string> want;
    auto key = [&](int64_t at) { want.push_back("key " + std::to_string(s->iChnId) + " at " + std::to_string(t0 + at)); };
    // With interval 3000 and repeat 2, frames are due at 3000, 4000 and 5000, then at 8000 and
    // 11000. Nothing may come at 2000, nor at 7000 after the repeats.
    step(2000);
    EXPECT_EQ(steps(), want);
    step(1000);
    key(3000);
    step(1000);
    key(4000);
    step(1000);
    key(5000);
    EXPECT_EQ(steps(), want);
    step(2000);
    EXPECT_EQ(steps(), want);
    step(1000);
    key(8000);
    step(3000);
    key(11000);
    EXPECT_EQ(steps(), want);
}

// Callers on eight threads, notices on the task whose callbacks call the
// layer again and change the registry, all at once.
TEST_F(MvdTest, CallsFromEightThreadsBesideNoticesWithReentrantCallbacks)
{
    ASSERT_EQ(Mvd_TaskStart(), 0);
    for (int i = 0; i < 3; i++)
        newStrm(false); // the streams the cases name
    // Static, since the callback is a captureless lambda; set to 0 here so that a repeated run of
    // the test counts afresh.
    static std::atomic<int> delivered{0};
    delivered = 0;
    ASSERT_EQ(Mvd_EvntAddCallback(
                  1,
                  [](ST_MVD_EVNT *e, unsigned long) {
                      delivered++;
                      // On the task with the environment mutex held.
                      EXPECT_EQ(Mvd_TptSetMtu(e->dwStrmId, 1200), 0);
                      // Removing before adding keeps the add from being refused for a cookie that
                      // is still registered. On the first notice there is nothing to remove, which
                      // answers 0.
                      Mvd_EvntRemoveCallback(2);
                      Mvd_EvntAddCallback(2, [](ST_MVD_EVNT *, unsigned long) {}, 0xFFFFFFFFu);
                  },
                  0xFFFFFFFFu),
              0);
    const uint32_t task = Mvd_TaskGetId();
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    // Keeps the last failure for the message. Threads write it under g_mu, and it is read only
    // after all of them are joined.
    std::string failed;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                // Each thread starts 13 cases after the one before, so different functions run
                // beside each other. The 300 rounds are more than the list is long, so each thread
                // passes through all of it.
                const Case &c = allCases()[(t * 13 + i) % allCases().size()];
                int r = c.call();
                // Cookie 9 may be held by another thread's add.
                if (r != 0 && !(c.shape == ADD && r > 0) && r != MVD_ERR_COOKIE) {
                    failures++;
                    std::lock_guard<std::mutex> g(g_mu);
                    failed = std::string(c.name) + " " + std::to_string(r);
                }
                if (i % 10 == 0) {
                    ST_MVD_EVNT e{static_cast<uint32_t>(i % 32), 12, 1};
                    // Sending is tried again until it succeeds. A notice given up here would make
                    // the exact count at the end wrong.
                    while (Zos_MsgSendX(task, task, e.dwType, 0, &e, sizeof(e)) != 0)
                        std::this_thread::yield();
                }
                if (i % 50 == 0) {
                    // One cookie per thread, 100 to 107, so these adds and removes never meet
                    // another thread's registration while they still change the shared registry.
                    unsigned long cookie = 100 + static_cast<unsigned long>(t);
                    Mvd_EvntAddCallback(cookie, [](ST_MVD_EVNT *, unsigned long) {}, 1);
                    Mvd_EvntRemoveCallback(cookie);
                }
            }
        });
    for (std::thread &th : threads)
        th.join();
    ASSERT_EQ(Zos_ModPerformX(task, [] {}, ""), 0u); // the posted notices are handled
    EXPECT_EQ(failures.load(), 0) << failed;
    // Each thread sends a notice in every tenth of its 300 rounds, so 8 * 300 / 10 = 240. Cookie 1
    // has all 32 bits in its mask and is never removed, so it must see every one.
    EXPECT_EQ(delivered.load(), 8 * kRounds / 10);
}

} // namespace

} // namespace mvd_test
