// Outside programs the audio tests compare against: NumPy (through Debian's
// python3, which carries python3-numpy), sox and espeak-ng.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace wexo::test::audio {

// Debian's interpreter first: it is the one python3-numpy installs into.
inline std::string python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool haveNumpy() {
  static const bool ok = runOracle(python() + " -c 'import numpy'").exitCode == 0;
  return ok;
}

// Runs a NumPy program; `input` goes to its standard input.
inline OracleResult runNumpy(const std::string& program, const std::string& input = {}) {
  return runOracle(python() + " -c " + shellQuote(program), input);
}

// Python definitions of 16- and 32-bit wrapping and the redundant-sign-bit
// count, shared by the programs that transcribe fixed-point definitions.
inline const char* kPythonFixedPoint = R"PY(
import sys, math
def i16(x): return ((x + 0x8000) & 0xFFFF) - 0x8000
def i32(x): return ((x + 0x80000000) & 0xFFFFFFFF) - 0x80000000
def normw32(x):
    if x == 0: return 0
    if x < 0: x = ~x
    return 31 if x == 0 else 31 - x.bit_length()
)PY";

inline std::string toBytes(const std::vector<int16_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(int16_t));
}

inline std::vector<int16_t> toSamples(const std::string& s) {
  std::vector<int16_t> v(s.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * 2);
  return v;
}

inline std::vector<double> toDoubles(const std::string& text) {
  std::vector<double> v;
  const char* p = text.c_str();
  char* end = nullptr;
  for (;;) {
    double d = std::strtod(p, &end);
    if (end == p) break;
    v.push_back(d);
    p = end;
  }
  return v;
}

// Mono 16-bit speech from espeak-ng at `rate` Hz (empty when the tools are missing).
// `effects` are further sox effects (for example "sinc -4000").
inline std::vector<int16_t> speech(const std::string& text, int rate,
                                   const std::string& effects = {}) {
  if (!haveProgram("espeak-ng") || !haveProgram("sox")) return {};
  auto r = runOracle("espeak-ng --stdout " + shellQuote(text) +
                     " | sox -q -R -t wav - -t raw -e signed -b 16 -c 1 -r " +
                     std::to_string(rate) + " - " + effects);
  return r.exitCode == 0 ? toSamples(r.out) : std::vector<int16_t>{};
}

inline std::vector<int16_t> sine(double freq, int rate, int count, double amp,
                                 double phase = 0.0) {
  std::vector<int16_t> v(count);
  for (int i = 0; i < count; ++i)
    v[i] = (int16_t)std::lround(amp * std::sin(2 * M_PI * freq * i / rate + phase));
  return v;
}

// Least-squares fit of a sine at `freq` to x[from, to): returns the amplitude
// and the signal-to-residual ratio in dB.
struct SineFit {
  double amplitude = 0;
  double snrDb = 0;
};

inline SineFit fitSine(const std::vector<int16_t>& x, double freq, int rate, size_t from,
                       size_t to) {
  double scc = 0, sss = 0, scs = 0, sxc = 0, sxs = 0, sxx = 0, sx = 0;
  const size_t n = to - from;
  for (size_t i = from; i < to; ++i) {
    const double c = std::cos(2 * M_PI * freq * i / rate), s = std::sin(2 * M_PI * freq * i / rate);
    scc += c * c;
    sss += s * s;
    scs += c * s;
    sxc += x[i] * c;
    sxs += x[i] * s;
    sxx += double(x[i]) * x[i];
    sx += x[i];
  }
  const double det = scc * sss - scs * scs;
  const double a = (sxc * sss - sxs * scs) / det;
  const double b = (sxs * scc - sxc * scs) / det;
  double res = 0;
  for (size_t i = from; i < to; ++i) {
    const double m = a * std::cos(2 * M_PI * freq * i / rate) + b * std::sin(2 * M_PI * freq * i / rate);
    res += (x[i] - m) * (x[i] - m);
  }
  (void)sxx;
  (void)sx;
  (void)n;
  SineFit f;
  f.amplitude = std::sqrt(a * a + b * b);
  const double sig = f.amplitude * f.amplitude / 2 * (to - from);
  f.snrDb = 10 * std::log10(sig / (res > 1e-9 ? res : 1e-9));
  return f;
}

}  // namespace wexo::test::audio
