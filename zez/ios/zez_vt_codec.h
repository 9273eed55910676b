// The hardware H.264 and H.265 coders as media-framework codec classes: an
// encoder table (I420 in, NAL units without start codes out, parameter sets
// before each key frame) and a decoder table (NAL units in, I420 out), over
// the session interface of platform/hwcodec/hw_session.h.
//
// ZezCodec_OnLoad registers the classes (the facade calls it at start-up).
// Frames go in on the caller's thread; output callbacks run on the session's
// worker thread. One handle is used by one caller thread at a time.
#pragma once

#include "platform/hwcodec/hw_session.h"
#include "zez/zez.h"

#include <memory>

extern "C" {
// iLevel: OS major version × 10. Returns 0.
ZEZ_API int ZezCodec_OnLoad(int iLevel, int iUnused);
}

namespace zez::ios {

// The ZezCodec fields these classes read (video form).
struct ZezVtConfig {
    int32_t width;
    int32_t height;
    int32_t kbps;
    int32_t unused[5];
    char profile[4]; // at byte 32: "E" extended, "H" high, "M" main, else baseline
};

// The session layer the classes use; none installed: sessions cannot be created.
void ZezVt_SetSessions(std::shared_ptr<wexo::hwcodec::Sessions> sessions);
std::shared_ptr<wexo::hwcodec::Sessions> ZezVt_Sessions();

// Also register the short names "H264.encoder" ... "H265.decoder" (default on).
void ZezVt_SetShortNames(bool on);

const ZezCodecClass *ZezVt_EncoderClass();
const ZezCodecClass *ZezVt_DecoderClass();

// Keys of the codec tables.
enum : int {
    kZezCodecKeyFrame = 0,
    kZezCodecKeyBitrate = 1,
    kZezCodecKeyFrameRate = 2,
    kZezCodecWidth = 4,
    kZezCodecHeight = 5,
    kZezCodecKeySps = 10,
    kZezCodecKeyPps = 11,
    kZezCodecKeyVps = 12,
};

} // namespace zez::ios
