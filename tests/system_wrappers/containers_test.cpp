/*
 * Pins down the behaviour of the list, map and file wrappers, of Sort and of
 * RTPFragmentationHeader, with weight on return codes, ownership and edge cases. Each test builds
 * its own objects and works through them as one sequence, so later expectations depend on the
 * state left by earlier lines. The file tests work inside a TempDir. The trace test changes
 * process-wide trace settings and sets the callback and filter again before it checks its lines.
 */
#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/list_wrapper.h"
#include "system_wrappers/interface/map_wrapper.h"
#include "system_wrappers/interface/sort.h"
#include "system_wrappers/interface/trace.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace ruvedor;
using wexo::test::TempDir;
using wexo::test::readFile;
using wexo::test::writeFile;

TEST(ListWrapper, PushEraseInsertAndWalk)
{
    ListWrapper list;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.PopFront(), -1);
    int a = 1, b = 2;
    list.PushBack(&a);
    ASSERT_NE(list.First(), nullptr);
    EXPECT_EQ(list.First()->GetItem(), &a);
    // An item made from a pointer reads as 0 when asked for its number.
    EXPECT_EQ(list.First()->GetUnsignedItem(), 0u);
    EXPECT_EQ(list.Erase(list.First()), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(list.GetSize(), 0u);
    EXPECT_EQ(list.Erase(nullptr), -1);

    // Items are allocated with new because a successful Insert hands them to the list. After a
    // failed one the caller still owns the item, which is why stray is deleted by hand below.
    auto* only = new ListItem(7u);
    EXPECT_EQ(list.Insert(nullptr, only), 0);   // empty list: becomes the only item
    EXPECT_EQ(list.Insert(nullptr, nullptr), -1);
    auto* stray = new ListItem(8u);
    EXPECT_EQ(list.Insert(nullptr, stray), -1);   // non-empty list needs a predecessor
    delete stray;
    list.PushFront(&b);
    list.PushBack(9u);
    // Goes in right behind the given item: b, 7, 9 becomes b, 7, a, 9.
    EXPECT_EQ(list.Insert(only, new ListItem(&a)), 0);
    // b, 7, a, 9
    std::vector<std::string> seen;
    // The pointers are compared first, since both pointer items would give 0 as their number.
    for (ListItem* it = list.First(); it; it = list.Next(it))
        seen.push_back(it->GetItem() == &b   ? "b"
                       : it->GetItem() == &a ? "a"
                                             : std::to_string(it->GetUnsignedItem()));
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "7", "a", "9"}));
    // Walks backwards once, to check that the insertion in the middle also set the backward link.
    EXPECT_EQ(list.Previous(list.Last())->GetItem(), &a);
    EXPECT_EQ(list.Next(nullptr), nullptr);
    EXPECT_EQ(list.GetSize(), 4u);
    // Destruction with items left frees the items (not the payloads).
}

TEST(MapWrapper, OrderedInsertFindErase)
{
    MapWrapper map;
    int x = 0, y = 0;
    // The ids go in as 5, 1, 3 so that the walk 1, 3, 5 can only come from ordering by id.
    map.Insert(5, &x);
    map.Insert(1, &x);
    map.Insert(3, &x);
    EXPECT_EQ(map.First()->GetId(), 1);
    EXPECT_EQ(map.Next(map.First())->GetId(), 3);
    EXPECT_EQ(map.Next(map.Next(map.First()))->GetId(), 5);
    EXPECT_EQ(map.Next(map.Last()), nullptr);
    EXPECT_EQ(map.Last()->GetId(), 5);
    EXPECT_EQ(map.Erase(4), -1);
    EXPECT_EQ(map.Erase(static_cast<MapItem*>(nullptr)), -1);
    // A present id takes the new pointer without leaking the old record.
    EXPECT_EQ(map.Insert(3, &y), 0);
    // Replacing the pointer of id 3 adds no entry, so the size stays at 3.
    EXPECT_EQ(map.Size(), 3);
    EXPECT_EQ(map.Find(3)->GetItem(), &y);
    EXPECT_EQ(map.Erase(map.Find(3)), 0);
    EXPECT_EQ(map.Find(3), nullptr);
    // This item was never in the map. With 3 erased, the map holds 1 and 5, so the successor of id
    // 1 is 5.
    MapItem outside(1, nullptr);
    EXPECT_EQ(map.Next(&outside)->GetId(), 5);   // found by id
    // Ids are ordered as signed numbers: -1 comes before 1, although its unsigned reading is the
    // largest 32-bit value.
    map.Insert(-1, &x);
    EXPECT_EQ(map.First()->GetUnsignedId(), 0xFFFFFFFFu);
}

TEST(MapWrapper, LeakWarningIsTraced)
{
    struct Collector : TraceCallback {
        void Print(TraceLevel, const char* text, int) override
        {
            // Print may run on a thread other than the test's, so lines is guarded and each
            // arrival wakes the waiting test.
            std::lock_guard<std::mutex> lock(m);
            lines.emplace_back(text);
            cv.notify_all();
        }
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> lines;
    } c;
    Trace::SetLevelFilter(kTraceMemory | kTraceError);
    Trace::CreateTrace();
    Trace::SetTraceCallback(&c);
    {
        // Both containers are destroyed at the end of this block with an item still inside, which
        // is what sets off the warnings.
        auto map = std::make_unique<MapWrapper>();
        map->Insert(1, nullptr);
        auto list = std::make_unique<ListWrapper>();
        list->PushBack(1u);
    }
    {
        std::unique_lock<std::mutex> lock(c.m);
        // The predicate is tested before sleeping, so lines that arrived earlier are not missed.
        // The lock ends with this block, so a later Print can still take it while the trace shuts
        // down.
        EXPECT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.lines.size() >= 2; }));
    }
    Trace::ReturnTrace();
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(kTraceError);
    // Fatal on a mismatch, because the checks below index both lines.
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_NE(c.lines[0].find("     UTILITY:         -1;"), std::string::npos) << c.lines[0];
    // The list goes first (reverse order of declaration).
    EXPECT_NE(c.lines[0].find("Potential memory leak in ListWrapper"), std::string::npos);
    EXPECT_NE(c.lines[1].find("Potential memory leak in MapWrapper"), std::string::npos);
}

TEST(FileWrapper, NamesModesAndLimits)
{
    TempDir dir;
    std::unique_ptr<FileWrapper> f(FileWrapper::Create());
    EXPECT_FALSE(f->Open());
    char name[8];
    EXPECT_EQ(f->FileName(name, sizeof(name)), -1);

    std::string tooLong = dir.path() + "/" + std::string(1024, 'a');
    EXPECT_EQ(f->OpenFile(tooLong.c_str(), false), -1);
    std::string pathLike = dir.file("12345678");
    ASSERT_EQ(f->OpenFile(pathLike.c_str(), false), 0);
    char small[5];
    // A buffer that is too small is no error: five bytes receive the first four characters and the
    // terminator.
    EXPECT_EQ(f->FileName(small, sizeof(small)), 0);
    EXPECT_EQ(std::string(small), pathLike.substr(0, 4));

    // The limit is inclusive: 60 + 40 bytes reach exactly 100 and are accepted, and one more byte
    // is refused.
    f->SetMaxFileSize(100);
    std::string sixty(60, 'x'), forty(40, 'y');
    EXPECT_TRUE(f->Write(sixty.data(), 60));
    EXPECT_TRUE(f->Write(forty.data(), 40));
    EXPECT_FALSE(f->Write("z", 1));
    EXPECT_FALSE(f->Write(nullptr, 1));
    EXPECT_FALSE(f->Write("z", -1));
    EXPECT_EQ(f->WriteText("%s", "t"), 1);   // text does not count towards the limit
    EXPECT_EQ(f->CloseFile(), 0);
    EXPECT_EQ(readFile(pathLike), sixty + forty + "t");

    // A failed open leaves the open file and its flags as they were.
    ASSERT_EQ(f->OpenFile(pathLike.c_str(), false), 0);
    // This open fails on the missing directory and asks for read-only. Had that flag been taken
    // over, the Write below would fail.
    EXPECT_EQ(f->OpenFile(dir.file("no/such").c_str(), true), -1);
    EXPECT_TRUE(f->Open());
    EXPECT_TRUE(f->Write("w", 1));
    EXPECT_EQ(f->WriteText("%d", 5), 1);
}

TEST(FileWrapper, ReadLoopAppendRewind)
{
    TempDir dir;
    std::string path = dir.file("data.bin");
    writeFile(path, "0123456789ABCDEF");
    std::unique_ptr<FileWrapper> f(FileWrapper::Create());
    ASSERT_EQ(f->OpenFile(path.c_str(), true), 0);
    char buf[16];
    // Takes 12 of the 16 bytes, so the later request for 10 can only return the remaining 4.
    EXPECT_EQ(f->Read(buf, 12), 12);
    EXPECT_EQ(f->Write("x", 1), false);   // read-only
    EXPECT_EQ(f->Rewind(), -1);           // read-only without loop
    EXPECT_EQ(f->Read(buf, 10), 4);       // short read of a non-looping file closes it
    EXPECT_FALSE(f->Open());
    EXPECT_EQ(f->Read(buf, 1), -1);

    // With the loop flag set, Rewind is allowed on a read-only file, and the next read starts at
    // "0123" again.
    ASSERT_EQ(f->OpenFile(path.c_str(), true, true), 0);
    EXPECT_EQ(f->Read(buf, 16), 16);
    EXPECT_EQ(f->Rewind(), 0);
    EXPECT_EQ(f->Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");

    std::string fresh = dir.file("append.txt");
    ASSERT_EQ(f->OpenFile(fresh.c_str(), false, false, true, true), 0);   // created by the retry
    EXPECT_FALSE(f->Append());
    f->WriteText("one");
    f->CloseFile();
    // Same arguments as the first open, but now the file exists, so Append() turns true and "two"
    // lands behind "one".
    ASSERT_EQ(f->OpenFile(fresh.c_str(), false, false, true, true), 0);
    EXPECT_TRUE(f->Append());
    f->WriteText("two");
    // The file is still open here; without the flush, readFile could miss text that is still
    // buffered.
    f->Flush();
    EXPECT_EQ(readFile(fresh), "onetwo");
    EXPECT_EQ(f->Rewind(), 0);   // a file opened at its end starts over empty
    f->WriteText("three");
    f->CloseFile();
    EXPECT_EQ(readFile(fresh), "three");
}

TEST(Sort, MatchesStdSortAcrossTypesAndThreshold)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Covers the empty and one-element arrays, and the neighbours 999 and 1000 to catch a change
    // of method between them.
    for (uint32_t n : {0u, 1u, 999u, 1000u, 5000u}) {
        // sample only carries the element type. Sort sees a raw pointer, so type has to name the
        // same element type as T.
        auto check = [&](auto sample, Type type) {
            using T = decltype(sample);
            std::vector<T> v(n);
            // Matters for n = 0, where an empty vector may return null, and null data is an error
            // to Sort.
            v.reserve(1);   // data() is never null
            // The generator yields 32-bit values. The cast wraps them for narrower types, which
            // gives negative numbers and many duplicates in the 8-bit cases, and it never yields a
            // NaN.
            for (auto& x : v)
                x = static_cast<T>(rng());
            auto expected = v;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Sort(v.data(), n, type), 0);
            EXPECT_EQ(v, expected) << "type " << type << " n " << n;
        };
        check(int8_t{}, TYPE_Word8);
        check(uint8_t{}, TYPE_UWord8);
        check(int16_t{}, TYPE_Word16);
        check(uint16_t{}, TYPE_UWord16);
        check(int32_t{}, TYPE_Word32);
        check(uint32_t{}, TYPE_UWord32);
        check(int64_t{}, TYPE_Word64);
        check(uint64_t{}, TYPE_UWord64);
        check(float{}, TYPE_Float32);
        check(double{}, TYPE_Float64);
    }
    int16_t data[3] = {3, 1, 2};
    // A type value that Sort does not handle still returns 0 and leaves the data alone; sorting
    // would have brought 1 to the front.
    EXPECT_EQ(Sort(data, 3, static_cast<Type>(10)), 0);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(Sort(nullptr, 3, TYPE_Word16), -1);

    // NaN compares false with everything, which breaks the ordering std::sort requires. Sort has
    // to put the numbers first in order and the NaNs last. They are checked apart because a NaN
    // never equals itself.
    std::vector<double> withNan = {3.0, std::nan(""), -1.0, 2.0, std::nan(""), 0.5};
    EXPECT_EQ(Sort(withNan.data(), static_cast<uint32_t>(withNan.size()), TYPE_Float64), 0);
    EXPECT_EQ(std::vector<double>(withNan.begin(), withNan.begin() + 4),
              (std::vector<double>{-1.0, 0.5, 2.0, 3.0}));
    EXPECT_TRUE(std::isnan(withNan[4]) && std::isnan(withNan[5]));
}

TEST(RTPFragmentationHeader, CapacityAndAssignment)
{
    RTPFragmentationHeader h;
    // Asking for 0 still gives 4 slots. Asking for 3 afterwards neither shrinks the arrays nor
    // moves them, as the unchanged pointer shows.
    h.SetCapacity(0);
    EXPECT_EQ(h.fragmentationCapacity, 4);
    uint32_t* before = h.fragmentationOffset;
    h.SetCapacity(3);
    EXPECT_EQ(h.fragmentationCapacity, 4);
    EXPECT_EQ(h.fragmentationOffset, before);

    RTPFragmentationHeader src;
    src.label = "/ruvedor/rtp";
    // Six is more than the 4 slots h has, so the assignment below has to grow it.
    src.SetCapacity(6);
    src.fragmentationVectorSize = 6;
    // Each array gets its own pattern, so mixed-up arrays would show: entry 5 has offset 500,
    // length 15, type 101 and layer 0x105.
    for (int i = 0; i < 6; ++i) {
        src.fragmentationOffset[i] = 100u * i;
        src.fragmentationLength[i] = 10u + i;
        src.fragmentationTimeDiff[i] = static_cast<uint16_t>(i);
        src.fragmentationPlType[i] = static_cast<uint8_t>(96 + i);
        src.fragmentationLayer[i] = static_cast<uint16_t>(0x100 + i);
    }
    h = src;
    EXPECT_EQ(h.fragmentationCapacity, 6);
    EXPECT_EQ(h.fragmentationVectorSize, 6);
    EXPECT_EQ(h.label, nullptr);   // assignment keeps the label
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(h.fragmentationOffset[i], 100u * i);
        EXPECT_EQ(h.fragmentationLayer[i], 0x100 + i);
    }
    // Growing keeps the entries in use.
    h.SetCapacity(20);
    // Entry 5 keeps its length of 10 + 5, while slot 19, added by the growth, reads as zero.
    EXPECT_EQ(h.fragmentationLength[5], 15u);
    EXPECT_EQ(h.fragmentationLength[19], 0u);

    // A source lacking some arrays never leaves ours pointing at freed memory.
    RTPFragmentationHeader partial;
    // The fields are set directly, without SetCapacity, so that only the offset array is supplied
    // for 30 entries.
    partial.fragmentationVectorSize = 30;
    std::vector<uint32_t> offsets(30, 9);
    partial.fragmentationOffset = new uint32_t[30];
    std::copy(offsets.begin(), offsets.end(), partial.fragmentationOffset);
    h = partial;
    EXPECT_EQ(h.fragmentationVectorSize, 30);
    // Fatal when null, because the next line writes through the pointer.
    ASSERT_NE(h.fragmentationLength, nullptr);
    h.fragmentationLength[29] = 1;   // writable: allocated with the new capacity
    EXPECT_EQ(h.fragmentationOffset[29], 9u);
    // The reference keeps compilers from warning about a plain h = h.
    const RTPFragmentationHeader& same = h;
    h = same;  // self-assignment keeps the entries
    // Copied after the self-assignment, so the 9 shows both that h kept its entries and that the
    // copy constructor takes them over.
    RTPFragmentationHeader copy(h);
    EXPECT_EQ(copy.fragmentationOffset[0], 9u);
}
