// wexo-frames: the media framework's picture road from the command line.
//
//   wexo-frames convert FORMAT WxH [-c X,Y,W,H] [-r ROT] in.raw out.yuv
//       picture of format 1..15 (12: a JPEG file) to I420, cropped and turned
//   wexo-frames capture WxH [-e EFFECTS] [-j JSON] [-f FACE] [-i ID] [-s WxH file.jpg] in.yuv out.yuv
//       one I420 picture through the capture pipeline (effects, callbacks,
//       preview), written back; -s writes a JPEG snapshot of the preview
//   wexo-frames split in.h264
//       the Annex B stream cut into NAL units, one line each
//
// Every device event and, at the end, the Kelvra text are printed.
#include "zez/ios/zez_api.h"
#include "zez/zez.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr,
            "usage: wexo-frames convert FORMAT WxH [-c X,Y,W,H] [-r ROT] in.raw out.yuv\n"
            "       wexo-frames capture WxH [-e EFFECTS] [-j JSON] [-f FACE] [-i ID] [-s WxH file.jpg] in.yuv out.yuv\n"
            "       wexo-frames split in.h264\n"
            "FORMAT: 1 I420, 2 YV12, 3 RGB24, 4 ABGR, 5 ARGB, 6 ARGB4444, 7 RGB565, 8 ARGB1555,\n"
            "        9 YUY2, 10 YV12, 11 UYVY, 12 MJPG, 13 NV21, 14 NV12, 15 BGRA\n"
            "EFFECTS: bit set, 2 brightness gain, 4 contrast, 8 denoise (face 1), 16 background, 128 brightness reports\n");
    return 2;
}

// Replaces the contents of out. An empty file still counts as read, so false means that the file
// could not be opened.
bool readAll(const char *path, std::vector<unsigned char> &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A failed open needs no check of its own: writing to a failed stream does nothing, and the stream
// then converts to false.
bool writeAll(const char *path, const unsigned char *data, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(f);
}

// Both sides must lie in 1..16384, which keeps w * h at or below 268435456 and so within int. w
// and h may have been changed even when the result is false.
bool parseSize(const char *s, int &w, int &h)
{
    return s && sscanf(s, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

// Serves as listener for both video and audio; the third argument is ignored.
int printEvent(int code, const char *json, int)
{
    printf("event %d %s %s\n", code, Zez_GetEventName(code), json);
    return 0;
}

void printKelvra()
{
    const char *k = Zez_GetKelvraData(2, 3, 0);
    printf("kelvra %s\n", k ? k : "");
}

int convert(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    int format = atoi(argv[0]), w, h;
    if (!parseSize(argv[1], w, h))
        return usage();
    int cx = 0, cy = 0, cw = w, ch = h, rot = 0;
    int i = 2;
    // Options are read only while more than two arguments remain, since the last two are the input
    // and output paths.
    for (; i + 2 < argc; i++) {
        if (!strcmp(argv[i], "-c") && sscanf(argv[i + 1], "%d,%d,%d,%d", &cx, &cy, &cw, &ch) == 4)
            i++;
        else if (!strcmp(argv[i], "-r"))
            rot = atoi(argv[++i]);
        else
            return usage();
    }
    // Catches an option that swallowed a path: in "-r in out" the -r takes "in" as its value and
    // only one argument is left.
    if (i + 2 != argc)
        return usage();
    std::vector<unsigned char> in;
    if (!readAll(argv[i], in)) {
        fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
    }
    // I420 takes 3/2 bytes per pixel, so a 640x480 crop gets 460800 bytes, plus 16 spare.
    std::vector<unsigned char> out(static_cast<size_t>(cw) * ch * 3 / 2 + 16);
    // cw and ch go in by address as the crop size. The size printed and the number of bytes
    // written use their values after the call.
    int r = Zez_ConvertToI420(out.data(), format, in.data(), static_cast<int>(in.size()), w, h, cx, cy, &cw, &ch, rot);
    if (r != 0) {
        char code[16], msg[2048];
        Zez_GetLastError(code, msg);
        fprintf(stderr, "conversion failed: %d %s\n", r, msg);
        return 1;
    }
    printf("%dx%d\n", cw, ch);
    return writeAll(argv[i + 1], out.data(), static_cast<size_t>(cw) * ch * 3 / 2) ? 0 : 1;
}

int capture(int argc, char **argv)
{
    int w, h;
    if (argc < 3 || !parseSize(argv[0], w, h))
        return usage();
    int effects = 0, face = 2, sw = 0, sh = 0;
    std::string json, id = "camera0", snap;
    int i = 1;
    for (; i + 2 < argc; i++) {
        if (!strcmp(argv[i], "-e"))
            effects = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-j"))
            json = argv[++i];
        else if (!strcmp(argv[i], "-f"))
            face = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-i"))
            id = argv[++i];
        else if (!strcmp(argv[i], "-s") && i + 4 < argc && parseSize(argv[i + 1], sw, sh)) {
            // -s takes two values, so the condition above asks for four more arguments: size, file
            // and the two paths. The step of 2 here and the loop's own step pass over the option
            // and its values.
            snap = argv[i + 2];
            i += 2;
        } else
            return usage();
    }
    if (i + 2 != argc)
        return usage();
    std::vector<unsigned char> pic;
    // A longer file is accepted and only a shorter one refused: 640x480 needs at least 460800
    // bytes.
    if (!readAll(argv[i], pic) || pic.size() < static_cast<size_t>(w) * h * 3 / 2) {
        fprintf(stderr, "%s does not hold a %dx%d I420 picture\n", argv[i], w, h);
        return 1;
    }
    // The listeners are set before the effects and the first picture, so that events raised by
    // either are printed.
    Zez_VideoSetListener(printEvent);
    Zez_AudioSetListener(printEvent);
    Zez_VideoCaptureEffect(effects, json.c_str());
    // The capture call gets pointers to the size, so it works on copies; w and h stay as given for
    // the second call and for the final write.
    int pw = w, ph = h;
    Zez_OnVideoCapture(id.c_str(), face, 0, 0, &pw, &ph, pic.data(), nullptr); // starts the preview source
    // The snapshot is asked for after the first capture call, which has started the preview
    // source, and the picture is then passed in once more. A refusal is only reported and does not
    // change the exit code.
    if (!snap.empty()) {
        if (Zez_VideoSnapshot(id.c_str(), sw, sh, snap.c_str()) != 0)
            fprintf(stderr, "snapshot refused\n");
        pw = w;
        ph = h;
        Zez_OnVideoCapture(id.c_str(), face, 0, 0, &pw, &ph, pic.data(), nullptr);
    }
    printKelvra();
    // The picture buffer handed to the capture call is itself what gets written, in the size from
    // the command line.
    return writeAll(argv[i + 1], pic.data(), static_cast<size_t>(w) * h * 3 / 2) ? 0 : 1;
}

// The low five bits of the first byte are the H.264 NAL unit type: 0x65 & 0x1F gives 5, an IDR
// slice. This relies on unit pointing at the NAL header and not at a start code.
void printUnit(void *, const char *, int, int, int, int *, int *, int, int, unsigned char *unit,
               ZezVideoCaptureEncoder *enc)
{
    printf("nal %d %u%s%s\n", unit[0] & 0x1F, enc->iLength, (enc->iFlags & ZEZ_ENCODER_FLAG_KEY) ? " key" : "",
           (enc->iFlags & ZEZ_ENCODER_FLAG_LAST_NAL) ? " last" : "");
}

int split(int argc, char **argv)
{
    if (argc != 1)
        return usage();
    std::vector<unsigned char> stream;
    // The upper limit is there because iLength holds the length in 32 bits; a larger size would be
    // cut by the cast below.
    if (!readAll(argv[0], stream) || stream.empty() || stream.size() > 0xFFFFFFFFu) {
        fprintf(stderr, "cannot read %s\n", argv[0]);
        return 1;
    }
    // Only the address matters, as the user pointer of the callback; printUnit ignores it. Being
    // static, it stays valid after split returns, as the callback is not removed here.
    static int user;
    Zez_VideoCaptureAddCallback(&user, printUnit);
    ZezVideoCaptureEncoder enc{};
    enc.iLength = static_cast<uint32_t>(stream.size());
    // Placeholder size for the pointer arguments; it is not taken from the stream, and printUnit
    // does not look at it.
    int w = 16, h = 16;
    Zez_OnH264AnnexBCapture("h264", 0, 0, 0, &w, &h, stream.data(), &enc);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Zez_LogSetLevel(4);
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    // The program name and the command are dropped, so argv[0] in each handler is its own first
    // argument.
    if (cmd == "convert")
        return convert(argc - 2, argv + 2);
    if (cmd == "capture")
        return capture(argc - 2, argv + 2);
    if (cmd == "split")
        return split(argc - 2, argv + 2);
    return usage();
}
