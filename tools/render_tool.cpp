// Renders the first picture of one or more Y4M files as layers of one view
// with the offscreen OpenGL ES renderers, and writes what the view presented
// as a PNG file.
//
//   wexo-render [--type T] [--size WxH] [--effect E] [--json TEXT] [--orient A] [--verbose]
//               [--beauty KEY=V,...] [--attitude FILE.csv [--match JSON]] --layer FILE.y4m[:z=N][:fill=M][:mirror=K][:move=L,T,R,B] ... OUT.png
//
// Type 1 is the GLES2 renderer (effects), types 2 and 3 the scene renderer,
// type 4 or "metal" the CPU renderer of the Metal type (plain, blur and grey
// effects), any other type GLES1. --attitude plays a motion script (one
// gravity vector "gx,gy,gz" per line, in g, 60 per second) through the
// platform's motion source to a scene renderer matching the first layer
// against --match (default {"attitude":[0,0]}); each match progress is
// printed as "match T N" (T: sensor milliseconds). The size is in
// points of the view (one pixel each). --beauty runs every picture through the
// beauty filter first; its keys are those of the filter's JSON parameters
// (constant, hue, saturation, smooth, filter, whiten, redden, each 0..100, hue
// and saturation 50 unless given) and table=N picks the filter table 1..12.
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/motion/motion_source.h"
#include "platform/render/display_link.h"
#include "platform/render/host_view.h"
#include "tools/png_writer.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_gl_render.h"
#include "zez/ios/zez_gles2_beauty.h"
#include "zez/ios/zez_api.h"
#include "zez/ios/zez_mtl_render.h"
#include "zez/zez.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct LayerArg {
    std::string file;
    int z = 0, fill = 1, mirror = 0;
    float move[4] = {0, 0, 1, 1};
    bool moved = false;
};

int Usage(const char *why)
{
    if (why)
        fprintf(stderr, "wexo-render: %s\n", why);
    fprintf(stderr, "usage: wexo-render [--type T] [--size WxH] [--effect E] [--json TEXT] [--orient A] [--verbose]\n"
                    "                   [--beauty KEY=V,...] [--attitude FILE.csv [--match JSON]]\n"
                    "                   --layer FILE.y4m[:z=N][:fill=M][:mirror=K][:move=L,T,R,B] ... OUT.png\n");
    return 2;
}

bool ParseLayer(const std::string &arg, LayerArg &out)
{
    size_t colon = arg.find(':');
    out.file = arg.substr(0, colon);
    while (colon != std::string::npos) {
        size_t next = arg.find(':', colon + 1);
        std::string opt = arg.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        colon = next;
        if (opt.rfind("z=", 0) == 0)
            out.z = atoi(opt.c_str() + 2);
        else if (opt.rfind("fill=", 0) == 0)
            out.fill = atoi(opt.c_str() + 5);
        else if (opt.rfind("mirror=", 0) == 0)
            out.mirror = atoi(opt.c_str() + 7);
        else if (opt.rfind("move=", 0) == 0) {
            if (sscanf(opt.c_str() + 5, "%f,%f,%f,%f", &out.move[0], &out.move[1], &out.move[2], &out.move[3]) != 4)
                return false;
            out.moved = true;
        } else
            return false;
    }
    return !out.file.empty();
}

// "smooth=80,whiten=40" as the filter's JSON text; false for a malformed list.
bool BeautyJson(const std::string &list, std::string &json, int &table)
{
    static const char *const keys[] = {"constant", "hue", "saturation", "smooth", "filter", "whiten", "redden"};
    bool hue = false, sat = false;
    json = "{";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = item.substr(0, eq);
        char *end = nullptr;
        long v = strtol(item.c_str() + eq + 1, &end, 10);
        if (end == item.c_str() + eq + 1 || *end || v < 0 || v > 100)
            return false;
        if (key == "table") {
            if (v < 1 || v > 12)
                return false;
            table = int(v);
            continue;
        }
        bool known = false;
        for (const char *k : keys)
            known |= key == k;
        if (!known)
            return false;
        hue |= key == "hue";
        sat |= key == "saturation";
        json += (json.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(v);
    }
    if (!hue)
        json += std::string(json.size() > 1 ? "," : "") + "\"hue\":50";
    if (!sat)
        json += ",\"saturation\":50";
    json += "}";
    return true;
}

// Gravity vectors, one "gx,gy,gz" per line; '#' lines and blank lines skipped.
bool ReadMotion(const char *path, std::vector<wexo::platform::MotionSample> &out, std::string &error)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        error = std::string("cannot open ") + path;
        return false;
    }
    char line[256];
    int n = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        n++;
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '#' || *p == '\n' || *p == '\r' || !*p)
            continue;
        wexo::platform::MotionSample s;
        for (int i = 0; i < 3 && ok; i++) {
            char *end = nullptr;
            s.gravity[i] = strtod(p, &end);
            ok = end != p && std::isfinite(s.gravity[i]) && fabs(s.gravity[i]) <= 16;
            p = end;
            while (*p == ' ' || *p == '\t')
                p++;
            if (ok && i < 2)
                ok = *p++ == ',';
        }
        ok = ok && (*p == '\n' || *p == '\r' || !*p) && out.size() < 100000;
        if (ok)
            out.push_back(s);
        else
            error = std::string(path) + ":" + std::to_string(n) + ": not a gravity vector";
    }
    fclose(f);
    if (ok && out.empty()) {
        error = std::string(path) + ": no samples";
        ok = false;
    }
    return ok;
}

// The tool's clock: main moves it, the camera's dispatch queue reads it.
std::atomic<int64_t> g_toolMs{1000};
int64_t ToolClock()
{
    return g_toolMs;
}

int PrintMatch(int code, const char *json, int)
{
    if (code == 32 && json) {
        const char *p = strstr(json, "\"Matching\":");
        if (p)
            printf("match %lld %d\n", static_cast<long long>(g_toolMs.load() - 1100), atoi(p + 11));
    }
    return 0;
}

int PrintLog(int level, const char *text)
{
    fprintf(stderr, "[%d] %s\n", level, text);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int type = 1, effect = 0, orient = -2, width = 375, height = 667;
    std::string json, out, beautyJson, attitude, match = "{\"attitude\":[0,0]}";
    int beautyTable = 1;
    std::vector<LayerArg> layers;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--type" && more) {
            ++i;
            type = strcmp(argv[i], "metal") == 0 ? 4 : atoi(argv[i]);
        }
        else if (a == "--effect" && more)
            effect = atoi(argv[++i]);
        else if (a == "--json" && more)
            json = argv[++i];
        else if (a == "--beauty" && more) {
            if (!BeautyJson(argv[++i], beautyJson, beautyTable))
                return Usage("bad --beauty");
        } else if (a == "--attitude" && more)
            attitude = argv[++i];
        else if (a == "--match" && more)
            match = argv[++i];
        else if (a == "--verbose")
            Zez_LogSetCallback(PrintLog);
        else if (a == "--orient" && more)
            orient = atoi(argv[++i]);
        else if (a == "--size" && more) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 8192 ||
                height > 8192)
                return Usage("bad --size");
        } else if (a == "--layer" && more) {
            LayerArg l;
            if (!ParseLayer(argv[++i], l))
                return Usage("bad --layer");
            layers.push_back(l);
        } else if (a[0] == '-' || !out.empty())
            return Usage(("unknown argument " + a).c_str());
        else
            out = a;
    }
    if (layers.empty() || out.empty())
        return Usage(nullptr);
    std::vector<wexo::platform::MotionSample> motion;
    if (!attitude.empty()) {
        std::string error;
        if (type != 2 && type != 3)
            return Usage("--attitude needs --type 2 or 3");
        if (!ReadMotion(attitude.c_str(), motion, error)) {
            fprintf(stderr, "wexo-render: %s\n", error.c_str());
            return 1;
        }
    }

    // Offscreen rendering on the CPU; the view is drawn when the tool says so.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    wexo::platform::DisplayLink::setStepped(true);
    wexo::platform::HostView parent{float(width), float(height)};
    wexo::platform::HostView view{float(width), float(height)};
    view.setSuperview(&parent);
    auto render = type == 4 ? Zez_VideoRenderNewMetal(&view, type) : Zez_VideoRenderNew(&view, type);
    if (!render)
        return Usage("no renderer");

    std::vector<std::vector<uint8_t>> pictures(layers.size());
    std::vector<int> sizes;
    for (size_t i = 0; i < layers.size(); i++) {
        wexo::tools::Y4mReader reader;
        std::string error;
        if (!reader.Open(layers[i].file, error) || !reader.Next(pictures[i])) {
            fprintf(stderr, "wexo-render: %s\n", error.empty() ? (layers[i].file + ": no picture").c_str() : error.c_str());
            return 1;
        }
        sizes.push_back(reader.width);
        sizes.push_back(reader.height);
        if (!beautyJson.empty()) {
            auto beauty = zez::ios::ZezGLES2Beauty::sharedInstance();
            beauty->ReadJson(beautyJson.c_str());
            beauty->Filterselect(beautyTable);
            if (!beauty->filterPicture(pictures[i].data(), reader.width, reader.height, 30000)) {
                fprintf(stderr, "wexo-render: the beauty filter gave no picture for %s\n", layers[i].file.c_str());
                beauty->StopBeauty();
                return 1;
            }
        }
        std::string id = "layer" + std::to_string(i);
        auto &l = layers[i];
        if (render->VideoRenderAdd(id.c_str(), l.z, l.fill) != 0 || render->VideoRenderMirror(id.c_str(), l.mirror) != 0)
            return Usage("layer refused");
        if (l.moved)
            render->VideoRenderMove(id.c_str(), l.move[0], l.move[1], l.move[2], l.move[3]);
        if (effect || !json.empty()) {
            int r = render->VideoRenderEffect(id.c_str(), effect, json.empty() ? nullptr : json.c_str());
            if (r != 0) {
                fprintf(stderr, "wexo-render: effect %d refused (%d)\n", effect, r);
                return 1;
            }
        }
    }
    render->VideoRenderSetOrient(orient);
    if (!motion.empty()) {
        // Sensor time runs with the samples: 60 per second on a clock of the tool's own.
        wexo::platform::setMonoClock(ToolClock);
        auto frozen = wexo::platform::MainQueue::Clock::now();
        wexo::platform::MainQueue::instance().setClockForTesting([frozen] { return frozen; });
        wexo::platform::MotionSource::instance().setScript(motion);
        if (Zez_VideoInitialize(nullptr) != 0 || Zez_SensorInitialize(nullptr) != 0 || Zez_SensorStart(7, 0) != 0)
            return Usage("motion sensors refused");
        Zez_VideoSetListener(PrintMatch); // after the facade's start, which installs its own
        if (render->VideoRenderMatch("layer0", 1, match.c_str()) != 0)
            return Usage("match refused");
    }
    if (render->VideoRenderStart(type) != 0)
        return Usage("start refused");
    for (size_t i = 0; i < layers.size(); i++) {
        std::string id = "layer" + std::to_string(i);
        int w = sizes[2 * i], h = sizes[2 * i + 1];
        Zez_OnVideoRender(id.c_str(), 2, 0, 0, &w, &h, pictures[i].data(), 0);
    }
    wexo::platform::MainQueue::instance().drain();
    wexo::platform::DisplayLink::stepAll();
    g_toolMs += 100; // the sensors deliver from 100 ms after their start
    for (size_t i = 0; i < motion.size(); i++) {
        g_toolMs = 1100 + int64_t((i + 1) * 1000 / 60);
        wexo::platform::MotionSource::instance().step();
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::DisplayLink::stepAll();
    }
    if (!motion.empty()) {
        // The last picture with the scene as the motion left it.
        for (size_t i = 0; i < layers.size(); i++) {
            std::string id = "layer" + std::to_string(i);
            int w = sizes[2 * i], h = sizes[2 * i + 1];
            Zez_OnVideoRender(id.c_str(), 2, 0, 0, &w, &h, pictures[i].data(), 0);
        }
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::DisplayLink::stepAll();
        Zez_SensorStop();
    }
    std::vector<uint8_t> rgba;
    int pw = 0, ph = 0;
    if (!view.readBack(rgba, pw, ph)) {
        fprintf(stderr, "wexo-render: nothing was presented\n");
        return 1;
    }
    if (!wexo::tools::WritePng(out.c_str(), rgba, pw, ph)) {
        fprintf(stderr, "wexo-render: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("%s: %dx%d, %zu layer(s)\n", out.c_str(), pw, ph, layers.size());
    render->VideoRenderStop();
    zez::ios::ZezGLES2Beauty::sharedInstance()->StopBeauty();
    return 0;
}
