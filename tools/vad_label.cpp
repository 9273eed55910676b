// wexo-vad: labels the speech in a 16-bit WAV file with the media engine's
// voice activity detector. Prints a time line (one mark per frame) and the
// speech segments; optionally writes them as an Audacity label track.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_processing/vad/vad.h"
#include "modules/signal_processing/include/resampler.h"
#include "tools/wav_io.h"

namespace {

// The value returned is also the exit status: main passes it on for bad arguments, while trouble
// with the input, the detector or the label file gives 1.
int usage() {
  std::fprintf(stderr,
               "usage: wexo-vad [-m MODE] [-f MS] [-l LABELS.txt] IN.wav\n"
               "  MODE 0..3 (0 readiest to say speech, 3 most reluctant; default 0)\n"
               "  MS   frame length 10, 20 or 30 (default 10)\n"
               "  8, 16 and 32 kHz are labelled as they are; other rates (multiples of\n"
               "  100 Hz, such as 44.1 or 48 kHz) are first converted to 16 kHz.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int mode = 0, frame_ms = 10;
  const char* labels_path = nullptr;
  const char* in_path = nullptr;
  // An option in last place has no value to take, so it falls through to usage(), as does a second
  // input path. atoi turns text without a number into 0, which the check after the loop refuses
  // for -f.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      mode = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      frame_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      labels_path = argv[++i];
    } else if (argv[i][0] != '-' && in_path == nullptr) {
      in_path = argv[i];
    } else {
      return usage();
    }
  }
  if (in_path == nullptr || mode < 0 || mode > 3 ||
      (frame_ms != 10 && frame_ms != 20 && frame_ms != 30))
    return usage();

  wexo::tools::Wav wav;
  std::string error;
  if (!wexo::tools::readWav(in_path, wav, error)) {
    std::fprintf(stderr, "wexo-vad: %s\n", error.c_str());
    return 1;
  }
  // Mono mix-down.
  std::vector<int16_t> mono(wav.samples.size() / wav.channels);
  // Samples are interleaved, so sample c of instant i sits at i * channels + c. The sum is an int
  // because two 16-bit samples can exceed 16 bits; stereo 30000 and 20000 give 50000, then 25000.
  for (size_t i = 0; i < mono.size(); ++i) {
    int sum = 0;
    for (int c = 0; c < wav.channels; ++c) sum += wav.samples[i * wav.channels + c];
    mono[i] = (int16_t)(sum / wav.channels);
  }
  int rate = wav.rate;
  if (rate != 8000 && rate != 16000 && rate != 32000) {
    // Conversion runs in blocks of 10 ms, which must hold a whole number of samples: 44100 Hz
    // gives 441, but 11025 Hz would give 110.25 and is refused.
    if (rate % 100 != 0) {
      std::fprintf(stderr, "wexo-vad: %d Hz is not a multiple of 100 Hz\n", rate);
      return 1;
    }
    ruvedor::Resampler resampler;
    if (resampler.Reset(rate, 16000, ruvedor::kResamplerSynchronous) != 0) {
      std::fprintf(stderr, "wexo-vad: cannot convert %d Hz to 16 kHz\n", rate);
      return 1;
    }
    const size_t frame_in = (size_t)rate / 100;
    // The division comes first so that only whole blocks count: 1000 samples at 44100 Hz are 2
    // blocks of 441, hence 320 output samples, and the last 118 are left out.
    std::vector<int16_t> converted(mono.size() / frame_in * 160);
    for (size_t f = 0, o = 0; f + frame_in <= mono.size(); f += frame_in, o += 160) {
      int len = 0;
      resampler.Push(&mono[f], (int)frame_in, &converted[o], 160, len);
    }
    mono.swap(converted);
    rate = 16000;
  }

  ruvedor::RuveDorVadInst* vad = nullptr;
  if (ruvedor::RuveDorVad_Create(&vad) != 0 || ruvedor::RuveDorVad_Init(vad) != 0 ||
      ruvedor::RuveDorVad_set_mode(vad, mode) != 0) {
    std::fprintf(stderr, "wexo-vad: cannot create the detector\n");
    return 1;
  }
  // The rate is 8000, 16000 or 32000 by now, so dividing by 1000 is exact: 16000 Hz and 30 ms give
  // 480 samples. A shorter rest at the end gets no label.
  const int frame = rate / 1000 * frame_ms;
  std::vector<int> labels;
  for (size_t f = 0; f + frame <= mono.size(); f += frame)
    labels.push_back(ruvedor::RuveDorVad_Process(vad, (int16_t)rate, &mono[f], (int16_t)frame));
  ruvedor::RuveDorVad_Free(vad);

  std::printf("%s: %d Hz, mode %d, %d ms frames ('#' speech, '.' none), one line per second\n",
              in_path, wav.rate, mode, frame_ms);
  // With 30 ms frames this is 33 marks, or 0.99 s a line; the time printed at the left is worked
  // out from the frame index, so it does not drift.
  const size_t per_line = 1000 / frame_ms;
  for (size_t i = 0; i < labels.size(); i += per_line) {
    std::printf("%6.1f s ", i * frame_ms / 1000.0);
    for (size_t j = i; j < labels.size() && j < i + per_line; ++j) std::putchar(labels[j] > 0 ? '#' : '.');
    std::putchar('\n');
  }
  FILE* out = labels_path ? std::fopen(labels_path, "w") : nullptr;
  if (labels_path && out == nullptr) {
    std::fprintf(stderr, "wexo-vad: cannot write %s\n", labels_path);
    return 1;
  }
  std::printf("speech segments:\n");
  double speech_seconds = 0;
  // Each run of positive labels becomes one segment, with j one past its last frame. With 10 ms
  // frames, labels 0 1 1 1 0 give i = 1 and j = 4, so 0.01 s to 0.04 s.
  for (size_t i = 0; i < labels.size();) {
    if (labels[i] <= 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < labels.size() && labels[j] > 0) ++j;
    const double start = i * frame_ms / 1000.0, stop = j * frame_ms / 1000.0;
    std::printf("  %8.2f - %8.2f s\n", start, stop);
    if (out) std::fprintf(out, "%.3f\t%.3f\tspeech\n", start, stop);
    speech_seconds += stop - start;
    i = j;
  }
  if (out) std::fclose(out);
  // The total is the time of the labelled frames, so it can be a little shorter than the
  // recording.
  std::printf("speech %.2f s of %.2f s\n", speech_seconds, labels.size() * frame_ms / 1000.0);
  return 0;
}
