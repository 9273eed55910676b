// The SDK demo's figures from the two clients' files: the burst matched
// filter, the mapping of heard and sent samples to CLOCK_MONOTONIC, frame
// matching, loss from the receive stages and from the statistics texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wexo::demo {

constexpr int kRate = 16000;
constexpr int kBlock = 160;        // samples per 10 ms push or pull
constexpr int kBurstLen = 320;     // 20 ms
constexpr double kBurstHz = 2000.0;
constexpr double kBurstAmp = 0.5;  // of full scale

// The 20 ms 2 kHz burst, Hann-windowed (numpy.hanning(320)), in full-scale units (1.0 = 32768).
std::vector<double> burstTemplate();

struct Detection {
    long sample = 0;     // first sample of the burst in the recording
    double score = 0;    // normalised correlation, -1..1
};

// Normalised correlation of x against the burst at every offset; the best
// offset above `threshold` taken, everything within half a second of it
// dropped, and again, so at most one detection falls in any one-second
// window. In the order of the recording.
std::vector<Detection> findBursts(const std::vector<int16_t> &x, double threshold);

// One line of a 10 ms block log (sent_audio.jsonl, heard_audio.jsonl) or of a frame log.
struct Stamp {
    long seq = 0;
    int64_t mono_us = 0;
};

// Maps a sample index of a block-logged recording to CLOCK_MONOTONIC: block
// seq n holds samples 160n..160n+159, pushed or pulled at its mono_us, the
// samples within it 62.5 µs apart. Empty for a sample of no logged block.
class BlockClock {
public:
    explicit BlockClock(const std::vector<Stamp> &blocks);
    std::optional<double> at(long sample) const;
    std::optional<int64_t> first() const;
    std::optional<int64_t> last() const;

private:
    std::map<long, int64_t> blocks_;
};

struct Frame {
    long frame = -1;
    int64_t sent_low32 = -1;   // recv_frames: the send time read from the picture
    int64_t mono_us = 0;
};

struct Stage {
    int64_t in = -1, dropped = -1;  // -1: not given
    bool given() const { return in >= 0 && dropped >= 0; }
};

struct ClientFiles {
    std::string name, peer, dir, uid, peerUid;  // uids: the room's member ids, when the summary gives them
    std::optional<int64_t> seed, seconds;
    std::optional<double> delayMs, jitterMs, lossPct, loginMs, joinMs;
    std::optional<int64_t> msgSentUs, msgReceivedUs, msgCount, joinedUs, leftUs;
    std::string exit;
    Stage stageAudio, stageVideo;
    std::vector<int16_t> sent, heard;
    std::vector<Stamp> sentBlocks, heardBlocks;
    std::vector<Frame> sentFrames, recvFrames;
    std::vector<std::pair<int64_t, std::string>> stats;  // mono_us, getStatistics: JSON text
};

// Reads DIR per the demo's file contract; false with a message naming the file.
bool readClient(const std::string &dir, ClientFiles &c, std::string &error);

// One row of a statistics text section, e.g. ("audio", "Received Statistics", "Lost Ratio").
struct StatsRows {
    // medium -> section -> label -> value text
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> rows;
    // The row's number (its `field`th of "a/b/c" or "a|b|c"); the label's case aside.
    std::optional<double> number(const std::string &medium, const std::string &section, const std::string &label,
                                 int field = 0) const;
};
// Splits one participant's statistics text into its media ("audio", "video",
// "screen", "" for what follows none), sections and rows.
StatsRows parseStatsText(const std::string &text);
// The text of the participant keyed `peerUid` in a getStatistics: JSON, else
// keyed or named `peer`, else the one that is not `selfUid` (or the only
// one), else empty; `network` gets the "Network" text.
std::string participantText(const std::string &json, const std::string &peer, std::string *network = nullptr,
                            const std::string &peerUid = "", const std::string &selfUid = "",
                            std::string *config = nullptr);

struct Quantiles {
    size_t n = 0;
    double median = 0, p95 = 0, min = 0, max = 0;
};
// Linear interpolation between order statistics (numpy.percentile's default).
Quantiles quantiles(std::vector<double> v);

struct BurstMatch {
    long k = 0;              // burst k began at sample 16000k of sent.wav
    double sent_us = 0, heard_us = 0, delay_ms = 0, score = 0;
};

struct Direction {
    std::string from, to;
    // audio
    long bursts_sent = 0, bursts_arrived = 0;
    std::vector<BurstMatch> bursts;
    Quantiles m2e;
    // video
    long frames_sent = 0, frames_arrived = 0, frames_after_recovery = 0, frames_lost_after_recovery = 0,
         frames_unreadable = 0, stamp_mismatches = 0;
    Quantiles video;
    // loss
    Stage stageAudio, stageVideo;
    std::optional<double> lossAudio, lossVideo, lossPooled;
    std::optional<double> repAudioLast, repVideoLast, repNetworkLast, repAudioMedian, repVideoMedian,
        repNetworkMedian, repNetworkCumulative;
    std::vector<double> repAudio, repVideo, repNetwork;
    std::optional<double> kbpsAudio, kbpsVideo;
    std::optional<double> messageMs;
    std::optional<int64_t> messageCount;
    std::optional<double> packetMs;
};

// The window in which `to` could receive what `from` sent: from the later
// join to the earlier leave, less the last second (what was sent then had
// no time to arrive).
struct Window {
    int64_t begin = 0, end = 0;
};
Window window(const ClientFiles &from, const ClientFiles &to);

Direction figures(const ClientFiles &from, const ClientFiles &to, double threshold);

} // namespace wexo::demo
