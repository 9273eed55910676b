// wexo-dtmf: writes DTMF digits as the voice engine's in-band generator makes
// them, each tone followed by a pause, into a mono 16-bit WAV file.
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/wav_io.h"
#include "voice_engine/main/source/dtmf_inband.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: wexo-dtmf [--rate HZ] [--digits TEXT] [--ms MS] [--gap MS] [--att DB] OUT.wav\n"
               "  --rate    8000, 16000 or 32000 (default 8000)\n"
               "  --digits  0-9 * # A-D (default \"123\")\n"
               "  --ms      length of each tone, 10..10000 ms (default 100)\n"
               "  --gap     silence after each tone, 0..10000 ms (default 100)\n"
               "  --att     attenuation 0..36 dB (default 0)\n");
  return 2;
}

// Accepts the text only if strtol uses all of it and the value lies in lo..hi, so "12x" and an
// empty string are refused. errno is cleared first because strtol sets it on overflow but does not
// reset it on success. out is overwritten even when the result is false, so a caller must not go
// on with it.
bool number(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return *text && *end == '\0' && errno == 0 && out >= lo && out <= hi;
}

// Maps a character to its event code 0..15, for example 'D' to 12 + 3 = 15, with lower-case
// letters treated alike. Anything else gives -1, which must be caught before the cast to uint8_t
// in main.
int eventOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return 10;
  if (c == '#') return 11;
  if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
  if (c >= 'a' && c <= 'd') return 12 + (c - 'a');
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  long rate = 8000, ms = 100, gap = 100, att = 0;
  std::string digits = "123", out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--rate" && hasValue) {
      // The range alone would admit 11025, hence the three comparisons.
      if (!number(argv[++i], 8000, 32000, rate) || (rate != 8000 && rate != 16000 && rate != 32000)) {
        std::fprintf(stderr, "wexo-dtmf: rate must be 8000, 16000 or 32000\n");
        return 2;
      }
    } else if (a == "--digits" && hasValue) {
      digits = argv[++i];
    } else if (a == "--ms" && hasValue) {
      if (!number(argv[++i], 10, 10000, ms)) return usage();
    } else if (a == "--gap" && hasValue) {
      if (!number(argv[++i], 0, 10000, gap)) return usage();
    } else if (a == "--att" && hasValue) {
      if (!number(argv[++i], 0, 36, att)) {
        std::fprintf(stderr, "wexo-dtmf: attenuation must be 0..36 dB\n");
        return 2;
      }
    } else if (a.rfind("--", 0) != 0 && out.empty()) {
      // The first argument without a leading "--" is the output path. A second one, an unknown
      // option or an option lacking its value ends in usage.
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty() || digits.empty()) return usage();
  // All digits are checked before any tone is made, so a bad one costs no work.
  for (char c : digits)
    if (eventOf(c) < 0) {
      std::fprintf(stderr, "wexo-dtmf: '%c' is not a DTMF digit (0-9 * # A-D)\n", c);
      return 2;
    }

  ruvedor::DtmfInband gen(0);
  gen.Init();
  gen.SetSampleRate(static_cast<uint16_t>(rate));
  wexo::tools::Wav wav;
  wav.rate = static_cast<int>(rate);
  wav.channels = 1;
  for (char c : digits) {
    if (gen.AddTone(static_cast<uint8_t>(eventOf(c)), static_cast<int32_t>(ms), static_cast<int32_t>(att)) != 0) {
      std::fprintf(stderr, "wexo-dtmf: the generator refused '%c'\n", c);
      return 1;
    }
    // Drains the tone in 10 ms blocks; n is the sample count of each. At 32000 Hz, the highest
    // rate accepted, 10 ms is 320 samples, the size of block.
    while (gen.IsAddingTone()) {
      int16_t block[320];
      uint16_t n = 0;
      if (gen.Get10msTone(block, n) != 0) {
        std::fprintf(stderr, "wexo-dtmf: tone generation failed\n");
        return 1;
      }
      wav.samples.insert(wav.samples.end(), block, block + n);
    }
    // Appends the pause as zero samples: 100 ms at 8000 Hz is 100 * 8000 / 1000 = 800.
    wav.samples.resize(wav.samples.size() + static_cast<size_t>(gap * rate / 1000), 0);
  }
  std::string error;
  if (!wexo::tools::writeWav(out, wav, error)) {
    std::fprintf(stderr, "wexo-dtmf: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
