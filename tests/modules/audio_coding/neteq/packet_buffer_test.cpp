// wexo:sanitize
// Arrival traces through insertion and the packet buffer: ordering, loss,
// duplicates, wraps, stream reset, full buffer; NACK lists and hold-back.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/modules/audio_coding/neteq/neteq_harness.h"
#include "tests/support/test_support.h"

namespace packet_buffer_test {

using namespace ruvedor;
using namespace wexo::test::neteq;

namespace {

// Ops: "+S" insert seq S at timestamp S*160, "+S@T" at timestamp T, "-" play
// the lowest, "s" new SSRC from here on.
struct Trace {
    const char* name;
    int slots;
    const char* ops;
    std::vector<uint16_t> stored;
    std::vector<uint16_t> nack;
};

void run(McuHarness& h, const std::string& ops)
{
    std::istringstream in(ops);
    std::string op;
    uint32_t ssrc = 0x1234;
    uint32_t current = 0;
    bool any = false;
    const std::string payload(160, '\x55');
    while (in >> op) {
        if (op == "s") {
            ++ssrc;
        } else if (op == "-") {
            uint32_t ts;
            int slot;
            int16_t pt;
            RuveDorNetEQ_PacketBufferFindLowestTimestamp(&h.mcu.PacketBuffer_inst, current, &ts, &slot, 0, &pt);
            ASSERT_GE(slot, 0) << ops;
            RTPPacket_t p;
            ASSERT_EQ(RuveDorNetEQ_PacketBufferExtract(&h.mcu.PacketBuffer_inst, &p, slot, nullptr), 0);
            current = p.timeStamp + 1;
        } else {
            const auto at = op.find('@');
            const uint16_t seq = static_cast<uint16_t>(std::stoul(op.substr(1, at)));
            const uint32_t ts = at == std::string::npos ? seq * 160u : static_cast<uint32_t>(std::stoul(op.substr(at + 1)));
            if (!any) current = ts;
            any = true;
            ASSERT_EQ(h.insert(0, seq, ts, payload, 0, ssrc), 0) << op;
        }
    }
}

TEST(NetEqPacketBuffer, ArrivalTraces)
{
    const Trace traces[] = {
        {"reorder", 10, "+1 +3 +2", {1, 2, 3}, {}},
        {"loss", 10, "+10 +11 +13 -", {11, 13}, {12}},
        {"duplicate timestamp", 10, "+5 +5 +6", {5, 6}, {}},
        {"sequence wrap", 10, "+65534@0 +65535@160 +1@480 +2@640 -", {65535, 1, 2}, {0}},
        {"timestamp wrap", 10, "+7@4294967136 +9@160 +8@0", {7, 8, 9}, {}},
        {"too old after play", 10, "+104 +105 - - +100 +106", {106}, {}},
        {"ssrc change flushes", 10, "+1 +2 s +3", {3}, {}},
        {"full buffer flushes", 4, "+1 +2 +3 +4 +5", {5}, {}},
        {"nack empty above 75 percent", 4, "+1 - +3 +4 +5 +6", {3, 4, 5, 6}, {}},
        {"nack over a longer gap", 20, "+1 - +2 +6", {2, 6}, {3, 4, 5}},
    };
    for (const auto& t : traces) {
        SCOPED_TRACE(t.name);
        McuHarness h(t.slots, 4000);
        ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
        run(h, t.ops);
        EXPECT_EQ(seqs(h.stored()), t.stored);
        EXPECT_EQ(h.nack(), t.nack);
    }
}

TEST(NetEqPacketBuffer, FullPayloadAreaFlushesAndKeepsTheNewPacket)
{
    McuHarness h(20, 700);  // room for about three 160-byte payloads
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    const std::string payload(160, 'x');
    for (uint16_t s = 1; s <= 3; ++s) ASSERT_EQ(h.insert(0, s, s * 160u, payload), 0);
    h.mcu.new_codec = 0;
    ASSERT_EQ(h.insert(0, 4, 640, payload), 0);
    EXPECT_EQ(seqs(h.stored()), std::vector<uint16_t>({4}));
    EXPECT_EQ(h.mcu.new_codec, 1);  // a flush restarts the decoder
}

// A buffer that never runs empty goes round its payload area without
// flushing, and every payload comes out as it went in.
TEST(NetEqPacketBuffer, PayloadAreaIsReusedAsARingWhileNeverEmpty)
{
    PacketBuf_t b{};
    std::vector<uint64_t> mem(400);
    ASSERT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 8, reinterpret_cast<int16_t*>(mem.data()), 1600), 0);
    const auto payloadOf = [](uint16_t seq) {
        std::string x(150 + seq % 11, '\0');  // odd and even lengths
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(seq * 7 + i);
        return x;
    };
    std::vector<std::string> keep;
    const auto insert = [&](uint16_t seq) {
        keep.push_back(payloadOf(seq));
        RTPPacket_t p{};
        p.payload = reinterpret_cast<const uint8_t*>(keep.back().data());
        p.payloadLen = static_cast<int16_t>(keep.back().size());
        p.seqNumber = seq;
        p.timeStamp = seq * 160u;
        int16_t flushed = 0;
        EXPECT_EQ(RuveDorNetEQ_PacketBufferInsert(&b, &p, &flushed), 0);
        EXPECT_EQ(flushed, 0) << "seq " << seq;
    };
    for (uint16_t s = 0; s < 3; ++s) insert(s);
    for (uint16_t s = 3; s < 400; ++s) {
        insert(s);
        uint32_t ts;
        int slot = -1;
        int16_t pt;
        RuveDorNetEQ_PacketBufferFindLowestTimestamp(&b, 0, &ts, &slot, 0, &pt);
        ASSERT_GE(slot, 0);
        RTPPacket_t out{};
        int32_t waiting = 0;
        ASSERT_EQ(RuveDorNetEQ_PacketBufferExtract(&b, &out, slot, &waiting), 0);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.payload), out.payloadLen), payloadOf(s - 3));
    }
    EXPECT_EQ(b.numPacketsInBuffer, 3);
}

TEST(NetEqPacketBuffer, InitAndExtractErrors)
{
    PacketBuf_t b{};
    std::vector<uint64_t> mem(200);
    auto* words = reinterpret_cast<int16_t*>(mem.data());
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 1, words, 800), -PBUFFER_INIT_ERROR);
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 1001, words, 800), -PBUFFER_INIT_ERROR);
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 4, nullptr, 800), -PBUFFER_INIT_ERROR);
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 4, words, 149), -PBUFFER_INIT_ERROR);
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 100, words, 800), -PBUFFER_INIT_ERROR);  // no payload room
    ASSERT_EQ(RuveDorNetEQ_PacketBufferInit(&b, 4, words, 800), 0);
    RTPPacket_t p{};
    EXPECT_EQ(RuveDorNetEQ_PacketBufferExtract(&b, &p, 4, nullptr), -NETEQ_OTHER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_PacketBufferExtract(&b, &p, 0, nullptr), -PBUFFER_NONEXISTING_PACKET);
    const std::string big(2000, 'b');
    p.payload = reinterpret_cast<const uint8_t*>(big.data());
    p.payloadLen = static_cast<int16_t>(big.size());
    int16_t flushed = 0;
    EXPECT_EQ(RuveDorNetEQ_PacketBufferInsert(&b, &p, &flushed), -1);  // larger than the area
    PacketBuf_t none{};
    EXPECT_EQ(RuveDorNetEQ_PacketBufferExtract(&none, &p, 0, nullptr), -PBUFFER_NOT_INITIALIZED);
}

std::atomic<int64_t> gNow{100000};
int64_t fakeNow() { return gNow.load(); }

TEST(NetEqPacketBuffer, HoldBackWhileNackIsInUse)
{
    // Packet 12 missing, 13 buffered: with a recent NACK request the MCU
    // expands until 13 has waited testWaitTime calls, then plays it.
    McuHarness h(100, 8000, 8000, fakeNow);
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    const std::string payload(80, '\x55');  // 10 ms frames
    ASSERT_EQ(h.insert(0, 10, 800, payload), 0);
    ASSERT_EQ(h.insert(0, 11, 880, payload), 0);
    ASSERT_EQ(h.call(), 0);   // starts the decoder with 10
    ASSERT_EQ(h.call(), 0);   // plays 11
    ASSERT_EQ(h.insert(0, 13, 1040, payload), 0);
    EXPECT_EQ(h.nack(), std::vector<uint16_t>({12}));
    int expands = 0;
    for (int i = 0; i < 200 && h.mcu.PacketBuffer_inst.numPacketsInBuffer > 0; ++i) {
        ASSERT_EQ(h.call(), 0);
        if (h.dsp.instruction == DSP_INSTR_EXPAND) ++expands;
        gNow += 10;
    }
    EXPECT_EQ(h.mcu.PacketBuffer_inst.numPacketsInBuffer, 0);
    // 13 counts its lateness from insertion; it waits until 50 calls.
    EXPECT_GE(expands, 45);
    EXPECT_LE(expands, 51);
    EXPECT_EQ(h.dsp.instruction, DSP_INSTR_MERGE);

    // Without NACK requests for 2 s, gaps are played through at once.
    gNow += 3000;
    ASSERT_EQ(h.insert(0, 15, 1200, payload), 0);
    uint32_t ts;
    int slot;
    int16_t pt;
    RuveDorNetEQ_PacketBufferFindLowestTimestamp(&h.mcu.PacketBuffer_inst, 0, &ts, &slot, 0, &pt);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(RuveDorNetEQ_HasPacketBufferToExtract(&h.mcu.PacketBuffer_inst, slot), 1);
}

} // namespace

}  // namespace packet_buffer_test
