// Recording stand-ins for the video engine's side of the coding module: the
// packetizer, the statistics observers, the key-frame and NACK requests and
// the renderer. Each keeps what it was given under a lock of its own, so the
// threaded tests can read it while the module's threads write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "modules/video_coding/main/interface/video_coding.h"

namespace wexo::test {

// Collects what the coding module reports through its callbacks, so that tests can compare it with
// what they expect. Recording callbacks take the object's mutex, copy buffers and lists passed by
// pointer into vectors, and return 0 or a preset answer. Tests read through the locking getters,
// or straight from the public vectors when no other thread can be writing. The renderer also
// signals a condition variable, which lets a test wait for pictures from another thread.
struct VcmSentPicture {
    ruvedor::FrameType type;
    uint8_t payloadType;
    uint32_t timeStamp;
    std::vector<uint8_t> bytes;
};

class VcmRecordingPacketizer : public ruvedor::VCMPacketizationCallback {
public:
    int32_t SendData(ruvedor::FrameType type, uint8_t payloadType, uint32_t timeStamp, const uint8_t* data,
                     uint32_t size, const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, uint16_t,
                     bool, int) override
    {
        std::lock_guard<std::mutex> l(lock);
        // The bytes are copied, so the record stays valid whatever the caller does with its buffer
        // afterwards.
        sent.push_back({type, payloadType, timeStamp, std::vector<uint8_t>(data, data + size)});
        return 0;
    }
    // Accepts whole encoded frames without recording them, so Sent() shows just what came through
    // SendData.
    int32_t SendEncodedFrame(const ruvedor::EncodedImage&, ruvedor::FrameType, uint8_t, uint32_t,
                             const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, int) override
    {
        return 0;
    }
    // Returns a copy made under the lock, so a test can walk it while more pictures arrive.
    std::vector<VcmSentPicture> Sent()
    {
        std::lock_guard<std::mutex> l(lock);
        return sent;
    }

    std::mutex lock;
    std::vector<VcmSentPicture> sent;
};

class VcmRecordingSendStats : public ruvedor::VCMSendStatisticsCallback {
public:
    struct Stats {
        uint32_t bitRate;
        uint8_t rates[4];
        uint32_t keyFrames;
        uint32_t target;
    };
    // The array parameter is really a pointer, so the caller must supply four readable rates; they
    // are copied one by one.
    int32_t SendStatistics(uint32_t bitRate, const uint8_t rates[4], uint8_t, uint8_t, double, uint32_t, uint32_t,
                           uint32_t, uint32_t keyFrames, uint32_t target, int) override
    {
        std::lock_guard<std::mutex> l(lock);
        Stats s{bitRate, {rates[0], rates[1], rates[2], rates[3]}, keyFrames, target};
        stats.push_back(s);
        return 0;
    }
    int32_t CameraOveruseAlert() override { return 0; }
    int32_t SendCodecSize(uint32_t w, uint32_t h) override
    {
        std::lock_guard<std::mutex> l(lock);
        sizes.push_back({w, h});
        return 0;
    }
    int32_t SendSvcLevel(uint32_t, uint32_t, uint32_t layers, const uint8_t level[4]) override
    {
        std::lock_guard<std::mutex> l(lock);
        // Packs the four level bytes into one number for easy comparison: {15, 3, 0, 0} becomes
        // 0x0F030000.
        svcLevels.push_back({layers, static_cast<uint32_t>(level[0] << 24 | level[1] << 16 | level[2] << 8 | level[3])});
        return 0;
    }
    int32_t CodecError(int32_t code, int32_t detail) override
    {
        std::lock_guard<std::mutex> l(lock);
        errors.push_back({code, detail});
        return 0;
    }

    std::mutex lock;
    std::vector<Stats> stats;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> svcLevels;   // layers, level bytes big-endian
    std::vector<std::pair<int32_t, int32_t>> errors;
};

class VcmRecordingReceiveStats : public ruvedor::VCMReceiveStatisticsCallback {
public:
    int32_t ReceiveStatistics(uint32_t bitRate, uint32_t frameRate, uint32_t decoded, int) override
    {
        std::lock_guard<std::mutex> l(lock);
        reports.push_back({bitRate, frameRate, decoded});
        return 0;
    }
    int32_t DecodeDisconStatistics(uint32_t percentage) override
    {
        std::lock_guard<std::mutex> l(lock);
        discontinuity.push_back(percentage);
        return 0;
    }
    // Accepted but not recorded.
    int32_t SendFirReqPerSec(bool) override { return 0; }

    struct Report {
        uint32_t bitRate, frameRate, decoded;
    };
    std::mutex lock;
    std::vector<Report> reports;
    std::vector<uint32_t> discontinuity;
};

class VcmRecordingFrameType : public ruvedor::VCMFrameTypeCallback {
public:
    // Counts the request even when answer is set to a failure, so a test can check both the call
    // and the module's reaction to the result.
    int32_t RequestKeyFrame() override
    {
        std::lock_guard<std::mutex> l(lock);
        ++keyRequests;
        return answer;
    }
    int32_t SliceLossIndicationRequest(uint64_t pictureId) override
    {
        std::lock_guard<std::mutex> l(lock);
        sli.push_back(pictureId);
        return answer;
    }
    int KeyRequests()
    {
        std::lock_guard<std::mutex> l(lock);
        return keyRequests;
    }

    std::mutex lock;
    int keyRequests = 0;
    std::vector<uint64_t> sli;
    // Returned by both request callbacks. Set it before the module's threads start, or under the
    // lock.
    int32_t answer = 0;
};

class VcmRecordingNack : public ruvedor::VCMPacketRequestCallback {
public:
    // Adds one entry per call, so the size of lists counts requests and not packets; a call with n
    // = 0 adds an empty list.
    int32_t ResendPackets(const uint16_t* list, uint16_t n) override
    {
        std::lock_guard<std::mutex> l(lock);
        lists.emplace_back(list, list + n);
        return 0;
    }
    std::mutex lock;
    std::vector<std::vector<uint16_t>> lists;
};

class VcmRecordingRenderer : public ruvedor::VCMReceiveCallback {
public:
    struct Picture {
        uint32_t timeStamp;
        uint32_t width, height;
        std::vector<uint8_t> bytes;
    };
    // Copies the picture and leaves the frame itself unchanged, so its buffer stays with the
    // caller.
    int32_t FrameToRender(ruvedor::VideoFrame& f) override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            pictures.push_back({f.timeStamp, f.width, f.height, std::vector<uint8_t>(f.buffer, f.buffer + f.length)});
        }
        // The inner scope has already released the mutex here, so a woken waiter does not block on
        // it at once.
        arrived.notify_all();
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(lock);
        return pictures.size();
    }
    // Whether n pictures came within the time.
    bool WaitFor(size_t n, std::chrono::milliseconds within)
    {
        // A unique_lock is needed because wait_for releases the mutex while it sleeps; otherwise
        // FrameToRender could not add a picture.
        std::unique_lock<std::mutex> l(lock);
        // The condition is tested before sleeping and after each wake-up, so pictures that came
        // earlier count and spurious wake-ups do no harm. On timeout the result is the condition's
        // last value, and n = 0 returns true at once.
        return arrived.wait_for(l, within, [&] { return pictures.size() >= n; });
    }
    // Guards pictures and is the mutex used with arrived; code that reads pictures directly while
    // another thread renders must hold it.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Picture> pictures;
};

} // namespace wexo::test
