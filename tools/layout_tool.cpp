// wexo-layout: prints the tile rows that one layout call gives.
//
//   wexo-layout [--call NAME] [--mode M] [--sub S] [--speaker K] [--param P]
//               [--flag] [--pos N] [--percent P] [--margin R] [--pixels]
//               CANVAS TILE...
//
// CANVAS is WxH; a TILE is WxH with optional ":big=N", ":mark" and
// ":align=N". NAME is "auto" (IntellegenceAutoLayout, the default) or one of
// one, free, rcangle, divide, bigsmall, platform, cover, strip, screen,
// speaker. Prints the result, then one line per tile: width height x y big
// marker level alignment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video_engine/vie_tile_layout.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: wexo-layout [--call NAME] [--mode M] [--sub S] [--speaker K] [--param P]\n"
                 "                   [--flag] [--pos N] [--percent P] [--margin R] [--pixels]\n"
                 "                   CANVAS TILE...   (CANVAS WxH, TILE WxH[:big=N][:mark][:align=N])\n");
    return 2;
}

bool number(const char* s, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < -1000000000L || v > 1000000000L)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool size(const std::string& s, int& w, int& h)
{
    const size_t x = s.find('x');
    return x != std::string::npos && number(s.substr(0, x).c_str(), w) &&
           number(s.substr(x + 1).c_str(), h);
}

bool parseTile(const std::string& arg, std::vector<int>& rows)
{
    int v[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    size_t colon = arg.find(':');
    if (!size(arg.substr(0, colon), v[0], v[1]))
        return false;
    while (colon != std::string::npos) {
        const size_t next = arg.find(':', colon + 1);
        const std::string opt = arg.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
        if (opt == "mark")
            v[5] = 1;
        else if (opt.rfind("big=", 0) == 0) {
            if (!number(opt.c_str() + 4, v[4]))
                return false;
        } else if (opt.rfind("align=", 0) == 0) {
            if (!number(opt.c_str() + 6, v[7]))
                return false;
        } else
            return false;
        colon = next;
    }
    rows.insert(rows.end(), v, v + 8);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace ruvedor;
    std::string call = "auto";
    int mode = 0, sub = 0, speaker = 0, param = 17, pos = 3, percent = 17, margin = 0;
    bool flag = false, pixels = false;
    int W = 0, H = 0;
    std::vector<int> rows;
    bool haveCanvas = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](int& out) { return i + 1 < argc && number(argv[++i], out); };
        bool ok = true;
        if (a == "--call" && i + 1 < argc)
            call = argv[++i];
        else if (a == "--mode")
            ok = value(mode);
        else if (a == "--sub")
            ok = value(sub);
        else if (a == "--speaker")
            ok = value(speaker);
        else if (a == "--param")
            ok = value(param);
        else if (a == "--pos")
            ok = value(pos);
        else if (a == "--percent")
            ok = value(percent);
        else if (a == "--margin")
            ok = value(margin);
        else if (a == "--flag")
            flag = true;
        else if (a == "--pixels")
            pixels = true;
        else if (!haveCanvas) {
            ok = size(a, W, H);
            haveCanvas = true;
        } else
            ok = parseTile(a, rows);
        if (!ok) {
            std::fprintf(stderr, "wexo-layout: bad argument \"%s\"\n", a.c_str());
            return usage();
        }
    }
    if (!haveCanvas || rows.empty())
        return usage();
    const int n = static_cast<int>(rows.size() / 8);
    int params[4] = {mode, pos, percent, margin};
    int r;
    if (call == "auto")
        r = IntellegenceAutoLayout(W, H, mode, sub, speaker, n, rows.data(), 0, flag, param);
    else if (call == "one")
        r = oneLayout(W, H, rows.data(), pos, pixels);
    else if (call == "free")
        r = freeLayout(W, H, n, rows.data(), 0, flag);
    else if (call == "rcangle")
        r = rcangleLayout(W, H, n, rows.data(), 0, flag, pos, pixels);
    else if (call == "divide")
        r = divideLayout(W, H, n, rows.data(), 0, flag);
    else if (call == "bigsmall")
        r = bigSmallLayout(W, H, n, rows.data(), 0);
    else if (call == "platform")
        r = platformLayout(W, H, params, n, rows.data(), 0);
    else if (call == "cover")
        r = coverplatformLayout(W, H, params, n, rows.data(), 0);
    else if (call == "strip")
        r = adjCPLayout(W, H, params, n, rows.data(), 0);
    else if (call == "screen")
        r = screenShareLayout(W, H, n, rows.data(), 0);
    else if (call == "speaker")
        r = speakerLayout(W, H, n, rows.data(), 0);
    else {
        std::fprintf(stderr, "wexo-layout: unknown call \"%s\"\n", call.c_str());
        return usage();
    }
    std::printf("result %d\n", r);
    for (int i = 0; i < n; ++i) {
        const int* t = &rows[i * 8];
        std::printf("%d %d %d %d %d %d %d %d\n", t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    }
    return r < 1 ? 1 : 0;
}
