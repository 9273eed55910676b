// wexo-video-merge: composes Y4M files into one conference picture the way a
// merging encoder does, one output picture per input picture.
//
//   wexo-video-merge --mode 2..7 --canvas WxH [--screen s.y4m] [--focus K]
//                    [--layout L] [--sub S] [--frames N] [--draws FILE]
//                    a.y4m [b.y4m ...] out.y4m
//
// Members get ids 1, 2, ... in argument order, the screen id 100. --focus K
// makes member K the focus (picture in picture of mode 4; default 1).
// --layout and --sub are the built-in layout's mode (0..14) and screen
// sub-mode (0..5, as given to SetMergeType_i) for mode 6. Modes 5 and 7 place
// the sources side by side in equal columns (5 fits each inside its column,
// 7 crops it). A source that ends keeps its last picture. --draws writes one
// line per picture copied into the canvas ("frame id x y w h"; id -1 for a
// cleared canvas). Exit 0, 1 on a file error, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/y4m_reader.h"
#include "video_engine/vie_frame_merge.h"

namespace {

using ruvedor::ViEFrameMerger;
using ruvedor::ViELayout;

int usage(const char* why)
{
    std::fprintf(stderr, "wexo-video-merge: %s\n", why);
    std::fprintf(stderr,
                 "usage: wexo-video-merge --mode 2..7 --canvas WxH [--screen s.y4m] [--focus K]\n"
                 "                        [--layout L] [--sub S] [--frames N] [--draws FILE]\n"
                 "                        a.y4m [b.y4m ...] out.y4m\n");
    return 2;
}

bool number(const char* s, int lo, int hi, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Equal columns across the canvas, in item order.
class Columns : public ViELayout {
public:
    int Layout(int, int width, int height, Item* items, int count, int) override
    {
        for (int i = 0; i < count; ++i) {
            items[i].x = width * i / count;
            items[i].y = 0;
            items[i].width = width / count;
            items[i].height = height;
        }
        return 0;
    }
    int RequestLevel(int, LvlItem*, int) override { return 0; }
};

struct Source {
    int id;
    wexo::tools::Y4mReader reader;
    std::vector<uint8_t> picture;
    bool live = true;
};

} // namespace

int main(int argc, char** argv)
{
    int mode = -1, width = 0, height = 0, focus = 1, layout = 13, sub = 3, frames = -1;
    std::string screen_path, draws_path;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--mode" || arg == "--focus" || arg == "--layout" || arg == "--sub" || arg == "--frames" ||
            arg == "--canvas" || arg == "--screen" || arg == "--draws") {
            if (!has_value)
                return usage(("missing value of " + arg).c_str());
            const char* v = argv[++i];
            bool ok = true;
            if (arg == "--mode")
                ok = number(v, 2, 7, mode);
            else if (arg == "--focus")
                ok = number(v, 1, 16, focus);
            else if (arg == "--layout")
                ok = number(v, 0, 14, layout);
            else if (arg == "--sub")
                ok = number(v, 0, 5, sub);
            else if (arg == "--frames")
                ok = number(v, 1, 1000000, frames);
            else if (arg == "--screen")
                screen_path = v;
            else if (arg == "--draws")
                draws_path = v;
            else {
                const char* x = std::strchr(v, 'x');
                ok = x && number(std::string(v, x).c_str(), 16, 8192, width) && number(x + 1, 16, 8192, height);
            }
            if (!ok)
                return usage(("bad value of " + arg + ": " + v).c_str());
        } else if (arg.rfind("--", 0) == 0) {
            return usage(("unknown option " + arg).c_str());
        } else {
            files.push_back(arg);
        }
    }
    if (mode < 0)
        return usage("--mode 2..7 is required");
    if (width == 0)
        return usage("--canvas WxH is required (sides 16..8192)");
    if (files.size() < 2)
        return usage("need at least one input and the output");
    const std::string out_path = files.back();
    files.pop_back();
    if (files.size() > ViEFrameMerger::kMaxTiles)
        return usage("at most 16 inputs");

    std::vector<std::unique_ptr<Source>> sources;
    std::string error;
    for (size_t i = 0; i < files.size(); ++i) {
        sources.push_back(std::make_unique<Source>());
        sources.back()->id = static_cast<int>(i) + 1;
        if (!sources.back()->reader.Open(files[i], error)) {
            std::fprintf(stderr, "wexo-video-merge: %s\n", error.c_str());
            return 1;
        }
    }
    if (!screen_path.empty()) {
        sources.push_back(std::make_unique<Source>());
        sources.back()->id = 100;
        if (!sources.back()->reader.Open(screen_path, error)) {
            std::fprintf(stderr, "wexo-video-merge: %s\n", error.c_str());
            return 1;
        }
    }
    FILE* out = std::fopen(out_path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "wexo-video-merge: cannot write %s\n", out_path.c_str());
        return 1;
    }
    FILE* draws = nullptr;
    if (!draws_path.empty() && !(draws = std::fopen(draws_path.c_str(), "w"))) {
        std::fprintf(stderr, "wexo-video-merge: cannot write %s\n", draws_path.c_str());
        std::fclose(out);
        return 1;
    }

    ruvedor::TickTimeBase clock;
    std::atomic<int> focus_id{-1};
    ViEFrameMerger merger(0, 0, &clock, focus_id);
    Columns columns;
    merger.SetLayout(&columns);
    if (merger.Enable(mode, width, height) != 0) {
        std::fprintf(stderr, "wexo-video-merge: cannot make a %dx%d canvas\n", width, height);
        return 1;
    }
    for (const auto& s : sources)
        merger.AddFrameMergeMember(s->id, s->id == 100 ? 2 : 1);
    merger.AddFrameMergeMember(focus <= static_cast<int>(files.size()) ? focus : 1, 0);
    merger.SetMergeType_i(layout, sub, -1, false, 17);
    int frame_no = 0;
    merger.SetDrawObserver([&](const ViEFrameMerger::Draw& d) {
        if (draws)
            std::fprintf(draws, "%d %d %d %d %d %d\n", frame_no, d.id, d.x, d.y, d.width, d.height);
    });

    std::fprintf(out, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", width, height, sources[0]->reader.fpsNum,
                 sources[0]->reader.fpsDen);
    ruvedor::VideoFrame frame, merged;
    for (; frames < 0 || frame_no < frames; ++frame_no) {
        bool any = false;
        for (const auto& s : sources) {
            if (!s->live || !s->reader.Next(s->picture)) {
                s->live = false;
                continue;
            }
            any = true;
            frame.VerifyAndAllocate(static_cast<uint32_t>(s->picture.size()));
            std::memcpy(frame.buffer, s->picture.data(), s->picture.size());
            frame.length = static_cast<uint32_t>(s->picture.size());
            frame.width = static_cast<uint32_t>(s->reader.width);
            frame.height = static_cast<uint32_t>(s->reader.height);
            frame.renderTimeMs = 0;   // due at once
            merger.StoreLastFrame(s->id, frame, 0);
        }
        if (!any)
            break;
        if (merger.Compose(merged) != 0)
            continue;
        std::fputs("FRAME\n", out);
        std::fwrite(merged.buffer, 1, merged.length, out);
    }
    for (const auto& s : sources)
        merger.RemoveFrameMergeMember(s->id);
    const bool ok = std::fclose(out) == 0 && (!draws || std::fclose(draws) == 0);
    if (!ok) {
        std::fprintf(stderr, "wexo-video-merge: write failed\n");
        return 1;
    }
    std::fprintf(stderr, "wexo-video-merge: %d pictures of %dx%d in mode %d\n", frame_no, width, height, mode);
    return 0;
}
