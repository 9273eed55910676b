// File kinds, the container factory and the encoded audio record.
#include <gtest/gtest.h>

#include <cstring>

#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {
namespace {

TEST(MediaFileDefines, FourCcWrittenLittleEndianSpellsTheCode)
{
    // The first character goes into the lowest byte, which gives 0x46464952 for "RIFF". The bytes
    // are taken out by shifts, so the check does not depend on the byte order of the machine.
    const uint32_t code = GenericVideoFile::MakeFourCc('R', 'I', 'F', 'F');
    const uint8_t le[4] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16),
                           uint8_t(code >> 24)};
    EXPECT_EQ(0, std::memcmp(le, "RIFF", 4));
}

TEST(MediaFileDefines, FormatSetsRefuseUnassignedValues)
{
    struct Case {
        int32_t format;
        bool audioPlayer, audioRecorder, video;
    };
    // Format 5 can be played but not recorded, so the two audio sets are not interchangeable. The
    // values -1 and 44 lie outside a 32-bit mask: a shift count taken modulo 32 would turn 44 into
    // 12, a valid audio format, so the range has to be checked before the bit.
    const Case cases[] = {
        {0, false, false, false},  {1, true, true, false},   {2, true, true, false},
        {3, false, false, true},   {4, true, true, false},   {5, true, false, false},
        {6, false, false, false},  {7, true, true, false},   {8, true, true, false},
        {9, true, true, false},    {10, false, false, true}, {11, false, false, true},
        {12, true, true, false},   {13, false, false, false}, {-1, false, false, false},
        {44, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.audioPlayer, FileFormatIn(kFileFormatsAudioPlayerMask, c.format));
        EXPECT_EQ(c.audioRecorder, FileFormatIn(kFileFormatsAudioRecorderMask, c.format));
        EXPECT_EQ(c.video, FileFormatIn(kFileFormatsVideoMask, c.format));
    }
}

TEST(MediaFileDefines, CreateFileXRefusesUnknownTypes)
{
    EXPECT_EQ(nullptr, GenericVideoFile::CreateFileX(static_cast<GenericFileType>(2)));
    EXPECT_EQ(nullptr, GenericVideoFile::CreateFileX(static_cast<GenericFileType>(-1)));
}

TEST(MediaFileDefines, OpenXRefusesUnknownModeAndMissingFile)
{
    EXPECT_EQ(nullptr, GenericVideoFile::OpenX("/nonexistent-dir/x.avi", kFileOpenRead));
    EXPECT_EQ(nullptr, GenericVideoFile::OpenX("/tmp/x.avi", static_cast<FileOpenMode>(3)));
}

TEST(MediaFileDefines, OversizedPayloadStoresNothing)
{
    // Static storage keeps the two large buffers off the stack.
    static EncodedAudioData data;
    static uint8_t big[EncodedAudioData::kMaxPayloadSize + 1];
    EXPECT_TRUE(data.SetPayload(big, EncodedAudioData::kMaxPayloadSize));
    EXPECT_EQ(EncodedAudioData::kMaxPayloadSize, data.payloadSize);
    EXPECT_FALSE(data.SetPayload(big, sizeof big));
    // The first call left the size at the maximum. The refused one must reset it to 0, or a caller
    // that ignores the result would send the old payload again.
    EXPECT_EQ(0, data.payloadSize);
}

void Recorded(int, int, const char*) {}

TEST(MediaFileDefines, ExceptionCallbackIsReplacedAndRemoved)
{
    GenericVideoFile::RegisterExceptionEventCallback(&Recorded);
    EXPECT_EQ(&Recorded, GenericVideoFile::excetion_callback_.load());
    // The callback is shared by the whole process, so it is removed here and does not reach into
    // later tests.
    GenericVideoFile::RegisterExceptionEventCallback(nullptr);
    EXPECT_EQ(nullptr, GenericVideoFile::excetion_callback_.load());
}

} // namespace
} // namespace ruvedor
