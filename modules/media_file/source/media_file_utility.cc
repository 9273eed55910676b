/*
 * Reads and writes audio as WAV, raw PCM, AMR, Opus, ADTS AAC and length-prefixed pre-encoded
 * frames over InStream and OutStream. An Init method handles the start of the file, sets codec_
 * and codecId_ and raises reading_ or writing_; the matching Read or Write method then moves one
 * block per call. Start, stop, position and block size are members shared by the formats, so
 * starting a new read replaces the state of the previous one. Playback loops: at the end of the
 * data a reader tries to rewind and set itself up again. A WAV recording needs UpdateWavHeader at
 * the end, because its first header holds a length of zero.
 */
#include "modules/media_file/source/media_file_utility.h"
#include "modules/media_file/source/byte_fields.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/media_file/source/rtmp_stream.h"
#include "modules/media_file/source/wav_codec.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Payload bytes of an AMR-NB storage frame by mode (0-8, 15 = no data).
int AmrPayloadBytes(int mode)
{
    // The counts leave out the one-byte frame header. A header byte of 0x3C gives mode (0x3C >> 3)
    // & 0xF = 7, so 31 payload bytes follow and the whole frame takes 32.
    static const int kBytes[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
    if (mode >= 0 && mode <= 8)
        return kBytes[mode];
    if (mode == 15)
        return 0;
    // Modes 9 to 14 have no known length, so the next frame could not be found. Callers must test
    // for a negative result before using it as a size.
    return -1;
}





// Succeeds only if the full length arrives in a single Read; a short read counts as failure even
// though part of buf may have been filled. A length of 0 succeeds without touching the stream,
// which lets frames with an empty payload pass.
bool ReadExact(InStream& stream, void* buf, uint32_t length)
{
    return length == 0 || stream.Read(buf, static_cast<int>(length)) == static_cast<int>(length);
}

// Reads and drops length bytes.
bool Skip(InStream& stream, uint64_t length)
{
    // Data is read and thrown away, so skipping needs nothing from the stream beyond Read. The
    // length is 64 bits wide because a padded WAV chunk can reach 4294967296 bytes, one more than
    // uint32_t holds.
    uint8_t scratch[512];
    while (length > 0) {
        const uint32_t n = length < sizeof scratch ? uint32_t(length) : uint32_t(sizeof scratch);
        if (!ReadExact(stream, scratch, n))
            return false;
        length -= n;
    }
    return true;
}

// Checks the first 8 sync bits, the 4 sync bits at the top of h[1], and that the top two bits of
// h[2] are 01, the profile field. The range 0x40 to 0x7F leaves the sampling index in the lower
// bits free; InitAACReading judges that separately.
bool ValidAdtsHeader(const uint8_t* h)
{
    return h[0] == 0xFF && h[1] >= 0xF0 && h[2] >= 0x40 && h[2] <= 0x7F;
}

// Joins the 13-bit length that is spread over three bytes: 2 bits, 8 bits, then 3 bits. With h[3]
// & 3 = 0, h[4] = 0x20 and h[5] = 0x60 the result is 256 + 3 = 259. The length includes the ADTS
// header, so callers must reject values below kAdtsHeaderSize before subtracting it.
uint32_t AdtsFrameLength(const uint8_t* h)
{
    return uint32_t(h[3] & 3) << 11 | uint32_t(h[4]) << 3 | uint32_t(h[5]) >> 5;
}

} // namespace

ModuleFileUtility::ModuleFileUtility(int32_t id) : id_(id)
{
    codec_.pltype = -1;
    Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::ModuleFileUtility()");
}

ModuleFileUtility::~ModuleFileUtility()
{
    delete audioReader_;
    delete videoReader_;
    delete writer_;  // finishes a recording
    // Null is swapped in before the delete, so a later load of rtmp_ yields null and not the
    // deleted object.
    delete rtmp_.exchange(nullptr);
    Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::~ModuleFileUtility()");
}

void ModuleFileUtility::SetCodec(int32_t pltype, const char* name, int32_t freq, int32_t pacsize,
                                 int32_t channels, int32_t rate, MediaFileUtility_CodecType type)
{
    codec_.pltype = pltype;
    // snprintf cuts an overlong name to the size of plname and still ends it with a zero byte.
    std::snprintf(codec_.plname, sizeof codec_.plname, "%s", name);
    codec_.plfreq = freq;
    codec_.pacsize = pacsize;
    codec_.channels = channels;
    codec_.rate = rate;
    codecId_ = type;
}

// ---------------------------------------------------------------------------
// WAV

int32_t ModuleFileUtility::ReadWavHeader(InStream& wav)
{
    // Cleared first, so that a file without a "fmt " chunk cannot pass the checks below with
    // values left from an earlier file.
    wavFormat_ = WavFormat{};
    dataSize_ = 0;
    uint8_t riff[12];
    if (wav.Read(riff, 12) != 12) {
        Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (too short)");
        return -1;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have RIFF)");
        return -1;
    }
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have WAVE)");
        return -1;
    }
    uint8_t chunk[8];
    // The loop also ends when no full chunk header is left. dataSize_ is then still 0. A "fmt "
    // chunk placed after "data" is not seen, because the walk stops at "data".
    while (wav.Read(chunk, 8) == 8) {
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataSize_ = size;
            break;
        }
        // Chunks are padded to an even length.
        const uint64_t padded = uint64_t(size) + (size & 1);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            // The chunk may be longer than the 16 bytes used here; the rest is skipped with its
            // padding. A size of 25 is padded to 26, so 10 bytes are dropped. The test size < 16
            // must come first, or padded - 16 would wrap around to a huge count.
            if (size < 16 || !ReadExact(wav, fmt, 16) || !Skip(wav, padded - 16)) {
                Trace::Add(kTraceError, kTraceFile, id_,
                           "File corrupted, reached EOF (reading fmt)");
                return -1;
            }
            wavFormat_.formatTag = Le16(fmt);
            wavFormat_.channels = Le16(fmt + 2);
            wavFormat_.samplesPerSec = Le32(fmt + 4);
            wavFormat_.avgBytesPerSec = Le32(fmt + 8);
            wavFormat_.blockAlign = Le16(fmt + 12);
            wavFormat_.bitsPerSample = Le16(fmt + 14);
        } else if (!Skip(wav, padded)) {
            Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading other)");
            return -1;
        }
    }
    // 1 is linear PCM, 6 is A-law and 7 is mu-law.
    if (wavFormat_.formatTag != 1 && wavFormat_.formatTag != 6 && wavFormat_.formatTag != 7) {
        Trace::Add(kTraceError, kTraceFile, id_, "Coding formatTag value=%d not supported!",
                   wavFormat_.formatTag);
        return -1;
    }
    if (wavFormat_.channels < 1 || wavFormat_.channels > 2) {
        Trace::Add(kTraceError, kTraceFile, id_, "nChannels value=%d not supported!",
                   wavFormat_.channels);
        return -1;
    }
    if (wavFormat_.bitsPerSample != 8 && wavFormat_.bitsPerSample != 16) {
        Trace::Add(kTraceError, kTraceFile, id_, "nBitsPerSample value=%d not supported!",
                   wavFormat_.bitsPerSample);
        return -1;
    }
    uint32_t samplesPer10ms = wavFormat_.samplesPerSec / 100;
    // For linear PCM these rates use a whole number of samples divisible by ten. Plain division
    // would give 441 for 44100, while 440 is used here; a 16-bit stereo block at that rate is then
    // 2 * 2 * 440 = 1760 bytes.
    if (wavFormat_.formatTag == 1) {
        if (wavFormat_.samplesPerSec == 11025)
            samplesPer10ms = 110;
        else if (wavFormat_.samplesPerSec == 22050)
            samplesPer10ms = 220;
        else if (wavFormat_.samplesPerSec == 44100)
            samplesPer10ms = 440;
    }
    readSizeBytes_ = wavFormat_.channels * (wavFormat_.bitsPerSample / 8u) * samplesPer10ms;
    return 0;
}

// Hands codec_ and codecId_ to CodecFromWavFormat together with the header values; a nonzero
// result makes InitWavReading fail.
int32_t ModuleFileUtility::InitWavCodec(uint32_t samplesPerSec, uint32_t channels,
                                        uint32_t bitsPerSample, uint32_t formatTag)
{
    return CodecFromWavFormat(id_, formatTag, samplesPerSec, channels, bitsPerSample,
                              kWavTagAacInContainer, codec_, codecId_);
}

// Also serves as the restart routine: ReadWavData and Reinitialise call it with the saved start
// and stop after rewinding. It expects the stream to stand at the RIFF header.
int32_t ModuleFileUtility::InitWavReading(InStream& wav, uint32_t start, uint32_t stop)
{
    startPointMs_ = start;
    stopPointMs_ = stop;
    // Lowered until the whole setup has worked, so a failure on the way leaves the object not
    // reading.
    reading_ = false;
    if (ReadWavHeader(wav) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV header!");
        return -1;
    }
    playoutPositionMs_ = 0;
    readPos_ = 0;
    // Blocks are read into tempData_ with this size, so it must not exceed kWorkBufferSize. A
    // sample rate below 100 gives zero samples per 10 ms and is refused here as well.
    if (readSizeBytes_ == 0 || readSizeBytes_ > kWorkBufferSize) {
        Trace::Add(kTraceError, kTraceFile, id_, "InitWavReading(), block of %u bytes refused",
                   readSizeBytes_);
        return -1;
    }
    // Moves to the start position in whole 10 ms blocks, so it is rounded up: a start of 25 skips
    // three blocks and leaves the position at 30. readPos_ moves along, because ReadWavData
    // compares it with dataSize_.
    while (start > 0 && playoutPositionMs_ < start) {
        if (wav.Read(tempData_, static_cast<int>(readSizeBytes_)) !=
            static_cast<int>(readSizeBytes_)) {
            Trace::Add(kTraceError, kTraceFile, id_, "InitWavReading(), EOF before start position");
            return -1;
        }
        readPos_ += readSizeBytes_;
        playoutPositionMs_ += 10;
    }
    if (InitWavCodec(wavFormat_.samplesPerSec, wavFormat_.channels, wavFormat_.bitsPerSample,
                     wavFormat_.formatTag) != 0)
        return -1;
    bytesPerSample_ = wavFormat_.bitsPerSample / 8u;
    // Recorded last, since Reinitialise uses it to choose which setup to repeat.
    readLayout_ = Layout::kWav;
    reading_ = true;
    return 0;
}

// Repeats the setup of the current layout from a stream that has just been rewound, using the
// saved start and stop. Pre-encoded files fall under default and fail here; ReadPreEncodedData
// does its own restart.
int32_t ModuleFileUtility::Reinitialise(InStream& stream)
{
    switch (readLayout_) {
    case Layout::kWav: return InitWavReading(stream, startPointMs_, stopPointMs_);
    // InitPCMReading needs a frequency as well, and the one stored in codec_ by the first setup is
    // passed back in.
    case Layout::kPcm:
        return InitPCMReading(stream, startPointMs_, stopPointMs_,
                              static_cast<uint32_t>(codec_.plfreq));
    case Layout::kCompressed: return InitCompressedReading(stream, startPointMs_, stopPointMs_);
    case Layout::kAac: return InitAACReading(stream, startPointMs_, stopPointMs_);
    default: return -1;
    }
}

// Called after a block has been delivered. A stop of 0 means no stop position. With a stop of 50
// and 10 ms blocks, the fifth block brings the position to 50 and the stream jumps back to the
// start position, ready for the next call. If the jump fails, the block just read still counts; it
// is the next call that finds reading_ lowered.
void ModuleFileUtility::AfterBlock(InStream& stream, uint32_t blockMs)
{
    playoutPositionMs_ += blockMs;
    if (stopPointMs_ > 0 && playoutPositionMs_ >= stopPointMs_) {
        if (stream.Rewind() == -1 || Reinitialise(stream) != 0)
            reading_ = false;
    }
}

// Fills buffer with one block and loops at the end of the data. Returns dataLength on success, 0
// when the data has run out and the stream cannot rewind, and -1 on failure, so callers must treat
// 0 and negative results separately.
int32_t ModuleFileUtility::ReadWavData(InStream& wav, uint8_t* buffer, uint32_t dataLength)
{
    if (buffer == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavData: output buffer NULL!");
        return -1;
    }
    // Measures against the data chunk and not the end of the file, so chunks behind the samples
    // are not played. With 1000 bytes of data and blocks of 160, six blocks use 960; the seventh
    // would need 1120, so the last 40 bytes are dropped and playback restarts.
    if (dataSize_ < readPos_ + dataLength) {
        // Less than a block left: start over, or end.
        if (wav.Rewind() == -1) {
            reading_ = false;
            return 0;
        }
        if (InitWavReading(wav, startPointMs_, stopPointMs_) == -1) {
            reading_ = false;
            return -1;
        }
    }
    int got = wav.Read(buffer, static_cast<int>(dataLength));
    // The file may hold less than its header promises. The block is then read again in full from
    // the start position, overwriting what the short read left in buffer.
    if (got != static_cast<int>(dataLength)) {
        if (wav.Rewind() == -1 || InitWavReading(wav, startPointMs_, stopPointMs_) == -1 ||
            wav.Read(buffer, static_cast<int>(dataLength)) != static_cast<int>(dataLength)) {
            reading_ = false;
            return -1;
        }
    }
    // Must come after a possible restart, because InitWavReading sets readPos_ back to the start
    // position.
    readPos_ += dataLength;
    AfterBlock(wav, 10);
    return static_cast<int32_t>(dataLength);
}

// Delivers one 10 ms block as a single channel. Stereo is mixed down and 8-bit linear PCM is
// widened to 16 bits; A-law and mu-law bytes are not widened. The result is the number of bytes
// placed in outData, which can differ from the block size in the file.
int32_t ModuleFileUtility::ReadWavDataAsMono(InStream& wav, uint8_t* outData,
                                             uint32_t bufferLength)
{
    const bool stereo = wavFormat_.channels == 2;
    const bool widen = wavFormat_.formatTag == 1 && bytesPerSample_ == 1;
    // Mixing halves the size and widening doubles it. An 8-bit stereo PCM block at 8000 Hz has 160
    // bytes, becomes 80 mono samples and needs 160 bytes again once widened.
    uint32_t needed = stereo ? readSizeBytes_ / 2 : readSizeBytes_;
    if (widen)
        needed *= 2;
    if (bufferLength < needed) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer is too short!");
        return -1;
    }
    if (outData == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer NULL!");
        return -1;
    }
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: no longer reading file.");
        return -1;
    }
    // Blocks that need conversion go through tempData_, because the raw stereo data can be larger
    // than the output the caller had to provide. Others are read straight into outData.
    uint8_t* target = (stereo || widen) ? tempData_ : outData;
    const int32_t got = ReadWavData(wav, target, readSizeBytes_);
    if (got == 0)
        return 0;
    if (got < 0) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "ReadWavDataAsMono: failed to read data from WAV file.");
        return -1;
    }
    uint32_t monoBytes = readSizeBytes_;
    if (stereo) {
        monoBytes = readSizeBytes_ / 2;
        // The mix is done in place. The write position is never ahead of the pair being read, so
        // going forward does not overwrite samples still needed.
        if (bytesPerSample_ == 1) {
            for (uint32_t i = 0; i < monoBytes; ++i)
                tempData_[i] = uint8_t((tempData_[2 * i] + tempData_[2 * i + 1] + 1) >> 1);
        } else {
            for (uint32_t i = 0; i < monoBytes / 2; ++i) {
                const int16_t l = int16_t(Le16(tempData_ + 4 * i));
                const int16_t r = int16_t(Le16(tempData_ + 4 * i + 2));
                // The sum is formed in int and cannot overflow: two samples of 32767 give 65535 >>
                // 1 = 32767. The added 1 rounds halves up, so 3 and 4 give 4.
                PutLe16(tempData_ + 2 * i, uint16_t(int16_t((l + r + 1) >> 1)));
            }
        }
    }
    // The silence level 128 maps to 0, the lowest value 0 to -32768 and the highest 255 to 32512.
    if (widen) {
        // Unsigned 8-bit samples become signed 16-bit ones; back to front
        // would also work in place, but the source is the work buffer.
        for (uint32_t i = 0; i < monoBytes; ++i)
            PutLe16(outData + 2 * i, uint16_t(int16_t((tempData_[i] - 128) * 256)));
        return static_cast<int32_t>(monoBytes * 2);
    }
    if (stereo)
        std::memcpy(outData, tempData_, monoBytes);
    return static_cast<int32_t>(monoBytes);
}

// Splits one interleaved block into two buffers without changing the sample format, so 8-bit data
// stays 8-bit. bufferLength applies to each of the two buffers, and the result counts the bytes of
// one channel.
int32_t ModuleFileUtility::ReadWavDataAsStereo(InStream& wav, uint8_t* left, uint8_t* right,
                                               uint32_t bufferLength)
{
    if (left == nullptr || right == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: an input buffer is NULL!");
        return -1;
    }
    if (wavFormat_.channels != 2) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "ReadWavDataAsStereo: WAV file does not contain stereo data!");
        return -1;
    }
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: no longer reading file.");
        return -1;
    }
    const uint32_t perChannel = readSizeBytes_ / 2;
    if (bufferLength < perChannel) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavData: Output buffers are too short!");
        return -1;
    }
    if (bytesPerSample_ != 1 && bytesPerSample_ != 2) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadWavStereoData: unsupported sample size %d!",
                   static_cast<int>(bytesPerSample_));
        return -1;
    }
    const int32_t got = ReadWavData(wav, tempData_, readSizeBytes_);
    // Passes on both the 0 for the end of the data and the -1 for a failure, leaving left and
    // right untouched.
    if (got <= 0)
        return got;
    const uint32_t step = bytesPerSample_;
    // The samples alternate left, right. With 2-byte samples, i = 1 copies bytes 4 and 5 of the
    // block to the left buffer and bytes 6 and 7 to the right one.
    for (uint32_t i = 0; i < perChannel / step; ++i) {
        std::memcpy(left + i * step, tempData_ + 2 * i * step, step);
        std::memcpy(right + i * step, tempData_ + (2 * i + 1) * step, step);
    }
    return static_cast<int32_t>(perChannel);
}

// Writes the fixed 44-byte header at the current stream position. InitWavWriting calls it with a
// length of 0, and UpdateWavHeader calls it again over the same 44 bytes once the length is known,
// so its size must not vary.
int32_t ModuleFileUtility::WriteWavHeader(OutStream& wav, uint32_t freq, uint32_t bytesPerSample,
                                          uint32_t channels, uint32_t format,
                                          uint32_t lengthInBytes)
{
    const uint32_t block = bytesPerSample * channels * (freq / 100);
    // Only whole 10 ms blocks are counted. For 16-bit mono at 8000 Hz a block is 160 bytes, so
    // 1000 bytes written are declared as 960. A rate below 100 makes the block 0 and is caught
    // before the modulo.
    const uint32_t dataSize = block == 0 ? 0 : lengthInBytes - lengthInBytes % block;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
    PutLe32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, uint16_t(format));
    PutLe16(h + 22, uint16_t(channels));
    PutLe32(h + 24, freq);
    PutLe32(h + 28, freq * bytesPerSample * channels);
    PutLe16(h + 32, uint16_t(bytesPerSample * channels));
    PutLe16(h + 34, uint16_t(bytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataSize);
    return wav.Write(h, sizeof h) ? 0 : -1;
}

namespace {

// The WAV description of a codec: bytes per sample, format tag and rate.
bool WavLayoutOf(const CodecInst& codec, uint32_t& bytesPerSample, uint32_t& tag,
                 uint32_t& freq)
{
    if (strcasecmp(codec.plname, "PCMU") == 0) {
        bytesPerSample = 1;
        tag = 7;
        freq = 8000;
    } else if (strcasecmp(codec.plname, "PCMA") == 0) {
        bytesPerSample = 1;
        tag = 6;
        freq = 8000;
    } else if (strcasecmp(codec.plname, "L16") == 0) {
        bytesPerSample = 2;
        tag = 1;
        freq = static_cast<uint32_t>(codec.plfreq);
    } else {
        return false;
    }
    return true;
}

} // namespace

int32_t ModuleFileUtility::InitWavWriting(OutStream& wav, const CodecInst& codec)
{
    // Stores the codec in codec_, which UpdateWavHeader later reads to rebuild the header.
    if (set_codec_info(codec) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "codecInst identifies unsupported codec!");
        return -1;
    }
    writing_ = false;
    uint32_t bytesPerSample, tag, freq;
    if (!WavLayoutOf(codec, bytesPerSample, tag, freq)) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "codecInst identifies unsupported codec for WAV file!");
        return -1;
    }
    // A channel count of 0 is taken as mono. UpdateWavHeader applies the same rule, and the two
    // must agree or the final header would contradict the first.
    const uint32_t channels = codec.channels == 0 ? 1 : static_cast<uint32_t>(codec.channels);
    if (WriteWavHeader(wav, freq, bytesPerSample, channels, tag, 0) != 0)
        return -1;
    // Counts sample bytes without the 44 header bytes, since UpdateWavHeader uses it as the data
    // length.
    bytesWritten_ = 0;
    writing_ = true;
    return 0;
}

// Common write path for WAV, PCM and compressed data. bytesWritten_ grows only after a successful
// write, so a failed block is not counted in the final WAV header.
int32_t ModuleFileUtility::WriteCounted(OutStream& out, const uint8_t* buffer, uint32_t length,
                                        const char* nullText)
{
    if (buffer == nullptr) {
        // The text goes through "%s" so that it is not itself taken as a format string.
        Trace::Add(kTraceError, kTraceFile, id_, "%s", nullText);
        return -1;
    }
    if (!out.Write(buffer, static_cast<int>(length)))
        return -1;
    bytesWritten_ += length;
    return static_cast<int32_t>(length);
}

int32_t ModuleFileUtility::WriteWavData(OutStream& out, const uint8_t* buffer, uint32_t length)
{
    return WriteCounted(out, buffer, length, "WriteWavData: input buffer NULL!");
}

// Goes back to the start and writes the header again with the real length. The stream is left just
// behind the header, so no further samples may be appended afterwards.
int32_t ModuleFileUtility::UpdateWavHeader(OutStream& wav)
{
    if (wav.Rewind() == -1)
        return -1;
    uint32_t bytesPerSample, tag, freq;
    // Codecs without a WAV description have no header to correct, which is not an error; the
    // stream has been rewound all the same.
    if (!WavLayoutOf(codec_, bytesPerSample, tag, freq))
        return 0;
    const uint32_t channels = codec_.channels == 0 ? 1 : static_cast<uint32_t>(codec_.channels);
    return WriteWavHeader(wav, freq, bytesPerSample, channels, tag, bytesWritten_);
}

// ---------------------------------------------------------------------------
// Raw PCM

int32_t ModuleFileUtility::InitPCMReading(InStream& pcm, uint32_t start, uint32_t stop,
                                          uint32_t freq)
{
    startPointMs_ = start;
    stopPointMs_ = stop;
    playoutPositionMs_ = 0;
    reading_ = false;
    switch (freq) {
    case 8000:
        SetCodec(-1, "L16", 8000, 160, 1, 8000, kCodecL16_8kHz);
        readSizeBytes_ = 160;
        break;
    case 16000:
        SetCodec(-1, "L16", 16000, 320, 1, 16000, kCodecL16_16kHz);
        readSizeBytes_ = 320;
        break;
    case 32000:
        SetCodec(-1, "L16", 32000, 320, 1, 32000, kCodecL16_32kHz);
        readSizeBytes_ = 640;
        break;
    case 48000:
        SetCodec(-1, "L16", 48000, 480, 1, 48000, kCodecL16_48kHz);
        readSizeBytes_ = 960;
        break;
    default:
        // For other rates the frequency already in codec_ is used: dividing by 50 is the same as
        // 10 ms times 2 bytes, so 24000 gives 480. codec_ and codecId_ keep their values. The size
        // check also keeps the skip loop below within tempData_.
        readSizeBytes_ = codec_.plfreq > 0 ? static_cast<uint32_t>(codec_.plfreq) / 50 : 0;
        if (readSizeBytes_ == 0 || readSizeBytes_ > kWorkBufferSize) {
            Trace::Add(kTraceError, kTraceFile, id_, "InitPCMReading: frequency %u refused", freq);
            return -1;
        }
        break;
    }
    while (start > 0 && playoutPositionMs_ < start) {
        if (!ReadExact(pcm, tempData_, readSizeBytes_))
            return -1;
        playoutPositionMs_ += 10;
    }
    readLayout_ = Layout::kPcm;
    reading_ = true;
    return 0;
}

int32_t ModuleFileUtility::ReadPCMData(InStream& pcm, uint8_t* outData, uint32_t bufferLength)
{
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: no longer reading file.");
        return -1;
    }
    if (outData == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
        return -1;
    }
    if (bufferLength < readSizeBytes_) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "ReadPCMData: buffer not long enough for a 10ms frame.");
        return -1;
    }
    // A negative result is treated as zero bytes read, so that got can serve as an offset into
    // outData below.
    int got = pcm.Read(outData, static_cast<int>(readSizeBytes_));
    if (got < 0)
        got = 0;
    if (got < static_cast<int>(readSizeBytes_)) {
        if (pcm.Rewind() == -1) {
            reading_ = false;
            Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: end of file");
            return -1;
        }
        // Joins the end of the file to its start so the loop has no gap: if 100 of 160 bytes were
        // left, the other 60 come from the start position. The next blocks then continue from
        // there.
        const uint32_t rest = readSizeBytes_ - static_cast<uint32_t>(got);
        if (InitPCMReading(pcm, startPointMs_, stopPointMs_,
                           static_cast<uint32_t>(codec_.plfreq)) != 0 ||
            !ReadExact(pcm, outData + got, rest)) {
            reading_ = false;
            Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: Failed to rewind audio file.");
            return -1;
        }
    }
    // A restart above has set the position back to the start, so this adds the current block to
    // the new pass.
    AfterBlock(pcm, 10);
    return static_cast<int32_t>(readSizeBytes_);
}

// No header is written, so the stream is not used. The rates here are in bits per second, for
// example 8000 * 16 = 128000.
int32_t ModuleFileUtility::InitPCMWriting(OutStream& /*out*/, uint32_t freq)
{
    switch (freq) {
    case 8000: SetCodec(-1, "L16", 8000, 160, 1, 128000, kCodecL16_8kHz); break;
    case 16000: SetCodec(-1, "L16", 16000, 320, 1, 256000, kCodecL16_16kHz); break;
    case 32000: SetCodec(-1, "L16", 32000, 320, 1, 512000, kCodecL16_32kHz); break;
    default:
        // Another frequency passes only if an earlier setup left one of these three codecs in
        // codecId_; codec_ then stays as it is.
        if (codecId_ != kCodecL16_8kHz && codecId_ != kCodecL16_16kHz &&
            codecId_ != kCodecL16_32kHz) {
            Trace::Add(kTraceError, kTraceFile, id_, "CodecInst is not 8KHz PCM or 16KHz PCM!");
            return -1;
        }
        break;
    }
    bytesWritten_ = 0;
    writing_ = true;
    return 0;
}

int32_t ModuleFileUtility::WritePCMData(OutStream& out, const uint8_t* buffer, uint32_t length)
{
    return WriteCounted(out, buffer, length, "buffer NULL");
}

// ---------------------------------------------------------------------------
// AMR and Opus storage files

int32_t ModuleFileUtility::InitCompressedReading(InStream& in, uint32_t start, uint32_t stop)
{
    startPointMs_ = start;
    stopPointMs_ = stop;
    playoutPositionMs_ = 0;
    reading_ = false;
    codecId_ = kCodecNone;
    char line[64];
    uint32_t n = 0;
    for (;;) {
        // At most 63 characters are read, which keeps the write inside line when the input has no
        // newline.
        if (n > 62 || in.Read(line + n, 1) != 1)
            return -1;
        if (line[n++] == '\n')
            break;
    }
    if (n == 6 && std::memcmp(line, "#!AMR\n", 6) == 0) {
        SetCodec(112, "amr", 8000, 160, 1, 12200, kCodecAmr);
        while (start > 0 && playoutPositionMs_ <= start) {
            uint8_t header;
            if (in.Read(&header, 1) != 1)
                return -1;
            // The mode sits in bits 3 to 6 of the frame header. An unknown mode ends the setup,
            // because the next frame could not be found.
            const int bytes = AmrPayloadBytes((header >> 3) & 0xF);
            if (bytes < 0 || !Skip(in, static_cast<uint32_t>(bytes)))
                return -1;
            playoutPositionMs_ += 20;
        }
    } else if (n == 7 && std::memcmp(line, "#!opus\n", 7) == 0) {
        SetCodec(116, "opus", 16000, 320, 1, 20000, kCodecOpus);
        bool first = true;
        uint32_t previous = 0;
        while (start > 0 && playoutPositionMs_ <= start) {
            uint8_t record[6];
            if (!ReadExact(in, record, 6))
                return -1;
            // A record starts with a 2-byte big-endian length and a 4-byte stamp. The length
            // covers the stamp and the payload, so 64 means 60 payload bytes, and a value below 4
            // is invalid.
            const uint32_t length = uint32_t(record[0]) << 8 | record[1];
            const uint32_t stamp = uint32_t(record[2]) << 24 | uint32_t(record[3]) << 16 |
                                   uint32_t(record[4]) << 8 | record[5];
            if (length < 4 || !Skip(in, length - 4))
                return -1;
            // Time is taken from the difference between stamps, which run at 48 per millisecond: a
            // step of 960 adds 20 ms. The first record has nothing to compare with and only sets
            // the base.
            if (!first)
                playoutPositionMs_ += (stamp - previous) / 48;
            first = false;
            previous = stamp;
        }
    } else {
        Trace::Add(kTraceError, kTraceFile, id_, "InitCompressedReading: not an AMR or Opus file");
        return -1;
    }
    readLayout_ = Layout::kCompressed;
    reading_ = true;
    return 0;
}

// Reads the first bytes of a frame and handles the loop: a failure here is taken as the end of the
// file, so the stream is rewound, set up again and the whole header read once more.
// ReadCompressedData and ReadAACData use it only at a frame boundary; running out inside a frame
// ends reading instead.
bool ModuleFileUtility::ReadCompressedFrameHeader(InStream& in, uint8_t* header, uint32_t length)
{
    if (ReadExact(in, header, length))
        return true;
    if (in.Rewind() == -1 || Reinitialise(in) != 0 || !ReadExact(in, header, length)) {
        reading_ = false;
        return false;
    }
    return true;
}

int32_t ModuleFileUtility::ReadCompressedData(InStream& in, uint8_t* outData,
                                              uint32_t bufferLength)
{
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "not currently reading!");
        return -1;
    }
    if (outData == nullptr || bufferLength == 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
        return -1;
    }
    // AMR frames are returned with their header byte, while Opus records are returned as bare
    // payload without length and stamp. Both advance the position by 20 ms.
    int32_t result;
    if (codecId_ == kCodecAmr) {
        if (!ReadCompressedFrameHeader(in, outData, 1))
            return -1;
        const int bytes = AmrPayloadBytes((outData[0] >> 3) & 0xF);
        if (bytes < 0) {
            Trace::Add(kTraceError, kTraceFile, id_, "invalid AMR frame mode %d",
                       (outData[0] >> 3) & 0xF);
            return -1;
        }
        // The header byte is already in outData, so the buffer must hold one byte more than the
        // payload.
        if (bufferLength < 1u + static_cast<uint32_t>(bytes)) {
            Trace::Add(kTraceError, kTraceFile, id_,
                       "output buffer is too short to read AMR compressed data.");
            return -1;
        }
        if (!ReadExact(in, outData + 1, static_cast<uint32_t>(bytes))) {
            reading_ = false;
            return -1;
        }
        result = 1 + bytes;
    } else if (codecId_ == kCodecOpus) {
        uint8_t record[6];
        // Only the length goes through the restarting read. Once it has been read, the stamp
        // belongs to the same record and its absence is a failure.
        if (!ReadCompressedFrameHeader(in, record, 2) || !ReadExact(in, record + 2, 4)) {
            reading_ = false;
            return -1;
        }
        const uint32_t length = uint32_t(record[0]) << 8 | record[1];
        if (length < 4) {
            reading_ = false;
            return -1;
        }
        if (bufferLength < length - 4) {
            Trace::Add(kTraceError, kTraceFile, id_,
                       "output buffer is too short to read opuscompressed.");
            return -1;
        }
        if (!ReadExact(in, outData, length - 4)) {
            reading_ = false;
            return -1;
        }
        result = static_cast<int32_t>(length - 4);
    } else {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "ReadCompressedData() no bytes read, codec not supported");
        return -1;
    }
    AfterBlock(in, 20);
    return result;
}

// AMR and Opus files begin with the text line that InitCompressedReading looks for; AAC gets none,
// as InitAACReading expects the file to start directly with an ADTS header. bytesWritten_ does not
// count the text line. codec_ is replaced only when the codec and packet size are accepted.
int32_t ModuleFileUtility::InitCompressedWriting(OutStream& out, const CodecInst& codec)
{
    writing_ = false;
    if (strcasecmp(codec.plname, "amr") == 0 && codec.pacsize == 160) {
        if (!out.Write("#!AMR\n", 6))
            return -1;
        codecId_ = kCodecAmr;
    } else if (strcasecmp(codec.plname, "opus") == 0 && codec.pacsize == 320) {
        if (!out.Write("#!opus\n", 7))
            return -1;
        codecId_ = kCodecOpus;
    } else if (std::strncmp(codec.plname, "AAC", 3) == 0 &&
               (codec.pacsize == 480 || codec.pacsize == 512 || codec.pacsize == 1024)) {
        codecId_ = kCodecAac;
    } else {
        Trace::Add(kTraceError, kTraceFile, id_, "codecInst defines unsupported compression codec!");
        return -1;
    }
    codec_ = codec;
    bytesWritten_ = 0;
    writing_ = true;
    return 0;
}

int32_t ModuleFileUtility::WriteCompressedData(OutStream& out, const uint8_t* buffer,
                                               uint32_t length)
{
    return WriteCounted(out, buffer, length, "buffer NULL");
}

// ---------------------------------------------------------------------------
// AAC ADTS

int32_t ModuleFileUtility::InitAACReading(InStream& in, uint32_t start, uint32_t stop)
{
    startPointMs_ = start;
    stopPointMs_ = stop;
    playoutPositionMs_ = 0;
    reading_ = false;
    hasPendingAdts_ = false;
    uint8_t h[kAdtsHeaderSize];
    if (!ReadExact(in, h, kAdtsHeaderSize) || !ValidAdtsHeader(h)) {
        Trace::Add(kTraceError, kTraceFile, id_, "InitAACReading: no ADTS header");
        return -1;
    }
    // The sampling index is in bits 2 to 5 of the third byte: 0x54 gives 5, which means 32000 Hz.
    // Only 48000, 32000 and 16000 Hz are accepted.
    const int index = (h[2] >> 2) & 15;
    if (index == 5) {
        SetCodec(111, "AAC", 32000, 1024, 1, 32000, kCodecAac);
    } else if (index == 8) {
        SetCodec(112, "AAC", 16000, 1024, 1, 16000, kCodecAac);
    } else if (index == 3) {
        SetCodec(113, "AAC", 48000, 1024, 1, 48000, kCodecAac);
    } else {
        Trace::Add(kTraceError, kTraceFile, id_, "Unsupported AAC frequency index:%d", index);
        return -1;
    }
    codec_.cookielen = 4;
    std::memcpy(codec_.cookie, "adts", 4);
    if (in.Rewind() == -1) {
        // The stream cannot go back: keep the header for the first read.
        std::memcpy(pendingAdts_, h, kAdtsHeaderSize);
        hasPendingAdts_ = true;
    }
    while (start > 0 && playoutPositionMs_ <= start) {
        // Here h still holds the header read above, so the first pass uses it instead of reading
        // another. Clearing the flag stops ReadAACData from delivering a header whose frame has
        // been skipped.
        if (hasPendingAdts_) {
            hasPendingAdts_ = false;
        } else if (!ReadExact(in, h, kAdtsHeaderSize) || !ValidAdtsHeader(h)) {
            return -1;
        }
        const uint32_t length = AdtsFrameLength(h);
        if (length < kAdtsHeaderSize || !Skip(in, length - kAdtsHeaderSize))
            return -1;
        playoutPositionMs_ += 32;
    }
    readLayout_ = Layout::kAac;
    reading_ = true;
    return 0;
}

// Returns one whole frame with its ADTS header in front, so the result equals the length stored in
// that header.
int32_t ModuleFileUtility::ReadAACData(InStream& in, uint8_t* outData, uint32_t bufferLength)
{
    if (!reading_) {
        Trace::Add(kTraceError, kTraceFile, id_, "not currently reading!");
        return -1;
    }
    if (codecId_ != kCodecAac) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadAACData() no bytes read, codec not supported");
        return -1;
    }
    if (outData == nullptr || bufferLength < kAdtsHeaderSize) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadAACData: buffer too short");
        return -1;
    }
    // On a stream that could not rewind, the first header was already consumed during setup and is
    // supplied from pendingAdts_; the stream itself continues with the payload.
    if (hasPendingAdts_) {
        std::memcpy(outData, pendingAdts_, kAdtsHeaderSize);
        hasPendingAdts_ = false;
    } else if (!ReadCompressedFrameHeader(in, outData, kAdtsHeaderSize)) {
        return -1;
    }
    const uint32_t length = AdtsFrameLength(outData);
    // The length is checked before it is used, because length - kAdtsHeaderSize below would wrap
    // around for a smaller value.
    if (!ValidAdtsHeader(outData) || length < kAdtsHeaderSize) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadAACData: bad ADTS header");
        return -1;
    }
    if (length > bufferLength) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadAACData: buffer too short for %u bytes",
                   length);
        return -1;
    }
    if (!ReadExact(in, outData + kAdtsHeaderSize, length - kAdtsHeaderSize)) {
        reading_ = false;
        return -1;
    }
    AfterBlock(in, 32);
    return static_cast<int32_t>(length);
}

// ---------------------------------------------------------------------------
// Pre-encoded files

int32_t ModuleFileUtility::InitPreEncodedReading(InStream& in, const CodecInst& codec)
{
    reading_ = false;
    uint8_t type;
    if (in.Read(&type, 1) != 1)
        return -1;
    if (set_codec_info(codec) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file send codec mismatch!");
        return -1;
    }
    if (type != codecId_) {
        Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file format codec mismatch!");
        return -1;
    }
    readLayout_ = Layout::kPreEncoded;
    reading_ = true;
    return 0;
}

// Returns one frame without its 2-byte little-endian length, so a stored length of 0 gives a
// result of 0. Start and stop positions do not apply to this layout.
int32_t ModuleFileUtility::ReadPreEncodedData(InStream& in, uint8_t* outData,
                                              uint32_t bufferLength)
{
    if (outData == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
        return -1;
    }
    uint8_t len[2];
    if (!ReadExact(in, len, 2)) {
        // At the end of the file, playback loops. The codec byte must be read past again, or it
        // would be taken as the first half of a length.
        uint8_t type;
        if (in.Rewind() == -1 || in.Read(&type, 1) != 1 || !ReadExact(in, len, 2))
            return -1;
    }
    const uint32_t frameLength = Le16(len);
    if (frameLength > bufferLength) {
        Trace::Add(kTraceError, kTraceFile, id_,
                   "buffer not large enough to read %d bytes of pre-encoded data!",
                   static_cast<int>(frameLength));
        return -1;
    }
    if (!ReadExact(in, outData, frameLength))
        return -1;
    return static_cast<int32_t>(frameLength);
}

int32_t ModuleFileUtility::InitPreEncodedWriting(OutStream& out, const CodecInst& codec)
{
    writing_ = false;
    if (set_codec_info(codec) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "CodecInst not recognized!");
        return -1;
    }
    // The numeric value of the enum becomes part of the file, so renumbering the codec types would
    // make existing recordings fail the check in InitPreEncodedReading.
    const uint8_t type = static_cast<uint8_t>(codecId_);
    if (!out.Write(&type, 1))
        return -1;
    bytesWritten_ = 1;
    writing_ = true;
    return 0;
}

int32_t ModuleFileUtility::WritePreEncodedData(OutStream& out, const uint8_t* buffer,
                                               uint32_t length)
{
    if (buffer == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
        return -1;
    }
    // The length prefix has 16 bits, so a longer frame cannot be described.
    if (length > 0xFFFF) {
        Trace::Add(kTraceError, kTraceFile, id_, "pre-encoded frame of %u bytes refused", length);
        return -1;
    }
    uint8_t len[2];
    PutLe16(len, uint16_t(length));
    if (!out.Write(len, 2) || !out.Write(buffer, static_cast<int>(length)))
        return -1;
    // The prefix is counted as well, both here and in the result: a frame of 100 bytes returns
    // 102.
    bytesWritten_ += length + 2;
    return static_cast<int32_t>(length + 2);
}

// ---------------------------------------------------------------------------
// Queries

int32_t ModuleFileUtility::set_codec_info(const CodecInst& codec)
{
    MediaFileUtility_CodecType type;
    if (strcasecmp(codec.plname, "PCMU") == 0) {
        type = kCodecPcmu;
    } else if (strcasecmp(codec.plname, "PCMA") == 0) {
        type = kCodecPcma;
    } else if (strncasecmp(codec.plname, "AAC", 3) == 0) {
        type = kCodecAac;
    } else if (strcasecmp(codec.plname, "L16") == 0) {
        switch (codec.plfreq) {
        case 8000: type = kCodecL16_8kHz; break;
        case 16000: type = kCodecL16_16kHz; break;
        case 32000: type = kCodecL16_32kHz; break;
        case 48000: type = kCodecL16_48kHz; break;
        default: return -1;
        }
    } else if (strcasecmp(codec.plname, "amr") == 0) {
        type = kCodecAmr;
    } else if (strcasecmp(codec.plname, "G722") == 0) {
        type = kCodecG722;
    } else {
        return -1;
    }
    codecId_ = type;
    codec_ = codec;
    // The struct was copied as a whole, so the end of the name is enforced here for later string
    // comparisons.
    codec_.plname[sizeof codec_.plname - 1] = '\0';
    return 0;
}

int32_t ModuleFileUtility::codec_info(CodecInst& codec)
{
    if (!reading_ && !writing_) {
        Trace::Add(kTraceError, kTraceFile, id_, "CodecInst: not currently reading audio file!");
        return -1;
    }
    // An empty name means no setup has stored a codec yet. The RTMP stream, if there is one, is
    // then asked for it. The pointer is loaded once, so the test and the call use the same value.
    if (codec_.plname[0] == '\0') {
        if (RtmpStream* stream = rtmp_.load())
            stream->BeginPlayingInternal(codec_, &videoCodec_);
    }
    codec = codec_;
    return 0;
}

uint32_t ModuleFileUtility::PlayoutPositionMs() const
{
    return reading_ ? playoutPositionMs_ : 0;
}

// Works from the file size and at most the first few bytes or chunks, without decoding, so the
// results are estimates. The wrapper is owned by a unique_ptr and released on each return path.
int32_t ModuleFileUtility::FileDurationMs(const char* fileName, FileFormats format,
                                          uint32_t /*freqInHz*/)
{
    if (fileName == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "filename NULL");
        return -1;
    }
    struct stat st;
    if (stat(fileName, &st) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to retrieve file size with stat!");
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::unique_ptr<FileWrapper> in(FileWrapper::Create());
    if (!in) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to create InStream object!");
        return -1;
    }
    if (in->OpenFile(fileName, true) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to open file %s!", fileName);
        return -1;
    }
    switch (format) {
    case kFormatWav: {
        if (ReadWavHeader(*in) != 0) {
            Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV file header!");
            return -1;
        }
        // The division drops the remainder, and a rate below 1000 bytes per second gives a
        // duration of 0 instead of a division by zero. With 32000 bytes per second, a file of
        // 64044 bytes gives 64000 / 32 = 2000 ms.
        const uint32_t perMs = wavFormat_.avgBytesPerSec / 1000;
        if (perMs == 0 || size < 44)
            return 0;
        return static_cast<int32_t>((size - 44) / perMs);
    }
    case kFormatCompressed: {
        static const int kBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
        uint8_t head[7];
        if (in->Read(head, 7) != 7 || std::memcmp(head, "#!AMR\n", 6) != 0) {
            Trace::Add(kTraceError, kTraceFile, id_, "FileDurationMs: not an AMR file");
            return -1;
        }
        // Takes the mode of the first frame for the whole file, so a recording that changes modes
        // gets only an approximate duration.
        const int mode = (head[6] >> 3) & 0xF;
        if (mode > 8) {
            Trace::Add(kTraceError, kTraceFile, id_, "FileDurationMs: AMR mode %d", mode);
            return -1;
        }
        // 160 is 8 bits per byte times 20 ms per frame. For mode 7, 2440 bytes give 2440 * 160 /
        // 244 = 1600 ms. The product is formed in 64 bits, so large files do not overflow it.
        return static_cast<int32_t>(size * 160 / static_cast<uint64_t>(kBits[mode]));
    }
    case kFormatPreEncoded:
        Trace::Add(kTraceError, kTraceFile, id_, "cannot determine duration of Pre-Encoded file!");
        return -1;
    case kFormatPcm16kHz:
        // 16000 samples of 2 bytes per second are 32 bytes per millisecond; at 8000 Hz it is 16.
        return static_cast<int32_t>(size / 32);
    case kFormatPcm8kHz:
        return static_cast<int32_t>(size / 16);
    default:
        Trace::Add(kTraceError, kTraceFile, id_, "unsupported file format %d!",
                   static_cast<int>(format));
        return -1;
    }
}

} // namespace ruvedor
