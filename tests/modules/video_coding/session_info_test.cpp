// wexo:sanitize
// Packet records and the per-frame session: wrap-aware ordering, payloads
// kept back to back whatever the arrival order, NAL repair after a loss,
// NACK marking and the fragment list handed to the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "modules/video_coding/main/source/jitter_buffer_common.h"
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_coding/main/source/session_info.h"
#include "tests/modules/video_coding/vcm_test_packet.h"

using namespace ruvedor;

namespace {

// I420 packets come out as whole NAL units whatever their first and marker bits, so tests of plain
// ordering use I420. H264 packets take their part from those bits, which the repair tests rely on.
constexpr uint32_t kHeaderI420 = wexo::test::kVideoHeaderI420, kHeaderH264 = wexo::test::kVideoHeaderH264;

// The time stamp is fixed at 3000, so packets built here differ only in number, bits, codec and
// type and can all belong to one frame.
RuveDorRTPHeader Header(uint16_t seq, bool first, bool marker, uint32_t codec = kHeaderH264,
                        FrameType type = kVideoFrameDelta)
{
    return wexo::test::VideoPacketHeader(seq, 3000, first, marker, type, codec);
}

// Payload bytes that name their packet, so misplaced data shows.
struct Fixture {
    VCMSessionInfo session;
    // The session is handed only a bare pointer to this storage, so the buffer must be large
    // enough before packets go in. 65536 bytes is far above what these tests insert.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    // Holds the bytes of each insert attempt, refused ones too. A packet points into the newest
    // string only for the duration of its InsertPacket call; a later push_back may move the
    // strings, which does no harm because the session copies payloads into buffer.
    std::vector<std::string> payloads;

    // Passes on the session's result: the number of bytes stored, 0 for an empty packet, -1 when
    // the session is full, -2 for a duplicate.
    int Insert(uint16_t seq, bool first, bool marker, size_t size = 4, uint32_t codec = kHeaderH264,
               FrameType type = kVideoFrameDelta)
    {
        // The letter follows from the number: 5 gives 'f', 10 gives 'k', 23 gives 'x'. Letters
        // repeat every 26 numbers, so a frame must stay shorter than that for each packet to be
        // told apart.
        payloads.push_back(std::string(size, static_cast<char>('a' + seq % 26)));
        const std::string& data = payloads.back();
        VCMPacket packet(reinterpret_cast<const uint8_t*>(data.data()),
                         static_cast<uint32_t>(data.size()), Header(seq, first, marker, codec, type));
        return session.InsertPacket(packet, buffer.data(), false, 0);
    }
    std::string Stored() const
    {
        return std::string(buffer.begin(), buffer.begin() + session.SessionLength());
    }
};

} // namespace

// Near the wrap the smaller number is the later one. The last two pairs pin the edge: 0xFF01
// against 0xFE counts as a wrap and 0xFE wins, while 0xFF00 against 0xFE does not, so the plain
// larger number wins.
TEST(VcmSequenceOrder, LatestSequenceNumberAndTimestampAcrossTheWrap)
{
    struct Case { int a, b, latest; bool wrap; };
    for (const Case& c : std::vector<Case>{{65535, 0, 0, true},
                                           {0, 65535, 0, true},
                                           {100, 300, 300, false},
                                           {0xFF00 + 1, 0xFE, 0xFE, true},
                                           {0xFF00, 0xFE, 0xFF00, false}}) {
        // Starting from the opposite of the expected value makes the check fail if the function
        // leaves the flag unwritten.
        bool wrapped = !c.wrap;
        EXPECT_EQ(LatestSequenceNumber(c.a, c.b, &wrapped), c.latest) << c.a << " " << c.b;
        EXPECT_EQ(wrapped, c.wrap) << c.a << " " << c.b;
    }
    // -1 stands for no number yet: the other argument is returned and the flag is left as it was.
    // With both at -1 the result is -1, and a null flag is accepted.
    bool untouched = true;
    EXPECT_EQ(LatestSequenceNumber(-1, 7, &untouched), 7);
    EXPECT_EQ(LatestSequenceNumber(9, -1, &untouched), 9);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(LatestSequenceNumber(-1, -1, nullptr), -1);

    struct TsCase { uint32_t a, b, latest; bool wrap; };
    // The same rule for 32-bit time stamps: 0xFFFFFFF0 is close enough to the end for 0x10 to be
    // later, 0xFFFF0000 is not and stays the latest.
    for (const TsCase& c : std::vector<TsCase>{{0xFFFFFFF0u, 0x10, 0x10, true},
                                               {0x10, 0xFFFFFFF0u, 0x10, true},
                                               {1000, 2000, 2000, false},
                                               {0xFFFF0000u, 0x10, 0xFFFF0000u, false}}) {
        bool wrapped = !c.wrap;
        EXPECT_EQ(LatestTimestamp(c.a, c.b, &wrapped), c.latest);
        EXPECT_EQ(wrapped, c.wrap);
    }
}

TEST(VcmPacket, CodecAndNalPartFromTheVideoHeader)
{
    // nalRule tells whether the first and marker bits choose the NAL part. Where it is false, as
    // for I420 and header values that map to no codec, each packet must count as a whole unit.
    struct Case { uint32_t header; VideoCodecType codec; bool nalRule; };
    const std::vector<Case> cases = {
        {8, kVideoCodecVP8, true},       {12, kVideoCodecI420, false},
        {13, kVideoCodecH264, true},     {14, kVideoCodecH264SVC, true},
        {15, kVideoCodecH263Basic, true}, {18, kVideoCodecH263, true},
        {19, kVideoCodecAV1, true},      {20, kVideoCodecMJPEG, true},
        {0, kVideoCodecNone, false},     {11, kVideoCodecNone, false},
        {16, kVideoCodecNone, false},    {17, kVideoCodecNone, false},
        {0xFFFFFFFFu, kVideoCodecNone, false}};
    struct Bits { bool first, marker; VCMNaluPart part; };
    const std::vector<Bits> bits = {{true, true, kNaluWhole}, {true, false, kNaluFirst},
                                    {false, true, kNaluLast}, {false, false, kNaluMiddle}};
    for (const Case& c : cases) {
        for (const Bits& b : bits) {
            const uint8_t byte = 0;
            VCMPacket p(&byte, 1, Header(1, b.first, b.marker, c.header));
            EXPECT_EQ(p.codec, c.codec) << c.header;
            EXPECT_EQ(p.naluPart, c.nalRule ? b.part : kNaluWhole) << c.header;
        }
    }

    // Both bits are set, which would normally give kNaluWhole. Because the parameter set clears
    // the marker, the part must follow the cleared marker and become kNaluFirst; taking it from
    // the raw header bit would give the wrong part.
    RuveDorRTPHeader h = Header(42, true, true, kHeaderH264, kVideoFrameKey);
    h.payloadType = 96;
    h.pictureId = 300;
    h.temporalId = 2;
    h.type.Video.codecHeader.hasParameterSet = true;
    const uint8_t data[3] = {0x67, 1, 2};
    VCMPacket sps(data, 3, h);
    EXPECT_FALSE(sps.marker);   // a parameter set never ends the frame
    EXPECT_EQ(sps.naluPart, kNaluFirst);
    EXPECT_EQ(sps.payloadType, 96);
    EXPECT_EQ(sps.timeStamp, 3000u);
    EXPECT_EQ(sps.frameType, kVideoFrameKey);
    EXPECT_EQ(sps.extPictureId, 300);
    EXPECT_EQ(sps.extTemporalId, 2);
    // This compares addresses: the packet refers to the caller's bytes and does not copy them, so
    // data has to outlive it.
    EXPECT_EQ(sps.payload, data);

    // Ids that are not filled in read 0xFFFF and 255 on a packet, whereas a session without media
    // reports -1 for both.
    VCMPacket absent(data, 3, Header(1, true, true));
    EXPECT_EQ(absent.extPictureId, 0xFFFF);
    EXPECT_EQ(absent.extTemporalId, 255);
}

TEST(VcmSessionInfo, OutOfOrderPacketsStoredContiguousAndDuplicateRefused)
{
    Fixture f;
    EXPECT_EQ(f.Insert(5, true, false, 3, kHeaderI420), 3);
    // Packet 7 is first stored at offset 3, right behind packet 5. When 6 arrives with 4 bytes, 7
    // has to move up to offset 7 to make room. Until then the frame has its first and last packets
    // but is not complete, because of the gap.
    EXPECT_EQ(f.Insert(7, false, true, 5, kHeaderI420), 5);
    EXPECT_FALSE(f.session.complete());
    EXPECT_EQ(f.Insert(6, false, false, 4, kHeaderI420), 4);
    EXPECT_TRUE(f.session.complete());
    EXPECT_EQ(f.Stored(), "fff" "gggg" "hhhhh");

    // The whole buffer is compared, so a duplicate must be refused before any stored byte is
    // moved; checking the result alone would miss a shift.
    const std::vector<uint8_t> before = f.buffer;
    EXPECT_EQ(f.Insert(6, false, false, 4, kHeaderI420), -2);
    EXPECT_EQ(f.buffer, before);
    EXPECT_EQ(f.session.SessionLength(), 12);
    EXPECT_EQ(f.session.LowSequenceNumber(), 5);
    EXPECT_EQ(f.session.HighSequenceNumber(), 7);

    RTPFragmentationHeader frag;
    // Each I420 packet becomes its own fragment, and each offset is the sum of the lengths before
    // it: 0, 3, 3 + 4 = 7, with 12 bytes in total.
    EXPECT_EQ(f.session.BuildFragmentationHeader(f.buffer.data(), 12, &frag), 12);
    ASSERT_EQ(frag.fragmentationVectorSize, 3);
    EXPECT_EQ(std::vector<uint32_t>(frag.fragmentationOffset, frag.fragmentationOffset + 3),
              (std::vector<uint32_t>{0, 3, 7}));
    EXPECT_EQ(std::vector<uint32_t>(frag.fragmentationLength, frag.fragmentationLength + 3),
              (std::vector<uint32_t>{3, 4, 5}));
}

// Every arrival order of a frame spanning the sequence wrap, with duplicates
// and losses, against a model: the stored payloads are the received ones in
// sequence order, and complete is set exactly when nothing is missing.
TEST(VcmSessionInfo, AnyArrivalOrderMatchesTheSortedModel)
{
    // The fixed seed makes each run draw the same frames, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + static_cast<int>(rng() % 12);
        // First numbers run from 65530 to 65533, so longer frames cross the wrap: from 65530, the
        // seventh packet is number 0. Even with 12 packets the fill letters stay distinct.
        const uint16_t first = static_cast<uint16_t>(65530 + rng() % 4);
        std::vector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<bool> lost(count);
        for (int i = 0; i < count; ++i)
            lost[i] = rng() % 5 == 0;
        Fixture f;
        std::vector<std::string> model(count);
        for (int i : order) {
            if (lost[i])
                continue;
            const size_t size = 1 + rng() % 9;
            const uint16_t seq = static_cast<uint16_t>(first + i);
            // Only the ends of the frame carry the first and marker bits; a frame of one packet
            // carries both.
            ASSERT_EQ(f.Insert(seq, i == 0, i == count - 1, size, kHeaderI420), static_cast<int>(size));
            model[i] = f.payloads.back();
            if (rng() % 4 == 0) {
                ASSERT_EQ(f.Insert(seq, i == 0, i == count - 1, size, kHeaderI420), -2);
            }
        }
        std::string expected;
        for (const std::string& s : model)
            expected += s;
        EXPECT_EQ(f.Stored(), expected);
        // A lost first or last packet must keep the frame incomplete just like a hole in the
        // middle, even though the numbers received may then be contiguous. A round that loses
        // everything expects empty storage and no completeness.
        const bool anyLost = std::find(lost.begin(), lost.end(), true) != lost.end();
        EXPECT_EQ(f.session.complete(), !anyLost);
    }
}

TEST(VcmSessionInfo, SessionFullAtEightHundredMediaPackets)
{
    Fixture f;
    // One byte more than the 800 that get stored, so there is room for the refused packet too and
    // the -1 comes from the packet count.
    f.buffer.resize(801);
    for (int i = 0; i < VCMSessionInfo::kMaxPacketsInSession; ++i)
        ASSERT_EQ(f.Insert(static_cast<uint16_t>(i), i == 0, false, 1), 1);
    EXPECT_EQ(f.Insert(800, false, true, 1), -1);
    EXPECT_EQ(f.session.SessionLength(), 800);
    // Packets without media are still counted.
    EXPECT_EQ(f.Insert(801, false, false, 0, kHeaderH264, kFrameEmpty), 0);
    // The high end moves to 801 although 800 was refused: an empty packet takes none of the places
    // for media packets.
    EXPECT_EQ(f.session.HighSequenceNumber(), 801);
}

TEST(VcmSessionInfo, EmptyPacketsOnlyWidenTheEmptyRange)
{
    Fixture f;
    // Numbers arrive as 11, 9, 10, so the range has to grow at both ends and then stay put for a
    // number inside it. With no media packet stored, the frame type falls back to delta.
    EXPECT_EQ(f.Insert(11, false, false, 0, kHeaderH264, kFrameEmpty), 0);
    EXPECT_EQ(f.Insert(9, false, false, 0, kHeaderH264, kFrameEmpty), 0);
    EXPECT_EQ(f.Insert(10, false, false, 0, kHeaderH264, kFrameEmpty), 0);
    EXPECT_EQ(f.session.NumPackets(), 0);
    EXPECT_EQ(f.session.LowSequenceNumber(), 9);
    EXPECT_EQ(f.session.HighSequenceNumber(), 11);
    EXPECT_EQ(f.session.frameType(), kVideoFrameDelta);
    EXPECT_EQ(f.session.PictureId(), -1);
    EXPECT_EQ(f.session.TemporalId(), -1);
    // Across the wrap the low end is the earlier number.
    Fixture w;
    w.Insert(2, false, false, 0, kHeaderH264, kFrameEmpty);
    w.Insert(65534, false, false, 0, kHeaderH264, kFrameEmpty);
    EXPECT_EQ(w.session.LowSequenceNumber(), 65534);
    EXPECT_EQ(w.session.HighSequenceNumber(), 2);
}

TEST(VcmSessionInfo, MakeDecodableCutsBrokenNalUnits)
{
    // 10 starts a NAL unit, 11 is lost, 12 ends it: 12 cannot be used.
    Fixture f;
    ASSERT_EQ(f.Insert(10, true, false, 6), 6);
    ASSERT_EQ(f.Insert(12, false, true, 9), 9);
    // The result is the number of bytes removed, here all 9 of packet 12.
    EXPECT_EQ(f.session.MakeDecodable(), 9);
    EXPECT_EQ(f.session.packets_not_decodable(), 1);
    EXPECT_EQ(f.Stored(), std::string(6, 'k'));
    RTPFragmentationHeader frag;
    f.session.BuildFragmentationHeader(f.buffer.data(), f.session.SessionLength(), &frag);
    // The cut packet stays in the session with length 0, so it still yields a fragment, an empty
    // one at the end of the data. Code that reads the list must accept zero lengths.
    ASSERT_EQ(frag.fragmentationVectorSize, 2);
    EXPECT_EQ(frag.fragmentationOffset[0], 0u);
    EXPECT_EQ(frag.fragmentationLength[0], 6u);
    EXPECT_EQ(frag.fragmentationOffset[1], 6u);
    EXPECT_EQ(frag.fragmentationLength[1], 0u);

    // The frame starts inside a NAL unit (first packets lost): the rest of
    // that unit goes, the whole unit after it stays and moves down.
    Fixture g;
    ASSERT_EQ(g.Insert(20, false, false, 3), 3);   // middle
    ASSERT_EQ(g.Insert(21, false, false, 2), 2);   // middle
    RuveDorRTPHeader whole = Header(22, true, false);
    const uint8_t unit[4] = {1, 2, 3, 4};
    VCMPacket w(unit, 4, whole);
    // Setting both header bits would also give a whole unit, but would mark the frame's start and
    // end as well. The fields are set by hand so that packet 22 sits in the middle of the frame.
    w.naluPart = kNaluWhole;
    w.firstPacketOfFrame = false;
    ASSERT_EQ(g.session.InsertPacket(w, g.buffer.data(), false, 0), 4);
    ASSERT_EQ(g.Insert(23, false, true, 5), 5);    // last, after a whole unit: kept
    // Packets 20 and 21 go, 3 + 2 = 5 bytes, and the 9 bytes of 22 and 23 move down to offset 0.
    EXPECT_EQ(g.session.MakeDecodable(), 5);
    EXPECT_EQ(g.Stored(), std::string("\x01\x02\x03\x04", 4) + std::string(5, 'x'));
    EXPECT_EQ(g.session.packets_not_decodable(), 2);
}

TEST(VcmSessionInfo, HardNackListMarksWhatTheFrameHolds)
{
    Fixture f;
    f.Insert(5, true, false);
    f.Insert(8, false, true);
    int list[] = {5, 6, 7, 8};
    // Numbers the frame holds are overwritten with -1 and missing ones stay in place, so the list
    // keeps its length and what remains is what to ask for.
    EXPECT_EQ(f.session.BuildHardNackList(list, 4), 0);
    EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{-1, 6, 7, -1}));
    EXPECT_TRUE(f.session.NackWanted());

    // A list shorter than the frame is never written past its end.
    Fixture g;
    g.Insert(100, true, false);
    g.Insert(103, false, true);
    int shortList[3] = {100, 101, 102};
    EXPECT_EQ(g.session.BuildHardNackList(shortList, 3), 0);
    EXPECT_EQ(std::vector<int>(shortList, shortList + 3), (std::vector<int>{-1, 101, 102}));
    EXPECT_EQ(g.session.BuildHardNackList(nullptr, 3), -1);
    EXPECT_EQ(g.session.BuildHardNackList(shortList, 0), -1);

    // Across the wrap, with the first packet missing.
    Fixture w;
    w.Insert(65535, false, false);
    w.Insert(1, false, true);
    // The list is in sequence order, not numeric order, so entries must be matched across the
    // wrap. 65534 stays because the frame's first packet has not arrived.
    int wrapList[] = {65534, 65535, 0, 1};
    w.session.BuildHardNackList(wrapList, 4);
    EXPECT_EQ(std::vector<int>(wrapList, wrapList + 4), (std::vector<int>{65534, -1, 0, -1}));
    EXPECT_TRUE(w.session.NackWanted());
}

TEST(VcmSessionInfo, SoftNackListLeavesHigherLayersAndEmptyPacketsOut)
{
    // Layer 0 and frames without a layer id (-1) keep their gaps on the list. For layer 1 the
    // missing 6 and 7 are marked -1 too, so nothing is requested and NackWanted turns false.
    struct Case { int temporalId; std::vector<int> expected; bool nackWanted; };
    for (const Case& c : std::vector<Case>{{0, {-1, 6, 7, -1}, true}, {-1, {-1, 6, 7, -1}, true},
                                           {1, {-1, -1, -1, -1}, false}}) {
        Fixture f;
        RuveDorRTPHeader h = Header(5, true, false);
        h.temporalId = static_cast<int8_t>(c.temporalId);
        const uint8_t data[2] = {9, 9};
        f.session.InsertPacket(VCMPacket(data, 2, h), f.buffer.data(), false, 0);
        f.Insert(8, false, true);
        int list[] = {4, 5, 6, 7, 8};
        // An entry already marked must be passed over when looking for the place where this frame
        // starts.
        list[0] = -1;   // the previous frame is here
        EXPECT_EQ(f.session.BuildSoftNackList(list, 5, 100), 0);
        EXPECT_EQ(std::vector<int>(list + 1, list + 5), c.expected) << c.temporalId;
        EXPECT_EQ(f.session.NackWanted(), c.nackWanted) << c.temporalId;
    }

    // Padding after the media: those numbers are never asked for.
    Fixture p;
    p.Insert(10, true, false);
    p.Insert(11, false, true);
    p.Insert(12, false, false, 0, kHeaderH264, kFrameEmpty);
    p.Insert(13, false, false, 0, kHeaderH264, kFrameEmpty);
    int list[] = {10, 11, 12, 13, 14};
    EXPECT_EQ(p.session.BuildSoftNackList(list, 5, 0), 0);
    // -2 marks the number of an empty packet, apart from -1 for media that is held. 14 lies beyond
    // the frame and is left for whatever follows.
    EXPECT_EQ(std::vector<int>(list, list + 5), (std::vector<int>{-1, -1, -2, -2, 14}));
    EXPECT_EQ(p.session.BuildSoftNackList(nullptr, 5, 0), -1);
}

TEST(VcmSessionInfo, DataPointersFollowAMovedBufferAndResetClears)
{
    Fixture f;
    f.Insert(1, true, false, 3);
    f.Insert(2, false, true, 3);
    // The bytes are copied before the pointers are switched. Clearing the old buffer afterwards
    // makes any read through a stale pointer show up as zeros.
    std::vector<uint8_t> moved(f.buffer);
    f.session.UpdateDataPointers(f.buffer.data(), moved.data());
    std::fill(f.buffer.begin(), f.buffer.end(), 0);
    // Inserting in front moves the stored bytes through the new pointers.
    const uint8_t head[2] = {'Z', 'Z'};
    RuveDorRTPHeader h = Header(0, true, false);
    ASSERT_EQ(f.session.InsertPacket(VCMPacket(head, 2, h), moved.data(), false, 0), 2);
    // The 6 stored bytes move up by 2, so "bbb" goes from offset 0 to 2 and "ccc" from 3 to 5.
    EXPECT_EQ(std::string(moved.begin(), moved.begin() + 8), "ZZbbbccc");

    // After a reset the session reads as empty: the low number is back at -1, the value for no
    // number.
    f.session.Reset();
    EXPECT_EQ(f.session.NumPackets(), 0);
    EXPECT_FALSE(f.session.complete());
    EXPECT_EQ(f.session.LowSequenceNumber(), -1);
    EXPECT_FALSE(f.session.HaveFirstPacket());
}
