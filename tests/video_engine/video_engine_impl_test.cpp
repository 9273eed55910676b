// The engine object: sub-interface references, deletion, instance ids, the
// trace filter's trace references and the library directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modules/audio_processing/apm/external_apm.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_external_codec.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/vie_base_impl.h"
#include "video_engine/vie_performance_monitor.h"

namespace video_engine_impl_test {

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

// One taken reference: Release on the pointer that GetInterface gave.
struct Taken {
    bool ok = false;
    // Holds the raw interface pointer and no reference of its own, so dropping a Taken gives
    // nothing back. Check ok first: after a null GetInterface this would call through a null
    // pointer.
    std::function<int()> release;
};

// One sub-interface: its Release traces, the text Delete reports while it
// is held, and whether releasing it too often records 21004.
struct SubInterface {
    const char* name;
    std::function<Taken(VideoEngine*)> take;
    const char* api;
    const char* too_many;
    const char* count;
    const char* held;
    // False for ViERender alone; there the last error stays 0 after a refused release.
    bool records_error;
};

// Works for an interface type with a static GetInterface and a Release. The lambdas hide the type,
// which lets one vector hold all the interfaces. The braces are positional, so they must follow
// the member order of SubInterface.
template <class I>
SubInterface Row(const char* name, const char* api, const char* too_many, const char* count, const char* held,
                 bool records_error)
{
    return {name,
            [](VideoEngine* e) {
                I* i = I::GetInterface(e);
                return Taken{i != nullptr, [i] { return i->Release(); }};
            },
            api, too_many, count, held, records_error};
}

// In the order Delete tests the counts.
const std::vector<SubInterface>& Rows()
{
    // Built on the first call and kept, so the returned reference stays valid. Row order is part
    // of the tests: the deletion test expects Delete to report row i on pass i, and its later
    // index 5 means ViEFile.
    static const std::vector<SubInterface> rows = {
        Row<ViEBase>("ViEBase", "ViEBase::Release()", "ViEBase release too many times", "ViEBase reference count: ",
                     "ViEBase ref count: 1", true),
        Row<ViECapture>("ViECapture", "ViECapture::Release()", "ViECapture release too many times",
                        "ViECapture reference count: ", "ViECapture ref count: 1", true),
        Row<ViECodec>("ViECodec", "ViECodecImpl::Release()", "ViECodec released too many times",
                      "ViECodec reference count: ", "ViECodec ref count: 1", true),
        Row<ViEEncryption>("ViEEncryption", "ViEEncryptionImpl::Release()", "ViEEncryptionImpl release too many times",
                           "ViEEncryptionImpl reference count: ", "ViEEncryption ref count: 1", true),
        Row<ViEExternalCodec>("ViEExternalCodec", "ViEExternalCodec::Release()",
                              "ViEExternalCodec release too many times", "ViEExternalCodec reference count: ",
                              "ViEExternalCodec ref count: 1", true),
        Row<ViEFile>("ViEFile", "ViEFile::Release()", "ViEFile release too many times", "ViEFile reference count: ",
                     "ViEFile ref count: 1", true),
        Row<ViEImageProcess>("ViEImageProcess", "ViEImageProcess::Release()", "ViEImageProcess release too many times",
                             "ViEImageProcess reference count: ", "ViEImageProcess ref count: 1", true),
        Row<ViENetwork>("ViENetwork", "ViENetwork::Release()", "ViENetwork release too many times",
                        "ViENetwork reference count: ", "ViENetwork ref count: 1", true),
        Row<ViERender>("ViERender", "ViERender::Release()", "ViERender release too many times",
                       "ViERender reference count: ", "ViERender ref count: 1", false),
        Row<ViERTP_RTCP>("ViERTP_RTCP", "ViERTP_RTCP::Release()", "ViERTP_RTCP release too many times",
                         "ViERTP_RTCP reference count: ", "ViERTP_RTCP ref count: 1", true),
    };
    return rows;
}

// The engine's shared data, reached without touching a reference count.
ViESharedData& SharedOf(VideoEngine* vie)
{
    // GetInterface counts one reference up and the next line takes it back by hand, leaving the
    // test's own counts as they were. Release would do the same but write trace lines. The engine
    // must not be null.
    auto* base = static_cast<ViEBaseImpl*>(ViEBase::GetInterface(vie));
    base->ref_count()--;
    return *base->shared_data();
}

TEST(VideoEngineImpl, EachReleaseTracesAndCountsAndTooManyIsRefused)
{
    TraceLines trace;
    VideoEngine* vie = VideoEngine::Create();
    ViESharedData& shared = SharedOf(vie);
    for (const SubInterface& row : Rows()) {
        SCOPED_TRACE(row.name);
        Taken taken = row.take(vie);
        ASSERT_TRUE(taken.ok);
        // A second reference to the same interface; its Taken is dropped, which releases nothing.
        // The count is now 2, so two releases through the first closure return 1 and then 0.
        row.take(vie);
        trace.drain();
        EXPECT_EQ(taken.release(), 1);
        EXPECT_EQ(taken.release(), 0);
        auto lines = trace.drain();
        EXPECT_EQ(TraceLines::count(lines, row.api), 2u);
        EXPECT_EQ(TraceLines::count(lines, std::string(row.count) + "1"), 1u);
        EXPECT_EQ(TraceLines::count(lines, std::string(row.count) + "0"), 1u);
        EXPECT_EQ(TraceLines::count(lines, row.too_many), 0u);
        // Below zero: -1 with the warning, and 21004 except for the render interface.
        shared.LastErrorInternal();
        // The read just before cleared the last error, so the code checked below comes from this
        // release and not from an earlier row.
        EXPECT_EQ(taken.release(), -1);
        lines = trace.drain();
        EXPECT_EQ(TraceLines::count(lines, row.too_many), 1u);
        EXPECT_EQ(TraceLines::count(lines, row.count), 0u);
        EXPECT_EQ(shared.LastErrorInternal(), row.records_error ? kViEReleasedTooOften : 0);
        // The count stayed at -1: the next take brings it to 0, not 1.
        row.take(vie);
        // The take brought -1 to 0 and this release goes to -1 again. Had the refusal put the
        // count back to 0, the take would have made it 1 and this would return 0.
        EXPECT_EQ(taken.release(), -1);
        row.take(vie);
    }
    EXPECT_TRUE(VideoEngine::Delete(vie));
}

TEST(VideoEngineImpl, NullEngineGivesNoInterfaceAndDeleteRefusesNull)
{
    TraceLines trace;
    for (const SubInterface& row : Rows())
        EXPECT_FALSE(row.take(nullptr).ok) << row.name;
    // A named pointer, because Delete takes it by reference and sets it to null on success.
    VideoEngine* none = nullptr;
    EXPECT_FALSE(VideoEngine::Delete(none));
    EXPECT_EQ(TraceLines::count(trace.drain(), "VideoEngine::Delete - No argument"), 1u);
}

TEST(VideoEngineImpl, DeleteNamesTheFirstHeldInterfaceInOrder)
{
    TraceLines trace;
    VideoEngine* vie = VideoEngine::Create();
    std::vector<Taken> taken;
    for (const SubInterface& row : Rows())
        taken.push_back(row.take(vie));
    // Given back in order: each Delete on the way names the first still held.
    for (size_t i = 0; i < Rows().size(); ++i) {
        // On pass i, the rows before i are released and the rest still hold one reference each.
        // Every row's message is looked for, so a Delete that listed all holders would fail where
        // 0 is expected.
        trace.drain();
        EXPECT_FALSE(VideoEngine::Delete(vie));
        // A refused Delete has to leave the pointer alone, since the remaining passes still use
        // the engine.
        ASSERT_NE(vie, nullptr);
        auto lines = trace.drain();
        for (size_t j = 0; j < Rows().size(); ++j)
            EXPECT_EQ(TraceLines::count(lines, Rows()[j].held), j == i ? 1u : 0u) << Rows()[j].name;
        EXPECT_EQ(taken[i].release(), 0);
    }
    // A count below zero does not hold the engine.
    EXPECT_EQ(taken[5].release(), -1);
    trace.drain();
    EXPECT_TRUE(VideoEngine::Delete(vie));
    EXPECT_EQ(vie, nullptr);
    // The number covers the engines of the whole process, so this 0 also depends on earlier tests
    // in the same run having deleted theirs.
    EXPECT_EQ(TraceLines::count(trace.drain(), "Delete: instance deleted. Remaining instances: 0"), 1u);
}

// Threads of this process with the name given.
int ThreadsNamed(const std::string& name)
{
    int n = 0;
    // Linux lists one directory per thread here, and comm holds the thread's name followed by a
    // newline, hence the newline in the comparison.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        n += wexo::test::readFile(task.path().string() + "/comm") == name + "\n";
    return n;
}

// Instance ids are process-wide, so they are checked in a fresh process.
TEST(VideoEngineImplDeathTest, FirstEngineIsOneAndTheNextTwoAfterADelete)
{
    // The threadsafe style starts the test binary anew for the child instead of only forking. A
    // plain fork would inherit the id counter from earlier tests, and the first id might not be 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 2 when the thread did not appear, 3 when it stayed
    // after Delete, 1 when the ids were not 1 and 2.
    EXPECT_EXIT(
        {
            VideoEngine* first = VideoEngine::Create();
            const int a = SharedOf(first).instance_id();
            // The engine's process thread runs from creation to deletion (name cut to 15).
            if (!wexo::test::waitFor([] { return ThreadsNamed("VideoProcessMod") == 1; }))
                std::exit(2);
            VideoEngine::Delete(first);
            // Joined, the thread is gone, but the kernel drops its /proc entry a moment later.
            if (!wexo::test::waitFor([] { return ThreadsNamed("VideoProcessMod") == 0; }))
                std::exit(3);
            VideoEngine* second = VideoEngine::Create();
            const int b = SharedOf(second).instance_id();
            VideoEngine::Delete(second);
            std::exit(a == 1 && b == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A trace double: what SetTraceFilter asked of the trace, in order.
struct TraceDouble {
    // Static because the ops are lambdas without captures and have nowhere else to keep state. It
    // outlives a test, so a test clears what it relies on.
    static inline std::vector<std::string> events;
    static inline uint32_t filter = 0;
    static inline int references = 0;
    static inline int32_t set_result = 0;
    static const ViETraceOps ops;
};
// The entries are positional: take a reference, give it back, read the filter, set it, write a
// line. Reading pushes no event. Setting stores the value even when set_result reports a failure,
// and a line written at filter 0 is marked as lost.
const ViETraceOps TraceDouble::ops = {
    [] { events.push_back("create"), ++references; },
    [] { events.push_back("return"), --references; },
    [](uint32_t& f) -> int32_t { f = filter; return 0; },
    [](uint32_t f) -> int32_t {
        events.push_back("set " + std::to_string(f));
        filter = f;
        return set_result;
    },
    [](int, const char* text) { events.push_back(filter ? text : std::string("lost: ") + text); },
};

TEST(VideoEngineImpl, TraceFilterTakesOneReferenceAndTracesTheZeroFilterFirst)
{
    ViEBaseImpl::SetTraceOpsForTesting(&TraceDouble::ops);
    // Cleared before the engine exists, so the exact comparison below also shows that Create and
    // GetInterface push no event.
    TraceDouble::events.clear();
    VideoEngine* vie = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(vie);
    EXPECT_EQ(base->SetTraceFilter(0x1f), 0);
    EXPECT_EQ(base->SetTraceFilter(0x2), 0);
    EXPECT_EQ(TraceDouble::references, 1);
    // Zero changes the order: the line is written while the filter is still 0x2, then the
    // reference is returned and 0 is set. The usual line after the set follows as well, and is
    // lost because the filter is 0 by then.
    EXPECT_EQ(base->SetTraceFilter(0), 0);
    EXPECT_EQ(TraceDouble::references, 0);
    const std::vector<std::string> expected = {
        "create", "set 31", "SetTraceFilter(filter = 0x1f)",
        "set 2", "SetTraceFilter(filter = 0x2)",
        // The zero filter's line is written while tracing is still on.
        "SetTraceFilter(filter = 0x0)", "return", "set 0", "lost: SetTraceFilter(filter = 0x0)"};
    EXPECT_EQ(TraceDouble::events, expected);

    // A refused filter: -1. The reference taken is given back with the engine.
    TraceDouble::set_result = 5;
    // The trace's 5 comes back as -1. The reference count has gone from 0 to 1 by then, and the
    // refusal does not undo it.
    EXPECT_EQ(base->SetTraceFilter(0x4), -1);
    TraceDouble::set_result = 0;
    EXPECT_EQ(TraceDouble::references, 1);
    base->Release();
    EXPECT_TRUE(VideoEngine::Delete(vie));
    EXPECT_EQ(TraceDouble::references, 0);
    // The ops are set through a static call and not per engine. Left in place, they would go on
    // catching the traces of later tests.
    ViEBaseImpl::SetTraceOpsForTesting(nullptr);
}

TEST(VideoEngineImpl, LibDirTakesAbsoluteDirectoriesThatFitAndEmptiesOtherwise)
{
    VideoEngine* vie = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(vie);
    // The library path "<dir>/libapm.framework/libapm" must fit 1024 bytes.
    const size_t longest = apm::kSharedLibDirSize - 1 - sizeof("/libapm.framework/libapm") + 1;
    // For 1024 bytes longest is 1024 - 1 - 25 + 1 = 999: the suffix has 24 characters, and 999 +
    // 24 plus the terminating null fill the buffer exactly. The two boundary rows are 999 and 1000
    // characters long, slash included.
    const struct {
        const char* what;
        std::string dir;
        // Kept apart from dir because a std::string cannot stand for a null pointer. Null clears
        // the directory and succeeds; an empty string clears it and fails.
        bool null;
        int result;
        std::string stored;
    } cases[] = {
        {"absolute", "/opt/lib", false, 0, "/opt/lib"},
        {"null", "", true, 0, ""},
        {"relative", "opt/lib", false, -1, ""},
        {"empty", "", false, -1, ""},
        {"longest taken", "/" + std::string(longest - 1, 'a'), false, 0, "/" + std::string(longest - 1, 'a')},
        {"one too long", "/" + std::string(longest, 'a'), false, -1, ""},
        {"longer than the buffer", "/" + std::string(2000, 'a'), false, -1, ""},
    };
    for (const auto& c : cases) {
        // Stores a valid directory before each case. Without it, an empty result could simply be
        // what was there before.
        ASSERT_EQ(base->SetLibDir("/before"), 0);
        EXPECT_EQ(base->SetLibDir(c.null ? nullptr : c.dir.c_str()), c.result) << c.what;
        EXPECT_EQ(apm::SharedLibDir(), c.stored) << c.what;
    }
    base->Release();
    EXPECT_TRUE(VideoEngine::Delete(vie));
}

TEST(VideoEngineImpl, TraceFileAndCallbackPassTheTracesResults)
{
    TraceLines trace;
    wexo::test::TempDir dir;
    VideoEngine* vie = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(vie);
    EXPECT_EQ(base->SetTraceFile((dir.path() + "/no/such/dir/vie.txt").c_str(), -1, 5, 4000), -1);
    const std::string file = dir.file("vie.txt");
    trace.drain();
    EXPECT_EQ(base->SetTraceFile(file.c_str(), -1, 5, 4000), 0);
    EXPECT_EQ(TraceLines::count(trace.drain(), "SetTraceFileName(file_nameUTF8 = " + file +
                                                   ", add_file_counter = -1, max_file_counter = 5"),
              1u);
    // The callback goes to the trace: the test's own collector is put back.
    EXPECT_EQ(base->SetTraceCallback(&trace), 0);
    // Matches only the start of the address, since the pointer differs between runs.
    EXPECT_EQ(TraceLines::count(trace.drain(), "SetTraceCallback(TraceCallback = 0x"), 1u);
    base->Release();
    EXPECT_TRUE(VideoEngine::Delete(vie));
}

struct CountingObserver : ViEBaseObserver {
    int alarms = 0, loads = 0;
    void PerformanceAlarm(uint32_t) override { ++alarms; }
    void CurrentCpuLoad(int, int) override { ++loads; }
};

TEST(ViEPerformanceMonitor, WithoutACpuReaderObserversAreAcceptedButNotKept)
{
    TraceLines trace;
    ViEPerformanceMonitor monitor(7);
    CountingObserver first, second;
    EXPECT_EQ(monitor.Init(nullptr), -1);
    EXPECT_EQ(TraceLines::count(trace.drain(), "Init: Bad input argument or observer already set"), 1u);
    EXPECT_EQ(monitor.Init(&first), 0);
    EXPECT_EQ(TraceLines::count(trace.drain(), "Init: Not supported"), 1u);
    // Had the first observer been kept, this call would be turned down like the null one, whose
    // message covers both cases.
    EXPECT_EQ(monitor.Init(&second), 0);
    EXPECT_FALSE(monitor.ViEBaseObserverRegistered());
    monitor.UpdateParameters(10, 20, 4);
    EXPECT_EQ(first.loads + second.loads, 0);
    monitor.Terminate();
    EXPECT_EQ(TraceLines::count(trace.drain(), "Terminate"), 1u);
}

TEST(VideoEngineImpl, ObserverRegistrationFollowsTheMonitor)
{
    VideoEngine* vie = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(vie);
    CountingObserver observer;
    // Accepted twice: nothing is stored where no CPU reader exists.
    EXPECT_EQ(base->RegisterObserver(observer), 0);
    EXPECT_EQ(base->RegisterObserver(observer), 0);
    EXPECT_EQ(base->DeregisterObserver(), -1);
    // Reading the last error also clears it, which is why the second read gives 0.
    EXPECT_EQ(base->LastError(), kViEBaseObserverNotRegistered);
    EXPECT_EQ(base->LastError(), 0);
    EXPECT_EQ(base->Init(), 0);
    // SharedOf leaves the reference count as it was, so the single Release below is enough for
    // Delete to succeed.
    EXPECT_TRUE(SharedOf(vie).Initialized());
    base->Release();
    EXPECT_TRUE(VideoEngine::Delete(vie));
}

} // namespace

}  // namespace video_engine_impl_test
