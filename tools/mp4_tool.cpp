// wexo-mp4: MP4 recordings from the command line through the engine's MP4
// container.
//
//   wexo-mp4 mux IN.h264 [IN.aac] OUT.mp4 --size WxH [--fps N] [--scramble]
//            [--digest] [--split SECONDS]
//   wexo-mp4 info FILE
//   wexo-mp4 recover FILE
//   wexo-mp4 merge OUT.mp4 IN.mp4...
//   wexo-mp4 unscramble IN.mp4 OUT.mp4
//
// mux writes Annex-B H.264 (and ADTS AAC) as a recording would, 1000/fps ms
// per frame; --split starts a new file (OUT-1.mp4, OUT-2.mp4, ...) at the first
// key frame after every SECONDS. Exit status 0 on success, 1 on a failure, 2
// on a usage error; messages go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/media_file/source/mp4_adts.h"
#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/mp4_file.h"

using namespace ruvedor;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-mp4 mux IN.h264 [IN.aac] OUT.mp4 --size WxH [--fps N] [--scramble]"
            " [--digest] [--split SECONDS]\n"
            "       wexo-mp4 info FILE\n"
            "       wexo-mp4 recover FILE\n"
            "       wexo-mp4 merge OUT.mp4 IN.mp4...\n"
            "       wexo-mp4 unscramble IN.mp4 OUT.mp4\n");
    return 2;
}

bool slurp(const std::string& path, std::string& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool endsWith(const std::string& s, const char* tail)
{
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string splitName(const std::string& out, int index)
{
    const std::string stem = endsWith(out, ".mp4") ? out.substr(0, out.size() - 4) : out;
    return stem + "-" + std::to_string(index) + ".mp4";
}

int mux(int argc, char** argv)
{
    std::vector<std::string> files;
    int width = 0, height = 0, fps = 30;
    bool scramble = false, digest = false;
    double splitSeconds = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2)
                return usage();
        } else if (a == "--fps" && i + 1 < argc) {
            fps = atoi(argv[++i]);
        } else if (a == "--split" && i + 1 < argc) {
            splitSeconds = atof(argv[++i]);
        } else if (a == "--scramble") {
            scramble = true;
        } else if (a == "--digest") {
            digest = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() < 2 || files.size() > 3 || width <= 0 || height <= 0 || width > 65535 ||
        height > 65535 || fps < 1 || fps > 255 || splitSeconds < 0)
        return usage();
    const std::string out = files.back();
    std::string h264, aac;
    if (!slurp(files[0], h264)) {
        fprintf(stderr, "wexo-mp4: cannot read %s\n", files[0].c_str());
        return 1;
    }
    const auto video = mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    if (video.empty() || !video[0].key) {
        fprintf(stderr, "wexo-mp4: %s holds no H.264 stream starting with a key frame\n",
                files[0].c_str());
        return 1;
    }
    mp4::AdtsStream audio;
    if (files.size() == 3) {
        if (!slurp(files[1], aac)) {
            fprintf(stderr, "wexo-mp4: cannot read %s\n", files[1].c_str());
            return 1;
        }
        audio = mp4::SplitAdts(reinterpret_cast<const uint8_t*>(aac.data()), aac.size());
        if (audio.frames.empty()) {
            fprintf(stderr, "wexo-mp4: %s holds no ADTS frame\n", files[1].c_str());
            return 1;
        }
    }

    Mp4File file(true, scramble, digest);
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = kVideoCodecH264;
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.maxFramerate = static_cast<uint8_t>(fps);
    CodecInst inst;
    memset(&inst, 0, sizeof(inst));
    memcpy(inst.plname, "AAC", 4);
    inst.pltype = -1;
    inst.plfreq = audio.sampleRate;
    inst.pacsize = 1024;
    inst.channels = audio.channels;
    if (file.CreateVideoStream(codec) != 0 ||
        (!audio.frames.empty() && file.CreateAudioStream(inst) != 0) ||
        file.Create(out.c_str(), 0) != 0) {
        fprintf(stderr, "wexo-mp4: cannot create %s\n", out.c_str());
        return 1;
    }
    auto configure = [&] {
        return audio.frames.empty() ||
               file.WriteAudio(reinterpret_cast<const uint8_t*>(audio.esDescriptor.data()),
                               int32_t(audio.esDescriptor.size()), true, -1) >= 0;
    };
    bool ok = configure();
    size_t nextAudio = 0;
    int pieces = 0;
    int64_t pieceStart = 0;
    for (size_t i = 0; i < video.size() && ok; ++i) {
        const int64_t t = 1 + int64_t(i) * 1000 / fps;
        if (splitSeconds > 0 && video[i].key && i > 0 && t - pieceStart >= splitSeconds * 1000) {
            const std::string next = splitName(out, ++pieces);
            if (file.SplitWrite(next.c_str()) != 0) {
                fprintf(stderr, "wexo-mp4: cannot create %s\n", next.c_str());
                return 1;
            }
            pieceStart = t;
            ok = configure();
        }
        // Audio frames due by this picture's time go first.
        while (ok && nextAudio < audio.frames.size() &&
               int64_t(nextAudio) * 1024 * 1000 / audio.sampleRate <= t - 1) {
            const std::string& a = audio.frames[nextAudio++];
            ok = file.WriteAudio(reinterpret_cast<const uint8_t*>(a.data()), int32_t(a.size()),
                                 false, t) == int32_t(a.size());
        }
        const auto& v = video[i];
        ok = ok && file.WriteVideo(reinterpret_cast<const uint8_t*>(v.bytes.data()),
                                   int32_t(v.bytes.size()), v.key, t) == int32_t(v.bytes.size());
    }
    file.Close();
    if (!ok) {
        fprintf(stderr, "wexo-mp4: writing %s failed\n", out.c_str());
        return 1;
    }
    printf("%s: %zu video frames, %zu audio frames, %d file(s)\n", out.c_str(), video.size(),
           nextAudio, pieces + 1);
    return 0;
}

int info(const char* path)
{
    Mp4File video(false, false, false);
    const int32_t r = video.Open(kGenericStreamVideo, path, false);
    if (r != 0) {
        fprintf(stderr, "wexo-mp4: %s: %s\n", path,
                r == -1 ? "cannot be opened or has a broken box" : "no usable MP4 video track");
        return 1;
    }
    VideoCodec codec;
    uint32_t frames = 0, interval = 0;
    int32_t duration = 0;
    if (video.GetVideoStreamInfo(codec, frames, interval) == 0)
        printf("video: %s %ux%u, %u frames, %u fps\n", codec.payloadName, codec.width,
               codec.height, frames, codec.maxFramerate);
    if (video.GetFileDuration(duration) == 0)
        printf("duration: %d ms\n", duration);
    Mp4File audio(false, false, false);
    CodecInst inst;
    MediaFileUtility_CodecType type;
    if (audio.Open(kGenericStreamAudio, path, false) == 0 &&
        audio.GetAudioStreamInfo(inst, type) == 0)
        printf("audio: %s %d Hz, %d channel(s), %d samples a frame\n", inst.plname, inst.plfreq,
               inst.channels, inst.pacsize);
    return 0;
}

const char* mergeText(int32_t code)
{
    switch (code) {
    case Mp4File::kMergeNoSource: return "no source";
    case Mp4File::kMergeSourceUnreadable: return "a source cannot be read";
    case Mp4File::kMergeSourceTooShort: return "a source is too short";
    case Mp4File::kMergeSourceNotMp4: return "a source is not a usable MP4 file";
    case Mp4File::kMergeNoVideoInfo: return "the first source has no usable video";
    case Mp4File::kMergeSourceUnlike: return "a source is unlike the first";
    case Mp4File::kMergeVideoRefused: return "the video stream was refused";
    case Mp4File::kMergeAudioRefused: return "the audio stream was refused";
    case Mp4File::kMergeCreateFailed: return "the destination cannot be created";
    default: return "writing the destination failed";
    }
}

int merge(const char* out, std::vector<const char*> sources, bool unscramble)
{
    int failed = -1;
    const int32_t r = Mp4File::Merge(sources.data(), int(sources.size()), unscramble, unscramble,
                                     out, failed);
    if (r != 0) {
        fprintf(stderr, "wexo-mp4: merge failed (%d): %s%s%s\n", r, mergeText(r),
                failed >= 0 ? ": " : "", failed >= 0 ? sources[size_t(failed)] : "");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    if (command == "mux")
        return mux(argc - 2, argv + 2);
    if (command == "info" && argc == 3)
        return info(argv[2]);
    if (command == "recover" && argc == 3) {
        Mp4File file(false, false, false);
        if (file.Recover(argv[2]) != 0) {
            fprintf(stderr, "wexo-mp4: %s cannot be recovered (needs %s.vie beside it)\n",
                    argv[2], argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "merge" && argc >= 4)
        return merge(argv[2], std::vector<const char*>(argv + 3, argv + argc), false);
    if (command == "unscramble" && argc == 4)
        return merge(argv[3], {argv[2]}, true);
    return usage();
}
