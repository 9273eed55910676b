// wexo-callq: the figures of a two-party voice call, measured per direction
// from what both ends recorded: mouth-to-ear delay beside its floor, packets
// sent and lost from the receiver's capture, milliseconds concealed from the
// jitter buffer's per-second statistics, segmental SNR and log-spectral
// distance against the talker's speech, a G.107 E-model MOS, and the echo
// canceller's ERLE beside speexdsp's on the same recordings. Prints one line
// per figure and writes them with their inputs to a JSON file, which
// scripts/verify-callq.py recomputes.
//
// Definitions (the NumPy cross-check follows the same ones):
//  - Times: a WAV given as FILE@S starts at S seconds of the recording
//    device's monotonic clock. Delay = lag of the cross-correlation peak
//    (parabolic) between the talker's speech, resampled to the heard rate and
//    band-limited to the codec rate, and the heard stream, plus the heard
//    stream's start minus the talker's.
//  - Floor: packet time + the limiter's delay and jitter + both device
//    buffers + the phase: with --cycle C (the devices' period) and both
//    starts stamped, (heard start - talker start - delay - jitter) mod C.
//    A packet that leaves with the talker's device cycle waits that long
//    for the listener's device to take its next cycle, so no playout can
//    come sooner; it is fixed for a call by when the two devices started.
//  - Alignment: 250 ms blocks of the heard stream from where the overlap
//    starts, each with the whole-sample lag within 200 ms of the peak's that
//    correlates best (of peaks within a thousandth of the best, the one
//    nearest the previous block's lag); a block whose reference energy is 40 dB below the
//    loudest block's, or whose normalised correlation is under 0.3, keeps
//    the previous block's lag (the first: the peak's). The blocks are
//    matched against the shaped reference (below); the reference so shifted
//    is scaled by the least-squares gain over the frames that fit.
//  - Frames of 20 ms over the overlap; a frame is active when the aligned
//    reference's energy is within 40 dB of the loudest frame's.
//  - Segmental SNR: mean over active frames of the frame SNR, clamped to
//    [-10, 35] dB, where the signal is the shaped reference through a 64-tap
//    least-squares FIR fitted per 100 ms window of frames (taps one sample
//    of the codec or talker rate apart, the slower, in whole samples of the
//    heard rate, centred on the frame's lag) and the noise is the heard stream less that; so the resampling
//    chains' phase counts as signal and noise and distortion as noise. The
//    shaped reference is the reference through the call's fixed filter: one
//    512-tap least-squares FIR (same spacing, centred) from the reference at
//    the peak's lag to the heard stream over the blocks that, matched against
//    the plain reference, have every correlation peak within a hundredth of
//    the best within a tap of the peak's lag; so a filter longer than the
//    window's (a capture high-pass near a voice's fundamental) counts as
//    signal too. The plain figure (the reference by the gain alone) is kept
//    beside it.
//  - Log-spectral distance: Hann-windowed frames, power spectra on the next
//    power of two, bins 1 up to the band edge (half the codec's rate or the
//    talker's, the lower: the reference holds nothing above it), each
//    floored 40 dB below the reference frame's strongest bin; mean over
//    active frames of the RMS dB difference. The floor keeps the comparison
//    to the part of each frame's spectrum that carries the speech: 60 dB
//    reached under the noise of any telephone codec (G.711 alone measured
//    6.0 dB, libopus alone at 20 kbit/s 4.7 dB; at 40 dB 2.4 and 2.6) and
//    scored noise in the valleys between harmonics that the harmonics mask. The reference is brought to the
//    heard stream's level by their power over the active frames, not by the
//    least-squares gain: that gain shrinks with whatever part of the heard
//    stream does not line up sample for sample (time stretching, phase),
//    which would offset every bin of a spectral comparison.
//  - Packets: RTP of the chosen SSRC (most packets unless named); sent = the
//    span of extended sequence numbers, lost = sent - distinct received.
//  - RTCP (pcap only): the mean interarrival jitter of the report blocks
//    about the counted SSRC, in ms of its RTP clock, over the blocks that
//    cover 16 packets or more (the receiver's estimate starts at 0 and moves
//    a sixteenth of the way a packet: the first report, sent a few packets
//    into the call, holds a fraction of the jitter); the median round trip
//    report arrival - arrival of the sender report its LSR names - DLSR.
//  - Concealed: sum over rows of expand_rate / 16384 x interval_ms (1000
//    unless an interval_ms column says otherwise).
//  - ERLE: 10 ms blocks of the microphone from 3 s on where the speaker
//    (aligned by the stamps) was within 30 dB of its loudest block at some
//    point of the last 200 ms, the microphone is within 30 dB of its loudest
//    block and the near talker is more than 40 dB below its loudest block
//    within +-20 ms; the median over those blocks of
//    10 log10(mic power / max(output power, 1e-10)).
#include "modules/utility/source/pcap_reader.h"
#include "modules/utility/source/rtp_file_reader.h"
#include "tools/emodel.h"
#include "tools/jb_stats.h"
#include "tools/pcap_io.h"
#include "tools/wav_io.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using wexo::tools::CodecImpairment;

namespace {

const char* const kTool = "wexo-callq";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

int usage()
{
    std::fprintf(stderr,
        "usage: wexo-callq [--json FILE] --dir NAME OPTIONS [--dir NAME OPTIONS]...\n"
        "       wexo-callq emodel [--delay MS] [--loss PERCENT] [--codec NAME] [--r R]\n"
        "  --json FILE            where the figures go (stats.json)\n"
        "  Per direction, after --dir NAME (such as A-B):\n"
        "  --talker WAV[@S]       the talker's source speech; S: its device's start, in\n"
        "                         seconds of the monotonic clock (0)\n"
        "  --heard WAV[@S]        the listener's device-side speaker stream and its start\n"
        "  --codec NAME           PCMU PCMA L16 G729 AMR G722 AMR-WB OPUS\n"
        "  --codec-rate HZ        the codec's sample rate, for the reference band (the codec's)\n"
        "  --ptime MS             packet time (20)\n"
        "  --net-delay MS         the limiter's delay (0)\n"
        "  --net-jitter MS        the limiter's jitter (0)\n"
        "  --talker-buffer MS     the talker device's buffer (0)\n"
        "  --listener-buffer MS   the listener device's buffer (0)\n"
        "  --cycle MS             the devices' period: the floor adds the phase between the\n"
        "                         talker's and listener's cycles (from the start stamps)\n"
        "  --max-delay MS         the longest delay searched (2000)\n"
        "  --rtp FILE             the receiver's capture: pcap (with RTCP of both ways: jitter,\n"
        "                         round trip), or rtpdump\n"
        "  --rtp-port N           count only packets to UDP port N (pcap)\n"
        "  --ssrc HEX             the stream counted (the one with most packets)\n"
        "  --jb-stats CSV         jitter-buffer statistics, a row a second, with an\n"
        "                         expand_rate column (Q14) and optionally interval_ms\n"
        "  --echo-mic WAV[@S]     the listener's device-side microphone (ERLE)\n"
        "  --echo-spk WAV[@S]     the listener's device-side speaker (the heard stream)\n"
        "  --echo-near WAV[@S]    the listener's own speech, kept out of far-only blocks\n"
        "  --echo-out WAV         the processed microphone, starting with --echo-mic\n"
        "  The segmental SNR printed is equalised: one 512-tap least-squares FIR over the\n"
        "  call, then one of 64 taps per 100 ms (taps a codec or talker sample apart) map\n"
        "  the aligned, band-limited talker onto the heard stream, so the figure counts\n"
        "  noise and distortion, not the resamplers' or the capture filter's phase;\n"
        "  the plain figure (delay and gain alone) follows it in brackets.\n");
    return 2;
}

// ---------------------------------------------------------------- numbers

double number(const std::string& option, const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
        std::ostringstream s;
        s << option << " needs a number from " << lo << " to " << hi << ", not \"" << text << "\"";
        fail(s.str());
    }
    return v;
}

// ---------------------------------------------------------------- signals

struct Stream {
    std::string path;
    double start = 0;   // seconds, monotonic clock of the recording device
    int rate = 0;
    std::vector<double> x;   // mono, full scale 1
    bool given() const { return !path.empty(); }
};

// "FILE" or "FILE@SECONDS": the stamp after the last '@' when it is a number.
void parseStamped(const std::string& option, const std::string& arg, Stream& s)
{
    const size_t at = arg.rfind('@');
    s.path = arg;
    s.start = 0;
    if (at != std::string::npos && at + 1 < arg.size()) {
        const std::string stamp = arg.substr(at + 1);
        char* end = nullptr;
        const double v = std::strtod(stamp.c_str(), &end);
        if (*end == '\0') {
            if (!std::isfinite(v) || v < 0)
                fail(option + ": bad start stamp \"" + stamp + "\"");
            s.path = arg.substr(0, at);
            s.start = v;
        }
    }
    if (s.path.empty())
        fail(option + " needs a WAV file");
}

void load(Stream& s)
{
    wexo::tools::Wav wav;
    std::string error;
    if (!wexo::tools::readWav(s.path, wav, error))
        fail(error);
    if (wav.rate < 4000 || wav.rate > 192000)
        fail(s.path + ": sample rate " + std::to_string(wav.rate) + " is not a speech rate");
    const size_t frames = wav.samples.size() / wav.channels;
    if (frames == 0)
        fail(s.path + ": no samples");
    s.rate = wav.rate;
    s.x.assign(frames, 0.0);
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < wav.channels; ++c)
            sum += wav.samples[i * wav.channels + c];
        s.x[i] = sum / wav.channels / 32768.0;
    }
}

using cd = std::complex<double>;

size_t pow2(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void fft(std::vector<cd>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const cd wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            cd w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const cd u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    if (inverse)
        for (auto& v : a)
            v /= double(n);
}

// Band-limited interpolation from rate `from` to rate `to`: a Kaiser-windowed
// sinc with its cut-off just under the lower Nyquist frequency, read from a
// table at 1/512 of a sample.
std::vector<double> resample(const std::vector<double>& x, int from, int to)
{
    if (from == to)
        return x;
    const double ratio = double(from) / to;
    const double cutoff = 0.97 * std::min(1.0, 1.0 / ratio);   // of the input Nyquist
    const int half = int(std::ceil(48 / cutoff));
    const int steps = 512;
    auto bessel0 = [](double v) {
        double sum = 1, term = 1;
        for (int k = 1; k < 40; ++k) {
            term *= (v / (2 * k)) * (v / (2 * k));
            sum += term;
        }
        return sum;
    };
    const double beta = 9.0, norm = bessel0(beta);
    std::vector<double> kernel(size_t(half) * steps + 2, 0.0);
    for (size_t i = 0; i + 1 < kernel.size(); ++i) {
        const double t = double(i) / steps;
        const double r = t / half;
        if (r >= 1)
            continue;
        const double arg = M_PI * cutoff * t;
        kernel[i] = cutoff * (t == 0 ? 1.0 : std::sin(arg) / arg) * bessel0(beta * std::sqrt(1 - r * r)) / norm;
    }
    const size_t n = size_t(double(x.size()) / ratio);
    std::vector<double> y(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double pos = double(i) * ratio;
        const long centre = long(std::floor(pos));
        double acc = 0;
        for (long k = std::max(0L, centre - half + 1); k <= std::min(long(x.size()) - 1, centre + half); ++k) {
            const double at = std::fabs(pos - double(k)) * steps;
            const size_t j = size_t(at);
            if (j + 1 >= kernel.size())
                continue;
            const double f = at - double(j);
            acc += x[k] * (kernel[j] * (1 - f) + kernel[j + 1] * f);
        }
        y[i] = acc;
    }
    return y;
}

// An ideal low-pass at `edgeHz` over the whole signal; nothing to do when the
// edge is at or above Nyquist.
std::vector<double> bandLimit(const std::vector<double>& x, int rate, double edgeHz)
{
    if (edgeHz >= rate / 2.0)
        return x;
    const size_t n = pow2(x.size());
    std::vector<cd> a(n);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    fft(a, false);
    for (size_t k = 0; k < n; ++k) {
        const size_t f = std::min(k, n - k);
        if (double(f) * rate / double(n) > edgeHz)
            a[k] = 0;
    }
    fft(a, true);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = a[i].real();
    return y;
}

double power(const std::vector<double>& x, long from, long count)
{
    double sum = 0;
    for (long i = std::max(0L, from); i < std::min(from + count, long(x.size())); ++i)
        sum += x[i] * x[i];
    return count > 0 ? sum / double(count) : 0.0;
}

// ---------------------------------------------------------------- direction

struct Direction {
    std::string name;
    Stream talker, heard;
    std::string codec;
    int codecRate = 0;
    double ptime = 20, netDelay = 0, netJitter = 0, talkerBuffer = 0, listenerBuffer = 0, cycle = 0;
    double maxDelay = 2000;
    std::string rtp;
    std::optional<uint32_t> ssrc;
    int rtpPort = 0;
    std::string jbStats;
    Stream echoMic, echoSpk, echoNear, echoOut;
    std::string echoOutArg;

    // Results.
    double delayMs = 0, floorMs = 0, ratio = 0, phase = 0;
    double gain = 0, segSnr = 0, plainSegSnr = 0, lsd = 0;
    int activeFrames = 0;
    bool havePackets = false;
    uint32_t countedSsrc = 0;
    uint16_t firstSeq = 0;   // lowest sequence number of the counted SSRC
    int jitterReports = 0, rttReports = 0;
    double rtcpJitterMs = 0, rttMs = 0;
    int64_t sent = 0, received = 0, lost = 0;
    double lossPercent = 0;
    bool haveConcealed = false;
    double concealedMs = 0;
    int jbRows = 0;
    wexo::tools::EModelResult emodel;
    const CodecImpairment* impairment = nullptr;
    double mos = 0;
    bool haveErle = false, haveSpeexErle = false;
    double erle = 0, speexErle = 0;
    int erleBlocks = 0;
};

int defaultCodecRate(const std::string& codec)
{
    if (codec == "PCMU" || codec == "PCMA" || codec == "G729" || codec == "AMR")
        return 8000;
    if (codec == "G722" || codec == "AMR-WB" || codec == "L16")
        return 16000;
    return 48000;   // OPUS
}

// Solves a x = b for the symmetric positive definite a (n x n, row major) by
// Cholesky; false when a is not positive definite.
bool solveSpd(std::vector<double> a, std::vector<double>& x, const std::vector<double>& b, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        double diag = a[j * n + j];
        for (size_t k = 0; k < j; ++k)
            diag -= a[j * n + k] * a[j * n + k];
        if (!(diag > 0))
            return false;
        a[j * n + j] = std::sqrt(diag);
        for (size_t i = j + 1; i < n; ++i) {
            double v = a[i * n + j];
            for (size_t k = 0; k < j; ++k)
                v -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = v / a[j * n + j];
        }
    }
    x = b;
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k)
            x[i] -= a[i * n + k] * x[k];
        x[i] /= a[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k)
            x[i] -= a[k * n + i] * x[k];
        x[i] /= a[i * n + i];
    }
    return true;
}

constexpr int kEqualiserTaps = 64;
constexpr int kCallTaps = 512;

// A stretch of the heard stream, [j0, j1), and the reference's lag there.
struct LagSpan {
    long j0, j1, lag;
};

// The reference through one least-squares FIR of kCallTaps taps `spacing`
// samples apart, centred, fitted from the reference at each span's lag to
// the heard stream over the spans: a fixed filter of the chain whose
// response outlasts the window equaliser's few ms (a capture high-pass near
// a voice's fundamental) is then signal, not noise, and the blocks'
// alignment no longer trips over its phase. In a span each entry of the
// normal equations is the one up its diagonal plus what enters and leaves at
// the two ends, so a span costs one row and its ends. Without speech to fit,
// the reference stays as it is.
std::vector<double> callFilter(const std::vector<double>& h, const std::vector<double>& ref,
                               const std::vector<LagSpan>& spans, int spacing)
{
    const size_t taps = kCallTaps;
    const long centre = long(taps / 2) * spacing;
    auto refAt = [&](long i) { return i >= 0 && i < long(ref.size()) ? ref[size_t(i)] : 0.0; };
    std::vector<double> a(taps * taps, 0.0), xc(taps, 0.0), span(taps * taps);
    for (const LagSpan& sp : spans) {
        // Tap i of heard sample k reads the reference at k - lag + centre - i * spacing.
        auto u = [&](long k, size_t i) { return refAt(k - sp.lag + centre - long(i) * spacing); };
        for (size_t j = 0; j < taps; ++j) {
            double v = 0;
            for (long k = sp.j0; k < sp.j1; ++k)
                v += u(k, 0) * u(k, j);
            span[j] = v;
        }
        for (size_t i = 0; i + 1 < taps; ++i)
            for (size_t j = i; j + 1 < taps; ++j) {
                double v = span[i * taps + j];
                for (long q = 0; q < spacing; ++q)
                    v += u(sp.j0 - spacing + q, i) * u(sp.j0 - spacing + q, j) -
                         u(sp.j1 - spacing + q, i) * u(sp.j1 - spacing + q, j);
                span[(i + 1) * taps + j + 1] = v;
            }
        for (size_t i = 0; i < taps; ++i)
            for (size_t j = i; j < taps; ++j)
                a[i * taps + j] += span[i * taps + j];
        for (size_t i = 0; i < taps; ++i)
            for (long k = sp.j0; k < sp.j1; ++k)
                xc[i] += h[size_t(k)] * u(k, i);
    }
    double trace = 0;
    for (size_t i = 0; i < taps; ++i) {
        trace += a[i * taps + i];
        for (size_t j = 0; j < i; ++j)
            a[i * taps + j] = a[j * taps + i];
    }
    for (size_t i = 0; i < taps; ++i)
        a[i * taps + i] += trace / double(taps) * 1e-9;
    std::vector<double> w(taps);
    if (!(trace > 0) || !solveSpd(a, w, xc, taps))
        return ref;
    std::vector<double> out(ref.size(), 0.0);
    for (size_t n = 0; n < ref.size(); ++n) {
        double y = 0;
        for (size_t m = 0; m < taps; ++m) {
            const long at = long(n) + centre - long(m) * spacing;
            if (at >= 0 && at < long(ref.size()))
                y += w[m] * ref[size_t(at)];
        }
        out[n] = y;
    }
    return out;
}

// The heard stream's frames as a least-squares FIR of the aligned reference
// predicts them: frames are grouped into windows of `window` samples from
// `origin`, and each window fits kEqualiserTaps taps `spacing` samples apart
// (one sample of the codec or the talker, the slower: the reference holds
// nothing above that band, and closer taps would fit only rounding),
// centred on the frame's lag. A window with no reference keeps silence.
std::vector<double> equalise(const std::vector<double>& h, const std::vector<double>& ref,
                             const std::vector<long>& starts, const std::vector<long>& frameLag, long frame,
                             long origin, long window, int spacing)
{
    const size_t taps = kEqualiserTaps;
    const long centre = long(taps / 2) * spacing;
    auto refAt = [&](long i) { return i >= 0 && i < long(ref.size()) ? ref[size_t(i)] : 0.0; };
    std::vector<double> out(starts.size() * size_t(frame), 0.0);
    std::vector<double> row(taps), a(taps * taps), b(taps), w(taps);
    for (size_t f0 = 0; f0 < starts.size();) {
        size_t f1 = f0;
        while (f1 < starts.size() && (starts[f1] - origin) / window == (starts[f0] - origin) / window)
            ++f1;
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        for (size_t f = f0; f < f1; ++f)
            for (long k = starts[f]; k < starts[f] + frame; ++k) {
                for (size_t i = 0; i < taps; ++i)
                    row[i] = refAt(k - frameLag[f] + centre - long(i) * spacing);
                for (size_t i = 0; i < taps; ++i) {
                    b[i] += row[i] * h[size_t(k)];
                    for (size_t j = 0; j <= i; ++j)
                        a[i * taps + j] += row[i] * row[j];
                }
            }
        double trace = 0;
        for (size_t i = 0; i < taps; ++i) {
            trace += a[i * taps + i];
            for (size_t j = 0; j < i; ++j)
                a[j * taps + i] = a[i * taps + j];
        }
        // A trace-relative ridge keeps directions the window's speech never
        // excites from blowing up; it is far below anything that counts.
        for (size_t i = 0; i < taps; ++i)
            a[i * taps + i] += trace / double(taps) * 1e-9;
        if (trace > 0 && solveSpd(a, w, b, taps))
            for (size_t f = f0; f < f1; ++f)
                for (long k = 0; k < frame; ++k) {
                    double y = 0;
                    for (size_t i = 0; i < taps; ++i)
                        y += w[i] * refAt(starts[f] + k - frameLag[f] + centre - long(i) * spacing);
                    out[f * size_t(frame) + size_t(k)] = y;
                }
        f0 = f1;
    }
    return out;
}

void measureSpeech(Direction& d)
{
    load(d.talker);
    load(d.heard);
    const int rate = d.heard.rate;
    const std::vector<double> ref =
        bandLimit(resample(d.talker.x, d.talker.rate, rate), rate, d.codecRate / 2.0);
    const std::vector<double>& h = d.heard.x;
    if (power(ref, 0, long(ref.size())) < 1e-10)
        fail(d.name + ": the talker's speech " + d.talker.path + " is silent");
    if (power(h, 0, long(h.size())) < 1e-10)
        fail(d.name + ": the heard stream " + d.heard.path + " is silent");

    // c[L] = sum_j h[j] ref[j - L]: the heard stream lags by L samples.
    const size_t n = pow2(h.size() + ref.size());
    std::vector<cd> H(n), R(n);
    for (size_t i = 0; i < h.size(); ++i)
        H[i] = h[i];
    for (size_t i = 0; i < ref.size(); ++i)
        R[i] = ref[i];
    fft(H, false);
    fft(R, false);
    for (size_t k = 0; k < n; ++k)
        H[k] *= std::conj(R[k]);
    fft(H, true);
    auto corr = [&](long lag) { return H[size_t((lag % long(n) + long(n)) % long(n))].real(); };
    const double base = (d.heard.start - d.talker.start) * 1000.0;   // ms
    // Lags whose delay lies in [0, max-delay] and that overlap at all.
    long lo = long(std::ceil((0 - base) * rate / 1000.0));
    long hi = long(std::floor((d.maxDelay - base) * rate / 1000.0));
    lo = std::max(lo, -long(ref.size()) + 1);
    hi = std::min(hi, long(h.size()) - 1);
    if (lo > hi)
        fail(d.name + ": the streams' start stamps leave no delay from 0 to " +
             std::to_string(int(d.maxDelay)) + " ms");
    long best = lo;
    for (long lag = lo; lag <= hi; ++lag)
        if (corr(lag) > corr(best))
            best = lag;
    // Unrelated streams peak near 1/sqrt(length); speech through a codec,
    // concealment, noise and a playout delay that moves stays above a tenth.
    double hh = 0, rr0 = 0;
    for (double v : h)
        hh += v * v;
    for (double v : ref)
        rr0 += v * v;
    if (corr(best) < 0.1 * std::sqrt(hh * rr0))
        fail(d.name + ": the heard stream does not carry the talker's speech");
    double frac = 0;
    if (best > lo && best < hi) {
        const double a = corr(best - 1), b = corr(best), c = corr(best + 1);
        const double den = a - 2 * b + c;
        if (den < 0)
            frac = 0.5 * (a - c) / den;
    }
    d.delayMs = base + (double(best) + frac) * 1000.0 / rate;
    if (d.cycle > 0) {
        const double p = std::fmod(base - d.netDelay - d.netJitter, d.cycle);
        d.phase = p < 0 ? p + d.cycle : p;
    }
    d.floorMs = d.ptime + d.netDelay + d.netJitter + d.talkerBuffer + d.listenerBuffer + d.phase;
    d.ratio = d.floorMs > 0 ? d.delayMs / d.floorMs : 0;

    // The reference aligned on the heard stream. Playout delay moves when the
    // jitter buffer stretches or shortens speech, or keeps a stall of either
    // party as delay for a while (a stall of 60 ms moved it by 50), so each
    // 250 ms block takes the lag within 200 ms of the call's that matches it
    // best; a block with little reference speech or a poor match keeps the
    // lag before it.
    const long frame = rate / 50;
    const long block = rate / 4, search = rate / 5;
    const long first = std::max(0L, best), last = std::min(long(h.size()), long(ref.size()) + best);
    if (last - first < frame)
        fail(d.name + ": the streams overlap by less than one frame");
    auto refAt = [&](long i) { return i >= 0 && i < long(ref.size()) ? ref[size_t(i)] : 0.0; };
    const int spacing = std::max(1, rate / std::min(d.codecRate, d.talker.rate));
    // The lag within `around` +- `within` at which h[j0, j0 + len) matches
    // r (the reference, or the reference shaped) best, if its normalised
    // correlation reaches `least`; `single`, when given, tells whether every
    // peak within a hundredth of the best lies within `spacing` samples of
    // `around`.
    auto match = [&](const std::vector<double>& r, long j0, long len, long around, long within, double least,
                     long& lag, bool* single) {
        auto rAt = [&](long i) { return i >= 0 && i < long(r.size()) ? r[size_t(i)] : 0.0; };
        // c[o] = sum_u h[j0 + u] rs[u + o], rs starting at the largest lag.
        const long span = len + 2 * within;
        const long rs0 = j0 - around - within;
        const size_t m = pow2(size_t(span + len));
        std::vector<cd> HS(m), RS(m);
        double hh2 = 0;
        for (long u = 0; u < len; ++u) {
            HS[u] = h[j0 + u];
            hh2 += h[j0 + u] * h[j0 + u];
        }
        std::vector<double> rsq(size_t(span) + 1, 0.0);   // running energy of rs
        for (long i = 0; i < span; ++i) {
            RS[i] = rAt(rs0 + i);
            rsq[i + 1] = rsq[i] + rAt(rs0 + i) * rAt(rs0 + i);
        }
        fft(HS, false);
        fft(RS, false);
        for (size_t k = 0; k < m; ++k)
            HS[k] = std::conj(HS[k]) * RS[k];
        fft(HS, true);
        long bestO = -1;
        for (long o = 0; o <= 2 * within; ++o)
            if (bestO < 0 || HS[o].real() > HS[bestO].real())
                bestO = o;
        const double rr2 = rsq[bestO + len] - rsq[bestO];
        if (!(hh2 > 0 && rr2 > 0 && HS[bestO].real() >= least * std::sqrt(hh2 * rr2)))
            return false;
        // Voiced speech correlates about as well a pitch period either side
        // (4 ms apart within 3e-5 of each other, seen): which of two such
        // peaks is the maximum then hangs on rounding, and the two ways of
        // computing these figures took different ones. Among the peaks within
        // a thousandth of the best, the one nearest the lag before is taken.
        long pick = bestO;
        const double top = HS[bestO].real();
        for (long o = 0; o <= 2 * within; ++o) {
            const double v = HS[o].real();
            const bool peak = (o == 0 || v >= HS[o - 1].real()) && (o == 2 * within || v >= HS[o + 1].real());
            if (single && peak && v >= top * (1 - 1e-2) && std::labs(within - o) > spacing)
                *single = false;
            if (!peak || v < top * (1 - 1e-3))
                continue;
            const long dist = std::labs(around + within - o - lag), cur = std::labs(around + within - pick - lag);
            if (dist < cur || (dist == cur && v > HS[pick].real()))
                pick = o;
        }
        lag = around + within - pick;
        return true;
    };
    std::vector<double> blockEnergy;
    for (long j0 = first; j0 < last; j0 += block) {
        double e = 0;
        for (long j = j0; j < std::min(j0 + block, last); ++j)
            e += refAt(j - best) * refAt(j - best);
        blockEnergy.push_back(e);
    }
    const double loudestBlock = *std::max_element(blockEnergy.begin(), blockEnergy.end());
    std::vector<LagSpan> spans;   // the blocks that fit the call's filter
    auto blockLags = [&](const std::vector<double>& r, bool fitting) {
        std::vector<long> lags;
        long prev = best;
        for (long j0 = first, b = 0; j0 < last; j0 += block, ++b) {
            long lag = prev;
            bool single = true;
            if (blockEnergy[b] > 0 && blockEnergy[b] >= loudestBlock * 1e-4 &&
                match(r, j0, std::min(j0 + block, last) - j0, best, search, 0.3, lag, fitting ? &single : nullptr) &&
                fitting && single)
                spans.push_back({j0, std::min(j0 + block, last), best});
            lags.push_back(lag);
            prev = lag;
        }
        return lags;
    };
    // The blocks align on, and the equaliser starts from, the reference
    // through the call's own fixed filter; the plain figure and the spectra
    // compare the reference as it is. The filter is fitted at the call's lag
    // over the blocks that match the plain reference there and nowhere else
    // (no peak a hundredth from the best further than a tap away): a stretch
    // played later or earlier (a jitter buffer's stretching) would smear it,
    // and a block that could as well take a lag a pitch period off, read one
    // way or the other by rounding, would make the filter hang on that.
    blockLags(ref, true);
    const std::vector<double> shaped = callFilter(h, ref, spans, spacing);
    const std::vector<long> lags = blockLags(shaped, false);
    std::vector<long> starts, frameLag;
    double hr = 0, rr = 0;
    for (long j = first; j + frame <= last; j += frame) {
        const long lag = lags[size_t((j - first) / block)];
        if (j - lag < 0 || j + frame - lag > long(ref.size()))
            continue;
        for (long k = j; k < j + frame; ++k) {
            hr += h[k] * ref[k - lag];
            rr += ref[k - lag] * ref[k - lag];
        }
        starts.push_back(j);
        frameLag.push_back(lag);
    }
    if (starts.empty() || rr <= 0)
        fail(d.name + ": no speech where the streams overlap");
    d.gain = hr / rr;
    std::vector<double> energy;
    for (size_t f = 0; f < starts.size(); ++f) {
        double e = 0;
        for (long k = starts[f]; k < starts[f] + frame; ++k)
            e += (d.gain * ref[k - frameLag[f]]) * (d.gain * ref[k - frameLag[f]]);
        energy.push_back(e);
    }
    const double loudest = *std::max_element(energy.begin(), energy.end());
    // The spectra compare levels: the reference at the heard stream's power.
    double hPower = 0, rPower = 0;
    for (size_t f = 0; f < starts.size(); ++f) {
        if (energy[f] <= 0 || energy[f] < loudest * 1e-4)
            continue;
        for (long k = starts[f]; k < starts[f] + frame; ++k) {
            hPower += h[k] * h[k];
            rPower += ref[k - frameLag[f]] * ref[k - frameLag[f]];
        }
    }
    const double level = rPower > 0 ? std::sqrt(hPower / rPower) : d.gain;
    const size_t fftLen = pow2(size_t(frame));
    const double edge = std::min({d.codecRate / 2.0, d.talker.rate / 2.0, rate / 2.0});
    const size_t bins = std::min(fftLen / 2, size_t(std::floor(edge * double(fftLen) / rate)));
    double snrSum = 0, lsdSum = 0;
    int active = 0;
    std::vector<cd> A(fftLen), B(fftLen);
    for (size_t f = 0; f < starts.size(); ++f) {
        if (energy[f] <= 0 || energy[f] < loudest * 1e-4)
            continue;
        ++active;
        double noise = 0;
        for (long k = starts[f]; k < starts[f] + frame; ++k) {
            const double e = h[k] - d.gain * ref[k - frameLag[f]];
            noise += e * e;
        }
        const double snr = noise > 0 ? 10 * std::log10(energy[f] / noise) : 35.0;
        snrSum += std::clamp(snr, -10.0, 35.0);
        std::fill(A.begin(), A.end(), cd(0));
        std::fill(B.begin(), B.end(), cd(0));
        for (long k = 0; k < frame; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(frame));
            A[k] = w * level * ref[starts[f] + k - frameLag[f]];
            B[k] = w * h[starts[f] + k];
        }
        fft(A, false);
        fft(B, false);
        double peak = 0;
        for (size_t k = 1; k <= bins; ++k)
            peak = std::max(peak, std::norm(A[k]));
        const double floorPower = std::max(peak * 1e-4, 1e-30);
        double sq = 0;
        for (size_t k = 1; k <= bins; ++k) {
            const double diff = 10 * std::log10(std::max(std::norm(A[k]), floorPower) /
                                                std::max(std::norm(B[k]), floorPower));
            sq += diff * diff;
        }
        lsdSum += std::sqrt(sq / double(bins));
    }
    if (active == 0)
        fail(d.name + ": no speech where the streams overlap");
    d.activeFrames = active;
    d.plainSegSnr = snrSum / active;

    // The equalised figure: each 100 ms window fits its own least-squares
    // FIR from the aligned, shaped reference to the heard stream, so that the
    // resampling chain's phase and ripple, and the few ms the playout delay
    // moves by within a lag block, count as signal. 64 taps over the 800
    // samples of 100 ms in an 8 kHz band flatter the figure by 0.4 dB; the
    // call's 512 taps over seconds of speech by a few hundredths.
    const std::vector<double> fitted = equalise(h, shaped, starts, frameLag, frame, first, rate / 10, spacing);
    double eqSum = 0;
    for (size_t f = 0; f < starts.size(); ++f) {
        if (energy[f] <= 0 || energy[f] < loudest * 1e-4)
            continue;
        double sig = 0, noise = 0;
        for (long k = 0; k < frame; ++k) {
            const double y = fitted[f * size_t(frame) + size_t(k)];
            sig += y * y;
            noise += (h[starts[f] + k] - y) * (h[starts[f] + k] - y);
        }
        const double snr = noise > 0 && sig > 0 ? 10 * std::log10(sig / noise) : (sig > 0 ? 35.0 : -10.0);
        eqSum += std::clamp(snr, -10.0, 35.0);
    }
    d.segSnr = eqSum / active;
    d.lsd = lsdSum / active;
}

void countPackets(Direction& d)
{
    struct Seen {
        int64_t highest = -1;
        std::set<int64_t> seqs;
    };
    std::map<uint32_t, Seen> streams;
    auto add = [&](uint32_t ssrc, uint16_t seq) {
        Seen& s = streams[ssrc];
        const int64_t ext = wexo::tools::unwrapSequence(s.highest, seq);
        s.highest = std::max(s.highest, ext);
        s.seqs.insert(ext);
    };
    std::unique_ptr<ruvedor::RtpFileReader> dump(
        ruvedor::RtpFileReader::Create(ruvedor::RtpFileReader::kRtpDump, d.rtp.c_str()));
    if (dump) {
        if (d.rtpPort)
            fail(d.rtp + ": an rtpdump file holds no ports for --rtp-port");
        auto packet = std::make_unique<ruvedor::RtpFileReader::Packet>();
        while (dump->NextPacket(packet.get())) {
            const uint8_t* p = packet->data;
            if (packet->length < 12 || (p[0] >> 6) != 2)
                continue;
            const uint8_t type = p[1];
            if (type == 192 || type == 195 || (type >= 200 && type <= 207))
                continue;   // RTCP
            add(uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11],
                uint16_t(p[2] << 8 | p[3]));
        }
    } else {
        std::FILE* f = std::fopen(d.rtp.c_str(), "rb");
        if (!f)
            fail("cannot open " + d.rtp);
        std::fclose(f);
        // The capture's RTP packets (RTCP is left out by the reader).
        auto pcap = std::make_unique<ruvedor::PcapReader>();
        if (pcap->Initialize(d.rtp.c_str()) != 0)
            fail(d.rtp + ": not a readable pcap capture or rtpdump file");
        for (const ruvedor::RtpPacketMarker& m : pcap->Markers())
            if (!d.rtpPort || m.dest_port == d.rtpPort)
                add(m.ssrc, m.sequence_number);
    }
    if (streams.empty())
        fail(d.rtp + ": no RTP packets" + (d.rtpPort ? " to port " + std::to_string(d.rtpPort) : ""));
    const Seen* chosen = nullptr;
    if (d.ssrc) {
        auto it = streams.find(*d.ssrc);
        if (it == streams.end()) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%08x", *d.ssrc);
            fail(d.rtp + ": no RTP packets of SSRC " + hex);
        }
        d.countedSsrc = it->first;
        chosen = &it->second;
    } else {
        for (const auto& [ssrc, s] : streams)
            if (!chosen || s.seqs.size() > chosen->seqs.size()) {
                chosen = &s;
                d.countedSsrc = ssrc;
            }
    }
    d.havePackets = true;
    d.firstSeq = uint16_t(*chosen->seqs.begin());
    d.sent = *chosen->seqs.rbegin() - *chosen->seqs.begin() + 1;
    d.received = int64_t(chosen->seqs.size());
    d.lost = d.sent - d.received;
    d.lossPercent = 100.0 * double(d.lost) / double(d.sent);
}

void readConcealment(Direction& d)
{
    std::ifstream in(d.jbStats, std::ios::binary);
    if (!in)
        fail("cannot open " + d.jbStats);
    std::ostringstream text;
    text << in.rdbuf();
    wexo::tools::Concealment c;
    if (!wexo::tools::sumConcealment(text.str(), c))
        fail(d.jbStats + (c.errorLine ? ":" + std::to_string(c.errorLine) : std::string()) + ": " + c.error);
    d.concealedMs = c.ms;
    d.jbRows = c.rows;
    d.haveConcealed = true;
}

// The rows of `s` that fall in 10 ms block `b` of a timeline starting at
// `start` seconds, at the stream's own rate.
double blockPower(const Stream& s, double start, long b)
{
    const double t = start + 0.01 * double(b) - s.start;
    const long from = std::lround(t * s.rate);
    const long count = s.rate / 100;
    return power(s.x, from, count);
}

// The RTP clock rate of the codec's timestamps.
int rtpClock(const Direction& d)
{
    if (d.codec == "G722")
        return 8000;   // RFC 3551 keeps G.722's clock at 8 kHz
    if (d.codec == "OPUS")
        return 48000;
    return d.codecRate;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// RTCP of the counted stream in a pcap capture holding both directions: the
// interarrival jitter of the receiver's reports about it (their mean), and
// the round trip its sender would see: report arrival - the arrival of the
// sender report it names (LSR) - DLSR (their median).
constexpr int64_t kJitterSettledPackets = 16;

void readRtcp(Direction& d)
{
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    if (!wexo::tools::readPcap(d.rtp, datagrams, error))
        return;   // an rtpdump file or a link type without IPv4 framing: no RTCP figures
    std::map<uint32_t, uint32_t> srSeen;   // NTP middle 32 bits -> capture time, us
    double jitterSum = 0;
    std::vector<double> rtts;
    for (const auto& dg : datagrams) {
        const std::vector<uint8_t>& b = dg.data;
        size_t pos = 0;
        while (pos + 8 <= b.size()) {
            const uint8_t* p = b.data() + pos;
            const size_t len = (size_t(p[2]) << 8 | p[3]) * 4 + 4;
            if ((p[0] >> 6) != 2 || p[1] < 200 || p[1] > 204 || pos + len > b.size())
                break;   // not RTCP, or the end of the compound packet
            const int count = p[0] & 0x1F;
            size_t blocks = 8;
            if (p[1] == 200) {
                if (len < 28)
                    break;
                if (be32(p + 4) == d.countedSsrc)
                    srSeen[uint32_t(be32(p + 8) << 16 | be32(p + 12) >> 16)] = dg.timeUs;
                blocks = 28;
            }
            if (p[1] == 200 || p[1] == 201) {
                for (int i = 0; i < count && blocks + 24 * (i + 1) <= len; ++i) {
                    const uint8_t* rb = p + blocks + 24 * i;
                    if (be32(rb) != d.countedSsrc)
                        continue;
                    // The extended highest number counts from the first packet's with no cycles.
                    if (int64_t(be32(rb + 8)) - int64_t(d.firstSeq) + 1 >= kJitterSettledPackets) {
                        jitterSum += double(be32(rb + 12)) * 1000.0 / rtpClock(d);
                        ++d.jitterReports;
                    }
                    const uint32_t lsr = be32(rb + 16), dlsr = be32(rb + 20);
                    auto sr = srSeen.find(lsr);
                    if (lsr != 0 && sr != srSeen.end())
                        rtts.push_back((double(dg.timeUs) - double(sr->second)) / 1000.0 -
                                       double(dlsr) * 1000.0 / 65536.0);
                }
            }
            pos += len;
        }
    }
    if (d.jitterReports)
        d.rtcpJitterMs = jitterSum / d.jitterReports;
    if (!rtts.empty()) {
        std::sort(rtts.begin(), rtts.end());
        const size_t m = rtts.size() / 2;
        d.rttMs = rtts.size() % 2 ? rtts[m] : 0.5 * (rtts[m - 1] + rtts[m]);
        d.rttReports = int(rtts.size());
    }
}

void measureEcho(Direction& d)
{
    load(d.echoMic);
    if (!d.echoSpk.given())
        d.echoSpk = d.heard;
    else
        load(d.echoSpk);
    if (d.echoNear.given())
        load(d.echoNear);
    if (d.echoSpk.rate != d.echoMic.rate)
        fail(d.name + ": the echo microphone (" + std::to_string(d.echoMic.rate) +
             " Hz) and speaker (" + std::to_string(d.echoSpk.rate) + " Hz) must share a rate");
    const int rate = d.echoMic.rate;
    const long n = rate / 100;
    const long blocks = long(d.echoMic.x.size()) / n;
    const long firstBlock = 300;   // 3 s
    if (blocks <= firstBlock)
        fail(d.name + ": the echo microphone is shorter than 3 s");

    // The speaker on the microphone's timeline.
    const long offset = std::lround((d.echoSpk.start - d.echoMic.start) * rate);
    std::vector<double> spk(d.echoMic.x.size(), 0.0);
    for (long i = 0; i < long(spk.size()); ++i)
        if (i - offset >= 0 && i - offset < long(d.echoSpk.x.size()))
            spk[i] = d.echoSpk.x[i - offset];

    std::vector<double> pm(blocks), ps(blocks), pn(blocks, 0.0);
    for (long b = 0; b < blocks; ++b) {
        pm[b] = power(d.echoMic.x, b * n, n);
        ps[b] = power(spk, b * n, n);
        if (d.echoNear.given())
            pn[b] = blockPower(d.echoNear, d.echoMic.start, b);
    }
    const double maxS = *std::max_element(ps.begin(), ps.end());
    const double maxM = *std::max_element(pm.begin(), pm.end());
    const double maxN = *std::max_element(pn.begin(), pn.end());
    if (maxS <= 0)
        fail(d.name + ": the echo speaker stream is silent");
    if (maxM <= 0)
        fail(d.name + ": the echo microphone is silent");
    std::vector<long> farOnly;
    for (long b = firstBlock; b < blocks; ++b) {
        bool far = false;
        for (long k = std::max(0L, b - 19); k <= b; ++k)
            far = far || ps[k] >= maxS * 1e-3;
        bool near = false;
        for (long k = std::max(0L, b - 2); k <= std::min(blocks - 1, b + 2); ++k)
            near = near || (maxN > 0 && pn[k] >= maxN * 1e-4);
        if (far && !near && pm[b] >= maxM * 1e-3)
            farOnly.push_back(b);
    }
    if (farOnly.empty())
        fail(d.name + ": no far-only blocks after 3 s");
    d.erleBlocks = int(farOnly.size());
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    };

    if (d.echoOut.given()) {
        load(d.echoOut);
        std::vector<double> e;
        for (long b : farOnly)
            e.push_back(10 * std::log10(pm[b] / std::max(blockPower(d.echoOut, d.echoMic.start, b), 1e-10)));
        d.erle = median(e);
        d.haveErle = true;
    }

    // speexdsp's canceller, 10 ms frames and a 128 ms tail, on the same recordings.
    SpeexEchoState* st = speex_echo_state_init(int(n), int(rate * 128 / 1000));
    int r = rate;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    auto toPcm = [](double v) { return spx_int16_t(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0))); };
    std::vector<double> out(size_t(blocks * n));
    std::vector<spx_int16_t> mic16(n), spk16(n), out16(n);
    for (long b = 0; b < blocks; ++b) {
        for (long i = 0; i < n; ++i) {
            mic16[i] = toPcm(d.echoMic.x[b * n + i]);
            spk16[i] = toPcm(spk[b * n + i]);
        }
        speex_echo_cancellation(st, mic16.data(), spk16.data(), out16.data());
        for (long i = 0; i < n; ++i)
            out[b * n + i] = out16[i] / 32768.0;
    }
    speex_echo_state_destroy(st);
    std::vector<double> e;
    for (long b : farOnly)
        e.push_back(10 * std::log10(pm[b] / std::max(power(out, b * n, n), 1e-10)));
    d.speexErle = median(e);
    d.haveSpeexErle = true;
}

// The measured mouth-to-ear delay stands for all three of G.107's delays:
// the absolute delay, the talker-echo path (one way) and half the round trip
// of the listener echo; loss is taken as random (BurstR 1).
void emodelFor(Direction& d)
{
    wexo::tools::EModelParams p;
    d.impairment = wexo::tools::codecImpairment(d.codec);
    p.Ie = d.impairment->Ie;
    p.Bpl = d.impairment->Bpl;
    p.Ta = p.T = std::max(0.0, d.delayMs);
    p.Tr = 2 * p.T;
    p.Ppl = d.havePackets ? d.lossPercent : 0;
    d.emodel = wexo::tools::eModel(p);
    d.mos = wexo::tools::mosFromR(d.emodel.R);
}

// ---------------------------------------------------------------- output

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string num(double v, int digits = 3)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", digits, v);
    return buf;
}

// Inputs go into the JSON with absolute paths, so the file can be checked
// from anywhere.
std::string pathJson(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return jsonString(ec ? path : abs.lexically_normal().string());
}

std::string streamJson(const Stream& s)
{
    return "{\"path\": " + pathJson(s.path) + ", \"start\": " + num(s.start, 9) + "}";
}

void print(const Direction& d)
{
    const char* n = d.name.c_str();
    if (d.cycle > 0)
        std::printf("%s: mouth-to-ear delay %.1f ms, floor %.1f ms (%.1f of it the devices' phase), ratio %.2f\n", n,
                    d.delayMs, d.floorMs, d.phase, d.ratio);
    else
        std::printf("%s: mouth-to-ear delay %.1f ms, floor %.1f ms, ratio %.2f\n", n, d.delayMs, d.floorMs, d.ratio);
    if (d.havePackets)
        std::printf("%s: packets sent %lld, lost %lld (%.2f %%), SSRC %08x\n", n, (long long)d.sent,
                    (long long)d.lost, d.lossPercent, d.countedSsrc);
    if (d.jitterReports)
        std::printf("%s: RTCP jitter %.1f ms (%d reports)\n", n, d.rtcpJitterMs, d.jitterReports);
    if (d.rttReports)
        std::printf("%s: RTT %.1f ms (median of %d)\n", n, d.rttMs, d.rttReports);
    if (d.haveConcealed)
        std::printf("%s: concealed %.0f ms (%d rows of jitter-buffer statistics)\n", n, d.concealedMs, d.jbRows);
    std::printf("%s: segmental SNR %.2f dB (equalised; %.2f dB plain), log-spectral distance %.2f dB "
                "(%d frames, codec rate %d Hz)\n",
                n, d.segSnr, d.plainSegSnr, d.lsd, d.activeFrames, d.codecRate);
    std::printf("%s: MOS %.2f, R %.1f (%s Ie %g, Bpl %g, %s; loss %.2f %%)\n", n, d.mos, d.emodel.R,
                d.codec.c_str(), d.impairment->Ie, d.impairment->Bpl, d.impairment->source,
                d.havePackets ? d.lossPercent : 0.0);
    if (d.haveErle)
        std::printf("%s: ERLE %.1f dB, speexdsp %.1f dB (%d far-only blocks)\n", n, d.erle, d.speexErle,
                    d.erleBlocks);
    else if (d.haveSpeexErle)
        std::printf("%s: ERLE of speexdsp %.1f dB (%d far-only blocks)\n", n, d.speexErle, d.erleBlocks);
}

std::string directionJson(const Direction& d)
{
    std::ostringstream j;
    j << "    {\n"
      << "      \"name\": " << jsonString(d.name) << ",\n"
      << "      \"codec\": " << jsonString(d.codec) << ", \"codec_rate\": " << d.codecRate << ",\n"
      << "      \"talker\": " << streamJson(d.talker) << ",\n"
      << "      \"heard\": " << streamJson(d.heard) << ",\n"
      << "      \"floor_terms_ms\": {\"ptime\": " << num(d.ptime) << ", \"net_delay\": " << num(d.netDelay)
      << ", \"net_jitter\": " << num(d.netJitter) << ", \"talker_buffer\": " << num(d.talkerBuffer)
      << ", \"listener_buffer\": " << num(d.listenerBuffer) << ", \"phase\": " << num(d.phase) << "},\n"
      << "      \"cycle_ms\": " << num(d.cycle) << ",\n"
      << "      \"max_delay_ms\": " << num(d.maxDelay) << ",\n"
      << "      \"delay_ms\": " << num(d.delayMs) << ", \"floor_ms\": " << num(d.floorMs)
      << ", \"ratio\": " << num(d.ratio, 4) << ",\n"
      << "      \"gain\": " << num(d.gain, 6) << ", \"active_frames\": " << d.activeFrames << ",\n"
      << "      \"seg_snr_db\": " << num(d.segSnr) << ", \"seg_snr_plain_db\": " << num(d.plainSegSnr)
      << ", \"lsd_db\": " << num(d.lsd) << ",\n";
    if (d.havePackets) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%08x", d.countedSsrc);
        j << "      \"rtp\": " << pathJson(d.rtp) << ", \"rtp_port\": " << d.rtpPort
          << ", \"ssrc\": " << jsonString(hex)
          << ", \"packets_sent\": " << d.sent << ", \"packets_received\": " << d.received
          << ", \"packets_lost\": " << d.lost << ", \"loss_percent\": " << num(d.lossPercent, 4) << ",\n";
        if (d.jitterReports)
            j << "      \"rtcp_jitter_ms\": " << num(d.rtcpJitterMs) << ", \"jitter_reports\": " << d.jitterReports
              << ",\n";
        if (d.rttReports)
            j << "      \"rtt_ms\": " << num(d.rttMs) << ", \"rtt_reports\": " << d.rttReports << ",\n";
    }
    if (d.haveConcealed)
        j << "      \"jb_stats\": " << pathJson(d.jbStats) << ", \"concealed_ms\": " << num(d.concealedMs)
          << ",\n";
    if (d.echoMic.given()) {
        j << "      \"echo\": {\"mic\": " << streamJson(d.echoMic) << ", \"spk\": " << streamJson(d.echoSpk);
        if (d.echoNear.given())
            j << ", \"near\": " << streamJson(d.echoNear);
        if (d.echoOut.given())
            j << ", \"out\": " << streamJson(d.echoOut);
        j << ", \"blocks\": " << d.erleBlocks;
        if (d.haveErle)
            j << ", \"erle_db\": " << num(d.erle);
        j << ", \"speex_erle_db\": " << num(d.speexErle) << "},\n";
    }
    j << "      \"emodel\": {\"Ie\": " << num(d.impairment->Ie, 1) << ", \"Bpl\": " << num(d.impairment->Bpl, 1)
      << ", \"source\": " << jsonString(d.impairment->source) << ", \"Ta_ms\": " << num(std::max(0.0, d.delayMs))
      << ", \"Ppl\": " << num(d.havePackets ? d.lossPercent : 0.0, 4) << ", \"Ro\": " << num(d.emodel.Ro)
      << ", \"Is\": " << num(d.emodel.Is) << ", \"Id\": " << num(d.emodel.Id)
      << ", \"Ie_eff\": " << num(d.emodel.IeEff) << ", \"R\": " << num(d.emodel.R) << ", \"mos\": " << num(d.mos)
      << "}\n"
      << "    }";
    return j.str();
}

// ---------------------------------------------------------------- commands

int emodelCommand(int argc, char** argv)
{
    wexo::tools::EModelParams p;
    std::optional<double> givenR;
    std::string codec;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (a == "--delay") {
            p.Ta = p.T = number(a, v, 0, 10000);
            p.Tr = 2 * p.T;
        } else if (a == "--loss") {
            p.Ppl = number(a, v, 0, 100);
        } else if (a == "--codec") {
            codec = v;
        } else if (a == "--r") {
            givenR = number(a, v, -1000, 1000);
        } else {
            return usage();
        }
    }
    if (!codec.empty()) {
        const CodecImpairment* c = wexo::tools::codecImpairment(codec);
        if (!c)
            fail("unknown codec \"" + codec + "\"");
        p.Ie = c->Ie;
        p.Bpl = c->Bpl;
    }
    if (givenR) {
        std::printf("MOS %.2f\n", wexo::tools::mosFromR(*givenR));
        return 0;
    }
    const wexo::tools::EModelResult r = wexo::tools::eModel(p);
    std::printf("Ro %.2f\nIs %.2f\nId %.2f\nIe_eff %.2f\nR %.1f\nMOS %.2f\n", r.Ro, r.Is, r.Id, r.IeEff, r.R,
                wexo::tools::mosFromR(r.R));
    return 0;
}

int run(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "emodel")
        return emodelCommand(argc, argv);
    std::string jsonPath = "stats.json";
    std::vector<Direction> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return usage();
        if (i + 1 >= argc) {
            if (a.rfind("--", 0) == 0)
                fail(a + " needs a value");
            return usage();
        }
        const std::string v = argv[++i];
        if (a == "--json") {
            jsonPath = v;
            continue;
        }
        if (a == "--dir") {
            if (v.empty())
                fail("--dir needs a name");
            for (const auto& d : dirs)
                if (d.name == v)
                    fail("direction " + v + " given twice");
            dirs.emplace_back();
            dirs.back().name = v;
            continue;
        }
        if (dirs.empty())
            fail(a + " comes before --dir");
        Direction& d = dirs.back();
        if (a == "--talker") parseStamped(a, v, d.talker);
        else if (a == "--heard") parseStamped(a, v, d.heard);
        else if (a == "--codec") d.codec = v;
        else if (a == "--codec-rate") d.codecRate = int(number(a, v, 4000, 192000));
        else if (a == "--ptime") d.ptime = number(a, v, 1, 1000);
        else if (a == "--net-delay") d.netDelay = number(a, v, 0, 10000);
        else if (a == "--net-jitter") d.netJitter = number(a, v, 0, 10000);
        else if (a == "--talker-buffer") d.talkerBuffer = number(a, v, 0, 10000);
        else if (a == "--listener-buffer") d.listenerBuffer = number(a, v, 0, 10000);
        else if (a == "--cycle") d.cycle = number(a, v, 0, 10000);
        else if (a == "--max-delay") d.maxDelay = number(a, v, 1, 60000);
        else if (a == "--rtp") d.rtp = v;
        else if (a == "--rtp-port") d.rtpPort = int(number(a, v, 1, 65535));
        else if (a == "--ssrc") {
            char* end = nullptr;
            const unsigned long s = std::strtoul(v.c_str(), &end, 16);
            if (v.empty() || *end != '\0' || s > 0xFFFFFFFFul)
                fail("--ssrc needs a hexadecimal SSRC, not \"" + v + "\"");
            d.ssrc = uint32_t(s);
        } else if (a == "--jb-stats") d.jbStats = v;
        else if (a == "--echo-mic") parseStamped(a, v, d.echoMic);
        else if (a == "--echo-spk") parseStamped(a, v, d.echoSpk);
        else if (a == "--echo-near") parseStamped(a, v, d.echoNear);
        else if (a == "--echo-out") d.echoOutArg = v;
        else
            fail("unknown option " + a);
    }
    if (dirs.empty())
        return usage();
    for (Direction& d : dirs) {
        if (!d.talker.given() || !d.heard.given())
            fail(d.name + ": --talker and --heard are both needed");
        if (d.codec.empty())
            fail(d.name + ": --codec is needed");
        if (!wexo::tools::codecImpairment(d.codec))
            fail(d.name + ": unknown codec \"" + d.codec + "\"");
        if (d.codecRate == 0)
            d.codecRate = defaultCodecRate(d.codec);
        if (!d.echoOutArg.empty()) {
            if (!d.echoMic.given())
                fail(d.name + ": --echo-out needs --echo-mic");
            d.echoOut.path = d.echoOutArg;
            d.echoOut.start = d.echoMic.start;
        }
        if ((d.echoSpk.given() || d.echoNear.given()) && !d.echoMic.given())
            fail(d.name + ": the echo streams need --echo-mic");
    }
    for (Direction& d : dirs) {
        measureSpeech(d);
        if (!d.rtp.empty()) {
            countPackets(d);
            readRtcp(d);
        }
        if (!d.jbStats.empty())
            readConcealment(d);
        if (d.echoMic.given())
            measureEcho(d);
        emodelFor(d);
    }
    std::string json = "{\n  \"directions\": [\n";
    for (size_t i = 0; i < dirs.size(); ++i)
        json += directionJson(dirs[i]) + (i + 1 < dirs.size() ? ",\n" : "\n");
    json += "  ]\n}\n";
    std::ofstream out(jsonPath, std::ios::binary);
    out << json;
    out.close();
    if (!out)
        fail("cannot write " + jsonPath);
    for (const Direction& d : dirs)
        print(d);
    std::printf("figures written to %s\n", jsonPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        std::fprintf(stderr, "%s: %s\n", kTool, f.message.c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kTool);
        return 1;
    }
}
