#include "video_engine/vie_encryption_impl.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"

namespace ruvedor {

template <typename F>
int ViEEncryptionImpl::OnChannel(int video_channel, const char* function, F change)
{
    const int instance = shared_data_->instance_id();
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(instance), "%s(video_channel=%d)", function, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(instance, video_channel), "%s: No channel %d", function,
                   video_channel);
        shared_data_->SetLastError(kViEEncryptionInvalidChannelId);
        return -1;
    }
    if (change(*channel) != 0) {
        shared_data_->SetLastError(kViEEncryptionUnknownError);
        return -1;
    }
    return 0;
}

int ViEEncryptionImpl::RegisterExternalEncryption(int video_channel, Encryption& encryption)
{
    return OnChannel(video_channel, __FUNCTION__,
                     [&](ViEChannel& channel) { return channel.RegisterExternalEncryption(&encryption); });
}

int ViEEncryptionImpl::DeregisterExternalEncryption(int video_channel)
{
    return OnChannel(video_channel, __FUNCTION__,
                     [](ViEChannel& channel) { return channel.DeRegisterExternalEncryption(); });
}

} // namespace ruvedor
