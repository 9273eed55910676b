// wexo-hwcodec: the hardware codec classes by their registered names, over
// the software sessions.
//   wexo-hwcodec enc [--codec H264|H265] [--kbps N] in.y4m out.264
//   wexo-hwcodec dec [--codec H264|H265] [--size WxH] in.264 out.y4m
// The decoder's frame buffer is sized from --size (default 1920x1080); the
// output's picture size is the one the decoder reports.
#include "platform/hwcodec/soft_sessions.h"
#include "tools/annexb_units.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_vt_codec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zez::ios;

// Gathers what a codec hands to its callback. mu guards pieces and lasts, because the callback may
// run on another thread than the one waiting on cv.
struct Collector {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> pieces;
    size_t lasts = 0;
    // Static so that it fits a plain function pointer; user is the Collector given to create,
    // which must outlive the codec. The bytes are copied, so a piece does not depend on the
    // codec's buffer after the return.
    static void out(void *user, const unsigned char *data, unsigned len, uintptr_t, int last)
    {
        auto *c = static_cast<Collector *>(user);
        std::lock_guard<std::mutex> lock(c->mu);
        c->pieces.emplace_back(data, data + len);
        // A frame may arrive in several pieces, so finished frames are counted by the last flag
        // and not by the number of pieces.
        c->lasts += last ? 1 : 0;
        c->cv.notify_all();
    }
    // Waits until at least n frames are finished and returns false if that takes over 30 seconds.
    // With n = 0 it returns true at once.
    bool waitLasts(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return lasts >= n; });
    }
};

int usage()
{
    fprintf(stderr, "usage: wexo-hwcodec enc [--codec H264|H265] [--kbps N] in.y4m out.264\n"
                    "       wexo-hwcodec dec [--codec H264|H265] [--size WxH] in.264 out.y4m\n");
    return 2;
}

// The class registered as zez.builtin.<codec>.<kind>; null after a message.
const ZezCodecClass *lookup(const std::string &codec, const char *kind, std::string &name)
{
    // H264 and "encoder" give "zez.builtin.H264.encoder". The name goes back to the caller because
    // create needs it too.
    name = "zez.builtin." + codec + "." + kind;
    const ZezCodecClass *k = Zez_CodecGetClass(name.c_str());
    if (!k)
        fprintf(stderr, "no codec %s\n", name.c_str());
    return k;
}

int encode(const std::string &codec, int kbps, const std::string &in, const std::string &out)
{
    wexo::tools::Y4mReader y4m;
    std::string error;
    if (!y4m.Open(in, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string name;
    const ZezCodecClass *k = lookup(codec, "encoder", name);
    if (!k)
        return 1;
    // The output is opened only after the input and the codec class are known to be usable, so a
    // failure in either leaves an existing file untouched.
    FILE *f = fopen(out.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    Collector c;
    void *e = k->create(name.c_str(), Collector::out, &c);
    ZezVtConfig cfg{};
    cfg.width = y4m.width;
    cfg.height = y4m.height;
    cfg.kbps = kbps;
    cfg.profile[0] = 'H';
    k->reset(e, reinterpret_cast<const ZezCodec *>(&cfg));
    // The rate is set as a four-byte whole number, so the division drops the fraction: 30000/1001
    // becomes 29.
    int32_t fps = y4m.fpsNum / y4m.fpsDen;
    k->set(e, kZezCodecKeyFrameRate, &fps, 4);
    std::vector<uint8_t> picture;
    size_t frames = 0;
    int rc = 0;
    while (y4m.Next(picture)) {
        int r = k->doit(e, picture.data(), unsigned(picture.size()), 0, frames, 0);
        if (r != 0) {
            fprintf(stderr, "frame %zu: %d\n", frames, r);
            rc = 1;
            break;
        }
        ++frames;
    }
    // Output can lag behind doit, so this waits for one last flag per accepted picture before the
    // encoder is destroyed. After a timeout the exit code is 1, but the pieces that did arrive are
    // still written.
    if (!c.waitLasts(frames))
        rc = 1;
    k->destroy(e);
    // Each piece is written as one NAL unit behind a four-byte Annex B start code. The explicit
    // length of 4 is needed because the string begins with zero bytes.
    for (auto &p : c.pieces) {
        fwrite("\0\0\0\1", 1, 4, f);
        fwrite(p.data(), 1, p.size(), f);
    }
    fclose(f);
    fprintf(stderr, "%zu frames\n", frames);
    return rc;
}

int decode(const std::string &codec, int w, int h, const std::string &in, const std::string &out)
{
    std::ifstream file(in, std::ios::binary);
    if (!file) {
        fprintf(stderr, "cannot open %s\n", in.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << file.rdbuf();
    bool hevc = codec == "H265";
    auto stream = wexo::tools::groupPictures(wexo::tools::splitAnnexB(ss.str()), hevc);
    // H.265 needs a VPS besides the SPS and PPS that both codecs use.
    if (stream.sps.empty() || stream.pps.empty() || (hevc && stream.vps.empty())) {
        fprintf(stderr, "%s: no parameter sets\n", in.c_str());
        return 1;
    }
    std::string name;
    const ZezCodecClass *k = lookup(codec, "decoder", name);
    if (!k)
        return 1;
    Collector c;
    void *d = k->create(name.c_str(), Collector::out, &c);
    // The parameter sets are handed over before the reset that carries the configuration.
    k->set(d, kZezCodecKeySps, stream.sps.data(), int(stream.sps.size()));
    k->set(d, kZezCodecKeyPps, stream.pps.data(), int(stream.pps.size()));
    if (hevc)
        k->set(d, kZezCodecKeyVps, stream.vps.data(), int(stream.vps.size()));
    ZezVtConfig cfg{};
    cfg.width = w;
    cfg.height = h;
    int rc = 0;
    if (k->reset(d, reinterpret_cast<const ZezCodec *>(&cfg)) != 0) {
        fprintf(stderr, "decoder reset failed\n");
        rc = 1;
    }
    // Skipped altogether if the reset failed. The final argument marks the last unit of a frame:
    // with three units it is true for u = 2. A unit that fails is reported and the loop goes on.
    for (size_t f = 0; rc == 0 && f < stream.frames.size(); ++f)
        for (size_t u = 0; u < stream.frames[f].size(); ++u)
            if (k->doit(d, stream.frames[f][u].data(), unsigned(stream.frames[f][u].size()), 0, f,
                        u + 1 == stream.frames[f].size()) != 0)
                fprintf(stderr, "frame %zu: decode failed\n", f);
    // Decoding runs on the session's thread; a reset without a description
    // waits for what is in flight and the pictures held for reordering.
    k->reset(d, nullptr);
    // The result is not looked at, since the comparison of counts at the end decides the exit
    // code.
    c.waitLasts(stream.frames.size());
    // The size has to be read before destroy.
    int32_t pw = 0, ph = 0;
    k->get(d, kZezCodecWidth, &pw, 4);
    k->get(d, kZezCodecHeight, &ph, 4);
    k->destroy(d);
    FILE *o = fopen(out.c_str(), "wb");
    if (!o) {
        fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    // The frame rate in the header is a fixed 30:1 and is not read from the stream. Each piece
    // below becomes one FRAME, so a callback has to deliver a whole picture.
    fprintf(o, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", pw, ph);
    for (auto &p : c.pieces) {
        fputs("FRAME\n", o);
        fwrite(p.data(), 1, p.size(), o);
    }
    fclose(o);
    fprintf(stderr, "%zu pictures %dx%d\n", c.pieces.size(), pw, ph);
    // The result is 0 or 1: with 100 frames in and 99 pictures out it is 1, even if no call
    // failed.
    return rc || c.pieces.size() != stream.frames.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string mode = argv[1], codec = "H264";
    int kbps = 500, w = 1920, h = 1080;
    std::vector<std::string> files;
    // Options may stand before, between or after the files. An option without its value counts as
    // a file, so "in.y4m out.264 --kbps" makes three and ends in usage.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--codec" && i + 1 < argc)
            codec = argv[++i];
        else if (a == "--kbps" && i + 1 < argc)
            kbps = atoi(argv[++i]);
        else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &w, &h) != 2)
                return usage();
        } else
            files.push_back(a);
    }
    // atoi gives 0 for text that is not a number, so the lower limit on kbps refuses that as well.
    if (files.size() != 2 || (codec != "H264" && codec != "H265") || kbps < 1)
        return usage();
    Zez_LogSetLevel(2);
    // The sessions are installed and the codecs loaded before encode or decode looks up a class.
    ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
    ZezCodec_OnLoad(160, 0);
    if (mode == "enc")
        return encode(codec, kbps, files[0], files[1]);
    if (mode == "dec")
        return decode(codec, w, h, files[0], files[1]);
    return usage();
}
