// wexo-rtmp: publishes an H.264 Annex-B clip and an AAC ADTS stream to an
// RTMP URL (optionally keeping a local FLV copy), or plays a live stream into
// an Annex-B file and an ADTS file.
//
//   wexo-rtmp publish URL in.h264 in.aac [--flv copy.flv] [--fps N]
//   wexo-rtmp play URL out.h264 out.aac [--frames N] [--audio-only]
//
// play exits 0 when the server ended the stream (or N frames were read) and 1
// when the connection was lost or went silent first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"
#include "system_wrappers/interface/trace.h"

using namespace ruvedor;

namespace {

int Usage()
{
    fprintf(stderr,
            "usage: wexo-rtmp publish URL in.h264 in.aac [--flv copy.flv] [--fps N]\n"
            "       wexo-rtmp play URL out.h264 out.aac [--frames N] [--audio-only]\n");
    return 2;
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// ADTS frames with their headers; stops at the first broken frame.
std::vector<std::string> AdtsFrames(const std::string& data, int* rate)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    std::vector<std::string> frames;
    size_t pos = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    *rate = 0;
    while (pos + 7 <= data.size() && b[pos] == 0xff && (b[pos + 1] & 0xf0) == 0xf0) {
        size_t len = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
        if (len < 7 || pos + len > data.size())
            break;
        int idx = (b[pos + 2] >> 2) & 0x0f;
        if (idx < 13)
            *rate = kRates[idx];
        frames.push_back(data.substr(pos, len));
        pos += len;
    }
    return frames;
}

int Publish(int argc, char** argv)
{
    if (argc < 5)
        return Usage();
    std::string url = argv[2];
    std::string h264, aac;
    double fps = 25;
    std::string flv;
    for (int i = 5; i < argc; i++) {
        if (!strcmp(argv[i], "--flv") && i + 1 < argc)
            flv = argv[++i];
        else if (!strcmp(argv[i], "--fps") && i + 1 < argc)
            fps = atof(argv[++i]);
        else
            return Usage();
    }
    if (fps <= 0 || fps > 240)
        return Usage();
    if (!ReadFile(argv[3], h264) || !ReadFile(argv[4], aac)) {
        fprintf(stderr, "wexo-rtmp: cannot read the input files\n");
        return 1;
    }
    auto units = mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    int rate = 0;
    auto frames = AdtsFrames(aac, &rate);
    if (units.empty() && frames.empty()) {
        fprintf(stderr, "wexo-rtmp: no H.264 access unit and no ADTS frame in the inputs\n");
        return 1;
    }
    if (!flv.empty()) {
        size_t slash = flv.rfind('/');
        std::string dir = slash == std::string::npos ? "." : flv.substr(0, slash ? slash : 1);
        char real[4096];
        if (!realpath(dir.c_str(), real)) {
            fprintf(stderr, "wexo-rtmp: no folder for %s\n", flv.c_str());
            return 1;
        }
        RtmpStream::SetLocalCopyFolder(real);
        std::string name = slash == std::string::npos ? flv : flv.substr(slash + 1);
        if (url.find(' ') != std::string::npos)
            url += " filepath=";
        else
            url += url.find('?') != std::string::npos ? "&filepath=" : "?filepath=";
        url += name;
    }
    RtmpStream stream;
    RTMP_LogSetCallback(nullptr);   // the client's errors to standard error
    if (!stream.Connect(url.c_str(), true)) {
        fprintf(stderr, "wexo-rtmp: cannot publish to %s\n", argv[2]);
        return 1;
    }
    // Width and height are only advisory metadata here.
    if (!stream.BeginPublishingInternal(units.empty() ? 0 : 1, units.empty() ? 0 : 1, static_cast<float>(fps), 0,
                                        frames.empty() ? 0 : rate, 16, 2, frames.empty() ? 0 : 128)) {
        fprintf(stderr, "wexo-rtmp: metadata refused\n");
        return 1;
    }
    size_t v = 0, a = 0;
    bool ok = true;
    while (ok && (v < units.size() || a < frames.size())) {
        uint32_t vts = static_cast<uint32_t>(v * 1000.0 / fps);
        uint32_t ats = rate ? static_cast<uint32_t>(a * 1024000.0 / rate) : 0;
        if (v < units.size() && (a >= frames.size() || vts <= ats)) {
            const std::string& au = units[v].bytes;
            size_t pos = 0;
            while (pos + 4 <= au.size()) {
                uint32_t len = (static_cast<uint8_t>(au[pos]) << 24) | (static_cast<uint8_t>(au[pos + 1]) << 16) |
                               (static_cast<uint8_t>(au[pos + 2]) << 8) | static_cast<uint8_t>(au[pos + 3]);
                bool last = pos + 4 + len >= au.size();
                ok = stream.SendAVCPacket(reinterpret_cast<const uint8_t*>(au.data()) + pos + 4, len, vts, last) && ok;
                pos += 4 + len;
            }
            v++;
        } else {
            ok = stream.SendAACPacket(reinterpret_cast<const uint8_t*>(frames[a].data()),
                                      static_cast<uint32_t>(frames[a].size()), ats);
            a++;
        }
    }
    bool lost = stream.networkLost();
    stream.Close();
    if (!ok || lost) {
        fprintf(stderr, "wexo-rtmp: %s\n", lost ? "connection lost while publishing" : "send failed");
        return 1;
    }
    printf("published %zu access units, %zu AAC frames\n", units.size(), frames.size());
    return 0;
}

int Play(int argc, char** argv)
{
    if (argc < 5)
        return Usage();
    long maxFrames = -1;
    bool audioOnly = false;
    for (int i = 5; i < argc; i++) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            maxFrames = atol(argv[++i]);
        else if (!strcmp(argv[i], "--audio-only"))
            audioOnly = true;
        else
            return Usage();
    }
    FILE* vout = fopen(argv[3], "wb");
    FILE* aout = fopen(argv[4], "wb");
    if (!vout || !aout) {
        fprintf(stderr, "wexo-rtmp: cannot write the output files\n");
        return 1;
    }
    RtmpStream stream;
    RTMP_LogSetCallback(nullptr);
    if (!stream.Connect(argv[2], false)) {
        fprintf(stderr, "wexo-rtmp: cannot play %s\n", argv[2]);
        return 1;
    }
    CodecInst audio;
    VideoCodec video = {};
    if (!stream.BeginPlayingInternal(audio, audioOnly ? nullptr : &video)) {
        fprintf(stderr, "wexo-rtmp: no playable stream at %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> buf(4 * 1024 * 1024);
    long pictures = 0, aacFrames = 0;
    bool hasAudio = audio.plfreq != 0;
    for (;;) {
        if (maxFrames >= 0 && pictures >= maxFrames && (audioOnly || !hasAudio))
            break;
        if (maxFrames >= 0 && audioOnly && aacFrames >= maxFrames)
            break;
        int delta = 0;
        uint32_t ts = 0;
        if (hasAudio) {
            int n = stream.ReadAudio(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
            if (n < 0)
                break;
            fwrite(buf.data(), 1, n, aout);
            aacFrames++;
        }
        if (!audioOnly) {
            for (;;) {
                int n = stream.ReadVideo(buf.data(), static_cast<uint32_t>(buf.size()), delta, ts);
                if (n < 0)
                    goto done;
                if (n == 0)
                    break;
                for (int pos = 0; pos + 4 <= n;) {
                    uint32_t len = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3];
                    static const uint8_t kStart[4] = {0, 0, 0, 1};
                    fwrite(kStart, 1, 4, vout);
                    fwrite(buf.data() + pos + 4, 1, len, vout);
                    pos += 4 + static_cast<int>(len);
                }
                pictures++;
                if (!hasAudio || (maxFrames >= 0 && pictures >= maxFrames))
                    break;
            }
            if (hasAudio && maxFrames >= 0 && pictures >= maxFrames)
                break;
        }
    }
done:
    // Reads end at the stream's end or when the connection goes; a frame
    // limit reached is an end too.
    const bool limit = maxFrames >= 0 && (audioOnly ? aacFrames : pictures) >= maxFrames;
    const bool ended = limit || stream.playEnded();
    stream.Close();
    fclose(vout);
    fclose(aout);
    printf("played %ld pictures, %ld AAC frames\n", pictures, aacFrames);
    if (!ended) {
        fprintf(stderr, "wexo-rtmp: the connection to the server was lost before the stream ended\n");
        return 1;
    }
    return pictures + aacFrames > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    Trace::CreateTrace();
    Trace::SetLevelFilter(kTraceError | kTraceCritical);
    int rc;
    if (!strcmp(argv[1], "publish"))
        rc = Publish(argc, argv);
    else if (!strcmp(argv[1], "play"))
        rc = Play(argc, argv);
    else
        rc = Usage();
    Trace::ReturnTrace();
    return rc;
}
