/*
 * Keeps a set of channel ids and turns each channel's REMB roles into registrations with the one
 * collector the group owns. Membership and REMB state are separate: removing an id leaves the
 * collector alone, so the roles have to be switched off first.
 */
#include "video_engine/vie_channel_group.h"

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_remb.h"

namespace ruvedor {

ChannelGroup::ChannelGroup(ProcessThread* module_process_thread)
    : remb_(std::make_unique<VieRemb>(module_process_thread))
{
}

ChannelGroup::~ChannelGroup() { channels_.clear(); }

void ChannelGroup::AddChannel(int channel_id) { channels_.insert(channel_id); }

void ChannelGroup::RemoveChannel(int channel_id) { channels_.erase(channel_id); }

bool ChannelGroup::HasChannel(int channel_id) const { return channels_.count(channel_id) != 0; }

bool ChannelGroup::Empty() const { return channels_.empty(); }

bool ChannelGroup::SetChannelRembStatus(int, bool sender, bool receiver, ViEChannel* channel, ViEEncoder* encoder)
{
    if (!channel)
        return false;
    // Switching on comes before any registration, so a refusal returns with the collector
    // unchanged. The result of switching off is ignored, so that the removals below still run.
    if (sender || receiver) {
        if (channel->EnableRemb(true) != 0)
            return false;
    } else {
        channel->EnableRemb(false);
    }
    RtpRtcp* module = channel->rtp_rtcp();
    RtpRtcp* send_module = encoder ? encoder->SendRtpRtcpModule() : nullptr;
    if (sender) {
        remb_->AddRembSender(module);
        if (send_module)
            remb_->AddSendChannel(send_module);
    } else {
        remb_->RemoveRembSender(module);
        if (send_module)
            remb_->RemoveSendChannel(send_module);
    }
    if (receiver)
        remb_->AddReceiveChannel(module);
    else
        remb_->RemoveReceiveChannel(module);
    // With neither role left the module must forget the collector, which dies with the group.
    module->SetRemoteBitrateObserver(sender || receiver ? remb_.get() : nullptr);
    return true;
}

} // namespace ruvedor
