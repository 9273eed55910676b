/*
 * Loads a whole WAV file into memory and walks its chunks to fill a Wav, or builds a complete file
 * image in a string and writes it in one call. Multi-byte fields go through the little-endian
 * helpers, so neither direction depends on the host's byte order. Reading needs the format chunk
 * before the data chunk and stops at the first data chunk.
 */
#include "tools/wav_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace wexo::tools {
namespace {

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}
void put16(std::string& s, uint16_t v) {
  s.push_back((char)v);
  s.push_back((char)(v >> 8));
}

}  // namespace

bool readWav(const std::string& path, Wav& wav, std::string& error) {
  // Cleared so that the message can't quote an error left by an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) {
    error = path + " is not a WAV file";
    return false;
  }
  bool have_format = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint32_t chunk = le32(d + pos + 4);
    const size_t body = pos + 8;
    const size_t available = size - body;
    if (std::memcmp(d + pos, "fmt ", 4) == 0) {
      if (chunk < 16 || available < 16) break;
      const uint16_t format = le16(d + body);
      wav.channels = le16(d + body + 2);
      wav.rate = (int)le32(d + body + 4);
      const uint16_t bits = le16(d + body + 14);
      bool pcm = format == 1;
      // The extensible format keeps its real code in the first two bytes of the sub-format field,
      // at offset 24.
      if (format == 0xFFFE && chunk >= 40 && available >= 40) pcm = le16(d + body + 24) == 1;
      if (!pcm || bits != 16 || wav.channels < 1 || wav.channels > 2 || wav.rate <= 0 ||
          wav.rate > 384000) {
        error = path + ": only 16-bit PCM, mono or stereo, is supported";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(d + pos, "data", 4) == 0) {
      if (!have_format) break;
      // Streamed files may carry a placeholder length: take what is there.
      size_t n = chunk < available ? chunk : available;
      // Drops a partial last frame: 10 bytes of stereo become 8, or 4 samples.
      n -= n % (2 * (size_t)wav.channels);
      wav.samples.resize(n / 2);
      for (size_t i = 0; i < n / 2; ++i) wav.samples[i] = (int16_t)le16(d + body + 2 * i);
      return true;
    }
    if (chunk > available) break;
    // Chunks are padded to even length, so a 5-byte body advances 6.
    pos = body + chunk + (chunk & 1);
  }
  error = path + ": no PCM format and data found";
  return false;
}

bool writeWav(const std::string& path, const Wav& wav, std::string& error) {
  const uint32_t data_bytes = (uint32_t)(wav.samples.size() * 2);
  std::string s = "RIFF";
  // Counts everything after this field: 4 for WAVE, 24 for the format chunk, 8 for the data
  // header, then the samples.
  put32(s, 36 + data_bytes);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, (uint16_t)wav.channels);
  put32(s, (uint32_t)wav.rate);
  put32(s, (uint32_t)(wav.rate * wav.channels * 2));
  put16(s, (uint16_t)(wav.channels * 2));
  put16(s, 16);
  s += "data";
  put32(s, data_bytes);
  for (int16_t v : wav.samples) put16(s, (uint16_t)v);
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Flushing here brings out a late write error while it can still be returned.
  if (!out || !out.write(s.data(), (std::streamsize)s.size()) || !out.flush()) {
    error = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  return true;
}

}  // namespace wexo::tools
