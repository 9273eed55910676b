// wexo:sanitize
// The media file module: starts refused by their arguments, a sox-made WAV
// played block for block with its notifications, recordings that sox reads
// back with the durations counted per codec, a size limit ending a recording
// once, and container recordings (video only, split) that ffprobe reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/media_file/interface/media_file.h"
#include "modules/utility/interface/video_coder.h"
#include "tests/modules/media_file/mp4_test_support.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace media_file_test {

namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::TempDir;
namespace mp4t = wexo::test::mp4;

// Ties the module's lifetime to a scope, so a test that leaves early through ASSERT still destroys
// it. Do not copy it: both copies would destroy the same module.
struct MediaFilePtr {
    MediaFile* f = MediaFile::CreateMediaFile(7);
    ~MediaFilePtr() { MediaFile::DestroyMediaFile(f); }
    MediaFile* operator->() { return f; }
};

// Writes each callback down as a line of text, so a test can check kinds, values, order and number
// of events with one comparison.
struct Events : FileCallback {
    std::vector<std::string> log;
    int splitNames = 0;
    std::string dir;
    void PlayNotification(int32_t, const char*, uint32_t ms) override
    {
        log.push_back("notify " + std::to_string(ms));
    }
    void RecordNotification(int32_t, const char*, uint32_t ms) override
    {
        log.push_back("record-notify " + std::to_string(ms));
    }
    void PlayFileBegin(int32_t, const char*) override { log.push_back("begin"); }
    void PlayFileEnded(int32_t, const char*, int32_t status) override
    {
        log.push_back("ended " + std::to_string(status));
    }
    void RecordFileEnded(int32_t, const char*, int32_t status) override
    {
        log.push_back("record-ended " + std::to_string(status));
    }
    void RecordSplitFile(int32_t, int32_t index, const char*, const char* closed,
                         char* next) override
    {
        // The callback has two uses. With closed null the module asks for the name of the next
        // file, which is written into next within kSplitFileNameRoom bytes; otherwise it reports a
        // finished file. Only the report goes into the log, while requests are counted in
        // splitNames. dir has to be set before the first split.
        if (closed == nullptr) {
            std::snprintf(next, kSplitFileNameRoom, "%s/part%d.mp4", dir.c_str(), index);
            ++splitNames;
        } else {
            log.push_back("split " + std::to_string(index));
        }
    }
};

CodecInst Codec(const char* name, int freq, int pacsize, int pltype = -1)
{
    CodecInst c{};
    c.pltype = pltype;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.channels = 1;
    // Bits per second for 16-bit mono: 16000 Hz gives 256000.
    c.rate = freq * 16;
    return c;
}

std::string SoxWav(const TempDir& dir, int seconds = 1)
{
    const std::string path = dir.file("tone.wav");
    // One second at 16000 Hz with 2 bytes per sample makes 32000 bytes of audio, which the
    // playback test counts on. The file name is fixed, so a second call in the same directory
    // replaces the file.
    EXPECT_EQ(0, runOracle("sox -n -r 16000 -b 16 -c 1 " + path + " synth " +
                           std::to_string(seconds) + " sine 440 vol 0.5").exitCode);
    return path;
}

TEST(MediaFilePlay, StartsRefusedByTheirArguments)
{
    TempDir dir;
    const std::string wav = SoxWav(dir);
    const CodecInst l16 = Codec("L16", 16000, 160);
    struct Case {
        const char* what;
        const char* name;
        uint32_t notification;
        bool loop;
        int format;
        const CodecInst* codec;
        uint32_t start, stop;
    } cases[] = {
        {"no name", "", 0, false, kFormatWav, nullptr, 0, 0},
        {"null name", nullptr, 0, false, kFormatWav, nullptr, 0, 0},
        {"raw PCM needs a codec", wav.c_str(), 0, false, kFormatPcm16kHz, nullptr, 0, 0},
        {"under 20 ms", wav.c_str(), 0, false, kFormatWav, nullptr, 100, 110},
        {"stop not after start", wav.c_str(), 0, false, kFormatWav, nullptr, 100, 100},
        {"notification past the stop", wav.c_str(), 500, false, kFormatWav, nullptr, 100, 300},
        {"format 6", wav.c_str(), 0, false, 6, &l16, 0, 0},
        {"format 0", wav.c_str(), 0, false, 0, &l16, 0, 0},
        {"format 13", wav.c_str(), 0, false, 13, &l16, 0, 0},
        {"missing file", "/nonexistent/x.wav", 0, false, kFormatWav, nullptr, 0, 0},
        {"not a WAV file", "/etc/hostname", 0, false, kFormatWav, nullptr, 0, 0},
        {"11 kHz raw PCM", wav.c_str(), 0, false, kFormatPcm16kHz, nullptr, 0, 0},
    };
    CodecInst pcm11 = Codec("L16", 11025, 110);
    // Fills in the codec of the last row, "11 kHz raw PCM". The index is tied to the order of the
    // table, so a row added above it means changing this number.
    cases[11].codec = &pcm11;
    for (const Case& c : cases) {
        // A fresh module for each row keeps a start that wrongly succeeded from making the
        // following rows fail with "already playing".
        MediaFilePtr f;
        EXPECT_EQ(-1, f->StartPlayingAudioFile(c.name, c.notification, c.loop,
                                               FileFormats(c.format), c.codec, c.start, c.stop))
            << c.what;
        EXPECT_FALSE(f->IsPlaying()) << c.what;
    }
    MediaFilePtr f;
    // Stop 0 means no stop; a notification may then be anything.
    EXPECT_EQ(0, f->StartPlayingAudioFile(wav.c_str(), 5000, false, kFormatWav, nullptr, 100, 0));
    // Refused because the start before it is still playing, although the arguments are valid.
    EXPECT_EQ(-1, f->StartPlayingAudioFile(wav.c_str(), 0, false, kFormatWav, nullptr, 0, 0));
    EXPECT_EQ(0, f->StopPlaying());
    EXPECT_EQ(-1, f->StopPlaying());
    // Set to 1 beforehand so that the check for 0 shows the failing call cleared it.
    uint32_t position = 1;
    EXPECT_EQ(-1, f->PlayoutPositionMs(position));
    EXPECT_EQ(0u, position);
}

TEST(MediaFilePlay, WavBlocksEqualSoxSamplesWithNotificationAndEnd)
{
    TempDir dir;
    const std::string wav = SoxWav(dir);
    // sox strips the header, which leaves the bare samples as the reference for what playback must
    // deliver.
    const std::string raw = runOracle("sox " + wav + " -t raw -").out;
    ASSERT_EQ(32000u, raw.size());
    Events events;
    MediaFilePtr f;
    f->SetModuleFileCallback(&events);
    ASSERT_EQ(0, f->StartPlayingAudioFile(wav.c_str(), 500, false, kFormatWav));
    CodecInst codec{};
    ASSERT_EQ(0, f->codec_info(codec));
    EXPECT_STREQ("L16", codec.plname);
    EXPECT_EQ(16000, codec.plfreq);
    EXPECT_FALSE(f->IsStereo());
    std::string got;
    int8_t buf[640];
    // 32000 bytes in blocks of 320 take 100 calls. The bound of 200 ends the test if the module
    // never stops playing.
    for (int block = 0; block < 200 && f->IsPlaying(); ++block) {
        uint32_t length = sizeof buf, samples = 0;
        ASSERT_EQ(0, f->PlayoutAudioData(buf, length, samples));
        got.append(reinterpret_cast<char*>(buf), length);
        // 16000 bytes are 8000 samples, or 500 ms at 16 kHz, reached after 50 blocks of 10 ms.
        if (length == 320 && got.size() == 16000) {
            uint32_t position = 0;
            ASSERT_EQ(0, f->PlayoutPositionMs(position));
            EXPECT_EQ(500u, position);
        }
    }
    EXPECT_EQ(raw, got);
    EXPECT_FALSE(f->IsPlaying());
    // The order matters as much as the content, and each event comes once. Audio playback ends by
    // itself at the end of the file, without a StopPlaying call.
    EXPECT_EQ((std::vector<std::string>{"begin", "notify 500", "ended 0"}), events.log);
    uint32_t length = sizeof buf, samples = 0;
    EXPECT_EQ(-1, f->PlayoutAudioData(buf, length, samples));
    EXPECT_EQ(0u, length);
    uint32_t duration = 0;
    EXPECT_EQ(0, f->FileDurationMs(wav.c_str(), duration, kFormatWav, 16000));
    EXPECT_EQ(1000u, duration);
    // The same file is refused when asked for at 44100 Hz, so the frequency argument has to be one
    // the module supports.
    EXPECT_EQ(-1, f->FileDurationMs(wav.c_str(), duration, kFormatWav, 44100));
}

TEST(MediaFileRecord, DurationsPerCodecAndFilesSoxReads)
{
    TempDir dir;
    struct Case {
        const char* file;
        int format;
        CodecInst codec;
        size_t blockBytes;
        uint32_t msPerBlock;
        const char* soxType;  // how sox reads the result
    } cases[] = {
        {"l16.wav", kFormatWav, Codec("L16", 16000, 160), 320, 10, ""},
        {"pcmu.wav", kFormatWav, Codec("PCMU", 8000, 160, 0), 80, 20, ""},
        {"raw.pcm", kFormatPcm16kHz, Codec("L16", 16000, 160), 320, 10,
         "-t raw -r 16000 -e signed -b 16 -c 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        Events events;
        MediaFilePtr f;
        f->SetModuleFileCallback(&events);
        ASSERT_EQ(0, f->StartRecordingAudioFile(path.c_str(), FileFormats(c.format), c.codec, 300));
        EXPECT_TRUE(f->IsRecording());
        EncodedAudioData block{};
        std::string samples(c.blockBytes, '\0');
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = char(i * 7);
        block.SetPayload(reinterpret_cast<const uint8_t*>(samples.data()), samples.size());
        block.frameDurationMs = uint16_t(c.msPerBlock);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(0, f->IncomingAudioData(block));
        uint32_t duration = 0;
        ASSERT_EQ(0, f->RecordDurationMs(duration));
        EXPECT_EQ(50 * c.msPerBlock, duration);
        ASSERT_EQ(0, f->StopRecording());
        EXPECT_EQ(-1, f->StopRecording());
        EXPECT_EQ(-1, f->RecordDurationMs(duration));
        // The blocks go on well past 300 ms, yet the notification arrives once. StopRecording adds
        // no event of its own.
        EXPECT_EQ((std::vector<std::string>{"record-notify 300"}), events.log);
        const std::string check = dir.file("check.wav");
        ASSERT_EQ(0, runOracle(std::string("sox ") + c.soxType + path + " " + check).exitCode);
        const auto soxi = runOracle("soxi -s " + check);
        // soxi counts samples; the raw file's length divided by 2.
        const size_t bytesPerSample = c.codec.plname[0] == 'P' ? 1 : 2;
        EXPECT_EQ(std::to_string(50 * c.blockBytes / bytesPerSample) + "\n", soxi.out);
    }
}

TEST(MediaFileRecord, SizeLimitEndsTheRecordingOnce)
{
    TempDir dir;
    const std::string path = dir.file("limited.pcm");
    Events events;
    MediaFilePtr f;
    f->SetModuleFileCallback(&events);
    // The 0 turns the notification off and 1000 is the size limit in bytes.
    ASSERT_EQ(0, f->StartRecordingAudioFile(path.c_str(), kFormatPcm16kHz,
                                            Codec("L16", 16000, 160), 0, 1000));
    EncodedAudioData block{};
    std::string samples(320, '\1');
    block.SetPayload(reinterpret_cast<const uint8_t*>(samples.data()), samples.size());
    block.frameDurationMs = 10;
    EXPECT_EQ(0, f->IncomingAudioData(block));
    EXPECT_EQ(0, f->IncomingAudioData(block));
    EXPECT_EQ(0, f->IncomingAudioData(block));
    // Three blocks make 960 bytes and a fourth would make 1280. The block is refused as a whole,
    // so the file stays at 960 instead of being filled up to the limit.
    EXPECT_EQ(-1, f->IncomingAudioData(block));  // would pass 1000 bytes
    EXPECT_FALSE(f->IsRecording());
    EXPECT_EQ(-1, f->IncomingAudioData(block));
    // A further block was offered after the failure, and the log still holds a single event.
    EXPECT_EQ((std::vector<std::string>{"record-ended -21404"}), events.log);
    // The observer was removed with the failure.
    EXPECT_EQ(nullptr, f->ModuleFileCallback());
    EXPECT_EQ(960u, readFile(path).size());
    EncodedAudioData empty{};
    empty.frameDurationMs = 10;
    EXPECT_EQ(-1, f->IncomingAudioData(empty));
}

// Builds a frame on the heap that the caller has to own. The payload is a copy, so the shared clip
// stays untouched. Timestamps step by 3000 per frame, so frame 2 carries 6000.
EncodedVideoData* Frame(const mp4t::AccessUnit& au, size_t index)
{
    EncodedVideoData* frame = new EncodedVideoData();
    frame->payload = new uint8_t[au.bytes.size()];
    std::memcpy(frame->payload, au.bytes.data(), au.bytes.size());
    frame->payloadSize = frame->bufferSize = uint32_t(au.bytes.size());
    frame->timeStamp = uint32_t(index * 3000);
    frame->frameType = au.key ? kVideoFrameKey : kVideoFrameDelta;
    return frame;
}

TEST(MediaFileRecord, VideoOnlyMp4SplitsIntoFilesFfprobeReads)
{
    TempDir dir;
    const mp4t::Clip& clip = mp4t::clip();
    Events events;
    events.dir = dir.file("");
    MediaFilePtr f;
    f->SetModuleFileCallback(&events);
    VideoCodec video = mp4t::H264();
    std::snprintf(video.payloadName, sizeof video.payloadName, "H264");
    const std::string first = dir.file("rec.mp4");
    // There is nothing to split before a recording has started.
    EXPECT_EQ(-1, f->SplitRecordingFile());
    // The final true asks for video only, which is why an empty audio codec is accepted.
    ASSERT_EQ(0, f->StartRecordingVideoFile(first.c_str(), kFormatMp4, CodecInst{}, video, true));
    EXPECT_STREQ(first.c_str(), f->Filename());
    for (size_t i = 0; i < 60; ++i) {
        // The split comes before frame 30 is handed in, so the first file gets frames 0 to 29 and
        // the second gets 30 to 59.
        if (i == 30) {
            ASSERT_EQ(0, f->SplitRecordingFile());
        }
        std::unique_ptr<EncodedVideoData> frame(Frame(clip.video[i], i));
        ASSERT_EQ(0, f->IncomingAVIVideoData(*frame));
    }
    uint32_t duration = 1;
    ASSERT_EQ(0, f->RecordDurationMs(duration));
    EXPECT_EQ(0u, duration);  // video adds no recorded duration
    ASSERT_EQ(0, f->StopRecording());
    // One split leads to one request for a name and one report of the closed file. The last file
    // is closed by StopRecording and is not reported as a split.
    EXPECT_EQ(1, events.splitNames);
    EXPECT_EQ((std::vector<std::string>{"split 1"}), events.log);
    for (const std::string& path : {first, dir.file("part1.mp4")}) {
        const std::string v = mp4t::probe(path, "v:0");
        EXPECT_EQ("h264", mp4t::field(v, "codec_name")) << path;
        EXPECT_EQ("30", mp4t::field(v, "nb_read_packets")) << path;
    }

    // Played back: frames until the end, which reports and keeps playing.
    MediaFilePtr player;
    Events played;
    player->SetModuleFileCallback(&played);
    ASSERT_EQ(0, player->StartPlayingVideoFile(first.c_str(), false, true, kFormatMp4));
    VideoCodec got{};
    uint32_t keyInterval = 0, frames = 0;
    ASSERT_EQ(0, player->VideoCodecInst(got, keyInterval, frames));
    EXPECT_EQ(30u, frames);
    int32_t fileMs = 0;
    EXPECT_EQ(0, player->GvfFileDurationMs(fileMs));
    EXPECT_GT(fileMs, 0);
    std::vector<int8_t> buf(1 << 18);
    for (size_t i = 0; i < 30; ++i) {
        // length goes in as the room in the buffer and comes back as the frame size, so it is set
        // anew for each frame.
        uint32_t length = uint32_t(buf.size());
        int32_t frameMs = 0;
        ASSERT_EQ(0, player->PlayoutAVIVideoData(buf.data(), length, frameMs));
        ASSERT_EQ(clip.video[i].bytes.size(), length);
        EXPECT_EQ(0, std::memcmp(clip.video[i].bytes.data(), buf.data(), length));
    }
    uint32_t length = uint32_t(buf.size());
    int32_t frameMs = 0;
    // The end of a video is no error: the call returns 0 with a length of 0. Unlike audio
    // playback, the module stays in the playing state until StopPlaying is called, so a caller has
    // to watch the length or the callback.
    EXPECT_EQ(0, player->PlayoutAVIVideoData(buf.data(), length, frameMs));
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ((std::vector<std::string>{"begin", "ended 0"}), played.log);
    EXPECT_EQ(0, player->StopPlaying());
    int32_t frameIndex = 0;
    // Seeking needs an open video, and playback has just been stopped.
    EXPECT_EQ(-1, player->SeekAvi(0, frameIndex));
}

TEST(MediaFileModule, ProcessIsNotUsedAndRecordingExcludesPlaying)
{
    TempDir dir;
    MediaFilePtr f;
    EXPECT_EQ(-1, f->TimeUntilNextProcess());
    EXPECT_EQ(-1, f->Process());
    EXPECT_EQ(0, f->ChangeUniqueId(9));
    CodecInst codec{};
    // With neither playing nor recording active there is no codec to report. The same call
    // succeeds below, once a recording runs.
    EXPECT_EQ(-1, f->codec_info(codec));
    const std::string path = dir.file("a.wav");
    ASSERT_EQ(0, f->StartRecordingAudioFile(path.c_str(), kFormatWav, Codec("L16", 16000, 160)));
    // One module does one thing at a time: while it records, it refuses to play and refuses a
    // second recording, even to another file.
    EXPECT_EQ(-1, f->StartPlayingAudioFile(SoxWav(dir).c_str(), 0, false, kFormatWav));
    EXPECT_EQ(-1, f->StartRecordingAudioFile(dir.file("b.wav").c_str(), kFormatWav,
                                             Codec("L16", 16000, 160)));
    EXPECT_EQ(-1, f->StartRecordingAudioFile(dir.file("c.x").c_str(), FileFormats(6),
                                             Codec("L16", 16000, 160)));
    // The refused starts must leave the running recording as it was, so the codec is still the one
    // given at its start.
    ASSERT_EQ(0, f->codec_info(codec));
    EXPECT_STREQ("L16", codec.plname);
    EXPECT_EQ(0, f->PauseRecording(true));
    // Stopping works while the recording is paused.
    EXPECT_EQ(0, f->StopRecording());
    // An empty recording is still a WAV file sox opens.
    EXPECT_EQ("0\n", runOracle("soxi -s " + path).out);
}

} // namespace

}  // namespace media_file_test
} // namespace ruvedor
