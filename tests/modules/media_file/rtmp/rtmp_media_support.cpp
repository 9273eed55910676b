#include "tests/modules/media_file/rtmp/rtmp_media_support.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "modules/media_file/source/mp4_annexb.h"

namespace wexo::test {

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string FrameMd5(const std::string& file, const char* kind)
{
    return runOracle("ffmpeg -v error -i '" + file + "' -map 0:" + kind +
                     " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'")
        .out;
}

std::vector<std::string> AdtsFrames(const std::string& data)
{
    std::vector<std::string> frames;
    size_t pos = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    while (pos + 7 <= data.size() && b[pos] == 0xff) {
        size_t len = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
        if (len < 7 || pos + len > data.size())
            break;
        frames.push_back(data.substr(pos, len));
        pos += len;
    }
    return frames;
}

bool ConnectWithin(ruvedor::RtmpStream& stream, const std::string& url, bool publish)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (stream.Connect(url.c_str(), publish))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

RtmpClip::RtmpClip(const TempDir& dir) : h264(dir.file("in.h264")), aac(dir.file("in.aac"))
{
    runOracle("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -bf 0 "
              "-pix_fmt yuv420p -f h264 '" + h264 + "'");
    runOracle("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac -ac 2 -f adts '" +
              aac + "'");
}

bool PublishClip(ruvedor::RtmpStream& stream, const RtmpClip& clip)
{
    std::string h264 = ReadFile(clip.h264), aac = ReadFile(clip.aac);
    auto units = ruvedor::mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    auto frames = AdtsFrames(aac);
    if (units.size() != 50 || frames.empty())
        return false;
    if (!stream.BeginPublishingInternal(320, 240, 25.0f, 300, 48000, 16, 2, 128))
        return false;
    size_t v = 0, a = 0;
    while (v < units.size() || a < frames.size()) {
        uint32_t vts = static_cast<uint32_t>(v * 40);
        uint32_t ats = static_cast<uint32_t>(a * 1024000 / 48000);
        if (v < units.size() && (a >= frames.size() || vts <= ats)) {
            const std::string& au = units[v++].bytes;
            for (size_t pos = 0; pos + 4 <= au.size();) {
                uint32_t len = (static_cast<uint8_t>(au[pos]) << 24) | (static_cast<uint8_t>(au[pos + 1]) << 16) |
                               (static_cast<uint8_t>(au[pos + 2]) << 8) | static_cast<uint8_t>(au[pos + 3]);
                if (!stream.SendAVCPacket(reinterpret_cast<const uint8_t*>(au.data()) + pos + 4, len, vts,
                                          pos + 4 + len >= au.size()))
                    return false;
                pos += 4 + len;
            }
        } else {
            const std::string& f = frames[a++];
            if (!stream.SendAACPacket(reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), ats))
                return false;
        }
    }
    return true;
}

} // namespace wexo::test
