// Voice channels: every Mvc_* function's frame against a recording table,
// the MVC task on the OS layer, the event registry and its dispatch, the
// engine notices, the stream registry and the small text utilities.
// wexo:sanitize  (notice records freed on every path, calls racing a stop)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "modules/interface/module_common_types.h"
#include "tests/mme/mme_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace mvc_test {

namespace {

using wexo::test::MmeTest;
using wexo::test::MvcLayerTest;

// Output targets for the calls below. The recording doubles do not write to them, so what a test
// finds there is what it put there itself.
uint32_t g_id;
uint32_t g_u32;
// A codec record that passes the checks of Mvc_SetCdc and needs no adjustment, so it can be shared
// by repeated calls without changing.
ST_MVC_CODEC g_cdc{0, "PCMU", 8000, 16, 1, 20, 64000};
// Serves both as a packet, where the first byte 0x80 is RTP version 2, and as key bytes for the
// SRTP setters, for which its 64 bytes are long enough.
const uint8_t g_pkt[64] = {0x80};
// The report type is used here by pointer alone. The address of an unrelated integer is enough
// because the doubles take the pointer without following it.
auto *const g_report = reinterpret_cast<struct tagMVC_SESSION_REPORT *>(&g_u32);
// The two send callbacks differ in the order of their last two parameters, so each open variant
// needs a function of its own.
int sendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }
int sendEL(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }

// Recording table double: the slot reached and the result it answers.
int g_slot = -1;
// 0 stands for success. A nonzero value is returned as it is by the doubles with a numeric result,
// while those with a pointer result turn it into null.
int g_result = 0;
// One function is generated for each slot number and signature. It ignores its arguments, stores N
// in g_slot and answers from g_result, so a test can tell which table entry a call really went
// through.
template <int N, class R, class... A>
R recFn(A...)
{
    g_slot = N;
    if constexpr (std::is_pointer_v<R>)
        return g_result == 0 ? "text" : nullptr;
    else
        return g_result;
}
// Return and parameter types are deduced from the slot itself, so a double fits by construction.
// The slot number, in contrast, is given by hand and is what the tests compare.
template <int N, class R, class... A>
void install(R (*&slot)(A...))
{
    slot = &recFn<N, R, A...>;
}

// One row per public function: how to call it with valid arguments, how to put a double in its
// slot, how to clear that slot, and which number the double must report.
struct Case {
    const char *name; // without "Mvc_"
    std::function<int()> call;
    std::function<void(ST_MVC_FUNC_TBL &)> fill;
    std::function<void(ST_MVC_FUNC_TBL &)> empty;
    int slot;
    // Selects the wording of the empty-slot message: true for the functions that say "not
    // implemented", false for those that say "not implement".
    bool implementedWording;
    // Marks the functions that return a text. A null text carries no result code, so the tests
    // skip the check of the adapter's code for them.
    bool text;
};
// Lets text functions share the integer result of the other rows: a text counts as 0 and null as
// this number, which differs from the negative error codes.
constexpr int kNull = 77777; // a text function's null
void noEvnt(ST_MVC_EVNT *, unsigned long) {}
// Builds a row from the function name, its table member, the slot number and the call arguments.
// The lambdas capture nothing, so arguments such as &g_id must be globals or constants, and they
// are evaluated anew at each call.
#define FN(fn, slotm, idx, ed, ...)                                                                           \
    Case{#fn, [] { return Mvc_##fn(__VA_ARGS__); }, [](ST_MVC_FUNC_TBL &t) { install<idx>(t.pfn##slotm); },    \
         [](ST_MVC_FUNC_TBL &t) { t.pfn##slotm = nullptr; }, idx, ed, false}
// The same row for a function that returns a text, with the pointer folded into 0 or kNull.
#define TXT(fn, slotm, idx, ed, ...)                                                                          \
    Case{#fn, [] { return Mvc_##fn(__VA_ARGS__) ? 0 : kNull; },                                               \
         [](ST_MVC_FUNC_TBL &t) { install<idx>(t.pfn##slotm); }, [](ST_MVC_FUNC_TBL &t) { t.pfn##slotm = nullptr; }, \
         idx, ed, true}

// The table that drives the tests over all functions. SndSendStartByTime stands next to
// SndSendStartX with the same slot 98: the two public functions share one table entry but report
// argument and state errors under their own names.
const std::vector<Case> &allCases()
{
    static const std::vector<Case> cases = {
    FN(Open, Open, 4, false, "10.0.0.1", 4000, &g_id),
    FN(OpenEN, OpenEN, 7, false, sendEN, nullptr, 0, &g_id),
    FN(OpenEL, OpenEL, 8, false, sendEL, nullptr, 0, &g_id),
    FN(Close, Close, 9, false, 1),
    FN(SetRmtAddr, SetRmtAddr, 12, false, 1, "10.0.0.2", 5000),
    FN(SetSend, SetSend, 16, false, 1, 1),
    FN(SetRecv, SetRecv, 17, false, 1, 1),
    FN(SetPlay, SetPlay, 18, false, 1, 1),
    FN(OutputSetMute, OutputSetMute, 21, false, 1, 1),
    FN(SetRec, SetRec, 22, false, 1, 1),
    FN(JitbufSetParmX, JitbufSetParmX, 110, false, 1, 40, 200),
    FN(DevSetInput, DevSetInput, 69, false, "mic"),
    FN(DevSetOutput, DevSetOutput, 70, false, "spk"),
    FN(SetSendPayload, SetSendPayload, 14, false, 1, 0),
    FN(SetCdc, SetCdc, 24, false, 1, &g_cdc),
    FN(GetCdc, GetCdc, 28, false, 1, "PCMU", &g_cdc),
    FN(ArsEnable, ArsEnable, 41, false, 1, 1),
    FN(RedEnable, RedEnable, 58, false, 1, 1, 127),
    FN(TptEnableNack, TptEnableNack, 64, false, 1, 1),
    FN(RtcpEnable, RtcpEnable, 31, false, 1, 1),
    FN(RtcpEnableMux, RtcpEnableMux, 32, false, 1, 1),
    FN(TptRecvData, TptRecvData, 62, false, 1, g_pkt, 12),
    FN(IndicateAudioLevel, IndicateAudioLevel, 63, false, 1, 1, 1, 3),
    FN(ResetSsrcOnSeqWrap, ResetSsrcOnSeqWrap, 182, false, 1, 1),
    FN(SrtpSetSend, SrtpSetSend, 51, false, 1, 1, 30, 1, 20, 10, g_pkt, 1, 1),
    FN(SrtpEnableSend, SrtpEnableSend, 52, false, 1, 1),
    FN(SrtpSetRecv, SrtpSetRecv, 53, false, 1, 1, 30, 1, 20, 10, g_pkt, 1, 1),
    FN(SrtpEnableRecv, SrtpEnableRecv, 54, false, 1, 1),
    FN(DtmfSend, DtmfSend, 81, false, 1, 5, 100, 0),
    FN(DtmfEnableInbandDetection, DtmfEnableInbandDetection, 82, false, 1, 1),
    FN(EvntAddCallback, EvntAddCallback, 35, false, 9, noEvnt, 1),
    FN(EvntRemoveCallback, EvntRemoveCallback, 36, false, 9),
    FN(DspSetAecEnable, DspSetAecEnable, 112, false, 1),
    FN(DspSetAecMode, DspSetAecMode, 114, false, 1),
    FN(DspSetAecInitSuppMode, DspSetAecInitSuppMode, 116, false, 1),
    FN(DspSetAecSelfCancellationMode, DspSetAecSelfCancellationMode, 117, false, 1),
    FN(DspSetAecSingletalkSuppMode, DspSetAecSingletalkSuppMode, 118, false, 1),
    FN(DspSetAnrEnable, DspSetAnrEnable, 122, false, 1),
    FN(DspSetAnrMode, DspSetAnrMode, 124, false, 1),
    FN(DspSetAgcEnable, DspSetAgcEnable, 131, false, 1),
    FN(DspSetAgcMode, DspSetAgcMode, 133, false, 1),
    FN(DspSetAgcTgt, DspSetAgcTgt, 135, false, 3),
    FN(DspSetAgcGain, DspSetAgcGain, 137, false, 90),
    FN(DspSetSpkAgcGain, DspSetSpkAgcGain, 138, false, 90),
    FN(DspSetRxAnrEnable, DspSetRxAnrEnable, 127, false, 1, 1),
    FN(DspSetRxAnrMode, DspSetRxAnrMode, 129, false, 1, 1),
    FN(DspSetRxAgcEnable, DspSetRxAgcEnable, 141, false, 1, 1),
    FN(DspSetRxAgcMode, DspSetRxAgcMode, 143, false, 1, 1),
    FN(DspSetRxAgcTgt, DspSetRxAgcTgt, 145, false, 1, 31),
    FN(DspSetVadEnable, DspSetVadEnable, 149, false, 1, 1),
    FN(DspSetVadMode, DspSetVadMode, 151, false, 1, 1),
    FN(EnableExtApm, EnableExtApm, 153, false, 1),
    FN(SpkGetLv, SpkGetLv, 73, false, 1, &g_u32),
    FN(SpkSetScale, SpkSetScale, 74, false, 1, 1.5f),
    FN(MicGetLv, MicGetLv, 76, false, &g_u32),
    FN(SetPlayoutFilter, SetPlayoutFilter, 183, false, 1, nullptr, 3),
    FN(SetRecordFilter, SetRecordFilter, 184, false, 1, nullptr, 3),
    FN(SndPlayStartX, SndPlayStartX, 90, false, "a.wav", 1, 0, 1, 0, 0),
    FN(SndPlayStop, SndPlayStop, 91, false),
    FN(SndPlaySetSpeed, SndPlaySetSpeed, 92, false, 2.0f),
    FN(SndSendStartX, SndSendStartX, 98, false, 1, "a.wav", 1, 0, 1, 1),
    FN(SndSendStartByTime, SndSendStartX, 98, false, 1, "a.wav", 1, 1, 1, 10, 20),
    FN(SndSendStartXX, SndSendStartXX, 102, false, 1, "a.wav", 1, 1),
    FN(SndSendStop, SndSendStop, 99, false, 1),
    FN(SndSendSuspend, SndSendSuspend, 100, false, 1, 1),
    FN(SndSendSetSpeed, SndSendSetSpeed, 101, false, 1, 0.5f),
    FN(GetSendFilePosition, GetSendFilePosition, 86, false, 1, &g_u32),
    FN(SetAudioPlayMark, SetAudioPlayMark, 186, false, 1, 1, nullptr, 0),
    FN(RecPlayStart, RecPlayStart, 157, false, 1, "r.wav", 1),
    FN(RecPlayStop, RecPlayStop, 158, false, 1),
    FN(RecCallStart, RecCallStart, 161, false, 1, "r.wav", 1),
    FN(RecCallStop, RecCallStop, 162, false, 1),
    FN(RecRegisterGeneralProcessObserver, RecRegisterGeneralProcessObserver, 187, false, 1, 1, 2, 3, 4, 5),
    FN(RecDeRegisterGeneralProcessObserver, RecDeRegisterGeneralProcessObserver, 188, false, 1, 5),
    FN(MediaSelfHelpCaptStop, MediaSelfHelpCaptStop, 190, false),
    FN(GetSessionReport, GetSessionReport, 169, true, 1, g_report),
    TXT(GetSentStats, GetSentStats, 172, true, 1),
    TXT(GetRecvStats, GetRecvStats, 173, true, 1),
    TXT(GetConfigStats, GetConfigStats, 174, true, 1),
    FN(KelvraRegister, KelvraRegister, 176, false, 1, 1),
    TXT(GetKelvraData, GetKelvraData, 178, true, 1, 0, 0, 0),
    FN(KelvraSetCallback, KelvraSetCallback, 179, false, 1, &g_u32, nullptr, 0, 0),
    FN(KelvraSubscribeEvent, KelvraSubscribeEvent, 180, false, 1, &g_u32, 5),
    FN(KelvraUnsubscribeEvent, KelvraUnsubscribeEvent, 181, false, 1, &g_u32, 5),
    };
    return cases;
}

// Reading the last error takes it away: both texts at once.
using wexo::test::LastErr;
using wexo::test::lastErr;
// Passes both buffers and so takes the message away together with the code. A test that wants to
// compare both must use lastErr(), since lastMsg() after this call finds nothing.
std::string lastCode()
{
    char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
    Mme_GetLastError(code, msg);
    return code;
}
std::string lastMsg()
{
    char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
    Mme_GetLastError(code, msg);
    return msg;
}

// Events seen by the callbacks, waited for with a deadline.
struct Seen {
    // Guards calls, which is filled on the MVC task's thread and read on the test's thread.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> calls;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(s);
        cv.notify_all();
    }
    // Returns false if fewer than n calls arrive within ten seconds, so a lost event fails the
    // test and does not hang it. The predicate also covers events that came before the wait began.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the task goes on
    // adding entries.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
};
// The layer's callbacks are plain functions and get just the cookie, so the current test's record
// is reached through this pointer. SetUp points it at the fixture's member, and TearDown stops the
// task before that member is destroyed.
Seen *g_seen;

// "cookie:type/stream" and what the payload of some types carries.
std::string describe(const ST_MVC_EVNT *e, unsigned long cookie)
{
    std::string s = std::to_string(cookie) + ":" + std::to_string(e->iType);
    // The records posted for types 6 and 7 are 8 bytes long, type and length. Reading a stream id
    // from them would go past their end, so this check has to come before the next step.
    if (e->iType == 6 || e->iType == 7) // no stream id in these records
        return s;
    s += "/" + std::to_string(e->iStrmId);
    // The type decides which larger record the header belongs to, and a cast is made only for the
    // types listed. A type that is not listed is shown with its header alone.
    switch (e->iType) {
    case MVC_EVNT_FILE_START:
        return s + " " + reinterpret_cast<const ST_MVC_EVNT_FILE *>(e)->pcName;
    case MVC_EVNT_FIRST_RECV:
    case MVC_EVNT_RTP_TIMEOUT:
    case MVC_EVNT_RECV_RESTARTED:
    case MVC_EVNT_RTCP_TIMEOUT:
        return s + " len " + std::to_string(e->iLen);
    case MVC_EVNT_SDES_NAME: {
        auto *d = reinterpret_cast<const ST_MVC_EVNT_SDES *>(e);
        // The name is taken by its stored length and not up to a terminator.
        return s + " " + std::string(d->acName, d->ucNameLen);
    }
    case MVC_EVNT_PTT_PARM: {
        auto *p = reinterpret_cast<const ST_MVC_EVNT_PTT *>(e);
        // to_string widens the bytes to integers, so the values appear as numbers and not as
        // control characters.
        for (uint8_t v : p->aucValue)
            s += " " + std::to_string(v);
        return s + " " + std::to_string(p->dwValue);
    }
    case MVC_EVNT_PLAY_DURATION:
        return s + " " + std::to_string(reinterpret_cast<const ST_MVC_EVNT_DURATION *>(e)->wDuration);
    default:
        return s;
    }
}
// Turns the event into text during the callback and keeps no pointer to it. The record belongs to
// the layer, and the test looks at the result later on another thread.
void cbRecord(ST_MVC_EVNT *e, unsigned long cookie)
{
    g_seen->add(describe(e, cookie));
}

// The adapter double: quality events and channel changes as a trace.
std::vector<std::string> g_adapterTrace;
// Counts adapters over the whole process and is not reset between tests, so a test compares it
// with a value read before.
int g_engines = 0;
class TestEngine : public MvcwEngine {
public:
    TestEngine() { g_engines++; }
    // Does what the layer expects of a suspended stream, dropping its channel to -1, so that a
    // test can see the effect in the record as well as in the trace.
    int SuspendStrm(ST_MVCW_STRM *s) override
    {
        g_adapterTrace.push_back("suspend " + std::to_string(s->dwId));
        s->iChnId = -1;
        return 0;
    }
    // Gives the stream a channel that depends on its id, 105 for stream 5. The new number then
    // shows that the resume was made for this very stream.
    int ResumeStrm(ST_MVCW_STRM *s) override
    {
        g_adapterTrace.push_back("resume " + std::to_string(s->dwId));
        s->iChnId = static_cast<int32_t>(100 + s->dwId);
        return 0;
    }
    // Appends to g_adapterTrace without a lock, like suspend and resume above. A test that gets
    // here through posted messages must call drain() before it reads the trace.
    void RecordQualityEvent(ST_MVCW_STRM *s, int code, int value) override
    {
        g_adapterTrace.push_back("quality " + std::to_string(s->dwId) + " " + std::to_string(code) + " " +
                                 std::to_string(value));
    }
    void RefreshStats(ST_MVCW_STRM *s) override { trace("refresh " + std::to_string(s->dwId)); }
    void StopSndPlayout(int32_t chn) override { trace("stop playout " + std::to_string(chn)); }
    void DeleteChannel(int32_t chn) override { trace("delete channel " + std::to_string(chn)); }
    // Prints the pointer as a number and does not follow it, so a test may hand in an invented
    // address such as 64.
    void ReleaseSndStream(void *p) override { trace("release " + std::to_string(reinterpret_cast<size_t>(p))); }
    void StopDtmfTone() override { trace("stop tone"); }
    int SetFecStatus(int32_t chn, int mode, int payload) override
    {
        g_adapterTrace.push_back("fec " + std::to_string(chn) + " " + std::to_string(mode) + " " +
                                 std::to_string(payload));
        return -1; // ignored by the caller
    }
    // Steps taken on the MVC task, waited for by the test thread.
    static void trace(const std::string &s)
    {
        std::lock_guard<std::mutex> g(taskMu());
        taskTrace().push_back(s);
    }
    static std::mutex &taskMu()
    {
        static std::mutex mu;
        return mu;
    }
    static std::vector<std::string> &taskTrace()
    {
        static std::vector<std::string> t;
        return t;
    }
};

class MvcTest : public MvcLayerTest {
protected:
    // Prepares everything the layer needs but does not start it. Each test calls Mvc_TaskStart()
    // itself, so the state before the start can be tested too.
    void SetUp() override
    {
        MmeTest::SetUp();
        // The maker has to be in place before Mvc_TaskStart(), which creates the adapter through
        // it.
        startLayer([]() -> MvcwEngine * { return new TestEngine(); });
        // The traces are static and would otherwise still hold the steps of the previous test. No
        // MVC task runs yet, so they can be cleared without a lock.
        g_adapterTrace.clear();
        TestEngine::taskTrace().clear();
        g_seen = &seen_;
        g_result = 0; // the recording table answers success unless a case says otherwise
        g_slot = -1;
    }
    void TearDown() override
    {
        // The layer goes first: its task and timer threads must have ended before the base class
        // releases the memory and buffers they use.
        stopLayer();
        MmeTest::TearDown();
    }
    // Waits until the adapter's task trace holds n steps, then for the task
    // to finish the message that made them.
    std::vector<std::string> taskSteps(size_t n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                // The lock is held for the check alone. If it were kept over the yield or the
                // drain, the task would block in trace() and the step waited for could not arrive.
                std::lock_guard<std::mutex> g(TestEngine::taskMu());
                if (TestEngine::taskTrace().size() >= n || std::chrono::steady_clock::now() > end)
                    break;
            }
            std::this_thread::yield();
        }
        drain();
        std::lock_guard<std::mutex> g(TestEngine::taskMu());
        return TestEngine::taskTrace();
    }
    // Refers to the table inside the layer's configuration, so a slot assigned through it takes
    // effect for the next call.
    ST_MVC_FUNC_TBL &tbl() { return Mvc_CfgLocate()->stTbl; }
    // Must be read again after a stop, because a restarted layer works on a new environment.
    ST_MVCW_ENV *env() { return Mvc_CfgLocate()->pstAdpEnv; }
    // Runs fn on the MVC task under the environment mutex and waits for it.
    void onTask(void (*fn)(void))
    {
        ASSERT_EQ(Zos_ModPerformX(static_cast<uint32_t>(Mvc_TaskGetId()), fn, ""), 0u);
    }
    // Sends a message to the MVC task in its own name, the way engine notices arrive. A record
    // given as obj passes to the layer, which releases it, so the caller must not touch or free it
    // afterwards. Data is given by address and length.
    void post(uint32_t type, ST_MVC_EVNT *obj, const void *data, uint32_t len)
    {
        uint32_t t = static_cast<uint32_t>(Mvc_TaskGetId());
        ASSERT_EQ(Zos_MsgSendX(t, t, type, reinterpret_cast<size_t>(obj), data, len), 0u);
    }
    // A message behind all posted ones: when its sentinel callback ran,
    // they have been handled.
    static std::atomic<int> &drained()
    {
        // Counts for the whole process and is not reset, so drain() waits for a change from the
        // value read before its own message and not for a fixed number.
        static std::atomic<int> n{0};
        return n;
    }
    void drain()
    {
        // The largest cookie places the sentinel behind the other registered callbacks, which run
        // in ascending order. A second drain() in the same test finds the cookie taken; that
        // result is ignored on purpose, as the first registration still works.
        Mvc_EvntAddCallback(~0ul, [](ST_MVC_EVNT *, unsigned long) { drained()++; }, 1u << 9);
        // The count must be read before the message is sent. Read afterwards, it could already
        // include this message, and the wait below would run into its deadline.
        int before = drained().load();
        int32_t ev[3] = {9, 12, -1};
        // The queue may be full after a flood: try again until it takes it.
        uint32_t t = static_cast<uint32_t>(Mvc_TaskGetId());
        // One deadline of ten seconds covers both loops, the one that gets the message into the
        // queue and the one that waits for its handling.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Zos_MsgSendX(t, t, 9, 0, ev, sizeof(ev)) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        while (drained().load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT(drained().load(), before);
        std::lock_guard<std::mutex> g(seen_.mu);
        // A recording callback with cookie 1 whose mask includes type 9 sees the sentinel message
        // too. In CallbackRegistry the primary callback is such a one, and its entry is removed so
        // that tests compare their own events only.
        std::erase(seen_.calls, std::string("1:9/-1"));
    }
    // Takes a stream record straight from the registry and gives it a channel number, so notices
    // for that channel find an owner without an engine. Returns null when no record is left.
    ST_MVCW_STRM *openStrm(int32_t chn)
    {
        ST_MVCW_STRM *s = Mvcw_StrmGet();
        if (s)
            s->iChnId = chn;
        return s;
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> out;
        for (const auto &l : log_.lines())
            if (l.level == ZOS_LOG_LEVEL_ERROR && l.module == "MVC")
                out.push_back(l.text);
        return out;
    }
    Seen seen_;
};

// Looks for part of a line at exactly the given level. The layer's lines carry a result code or a
// prefix in front of the text, which the callers leave out where it does not matter.
bool containsLine(const std::vector<wexo::test::LogLine> &lines, const std::string &part, uint32_t level)
{
    for (const auto &l : lines)
        if (l.level == level && l.text.find(part) != std::string::npos)
            return true;
    return false;
}

// The layer is prepared but not started, so each call must be refused before it looks at the
// table. The same failure is checked in three places: the result, the last error and the log line.
TEST_F(MvcTest, EveryFunctionBeforeStartFailsWithTheStateTexts)
{
    // Pins the size of the table, so a row that gets lost does not quietly reduce what the tests
    // below cover.
    ASSERT_EQ(allCases().size(), 84u);
    for (const Case &c : allCases()) {
        SCOPED_TRACE(c.name);
        log_.clear();
        EXPECT_EQ(c.call(), c.text ? kNull : MVC_ERR_NOT_INIT);
        LastErr e = lastErr();
        // The code text is made of the digits of the result without its sign, followed by B07 and
        // a dot: -24002 gives 24002B07.
        EXPECT_EQ(e.code, "24002B07.");
        EXPECT_EQ(e.msg, std::string("Mvc_") + c.name + " not init or in terminating");
        EXPECT_TRUE(containsLine(log_.lines(), "-24002=Mvc_" + std::string(c.name) + " not init or in terminating",
                                 ZOS_LOG_LEVEL_ERROR));
    }
}

// Takes each function through three states of its slot: filled and successful, filled and failing,
// empty. The number left in g_slot proves which entry was used, so a function wired to its
// neighbour's slot fails here even if its result is right.
TEST_F(MvcTest, EveryFunctionReachesItsSlotOnceOrReportsItEmpty)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    for (const Case &c : allCases()) {
        SCOPED_TRACE(c.name);
        c.fill(tbl());
        g_slot = -1;
        g_result = 0;
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(g_slot, c.slot);
        // An adapter failure comes back with its code as last error.
        g_result = MVC_ERR_STRM_ID;
        EXPECT_EQ(c.call(), c.text ? kNull : MVC_ERR_STRM_ID);
        if (!c.text) {
            EXPECT_EQ(lastCode(), "24103B07.");
        }
        c.empty(tbl());
        // Set back to -1 after the slot was cleared, so the check below shows that no double ran
        // at all.
        g_slot = -1;
        log_.clear();
        int r = c.call();
        EXPECT_EQ(g_slot, -1);
        if (c.text) {
            EXPECT_EQ(r, kNull);
        } else {
            EXPECT_EQ(r, MVC_ERR_NO_IMPL);
        }
        LastErr e = lastErr();
        EXPECT_EQ(e.code, "24003B07.");
        std::string name = std::string("Mvc_") + c.name;
        // The open variant finds the empty slot inside the lock: its call text.
        if (name != "Mvc_Open" && name != "Mvc_OpenEN" && name != "Mvc_OpenEL" && name != "Mvc_TptRecvData") {
            std::string word = c.implementedWording ? " not implemented" : " not implement";
            EXPECT_EQ(e.msg, name + word);
            EXPECT_TRUE(containsLine(log_.lines(), "-24003=" + name + word, ZOS_LOG_LEVEL_ERROR));
        } else {
            // rfind with position 0 tests for a prefix. These four functions report the call with
            // its arguments, so the text starts with the name and an opening bracket, as in
            // Mvc_Open(.
            EXPECT_EQ(e.msg.rfind(name + "(", 0), 0u) << e.msg;
        }
    }
}

// One call with the exact result and message expected of it. A result of 0 marks a value on the
// allowed side of a limit.
struct ArgCase {
    const char *what;
    std::function<int()> call;
    int result;
    const char *msg; // last-error message, "" for none
};

// All slots hold doubles that succeed, so a refusal can come only from the function's own checks.
// Calls with several bad arguments at once fix the order of the checks: Mvc_Open with a null IP,
// port 0 and a null output reports the IP.
TEST_F(MvcTest, ArgumentChecksInTheirOrder)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    for (const Case &c : allCases())
        c.fill(tbl());
    g_result = 0;
    // Static, so that the lambdas below can use it without a capture.
    static ST_MVC_CODEC cdc;
    // Limits come in pairs where it matters: gain 90 passes and 91 fails, speed 2.0 passes and
    // 2.01 fails. A local address of 40 characters is refused, a remote one of 40 passes and 41 is
    // refused. NaN must be refused too, although each comparison with it is false, so the speed
    // check has to ask whether the value lies inside the range.
    const std::vector<ArgCase> cases = {
        {"open null IP and output", [] { return Mvc_Open(nullptr, 0, nullptr); }, -24001, "Mvc_Open null IP."},
        {"open IP of 40 characters", [] { return Mvc_Open(std::string(40, '1').c_str(), 0, nullptr); }, -24001,
         "Mvc_Open invalid IP."},
        {"open null output", [] { return Mvc_Open("1.2.3.4", 0, nullptr); }, -24001, "Mvc_Open null stream."},
        {"open port 0", [] { return Mvc_Open("1.2.3.4", 0, &g_id); }, -24001, "Mvc_Open invalid port."},
        {"EN null callback", [] { return Mvc_OpenEN(nullptr, nullptr, 0, nullptr); }, -24001,
         "Mvc_OpenEN null callback."},
        {"EN null stream", [] { return Mvc_OpenEN(sendEN, nullptr, 0, nullptr); }, -24001, "Mvc_OpenEN null stream."},
        {"EL null callback", [] { return Mvc_OpenEL(nullptr, nullptr, 0, &g_id); }, -24001,
         "Mvc_OpenEL null callback."},
        {"EL null stream", [] { return Mvc_OpenEL(sendEL, nullptr, 0, nullptr); }, -24001, "Mvc_OpenEL null stream."},
        {"remote null IP", [] { return Mvc_SetRmtAddr(1, nullptr, 0); }, -24001, "Mvc_SetRmtAddr null IP."},
        {"remote IP of 41 characters", [] { return Mvc_SetRmtAddr(1, std::string(41, 'f').c_str(), 5); }, -24001,
         "Mvc_SetRmtAddr invalid IP."},
        {"remote IPv6 of 40 characters", [] { return Mvc_SetRmtAddr(1, std::string(40, ':').c_str(), 5); }, 0, ""},
        {"remote port 0", [] { return Mvc_SetRmtAddr(1, "1.2.3.4", 0); }, -24001, "Mvc_SetRmtAddr invalid port."},
        {"recv null data", [] { return Mvc_TptRecvData(1, nullptr, 0); }, -24001, "Mvc_TptRecvData null data."},
        {"recv length 0", [] { return Mvc_TptRecvData(1, g_pkt, 0); }, -24001, "Mvc_TptRecvData invalid length."},
        {"codec null", [] { return Mvc_SetCdc(1, nullptr); }, -24001, "Mvc_SetCdc null parameter."},
        {"codec unknown",
         [] {
             // Codec names are matched with their case: PCMU is known, pcmu is not, and the
             // message repeats the name as given.
             cdc = {0, "pcmu", 8000, 16, 1, 20, 0};
             return Mvc_SetCdc(1, &cdc);
         },
         -24001, "Mvc_SetCdc invalid codec pcmu."},
        {"iLBC 25 ms",
         [] {
             // For iLBC a ptime that does not fit is an error and is not adjusted: 25 is refused
             // here, while 40 in the next row passes. Codecs such as PCMU are rounded instead, as
             // SetCdcNormalisesTheRecordInPlace shows.
             cdc = {0, "iLBC", 8000, 16, 1, 25, 0};
             return Mvc_SetCdc(1, &cdc);
         },
         -24001, "Mvc_SetCdc iLBC invalid ptime 25."},
        {"iLBC 40 ms",
         [] {
             cdc = {0, "iLBC", 8000, 16, 1, 40, 0};
             return Mvc_SetCdc(1, &cdc);
         },
         0, ""},
        {"iSAC 20 ms",
         [] {
             // iSAC refuses 20 ms, a ptime that PCMU accepts; 60 ms passes in the next test.
             cdc = {0, "iSAC", 8000, 16, 1, 20, 0};
             return Mvc_SetCdc(1, &cdc);
         },
         -24001, "Mvc_SetCdc iSAC invalid ptime 20."},
        {"GetCdc null name", [] { return Mvc_GetCdc(1, nullptr, nullptr); }, -24001, "Mvc_GetCdc null codec name."},
        {"GetCdc null out", [] { return Mvc_GetCdc(1, "PCMU", nullptr); }, -24001, "Mvc_GetCdc null codec config."},
        {"play speed 2.0", [] { return Mvc_SndPlaySetSpeed(2.0f); }, 0, ""},
        {"play speed 2.01", [] { return Mvc_SndPlaySetSpeed(2.01f); }, -24001,
         "Mvc_SndPlaySetSpeed speed must in [0.5, 2.0]."},
        {"play speed 0.49", [] { return Mvc_SndPlaySetSpeed(0.49f); }, -24001,
         "Mvc_SndPlaySetSpeed speed must in [0.5, 2.0]."},
        {"send speed NaN", [] { return Mvc_SndSendSetSpeed(1, std::nanf("")); }, -24001,
         "Mvc_SndSendSetSpeed speed must in [0.5, 2.0]."},
        {"AGC gain 90", [] { return Mvc_DspSetAgcGain(90); }, 0, ""},
        {"AGC gain 91", [] { return Mvc_DspSetAgcGain(91); }, -24001, "Mvc_DspSetAgcGain invalid parameter."},
        {"AGC target -1", [] { return Mvc_DspSetAgcTgt(static_cast<uint32_t>(-1)); }, -24001,
         "Mvc_DspSetAgcTgt invalid parameter."},
        {"rx AGC mode 2", [] { return Mvc_DspSetRxAgcMode(1, 2); }, -24001, "Mvc_DspSetRxAgcMode invalid mode."},
        {"rx AGC target 32", [] { return Mvc_DspSetRxAgcTgt(1, 32); }, -24001,
         "Mvc_DspSetRxAgcTgt invalid parameter."},
        {"sound null name", [] { return Mvc_SndPlayStartX(nullptr, 0, 0, 0, 0, 0); }, -24001,
         "Mvc_SndPlayStartX null file name."},
        {"file position null", [] { return Mvc_GetSendFilePosition(1, nullptr); }, -24001,
         "Mvc_GetSendFilePosition null file position."},
        {"level null", [] { return Mvc_MicGetLv(nullptr); }, -24001, "Mvc_MicGetLv null parameter."},
        {"speaker level null", [] { return Mvc_SpkGetLv(1, nullptr); }, -24001, "Mvc_SpkGetLv null parameter."},
        {"speaker AGC gain 90", [] { return Mvc_DspSetSpkAgcGain(90); }, 0, ""},
        {"speaker AGC gain 91", [] { return Mvc_DspSetSpkAgcGain(91); }, -24001,
         "Mvc_DspSetSpkAgcGain invalid parameter."},
        {"send file null name", [] { return Mvc_SndSendStartX(1, nullptr, 1, 0, 0, 0); }, -24001,
         "Mvc_SndSendStartX null file name."},
        {"send file by time null name", [] { return Mvc_SndSendStartByTime(1, nullptr, 1, 0, 0, 0, 0); }, -24001,
         "Mvc_SndSendStartByTime null file name."},
        {"send file XX null name", [] { return Mvc_SndSendStartXX(1, nullptr, 1, 0); }, -24001,
         "Mvc_SndSendStartXX null file name."},
        {"record playout null name", [] { return Mvc_RecPlayStart(1, nullptr, 1); }, -24001,
         "Mvc_RecPlayStart null file name."},
        {"record call null name", [] { return Mvc_RecCallStart(1, nullptr, 1); }, -24001,
         "Mvc_RecCallStart null file name."},
        {"quality callback cookie 0", [] { return Mvc_KelvraSetCallback(1, nullptr, nullptr, 1, 1); }, -24001,
         "Mvc_KelvraSetCallback null parameter value."},
        {"unsubscribe cookie 0", [] { return Mvc_KelvraUnsubscribeEvent(1, nullptr, 5); }, -24001,
         "Mvc_KelvraUnsubscribeEvent null parameter value."},
        {"unsubscribe code -1", [] { return Mvc_KelvraUnsubscribeEvent(1, &g_u32, -1); }, 0, ""},
        {"subscribe cookie before code", [] { return Mvc_KelvraSubscribeEvent(1, nullptr, 0); }, -24001,
         "Mvc_KelvraSubscribeEvent null parameter value."},
        {"subscribe code 0", [] { return Mvc_KelvraSubscribeEvent(1, &g_u32, 0); }, -24001,
         "Mvc_KelvraSubscribeEvent iEventCode invalid."},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Empty texts are stored first, so a row without an expected message really proves that
        // the call set none, and not that an older one was already read.
        Mme_SetLastError("", "");
        g_slot = -1;
        log_.clear();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(lastMsg(), c.msg);
        if (c.result != 0) {
            // A refused call must not have reached the adapter, so the slot number is still the -1
            // set before it.
            EXPECT_EQ(g_slot, -1);
            EXPECT_TRUE(containsLine(log_.lines(), "-24001=" + std::string(c.msg), ZOS_LOG_LEVEL_ERROR));
        }
    }
}

// Mvc_SetCdc writes the adjusted values back into the caller's record, which is why the checks
// read cdc after the call. The log line has to show the adjusted values as well.
TEST_F(MvcTest, SetCdcNormalisesTheRecordInPlace)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    install<24>(tbl().pfnSetCdc);
    // The ptime is rounded down to whole frames, but not below one: PCMU with 45 becomes 40, and
    // with 5 becomes 20. The bit rate is raised to the next one the codec has: AMR with 10201
    // becomes 12200, and G723 with 5301 becomes 6300. A value that fits stays, as in AMR-WB with
    // 6600. AAC-48 comes out with ptime 0.
    struct {
        const char *name;
        uint32_t ptime;
        int32_t br;
        uint32_t wantPtime;
        int32_t wantBr;
    } cases[] = {
        {"PCMU", 45, 64000, 40, 64000},  {"PCMU", 5, 64000, 20, 64000},    {"G729", 15, 8000, 10, 8000},
        {"AMR", 20, 5300, 20, 5900},     {"AMR", 20, 10201, 20, 12200},    {"AMR-WB", 41, 23051, 40, 23850},
        {"AMR-WB", 20, 6600, 20, 6600},  {"G723", 31, 5301, 30, 6300},     {"G723", 60, 5300, 60, 5300},
        {"AAC", 40, 32000, 32, 32000},   {"AAC-16", 5, 16000, 16, 16000},  {"AAC-48", 20, 32000, 0, 32000},
        {"iLBC", 40, 15200, 40, 15200},  {"iSAC", 60, 32000, 60, 32000},   {"CNx", 30, 0, 20, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.ptime));
        // A fresh record for each row, because the call changes it.
        ST_MVC_CODEC cdc{96, c.name, 8000, 16, 1, c.ptime, c.br};
        log_.clear();
        ASSERT_EQ(Mvc_SetCdc(3, &cdc), 0);
        EXPECT_EQ(cdc.dwPtime, c.wantPtime);
        EXPECT_EQ(cdc.iBitRate, c.wantBr);
        char line[200];
        snprintf(line, sizeof(line), "SetCdc stream [3] codec %s pl 96 br %d len %u.", c.name, c.wantBr,
                 c.wantPtime);
        EXPECT_TRUE(containsLine(log_.lines(), line, ZOS_LOG_LEVEL_INFO)) << line;
    }
}

// Fixes the text of the success lines, argument formatting included. The doubles return 0 without
// doing anything, so a line shows what the function itself made of its arguments.
TEST_F(MvcTest, ResultLines)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    for (const Case &c : allCases())
        c.fill(tbl());
    g_result = 0;
    // One info line per successful call, with the function's text.
    static ST_MVC_CODEC cdc;
    // The texts are compared with the spelling and spacing the layer writes; a change of wording
    // there has to be made here too.
    const std::vector<std::pair<std::function<int()>, std::string>> cases = {
        {[] { return Mvc_RedEnable(2, 1, 127); }, "RedEnable stream [2] set red unable, payload 127."},
        {[] { return Mvc_RedEnable(2, 0, 127); }, "RedEnable stream [2] set red disable, payload 127."},
        {[] { return Mvc_SetSend(2, 0); }, "SetSend stream [2] set stop."},
        {[] { return Mvc_SrtpSetSend(2, 1, 30, 1, 20, 10, g_pkt, 1, 1); },
         "SrtpSetSend stream [2] srtp send type 1 keylen 30 auth 1 authkeylen 20 taglen=10 policy 1 1"},
        {[] { return Mvc_SrtpSetRecv(2, 17, 16, 3, 20, 4, g_pkt, 0, 1); },
         "SrtpSetRecv stream [2] srtp recv type 17 keylen 16 auth 3 authkeylen 20 taglen=4 policy 0 1"},
        {[] { return Mvc_Close(4); }, "Close stream [4]."},
        {[] { return Mvc_SetRmtAddr(4, "10.0.0.2", 5000); }, "SetRmtAddr stream [4] address[10.0.0.2:5000]."},
        {[] { return Mvc_SetRecv(4, 1); }, "SetRecv stream [4] set start."},
        {[] { return Mvc_SetPlay(static_cast<uint32_t>(-1), 0); }, "SetPlay stream [4294967295] set stop."},
        {[] { return Mvc_OutputSetMute(4, 0); }, "OutputSetMute stream [4] set unmute."},
        {[] { return Mvc_SetRec(4, 1); }, "SetRec stream [4] set start."},
        {[] { return Mvc_JitbufSetParmX(4, 40, 200); }, "JitbufSetParmX stream [4] jitter 40 max 200."},
        {[] { return Mvc_DevSetOutput("spk"); }, "DevSetOutput spk"},
        {[] { return Mvc_SetSendPayload(4, 18); }, "SetSendPayload stream [4] payload <18>."},
        {[] {
             cdc = {0, "PCMU", 8000, 16, 1, 20, 64000};
             return Mvc_GetCdc(4, "PCMU", &cdc);
         },
         "GetCdc stream [4] codec PCMU pl 0 br 64000 len 20."},
        {[] { return Mvc_ArsEnable(4, 0); }, "ArsEnable stream [4] disable ars."},
        {[] { return Mvc_TptEnableNack(4, 1); }, "TptEnableNack stream [4] enable NACK."},
        {[] { return Mvc_RtcpEnable(4, 0); }, "RtcpEnable stream [4] set rtcp disable."},
        {[] { return Mvc_RtcpEnableMux(4, 1); }, "RtcpEnableMux port mux enable"},
        {[] { return Mvc_IndicateAudioLevel(4, 1, 1, 3); }, "IndicateAudioLevel IndicateAudioLevel "},
        {[] { return Mvc_ResetSsrcOnSeqWrap(4, 1); }, "ResetSsrcOnSeqWrap ResetSsrcOnSeqWrap 4 enable"},
        {[] { return Mvc_SrtpEnableRecv(4, 0); }, "SrtpEnableRecv stream [4] recv srtp disable"},
        {[] { return Mvc_DtmfSend(4, 5, 100, 1); }, "DtmfSend stream [4] dtmf <5> inband."},
        {[] { return Mvc_DtmfEnableInbandDetection(4, 0); }, "DtmfEnableInbandDetection stream [4] disable."},
        {[] { return Mvc_EvntRemoveCallback(9); }, "EvntRemoveCallback cookie 9."},
        {[] { return Mvc_DspSetAecEnable(0); }, "DspSetAecEnable set disable"},
        {[] { return Mvc_DspSetAecMode(2); }, "DspSetAecMode mode 2."},
        {[] { return Mvc_DspSetAgcMode(1); }, "DspSetAgcMode mode 1"},
        {[] { return Mvc_DspSetAgcTgt(31); }, "DspSetAgcTgt set 31."},
        {[] { return Mvc_DspSetSpkAgcGain(90); }, "DspSetSpkAgcGain set 90."},
        {[] { return Mvc_DspSetRxAnrMode(4, 2); }, "DspSetRxAnrMode stream [4] mode 2."},
        {[] { return Mvc_DspSetRxAgcTgt(4, 7); }, "DspSetRxAgcTgt stream [4] set 7."},
        {[] { return Mvc_DspSetVadEnable(4, 1); }, "DspSetVadEnable stream [4] set vad enable."},
        {[] { return Mvc_DspSetVadMode(4, 3); }, "DspSetVadMode stream [4] set vad mode 3."},
        {[] { return Mvc_EnableExtApm(1); }, "EnableExtApm set ExtApm enable."},
        {[] {
             // The double leaves the output alone, so the level in the line is the 7 stored here.
             // The MicGetLv row after it reads the same variable and therefore depends on this row
             // running first.
             g_u32 = 7;
             return Mvc_SpkGetLv(4, &g_u32);
         },
         "SpkGetLv stream [4] level 7."},
        {[] { return Mvc_MicGetLv(&g_u32); }, "MicGetLv level 7."},
        {[] { return Mvc_SpkSetScale(4, 1.5f); }, "SpkSetScale stream [4] scale 1.500000."},
        {[] { return Mvc_SndPlayStartX("a.wav", 1, 3000, 2, 10, 20); },
         "SndPlayStartX file a.wav type 1 len 3000ms cycle 2 startTime 10 stopTime 20"},
        {[] { return Mvc_SndPlayStop(); }, "SndPlayStop "},
        {[] { return Mvc_SndPlaySetSpeed(1.25f); }, "SndPlaySetSpeed fSpeed 1.25."},
        {[] { return Mvc_SndSendStartX(4, "a.wav", 1, 3000, 1, 0); },
         "SndSendStartX stream [4] file a.wav type 1 len 3000ms loop 1 mix disable"},
        {[] { return Mvc_SndSendStartByTime(4, "a.wav", 1, 1, 1, 10, 20); },
         "SndSendStartX stream [4] file a.wav type 1 loop 1 mix enable start 10ms stop 20ms"},
        {[] { return Mvc_SndSendStartXX(4, "a.wav", 2, 0); }, "SndSendStartXX stream [4] file a.wav type 2 loop 0"},
        {[] { return Mvc_SndSendSuspend(4, 1); }, "SndSendSuspend stream [4] pause paused."},
        {[] { return Mvc_SndSendSetSpeed(4, 0.5f); }, "SndSendSetSpeed stream [4] fSpeed 0.50."},
        {[] { return Mvc_RecPlayStart(4, "r.wav", 3); }, "RecPlayStart stream [4] r.wav 3."},
        {[] { return Mvc_RecCallStart(4, "r.wav", 3); }, "RecCallStart stream [4].r.wav 3."},
        {[] { return Mvc_RecCallStop(4); }, "RecCallStop stream [4]."},
        {[] { return Mvc_RecRegisterGeneralProcessObserver(4, 1, 2, 3, 4, 5); },
         "RecRegisterGeneralProcessObserver stream [4] iGDInstanceId 1 iGDStreamId 2 iGDTrackId 3 iGDLocal 4 "
         "iGDMerger 5"},
        {[] { return Mvc_RecDeRegisterGeneralProcessObserver(4, 5); },
         "RecDeRegisterGeneralProcessObserver stream [4] iGDMerger 5"},
        {[] { return Mvc_MediaSelfHelpCaptStop(); }, "MediaSelfHelpCaptStop "},
        {[] { return Mvc_KelvraRegister(4, 0); }, "KelvraRegister KelvraRegister 4, false"},
    };
    for (const auto &[call, text] : cases) {
        SCOPED_TRACE(text);
        log_.clear();
        ASSERT_EQ(call(), 0);
        auto lines = log_.lines();
        // Exactly one line may come out of a successful call, so an additional trace line in a
        // function makes the test fail here.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, ZOS_LOG_LEVEL_INFO);
        EXPECT_NE(lines[0].text.find(text), std::string::npos) << lines[0].text;
    }
    // Open, receive and getters write no success line; a positive result
    // passes through without one.
    log_.clear();
    ASSERT_EQ(Mvc_Open("10.0.0.1", 4000, &g_id), 0);
    ASSERT_EQ(Mvc_TptRecvData(1, g_pkt, 12), 0);
    // 5 is neither 0 nor an error. It has to reach the caller unchanged and must not be logged as
    // a result.
    g_result = 5;
    EXPECT_EQ(Mvc_GetSessionReport(1, g_report), 5);
    for (const auto &l : log_.lines())
        EXPECT_TRUE(l.text.find("TptRecvData") == std::string::npos && l.text.find("Open") == std::string::npos &&
                    l.text.find("GetSessionReport") == std::string::npos)
            << l.text;
    // The adapter's own engine failure keeps its last error.
    Mme_SetLastError("23001B07.", "StartSend");
    g_result = MVC_ERR_ENGINE;
    EXPECT_EQ(Mvc_SetSend(2, 1), MVC_ERR_ENGINE);
    EXPECT_EQ(lastCode(), "23001B07.");
    EXPECT_TRUE(containsLine(log_.lines(), "-24102=SetSend stream [2] set start.", ZOS_LOG_LEVEL_ERROR));
    // Open failures use the call text.
    g_result = MVC_ERR_NO_STRM;
    EXPECT_EQ(Mvc_Open("10.0.0.1", 4000, &g_id), MVC_ERR_NO_STRM);
    EXPECT_EQ(lastMsg(), "Mvc_Open(10.0.0.1,4000)");
}

// Runs through stop, start, second start, stop and restart. The task id and the number of adapters
// made show whether a call really did something or found the state it wanted.
TEST_F(MvcTest, TaskStartStopAndRestart)
{
    // Stopping a layer that was not started counts as success and leaves the task id at -1.
    EXPECT_EQ(Mvc_TaskStop(), 0);
    EXPECT_EQ(Mvc_TaskGetId(), -1);
    ASSERT_EQ(Mvc_TaskStart(), 0);
    int id = Mvc_TaskGetId();
    EXPECT_NE(id, -1);
    MvcwEngine *first = env()->pEngine;
    ASSERT_NE(first, nullptr);
    // Read after the first start, so a second start that built another adapter would show as a
    // difference.
    int before = g_engines;
    EXPECT_EQ(Mvc_TaskStart(), 0);
    EXPECT_EQ(Mvc_TaskGetId(), id);
    EXPECT_EQ(g_engines, before);
    EXPECT_TRUE(log_.has("MVC has actual function.", ZOS_LOG_LEVEL_INFO) ||
                containsLine(log_.lines(), "MVC has actual function.", ZOS_LOG_LEVEL_INFO));
    ASSERT_EQ(Mvc_TaskStop(), 0);
    EXPECT_EQ(Mvc_TaskGetId(), -1);
    EXPECT_EQ(Mvc_SetSend(1, 1), MVC_ERR_NOT_INIT);
    // Between stop and start a forwarder finds a new environment without adapter.
    EXPECT_EQ(Mvc_CfgLocate()->stTbl.pfnEvntRemoveCallback(1), MVC_ERR_NO_ENGINE);
    ASSERT_EQ(Mvc_TaskStart(), 0);
    EXPECT_EQ(g_engines, before + 1);
    EXPECT_TRUE(env()->bInited);
}

// With the init slot empty the start must fail and undo itself: no task id remains, and the public
// functions go on refusing as before a start.
TEST_F(MvcTest, StartWithoutInitSlot)
{
    Mvc_CfgLocate()->stTbl.pfnInit = nullptr;
    EXPECT_EQ(Mvc_TaskStart(), MVC_ERR_NO_INIT_SLOT);
    EXPECT_EQ(Mvc_TaskGetId(), -1);
    EXPECT_EQ(Mvc_SetSend(1, 1), MVC_ERR_NOT_INIT);
    EXPECT_TRUE(containsLine(log_.lines(), "mvc no init.", ZOS_LOG_LEVEL_ERROR));
    // Refills the table emptied above, so the steps after the test work with a complete one.
    Mvcw_InitFuncTbl(&Mvc_CfgLocate()->stTbl);
}

// Checks the rules of the registry first and then one event that passes through it. A cookie can
// be used once, and removing an unknown cookie is not an error.
TEST_F(MvcTest, CallbackRegistry)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    auto other = [](ST_MVC_EVNT *, unsigned long) {};
    EXPECT_EQ(Mvc_EvntAddCallback(5, cbRecord, 1u << 17), 0);
    // Refused because cookie 5 is taken, although function and mask differ. The first registration
    // must stay untouched; the event at the end still arrives through cbRecord with cookie 5.
    EXPECT_EQ(Mvc_EvntAddCallback(5, other, 0xFFFFFFFFu), MVC_ERR_COOKIE);
    EXPECT_EQ(lastCode(), "24117B07.");
    EXPECT_EQ(Mvc_EvntRemoveCallback(12345), 0);
    // Primary callback without bit 17; two map entries in ascending order.
    ASSERT_EQ(tbl().pfnEvntSetCallback(cbRecord, 1), 0);
    // The second argument 0 switches the given bit off in the primary callback's mask. The other
    // bits stay set, as the mask read below shows: all but bit 17.
    ASSERT_EQ(tbl().pfnEvntRegister(1u << 17, 0), 0);
    EXPECT_EQ(Mvc_EvntAddCallback(3, cbRecord, 1u << 17), 0);
    PFN_MVCEVNTCB cb = nullptr;
    unsigned long cookie = 0;
    uint32_t mask = 0;
    ASSERT_EQ(tbl().pfnEvntGetCallback(&cb, &cookie, &mask), 0);
    EXPECT_EQ(cb, cbRecord);
    EXPECT_EQ(cookie, 1u);
    EXPECT_EQ(mask, ~(1u << 17));
    ST_MVCW_STRM *s = openStrm(7);
    ASSERT_NE(s, nullptr);
    // Six integers of 4 bytes make the 24 given as the length. The stream field still holds the
    // engine channel 7; the layer has to replace it with the id of the stream that owns the
    // channel.
    int32_t dtmf[6] = {17, 24, 7, 5, 1, 0}; // header with channel 7, event 5, end, out of band
    post(17, nullptr, dtmf, sizeof(dtmf));
    ASSERT_TRUE(seen_.waitFor(2));
    drain();
    std::string id = std::to_string(s->dwId);
    // Cookie 3 was registered after 5 but comes first, since the order follows the cookie and not
    // the time. The primary callback with cookie 1 is absent because its bit 17 is off.
    EXPECT_EQ(seen_.get(), (std::vector<std::string>{"3:17/" + id, "5:17/" + id}));
}

// The registry is changed while it is being walked. This must neither upset the walk nor call an
// entry that has just been removed.
TEST_F(MvcTest, CallbackRemovingItselfAndAnotherDuringDispatch)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    // Static, because callbacks without a capture must reach it; the counters are set to 0 in case
    // the test runs again in the same process.
    static int calls[3];
    calls[0] = calls[1] = calls[2] = 0;
    // Removes its own entry and the one that would come next, then adds cookie 0, which sorts
    // before the running cookie 1. The walk is already past that place, so the new entry waits for
    // the next event.
    auto first = [](ST_MVC_EVNT *, unsigned long) {
        calls[0]++;
        EXPECT_EQ(Mvc_EvntRemoveCallback(1), 0);
        EXPECT_EQ(Mvc_EvntRemoveCallback(2), 0);
        EXPECT_EQ(Mvc_EvntAddCallback(0, [](ST_MVC_EVNT *, unsigned long) { calls[2]++; }, 1u << 8), 0);
    };
    auto second = [](ST_MVC_EVNT *, unsigned long) { calls[1]++; };
    ASSERT_EQ(Mvc_EvntAddCallback(1, first, 1u << 8), 0);
    ASSERT_EQ(Mvc_EvntAddCallback(2, second, 1u << 8), 0);
    int32_t ev[3] = {8, 12, -1};
    post(8, nullptr, ev, sizeof(ev));
    // The second message shows the state the first dispatch left behind: callbacks 1 and 2 are
    // gone and just the new one with cookie 0 answers.
    post(8, nullptr, ev, sizeof(ev));
    drain();
    EXPECT_EQ(calls[0], 1);
    // Still 0, although the entry existed when the first dispatch began: a removal takes effect
    // within the same walk.
    EXPECT_EQ(calls[1], 0);
    EXPECT_EQ(calls[2], 1); // added during the first dispatch: only in the second
}


// Posts notices as the engine would and compares the events that come out, in order. Most types
// have their channel translated into a stream id, and several are posted for an unowned channel as
// well, which shows whether that type is dropped or passed on.
TEST_F(MvcTest, EngineNotices)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    // All types but 9, which is the sentinel of drain().
    ASSERT_EQ(Mvc_EvntAddCallback(1, cbRecord, 0xFFFFFFFFu & ~(1u << 9)), 0);
    ST_MVCW_STRM *a = openStrm(7);
    ST_MVCW_STRM *b = openStrm(8);
    ASSERT_TRUE(a && b);
    std::string ia = std::to_string(a->dwId), ib = std::to_string(b->dwId);
    // Builds a record as the engine would hand it over: allocated with calloc, since the layer
    // frees it, and with 8 extra bytes for the name. pcName points into the record itself, so the
    // name lives exactly as long as the record does.
    auto fileEnd = [](int32_t chn) {
        auto *e = static_cast<ST_MVC_EVNT_FILE *>(std::calloc(1, sizeof(ST_MVC_EVNT_FILE) + 8));
        e->stHdr.iType = 4;
        e->stHdr.iStrmId = chn;
        e->pcName = e->acName;
        std::strcpy(e->acName, "a.wav");
        e->stHdr.iLen = 5 + 25;
        return &e->stHdr;
    };
    // Sets no type and no length in the header. The event still arrives as type 22, so the type
    // comes from the message and not from the record.
    auto app = [](int32_t chn) {
        auto *e = static_cast<ST_MVC_EVNT_APP *>(std::calloc(1, sizeof(ST_MVC_EVNT_APP) + 8));
        e->stHdr.iStrmId = chn;
        e->wDataLen = 4;
        e->pucData = e->aucData;
        return &e->stHdr;
    };
    // Type 4 reaches the callbacks as type 12. Channel -1 stays -1, channel 99 without an owner
    // becomes stream 0, and channel 8 becomes the id of b.
    post(4, fileEnd(-1), nullptr, 0);
    post(4, fileEnd(99), nullptr, 0);
    post(4, fileEnd(8), nullptr, 0);
    post(22, app(99), nullptr, 0); // unowned: no event, record freed
    post(22, app(7), nullptr, 0);
    // Type and length are left at 0 on purpose. The expected entries show type 18 and length 12,
    // so the layer fills the header before it calls anyone.
    int32_t hdr[3] = {0, 0, 7};
    post(18, nullptr, hdr, sizeof(hdr));
    post(18, nullptr, hdr, sizeof(hdr));
    // Channel 55 belongs to no stream. Types 19, 21, 25 and 28 are posted with it, and none of
    // these posts may appear among the events.
    int32_t unknown[3] = {0, 0, 55};
    post(19, nullptr, unknown, sizeof(unknown));
    // File start on an engine channel: delivered with the channel as posted.
    auto *start = static_cast<ST_MVC_EVNT_FILE *>(std::calloc(1, sizeof(ST_MVC_EVNT_FILE) + 8));
    *start = {{3, 5 + 25, 5}, 0, start->acName, {}};
    // The name goes in after the assignment above, which clears the array; copied earlier it would
    // be lost.
    std::strcpy(start->acName, "b.wav");
    post(3, &start->stHdr, nullptr, 0);
    int32_t restarted[3] = {0, 0, 7}, rtcpTimeout[3] = {0, 0, 8};
    post(20, nullptr, restarted, sizeof(restarted));
    post(21, nullptr, rtcpTimeout, sizeof(rtcpTimeout));
    post(21, nullptr, unknown, sizeof(unknown));
    ST_MVC_EVNT_SDES sdes{{25, 268, 8}, 3, "bob"};
    post(25, nullptr, &sdes, sizeof(sdes));
    // The same record with an unowned channel is posted right after the good one. One event with
    // bob and the id of b is expected, so the change made here must not reach the first message.
    sdes.stHdr.iStrmId = 55;
    post(25, nullptr, &sdes, sizeof(sdes));
    ST_MVC_EVNT_PTT ptt{{26, 24, 7}, {1, 2, 3, 4, 5, 6}, 700};
    post(26, nullptr, &ptt, sizeof(ptt));
    ST_MVC_EVNT_DURATION dur{{28, 16, 8}, 160};
    post(28, nullptr, &dur, sizeof(dur));
    dur.stHdr.iStrmId = 55;
    post(28, nullptr, &dur, sizeof(dur));
    // Type 27 is not passed on to the callbacks. Its value 42 shows up in the adapter trace as
    // quality code 159 of stream a.
    int32_t discont[4] = {27, 16, 7, 42};
    a->bRecv = 1;
    post(27, nullptr, discont, sizeof(discont));
    // Two integers, type and length 8, with no stream field: this notice concerns all streams.
    int32_t intr[2] = {6, 8};
    post(6, nullptr, intr, sizeof(intr));
    // The task writes the channel numbers, so the queue must be empty before the test reads them.
    // Both streams have lost their channels to SuspendStrm by then.
    drain();
    EXPECT_EQ(a->iChnId, -1);
    EXPECT_EQ(b->iChnId, -1);
    intr[0] = 7;
    post(7, nullptr, intr, sizeof(intr));
    drain();
    EXPECT_EQ(seen_.get(),
              (std::vector<std::string>{"1:12/-1", "1:12/0", "1:12/" + ib, "1:22/" + ia, "1:18/" + ia + " len 12",
                                        "1:18/" + ia + " len 12", "1:3/5 b.wav", "1:20/" + ia + " len 12",
                                        "1:21/" + ib + " len 12", "1:25/" + ib + " bob",
                                        "1:26/" + ia + " 1 2 3 4 5 6 700", "1:28/" + ib + " 160", "1:6", "1:7"}));
    EXPECT_TRUE(containsLine(log_.lines(), "no channel found", ZOS_LOG_LEVEL_WARN));
    // The streams are suspended and resumed in ascending id order. min and max are needed because
    // ids are handed out in a circle, so b can have the smaller one when a got 32. The trace holds
    // a single entry with code 121, although type 18 was posted twice.
    EXPECT_EQ(g_adapterTrace,
              (std::vector<std::string>{"quality " + ia + " 121 -1", "quality " + ia + " 159 42",
                                        "suspend " + std::to_string(std::min(a->dwId, b->dwId)),
                                        "suspend " + std::to_string(std::max(a->dwId, b->dwId)),
                                        "resume " + std::to_string(std::min(a->dwId, b->dwId)),
                                        "resume " + std::to_string(std::max(a->dwId, b->dwId))}));
    EXPECT_EQ(a->iChnId, static_cast<int32_t>(100 + a->dwId));
}

// Timer expiries reach the task from the OS layer's timers on a clock that
// moves only when the test says.
TEST_F(MvcTest, TimerExpiriesOnAFakeClock)
{
    // The clock has to stand still before the task starts and before timers are created, so that
    // their expiry times are counted from the same fixed moment.
    freezeTime();
    ASSERT_EQ(Mvc_TaskStart(), 0);
    const uint32_t task = static_cast<uint32_t>(Mvc_TaskGetId());
    const uint32_t none = 0xFFFFFFFFu;
    ST_MVCW_ENV *e = env();
    // Creates a timer that reports to the MVC task with the given type and parameter, starts it
    // and returns its id. A failure shows through the expectations, and the id may then still be
    // none.
    auto timer = [&](uint32_t type, uint32_t ms, size_t parm) {
        uint32_t id = none;
        EXPECT_EQ(Zos_TimerCreate(task, 0, &id), 0u);
        EXPECT_EQ(Zos_TimerStart(id, type, ms, parm, nullptr), 0u);
        return id;
    };
    // A typed sound on channel 9 with a playback object; one without channel.
    ST_MVCW_TYPED_SND &snd = e->astTypedSnd[3];
    snd = {1, 5, none, 9, reinterpret_cast<void *>(64)};
    // The parameter is the address of the record, which is how the expiry finds the sound it
    // belongs to.
    snd.dwTmrId = timer(MVCW_TMR_SND_LEN, 500, reinterpret_cast<size_t>(&snd));
    // A copy is needed, because the record's id goes back to none when the sound ends and the test
    // still asks about the timer afterwards.
    const uint32_t sndTmr = snd.dwTmrId;
    ST_MVCW_TYPED_SND &idle = e->astTypedSnd[4];
    // Has neither a channel nor a playback object, so its expiry has nothing to stop and is to
    // free the slot at once.
    idle = {1, 6, none, -1, nullptr};
    idle.dwTmrId = timer(MVCW_TMR_SND_LEN, 500, reinterpret_cast<size_t>(&idle));
    const uint32_t idleTmr = idle.dwTmrId;
    // A tone whose timer still runs when another tone expiry comes.
    e->dwToneTmrId = timer(MVCW_TMR_TONE, 60000, 0);
    timer(MVCW_TMR_TONE, 500, 0);
    ST_MVCW_STRM *s = Mvcw_StrmGet();
    ASSERT_NE(s, nullptr);
    const uint32_t sid = s->dwId;
    // The low byte of the parameter is the stream id. The rest has to differ from one use of the
    // record to the next, so that a late expiry can be recognised.
    const size_t oldParm = Mvcw_StatTmrParm(s);
    EXPECT_EQ(oldParm & 0xFF, sid);
    s->dwStatTmrId = timer(MVCW_TMR_STAT, 2000, oldParm);

    // Three timers expire at 500 ms but just two steps are expected, since the idle sound makes
    // none.
    advance(500);
    auto steps = taskSteps(2);
    // The timers expire at the same moment and the test does not depend on their order, so the
    // steps are sorted before the comparison.
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"stop playout 9", "stop tone"}));
    EXPECT_EQ(Zos_TimerIsRun(sndTmr), 1u); // again, as type 1 for 1000 ms
    EXPECT_EQ(snd.bInUse, 1);
    EXPECT_EQ(idle.bInUse, 0);
    EXPECT_EQ(idle.dwTmrId, none);
    // A result of 1 means that there was nothing left to delete.
    EXPECT_EQ(Zos_TimerDelete(idleTmr), 1u); // deleted by the expiry
    EXPECT_EQ(Zos_TimerIsRun(e->dwToneTmrId), 0u);

    // 1500 ms since the start: the second expiry of the sound timer, which finishes what the first
    // began. The channel is deleted, the playback object released and the slot given back.
    advance(1000);
    steps = taskSteps(4);
    // The trace also holds the two earlier steps, so the comparison starts at the third.
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.end()),
              (std::vector<std::string>{"delete channel 9", "release 64"}));
    EXPECT_EQ(snd.bInUse, 0);
    EXPECT_EQ(snd.dwTmrId, none);
    EXPECT_EQ(snd.iChnId, -1);
    EXPECT_EQ(snd.pInStream, nullptr);
    EXPECT_EQ(Zos_TimerDelete(sndTmr), 1u);
    EXPECT_TRUE(log_.has("MvcwEngine::Entry deleted channel <9>.", ZOS_LOG_LEVEL_INFO) ||
                containsLine(log_.lines(), "MvcwEngine::Entry deleted channel <9>.", ZOS_LOG_LEVEL_INFO));

    advance(500); // 2000 ms after the stream's open
    steps = taskSteps(5);
    EXPECT_EQ(steps.back(), "refresh " + std::to_string(sid));
    EXPECT_EQ(Zos_TimerIsRun(s->dwStatTmrId), 1u); // again for 2000 ms

    // The stream closes and its record is handed out again before the old
    // timer expires: that expiry, and one without a record, change nothing;
    // the new stream's own timer (10 ms later) refreshes it.
    const uint32_t oldTmr = s->dwStatTmrId;
    // The record goes back while its timer is still running, which is the situation the parameter
    // check has to handle.
    Mvcw_StrmPut(s);
    // Slots count from 0 and ids from 1, so sid - 1 points the search at the record just freed,
    // and the next request gets the same one.
    e->ucNextSlot = static_cast<uint8_t>(sid - 1);
    ST_MVCW_STRM *again = Mvcw_StrmGet();
    ASSERT_EQ(again, s);
    EXPECT_NE(Mvcw_StatTmrParm(again), oldParm);
    timer(MVCW_TMR_STAT, 2000, 0);
    again->dwStatTmrId = timer(MVCW_TMR_STAT, 2010, Mvcw_StatTmrParm(again));
    // The old timer was started again at 2000 ms and is due at 4000, like the one with parameter
    // 0; the new stream's is due at 4010. The jump reaches 4010, so all three expire, and just the
    // last may lead to a refresh.
    advance(2010);
    steps = taskSteps(6);
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 5, steps.end()),
              (std::vector<std::string>{"refresh " + std::to_string(sid)}));
    EXPECT_EQ(Zos_TimerIsRun(oldTmr), 0u); // the stale one was not started again
    EXPECT_EQ(Zos_TimerIsRun(again->dwStatTmrId), 1u);
}

// Calls the table entry directly and follows the stream's flag and the engine calls it causes.
TEST_F(MvcTest, NotifyVideoStatus)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    ST_MVCW_STRM *s = openStrm(7);
    ASSERT_NE(s, nullptr);
    log_.clear();
    // The id after the open stream's, wrapping from 32 to 1, which no stream uses here.
    EXPECT_EQ(tbl().pfnNotifyVideoStatus(s->dwId % 32 + 1, 0), MVC_ERR_STRM_ID);
    EXPECT_TRUE(containsLine(log_.lines(), "NotifyVideoStatus invalid id.", ZOS_LOG_LEVEL_ERROR));
    // Without RED only the flag changes; with it the FEC mode follows video
    // (2 without, 1 with) and a failing engine call is not passed on.
    EXPECT_EQ(tbl().pfnNotifyVideoStatus(s->dwId, 0), 0);
    EXPECT_EQ(s->bVideoOn, 0);
    s->bRedEnable = 1;
    s->iRedPayload = 121;
    EXPECT_EQ(tbl().pfnNotifyVideoStatus(s->dwId, 0), 0);
    // Any value other than 0 counts as on: 5 is stored as 1 and leads to mode 1. SetFecStatus of
    // the double returns -1 each time, yet the result here stays 0.
    EXPECT_EQ(tbl().pfnNotifyVideoStatus(s->dwId, 5), 0);
    EXPECT_EQ(s->bVideoOn, 1);
    EXPECT_EQ(g_adapterTrace, (std::vector<std::string>{"fec 7 2 121", "fec 7 1 121"}));
}

TEST_F(MvcTest, FunctionsOutsideTheTable)
{
    // The core's version is the adapter's build tag.
    EXPECT_STREQ(Mme_GetVer(), Mvcw_GetVer());
    EXPECT_TRUE(std::regex_match(Mvcw_GetVer(), std::regex(R"([0-9a-f]{7}\([0-9]{6}\)-[0-9]+\.[0-9]+\.[0-9]+)")))
        << Mvcw_GetVer();
    // An address that is not null, so that the null found at the end proves the function wrote it.
    ruvedor::VoiceEngine *voe = reinterpret_cast<ruvedor::VoiceEngine *>(1);
    int32_t chn = 0;
    ruvedor::CodecInst codec{};
    EXPECT_EQ(Mvcw_GetChannelId(0, &voe, &chn), MVC_ERR_NO_ENGINE); // environment, no adapter yet
    EXPECT_EQ(Mvcw_RecGetCodec(1, &codec, 1), MVC_ERR_NO_ENGINE);
    ASSERT_EQ(Mvc_TaskStart(), 0);
    ST_MVCW_STRM *s = openStrm(7);
    ASSERT_NE(s, nullptr);
    // Ids 0 and 0xFFFFFFFF name no particular stream and succeed with channel -1. An id without a
    // stream is an error, and the output keeps the 99 it had before the call.
    struct {
        uint32_t id;
        int result;
        int32_t chn;
    } cases[] = {{0, 0, -1}, {0xFFFFFFFFu, 0, -1}, {s->dwId, 0, 7}, {s->dwId % 32 + 1, MVC_ERR_STRM_ID, 99}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        chn = 99;
        EXPECT_EQ(Mvcw_GetChannelId(c.id, &voe, &chn), c.result);
        EXPECT_EQ(chn, c.chn);
    }
    EXPECT_EQ(voe, nullptr); // no voice engine before the adapter's engine share
    EXPECT_EQ(Mvcw_GetChannelId(s->dwId, nullptr, &chn), MVC_ERR_PARM);
    EXPECT_EQ(Mvcw_GetChannelId(s->dwId, &voe, nullptr), MVC_ERR_PARM);
    // The null codec is reported first, although the voice engine is missing as well; with a valid
    // pointer the next line gets that other error.
    EXPECT_EQ(Mvcw_RecGetCodec(1, nullptr, 1), MVC_ERR_PARM);
    EXPECT_EQ(Mvcw_RecGetCodec(1, &codec, 1), MVC_ERR_NO_VOE);
}

// Uses up the whole registry of 32 records, then frees one and takes it again. Ids run from 1 to
// 32 and continue at 1 after 32.
TEST_F(MvcTest, RegistryHandsOutRecordsRoundRobin)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    ST_MVCW_STRM *first = Mvcw_StrmGet();
    ASSERT_NE(first, nullptr);
    ST_MVCW_STRM *second = Mvcw_StrmGet();
    EXPECT_EQ(second->dwId, first->dwId % 32 + 1);
    // Defaults of a new record.
    EXPECT_EQ(first->iChnId, -1);
    EXPECT_EQ(first->bVideoOn, 1);
    EXPECT_EQ(first->ucRxAgcMode, 1);
    EXPECT_EQ(first->iRedPayload, -1);
    EXPECT_EQ(first->ucArsLevel, 3);
    EXPECT_EQ(first->dwArsMaxBr, 42000u);
    EXPECT_EQ(first->dwRtpTimeout, 20u);
    EXPECT_EQ(first->dwStatTmrId, 0xFFFFFFFFu);
    EXPECT_EQ(first->stStat.iSendQuality, -1);
    EXPECT_EQ(first->stSrtp.iStrmId, first->dwId);
    EXPECT_NE(first->pcRtData, nullptr);
    // Two records are already taken, so 30 more bring the number to 32, and the request after the
    // loop must fail.
    for (int i = 2; i < 32; i++)
        ASSERT_NE(Mvcw_StrmGet(), nullptr);
    log_.clear();
    EXPECT_EQ(Mvcw_StrmGet(), nullptr);
    EXPECT_TRUE(log_.has("audio stream overflow 32") ||
                containsLine(log_.lines(), "audio stream overflow 32", ZOS_LOG_LEVEL_ERROR));
    ST_MVCW_STRM *freed = Mvcw_StrmFromId(17);
    ASSERT_NE(freed, nullptr);
    // Now 17 is the one free record. The search has to find it wherever it currently stands, so
    // the next request must return id 17.
    Mvcw_StrmPut(freed);
    EXPECT_EQ(Mvcw_StrmFromId(17), nullptr);
    ST_MVCW_STRM *again = Mvcw_StrmGet();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->dwId, 17u);
    // SRTP forwarders find the stream's manager; an unknown id is -24103.
    EXPECT_EQ(Mvc_SrtpEnableSend(40, 1), MVC_ERR_STRM_ID);
    EXPECT_EQ(lastCode(), "24103B07.");
}

// Through the C API and the real table: enabling SRTP installs the stream's
// manager as encryption layer 2, whose hook protects for a peer with the key;
// no line written on the way carries the key.
TEST_F(MvcTest, SrtpEnableInstallsTheManagerAsLayerTwo)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    ST_MVCW_STRM *s = openStrm(-1);
    ASSERT_NE(s, nullptr);
    // The bytes rise from 0xA0, so they differ from one another and lie outside ASCII. A piece of
    // the key in a log line could therefore not be mistaken for ordinary text.
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(0xA0 + i);
    // The capture begins anew here and is not cleared again, so the search at the end covers each
    // line written while the key was in use.
    log_.clear();
    // Services the manager does not know are refused, not taken for none: the
    // layer then sends nothing at all.
    EXPECT_EQ(Mvc_SrtpSetSend(s->dwId, 1, 30, 1, 20, 10, key, 200, 200), -1);
    // Enabling succeeds although the parameters were refused before. The layer is then active but
    // must hold back the packet, which is the secure side of the two.
    ASSERT_EQ(Mvc_SrtpEnableSend(s->dwId, 1), 0);
    const ST_MVCW_ENC_LAYER &l = s->astEncLayer[2];
    uint8_t rtpIn[172] = {0x80, 0, 0x12, 0x33, 0, 0, 0, 0, 0xCA, 0xFE, 0xBA, 0xBE};
    uint8_t rtpOut[172 + SRTP_MAX_TRAILER_LEN];
    // Starts at -1, so the 0 expected below must have been written by the hook and is not a
    // leftover.
    int sent = -1;
    l.pfnEncrypt(s->dwId, static_cast<ST_MME_SRTP_MGR *>(l.pCookie), rtpIn, rtpOut, 172, &sent);
    EXPECT_EQ(sent, 0);
    // Valid parameters given after the enabling take effect at once. The layer does not have to be
    // switched off and on again.
    ASSERT_EQ(Mvc_SrtpSetSend(s->dwId, 1, 30, 1, 20, 10, key, 3, 3), 0);
    EXPECT_EQ(l.bEnable, 1u);
    EXPECT_EQ(l.pCookie, &s->stSrtp);
    EXPECT_EQ(l.pfnEncrypt, &Mme_SrtpEncrypt);
    EXPECT_EQ(l.pfnDecrypt, &Mme_SrtpDecrypt);
    EXPECT_EQ(l.pfnEncryptRtcp, &Mme_SrtcpEncrypt);
    EXPECT_EQ(l.pfnDecryptRtcp, &Mme_SrtcpDecrypt);
    // The other two layers checked here stay off: enabling SRTP must touch its own place only.
    EXPECT_EQ(s->astEncLayer[0].bEnable + s->astEncLayer[1].bEnable, 0u);

    // 12 bytes of RTP header and 160 bytes of payload. The payload is filled with different
    // values, so a shifted or cut result cannot compare as equal.
    uint8_t in[172] = {0x80, 0, 0x12, 0x34, 0, 0, 0, 160, 0xCA, 0xFE, 0xBA, 0xBE};
    for (int i = 12; i < 172; i++)
        in[i] = static_cast<uint8_t>(i);
    uint8_t prot[172 + SRTP_MAX_TRAILER_LEN], plain[172 + SRTP_MAX_TRAILER_LEN];
    int n = 0;
    l.pfnEncrypt(s->dwId, static_cast<ST_MME_SRTP_MGR *>(l.pCookie), in, prot, 172, &n);
    // 172 bytes of packet plus the 10-byte tag that was set as tag length.
    ASSERT_EQ(n, 182);
    EXPECT_NE(memcmp(prot + 12, in + 12, 160), 0);
    // A second manager, independent of the stream's, with the same key as its receive parameters.
    // Recovering the packet through it shows that the output is usable by another party and not
    // just by the sender.
    ST_MME_SRTP_MGR peer;
    ASSERT_EQ(Mme_SrtpInit(&peer, 99, "MVC", nullptr, nullptr), 0);
    Mme_SrtpSetRecvParm(&peer, 1, 30, 1, 20, 10, key, 3, 3);
    int m = 0;
    EXPECT_EQ(Mme_SrtpDecrypt(99, &peer, prot, plain, n, &m, nullptr, 0), 172);
    EXPECT_EQ(memcmp(plain, in, 172), 0);
    Mme_SrtpDestroy(&peer);

    // The layer stays while receiving is on and goes with it.
    ASSERT_EQ(Mvc_SrtpEnableRecv(s->dwId, 1), 0);
    // Sending is switched off while receiving is still on. Both directions share the one layer, so
    // it may go only after the second is off too.
    ASSERT_EQ(Mvc_SrtpEnableSend(s->dwId, 0), 0);
    EXPECT_EQ(l.bEnable, 1u);
    ASSERT_EQ(Mvc_SrtpEnableRecv(s->dwId, 0), 0);
    EXPECT_EQ(l.bEnable, 0u);

    std::string hex = wexo::test::toHex(std::string(reinterpret_cast<const char *>(key), 30));
    std::string raw(reinterpret_cast<const char *>(key), 30);
    auto lines = log_.lines();
    EXPECT_TRUE(containsLine(lines, "SrtpSetSendParm cipher 1 key length 30.", ZOS_LOG_LEVEL_INFO));
    // Searches each line for the first four key bytes, both as eight hex digits and as raw bytes.
    // The line is put into lower case first, so hex written in capitals is found as well.
    for (const auto &line : lines) {
        std::string lower = line.text;
        for (char &c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find(hex.substr(0, 8)), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(raw.substr(0, 4)), std::string::npos) << line.text;
    }
}

// Event layouts: the payload after the 12-byte header, lengths as posted.
static_assert(sizeof(ST_MVC_EVNT) == 12 && offsetof(ST_MVC_EVNT, iStrmId) == 8);
// The length posted with a file event is 24 bytes up to the name, the n characters and a
// terminator: a.wav gives 5 + 25 = 30.
static_assert(offsetof(ST_MVC_EVNT_FILE, iValue) == 12 && offsetof(ST_MVC_EVNT_FILE, acName) == 24); // n + 25
static_assert(sizeof(ST_MVC_EVNT_DTMF) == 24);
static_assert(offsetof(ST_MVC_EVNT_APP, wDataLen) == 14 && offsetof(ST_MVC_EVNT_APP, aucData) == 32);
static_assert(sizeof(ST_MVC_EVNT_QUALITY) == 20 && sizeof(ST_MVC_EVNT_VALUE) == 16);
static_assert(sizeof(ST_MVC_EVNT_SDES) == 268 && sizeof(ST_MVC_EVNT_PTT) == 24 && sizeof(ST_MVC_EVNT_DURATION) == 16);
// The table has to be exactly MVC_TBL_SIZE pointers without gaps; an added member that is not a
// single pointer breaks the build here.
static_assert(sizeof(ST_MVC_FUNC_TBL) == MVC_TBL_SIZE * sizeof(void *));
// Room for 39 and 40 characters with the terminator. These are the limits that the address rows of
// ArgumentChecksInTheirOrder test.
static_assert(sizeof(((ST_MVCW_STRM *)nullptr)->acLocalIp) == 40 && sizeof(((ST_MVCW_STRM *)nullptr)->acRmtIp) == 41);

TEST(Mvcw, StatPutValue)
{
    // Two lines of 36: a label ending at column 12, then one without colon.
    std::string text = std::string("Bitrate(kbps):") + std::string(20, '.') + "\r\n";
    text.replace(12, 2, ": ");
    // Each line is 36 bytes, 34 columns and the line end. In the first the 12 characters of the
    // label put the colon in column 12, which leaves 21 columns for the value.
    text = std::string("Sent bitrate") + ":" + std::string(21, '.') + "\r\n" + std::string(34, '.') + "\r\n";
    ASSERT_EQ(text.size(), 72u);
    // A value starts at column 18 if it fits there. A longer one moves left so that it ends in the
    // last column: 20 characters start at 14. With 21 or more it begins right after the colon and
    // is cut. A cut inside a two-byte UTF-8 character drops the whole character and leaves a
    // blank. Null is written as the word null.
    struct {
        int line;
        const char *value;
        const char *want; // columns 0-33 of the line
    } cases[] = {
        {1, "12345", "Sent bitrate:     12345           "},
        {1, "abcdefghijklmnopqrst", "Sent bitrate: abcdefghijklmnopqrst"},
        {1, "abcdefghijklmnopqrstuvwxyz0123", "Sent bitrate:abcdefghijklmnopqrstu"},
        {1, "abcdefghijklmnopqrst\xc3\xa9xyz012", "Sent bitrate:abcdefghijklmnopqrst "},
        {1, nullptr, "Sent bitrate:     null            "},
        {2, "7", "..................7               "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "null");
        // The call writes into the text, so each row works on its own copy.
        std::string t = text;
        EXPECT_EQ(Mvcw_StatPutValue(t.data(), c.line, c.value), 0);
        EXPECT_EQ(t.substr((c.line - 1) * 36, 34), std::string(c.want).substr(0, 34));
        EXPECT_EQ(t.substr((c.line - 1) * 36 + 34, 2), "\r\n");
    }
}

// The dotted rows cover the number of parts, the limit of 255 and the length of a part: 0377 is
// refused like 1234 for its four digits. A space at the end makes an address invalid, and null is
// answered with 0.
TEST(Mvcw, CheckIpString)
{
    struct {
        const char *ip;
        int ok;
    } cases[] = {{"fe80::1", 1}, {"1.2.3", 0},    {"256.1.1.1", 0}, {"1234.1.1.1", 0}, {"10.0.0.1", 1},
                 {"1..23.45", 1}, {nullptr, 0},   {"1.2.3.4.5", 0}, {"1.2.3.256", 0},  {"a.b.c.d", 0},
                 {"1.2.3.4 ", 0}, {"0377.1.1.1", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Mvcw_CheckIpString(c.ip), c.ok) << (c.ip ? c.ip : "null");
}

// Callers on eight threads while the task dispatches to a callback that
// re-enters the layer: the registry, the frame and the mutex hold up.
std::atomic<int> g_setSends{0};
// Used in place of recFn in the threaded test, because recFn writes a plain integer and concurrent
// calls would race on it.
int countSetSend(uint32_t, int)
{
    g_setSends++;
    return 0;
}

TEST_F(MvcTest, CallsFromEightThreadsWhileTheTaskDispatches)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    tbl().pfnSetSend = countSetSend;
    g_setSends = 0;
    static std::atomic<int> reentered{0};
    reentered = 0;
    // Runs on the MVC task during a dispatch and calls back into the layer, which has to work
    // without waiting for itself. It counts its runs last, so that each counted run has also made
    // its Mvc_SetSend call.
    ASSERT_EQ(Mvc_EvntAddCallback(1, [](ST_MVC_EVNT *, unsigned long) {
        EXPECT_EQ(Mvc_EvntAddCallback(2, [](ST_MVC_EVNT *, unsigned long) {}, 1u << 8), 0);
        EXPECT_EQ(Mvc_EvntRemoveCallback(2), 0);
        EXPECT_EQ(Mvc_SetSend(1, 1), 0);
        reentered++;
    }, 1u << 8), 0);
    std::atomic<bool> stop{false};
    // Keeps the task busy for as long as the callers run. When the queue is full it yields and
    // tries again, so a lost message is not an error here.
    std::thread poster([&] {
        int32_t ev[3] = {8, 12, -1};
        uint32_t t = static_cast<uint32_t>(Mvc_TaskGetId());
        while (!stop)
            if (Zos_MsgSendX(t, t, 8, 0, ev, sizeof(ev)) != 0)
                std::this_thread::yield();
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; i++)
        callers.emplace_back([i] {
            for (int n = 0; n < 300; n++) {
                // Cookies 100 to 107, one per thread, so the registrations collide neither with
                // each other nor with 1 and 2. Type 30 is not posted, so cbRecord is registered
                // but not called.
                unsigned long cookie = 100 + static_cast<unsigned long>(i);
                EXPECT_EQ(Mvc_EvntAddCallback(cookie, cbRecord, 1u << 30), 0);
                EXPECT_EQ(Mvc_SetSend(static_cast<uint32_t>(i), n & 1), 0);
                // Id 40 lies outside the 32 streams, so the result is the same in each round
                // whatever the other threads do.
                EXPECT_EQ(Mvc_SrtpEnableSend(40, 1), MVC_ERR_STRM_ID);
                EXPECT_EQ(Mvc_EvntRemoveCallback(cookie), 0);
            }
        });
    for (auto &c : callers)
        c.join();
    // The callers may finish before the task has handled a single message, so the test waits for
    // one pass through the callback before it stops the poster.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reentered.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    stop = true;
    poster.join();
    // The poster has ended, and after the drain no dispatch is pending, so both counters are final
    // and can be compared.
    drain();
    EXPECT_GT(reentered.load(), 0);
    // 8 threads with 300 calls each make 2400, and each run of the callback adds one. A call lost
    // or made twice would break the sum.
    EXPECT_EQ(g_setSends.load(), 8 * 300 + reentered.load());
}

// Calls racing stops and starts: a call either runs on a live layer or is
// refused, and never locks the mutex of a stop that has gone past it
// (ThreadSanitizer reports such a lock against the mutex's deletion).
TEST_F(MvcTest, CallsRacingStopsAreServedOrRefused)
{
    std::atomic<bool> done{false};
    // Each result falls into one of three classes. Removing an unknown cookie returns 0, so 0
    // means the call ran on a live layer; whatever is neither that nor the refusal goes to other,
    // which must stay 0.
    std::atomic<int> served{0}, refused{0}, other{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; i++)
        callers.emplace_back([&] {
            while (!done) {
                int r = Mvc_EvntRemoveCallback(7);
                (r == 0 ? served : r == MVC_ERR_NOT_INIT ? refused : other)++;
            }
        });
    // The outcome is gathered in a flag and checked after the joins. A fatal assertion inside the
    // loop would leave the test with running threads, and destroying a joinable std::thread ends
    // the program.
    bool ok = true;
    for (int round = 0; round < 50 && ok; round++) {
        ok = Mvc_TaskStart() == 0;
        // Stop only once a call of this round got through.
        int before = served.load();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok && served.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        // The stop comes while the four callers go on calling, so it meets calls that are just
        // entering the layer. A round in which no call was served ends the loop as a failure.
        ok = ok && served.load() > before && Mvc_TaskStop() == 0;
        // Each refused call writes an error line, so the capture would grow without need over the
        // 50 rounds.
        log_.clear();
    }
    done = true;
    for (auto &c : callers)
        c.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(other.load(), 0);
    // At least one call must have met a stopped layer; otherwise the race was not exercised at
    // all.
    EXPECT_GT(refused.load(), 0);
}

// Turns variable arguments into the va_list that MvcLogCollectionV takes, so the test can call
// that variant with a format of its own.
void logV(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MvcLogCollectionV("MVC", 3, ZOS_LOG_LEVEL_ERROR, fmt, ap);
    va_end(ap);
}

TEST_F(MvcTest, CodecEncodingAndLogCollection)
{
    // Names must match in case and in full for some codecs, so pcmu and telephone-eventX give 255,
    // the answer for an unknown name. Others match by their beginning: CNx gives the 12 of CN.
    // AMR-WB must not be taken for AMR, which it begins with.
    struct {
        const char *name;
        int code;
    } cases[] = {{"AMR", 20}, {"AMR-WB", 21}, {"pcmu", 255}, {"PCMU", 0}, {"CNx", 12}, {"CN", 12},
                 {"telephone-event", 17}, {"telephone-eventX", 255}, {"AAC-48k", 34}, {"opus", 29}, {"red", 32},
                 {"", 255}, {nullptr, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(Mvc_GetCdcEncoding(c.name), c.code) << (c.name ? c.name : "null");
    EXPECT_TRUE(containsLine(log_.lines(), "GetCdcEncoding null name", ZOS_LOG_LEVEL_ERROR));

    // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
    static std::vector<std::pair<uint32_t, std::string>> records;
    records.clear();
    Zos_LogSetCollectHook(Zos_LogGetZosId(), [](uint32_t lv, uint32_t, uint32_t, const char *r) {
        records.emplace_back(lv, r);
    }, 0);
    MvcLogCollection("MVC", 3, ZOS_LOG_LEVEL_FATAL, "f %d", 1);
    MvcLogCollection("MVC", 3, ZOS_LOG_LEVEL_ERROR, "e %d", 2);
    MvcLogCollection("MVC", 3, ZOS_LOG_LEVEL_WARN, "w %d", 4);
    // The info line is the one of the four that is not collected, which leaves the three records
    // checked below.
    MvcLogCollection("MVC", 3, ZOS_LOG_LEVEL_INFO, "i %d", 8);
    std::string longFmt(1016, 'x');
    // Cleared so that the check further down can be met by the long line alone.
    log_.clear();
    // 1014 letters and a one-digit number make a text of 1015 characters. It is too long to be
    // collected, but the ordinary log still gets it.
    logV((longFmt.substr(0, 1014) + "%d").c_str(), 5);
    // The hook is removed before the checks, so lines written afterwards cannot change the
    // records.
    Zos_LogSetCollectHook(Zos_LogGetZosId(), nullptr, 0);
    EXPECT_FALSE(log_.lines().empty()); // written
    ASSERT_EQ(records.size(), 3u);      // but not collected
    EXPECT_NE(records[0].second.find("code:B07\tcontent:f 1"), std::string::npos) << records[0].second;
    EXPECT_NE(records[2].second.find("content:w 4"), std::string::npos);
}

} // namespace

}  // namespace mvc_test
