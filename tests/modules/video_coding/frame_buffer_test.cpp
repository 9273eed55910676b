// wexo:sanitize
// Frame buffers: insert results and states, growth in fixed steps up to the
// size limit, the hand-over to the decoder, refilling from a stored record in
// both H.264 byte-stream forms, and the decoding state's old/continuous rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "modules/utility/interface/video_coder.h"
#include "modules/video_coding/main/source/decoding_state.h"
#include "modules/video_coding/main/source/frame_buffer.h"
#include "tests/modules/video_coding/vcm_test_packet.h"

namespace frame_buffer_test {

using namespace ruvedor;

namespace {

// The packet is built on a pointer into bytes, so both travel together: bytes must outlive every
// use of the packet and must not be resized. Moving the struct keeps the vector's heap block, and
// so the pointer, valid. A copied struct would still have its packet pointing at the bytes of the
// source.
struct PacketData {
    std::vector<uint8_t> bytes;
    VCMPacket packet;
};

// A packet of time stamp ts whose bytes all hold fill.
PacketData MakePacket(uint16_t seq, uint32_t ts, bool first, bool marker, size_t size, uint8_t fill = 0x55,
                      FrameType type = kVideoFrameDelta)
{
    PacketData d;
    d.bytes.assign(size, fill);
    RuveDorRTPHeader h = wexo::test::VideoPacketHeader(seq, ts, first, marker, type, wexo::test::kVideoHeaderH264);
    h.payloadType = 100;
    // Size 0 gives a null payload with length 0, the form of the empty packet in
    // InsertResultsByState. With other sizes the pointer goes to the vector that is returned along
    // with the packet.
    d.packet = VCMPacket(d.bytes.empty() ? nullptr : d.bytes.data(), static_cast<uint32_t>(size), h);
    return d;
}

// Frees the old payload with delete[] first, so record.payload must be null or come from new[] on
// entry. The record gets an array of its own, which lets callers pass a temporary vector. Frame
// type and time stamp are fixed; the storage test reads them back as kKeyFrame and 4500.
void SetRecord(EncodedVideoData& record, const std::vector<uint8_t>& bytes, VideoCodecType codec)
{
    delete[] record.payload;
    record.payload = new uint8_t[bytes.size()];
    memcpy(record.payload, bytes.data(), bytes.size());
    record.payloadSize = static_cast<uint32_t>(bytes.size());
    record.bufferSize = record.payloadSize;
    record.codecType = codec;
    record.frameType = kVideoFrameKey;
    record.timeStamp = 4500;
}

// Turns the two parallel arrays of the fragmentation header into (offset, length) pairs, so that
// one comparison checks count, order and values together. Offsets count from the start of
// frame.buffer.
std::vector<std::pair<uint32_t, uint32_t>> Fragments(const VCMFrameBuffer& frame)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const RTPFragmentationHeader* f = frame.FragmentationHeader();
    for (uint16_t i = 0; i < f->fragmentationVectorSize; ++i)
        out.emplace_back(f->fragmentationOffset[i], f->fragmentationLength[i]);
    return out;
}

} // namespace

TEST(VcmFrameBuffer, GrowsInStepsOfThirtyThousandUpToTheLimit)
{
    VCMFrameBuffer frame;
    frame.SetState(kFbEmpty);
    // 20,000 bytes up front hold the first packet of 15,000 without growth. The second brings the
    // need to 25,000 and forces exactly one step.
    frame.VerifyAndAllocate(20000);
    PacketData a = MakePacket(1, 9000, true, false, 15000, 0x11);
    ASSERT_EQ(frame.InsertPacket(a.packet, 100, false, 0), kInsertIncomplete);
    EXPECT_EQ(frame.size, 20000u);
    PacketData b = MakePacket(2, 9000, false, true, 10000, 0x22);
    ASSERT_EQ(frame.InsertPacket(b.packet, 120, false, 0), kInsertComplete);
    EXPECT_EQ(frame.size, 50000u);   // required 25,000: one step on top of 20,000
    EXPECT_EQ(frame.length, 25000u);
    EXPECT_EQ(frame.buffer[14999], 0x11);
    EXPECT_EQ(frame.buffer[15000], 0x22);
    EXPECT_EQ(frame.FirstPacketTimeMs(), 100);
    EXPECT_EQ(frame.LatestPacketTimeMs(), 120);

    // Each step adds the required size rounded up, so the buffer doubles:
    // 30,000, 60,000 ... 3,840,000; the next step would pass 4,000,000 bytes.
    VCMFrameBuffer big;
    big.SetState(kFbEmpty);
    int accepted = 0;
    VCMInsertResult r = kInsertIncomplete;
    // No packet carries the marker, so the frame stays incomplete until an insert fails. The bound
    // allows 790 x 5,000 = 3,950,000 bytes, still below the limit, so the size error must come
    // from the growth step and not from the payload sum.
    for (uint16_t seq = 0; seq < 790 && r != kInsertSizeError; ++seq) {
        PacketData p = MakePacket(seq, 9000, seq == 0, false, 5000);
        r = big.InsertPacket(p.packet, 0, false, 0);
        if (r == kInsertIncomplete)
            ++accepted;
    }
    EXPECT_EQ(r, kInsertSizeError);
    EXPECT_EQ(big.size, 3840000u);
    // 767 packets fit. The 768th would need exactly 3,840,000 bytes, the present size, and is
    // refused: a need equal to the size already asks for growth.
    EXPECT_EQ(big.length, 3835000u);
    EXPECT_EQ(big.length, accepted * 5000u);
}

TEST(VcmFrameBuffer, InsertResultsByState)
{
    PacketData media = MakePacket(5, 9000, true, false, 10);
    PacketData other = MakePacket(6, 12000, false, true, 10);

    // A new buffer starts out free and takes no packets, which is why the other buffers here are
    // set to kFbEmpty before their first insert.
    VCMFrameBuffer freed;
    EXPECT_EQ(freed.InsertPacket(media.packet, 0, false, 0), kInsertFrameFreed);

    VCMFrameBuffer frame;
    frame.SetState(kFbEmpty);
    // An empty packet leaves the state at kFbEmpty but already fixes the frame's time stamp. Its
    // header carries payload type 100 like the others, so the 0 checked below shows that the type
    // was not taken from it.
    PacketData empty = MakePacket(4, 9000, false, false, 0, 0, kFrameEmpty);
    EXPECT_EQ(frame.InsertPacket(empty.packet, 0, false, 0), kInsertIncomplete);
    EXPECT_EQ(frame.GetState(), kFbEmpty);
    EXPECT_EQ(frame.timeStamp, 9000u);
    EXPECT_EQ(frame.payloadType, 0);   // only a packet with data sets it

    EXPECT_EQ(frame.InsertPacket(media.packet, 0, false, 0), kInsertIncomplete);
    EXPECT_EQ(frame.GetState(), kFbIncomplete);
    EXPECT_EQ(frame.payloadType, 100);
    EXPECT_EQ(frame.codec, kVideoCodecH264);
    EXPECT_EQ(frame.InsertPacket(media.packet, 0, false, 0), kInsertDuplicate);
    EXPECT_EQ(frame.InsertPacket(other.packet, 0, false, 0), kInsertTimeStampError);
    // The copy keeps sequence number 5 and size 10 and loses just its payload pointer. As number 5
    // is already stored, the size error shows that the payload is checked before duplicates are.
    VCMPacket broken = media.packet;
    broken.payload = nullptr;
    EXPECT_EQ(frame.InsertPacket(broken, 0, false, 0), kInsertSizeError);
    EXPECT_EQ(frame.length, 10u);

    frame.SetState(kFbDecoding);
    // This packet has the right time stamp, the next number and the marker, so it would complete
    // the frame in the incomplete state. Once decoding has begun it is accepted without an error
    // and ignored.
    PacketData late = MakePacket(6, 9000, false, true, 10);
    EXPECT_EQ(frame.InsertPacket(late.packet, 0, false, 0), kInsertNoError);
    EXPECT_EQ(frame.length, 10u);   // the decoder has it: nothing stored
}

TEST(VcmFrameBuffer, DecodingHandOverAndCopy)
{
    VCMFrameBuffer frame;
    frame.SetState(kFbEmpty);
    // Number 11 is left out on purpose: 10 starts the frame, 12 ends it, and the gap makes 12
    // undecodable.
    PacketData a = MakePacket(10, 9000, true, false, 6, 0xA1, kVideoFrameKey);
    PacketData c = MakePacket(12, 9000, false, true, 9, 0xC3);
    frame.InsertPacket(a.packet, 0, false, 0);
    frame.InsertPacket(c.packet, 0, false, 0);
    frame.SetPreviousFrameLoss();

    // A copy has its own bytes and its packets point into them.
    VCMFrameBuffer copy(frame);
    ASSERT_NE(copy.buffer, frame.buffer);
    // Wiping the original proves the copy is deep: byte 5 can still be 0xA1 below only if the copy
    // reads its own memory.
    memset(frame.buffer, 0, frame.size);
    copy.MakeSessionDecodable();   // 12 ends a NAL unit whose middle was lost
    EXPECT_EQ(copy.length, 6u);
    copy.SetState(kFbDecoding);
    // Of 15 bytes the 9 of packet 12 are dropped, leaving 6. The dropped packet still shows up as
    // a fragment of length 0 at offset 6, so fragment count and usable data are separate things.
    EXPECT_EQ(Fragments(copy), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}, {6, 0}}));
    EXPECT_EQ(copy.buffer[5], 0xA1);
    EXPECT_EQ(copy.missingFrame, 1);
    EXPECT_EQ(copy.frameType, uint32_t{kKeyFrame});
    EXPECT_EQ(copy.completeFrame, 0);
    EXPECT_EQ(copy.NotDecodablePackets(), 1);

    copy.SetState(kFbFree);
    EXPECT_EQ(copy.length, 0u);
    EXPECT_EQ(copy.timeStamp, 0u);
    EXPECT_EQ(copy.GetLowSeqNum(), -1);
    EXPECT_NE(copy.buffer, nullptr);   // kept for the next frame
}

TEST(VcmFrameBuffer, ExtractFromStorageByteStreamForms)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        // True means that in already holds start codes; false means that each unit follows a
        // four-byte big-endian length, which is overwritten with a start code of the same size, so
        // offsets do not move.
        bool startCodes;
        int result;
        std::vector<uint8_t> stored;
        std::vector<std::pair<uint32_t, uint32_t>> fragments;
    };
    // Fragments cover the unit bytes without their prefixes. In the first row the length 2 at
    // offset 0 gives {4, 2}, and the length 1 at offset 6 gives {10, 1}. A length of 9 with one
    // byte left ends the walk: the rest stays in the buffer unconverted and gets no fragment. In
    // the row with trailing zeros the empty unit at offset 3 is skipped and the two last zeros are
    // cut off, leaving {6, 1}.
    const std::vector<Case> cases = {
        {"length-prefixed", {0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}, false, 0,
         {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}, {{4, 2}, {10, 1}}},
        {"length past the end", {0, 0, 0, 1, 0xAA, 0, 0, 0, 9, 0xCC}, false, 0,
         {0, 0, 0, 1, 0xAA, 0, 0, 0, 9, 0xCC}, {{4, 1}}},
        {"annex-b", {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 1, 0xCC}, true, 0,
         {0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 1, 0xCC}, {{4, 2}, {9, 1}}},
        {"annex-b trailing zeros and empty unit", {0, 0, 1, 0, 0, 1, 0xDD, 0, 0}, true, 0,
         {0, 0, 1, 0, 0, 1, 0xDD, 0, 0}, {{6, 1}}},
        {"one leading zero", {0, 1, 0xAA}, true, -1, {}, {}},
        {"all zero", {0, 0, 0, 0}, true, -1, {}, {}},
        {"no start code", {0, 0, 2, 0xAA}, true, -1, {}, {}},
    };
    for (const Case& c : cases) {
        VCMFrameBuffer frame;
        EncodedVideoData record;
        SetRecord(record, c.in, kVideoCodecH264);
        ASSERT_EQ(frame.ExtractFromStorage(record, c.startCodes), c.result) << c.name;
        // A refused record has no expected bytes or fragments, so the frame is not looked at
        // further.
        if (c.result != 0)
            continue;
        EXPECT_EQ(std::vector<uint8_t>(frame.buffer, frame.buffer + frame.length), c.stored) << c.name;
        EXPECT_EQ(Fragments(frame), c.fragments) << c.name;
        EXPECT_EQ(frame.timeStamp, 4500u);
        EXPECT_EQ(frame.frameType, uint32_t{kKeyFrame});
    }

    // Other codecs: one fragment, the bytes as they are.
    VCMFrameBuffer frame;
    EncodedVideoData record;
    SetRecord(record, {1, 2, 3, 4, 5}, kVideoCodecI420);
    // The start-code flag is set here as well, yet the bytes 1 to 5 hold no start code and are
    // still accepted: the flag matters for H.264 and not for I420.
    ASSERT_EQ(frame.ExtractFromStorage(record, true), 0);
    EXPECT_EQ(Fragments(frame), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}}));
    EXPECT_EQ(frame.length, 5u);
}

namespace {

// Copies the payload inside the callback, so the later checks do not depend on how long the
// record's pointer stays valid.
struct StoreSpy : VCMFrameStorageCallback {
    std::vector<uint8_t> bytes;
    uint32_t frameType = 0, codec = 0, timeStamp = 0;
    int32_t StoreReceivedFrame(const EncodedVideoData& f) override
    {
        bytes.assign(f.payload, f.payload + f.payloadSize);
        frameType = f.frameType;
        codec = f.codecType;
        timeStamp = f.timeStamp;
        return 0;
    }
};

} // namespace

TEST(VcmFrameBuffer, StoredFrameRefillsAnotherFrame)
{
    VCMFrameBuffer frame;
    frame.SetState(kFbEmpty);
    PacketData a = MakePacket(1, 7200, true, true, 8, 0x42, kVideoFrameKey);
    frame.InsertPacket(a.packet, 0, false, 0);
    frame.SetState(kFbDecoding);
    StoreSpy spy;
    EXPECT_EQ(frame.Store(spy), 0);
    EXPECT_EQ(spy.bytes, std::vector<uint8_t>(8, 0x42));
    // The record carries the frame type as kVideoFrameKey, while the frame itself holds kKeyFrame,
    // as the hand-over test shows. Code on either side of the storage must not mix the two
    // enumerations.
    EXPECT_EQ(spy.frameType, uint32_t{kVideoFrameKey});
    EXPECT_EQ(spy.codec, uint32_t{kVideoCodecH264});
    EXPECT_EQ(spy.timeStamp, 7200u);
}

TEST(VcmDecodingState, OldAndContinuousFrames)
{
    VCMDecodingState state;
    VCMFrameBuffer decoded;
    decoded.SetState(kFbEmpty);
    PacketData a = MakePacket(100, 9000, true, true, 4, 1, kVideoFrameKey);
    decoded.InsertPacket(a.packet, 0, false, 0);

    EXPECT_TRUE(state.ContinuousFrame(&decoded));   // nothing decoded yet
    EXPECT_FALSE(state.IsOldFrame(&decoded));
    state.SetState(&decoded);
    EXPECT_EQ(state.sequence_num(), 100);
    // All three packets have number 1, far below the decoded 100, so the time stamp alone decides:
    // at or before 9000 is old, 12000 is not.
    for (auto [ts, old] : std::vector<std::pair<uint32_t, bool>>{{9000, true}, {8000, true}, {12000, false}}) {
        PacketData p = MakePacket(1, ts, true, true, 1);
        EXPECT_EQ(state.IsOldPacket(&p.packet), old) << ts;
    }

    // The next frame continues when its low number follows the high one.
    for (auto [seq, continuous] : std::vector<std::pair<uint16_t, bool>>{{101, true}, {102, false}}) {
        VCMFrameBuffer next;
        next.SetState(kFbEmpty);
        PacketData p = MakePacket(seq, 12000, true, true, 4);
        next.InsertPacket(p.packet, 0, false, 0);
        EXPECT_EQ(state.ContinuousFrame(&next), continuous) << seq;
    }

    // A late packet of the decoded frame moves the high number on.
    PacketData late = MakePacket(103, 9000, false, false, 1);
    state.UpdateOldPacket(&late.packet);
    EXPECT_EQ(state.sequence_num(), 103);

    // A key frame with picture id 0 as the new start point.
    VCMFrameBuffer key;
    key.SetState(kFbEmpty);
    PacketData k = MakePacket(0, 18000, true, true, 4, 1, kVideoFrameKey);
    k.packet.extPictureId = 0;
    key.InsertPacket(k.packet, 0, false, 0);
    // Sets the state to just before the key frame, so that the key frame itself counts as the next
    // one. All values step back by one and wrap in their own width: picture id 0 becomes 0x7FFF in
    // 15 bits, sequence number 0 becomes 65535 in 16 bits, and 18000 becomes 17999.
    state.SetStateOneBack(&key);
    EXPECT_EQ(state.picture_id(), 0x7FFF);
    EXPECT_EQ(state.sequence_num(), 65535);
    EXPECT_EQ(state.time_stamp(), 17999u);
    EXPECT_TRUE(state.ContinuousFrame(&key));   // picture id 0 follows 0x7FFF

    state.Reset();
    EXPECT_TRUE(state.init());
    EXPECT_EQ(state.picture_id(), -1);
}

}  // namespace frame_buffer_test
