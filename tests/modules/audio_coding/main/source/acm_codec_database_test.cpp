// Validation of send descriptions against the codec catalogue, as a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_generic_codec.h"

using namespace ruvedor;

namespace {

CodecInst Make(const char* name, int fs, int pacsize, int rate, int pt)
{
    CodecInst c{};
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = fs;
    c.pacsize = pacsize;
    c.rate = rate;
    c.pltype = pt;
    c.channels = 1;
    return c;
}

TEST(ACMCodecDB, CodecNumberTable)
{
    struct Case {
        CodecInst codec;
        int expected;
        const char* message;
    } cases[] = {
        {Make("amr", 8000, 160, 12200, 103), 5, ""},
        {Make("amr", 8000, 160, 12000, 103), -50, "Call to ACMCodecDB::CodecNumber failed, rate=12000 is not a valid rate for amr"},
        {Make("AMR", 16000, 320, 12200, 103), -20,
         "Call to ACMCodecDB::CodecNumber failed, plfreq=16000 is not a valid frequency for the codec AMR"},
        {Make("iLBC", 8000, 240, 13300, 102), -10, "Call to ACMCodecDB::CodecNumber failed, plname=iLBC is not a valid codec"},
        {Make("PCMU", 8000, 160, 64000, 128), -30,
         "Call to ACMCodecDB::CodecNumber failed, payload number 128 is out of range for PCMU"},
        {Make("PCMU", 8000, 7, 64000, -1), -30,
         "Call to ACMCodecDB::CodecNumber failed, payload number -1 is out of range for PCMU"},
        {Make("CN", 16000, 5, 1, 98), 14, ""},
        {Make("opus", 16000, 0, 20000, 116), -40, "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for opus"},
        {Make("opus", 16000, 960, 510000, 116), 12, ""},
        {Make("opus", 16000, 960, 510001, 116), -50, "Call to ACMCodecDB::CodecNumber failed, rate=510001 is not a valid rate for opus"},
        {Make("G722", 16000, 320, 48000, 9), -50, "Call to ACMCodecDB::CodecNumber failed, rate=48000 is not a valid rate for G722"},
        {Make("amr-wb", 16000, 640, 6600, 104), 6, ""},
        {Make("G729AB", 8000, 240, 8000, 18), 11, ""},
        {Make("red", 8000, 0, 0, 114), 18, ""},
        {Make("AAC", 48000, 1024, 48000, 113), 10, ""},
    };
    for (const auto& c : cases) {
        int mirror = -1;
        char message[500] = "";
        EXPECT_EQ(ACMCodecDB::CodecNumber(&c.codec, &mirror, message, sizeof message), c.expected) << c.codec.plname;
        EXPECT_EQ(std::string(message), c.message);
        if (c.expected >= 0) {
            EXPECT_EQ(mirror, c.expected);
        }
    }
    // The message is cut to the buffer.
    char small[12];
    const CodecInst bad = Make("iLBC", 8000, 240, 13300, 102);
    int mirror;
    EXPECT_EQ(ACMCodecDB::CodecNumber(&bad, &mirror, small, sizeof small), -10);
    EXPECT_EQ(std::string(small), "Call to ACM");
}

TEST(ACMCodecDB, ReceiverLookupAndFactory)
{
    int mirror = -1;
    const CodecInst pcmu = Make("pcmu", 8000, 1, 1, 77);
    EXPECT_EQ(ACMCodecDB::ReceiverCodecNumber(&pcmu, &mirror), 3);
    const CodecInst none = Make("PCMU", 16000, 160, 64000, 0);
    EXPECT_EQ(ACMCodecDB::ReceiverCodecNumber(&none, &mirror), -1);
    EXPECT_EQ(ACMCodecDB::CodecFreq(19), -1);
    EXPECT_EQ(ACMCodecDB::BasicCodingBlock(13), 240);
    EXPECT_EQ(ACMCodecDB::NetEQDecoders()[12], kDecoderOpus);
    struct Case {
        CodecInst codec;
        int index;  // -1: no object
    } cases[] = {
        {Make("AAC", 44100, 1024, 32000, 111), -1}, {Make("AAC", 16000, 1024, 16000, 112), 9},
        {Make("CN", 24000, 1, 0, 13), -1},          {Make("cn", 48000, 1, 0, 97), 16},
        {Make("L16", 32000, 320, 0, 119), 2},       {Make("telephone-event", 8000, 240, 0, 101), 17},
        {Make("iLBC", 8000, 240, 0, 102), -1},
    };
    for (const auto& c : cases) {
        ACMGenericCodec* obj = ACMCodecDB::CreateCodecInstance(&c.codec);
        EXPECT_EQ(obj ? obj->CodecIndex() : -1, c.index) << c.codec.plname << c.codec.plfreq;
        delete obj;
    }
}

} // namespace
