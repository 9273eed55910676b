// Arbitrary datagrams into a video channel's external-transport entries with
// H.264, RED, ULPFEC and RTX registered on its RTP module, the payloads going
// on to a real coding module and its H.264 decoder, and the decoded pictures
// (rotated by the first byte's choice) to the channel's delivery. The first
// byte picks the decoder rotation and whether colour enhancement runs; then
// each datagram is a byte of flags (RTCP, decode afterwards) and a two-byte
// length before its bytes.
#include "modules/interface/common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/tick_util.h"
#include "video_engine/vie_channel.h"
#include "fuzz/media_fuzz_parts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace ruvedor;
using wexo::fuzz::NullTransport;

namespace {

class StepClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms += 3; }
    int64_t MicrosecondTimestamp() override { return (ms += 3) * 1000; }
    int64_t ms = 100000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static ProcessThread* thread = [] {
        VCMInstallCodecFactories();
        return ProcessThread::CreateProcessThread();
    }();
    const uint8_t setup = data[0];
    StepClock clock;
    ViEChannel::Parts parts;
    parts.clock = &clock;
    parts.vcm.reset(VideoCodingModule::Create(1, &clock));
    parts.manual_decode = true;
    VideoCodingModule* vcm = parts.vcm.get();
    NullTransport transport;
    ViEChannel channel(1, 1, 1, *thread, std::move(parts));
    if (channel.Init() != 0)
        return 0;
    channel.SetReceiveCodec(wexo::fuzz::VideoCodecFor(kVideoCodecH264, "H264", 96));
    channel.SetReceiveCodec(wexo::fuzz::VideoCodecFor(kVideoCodecRED, "red", 116));
    channel.SetReceiveCodec(wexo::fuzz::VideoCodecFor(kVideoCodecULPFEC, "ulpfec", 117));
    channel.rtp_rtcp()->SetRTXReceiveStatus(true);
    channel.rtp_rtcp()->SetRTXReceivePayloadType(97, 96);
    channel.SetDecoderRotation((setup & 3) * 90u);
    channel.EnableColorEnhancement(setup & 4);
    channel.RegisterSendTransport(transport);
    channel.StartReceive();
    size_t pos = 1;
    while (pos + 3 <= size) {
        const uint8_t flags = data[pos];
        const size_t len = std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
        pos += 3;
        if (flags & 1)
            channel.ReceivedRTCPPacket(data + pos, static_cast<int>(len));
        else
            channel.ReceivedRTPPacket(data + pos, static_cast<int>(len));
        if (flags & 2)
            vcm->Decode(0);
        pos += len;
    }
    channel.StopReceive();
    channel.DeregisterSendTransport();
    return 0;
}
