// wexo-media-profile: the media profile a media client would send in its join
// request, in short keys (or long ones), after an optional server profile and
// target aspect ratio.
//   wexo-media-profile [--long] [--server FILE] [--aspect RATIO] [--settings FILE]
// --server reads a JSON profile ("aud", "vid", "scr" in short keys) as the
// join reply gives it; --aspect makes the video layers follow the ratio
// (width / height); --settings reads a plon_config.ini first (without it the
// built-in defaults hold). Bad arguments: a message and status 2.
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "utils/plon/media_profile.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-media-profile [--long] [--server FILE] [--aspect RATIO] [--settings FILE]\n");
    return 2;
}

int refuse(const std::string &what)
{
    fprintf(stderr, "wexo-media-profile: %s\n", what.c_str());
    return 2;
}

bool readAll(const std::string &path, std::string &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool shortKeys = true, haveAspect = false;
    std::string server, settings;
    float aspect = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--long" && shortKeys) {
            shortKeys = false;
        } else if (a == "--server" && i + 1 < argc && server.empty()) {
            server = argv[++i];
            if (server.empty())
                return usage();
        } else if (a == "--settings" && i + 1 < argc && settings.empty()) {
            settings = argv[++i];
            if (settings.empty())
                return usage();
        } else if (a == "--aspect" && i + 1 < argc && !haveAspect) {
            const char *text = argv[++i];
            char *end = nullptr;
            const double v = strtod(text, &end);
            if (end == text || *end || !std::isfinite(v) || v <= 0 || v > 100)
                return refuse(std::string("not a ratio: ") + text);
            aspect = static_cast<float>(v);
            haveAspect = true;
        } else {
            if (a.size() > 1 && a[0] == '-')
                fprintf(stderr, "wexo-media-profile: unknown argument %s\n", a.c_str());
            return usage();
        }
    }
    plon::MediaProfile profile;
    if (!settings.empty()) {
        std::string probe;
        if (!readAll(settings, probe))
            return refuse(settings + " cannot be read");
        profile.init(settings.c_str(), false);
    }
    if (haveAspect)
        profile.setVideoAspect(true, aspect);
    if (!server.empty()) {
        std::string text;
        if (!readAll(server, text))
            return refuse(server + " cannot be read");
        plon::json_o tree;
        if (text.size() > UINT32_MAX || !plon::json_obj(tree, text.data(), static_cast<uint32_t>(text.size())) ||
            !tree.members())
            return refuse(server + " holds no JSON object");
        profile.setProfile(&tree);
    }
    printf("%s\n", profile.getProfile(shortKeys).c_str());
    return 0;
}
