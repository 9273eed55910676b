// What the codec adapter tests share: real clips from ffmpeg's test source,
// encoded pictures and decoded pictures collected from the callbacks, IVF
// files for ffmpeg to read, and ffmpeg's frame hashes and PSNR as oracles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "tests/support/test_support.h"

namespace wexo::test {

inline size_t I420Bytes(int w, int h)
{
    return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
}

// `frames` pictures of ffmpeg's moving test pattern as packed I420.
inline std::vector<std::string> TestClip(int w, int h, int frames, int fps = 30, const char* source = "testsrc2")
{
    const auto r = runOracle("ffmpeg -v error -f lavfi -i " + std::string(source) + "=size=" + std::to_string(w) +
                             "x" + std::to_string(h) + ":rate=" + std::to_string(fps) + " -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -");
    std::vector<std::string> pictures;
    const size_t n = I420Bytes(w, h);
    for (size_t at = 0; at + n <= r.out.size(); at += n)
        pictures.push_back(r.out.substr(at, n));
    return pictures;
}

inline ruvedor::RawImage Picture(std::string& bytes, int w, int h, uint32_t timeStamp)
{
    ruvedor::RawImage image;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.buffer = reinterpret_cast<uint8_t*>(bytes.data());
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    image.timeStamp = timeStamp;
    return image;
}

inline ruvedor::EncodedImage Encoded(std::string& bytes, uint32_t type, uint32_t timeStamp = 0, uint8_t complete = 1)
{
    ruvedor::EncodedImage e;
    e.buffer = reinterpret_cast<uint8_t*>(bytes.data());
    e.length = e.size = static_cast<uint32_t>(bytes.size());
    e.frameType = type;
    e.completeFrame = complete;
    e.timeStamp = timeStamp;
    return e;
}

// Every encoded picture with its fragments' layer descriptors.
struct EncodedSink : ruvedor::EncodedImageCallback {
    struct Picture {
        std::string bytes;
        uint32_t frameType;
        uint32_t timeStamp;
        uint32_t width, height;
        std::vector<uint16_t> layers;
        std::vector<std::string> fragments;
        bool hadInfo;
        ruvedor::VideoCodecType infoType;
    };
    std::vector<Picture> pictures;

    int32_t Encoded(ruvedor::EncodedImage& image, const ruvedor::CodecSpecificInfo* info,
                    const ruvedor::RTPFragmentationHeader* f) override
    {
        Picture p{std::string(reinterpret_cast<const char*>(image.buffer), image.length),
                  image.frameType, image.timeStamp, image.encodedWidth, image.encodedHeight, {}, {},
                  info != nullptr, info ? info->codecType : ruvedor::kVideoCodecNone};
        for (uint16_t i = 0; f && i < f->fragmentationVectorSize; ++i) {
            p.layers.push_back(f->fragmentationLayer[i]);
            p.fragments.push_back(p.bytes.substr(f->fragmentationOffset[i], f->fragmentationLength[i]));
        }
        pictures.push_back(std::move(p));
        return 0;
    }
    size_t TotalBytes() const
    {
        size_t n = 0;
        for (const auto& p : pictures)
            n += p.bytes.size();
        return n;
    }
};

// Encodes the clip at fps, the first picture as a key picture; the pictures
// come back in sink.
inline void EncodeClip(ruvedor::VideoEncoder& enc, std::vector<std::string>& clip, int w, int h, int fps,
                       EncodedSink& sink)
{
    enc.RegisterEncodeCompleteCallback(&sink);
    for (size_t i = 0; i < clip.size(); ++i) {
        ruvedor::VideoFrameType t = i == 0 ? ruvedor::kKeyFrame : ruvedor::kDeltaFrame;
        ruvedor::VideoFrameType types[4] = {t, t, t, t};
        ASSERT_EQ(0, enc.Encode(Picture(clip[i], w, h, uint32_t(i * 90000 / fps)), nullptr, types));
    }
}

// Every decoded picture, packed.
struct DecodedSink : ruvedor::DecodedImageCallback {
    std::vector<std::string> pictures;
    std::vector<uint32_t> timeStamps;
    uint32_t width = 0, height = 0;
    int encodedAnswer = 1;   // what OnEncodedImage answers
    int encodedCalls = 0;
    int32_t OnEncodedImage(uint8_t*, int) override
    {
        ++encodedCalls;
        return encodedAnswer;
    }
    int32_t Decoded(ruvedor::RawImage& image) override
    {
        pictures.emplace_back(reinterpret_cast<const char*>(image.buffer), image.length);
        timeStamps.push_back(image.timeStamp);
        width = image.width;
        height = image.height;
        return 0;
    }
    std::string All() const
    {
        std::string s;
        for (const auto& p : pictures)
            s += p;
        return s;
    }
};

inline void PutLe(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// An IVF file of the pictures (one frame each).
inline std::string Ivf(const std::vector<std::string>& frames, const char* fourcc, int w, int h, int fps)
{
    std::string s = "DKIF";
    PutLe(s, 0, 2);
    PutLe(s, 32, 2);
    s += fourcc;
    PutLe(s, static_cast<uint64_t>(w), 2);
    PutLe(s, static_cast<uint64_t>(h), 2);
    PutLe(s, static_cast<uint64_t>(fps), 4);
    PutLe(s, 1, 4);
    PutLe(s, frames.size(), 4);
    PutLe(s, 0, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        PutLe(s, frames[i].size(), 4);
        PutLe(s, i, 8);
        s += frames[i];
    }
    return s;
}

// The MD5 column of ffmpeg's framemd5 for `input` (ffmpeg arguments before -i included).
inline std::vector<std::string> FrameMd5(const std::string& inputArgs)
{
    const auto r = runOracle("ffmpeg -v error " + inputArgs + " -pix_fmt yuv420p -f framemd5 - | grep -v '^#' | "
                             "awk -F, '{gsub(/ /, \"\", $NF); print $NF}'");
    std::vector<std::string> hashes;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            hashes.push_back(line);
    return hashes;
}

inline std::string RawInput(const std::string& path, int w, int h, int fps = 30)
{
    return "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) + " -r " +
           std::to_string(fps) + " -i " + shellQuote(path);
}

// ffmpeg's average PSNR (dB) of `distortedArgs` against the raw reference clip.
inline double FfmpegPsnr(const std::string& distortedArgs, const std::string& referencePath, int w, int h)
{
    const auto r = runOracle("ffmpeg -nostats " + distortedArgs + " " + RawInput(referencePath, w, h) +
                             " -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
    return r.out.empty() ? 0 : std::stod(r.out);
}

// Our encoding of a clip beside ffmpeg's own encoder at the same settings.
struct VersusFfmpeg {
    double rateRatio = 0;    // our bytes / theirs
    double psnrOurs = 0, psnrTheirs = 0;
};

// Writes the clip to <dir>/in.yuv, our stream to <dir>/ours.<ext>, runs
// ffmpeg with `encoderArgs` into <dir>/theirs.<ext> and compares both;
// `demux` is what ffmpeg needs before -i to read the stream back.
inline VersusFfmpeg CompareWithFfmpeg(const TempDir& dir, const std::vector<std::string>& clip, int w, int h,
                                      int fps, const std::string& ours, const std::string& ext,
                                      const std::string& encoderArgs, const std::string& demux = "")
{
    std::string raw;
    for (const auto& c : clip)
        raw += c;
    VersusFfmpeg v;
    const std::string in = dir.file("in.yuv"), mine = dir.file("ours." + ext), theirs = dir.file("theirs." + ext);
    if (!writeFile(in, raw) || !writeFile(mine, ours) ||
        runOracle("ffmpeg -v error -y " + RawInput(in, w, h, fps) + " " + encoderArgs + " " + shellQuote(theirs))
                .exitCode != 0)
        return v;
    const double theirBytes = double(readFile(theirs).size());
    v.rateRatio = theirBytes > 0 ? double(ours.size()) / theirBytes : 0;
    v.psnrOurs = FfmpegPsnr(demux + " -i " + shellQuote(mine), in, w, h);
    v.psnrTheirs = FfmpegPsnr(demux + " -i " + shellQuote(theirs), in, w, h);
    return v;
}

} // namespace wexo::test
