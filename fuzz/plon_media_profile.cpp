// Server texts through the media profile: a profile, SRTP keys and screen
// parameters read from whatever JSON the text gives, on a profile with a
// changed aspect, always leave a profile whose short and long forms are JSON
// the tree reads back, with layer counts within the tables.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "utils/plon/media_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    plon::json_o tree;
    if (!plon::json_obj(tree, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size)))
        return 0;
    plon::MediaProfile p;
    p.setVideoAspect(true, size % 2 ? 4.0f / 3.0f : 0.75f);
    p.setProfile(&tree);
    p.setSrtpKeys(&tree);
    p.setScreenParams(&tree["scr"]);
    p.setScreenParams(&tree);
    for (bool shortKeys : {true, false}) {
        const std::string out = p.getProfile(shortKeys);
        plon::json_o back;
        if (!back.from(out) || !back.members())
            __builtin_trap();
    }
    for (int entry = 0; entry < plon::MediaProfile::kLayerTables; ++entry) {
        const plon::tagPLON_SVC_OPTS &t = p.layerTable(entry);
        if (t.spatialLayers < 1 || t.spatialLayers > PLON_SVC_MAX_SLAYER_NUM || t.temporalLayers < 1 ||
            t.temporalLayers > 4)
            __builtin_trap();
    }
    p.getAudioReqBitrate();
    return 0;
}
