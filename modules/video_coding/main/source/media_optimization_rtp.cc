// Media optimisation's calls on the default RTP module.
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/main/source/media_optimization.h"

namespace ruvedor {

void VCMMediaOptimization::AskRemoteRate(double x)
{
    if (rtp_)
        rtp_->SetCpuLimitedRemoteBR(
            static_cast<uint32_t>(RateModelKbps(x) * CodecFactorByPixels(codecType_, codecName_, x * 1000 / 20)));
}

void VCMMediaOptimization::TellRtpRUdp(bool on)
{
    if (rtp_)
        rtp_->SetRUdpParm(on);
}

} // namespace ruvedor
