// Arbitrary session descriptions into a video channel's SDP reader (H.264,
// H.265 and RED registered for receiving), and the same bytes as the
// preferences of its receive description. The first byte picks the
// transport (external, or the channel's own sockets on 127.0.0.1) and
// whether the description is written afterwards. Nothing is sent: the
// module process thread never runs.
#include "modules/interface/common_types.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/vie_channel.h"
#include "fuzz/media_fuzz_parts.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace ruvedor;
using wexo::fuzz::NullTransport;
using wexo::fuzz::VideoCodecFor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static ProcessThread* thread = ProcessThread::CreateProcessThread();
    static NullTransport transport;
    static std::vector<char> buffer(kViEMaxReceiveDescriptionLength + 1);
    const bool external = data[0] & 1;
    ViEChannel channel(1, 1, 1, *thread);
    if (channel.Init() != 0)
        return 0;
    channel.SetReceiveCodec(VideoCodecFor(kVideoCodecH264, "H264", 96));
    channel.SetReceiveCodec(VideoCodecFor(kVideoCodecH265, "H265", 98));
    channel.SetReceiveCodec(VideoCodecFor(kVideoCodecRED, "red", 116));
    if (external)
        channel.RegisterSendTransport(transport);
    else
        channel.SetLocalReceiver(0, 0, "127.0.0.1");
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<VideoCodec> codecs(VideoCodingModule::NumberOfCodecs());
    std::vector<ViEChannel::Settings> settings(codecs.size());
    const int n = channel.SetSendDescription(text.c_str(), codecs.data(), settings.data());
    if (n > int(codecs.size()))
        __builtin_trap();
    for (int i = 0; i < n; ++i)
        channel.UpdateSettings(settings[size_t(i)]);
    if (data[0] & 2)
        channel.GetReceiveDescription(buffer.data(), text.c_str(), buffer.size());
    if (external)
        channel.DeregisterSendTransport();
    return 0;
}
