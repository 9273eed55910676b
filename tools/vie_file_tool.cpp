// wexo-vie-file: video files through the engine's file sub-interface.
//   play IN [--format mp4|avi] [--to IP:PORT] [--size WxH] [--fps N] [--sdp] [--keep-frames]
//       plays the file as a channel's source and sends it as H.264 RTP to a
//       loopback address (the stream's SDP goes to standard output; with
//       --sdp only the SDP, so that a receiver can be started first);
//       --keep-frames turns the encoder's frame dropper and the frame-rate
//       decimator that then takes its place off: both read pictures handed
//       on late by a loaded machine as a source above --fps;
//   record --synthetic [--fill own|crop|pad] [--frames N] [--audio none|mic|playout|call] OUT
//       records a moving synthetic picture from an application-fed capture
//       device into an MP4 file, with the sound of a voice engine whose
//       device the tool plays: a 700 Hz tone as its microphone and a
//       1500 Hz tone played out (16 kHz AAC).
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tools/keep_frames.h"
#include "tools/synthetic_call.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/voice_engine_impl.h"

using namespace ruvedor;

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: wexo-vie-file play IN [--format mp4|avi] [--to 127.x.y.z:PORT] [--size WxH] [--fps N] [--sdp] [--keep-frames]\n"
                 "       wexo-vie-file record --synthetic [--fill own|crop|pad] [--frames N] "
                 "[--audio none|mic|playout|call] OUT.mp4\n");
    return 2;
}

struct Engine {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViEFile* file = ViEFile::GetInterface(engine);
    ~Engine()
    {
        file->Release();
        codec->Release();
        capture->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
    int Fail(const char* what)
    {
        std::fprintf(stderr, "%s failed: %d\n", what, base->LastError());
        return 1;
    }
    // Initialises the engine and picks its H.264 codec at that size, rate
    // and bit rate; false (told) when either fails.
    bool Start(VideoCodec& codec, int width, int height, int fps, uint32_t kbps)
    {
        if (base->Init() != 0)
            return Fail("Init") == 0;
        for (int i = 0; i < this->codec->NumberOfCodecs(); ++i)
            if (this->codec->GetCodec(static_cast<unsigned char>(i), codec) == 0 &&
                std::strcmp(codec.payloadName, "H264") == 0) {
                codec.width = uint16_t(width);
                codec.height = uint16_t(height);
                codec.maxFramerate = uint8_t(fps);
                codec.startBitrateKbps = codec.maxBitrateKbps = kbps;
                return true;
            }
        std::fprintf(stderr, "no H264 codec\n");
        return false;
    }
};


struct Ended : ViEFileObserver {
    std::atomic<bool> done{false};
    void PlayFileBegin(int32_t, const char*) override {}
    void PlayFileEnded(int32_t, const char*, int32_t) override { done = true; }
    void RecordFileBegin(const char*) override {}
    void RecordFileEnded(const char*, int32_t, int32_t, int32_t) override {}
    void RecordFileSplit(int32_t, const char*, const char*, const char*) override {}
    void RecordError(const char*, int32_t, int32_t, int32_t) override {}
};

void PrintSdp(const std::string& ip, int port, int payload_type)
{
    std::printf("v=0\no=- 0 0 IN IP4 %s\ns=wexo-vie-file\nc=IN IP4 %s\nt=0 0\nm=video %d RTP/AVP %d\n"
                "a=rtpmap:%d H264/90000\na=fmtp:%d packetization-mode=1\n",
                ip.c_str(), ip.c_str(), port, payload_type, payload_type, payload_type);
    std::fflush(stdout);
}

int Play(const std::string& in, FileFormats format, const std::string& ip, int port, int width, int height, int fps,
         bool sdp_only, bool keep_frames)
{
    Engine e;
    VideoCodec codec{};
    if (!e.Start(codec, width, height, fps, 1500))
        return 1;
    int channel = -1, file = -1;
    if (sdp_only) {
        PrintSdp(ip, port, codec.payloadType);
        return 0;
    }
    if (e.base->CreateChannel(channel) != 0)
        return e.Fail("CreateChannel");
    if (e.codec->SetSendCodec(channel, codec) != 0)
        return e.Fail("SetSendCodec");
    if (keep_frames && wexo::tools::KeepEveryFrame(e.engine, *e.codec, channel) != 0)
        return e.Fail("EnableFrameDropper");
    int net = -1;
    {
        ViEChannelManagerScoped cs(*static_cast<VideoEngineImpl*>(e.engine)->shared_data()->channel_manager());
        if (ViEChannel* c = cs.Channel(channel))
            net = c->SetLocalReceiver(uint16_t(port + 2), uint16_t(port + 3), ip.c_str()) == 0 &&
                          c->SetSendDestination(ip.c_str(), uint16_t(port), uint16_t(port + 1)) == 0
                      ? 0
                      : -1;
    }
    if (net != 0) {
        std::fprintf(stderr, "cannot send to %s:%d\n", ip.c_str(), port);
        return 1;
    }
    if (e.file->StartPlayFile(in.c_str(), file, false, format) != 0)
        return e.Fail("StartPlayFile");
    Ended ended;
    e.file->RegisterObserver(file, ended);
    PrintSdp(ip, port, codec.payloadType);
    if (e.file->SendFileOnChannel(file, channel) != 0)
        return e.Fail("SendFileOnChannel");
    if (e.base->StartSend(channel) != 0)
        return e.Fail("StartSend");
    unsigned duration = 0;
    e.file->GetFileDuration(in.c_str(), duration, format);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration + 3000);
    while (!ended.done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The last pictures leave the encoder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e.base->StopSend(channel);
    e.file->StopSendFileOnChannel(channel, file);
    e.file->StopPlayFile(file);
    e.base->DeleteChannel(channel);
    std::fprintf(stderr, "sent %s (%u ms)\n", in.c_str(), duration);
    return 0;
}

// An endless 16 kHz tone as raw PCM, a quarter of full scale.
class Tone : public InStream {
public:
    explicit Tone(double hz) : hz_(hz) {}
    int Read(void* buf, int len) override
    {
        auto* out = static_cast<int16_t*>(buf);
        for (int i = 0; i < len / 2; ++i, ++n_)
            out[i] = int16_t(std::lround(8192 * std::sin(2 * M_PI * hz_ * double(n_) / 16000)));
        return len / 2 * 2;
    }
    int Rewind() override { return 0; }

private:
    double hz_;
    long n_ = 0;
};

// A voice engine whose device is the tool: every 10 ms it takes a silent
// microphone block (the microphone tone replaces it) and plays one out.
struct Voice {
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEFile* file = VoEFile::GetInterface(engine);
    Tone mic{700}, far{1500};
    int16_t block[160] = {};
    ~Voice()
    {
        file->StopPlayingFileAsMicrophone(-1);
        file->StopPlayingFileLocally();
        base->Terminate();
        file->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    bool Start()
    {
        return base->Init() == 0 && file->StartPlayingFileAsMicrophone(-1, &mic, false, kFormatPcm16kHz) == 0 &&
               file->StartPlayingFileLocally(&far, kFormatPcm16kHz, 1.0f, 0, 0) == 0;
    }
    void Tick()
    {
        AudioTransport& device = *static_cast<VoiceEngineImpl*>(engine);
        const int16_t silence[160] = {};
        uint32_t level = 0, written = 0;
        device.RecordedDataIsAvailable(silence, 160, 2, 1, 16000, 0, 0, 0, level);
        device.NeedMorePlayData(160, 2, 1, 16000, block, written);
    }
};

int Record(const std::string& out, VideoFillMode fill, int frames, AudioSource sound)
{
    Engine e;
    VideoCodec codec{};
    if (!e.Start(codec, 640, 480, 15, 800))
        return 1;
    Voice voice;
    CodecInst audio{};
    if (sound != NO_AUDIO) {
        if (!voice.Start() || e.base->SetVoiceEngine(voice.engine) != 0) {
            std::fprintf(stderr, "voice engine failed: %d\n", voice.base->LastError());
            return 1;
        }
        if (AudioCodingModule::Codec("AAC", audio, 16000) != 0) {
            std::fprintf(stderr, "no 16 kHz AAC codec\n");
            return 1;
        }
    }
    int device = -1;
    ViEExternalCapture* input = nullptr;
    if (e.capture->AllocateExternalCaptureDevice(device, input) != 0)
        return e.Fail("AllocateExternalCaptureDevice");
    if (e.file->StartRecordCapturingVideo(device, out.c_str(), sound, audio, codec, kFormatMp4, fill) != 0)
        return e.Fail("StartRecordCapturingVideo");
    VideoFrame picture;
    const auto start = std::chrono::steady_clock::now();
    // 10 ms steps: the voice engine's block each, a picture when one is due.
    const int64_t end_ms = int64_t(frames) * 1000 / 15;
    for (int64_t ms = 0, i = 0; ms < end_ms; ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        if (ms >= i * 1000 / 15) {
            wexo::tools::SyntheticPicture(picture, int(i), 1000 + i * 1000 / 15);
            input->IncomingFrame(picture.buffer, picture.length, uint16_t(picture.width), uint16_t(picture.height),
                                 kVideoI420, (unsigned long long)(1000 + i * 1000 / 15));
            ++i;
        }
        if (sound != NO_AUDIO)
            voice.Tick();
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(end_ms));
    if (e.file->StopRecordCapturingVideo(device) != 0)
        return e.Fail("StopRecordCapturingVideo");
    e.capture->ReleaseCaptureDevice(device);
    if (sound != NO_AUDIO)
        e.base->SetVoiceEngine(nullptr);
    // The file is opened with its first picture, after the start answered:
    // an unwritable place shows only as no file.
    std::error_code ec;
    if (std::filesystem::file_size(out, ec) == 0 || ec) {
        std::fprintf(stderr, "wexo-vie-file: nothing was written to %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "fed %d pictures into the recording %s\n", frames, out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    std::string path, ip = "127.0.0.1", fill = "pad", format = "mp4", size = "640x360", audio = "none";
    int port = 5006, frames = 45, fps = 15;
    bool synthetic = false, sdp_only = false, keep_frames = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--to") {
            const std::string to = value();
            const size_t colon = to.rfind(':');
            if (colon == std::string::npos)
                return Usage();
            ip = to.substr(0, colon);
            port = std::atoi(to.c_str() + colon + 1);
        } else if (a == "--fill") {
            fill = value();
        } else if (a == "--format") {
            format = value();
        } else if (a == "--size") {
            size = value();
        } else if (a == "--fps") {
            fps = std::atoi(value().c_str());
        } else if (a == "--frames") {
            frames = std::atoi(value().c_str());
        } else if (a == "--sdp") {
            sdp_only = true;
        } else if (a == "--keep-frames") {
            keep_frames = true;
        } else if (a == "--synthetic") {
            synthetic = true;
        } else if (a == "--audio") {
            audio = value();
        } else if (!a.empty() && a[0] != '-' && path.empty()) {
            path = a;
        } else {
            return Usage();
        }
    }
    // Loopback only: the tool is a test peer.
    if (ip.rfind("127.", 0) != 0 || port < 1024 || port > 65530 || fps < 1 || fps > 60 || frames < 1 ||
        frames > 10000 || path.empty())
        return Usage();
    if (mode == "play") {
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 1920 || h > 1080)
            return Usage();
        return Play(path, format == "avi" ? kFormatAvi : kFormatMp4, ip, port, w, h, fps, sdp_only, keep_frames);
    }
    if (mode == "record" && synthetic) {
        if (fill != "own" && fill != "crop" && fill != "pad")
            return Usage();
        if (audio != "none" && audio != "mic" && audio != "playout" && audio != "call")
            return Usage();
        const VideoFillMode m = fill == "own" ? kFillOwnSize : fill == "crop" ? kFillCrop : kFillPad;
        const AudioSource sound = audio == "mic"       ? MICROPHONE
                                  : audio == "playout" ? PLAYOUT
                                  : audio == "call"    ? VOICECALL
                                                       : NO_AUDIO;
        return Record(path, m, frames, sound);
    }
    return Usage();
}
