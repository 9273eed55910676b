// The buffer-status decision as one table, and MCU calls through the
// scripted DSP: time scaling, extraction limits and decoder start.
#include <gtest/gtest.h>

#include "tests/modules/audio_coding/neteq/neteq_harness.h"

using namespace ruvedor;
using namespace wexo::test::neteq;

namespace {

struct DecisionCase {
    const char* name;
    int filtPk;        // filtered level, packets (Q8 = x 256)
    int optPk;         // optimal level, packets
    uint32_t holdOff;
    int32_t cur;       // buffered audio, 8 kHz samples
    int32_t gap;       // available - target
    bool noPacket;
    bool cngPacket;
    int prevMode;
    int playout;
    int32_t expands;
    int dtmf;
    uint16_t cngState;
    int16_t extraMs;
    uint16_t expected;
};

TEST(NetEqDecision, Table)
{
    const DecisionCase cases[] = {
        {"accelerate", 5, 2, 0, 800, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_ACCELERATE},
        {"hold-off blocks accelerate", 5, 2, 4, 800, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_NORMAL},
        {"far above accelerates in hold-off", 10, 2, 4, 1600, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_ACCELERATE},
        {"pre-emptive expand", 1, 2, 0, 160, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_PREEMPTIVE_EXPAND},
        {"in range", 2, 2, 0, 320, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_NORMAL},
        {"extra delay asks for more", 5, 2, 0, 800, 0, false, false, MODE_NORMAL, 0, 0, 0, 0, 100, BUFSTATS_DO_PREEMPTIVE_EXPAND},
        {"no time scaling with dtmf", 5, 2, 0, 800, 0, false, false, MODE_NORMAL, 0, 0, 1, 0, 0, BUFSTATS_DO_NORMAL},
        {"no packet expands", 1, 1, 0, 0, 0, true, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_EXPAND},
        {"no packet plays dtmf", 1, 1, 0, 0, 0, true, false, MODE_NORMAL, 0, 0, 1, 0, 0, BUFSTATS_DO_DTMF_ONLY},
        {"no packet in cng", 1, 1, 0, 0, 0, true, false, MODE_RFC3389CNG, 0, 0, 0, 1, 0, BUFSTATS_DO_RFC3389CNG_NOPACKET},
        {"no packet in codec cng", 1, 1, 0, 0, 0, true, false, MODE_CODEC_INTERNAL_CNG, 0, 0, 0, 2, 0, BUFSTATS_DO_INTERNAL_CNG_NOPACKET},
        {"gap after normal expands", 1, 1, 0, 160, 160, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_EXPAND},
        {"gap keeps expanding", 1, 1, 0, 160, 1600, false, false, MODE_EXPAND, 0, 3, 0, 0, 0, BUFSTATS_DO_EXPAND},
        {"gap closed after 10 expands", 1, 1, 0, 160, 1600, false, false, MODE_EXPAND, 0, 10, 0, 0, 0, BUFSTATS_DO_MERGE},
        {"gap covered by expands", 1, 1, 0, 160, 160, false, false, MODE_EXPAND, 0, 2, 0, 0, 0, BUFSTATS_DO_MERGE},
        {"old packet", 1, 1, 0, 160, -160, false, false, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_NORMAL},
        {"decoder reset after 1000 expands", 1, 1, 0, 160, 160, false, false, MODE_EXPAND, 0, 1001, 0, 0, 0, BUFSTAT_REINIT_DECODER},
        {"error asks for a restart", 1, 1, 0, 160, 0, false, false, MODE_ERROR, 0, 0, 0, 0, 0, BUFSTAT_REINIT},
        {"error without packet expands", 1, 1, 0, 0, 0, true, false, MODE_ERROR, 0, 0, 0, 0, 0, BUFSTATS_DO_EXPAND},
        {"cng packet due", 1, 1, 0, 160, 0, false, true, MODE_NORMAL, 0, 0, 0, 0, 0, BUFSTATS_DO_RFC3389CNG_PACKET},
        {"cng packet ahead in cng", 1, 1, 0, 160, 160, false, true, MODE_RFC3389CNG, 0, 0, 0, 1, 0, BUFSTATS_DO_RFC3389CNG_NOPACKET},
        {"after cng the gap waits", 1, 1, 0, 160, 1600, false, false, MODE_RFC3389CNG, 0, 0, 0, 1, 0, BUFSTATS_DO_RFC3389CNG_NOPACKET},
        {"after cng, many packets play", 1, 1, 0, 1600, 1600, false, false, MODE_RFC3389CNG, 0, 0, 0, 1, 0, BUFSTATS_DO_NORMAL},
        {"off: codec plc", 1, 1, 0, 0, 0, true, false, MODE_NORMAL, kPlayoutOff, 0, 0, 0, 0, BUFSTATS_DO_ALTERNATIVE_PLC},
        {"fax: repetition", 1, 1, 0, 0, 0, true, false, MODE_NORMAL, kPlayoutFax, 0, 0, 0, 0, BUFSTATS_DO_AUDIO_REPETITION},
        {"off: plc advancing", 1, 1, 0, 160, 160, false, false, MODE_NORMAL, kPlayoutOff, 0, 0, 0, 0, BUFSTATS_DO_ALTERNATIVE_PLC_INC_TS},
        {"fax: repetition advancing", 1, 1, 0, 160, 160, false, false, MODE_NORMAL, kPlayoutFax, 0, 0, 0, 0, BUFSTATS_DO_AUDIO_REPETITION_INC_TS},
        {"fax: packet due", 1, 1, 0, 160, 0, false, false, MODE_NORMAL, kPlayoutFax, 0, 0, 0, 0, BUFSTATS_DO_NORMAL},
        {"streaming like voice", 5, 2, 0, 800, 0, false, false, MODE_NORMAL, kPlayoutStreaming, 0, 0, 0, 0, BUFSTATS_DO_ACCELERATE},
    };
    for (const auto& c : cases) {
        BufstatsInst_t s{};
        AutomodeInst_t& a = s.Automode_inst;
        RuveDorNetEQ_ResetAutomode(&a, 20);
        a.packetSpeechLenSamp = 160;
        a.levelFiltFact = 251;
        a.buffLevelFilt = static_cast<uint16_t>(c.filtPk * 256);
        a.optBufLevel = static_cast<uint16_t>(c.optPk * 256);
        a.timescaleHoldOff = c.holdOff;
        a.extraDelayMs = c.extraMs;
        s.cngState = c.cngState;
        const uint32_t target = 16000;
        const uint16_t d = RuveDorNetEQ_BufstatsDecision(
            &s, 160, c.cur, target, target + static_cast<uint32_t>(c.gap), c.noPacket, c.cngPacket,
            c.prevMode, c.playout, 80, c.expands, 1, 0, c.dtmf);
        EXPECT_EQ(d, c.expected) << c.name;
    }
}

TEST(NetEqDecision, ComfortNoiseFarAheadIsPulledToOneLevel)
{
    BufstatsInst_t s{};
    RuveDorNetEQ_ResetAutomode(&s.Automode_inst, 20);
    s.Automode_inst.packetSpeechLenSamp = 160;
    s.Automode_inst.optBufLevel = 2 * 256;
    // The SID lies two optimal levels (640 samples) ahead.
    EXPECT_EQ(RuveDorNetEQ_BufstatsDecision(&s, 160, 0, 1000, 1640, 0, 1, MODE_RFC3389CNG, 0, 80, 0, 1, 0, 0),
              BUFSTATS_DO_RFC3389CNG_NOPACKET);
    EXPECT_EQ(s.uw32_CNGplayedTS, 320);  // now it plays after one more level
}

// Packet length, optimal and filtered levels (packets), no hold-off.
AutomodeInst_t& setLevels(McuHarness& h, int16_t packetLen, int optPk, int filtPk)
{
    auto& a = h.mcu.BufferStat_inst.Automode_inst;
    a.packetSpeechLenSamp = packetLen;
    a.optBufLevel = static_cast<uint16_t>(optPk * 256);
    a.buffLevelFilt = static_cast<uint16_t>(filtPk * 256);
    a.timescaleHoldOff = 0;
    a.levelFiltFact = 251;
    return a;
}

TEST(NetEqMcu, DecoderStartThenNormalAndAccelerateBecomesNormalWithTwoPackets)
{
    McuHarness h(20, 6000);
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    const std::string tenMs(80, '\x55');
    for (uint16_t s = 0; s < 6; ++s) ASSERT_EQ(h.insert(0, s, 80u * s, tenMs), 0);
    ASSERT_EQ(h.call(), 0);
    EXPECT_EQ(h.dsp.command & DSP_CODEC_NEW_CODEC, DSP_CODEC_NEW_CODEC);
    EXPECT_EQ(h.dsp.instruction, DSP_INSTR_NORMAL);
    EXPECT_EQ(h.dsp.payloads, 1);
    EXPECT_EQ(h.mcu.PacketBuffer_inst.packSizeSamples, 240);  // 3 calls until the DSP reports

    // 15 ms left in the DSP and a full buffer: the accelerate turns normal and the
    // extraction limit doubles to two 10 ms packets.
    h.dsp.samplesLeft = 120;
    h.dsp.frameLen = 80;
    setLevels(h, 80, 1, 8);
    ASSERT_EQ(h.call(), 0);
    EXPECT_EQ(h.dsp.instruction, DSP_INSTR_NORMAL);
    EXPECT_EQ(h.dsp.payloads, 2);
}

TEST(NetEqMcu, AccelerateWithEnoughLeftNeedsNoPayloadAndHoldsOff)
{
    McuHarness h(20, 6000);
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    const std::string twentyMs(160, '\x55');
    for (uint16_t s = 0; s < 10; ++s) ASSERT_EQ(h.insert(0, s, 160u * s, twentyMs), 0);
    ASSERT_EQ(h.call(), 0);  // decoder start
    h.dsp.samplesLeft = 240;
    auto& a = setLevels(h, 160, 2, 5);
    ASSERT_EQ(h.call(), 0);
    EXPECT_EQ(h.dsp.instruction, DSP_INSTR_ACCELERATE);
    EXPECT_EQ(h.dsp.payloads, 0);
    EXPECT_EQ(a.prevTimeScale, 1);
    // The next filter run starts a hold-off of 16, halved per call: 5 calls without time scaling.
    int blocked = 0;
    for (int i = 0; i < 8; ++i) {
        h.dsp.samplesLeft = 0;
        ASSERT_EQ(h.call(), 0);
        if (a.timescaleHoldOff != 0) ++blocked;
    }
    EXPECT_EQ(blocked, 5);
}

TEST(NetEqMcu, PlayoutOffUsesCodecPlcAndFaxRepeats)
{
    for (int mode : {kPlayoutOff, kPlayoutFax}) {
        McuHarness h(20, 6000);
        ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
        h.mcu.NetEqPlayoutMode = mode;
        ASSERT_EQ(h.insert(0, 1, 160, std::string(160, 'a')), 0);
        ASSERT_EQ(h.call(), 0);
        ASSERT_EQ(h.call(), 0);
        ASSERT_EQ(h.call(), 0);  // 160 samples played, nothing left
        EXPECT_EQ(h.dsp.instruction, mode == kPlayoutOff ? DSP_INSTR_DO_ALTERNATIVE_PLC : DSP_INSTR_DO_AUDIO_REPETITION);
    }
}

// A stream's first call starts the decoder at its first packet with nothing
// jumped or thrown away, wherever the sender's timestamps start: also when the
// buffered packets run across the timestamp's sign change or wrap, and after
// an SSRC change to timestamps far from the old stream's.
TEST(NetEqMcu, AStreamStartsAtItsFirstPacketWhereverItsTimestampsLie)
{
    const uint32_t firsts[] = {0, 80, 79920, 80000, 0x7FFFFF10u, 0x80000000u, 0xFFFFFF10u, 0xEC3FA01Fu};
    for (bool ssrcChange : {false, true}) {
        for (const uint32_t first : firsts) {
            SCOPED_TRACE(testing::Message() << first << (ssrcChange ? " after an SSRC change" : ""));
            McuHarness h(20, 6000);
            ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
            const std::string tenMs(80, '\x55');
            if (ssrcChange) {
                // An old stream near timestamp 0x40000000 played for a while.
                for (uint16_t s = 0; s < 3; ++s) ASSERT_EQ(h.insert(0, s, 0x40000000u + 80u * s, tenMs, 0, 0x77), 0);
                for (int i = 0; i < 5; ++i) ASSERT_EQ(h.call(), 0);
                h.mcu.PacketBuffer_inst.discardedPackets = 0;
                h.mcu.lostTS = 0;
            }
            for (uint16_t s = 0; s < 6; ++s) ASSERT_EQ(h.insert(0, uint16_t(100 + s), first + 80u * s, tenMs), 0);
            ASSERT_EQ(h.call(), 0);
            EXPECT_EQ(h.dsp.command & DSP_CODEC_NEW_CODEC, DSP_CODEC_NEW_CODEC);
            EXPECT_EQ(h.dsp.payloads, 1);
            EXPECT_EQ(h.dsp.jump, 0);
            EXPECT_EQ(h.mcu.timeStamp, first);
            for (int i = 0; i < 8; ++i) ASSERT_EQ(h.call(), 0);
            EXPECT_EQ(h.mcu.PacketBuffer_inst.numPacketsInBuffer, 0);
            EXPECT_EQ(h.mcu.PacketBuffer_inst.discardedPackets, 0);
            EXPECT_EQ(h.mcu.lostTS, 0u);
            EXPECT_EQ(h.dsp.bufferEndTs, first + 6 * 80u);
        }
    }
}

TEST(NetEqMcu, ErrorsAreReported)
{
    McuHarness h(20, 6000);
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    ASSERT_EQ(h.insert(0, 1, 0, std::string(160, 'a')), 0);
    h.mcu.current_Codec = kDecoderPCMa;  // not registered: the start fails
    EXPECT_EQ(h.call(), -CODEC_DB_NOT_EXIST1);
    EXPECT_EQ(h.dsp.lastMode, MODE_ERROR);
    h.mcu.current_Codec = kDecoderPCMu;
    ASSERT_EQ(h.call(), 0);  // the restart after the error
    EXPECT_EQ(h.dsp.command & DSP_CODEC_NEW_CODEC, DSP_CODEC_NEW_CODEC);
    EXPECT_EQ(RuveDorNetEQ_McuSetFs(&h.mcu, 22050), -CODEC_DB_UNSUPPORTED_FS);
}

} // namespace

namespace {

char letter(uint16_t instruction)
{
    switch (instruction) {
    case DSP_INSTR_NORMAL: return 'N';
    case DSP_INSTR_MERGE: return 'M';
    case DSP_INSTR_EXPAND: return 'E';
    case DSP_INSTR_ACCELERATE: return 'A';
    case DSP_INSTR_PREEMPTIVE_EXPAND: return 'P';
    case DSP_INSTR_DO_RFC3389CNG: return 'C';
    case DSP_INSTR_DTMF_GENERATE: return 'D';
    default: return '?';
    }
}

TEST(NetEqMcu, ComfortNoiseAndTelephoneEventsThroughTheMcu)
{
    McuHarness h(20, 6000);
    ASSERT_EQ(h.add(kDecoderPCMu, 0), 0);
    ASSERT_EQ(h.add(kDecoderAVT, 101), 0);
    ASSERT_EQ(h.add(kDecoderCNG, 13), 0);  // a real comfort-noise decoder
    const std::string speech(160, '\x55');
    for (uint16_t s = 0; s < 5; ++s) ASSERT_EQ(h.insert(0, s, 160u * s, speech), 0);
    uint8_t sid[9] = {40, 127, 127, 127, 127, 127, 127, 127, 127};
    ASSERT_EQ(h.insert(13, 5, 800, std::string(reinterpret_cast<char*>(sid), 9)), 0);
    // Speech to 800, then comfort noise; an event at 1600 lies over the noise.
    const uint8_t event[4] = {5, 10, 0x03, 0x20};
    std::string trace, events;
    int sidPayloads = 0;
    for (int i = 0; i < 40; ++i) {
        if (i == 12) {
            ASSERT_EQ(h.insert(101, 6, 1600, std::string(reinterpret_cast<const char*>(event), 4)), 0);
        }
        if (i == 30) {
            for (uint16_t s = 7; s < 12; ++s) {
                ASSERT_EQ(h.insert(0, s, 2400u + 160u * (s - 7u), speech), 0);
            }
        }
        ASSERT_EQ(h.call(), 0);
        trace += letter(h.dsp.instruction);
        events += h.dsp.dtmfEvent >= 0 ? '5' : '.';
        if (h.dsp.instruction == DSP_INSTR_DO_RFC3389CNG && h.dsp.payloads) ++sidPayloads;
    }
    SCOPED_TRACE(trace + "\n" + events);
    EXPECT_EQ(trace.substr(0, 10), "NNNNNNNNNN");  // five 20 ms packets
    EXPECT_EQ(sidPayloads, 1);                     // the SID went to the decoder once
    EXPECT_EQ(trace.substr(10, 20), std::string(20, 'C'));
    EXPECT_EQ(events.find('5'), 20u);  // comfort-noise time reaches 1600 after ten calls
    EXPECT_NE(events.find("5555555555"), std::string::npos);  // 800 samples of tone
    EXPECT_EQ(trace.substr(30, 2), "NN");  // speech again after the noise
    EXPECT_EQ(h.mcu.BufferStat_inst.cngState, 0);
}

} // namespace
