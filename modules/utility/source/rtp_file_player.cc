/*
 * Plays a recorded RTP file to an observer at the pace of its time offsets. Starting opens a
 * reader, trying rtpdump first and pcap second, and a thread that has not run before then reads,
 * waits and delivers until the file ends or a stop is requested. Start, stop and destruction
 * exclude each other through control_, while the play thread follows the playing_ and paused_
 * flags without that lock. The reader stays in place after the last packet, so a stop is needed
 * before the next start.
 */
#include "modules/utility/interface/rtp_file_player.h"

#include "modules/utility/source/rtp_file_reader.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/source/time_util.h"

namespace ruvedor {

namespace {

constexpr unsigned long kPausedWaitMs = 100;

ThreadWrapper* NewPlayThread(RtpFilePlayer* player, ThreadRunFunction run)
{
    return ThreadWrapper::CreateThread(run, player, kNormalPriority, "RtpPlay");
}

} // namespace

RtpFilePlayer::RtpFilePlayer(RtpFilePlayerObserver* observer, RtpFilePlayerClock* clock)
    : observer_(observer), clock_(clock)
{
    thread_ = NewPlayThread(this, &RtpFilePlayer::Run);
    event_ = EventWrapper::Create();
}

RtpFilePlayer::~RtpFilePlayer()
{
    {
        std::lock_guard<std::mutex> lock(control_);
        StopLocked();
    }
    delete thread_;
    delete event_;
}

int RtpFilePlayer::StartPlayRtpFile(const char* path)
{
    std::lock_guard<std::mutex> lock(control_);
    if (reader_ || playing_.load()) {
        Trace::Add(kTraceError, kTraceUtility, -1, "failed to play rtp file while still playing previous file.");
        return -1;
    }
    RtpFileReader* reader = RtpFileReader::Create(RtpFileReader::kRtpDump, path);
    if (!reader)
        reader = RtpFileReader::Create(RtpFileReader::kPcap, path);
    if (!reader) {
        Trace::Add(kTraceError, kTraceUtility, -1, "%s wrong file format", "StartPlayRtpFile");
        return -1;
    }
    if (thread_started_ || !thread_) {
        // A thread object runs once; each playback gets a fresh one.
        delete thread_;
        thread_ = NewPlayThread(this, &RtpFilePlayer::Run);
        thread_started_ = false;
    }
    if (!thread_ || !event_) {
        delete reader;
        return -1;
    }
    reader_ = reader;
    base_wall_ms_ = 0;
    base_packet_ms_ = 0;
    packets_.store(0);
    // A stop after the end of the last file left the wake-up set.
    event_->Reset();
    if (clock_)
        clock_->Reset();
    // Set before the thread starts, because Process leaves its loop as soon as it sees the flag
    // cleared.
    playing_.store(true);
    unsigned int id = 0;
    thread_started_ = true;
    if (!thread_->Start(id, true)) {
        Trace::Add(kTraceError, kTraceUtility, -1, "failed to start the RtpPlay thread");
        playing_.store(false);
        delete reader_;
        reader_ = nullptr;
        return -1;
    }
    return 0;
}

// Takes effect before the next packet is read; a packet already waiting for its time is still
// delivered.
void RtpFilePlayer::PausePlayRtpFile(bool pause) { paused_.store(pause); }

int RtpFilePlayer::StopPlayRtpFile()
{
    std::lock_guard<std::mutex> lock(control_);
    StopLocked();
    return 0;
}

void RtpFilePlayer::StopLocked()
{
    playing_.store(false);
    if (event_)
        event_->Set();
    // With a clock set, WaitMs sleeps on the clock and not on event_, so both have to be woken.
    if (clock_)
        clock_->Wake();
    if (thread_ && thread_started_) {
        // The reader and the thread object may go only once the thread has
        // ended, however long the observer holds it.
        while (!thread_->Stop())
            Trace::Add(kTraceError, kTraceUtility, -1, "RtpPlay thread still delivering; waiting for it to end");
    }
    delete reader_;
    reader_ = nullptr;
}

bool RtpFilePlayer::Run(void* player)
{
    // One call plays the whole file, so there is nothing left to repeat afterwards.
    static_cast<RtpFilePlayer*>(player)->Process();
    return false;
}

int64_t RtpFilePlayer::NowMs() { return clock_ ? clock_->NowMs() : MonotonicMs(); }

EventWaitResult RtpFilePlayer::WaitMs(unsigned long ms)
{
    return clock_ ? clock_->Wait(ms) : event_->Wait(ms);
}

void RtpFilePlayer::Deliver(const uint8_t* data, uint16_t length)
{
    packets_.fetch_add(1);
    if (observer_)
        observer_->Deliver(reinterpret_cast<const int8_t*>(data), length);
}

void RtpFilePlayer::Process()
{
    RtpFileReader::Packet packet;
    if (!reader_->NextPacket(&packet))
        return;
    Deliver(packet.data, packet.length);
    // Due times are measured from this base and not from the previous packet, so small delays do
    // not add up. With base packet 0 sent at wall time 1000, a packet stamped 40 and read at 1015
    // waits 25 ms.
    base_packet_ms_ = packet.time_ms;
    base_wall_ms_ = NowMs();
    bool was_paused = false;
    while (playing_.load()) {
        if (paused_.load()) {
            WaitMs(kPausedWaitMs);
            was_paused = true;
            continue;
        }
        if (!reader_->NextPacket(&packet))
            break;
        // After a pause the packet just read becomes the new base and goes out at once. With the
        // old base the paused time would count as elapsed, and the packets that follow would burst
        // out without waits.
        if (was_paused) {
            base_packet_ms_ = packet.time_ms;
            base_wall_ms_ = NowMs();
            was_paused = false;
        } else {
            // Offsets that go back in time are due at once.
            const int64_t wait = (int64_t(packet.time_ms) - base_packet_ms_) - (NowMs() - base_wall_ms_);
            Trace::Add(kTraceDebug, kTraceUtility, -1, "wait start %d", static_cast<int>(wait));
            if (wait > 0 && (WaitMs(static_cast<unsigned long>(wait)) == kEventSignaled || !playing_.load()))
                break;
            Trace::Add(kTraceDebug, kTraceUtility, -1, "wait end");
        }
        Deliver(packet.data, packet.length);
    }
}

} // namespace ruvedor
