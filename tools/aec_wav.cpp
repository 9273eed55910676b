// wexo-aec: removes the echo of FAR.wav from MIC.wav with the full-band or the
// mobile echo canceller, writes the result and prints the echo return loss
// enhancement (microphone over output level) of every second.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/signal_processing/include/signal_processing_library.h"
#include "tools/wav_io.h"

namespace {

// Returns the exit status for bad arguments, 2, so callers can return its result directly; later
// failures exit with 1.
int usage(const std::string& why = std::string()) {
  if (!why.empty()) std::fprintf(stderr, "wexo-aec: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: wexo-aec [-m aec|aecm] [-d MS] FAR.wav MIC.wav OUT.wav\n"
               "  -m  canceller: aec (full band, 8/16/32 kHz; default) or aecm (mobile,\n"
               "      8/16 kHz)\n"
               "  -d  sound-card delay in ms between playing FAR and hearing it (default 0;\n"
               "      aec 0..500, aecm 0..500 at 8 kHz and 0..235 at 16 kHz)\n"
               "  Both inputs: 16-bit PCM at the same rate; stereo is mixed down.\n");
  return 2;
}

// Reads a file and averages its channels into mono. On failure the reason is already printed and
// the caller only has to exit.
bool load(const char* path, wexo::tools::Wav& wav, std::vector<int16_t>& mono) {
  std::string error;
  if (!wexo::tools::readWav(path, wav, error)) {
    std::fprintf(stderr, "wexo-aec: %s\n", error.c_str());
    return false;
  }
  // Counts whole sample frames; leftover values that don't fill one are dropped.
  mono.assign(wav.samples.size() / wav.channels, 0);
  for (size_t i = 0; i < mono.size(); ++i) {
    // An int, because two channels at 32767 add up to 65534, too much for 16 bits. The average
    // rounds toward zero.
    int sum = 0;
    for (int c = 0; c < wav.channels; ++c) sum += wav.samples[i * wav.channels + c];
    mono[i] = (int16_t)(sum / wav.channels);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool mobile = false;
  int delay = 0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that is the last argument fails this test and ends in the final branch, which
    // reports the missing value.
    if (a == "-m" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m == "aec") mobile = false;
      else if (m == "aecm") mobile = true;
      else return usage("-m " + m + ": not aec or aecm");
    } else if (a == "-d" && i + 1 < argc) {
      char* end = nullptr;
      const long d = std::strtol(argv[++i], &end, 10);
      // Refuses text without digits and text with a tail, such as "12x". The tighter aecm limit
      // depends on the rate and is checked once the files are read.
      if (end == argv[i] || *end != '\0' || d < 0 || d > 500)
        return usage(std::string("-d ") + argv[i] + ": not a delay of 0..500 ms");
      delay = (int)d;
    } else if (!a.empty() && a[0] != '-') {
      paths.push_back(argv[i]);
    } else {
      return usage(a == "-m" || a == "-d" ? a + " without its value" : "unknown option " + a);
    }
  }
  if (paths.size() != 3) return usage("three files are needed: FAR.wav MIC.wav OUT.wav");

  wexo::tools::Wav farWav, micWav;
  std::vector<int16_t> far, mic;
  if (!load(paths[0], farWav, far) || !load(paths[1], micWav, mic)) return 1;
  const int rate = micWav.rate;
  if (farWav.rate != rate) {
    std::fprintf(stderr, "wexo-aec: the inputs differ in rate (%d and %d Hz)\n", farWav.rate, rate);
    return 1;
  }
  // 32 kHz passes only without mobile: with aec the bracket is false, with aecm it is true and the
  // rate is refused.
  if (rate != 8000 && rate != 16000 && (mobile || rate != 32000)) {
    std::fprintf(stderr, "wexo-aec: %d Hz is not supported by %s\n", rate, mobile ? "aecm" : "aec");
    return 1;
  }
  if (mobile && delay > ruvedor::RuveDorAecm_max_delay_ms(rate)) {
    std::fprintf(stderr, "wexo-aec: -d %d: aecm reaches delays of 0..%d ms at %d Hz\n", delay,
                 ruvedor::RuveDorAecm_max_delay_ms(rate), rate);
    return 1;
  }
  // Pads the far end with silence or cuts it to the microphone's length, so the loop can index
  // both with the same offset.
  far.resize(mic.size(), 0);

  void* h = nullptr;
  if (mobile) {
    // Init runs only if Create succeeded, as || stops at the first failure.
    if (ruvedor::RuveDorAecm_Create(&h) != 0 || ruvedor::RuveDorAecm_Init(h, rate) != 0) {
      std::fprintf(stderr, "wexo-aec: cannot start the canceller\n");
      return 1;
    }
  } else if (ruvedor::Aec_Create(&h) != 0 || ruvedor::Aec_Init(h, rate, rate) != 0) {
    std::fprintf(stderr, "wexo-aec: cannot start the canceller\n");
    return 1;
  }

  // 10 ms of samples: 80, 160 or 320.
  const size_t frame = rate / 100;
  // Starts as silence, and a tail shorter than a frame stays so: of 16,100 samples at 16 kHz, 100
  // frames are processed and the last 100 samples remain zero.
  std::vector<int16_t> out(mic.size(), 0);
  // Filter memories for the 32 kHz band split, a pair each for far end, microphone and output.
  // They carry over from frame to frame, so they live outside the loop and must not be shared
  // between signals.
  int32_t qa1[6] = {0}, qa2[6] = {0}, qm1[6] = {0}, qm2[6] = {0}, qs1[6] = {0}, qs2[6] = {0};
  for (size_t s = 0; s + frame <= mic.size(); s += frame) {
    if (mobile) {
      // The far-end frame goes in before the microphone frame of the same moment, so the canceller
      // has its reference when it processes the echo.
      ruvedor::RuveDorAecm_BufferFarend(h, &far[s], (int16_t)frame);
      ruvedor::RuveDorAecm_Process(h, &mic[s], nullptr, &out[s], (int16_t)frame, (int16_t)delay);
    } else if (rate == 32000) {
      // 320 samples become a low and a high band of 160 each. The far end is passed as its low
      // band only, while both microphone bands are processed and then joined again.
      int16_t fl[160], fh[160], ml[160], mh[160], ol[160], oh[160];
      ruvedor::RuveDorSpl_AnalysisQMF(&far[s], fl, fh, qa1, qa2);
      ruvedor::RuveDorSpl_AnalysisQMF(&mic[s], ml, mh, qm1, qm2);
      ruvedor::Aec_BufferFarend(h, fl, 160);
      ruvedor::Aec_Process(h, ml, mh, ol, oh, 160, (int16_t)delay, 0);
      ruvedor::RuveDorSpl_SynthesisQMF(ol, oh, &out[s], qs1, qs2);
    } else {
      ruvedor::Aec_BufferFarend(h, &far[s], (int16_t)frame);
      // At 8 and 16 kHz there is no high band, hence the null pointers.
      ruvedor::Aec_Process(h, &mic[s], nullptr, &out[s], nullptr, (int16_t)frame, (int16_t)delay, 0);
    }
  }
  if (mobile)
    ruvedor::RuveDorAecm_Free(h);
  else
    ruvedor::Aec_Free(h);

  std::printf("second  mic dBFS  out dBFS  ERLE dB\n");
  for (size_t s = 0; s < mic.size(); s += rate) {
    // The last row may cover less than a second: 20,000 samples at 8 kHz give rows of 8000, 8000
    // and 4000.
    const size_t e = std::min(mic.size(), s + (size_t)rate);
    double em = 0, eo = 0;
    for (size_t i = s; i < e; ++i) {
      em += double(mic[i]) * mic[i];
      eo += double(out[i]) * out[i];
    }
    // The energy a full-scale signal would have over this stretch, so the ratios below are
    // relative to full scale. It can't be zero, as s is below the size.
    const double n = double(e - s) * 32768.0 * 32768.0;
    // The small term keeps digital silence at -120 dB instead of the logarithm of zero. A
    // microphone at -20 dB and an output at -50 dB give an enhancement of 30 dB.
    const double micDb = 10 * std::log10(em / n + 1e-12), outDb = 10 * std::log10(eo / n + 1e-12);
    std::printf("%6zu  %8.1f  %8.1f  %7.1f\n", s / rate, micDb, outDb, micDb - outDb);
  }

  wexo::tools::Wav result;
  result.rate = rate;
  result.channels = 1;
  // Moves the samples out, so this has to follow the table that reads them.
  result.samples = std::move(out);
  std::string error;
  if (!wexo::tools::writeWav(paths[2], result, error)) {
    std::fprintf(stderr, "wexo-aec: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
