// --keep-frames of the tools that send a channel's pictures (wexo-video-call,
// wexo-vie-file): the encoder's frame dropper off, and the processing
// module's frame-rate decimator, which the engine switches on in the
// dropper's place, off too. Both judge the source's rate by when pictures
// reach the encoder, so pictures handed on late by a loaded machine read as
// a source above the codec's rate and go unsent; without them every picture
// is encoded.
#pragma once

#include "video_engine/include/vie_codec.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"

namespace wexo::tools {

// 0, or -1 when the channel has no encoder or the dropper refuses.
inline int KeepEveryFrame(ruvedor::VideoEngine* engine, ruvedor::ViECodec& codec, int channel)
{
    if (codec.EnableFrameDropper(channel, false) != 0)
        return -1;
    ruvedor::ViEChannelManagerScoped cs(
        *static_cast<ruvedor::VideoEngineImpl*>(engine)->shared_data()->channel_manager());
    ruvedor::ViEEncoder* encoder = cs.Encoder(channel);
    if (encoder == nullptr)
        return -1;
    encoder->vpm()->EnableTemporalDecimation(false);
    return 0;
}

} // namespace wexo::tools
