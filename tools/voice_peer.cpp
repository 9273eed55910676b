// wexo-voice-peer: one party of a voice call. A WAV is the microphone of the
// platform's virtual voice-processing unit (in real time); the voice engine
// sends it with the chosen codec over UDP to --remote and plays what arrives
// on --local, which the unit's speaker writes to --spk. Two of them on
// 127.0.0.1 make a call. Optional: the engine's echo control, noise
// suppression and gain control; an echo path in the unit (--echo); a lossy,
// jittery, delayed network on the send side; the processed microphone
// (--apm-out) and the device-side streams with their start times (--dev-out);
// the received RTP as an rtpdump file (--rtpdump) and the jitter buffer's
// statistics a second of the call as CSV (--jb-stats).
//
// With --sdp-out and --sdp-in the parties negotiate as an application of
// the SDK would: each writes its receive description (its codecs, --codec
// first) and sets up sending from the other's, which names the destination
// and the codec; --remote is then not needed.
#include <pthread.h>
#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "modules/signal_processing/include/resampler.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "tools/wav_io.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_video_sync.h"
#include "voice_engine/main/source/voice_engine_impl.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

namespace {

using wexo::tools::Wav;

// The result is the exit status for a wrong command line, so a caller in main can write `return
// usage(...)`. Failures found later, once the arguments are accepted, end with 1 instead. Without
// `why` only the option list is printed.
int usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "%s\n", why);
    std::fprintf(stderr,
                 "usage: wexo-voice-peer --mic IN.wav --spk HEARD.wav --local IP:PORT --remote IP:PORT --codec NAME\n"
                 "                       [--aec|--aecm] [--ns] [--agc] [--echo ROOM.wav [--echo-delay MS]]\n"
                 "                       [--loss PERCENT] [--jitter MS] [--delay MS] [--apm-out APM.wav]\n"
                 "                       [--dev-out DIR] [--rate HZ] [--frames N[,N...]] [--tail MS]\n"
                 "                       [--rtpdump RECEIVED.rtpdump] [--jb-stats JB.csv]\n"
                 "                       [--sdp-out OURS.sdp --sdp-in THEIRS.sdp] [--realtime] [--dtmf DIGITS [--dtmf-at MS]]\n"
                 "                       [--stall HOLD@AT] [--mic-file SPEECH.wav] [--record-call CALL.wav]\n"
                 "                       [--report REPORT.txt] [--play-marks MS:DURATION[,MS:DURATION...]]\n"
                 "                       [--bitrate BPS] [--min-delay MS] [--no-rx-agc] [--phase FRAMES]\n"
                 "  --codec   NAME or NAME/RATE (L16/16000); with SDP the codec offered first\n"
                 "  --bitrate the sending codec's bit rate in bit/s, set once the codec is chosen (else the\n"
                 "            codec's own rate; for a codec of fixed rate only that rate)\n"
                 "  --min-delay the jitter buffer's minimum playout delay, 0 to 1000 ms (VoEVideoSync::\n"
                 "            SetMinimumPlayoutDelay; else none): one packet time lets a lost Opus frame\n"
                 "            be decoded from the next packet's in-band FEC before it falls due\n"
                 "  --no-rx-agc the channel's receive gain control off (the engine starts every channel\n"
                 "            with it on): what is heard is what the codec and jitter buffer made\n"
                 "  --rate    rate of the virtual unit (default 48000); --frames its frames per cycle\n"
                 "  --phase   the unit's cycles start FRAMES frames past a whole number of cycles of the\n"
                 "            monotonic clock (0 to the cycle's frames less one; else at once): two parties\n"
                 "            given different phases keep their cycles that far apart\n"
                 "  --tail    how long to go on after the microphone ends (default 2000 ms)\n"
                 "  --dev-out writes mic.wav, speaker.wav and stamps.txt (monotonic start times, ns)\n"
                 "  --rtpdump the received RTP as an rtpdump file\n"
                 "  --jb-stats the jitter buffer's statistics, a CSV row a second of the call (rates in Q14)\n"
                 "  --sdp-out our receive description; --sdp-in the peer's, waited for up to 10 s,\n"
                 "            from which sending is set up (destination and codec) in place of --remote\n"
                 "  --realtime the unit's and the engine's threads real-time, as a sound card's are, where\n"
                 "            the process may (else a note, and the call goes on)\n"
                 "  --dtmf    digits (0-9, *, #, A-D) sent out of band from --dtmf-at (1000) ms into the call, one every\n"
                 "            400 ms; every party prints \"telephone event DIGIT\" for each it receives\n"
                 "  --stall   holds the unit's thread HOLD ms once, at AT ms of the microphone, as a loaded\n"
                 "            machine does at times (the unit then catches up)\n"
                 "  --mic-file the file played in place of the microphone (the engine's file player)\n"
                 "  --record-call both sides of the call in one 16 kHz WAV (the engine's call recorder)\n"
                 "  --report  the engine's call report at the end of the call\n"
                 "  --play-marks with --mic-file: play durations (1-65534) sent as RTP header element 11\n"
                 "            once the file passes each position (ms, rising); 65535 when it ends\n");
    return 2;
}

bool parseAddress(const std::string& text, std::string& ip, int& port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    ip = text.substr(0, colon);
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    char* end = nullptr;
    const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end || end == text.c_str() + colon + 1 || p < 1 || p > 65534)
        return false;
    port = static_cast<int>(p);
    return true;
}

// Takes a whole decimal number and nothing after it; `end == text` catches the empty string. `out`
// is left alone on failure, so a caller's default stays. A number too large for long needs no test
// of its own: strtol then returns the largest or smallest long, which the range check refuses.
bool parseInt(const char* text, long lo, long hi, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// A WAV as mono at `rate`, through the engine's resampler in 10 ms blocks.
bool toMono(const Wav& w, int rate, std::vector<int16_t>& out)
{
    // The division drops an incomplete last frame, so the loop below stays inside `w.samples` for
    // any count. It needs a channel count above zero.
    std::vector<int16_t> mono(w.samples.size() / static_cast<size_t>(w.channels));
    for (size_t i = 0; i < mono.size(); ++i) {
        int sum = 0;
        for (int c = 0; c < w.channels; ++c)
            sum += w.samples[i * static_cast<size_t>(w.channels) + static_cast<size_t>(c)];
        // The sum is kept in an int, since two loud 16-bit samples already pass the 16-bit range;
        // their mean fits again. The division cuts toward zero: samples 3 and 4 give 3, and -3 and
        // -4 give -3.
        mono[i] = static_cast<int16_t>(sum / w.channels);
    }
    // Equal rates skip the resampler, so here the rate need not divide into 10 ms blocks and the
    // last samples are kept, whatever their number.
    if (w.rate == rate) {
        out = std::move(mono);
        return true;
    }
    ruvedor::Resampler rs;
    // A 10 ms block must be a whole number of samples: 44100 Hz gives 441, but 11025 Hz would need
    // 110.25 and is refused. The caller sees false and prints both rates.
    if (w.rate % 100 != 0 || rs.Reset(w.rate, rate, ruvedor::kResamplerSynchronous) != 0)
        return false;
    const size_t inBlock = static_cast<size_t>(w.rate / 100);
    // Room for one 10 ms output block and 16 samples to spare. Push is told this size and reports
    // in `n` how many samples it really gave; only those are copied out.
    std::vector<int16_t> buf(static_cast<size_t>(rate / 100) + 16);
    out.clear();
    // Only whole blocks go through, so a remainder under 10 ms is left out. With 1000 samples at
    // 16000 Hz, six blocks of 160 are converted and the last 40 are not. An input shorter than one
    // block gives an empty result with true, which main tests for with the echo room.
    for (size_t pos = 0; pos + inBlock <= mono.size(); pos += inBlock) {
        int n = 0;
        if (rs.Push(mono.data() + pos, static_cast<int>(inBlock), buf.data(), static_cast<int>(buf.size()), n) != 0)
            return false;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return true;
}

// The processed microphone, as the engine hands it out.
struct ApmOut {
    // Held while `wav` is appended to in `take`, and again in main when the file is written at the
    // end.
    std::mutex mu;
    Wav wav;
    // Static because the engine is given a plain function and a cookie; main registers the address
    // of its ApmOut as that cookie, so the object has to outlive the registration.
    static void take(void* cookie, int rate, int channels, const int16_t* samples, int lengthBytes)
    {
        auto* self = static_cast<ApmOut*>(cookie);
        std::lock_guard<std::mutex> l(self->mu);
        // Rate 0 means that no block has come yet. The first block settles the format of the file,
        // and main uses the same test after the call to see whether anything arrived.
        if (self->wav.rate == 0) {
            self->wav.rate = rate;
            self->wav.channels = channels;
        }
        if (rate != self->wav.rate || channels != self->wav.channels)
            return;  // a format change mid-call is not written
        // The length counts samples per channel twice (bytes of one channel).
        const size_t n = static_cast<size_t>(lengthBytes / 2) * static_cast<size_t>(channels);
        // The samples are interleaved, so the count covers both channels of a stereo block: a
        // length of 320 bytes is 160 samples per channel, and with two channels 320 values are
        // appended.
        self->wav.samples.insert(self->wav.samples.end(), samples, samples + n);
    }
};

// The digit of a telephone event (0-15), or 0.
char dtmfDigit(int code)
{
    // The position in the table is the event code: 0 to 9 are the digits, 10 is *, 11 is # and 12
    // to 15 are A to D. main uses the same order when it sends, so the two must change together.
    // Code 0 gives the character '0', which is not the 0 that stands for no digit.
    static const char digits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? digits[code] : 0;
}

// Prints each received event once, at its first report (its end alone
// when the packets that began it were lost).
class EventLog : public ruvedor::VoETelephoneEventObserver {
public:
    // In-band and out-of-band reports share one state, and the channel is ignored. That suits this
    // tool, which has a single channel and registers for out-of-band events only.
    void OnReceivedTelephoneEventInband(int, int code, bool end) override { take(code, end); }
    void OnReceivedTelephoneEventOutOfBand(int, int code, bool end) override { take(code, end); }

private:
    void take(int code, bool end)
    {
        std::lock_guard<std::mutex> l(mu_);
        // Digit 5 reported as begun, begun again and ended prints once: the first report finds
        // `inEvent_` false and sets it, the second changes nothing, the end clears it. An end that
        // comes alone finds it false, prints, and leaves it false for the next event.
        if (!inEvent_) {
            const char d = dtmfDigit(code);
            if (d)
                std::printf("telephone event %c\n", d);
            else
                std::printf("telephone event %d\n", code);
            // Output to a pipe or file is held back in a buffer; the flush lets a reader see the
            // digit while the call is still running.
            std::fflush(stdout);
        }
        inEvent_ = !end;
    }
    std::mutex mu_;
    bool inEvent_ = false;
};

// Only writes what the engine reports to stderr. It does not touch main's `result`, so an error
// reported this way does not by itself change the exit status.
class ErrorLog : public ruvedor::VoiceEngineObserver {
public:
    void CallbackOnError(int channel, int code) override
    {
        std::fprintf(stderr, "engine reports %d on channel %d\n", code, channel);
    }
};

// We receive the chosen codec and, as every party can, PCMU and PCMA
// (before receiving starts). 0, or -1 with the reason on stderr.
int receiveOffered(ruvedor::VoEBase& base, ruvedor::VoECodec& codecs, int ch, const ruvedor::CodecInst& chosen)
{
    std::vector<ruvedor::CodecInst> offered{chosen};
    for (const char* name : {"PCMU", "PCMA"}) {
        // The lookup fills `c` by name at 8000 Hz.
        ruvedor::CodecInst c;
        // A codec already chosen is not offered a second time, whatever the case of its name:
        // choosing "pcmu" gives PCMU and PCMA, choosing opus gives opus, PCMU and PCMA.
        if (ruvedor::AudioCodingModule::Codec(name, c, 8000) == 0 && strcasecmp(c.plname, chosen.plname) != 0)
            offered.push_back(c);
    }
    // Stops at the first codec the engine refuses; payload types set before that stay set, and the
    // caller then gives up the call.
    for (const ruvedor::CodecInst& c : offered)
        if (codecs.SetRecPayloadType(ch, c) != 0) {
            std::fprintf(stderr, "SetRecPayloadType %s failed (engine error %d)\n", c.plname, base.LastError());
            return -1;
        }
    return 0;
}

// Our receive description (the chosen codec first) goes to `out` as a
// session (whole, through a rename, so the peer never reads half of it),
// with the SSRC and CNAME the peer is to send with (`cname`, a random
// SSRC). Then the peer's from `in`, once it is there, sets up sending,
// ours as its a=ssrc line names it. 0, or -1 with the reason on stderr.
int exchangeDescriptions(ruvedor::VoEBase& base, int ch, const std::string& preferred, const std::string& cname,
                         const std::string& out, const std::string& in)
{
    // One byte more than the longest description, for the terminating zero. The result `n` is the
    // length that is written to the file below.
    std::vector<char> ours(ruvedor::kVoEMaxReceiveDescriptionLength + 1);
    const int n = base.GetReceiveDescription(ch, ours.data(), preferred.c_str());
    if (n < 0) {
        std::fprintf(stderr, "GetReceiveDescription failed (engine error %d)\n", base.LastError());
        return -1;
    }
    {
        // The partial file lies beside the final one, so both are on the same file system and the
        // rename swaps the name in one step.
        std::ofstream f(out + ".part", std::ios::binary);
        std::random_device random;
        uint32_t ssrc = 0;
        // Draws again on 0, so the description does not name SSRC 0.
        while (ssrc == 0)
            ssrc = random();
        f << "v=0\no=- " << ch + 1 << " 1 IN IP4 127.0.0.1\ns=wexo-voice-peer\nt=0 0\n";
        f.write(ours.data(), n);
        f << "a=ssrc:" << ssrc << " cname:" << cname << "\n";
        // Closed before the stream is tested, because buffered text may reach the disk only now
        // and a full disk would show up only here. The rename has to come after it, or the peer
        // could read an incomplete file under the final name.
        f.close();
        if (!f || std::rename((out + ".part").c_str(), out.c_str()) != 0) {
            std::fprintf(stderr, "--sdp-out: cannot write %s\n", out.c_str());
            return -1;
        }
    }
    // Our own description is already in place when the wait begins. Both parties run this same
    // sequence; if they waited first and wrote afterwards, each would sit out the 10 seconds for
    // the other's file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::ifstream f;
    // The comma operator makes a new attempt to open the file on each pass and then tests that
    // attempt. The file is read as soon as it exists, so none from an earlier call should lie
    // under this name when the call starts.
    while (f.open(in, std::ios::binary), !f.is_open()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "--sdp-in: no description in %s after 10 s\n", in.c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Exactly 65536 bytes still pass. The test comes before the engine is handed the text.
    if (theirs.size() > 65536) {
        std::fprintf(stderr, "--sdp-in: %s is longer than 64 KiB\n", in.c_str());
        return -1;
    }
    if (base.SetSendDescription(ch, theirs.c_str()) != 0) {
        std::fprintf(stderr, "%s: the description sets up no sending (SetSendDescription failed)\n", in.c_str());
        return -1;
    }
    return 0;
}

} // namespace

// Runs in stages: arguments and files, the virtual audio unit, the engine, the call, the teardown,
// the output files. Once the engine exists, a failure is noted in `result` and the later steps are
// skipped, so that the teardown runs whatever went wrong; output files that can be written are
// still written. The exit status is 2 for a wrong command line, 1 for a failure and 0 otherwise.
int main(int argc, char** argv)
{
    std::string micPath, spkPath, local, remote, codecName, echoPath, apmPath, devDir, dumpPath, jbPath, sdpOut,
        sdpIn, dtmf, micFile, callPath, reportPath;
    std::vector<ruvedor::AudioDurationObserver> playMarks;
    bool aec = false, aecm = false, ns = false, agc = false, realTime = false, rxAgc = true;
    // A start value of -1 means "not given" where 0 is a value one may ask for: echo delay,
    // minimum delay and phase. Elsewhere, as with loss, jitter, delay, stall and bit rate, 0 means
    // the feature is off.
    int echoDelay = -1, loss = 0, jitter = 0, delay = 0, rate = 48000, tailMs = 2000, stallMs = 0, stallAtMs = 0,
        dtmfAtMs = 1000, bitrate = 0, minDelay = -1, phase = -1;
    std::vector<int> frames;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A new option with a value has to be added here as well as to the chain below. If it is
        // only in the chain, `v` is null there and its value is read as the next argument.
        const bool takesValue = a == "--mic" || a == "--spk" || a == "--local" || a == "--remote" ||
                                a == "--codec" || a == "--echo" || a == "--echo-delay" || a == "--loss" ||
                                a == "--jitter" || a == "--delay" || a == "--apm-out" || a == "--dev-out" ||
                                a == "--rate" || a == "--frames" || a == "--tail" || a == "--rtpdump" ||
                                a == "--jb-stats" || a == "--sdp-out" || a == "--sdp-in" || a == "--dtmf" ||
                                a == "--dtmf-at" || a == "--stall" || a == "--mic-file" ||
                                a == "--record-call" || a == "--report" || a == "--play-marks" ||
                                a == "--bitrate" || a == "--min-delay" || a == "--phase";
        if (takesValue && i + 1 >= argc)
            return usage((a + " needs a value").c_str());
        const char* v = takesValue ? argv[++i] : nullptr;
        if (a == "--mic") micPath = v;
        else if (a == "--spk") spkPath = v;
        else if (a == "--local") local = v;
        else if (a == "--remote") remote = v;
        else if (a == "--codec") codecName = v;
        else if (a == "--echo") echoPath = v;
        else if (a == "--apm-out") apmPath = v;
        else if (a == "--dev-out") devDir = v;
        else if (a == "--rtpdump") dumpPath = v;
        else if (a == "--mic-file") micFile = v;
        else if (a == "--record-call") callPath = v;
        else if (a == "--report") reportPath = v;
        else if (a == "--jb-stats") jbPath = v;
        else if (a == "--sdp-out") sdpOut = v;
        else if (a == "--sdp-in") sdpIn = v;
        else if (a == "--dtmf") {
            dtmf = v;
            // strchr also finds the terminating zero of the table, hence the separate test of `c`.
            // Lower-case letters are refused. The sending loop relies on this check, since it
            // looks the digit up again without testing for a miss.
            for (char c : dtmf)
                if (!std::strchr("0123456789*#ABCD", c) || !c)
                    return usage("--dtmf: digits 0-9, *, #, A-D");
            if (dtmf.empty())
                return usage("--dtmf: digits 0-9, *, #, A-D");
        }
        else if (a == "--aec") aec = true;
        else if (a == "--aecm") aecm = true;
        else if (a == "--ns") ns = true;
        else if (a == "--agc") agc = true;
        else if (a == "--no-rx-agc") rxAgc = false;
        else if (a == "--realtime") realTime = true;
        else if (a == "--echo-delay") {
            if (!parseInt(v, 0, 1000, echoDelay)) return usage("--echo-delay: 0 to 1000 ms");
        } else if (a == "--loss") {
            if (!parseInt(v, 0, 100, loss)) return usage("--loss: 0 to 100 percent");
        } else if (a == "--jitter") {
            if (!parseInt(v, 0, 1000, jitter)) return usage("--jitter: 0 to 1000 ms");
        } else if (a == "--delay") {
            if (!parseInt(v, 0, 5000, delay)) return usage("--delay: 0 to 5000 ms");
        } else if (a == "--tail") {
            if (!parseInt(v, 0, 60000, tailMs)) return usage("--tail: 0 to 60000 ms");
        } else if (a == "--rate") {
            // The multiple of 100 makes 10 ms a whole number of samples, which the block size in
            // toMono needs: 48000 gives 480.
            if (!parseInt(v, 8000, 48000, rate) || rate % 100 != 0)
                return usage("--rate: 8000 to 48000 Hz, a multiple of 100");
        } else if (a == "--bitrate") {
            if (!parseInt(v, 1000, 512000, bitrate)) return usage("--bitrate: 1000 to 512000 bit/s");
        } else if (a == "--phase") {
            if (!parseInt(v, 0, 8191, phase)) return usage("--phase: 0 to 8191 frames");
        } else if (a == "--min-delay") {
            if (!parseInt(v, 0, 1000, minDelay)) return usage("--min-delay: 0 to 1000 ms");
        } else if (a == "--dtmf-at") {
            if (!parseInt(v, 0, 3600000, dtmfAtMs)) return usage("--dtmf-at: 0 to 3600000 ms");
        } else if (a == "--stall") {
            const char* at = std::strchr(v, '@');
            // The part before the @ is copied into a string of its own because parseInt accepts
            // nothing after the number. "300@5000" gives a hold of 300 ms at 5000 ms. Without an @
            // the first test already refuses, before the pointer is used.
            if (!at || !parseInt(std::string(v, at).c_str(), 1, 1000, stallMs) || !parseInt(at + 1, 0, 3600000, stallAtMs))
                return usage("--stall: HOLD@AT, 1 to 1000 ms held at AT ms");
        } else if (a == "--frames") {
            // Reads "480,512" as 480, then moves past the comma and reads 512. A comma at the end
            // is accepted, and an empty value adds nothing, so the default further down applies.
            // Giving the option twice appends to the list.
            for (const char* p = v; *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n <= 0 || n > 8192 || (*end && *end != ','))
                    return usage("--frames: counts 1 to 8192, separated by commas");
                frames.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--play-marks") {
            // Reads "1000:250,4000:500" as two pairs. Positions must rise strictly, so a second
            // mark at 1000 is refused; the comparison is with the last mark stored and therefore
            // also holds when the option is given twice. The upper limit of 86400000 ms, a day,
            // fits the 32-bit position.
            for (const char* p = v; *p;) {
                char* end = nullptr;
                const long at = std::strtol(p, &end, 10);
                if (end == p || *end != ':' || at < 0 || at > 86400000 ||
                    (!playMarks.empty() && at <= long(playMarks.back().position)))
                    return usage("--play-marks: MS:DURATION pairs, positions rising, durations 1 to 65534");
                p = end + 1;
                const long duration = std::strtol(p, &end, 10);
                // Unlike --frames, a comma at the end is refused. The count is tested before the
                // pair is stored, so 1000 marks are accepted and the next one is not.
                if (end == p || duration < 1 || duration > 65534 || (*end && *end != ',') ||
                    (*end == ',' && end[1] == '\0') || playMarks.size() >= 1000)
                    return usage("--play-marks: MS:DURATION pairs, positions rising, durations 1 to 65534");
                playMarks.push_back({uint32_t(at), uint16_t(duration)});
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (!playMarks.empty() && micFile.empty())
        return usage("--play-marks needs --mic-file");
    if (micPath.empty() || spkPath.empty() || local.empty() || (remote.empty() && sdpIn.empty()) ||
        codecName.empty())
        return usage("--mic, --spk, --local, --remote and --codec are required");
    // Either both are given or neither: with only one, this party would wait without offering
    // anything, or offer and not learn where to send.
    if (sdpIn.empty() != sdpOut.empty())
        return usage("--sdp-in and --sdp-out go together");
    if (aec && aecm)
        return usage("--aec and --aecm exclude each other");
    if (echoDelay >= 0 && echoPath.empty())
        return usage("--echo-delay needs --echo");
    std::string localIp, remoteIp;
    int localPort = 0, remotePort = 0;
    if (!parseAddress(local, localIp, localPort))
        return usage(("--local: not IPv4:PORT: " + local).c_str());
    if (!remote.empty() && !parseAddress(remote, remoteIp, remotePort))
        return usage(("--remote: not IPv4:PORT: " + remote).c_str());
    // NAME or NAME/RATE: without a rate the codec's first entry.
    ruvedor::CodecInst codec;
    {
        // "L16/16000" gives the name "L16" and the rate 16000. Without a slash the position is
        // npos, substr then returns the whole name, and the rate stays -1.
        const size_t slash = codecName.find('/');
        int codecRate = -1;
        if (slash != std::string::npos && !parseInt(codecName.c_str() + slash + 1, 8000, 48000, codecRate))
            return usage(("--codec: not NAME/RATE: " + codecName).c_str());
        if (ruvedor::AudioCodingModule::Codec(codecName.substr(0, slash).c_str(), codec, codecRate) != 0)
            return usage(("--codec: unknown codec " + codecName).c_str());
    }
    // At 44100 Hz the default cycle of 441 frames is exactly 10 ms; at 48000 Hz the 1024 frames
    // are about 21.3 ms. This must come before the next check, which reads the first entry.
    if (frames.empty())
        frames.push_back(rate == 44100 ? 441 : 1024);
    // With the default 1024 frames a phase of 1023 passes and 1024 is refused. The -1 of a phase
    // not given passes as well, since a cycle has at least one frame.
    if (phase >= frames[0])
        return usage("--phase: less than the first cycle's frames");
    // Both files are opened now, so a path we cannot write stops the call
    // before it starts rather than after it.
    if (dumpPath.size() >= 1024)
        return usage("--rtpdump: the path is longer than 1023 bytes");
    // The temporary stream creates the file, or empties one that exists, and closes it at once.
    // The engine gets the path later and opens it itself.
    if (!dumpPath.empty() && !std::ofstream(dumpPath, std::ios::binary))
        return usage(("--rtpdump: cannot write " + dumpPath).c_str());
    std::ofstream jbCsv;
    // The trial uses the partial name, not the final one: an empty file under the final name would
    // be picked up by a waiting peer as our description. The trial file is removed again straight
    // after.
    if (!sdpOut.empty() && !std::ofstream(sdpOut + ".part"))
        return usage(("--sdp-out: cannot write " + sdpOut).c_str());
    if (!sdpOut.empty())
        std::remove((sdpOut + ".part").c_str());
    if (!jbPath.empty()) {
        // Stays open for the whole call. From here on `jbCsv.is_open()` is what tells the rest of
        // main that the statistics were asked for. The columns of the header must keep the order
        // in which `jbRow` writes its values.
        jbCsv.open(jbPath);
        if (!jbCsv)
            return usage(("--jb-stats: cannot write " + jbPath).c_str());
        jbCsv << "interval_ms,buffer_ms,preferred_ms,loss_rate,discard_rate,expand_rate,preemptive_rate,"
                 "accelerate_rate\n";
    }

    std::string error;
    Wav mic;
    std::vector<int16_t> micSamples;
    if (!wexo::tools::readWav(micPath, mic, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!toMono(mic, rate, micSamples)) {
        std::fprintf(stderr, "%s: cannot convert %d Hz to %d Hz\n", micPath.c_str(), mic.rate, rate);
        return 1;
    }
    std::vector<float> room;
    if (!echoPath.empty()) {
        Wav r;
        std::vector<int16_t> rs;
        if (!wexo::tools::readWav(echoPath, r, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (!toMono(r, rate, rs) || rs.empty()) {
            std::fprintf(stderr, "%s: cannot convert %d Hz to %d Hz\n", echoPath.c_str(), r.rate, rate);
            return 1;
        }
        // Scales to the range -1 to just under 1: 16384 becomes 0.5 and -32768 becomes -1.
        for (int16_t s : rs)
            room.push_back(s / 32768.0f);
    }

    // The platform: the session at the unit's rate, the unit on the files.
    wexo::platform::AudioSession::shared().reset(rate);
    // Guards `heard.samples`, which the speaker callback fills and main writes to the file at the
    // end.
    std::mutex spkMu;
    Wav heard;
    heard.rate = rate;
    heard.channels = 1;
    // `micPos` counts the samples asked of the microphone and runs on past the end of its file.
    // `spkCount` counts the samples played and serves as the clock of the call: the end, the
    // digits and the statistics rows all go by it, not by the time of day.
    std::atomic<size_t> micPos{0}, spkCount{0};
    // The call lasts the microphone and the tail; the speaker file holds
    // exactly that much.
    const size_t target = micSamples.size() + static_cast<size_t>(tailMs) * static_cast<size_t>(rate) / 1000;
    // The unit's thread appends to the speaker file and the device record
    // every cycle. Room for the whole call, its pages touched now: a vector
    // that doubles mid-call copies and faults in up to a megabyte within one
    // cycle (1.4 to 1.9 ms at 256 cycles on a loaded machine here, against
    // under 1 ms for any other cycle).
    const auto prepare = [](std::vector<int16_t>& v, size_t n) {
        v.assign(n, 0);
        v.clear();  // keeps the capacity
    };
    // A microphone of 10 s at 48000 Hz is 480000 samples, and the default tail of 2000 ms adds
    // 96000, so 576000 samples are made ready here.
    prepare(heard.samples, target);
    wexo::platform::VirtualAudioConfig config;
    config.framesPerCycle = frames;
    // Set in every run. The --realtime option goes into `realTimePriority` further down, which
    // concerns how threads are scheduled.
    config.realTime = true;
    config.cyclePhaseFrames = phase;
    // Without --stall the limit is SIZE_MAX, a position the microphone does not reach. With it,
    // 5000 ms at 48000 Hz becomes sample 240000.
    const size_t stallAt = stallMs ? static_cast<size_t>(stallAtMs) * static_cast<size_t>(rate) / 1000 : SIZE_MAX;
    // `stalled` lives inside the lambda, which is why it is `mutable`, and makes the hold happen
    // once. The position is tested at the start of a cycle: with 1024 frames a cycle and a limit
    // of 240000, the cycle starting at 239616 runs normally and the one at 240640 is held. The
    // other captures are references to main's locals, so the unit must let go of the lambda before
    // main returns.
    config.microphone = [&, stalled = false](int16_t* s, size_t n, int) mutable {
        if (!stalled && micPos.load() >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        }
        // Past the end of the file the microphone gives silence, which is what is sent during the
        // tail unless a microphone file is playing.
        for (size_t i = 0; i < n; ++i) {
            const size_t p = micPos++;
            s[i] = p < micSamples.size() ? micSamples[p] : 0;
        }
    };
    config.speaker = [&](const void* s, size_t n, int, bool isFloat) {
        std::lock_guard<std::mutex> l(spkMu);
        // Stopping at `target` also keeps the vector within the capacity made ready above, so no
        // cycle has to reallocate.
        for (size_t i = 0; i < n && heard.samples.size() < target; ++i) {
            if (isFloat) {
                float f;
                std::memcpy(&f, static_cast<const uint8_t*>(s) + 4 * i, 4);
                // A float of 1.0 would become 32768, one more than 16 bits hold, and is clamped to
                // 32767; -1.0 becomes -32768 unchanged.
                heard.samples.push_back(static_cast<int16_t>(std::clamp(f * 32768.0f, -32768.0f, 32767.0f)));
            } else {
                heard.samples.push_back(static_cast<const int16_t*>(s)[i]);
            }
        }
        // Adds the whole cycle, even the part past `target` that the loop left out, so the count
        // can end above the length of the file. It comes after the samples are stored, so a count
        // that has reached `target` means they are there.
        spkCount += n;
    };
    config.echoResponse = room;
    config.echoDelayMs = echoDelay < 0 ? 0 : echoDelay;
    if (!devDir.empty()) {
        // Stays null without --dev-out, and the end of main uses that to decide whether there are
        // device files to write.
        config.record = std::make_shared<wexo::platform::DeviceStreams>();
        // The unit records until it stops, a little after the call's end.
        prepare(config.record->mic, target + 2 * static_cast<size_t>(rate));
        prepare(config.record->speaker, target + 2 * static_cast<size_t>(rate));
    }
    config.realTimePriority = realTime;
    if (realTime) {
        // Our loop reads the engine's statistics under the locks the audio
        // threads take: it must not be the one a loaded machine parks.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        // The result is not looked at: where the process may not use real-time scheduling, this
        // thread keeps its normal class and the call goes on. The lowest real-time priority is
        // enough to come before threads of the normal class.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    // Made in every run, with or without --realtime, because the end of main reads the flag
    // without testing the pointer.
    config.realTimeDenied = std::make_shared<std::atomic<bool>>(false);
    ruvedor::ThreadWrapper::EnableRealtimeScheduling(realTime);
    // Must come before the audio is initialized and the engine is created below, so that they find
    // the virtual unit with these files behind it.
    wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(config);

    auto& nc = wexo::platform::NotificationCenter::defaultCenter();
    // The two observers answer the requests to start input and output, the part an application
    // would play. Their ids are kept so that the teardown can remove them.
    const uint64_t inObs = nc.addObserver("ZezAudioInputRequestStart", [](const wexo::platform::Notification&) {
        Zez_AudioInputStart(ZezAudioDeviceVoice, 16000, 1, 1, 1);
    });
    const uint64_t outObs = nc.addObserver("ZezAudioOutputRequestStart", [](const wexo::platform::Notification&) {
        Zez_AudioOutputStart(ZezAudioDeviceVoice, 16000, 1);
    });
    Zez_LogSetLevel(3);
    // Set before the device module is created and taken back only after the engine has been
    // deleted, so the table is there for as long as the engine's audio device may call through it.
    ruvedor::SetZezAudioApi(static_cast<const ruvedor::ZezAudioApi*>(zez::engineAudioApi()));
    if (Zez_AudioInitialize(nullptr) != 0) {
        std::fprintf(stderr, "no audio device\n");
        return 1;
    }
    ruvedor::AudioDeviceModule* adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);

    // The engine: one channel between the two addresses.
    ruvedor::VoiceEngine* engine = ruvedor::VoiceEngine::Create();
    // Each interface fetched here is released again in the teardown, before the engine is deleted;
    // one added here needs its Release there.
    ruvedor::VoEBase* base = ruvedor::VoEBase::GetInterface(engine);
    ruvedor::VoEExternalMedia* xmedia = ruvedor::VoEExternalMedia::GetInterface(engine);
    ruvedor::VoEAudioProcessing* ap = ruvedor::VoEAudioProcessing::GetInterface(engine);
    ruvedor::VoERTP_RTCP* rtp = ruvedor::VoERTP_RTCP::GetInterface(engine);
    ruvedor::VoENetEqStats* jb = ruvedor::VoENetEqStats::GetInterface(engine);
    ruvedor::VoECodec* codecs = ruvedor::VoECodec::GetInterface(engine);
    ruvedor::VoENetwork* net = ruvedor::VoENetwork::GetInterface(engine);
    ruvedor::VoEDtmf* dtmfApi = ruvedor::VoEDtmf::GetInterface(engine);
    ruvedor::VoEFile* file = ruvedor::VoEFile::GetInterface(engine);
    ruvedor::VoEVideoSync* sync = ruvedor::VoEVideoSync::GetInterface(engine);
    // These three are handed to the engine by reference or address. They live in main's own scope,
    // so they are still there when the engine is deleted.
    ErrorLog log;
    EventLog events;
    ApmOut apmOut;
    int result = 0;
    // Stays -1 if the engine does not start or gives no channel, and the teardown then skips the
    // steps that need one.
    int ch = -1;
    // Only records the failure, it does not leave main. It has to be called directly after the
    // step that failed, because it prints the engine's last error, which another call could
    // replace.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s failed (engine error %d)\n", what, base->LastError());
        result = 1;
    };
    if (base->Init(adm) != 0) {
        fail("engine Init");
    } else {
        base->RegisterVoiceEngineObserver(log);
        // An option that was not asked for makes no call, and the first one refused ends the test.
        // The channel is still created after that, but `result` keeps the call from starting.
        if ((aec && ap->SetEcStatus(true, ruvedor::kEcAec) != 0) ||
            (aecm && ap->SetEcStatus(true, ruvedor::kEcAecm) != 0) ||
            (ns && ap->SetNsStatus(true, ruvedor::kNsModerateSuppression) != 0) ||
            (agc && ap->SetAgcStatus(true, ruvedor::kAgcAdaptiveDigital) != 0))
            fail("audio processing setting");
        if (!apmPath.empty())
            xmedia->RegisterAPMDataOutput(&apmOut, &ApmOut::take);
        // The steps that follow form one chain of else-ifs: each needs the channel, and the first
        // that fails skips the rest, so one error is printed and not a row of them.
        ch = base->CreateChannel();
        if (ch < 0)
            fail("CreateChannel");
        else if (base->SetLocalReceiver(ch, localPort, -1, localIp.c_str()) != 0)
            fail("SetLocalReceiver");
        else if (!rxAgc && ap->SetRxAgcStatus(ch, false) != 0)
            fail("SetRxAgcStatus");
        else if (dtmfApi->RegisterTelephoneEventDetection(ch, ruvedor::kOutOfBand, events) != 0)
            fail("RegisterTelephoneEventDetection");
        // A sender's own tones would play over the other party's speech in
        // its speaker, which the call's figures compare with that speech.
        else if (!dtmf.empty() && dtmfApi->SetDtmfFeedbackStatus(false) != 0)
            fail("SetDtmfFeedbackStatus");
        else if (!dumpPath.empty() && rtp->StartRTPDump(ch, dumpPath.c_str(), ruvedor::kRtpIncoming) != 0)
            fail("StartRTPDump");
    }

    // Real time, the main queue served, until `done` or the deadline.
    auto runUntil = [&](auto done, int64_t ms, const char* what) {
        // `done` is asked before the clock is looked at, so a condition that has been met counts
        // even if the deadline has passed too. It is asked about every 5 ms and may do work of its
        // own, as the call below does. Missing the deadline sets `result` and returns, and main
        // goes on to the teardown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            wexo::platform::MainQueue::instance().drain();
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "%s\n", what);
                result = 1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (result == 0 && !sdpIn.empty()) {
        // The payload types are registered first because the description made next states what
        // this channel receives; the || keeps the exchange from running when that fails.
        if (receiveOffered(*base, *codecs, ch, codec) != 0 ||
            exchangeDescriptions(*base, ch, codecName, "wexo-voice-peer@" + local, sdpOut, sdpIn) != 0)
            result = 1;
    } else if (result == 0) {
        if (base->SetSendDestination(ch, remotePort, remoteIp.c_str()) != 0)
            fail("SetSendDestination");
        else if (codecs->SetSendCodec(ch, codec) != 0)
            fail("SetSendCodec");
    }
    ruvedor::CodecInst sending{};
    // The description names the codec, not its rate: the caller sets that
    // on the codec chosen, before sending starts.
    if (result == 0 && bitrate > 0) {
        // The codec is read back from the engine, so the rate goes onto whichever one the
        // descriptions settled on. If it already has the wanted rate nothing is set; otherwise the
        // comma expression stores the new rate and then passes the codec back.
        if (codecs->GetSendCodec(ch, sending) != 0)
            fail("GetSendCodec");
        else if (sending.rate != bitrate && (sending.rate = bitrate, codecs->SetSendCodec(ch, sending) != 0))
            fail("SetSendCodec (--bitrate)");
    }
    // Printed from what the engine reports, not from the --codec option, since with descriptions
    // the peer's side names the codec that is sent.
    if (result == 0 && codecs->GetSendCodec(ch, sending) == 0)
        std::printf("sending %s/%d at %d bit/s, payload type %d\n", sending.plname, sending.plfreq, sending.rate,
                    sending.pltype);
    // The test is >= 0 because a delay of 0 can be asked for, and it is then set explicitly.
    if (result == 0 && minDelay >= 0) {
        if (sync->SetMinimumPlayoutDelay(ch, minDelay) != 0)
            fail("SetMinimumPlayoutDelay (--min-delay)");
        else
            std::printf("minimum playout delay %d ms\n", minDelay);
    }
    // Set before sending starts, so the first packets go through the limiter as well. With loss,
    // jitter and delay all 0 the call is left out.
    if (result == 0 && (loss || jitter || delay) && net->SetLimit(ch, delay, jitter, loss, -1, -1, 0, -1) != 0)
        fail("SetLimit");
    // Playout and sending start together: the unit starts once with both
    // directions (a unit that plays already restarts to add its
    // microphone, a gap its recordings would not show).
    if (result == 0 && (base->StartReceive(ch) != 0 || base->StartPlayout(ch) != 0 || base->StartSend(ch) != 0))
        fail("starting the call");
    // The marks are handed over before the file starts to play, so an early position is not passed
    // before they are known.
    if (result == 0 && !playMarks.empty() &&
        rtp->SetAudioPlayMark(ch, true, playMarks.data(), static_cast<unsigned>(playMarks.size())) != 0)
        fail("SetAudioPlayMark");
    if (result == 0 && !micFile.empty() &&
        file->StartPlayingFileAsMicrophone(ch, micFile.c_str(), false, false, ruvedor::kFormatWav) != 0)
        fail("StartPlayingFileAsMicrophone");
    ruvedor::CodecInst l16{};
    ruvedor::AudioCodingModule::Codec("L16", l16, 16000);
    if (result == 0 && !callPath.empty() && file->StartRecordingCall(-1, callPath.c_str(), &l16) != 0)
        fail("StartRecordingCall");

    // A row of the statistics since the last one, over the speaker samples
    // played meanwhile; reading them starts the next interval.
    size_t jbFrom = 0;
    auto jbRow = [&](size_t played) {
        ruvedor::NetworkStatistics st{};
        // The statistics are read before the sample count is compared. That is why `jbRow(0)`
        // writes no row and yet starts the first interval: the read has happened, and 0 equals
        // `jbFrom`.
        if (jb->GetNetworkStatistics(ch, st) != 0 || played == jbFrom)
            return;
        // The first column is the real length of the interval. With 1024 frames a cycle at 48000
        // Hz, a row may cover 48128 samples and then shows 1002.67 ms.
        jbCsv << (played - jbFrom) * 1000.0 / rate << ',' << st.currentBufferSize << ',' << st.preferredBufferSize
              << ',' << st.currentPacketLossRate << ',' << st.currentDiscardRate << ',' << st.currentExpandRate << ','
              << st.currentPreemptiveRate << ',' << st.currentAccelerateRate << '\n';
        // Moves only when a row has been written; if the read fails, the samples are counted into
        // the next row.
        jbFrom = played;
    };
    if (result == 0) {
        if (jbCsv.is_open())
            jbRow(0);  // only starts the first interval
        // At 48000 Hz the default start of 1000 ms is sample 48000 and the spacing is 19200
        // samples, so the third digit falls due at 86400.
        const size_t dtmfFrom = static_cast<size_t>(dtmfAtMs) * static_cast<size_t>(rate) / 1000,
                     dtmfEvery = static_cast<size_t>(rate) * 2 / 5;
        size_t dtmfSent = 0;
        // The time limit is the length of the call and 10 seconds more: 576000 samples at 48000 Hz
        // are 12 s, so the wait is given up after 22 s.
        runUntil(
            [&] {
                const size_t played = spkCount.load();
                // One digit at most goes out on each pass. If the unit has caught up after a stall
                // and two are due, the second follows on the next pass.
                if (dtmfSent < dtmf.size() && played >= dtmfFrom + dtmfSent * dtmfEvery) {
                    const int code = static_cast<int>(std::strchr("0123456789*#ABCD", dtmf[dtmfSent]) -
                                                      "0123456789*#ABCD");
                    if (dtmfApi->SendTelephoneEvent(ch, code, true, 160) != 0)
                        std::fprintf(stderr, "SendTelephoneEvent %c failed (engine error %d)\n", dtmf[dtmfSent],
                                     base->LastError());
                    // Counted whether or not the engine took the digit: a refused one is reported
                    // on stderr, not tried again, and does not change `result`.
                    ++dtmfSent;
                }
                if (jbCsv.is_open() && spkCount.load() >= jbFrom + static_cast<size_t>(rate))
                    jbRow(spkCount.load());
                return spkCount.load() >= target;
            },
            static_cast<int64_t>(target * 1000 / static_cast<size_t>(rate)) + 10000, "the audio unit did not run");
    }

    // Depends on the channel, not on `result`, so a call that failed half-way is taken down too.
    // The statistics row and the report come before the channel is deleted, because they are about
    // the call it carried.
    if (ch >= 0) {
        // The last row ends with the call: the unit plays on, a cycle or a
        // late poll of this thread past it, into what the speaker file leaves out.
        const size_t played = std::min(spkCount.load(), target);
        // Writes what remains after the last full row. If that row already reached past `target`,
        // say 576512 against 576000, the shortened count is not above `jbFrom` and no row is
        // added.
        if (result == 0 && jbCsv.is_open() && played > jbFrom)
            jbRow(played);
        if (!dumpPath.empty())
            rtp->StopRTPDump(ch, ruvedor::kRtpIncoming);
        if (!callPath.empty())
            file->StopRecordingCall(-1);
        if (!micFile.empty())
            file->StopPlayingFileAsMicrophone(ch);
        // The call report belongs to the engine object itself.
        if (!reportPath.empty() &&
            static_cast<ruvedor::VoECallReportImpl&>(*static_cast<ruvedor::VoiceEngineImpl*>(engine))
                    .WriteReportToFile(reportPath.c_str()) != 0)
            fail("WriteReportToFile");
        base->StopSend(ch);
        base->StopPlayout(ch);
        base->StopReceive(ch);
        // `events` is a local of main, so the engine is told to drop it while the channel still
        // exists.
        dtmfApi->DeRegisterTelephoneEventDetection(ch);
        base->DeleteChannel(ch);
    }
    xmedia->DeRegisterAPMDataOutput();
    base->Terminate();
    xmedia->Release();
    ap->Release();
    rtp->Release();
    jb->Release();
    codecs->Release();
    net->Release();
    dtmfApi->Release();
    file->Release();
    sync->Release();
    // Released last of the interfaces, as Terminate goes through it and the others hang on the
    // same engine, which is deleted next.
    base->Release();
    ruvedor::VoiceEngine::Delete(engine);
    Zez_AudioTerminate();
    ruvedor::SetZezAudioApi(nullptr);
    nc.removeObserver(inObs);
    nc.removeObserver(outObs);
    // Runs what is still queued for the main thread while main's locals are alive.
    wexo::platform::MainQueue::instance().drain();
    // Puts an empty configuration in place of the one whose callbacks refer to locals of main,
    // before those go out of scope.
    wexo::platform::VoiceProcessingUnit::useVirtualBackEnd({});

    {
        std::lock_guard<std::mutex> l(spkMu);
        if (!wexo::tools::writeWav(spkPath, heard, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (!apmPath.empty()) {
        std::lock_guard<std::mutex> l(apmOut.mu);
        // No processed block came, for instance because the call did not start. The file is then
        // written with no samples, as mono at the unit's rate, since a rate of 0 would not
        // describe a WAV.
        if (apmOut.wav.rate == 0) {
            apmOut.wav.rate = rate;
            apmOut.wav.channels = 1;
        }
        if (!wexo::tools::writeWav(apmPath, apmOut.wav, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (config.record) {
        wexo::platform::DeviceStreams& rec = *config.record;
        std::lock_guard<std::mutex> l(rec.mu);
        // The fields are given in the order rate, channels, samples, and the streams are copied
        // while the record's lock is held.
        Wav m{rate, 1, rec.mic}, s{rate, 1, rec.speaker};
        std::ofstream stamps(devDir + "/stamps.txt");
        // The two start times are on the same clock, so their difference tells by how much one
        // recording must be shifted against the other to line them up.
        stamps << "rate " << rate << "\nmic_start_ns " << rec.micStartNs << "\nspeaker_start_ns "
               << rec.speakerStartNs << "\n";
        if (!stamps || !wexo::tools::writeWav(devDir + "/mic.wav", m, error) ||
            !wexo::tools::writeWav(devDir + "/speaker.wav", s, error)) {
            std::fprintf(stderr, "%s: cannot write the device streams %s\n", devDir.c_str(), error.c_str());
            return 1;
        }
    }
    if (jbCsv.is_open()) {
        // The file is closed before it is tested, because rows still in the buffer are written
        // only now and a full disk would otherwise go unnoticed.
        jbCsv.close();
        if (!jbCsv) {
            std::fprintf(stderr, "%s: cannot write the jitter buffer's statistics\n", jbPath.c_str());
            return 1;
        }
    }
    if (config.realTimeDenied->load())
        std::printf("note: the audio unit's thread may not run real-time here; it ran in the normal class\n");
    // The count equals `target` after a full call and is smaller when the call did not start or
    // ran into the time limit.
    std::printf("heard %zu samples at %d Hz\n", heard.samples.size(), rate);
    return result;
}
