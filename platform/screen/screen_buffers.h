// What the screen recorder and the broadcast extension hand to their sample
// handlers: a video frame as a locked pixel buffer (NV12 "420v"/"420f" or
// "BGRA", with the planes' own row lengths) or a block of app audio with its
// stream description (linear PCM, here big-endian as the platform delivers it).
// The pointers stay valid only during the handler's call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wexo::platform {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

constexpr uint32_t kPixelFormat420v = fourCC('4', '2', '0', 'v'); // NV12, video range
constexpr uint32_t kPixelFormat420f = fourCC('4', '2', '0', 'f'); // NV12, full range
constexpr uint32_t kPixelFormatBGRA = fourCC('B', 'G', 'R', 'A');

constexpr uint32_t kAudioFormatLinearPCM = fourCC('l', 'p', 'c', 'm');
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

enum class SampleType : int { Video = 1, AppAudio = 2, MicAudio = 3 };

struct ScreenPixelBuffer {
    uint32_t pixelFormat = 0;
    int width = 0, height = 0;
    const uint8_t *planes[2] = {nullptr, nullptr}; // NV12: luma, CbCr; BGRA: planes[0]
    size_t bytesPerRow[2] = {0, 0};
    int imageOrientation = 0; // the orientation attachment (image orientation 1..8), 0 none
    bool lockFails = false;   // a buffer whose lock fails (tests)
};

struct AudioStreamDescription {
    uint32_t formatId = 0, formatFlags = 0;
    double sampleRate = 0;
    uint32_t bytesPerFrame = 0, channelsPerFrame = 0, bitsPerChannel = 0;
};

struct ScreenSampleBuffer {
    SampleType type = SampleType::Video;
    const ScreenPixelBuffer *pixels = nullptr;           // video
    const AudioStreamDescription *audioFormat = nullptr; // audio; null: no description
    const uint8_t *audioData = nullptr;
    int audioFrames = 0;
};

struct ScreenError {
    std::string domain;
    long code = 0;
    std::string description;
};

} // namespace wexo::platform
