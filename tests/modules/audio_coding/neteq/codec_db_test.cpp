// Decoder registration, look-up and removal; split rules and buffer sizes.
#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/codec_db.h"

using namespace ruvedor;

namespace {

int add(CodecDbInst_t& db, int kind, int pt, uint16_t fs = 8000, void* state = nullptr)
{
    return RuveDorNetEQ_DbAdd(&db, static_cast<RuveDorNetEQDecoder>(kind), static_cast<int16_t>(pt),
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, state, fs);
}

TEST(NetEqCodecDb, RegistrationRules)
{
    CodecDbInst_t db;
    RuveDorNetEQ_DbReset(&db);
    struct Row {
        int kind, pt;
        uint16_t fs;
        int rc;
    } rows[] = {
        {kDecoderPCMu, 0, 8000, 0},
        {kDecoderPCMu, 0, 8000, -CODEC_DB_PAYLOAD_TAKEN},   // same kind, same type
        {kDecoderPCMa, 0, 8000, -CODEC_DB_PAYLOAD_TAKEN},   // type used by another kind
        {0, 5, 8000, -CODEC_DB_UNSUPPORTED_CODEC},
        {39, 5, 8000, -CODEC_DB_UNSUPPORTED_CODEC},
        {kDecoderG726_24, 5, 8000, -CODEC_DB_UNSUPPORTED_CODEC},
        {kDecoderPCMa, 8, 44100, -CODEC_DB_UNSUPPORTED_FS},
        {kDecoderPCMa, 8, 8000, 0},
        {kDecoderCNG, 13, 8000, 0},
        {kDecoderCNG, 98, 16000, 0},                        // second rate: same entry
        {kDecoderCNG, 8, 32000, -CODEC_DB_PAYLOAD_TAKEN},
        {kDecoderG722, 9, 8000, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(add(db, r.kind, r.pt, r.fs), r.rc) << r.kind << "/" << r.pt;
    EXPECT_EQ(db.nrOfCodecs, 4);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 13), kDecoderCNG);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 98), kDecoderCNG);
    EXPECT_EQ(RuveDorNetEQ_DbGetSampleRate(&db, 13), 8000);
    EXPECT_EQ(RuveDorNetEQ_DbGetSampleRate(&db, 98), 16000);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 77), -CODEC_DB_NOT_EXIST3);
    EXPECT_EQ(RuveDorNetEQ_DbGetSampleRate(&db, 77), 0);

    // Re-registering a kind under a new type replaces its entry.
    EXPECT_EQ(add(db, kDecoderG722, 119, 16000), 0);
    EXPECT_EQ(RuveDorNetEQ_DbGetPayload(&db, kDecoderG722), 119);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 9), -CODEC_DB_NOT_EXIST3);
    EXPECT_EQ(db.nrOfCodecs, 4);
}

TEST(NetEqCodecDb, RemovingAMiddleKindKeepsTheOthersReachable)
{
    CodecDbInst_t db;
    RuveDorNetEQ_DbReset(&db);
    int states[3];
    ASSERT_EQ(add(db, kDecoderPCMu, 0, 8000, &states[0]), 0);
    ASSERT_EQ(add(db, kDecoderOpus, 96, 32000, &states[1]), 0);
    ASSERT_EQ(add(db, kDecoderAMR, 97, 8000, &states[2]), 0);
    EXPECT_EQ(RuveDorNetEQ_DbRemove(&db, kDecoderOpus), 0);
    EXPECT_EQ(RuveDorNetEQ_DbRemove(&db, kDecoderOpus), -CODEC_DB_NOT_EXIST4);
    EXPECT_EQ(RuveDorNetEQ_DbRemove(&db, static_cast<RuveDorNetEQDecoder>(40)), -CODEC_DB_UNSUPPORTED_CODEC);
    CodecFuncInst_t_ rec;
    ASSERT_EQ(RuveDorNetEQ_DbGetPtrs(&db, kDecoderAMR, &rec), 0);
    EXPECT_EQ(rec.codec_state, &states[2]);
    ASSERT_EQ(RuveDorNetEQ_DbGetPtrs(&db, kDecoderPCMu, &rec), 0);
    EXPECT_EQ(rec.codec_state, &states[0]);
    EXPECT_EQ(RuveDorNetEQ_DbGetPtrs(&db, kDecoderOpus, &rec), -CODEC_DB_NOT_EXIST1);
    EXPECT_EQ(rec.codec_state, nullptr);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 97), kDecoderAMR);
    EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, 96), -CODEC_DB_NOT_EXIST3);
    EXPECT_EQ(db.nrOfCodecs, 2);
}

TEST(NetEqCodecDb, EverySupportedKindRegistersOnce)
{
    CodecDbInst_t db;
    RuveDorNetEQ_DbReset(&db);
    int added = 0;
    for (int k = 1; k <= 38; ++k)
        if (add(db, k, k + 10) == 0) ++added;
    EXPECT_EQ(added, 34);  // the 38 kinds less the four unsupported ones
    for (int k = 1; k <= 38; ++k) {
        if (k < kDecoderG726_16 || k > kDecoderG726_40) {
            EXPECT_EQ(RuveDorNetEQ_DbGetCodec(&db, k + 10), k);
        }
    }
}

TEST(NetEqCodecDb, SplitRulesAndBufferDefaults)
{
    SplitInfo_t s;
    struct Row {
        int kind, len, rc, bytes, samples;
    } rows[] = {
        {kDecoderILBC, 76, 0, 38, 160},  {kDecoderILBC, 100, 0, 50, 240},
        {kDecoderILBC, 60, -AMBIGUOUS_ILBC_FRAME_SIZE, 0, 0},
        {kDecoderPCMu, 160, 0, -12, 1},  {kDecoderG722, 160, 0, -14, 0},
        {kDecoderOpus, 1, 0, kSplitOpus, 960}, {kDecoderAMR, 1, 0, kSplitAmr, 160},
        {kDecoderAMRWB, 1, 0, kSplitWhole, 0}, {kDecoderG729AB, 1, 0, 10, 80},
        {kDecoderRED, 1, -CODEC_DB_UNKNOWN_CODEC, kSplitWhole, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(RuveDorNetEQ_DbGetSplitInfo(&s, static_cast<RuveDorNetEQDecoder>(r.kind), r.len), r.rc);
        if (r.rc == 0 || r.rc == -CODEC_DB_UNKNOWN_CODEC) {
            EXPECT_EQ(s.deltaBytes, r.bytes) << r.kind;
            EXPECT_EQ(s.deltaTime, r.samples) << r.kind;
        }
    }
    const RuveDorNetEQDecoder kinds[] = {kDecoderPCMu, kDecoderOpus, kDecoderAMR, kDecoderCNG};
    int bytes = 0, slots = 0;
    EXPECT_EQ(RuveDorNetEQ_GetDefaultCodecSettings(kinds, 4, &bytes, &slots), 0);
    EXPECT_EQ(slots, 20);
    EXPECT_EQ(bytes, 15300 + 26 * 20);
    const RuveDorNetEQDecoder bad[] = {kDecoderPCMu, static_cast<RuveDorNetEQDecoder>(44)};
    EXPECT_EQ(RuveDorNetEQ_GetDefaultCodecSettings(bad, 2, &bytes, &slots), -CODEC_DB_UNKNOWN_CODEC);
    EXPECT_EQ(bytes, 1280 + 26 * 20);
}

} // namespace
