// Minimal 16-bit PCM WAV reading and writing for the command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::tools {

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Reads a RIFF/WAVE file of 16-bit PCM (mono or stereo). Returns false with a
// message in `error` for anything else or a damaged file; every message names
// the file, so callers print it as it is.
bool readWav(const std::string& path, Wav& wav, std::string& error);
bool writeWav(const std::string& path, const Wav& wav, std::string& error);

}  // namespace wexo::tools
