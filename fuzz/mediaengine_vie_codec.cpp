// Arbitrary codec records into the codec sub-interface of a real engine:
// validation, then send and receive codecs on a channel. The first byte
// picks whether the send codec is applied to the coding module; the rest is
// the record's bytes (zero-padded), its size capped so that an applied codec
// stays small enough to set up quickly. Seeded with a QCIF H.264 codec in
// normal and merged send mode (fuzz/corpus/mediaengine_vie_codec/).
#include "modules/interface/common_types.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_base_impl.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_codec_impl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace ruvedor;

namespace {

struct Engine {
    Engine()
    {
        vie = VideoEngine::Create();
        base = ViEBase::GetInterface(vie);
        codec = ViECodec::GetInterface(vie);
        base->Init();
        static_cast<ViEBaseImpl*>(base)->shared_data()->channel_manager()->CreateChannel(channel);
    }
    VideoEngine* vie;
    ViEBase* base;
    ViECodec* codec;
    int channel = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static Engine engine;
    VideoCodec codec{};
    std::memcpy(&codec, data + 1, std::min(size - 1, sizeof(codec)));
    const bool apply = data[0] & 1;
    if (apply) {
        // The encoders' own settings are their adapters' to check: only what
        // this interface reads stays arbitrary.
        codec.width = static_cast<uint16_t>(codec.width % 353);
        codec.height = static_cast<uint16_t>(codec.height % 289);
        codec.codecSpecific = VideoCodecUnion{};
        std::memset(codec.simulcastStreams, 0, sizeof(codec.simulcastStreams));
    }
    ViECodecImpl::CodecValid(codec);
    engine.codec->SetSendCodec(engine.channel, codec, apply);
    engine.codec->SetReceiveCodec(engine.channel, codec);
    VideoCodec back{};
    engine.codec->GetSendCodec(engine.channel, back);
    engine.base->LastError();
    return 0;
}
