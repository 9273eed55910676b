// wexo-apm: runs a 16-bit WAV file through the media engine's audio
// processing module (high-pass filter, gain control, echo control, noise
// suppression, voice detection, level meter) and writes the result. Prints
// the level, the share of voiced frames and the noise level per second.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "tools/wav_io.h"

namespace {

// Bad arguments end with status 2; fail() below gives 1 for files, formats and processing.
int usage(const std::string& why = std::string()) {
  if (!why.empty()) std::fprintf(stderr, "wexo-apm: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: wexo-apm [-ns 0-3] [-agc 0-2] [-aec|-aecm [-delay MS]] IN.wav [FAR.wav] OUT.wav\n"
               "  -ns   noise suppression level (0 mildest .. 3 strongest)\n"
               "  -agc  gain control: 0 adaptive analog, 1 adaptive digital, 2 fixed digital\n"
               "  -aec, -aecm  echo canceller or mobile echo control, with FAR.wav as the far end\n"
               "  -delay  the echo's delay behind the far end in ms (0..500, default 0; with -aecm\n"
               "          0..235 at 16 kHz)\n"
               "  IN.wav: 8, 16, 32 or 48 kHz, mono or stereo (FAR.wav at the same rate).\n"
               "  -ns, -agc and -aec take 8, 16 or 32 kHz, -aecm 8 or 16 kHz; 48 kHz gets the\n"
               "  high-pass filter and the level meter only.\n");
  return 2;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "wexo-apm: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // -1 means the option wasn't given, since 0 is a valid noise level and gain mode.
  int ns = -1, agc = -1, delay = 0;
  bool aec = false, aecm = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Moves i on to the value, so after a refusal argv[i] is the text to show. Callers must check
    // hasValue first. Text without digits, with a tail such as "2x", or out of range is refused
    // and leaves the target unchanged.
    auto number = [&](int lo, int hi, int* out) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end || v < lo || v > hi) return false;
      *out = (int)v;
      return true;
    };
    if (a == "-ns" && hasValue) {
      if (!number(0, 3, &ns)) return usage(std::string("-ns ") + argv[i] + ": not a level 0..3");
    } else if (a == "-agc" && hasValue) {
      if (!number(0, 2, &agc)) return usage(std::string("-agc ") + argv[i] + ": not a mode 0..2");
    } else if (a == "-delay" && hasValue) {
      if (!number(0, 500, &delay)) return usage(std::string("-delay ") + argv[i] + ": not a delay of 0..500 ms");
    } else if (a == "-aec") {
      aec = true;
    } else if (a == "-aecm") {
      aecm = true;
    } else if (a.empty() || a[0] == '-') {
      // An option at the very end also lands here, because its branch above needs a value to
      // follow.
      return usage(a == "-ns" || a == "-agc" || a == "-delay" ? a + " without its value" : "unknown option " + a);
    } else {
      files.push_back(argv[i]);
    }
  }
  const bool echo = aec || aecm;
  if (aec && aecm) return usage("-aec and -aecm exclude each other");
  // The output is the last file either way, which is why it is later taken with files.back().
  if (files.size() != (echo ? 3u : 2u))
    return usage(echo ? "three files are needed with echo control: IN.wav FAR.wav OUT.wav"
                      : "two files are needed: IN.wav OUT.wav");

  wexo::tools::Wav in, far;
  std::string error;
  if (!wexo::tools::readWav(files[0], in, error)) return fail(error);
  const int rate = in.rate;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
    return fail(std::to_string(rate) + " Hz is not one of 8000, 16000, 32000, 48000");
  // The cores of these components have no 48 kHz mode (and the mobile echo
  // control none above 16 kHz): refused here rather than on the first frame.
  const std::string at = " at " + std::to_string(rate) + " Hz";
  if (rate == 48000) {
    if (ns >= 0) return fail("noise suppression takes 8, 16 or 32 kHz, not 48000 Hz");
    if (agc >= 0) return fail("gain control takes 8, 16 or 32 kHz, not 48000 Hz");
    if (aec) return fail("the echo canceller takes 8, 16 or 32 kHz, not 48000 Hz");
  }
  if (aecm && rate != 8000 && rate != 16000)
    return fail("the mobile echo control takes 8 or 16 kHz, not " + std::to_string(rate) + " Hz");
  // Parsing allows up to 500 ms because the rate isn't known there. By the usage text, 300 ms is
  // fine at 8 kHz but too long at 16 kHz.
  if (aecm && delay > ruvedor::RuveDorAecm_max_delay_ms(rate))
    return fail("-delay " + std::to_string(delay) + ": the mobile echo control reaches 0.." +
                std::to_string(ruvedor::RuveDorAecm_max_delay_ms(rate)) + " ms" + at);
  if (echo) {
    if (!wexo::tools::readWav(files[1], far, error)) return fail(error);
    // Only the rate has to match, since frames are paired by time; the number of channels may
    // differ from the input's.
    if (far.rate != rate) return fail("the far end has another rate");
  }

  ruvedor::AudioProcessing* apm = ruvedor::AudioProcessing::Create(0, "/wexo-apm", __FILE__, __LINE__);
  if (!apm) return fail("cannot create the audio processing module");
  // For errors once the module exists: prints the step that failed, destroys the module and ends
  // the process with status 1. std::exit doesn't unwind main, so the destroy has to be explicit.
  auto check = [&](int r, const char* what) {
    if (r != 0) {
      std::fprintf(stderr, "wexo-apm: %s: error %d\n", what, r);
      ruvedor::AudioProcessing::Destroy(apm);
      std::exit(1);
    }
  };
  check(apm->set_sample_rate_hz(rate), "sample rate");
  // Output channels equal input channels, so each processed frame fits back into the place it came
  // from.
  check(apm->set_num_channels(in.channels, in.channels), "channels");
  if (echo) check(apm->set_num_reverse_channels(far.channels), "far-end channels");
  check(apm->high_pass_filter()->Enable(true), "high-pass filter");
  check(apm->level_estimator()->Enable(true), "level meter");
  if (rate != 48000) check(apm->voice_detection()->Enable(true), "voice detection");
  if (ns >= 0) {
    // The cast relies on the 0..3 range enforced during parsing, as the gain mode's cast does on
    // 0..2.
    check(apm->noise_suppression()->set_level((ruvedor::NoiseSuppression::Level)ns), "noise level");
    check(apm->noise_suppression()->Enable(true), "noise suppression");
  }
  if (agc >= 0) {
    check(apm->gain_control()->set_mode((ruvedor::GainControl::Mode)agc), "gain mode");
    check(apm->gain_control()->Enable(true), "gain control");
  }
  if (aec) check(apm->echo_cancellation()->Enable(true), "echo canceller");
  if (aecm) check(apm->echo_control_mobile()->Enable(true), "mobile echo control");

  // 10 ms per channel; step counts the interleaved values of all channels. 48 kHz stereo gives 480
  // and 960.
  const size_t frame = (size_t)rate / 100;
  const size_t step = frame * in.channels;
  // The copy brings the rate and channel count along. A tail shorter than a frame is never
  // overwritten and stays as in the input: with 16,100 mono samples at 16 kHz, the last 100 pass
  // through unprocessed.
  wexo::tools::Wav out = in;
  std::printf("%s: %d Hz, %d channel(s); per second: level (-dBFS), voiced frames, noise (dB)\n",
              files[0], rate, in.channels);
  int voiced = 0, frames = 0;
  ruvedor::AudioFrame f;
  // at counts interleaved input values and k counts frames. The far end needs k, because with
  // another channel count the same moment lies at a different offset.
  for (size_t at = 0, k = 0; at + step <= in.samples.size(); at += step, ++k) {
    if (echo) {
      const size_t far_step = frame * far.channels;
      ruvedor::AudioFrame r;
      r.sample_rate_hz_ = rate;
      r.num_channels_ = (uint8_t)far.channels;
      r.samples_per_channel_ = (uint16_t)frame;
      // Skips the copy once FAR.wav has no whole frame left, so nothing is read past its end when
      // it is shorter than the input.
      if ((k + 1) * far_step <= far.samples.size())
        std::memcpy(r.data_, &far.samples[k * far_step], far_step * sizeof(int16_t));
      if (apm->AnalyzeReverseStream(&r) < 0) return fail("far-end frame refused");
      // The far-end frame and the delay are handed over before ProcessStream, which needs both to
      // cancel the echo in the matching input frame.
      apm->set_stream_delay_ms(delay);
    }
    // The frame object is reused and ProcessStream works in place on it, so its format and samples
    // are set again each time.
    f.sample_rate_hz_ = rate;
    f.num_channels_ = (uint8_t)in.channels;
    f.samples_per_channel_ = (uint16_t)frame;
    f.energy_ = 0xFFFFFFFF;
    std::memcpy(f.data_, &in.samples[at], step * sizeof(int16_t));
    // There is no real microphone volume to read, so the level the gain control last asked for is
    // handed back as the current one, as if the device had followed it.
    if (agc >= 0) apm->gain_control()->set_stream_analog_level(apm->gain_control()->stream_analog_level());
    check(apm->ProcessStream(&f), "frame");
    std::memcpy(&out.samples[at], f.data_, step * sizeof(int16_t));
    // Adds one per voiced frame. Rows cover 100 frames, so the sum is already a percentage: 37
    // voiced frames print as 37%.
    voiced += apm->voice_detection()->stream_has_voice();
    // 100 frames of 10 ms make one second. A remainder gets no row: 2.5 s of sound prints two.
    if (++frames == 100) {
      float noise = 0, peak = 0;
      // The noise level is asked for only when suppression is on, and left out of the row if the
      // call fails.
      const bool have_noise = ns >= 0 && apm->noise_suppression()->GetNoiseLevel(&noise, &peak) == 0;
      // k counts from zero, so the row printed at k = 199 is labelled 2.0 s.
      std::printf("%6.1f s  level %3d  voiced %3d%%", (k + 1) / 100.0, apm->level_estimator()->RMS(),
                  voiced);
      if (have_noise) std::printf("  noise %5.1f dB", noise);
      std::printf("\n");
      voiced = frames = 0;
    }
  }
  // The processed samples are in out by now, so the module can go before the file is written.
  ruvedor::AudioProcessing::Destroy(apm);
  if (!wexo::tools::writeWav(files.back(), out, error)) return fail(error);
  return 0;
}
