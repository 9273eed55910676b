// The REMB coordinator of one channel group: sums the receive-side estimates
// of the group's incoming streams into one REMB report a second (at once
// after a drop of more than 3 %), carried by the first REMB sender, and
// spreads a received REMB evenly over the group's sending RTP modules.
//
// Threads: Process and TimeUntilNextProcess on the module process thread,
// the observer calls on the RTP modules' receive threads, add and remove on
// API threads. One lock guards lists, estimates and the last sum. The RTP
// modules report while holding their own locks, so every call into an RTP
// module (SetMaximumBitrateEstimate, RemoteSSRC, SetREMBData) is made with
// this lock released, on a copy of the list it needs.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "modules/interface/module.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

class CriticalSectionWrapper;
class ProcessThread;
class RtpRtcp;

class VieRemb : public RtpRemoteBitrateObserver, public Module {
public:
    // Registers itself with the thread (which must outlive it).
    explicit VieRemb(ProcessThread* process_thread);
    ~VieRemb() override;
    VieRemb(const VieRemb&) = delete;
    VieRemb& operator=(const VieRemb&) = delete;

    // Add keeps one entry per module; remove of an absent module does nothing.
    void AddReceiveChannel(RtpRtcp* rtp_rtcp);
    // Also drops the estimate of the module's remote SSRC.
    void RemoveReceiveChannel(RtpRtcp* rtp_rtcp);
    void AddRembSender(RtpRtcp* rtp_rtcp);
    void RemoveRembSender(RtpRtcp* rtp_rtcp);
    void AddSendChannel(RtpRtcp* rtp_rtcp);
    void RemoveSendChannel(RtpRtcp* rtp_rtcp);

    // RtpRemoteBitrateObserver.
    void OnReceiveBitrateChanged(uint32_t ssrc, uint32_t bitrate) override;
    void OnReceivedRemb(uint32_t bitrate) override;

    // Module.
    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // The sum the last report carried (recorded also without a sender).
    uint32_t LastSentBitrate() const;

private:
    // Adds at the end unless present, or removes the first entry.
    void ChangeList(std::list<RtpRtcp*>& list, RtpRtcp* rtp_rtcp, bool add, TraceLevel level, const char* what);

    ProcessThread* process_thread_;
    CriticalSectionWrapper* list_crit_;
    int64_t last_remb_time_;
    uint32_t last_send_bitrate_ = 0;
    std::list<RtpRtcp*> receive_modules_;
    std::list<RtpRtcp*> send_modules_;
    std::list<RtpRtcp*> rtcp_sender_;
    std::map<uint32_t, uint32_t> bitrates_;
};

} // namespace ruvedor
