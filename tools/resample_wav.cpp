// wexo-resample: converts a 16-bit WAV file to another sampling rate with the
// media engine's resampler (10 ms frames, as the engine runs it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/signal_processing/include/resampler.h"
#include "tools/wav_io.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: wexo-resample IN.wav OUT.wav RATE\n"
               "  Converts 16-bit PCM (mono or stereo) to RATE Hz. Rates are whole\n"
               "  multiples of 100 Hz, since the engine works in 10 ms frames.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  char* end = nullptr;
  const long out_rate = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || out_rate < 100 || out_rate > 384000 || out_rate % 100 != 0) return usage();

  wexo::tools::Wav in;
  std::string error;
  if (!wexo::tools::readWav(argv[1], in, error)) {
    std::fprintf(stderr, "wexo-resample: %s\n", error.c_str());
    return 1;
  }
  if (in.rate % 100 != 0) {
    std::fprintf(stderr, "wexo-resample: input rate %d Hz is not a multiple of 100 Hz\n", in.rate);
    return 1;
  }
  ruvedor::Resampler resampler;
  const auto type = in.channels == 2 ? ruvedor::kResamplerSynchronousStereo
                                     : ruvedor::kResamplerSynchronous;
  if (resampler.Reset(in.rate, (int)out_rate, type) != 0) {
    std::fprintf(stderr, "wexo-resample: cannot convert %d Hz to %ld Hz\n", in.rate, out_rate);
    return 1;
  }
  const size_t frame_in = (size_t)in.rate / 100 * in.channels;
  const int frame_out = (int)out_rate / 100 * in.channels;
  // The last partial frame is padded with silence.
  in.samples.resize((in.samples.size() + frame_in - 1) / frame_in * frame_in, 0);

  wexo::tools::Wav out;
  out.rate = (int)out_rate;
  out.channels = in.channels;
  out.samples.resize(in.samples.size() / frame_in * frame_out);
  for (size_t f = 0, o = 0; f < in.samples.size(); f += frame_in, o += frame_out) {
    int len = 0;
    if (resampler.Push(&in.samples[f], (int)frame_in, &out.samples[o], frame_out, len) != 0 ||
        len != frame_out) {
      std::fprintf(stderr, "wexo-resample: conversion failed\n");
      return 1;
    }
  }
  if (!wexo::tools::writeWav(argv[2], out, error)) {
    std::fprintf(stderr, "wexo-resample: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %d Hz, %d channel(s), %zu samples -> %s: %ld Hz, %zu samples (%s)\n", argv[1],
              in.rate, in.channels, in.samples.size() / in.channels, argv[2], out_rate,
              out.samples.size() / out.channels,
              resampler.mode() == ruvedor::Resampler::kResamplerModeSinc ? "sinc"
                                                                         : "fixed ratio");
  return 0;
}
