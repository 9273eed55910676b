/*
 * Keeps one bitrate estimate per incoming SSRC and reports their sum from Process, which the
 * process thread paces through TimeUntilNextProcess. A marked drop in an estimate moves
 * last_remb_time_ back, so the next Process call finds the interval already over. In the other
 * direction, a received limit is divided among the sending modules. The three module lists share
 * one add-and-remove routine, and list_crit_ guards them together with the estimates and the
 * timing.
 */
#include "video_engine/vie_remb.h"

#include <algorithm>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

namespace {

constexpr int64_t kRembSendIntervalMs = 1000;
// A new sum below this share of the last one (in percent) is sent at once.
constexpr uint64_t kSendThresholdPercent = 97;

} // namespace

// Registration comes last, when the lock and the timestamp exist, because the thread may call
// Process as soon as it knows this object. The first report is due one interval after
// construction.
VieRemb::VieRemb(ProcessThread* process_thread)
    : process_thread_(process_thread),
      list_crit_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel, __FILE__, __LINE__)),
      last_remb_time_(TickTime::MillisecondTimestamp())
{
    if (process_thread_)
        process_thread_->RegisterModule(this);
}

// Deregisters before deleting the lock, since Process and TimeUntilNextProcess both take it.
VieRemb::~VieRemb()
{
    if (process_thread_)
        process_thread_->DeRegisterModule(this);
    delete list_crit_;
}

// Callers pass the list by reference without holding the lock; its contents are touched only after
// the lock is taken here. A null module is ignored, and adding one already present changes
// nothing.
void VieRemb::ChangeList(std::list<RtpRtcp*>& list, RtpRtcp* rtp_rtcp, bool add, TraceLevel level,
                         const char* what)
{
    if (!rtp_rtcp)
        return;
    Trace::Add(level, kTraceVideo, -1, "VieRemb::%s(%p)", what, static_cast<void*>(rtp_rtcp));
    CriticalSectionScoped cs(list_crit_);
    if (!add) {
        auto it = std::find(list.begin(), list.end(), rtp_rtcp);
        if (it != list.end())
            list.erase(it);
        return;
    }
    if (std::find(list.begin(), list.end(), rtp_rtcp) != list.end())
        return;
    list.push_back(rtp_rtcp);
    if (&list == &receive_modules_)
        Trace::Add(kTraceInfo, kTraceVideo, -1, "AddRembChannel");
}

void VieRemb::AddReceiveChannel(RtpRtcp* rtp_rtcp)
{
    ChangeList(receive_modules_, rtp_rtcp, true, kTraceInfo, "AddReceiveChannel");
}

// Null is tested here as well as in ChangeList, because RemoteSSRC is called on the module first.
// Without the erase, the departed stream's last estimate would stay in every later sum.
void VieRemb::RemoveReceiveChannel(RtpRtcp* rtp_rtcp)
{
    if (!rtp_rtcp)
        return;
    // Asked before the lock is taken: the module takes its own.
    const uint32_t ssrc = rtp_rtcp->RemoteSSRC();
    ChangeList(receive_modules_, rtp_rtcp, false, kTraceInfo, "RemoveReceiveChannel");
    CriticalSectionScoped cs(list_crit_);
    bitrates_.erase(ssrc);
}

void VieRemb::AddRembSender(RtpRtcp* rtp_rtcp)
{
    ChangeList(rtcp_sender_, rtp_rtcp, true, kTraceDebug, "AddRembSender");
}

void VieRemb::RemoveRembSender(RtpRtcp* rtp_rtcp)
{
    ChangeList(rtcp_sender_, rtp_rtcp, false, kTraceDebug, "RemoveRembSender");
}

void VieRemb::AddSendChannel(RtpRtcp* rtp_rtcp)
{
    ChangeList(send_modules_, rtp_rtcp, true, kTraceDebug, "AddSendChannel");
}

void VieRemb::RemoveSendChannel(RtpRtcp* rtp_rtcp)
{
    ChangeList(send_modules_, rtp_rtcp, false, kTraceDebug, "RemoveSendChannel");
}

void VieRemb::OnReceiveBitrateChanged(uint32_t ssrc, uint32_t bitrate)
{
    Trace::Add(kTraceStream, kTraceVideo, -1, "VieRemb::UpdateBitrateEstimate(ssrc: %u, bitrate: %u)", ssrc,
               bitrate);
    CriticalSectionScoped cs(list_crit_);
    auto it = bitrates_.find(ssrc);
    const uint32_t previous = it == bitrates_.end() ? 0 : it->second;
    // In 64 bits: the sum of the last report plus the change, never wrapped.
    const int64_t new_sum = int64_t(last_send_bitrate_) + bitrate - previous;
    // With a last sum of 1000000 the threshold is 970000: a stream falling from 500000 to 460000
    // gives 960000 and makes the report due now, while 480000 gives 980000 and waits. Before the
    // first report the last sum is 0, so a fall from 500000 to 300000 gives -200000, which is why
    // the comparison is signed.
    if (new_sum < int64_t(uint64_t(last_send_bitrate_) * kSendThresholdPercent / 100))
        last_remb_time_ = TickTime::MillisecondTimestamp() - kRembSendIntervalMs;
    bitrates_[ssrc] = bitrate;
}

void VieRemb::OnReceivedRemb(uint32_t bitrate)
{
    Trace::Add(kTraceStream, kTraceVideo, -1, "VieRemb::OnReceivedRemb(bitrate: %u)", bitrate);
    std::vector<RtpRtcp*> modules;
    {
        CriticalSectionScoped cs(list_crit_);
        modules.assign(send_modules_.begin(), send_modules_.end());
    }
    // Also keeps the division below from dividing by zero.
    if (modules.empty())
        return;
    // Whole-number division drops the remainder: 1000000 over three modules gives 333333 each.
    const uint32_t share = bitrate / static_cast<uint32_t>(modules.size());
    for (RtpRtcp* module : modules)
        module->SetMaximumBitrateEstimate(share);
}

int32_t VieRemb::ChangeUniqueId(int32_t /*id*/) { return 0; }

// Zero or negative means a report is due, as after OnReceiveBitrateChanged has moved the time
// back.
int32_t VieRemb::TimeUntilNextProcess()
{
    CriticalSectionScoped cs(list_crit_);
    return static_cast<int32_t>(last_remb_time_ + kRembSendIntervalMs - TickTime::MillisecondTimestamp());
}

// Gathers the SSRCs and the sum under the lock, then sends from these local copies after releasing
// it.
int32_t VieRemb::Process()
{
    std::vector<uint32_t> ssrcs;
    uint32_t sum = 0;
    RtpRtcp* sender = nullptr;
    {
        CriticalSectionScoped cs(list_crit_);
        const int64_t now = TickTime::MillisecondTimestamp();
        if (now - last_remb_time_ < kRembSendIntervalMs)
            return 0;
        // Set before the test for estimates, so an idle group also waits a full interval instead
        // of being due again at once.
        last_remb_time_ = now;
        if (bitrates_.empty())
            return 0;
        for (const auto& [ssrc, bitrate] : bitrates_) {
            ssrcs.push_back(ssrc);
            sum += bitrate;
        }
        if (!rtcp_sender_.empty())
            sender = rtcp_sender_.front();
        last_send_bitrate_ = sum;
    }
    // One report names at most 255 streams.
    if (sender)
        sender->SetREMBData(sum, static_cast<uint8_t>(std::min<size_t>(ssrcs.size(), 255)), ssrcs.data());
    return 0;
}

uint32_t VieRemb::LastSentBitrate() const
{
    CriticalSectionScoped cs(list_crit_);
    return last_send_bitrate_;
}

} // namespace ruvedor
