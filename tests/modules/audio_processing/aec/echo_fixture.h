// Echo-canceller fixtures made at run time (espeak-ng speech, sox, a NumPy
// room response; see make_echo_fixture.py), once per test binary run, and
// the measures the tests apply to a canceller's output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/modules/signal_processing/audio_oracles.h"
#include "tests/support/test_support.h"

namespace wexo::test::echo {

struct Fixture {
  int rate = 0;
  int delay_ms = 0;
  std::vector<int16_t> far, mic, near, echo;
  bool ok() const { return !far.empty() && far.size() == mic.size(); }
};

// Samples of a 16-bit mono WAV file written by Python's wave module.
inline std::vector<int16_t> ReadWav(const std::string& path) {
  const std::string bytes = readFile(path);
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      std::vector<int16_t> v(n);
      std::memcpy(v.data(), bytes.data() + pos + 8, n * 2);
      return v;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

inline std::string FixtureScript() {
  return sourceDir() + "/tests/modules/audio_processing/aec/make_echo_fixture.py";
}

// The fixture for (rate, delay, jump), made on first use.
inline const Fixture& Get(int rate, int delay_ms, int jump_ms = 0) {
  static TempDir dir;
  static std::map<std::tuple<int, int, int>, Fixture> cache;
  auto key = std::make_tuple(rate, delay_ms, jump_ms);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string sub = dir.file(std::to_string(rate) + "_" + std::to_string(delay_ms) + "_" +
                                   std::to_string(jump_ms));
  runOracle("mkdir -p " + shellQuote(sub));
  Fixture f;
  f.rate = rate;
  f.delay_ms = delay_ms;
  const auto r = runOracle(audio::python() + " " + shellQuote(FixtureScript()) + " " +
                           shellQuote(sub) + " " + std::to_string(rate) + " " +
                           std::to_string(delay_ms) + " " + std::to_string(jump_ms));
  if (r.exitCode == 0) {
    f.far = ReadWav(sub + "/far.wav");
    f.mic = ReadWav(sub + "/mic.wav");
    f.near = ReadWav(sub + "/near.wav");
    f.echo = ReadWav(sub + "/echo.wav");
  }
  return cache.emplace(key, std::move(f)).first->second;
}

inline double Energy(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e;
}

// Lag (samples) of `out` behind `ref` with the largest correlation in [0, max].
inline int Latency(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t from,
                   size_t to, int max_lag) {
  int best = 0;
  double bestc = -1e300;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double c = 0;
    for (size_t i = from; i < to && i + lag < out.size(); ++i) c += double(ref[i]) * out[i + lag];
    if (c > bestc) {
      bestc = c;
      best = lag;
    }
  }
  return best;
}

struct Measures {
  double median_erle_db = 0;   // far-only frames, from 2 s on
  double near_only_db = 0;     // output vs microphone level over near-only frames
  double double_talk_corr = 0; // output vs clean near voice over double-talk frames
  int far_only_frames = 0, near_only_frames = 0, double_frames = 0;
};

// Frame classes come from the clean components: far-only where the echo is
// 20 dB above the noise and the second voice absent; near-only the reverse.
inline Measures Measure(const Fixture& f, const std::vector<int16_t>& out, int latency,
                        double from_s = 2.0, double to_s = 1e9) {
  Measures m;
  const size_t frame = f.rate / 100;
  const double noise = std::pow(32768.0 * std::pow(10.0, -55 / 20.0), 2) * frame;
  std::vector<double> erle;
  double near_mic = 0, near_out = 0;
  double sxy = 0, sxx = 0, syy = 0;
  const size_t first = size_t(from_s * f.rate);
  const size_t last = std::min(f.mic.size(), size_t(std::min(to_s * f.rate, 1e12)));
  for (size_t s = first; s + frame + latency <= last && s + frame + latency <= out.size();
       s += frame) {
    const double e = Energy(&f.echo[s], frame), v = Energy(&f.near[s], frame);
    const double mic = Energy(&f.mic[s], frame), o = Energy(&out[s + latency], frame);
    if (e > 100 * noise && v < noise) {
      erle.push_back(10 * std::log10(mic / std::max(o, 1.0)));
      ++m.far_only_frames;
    } else if (v > 100 * noise && e < noise) {
      near_mic += mic;
      near_out += o;
      ++m.near_only_frames;
    } else if (v > 100 * noise && e > 100 * noise) {
      for (size_t i = 0; i < frame; ++i) {
        const double x = f.near[s + i], y = out[s + i + latency];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
      }
      ++m.double_frames;
    }
  }
  if (!erle.empty()) {
    std::nth_element(erle.begin(), erle.begin() + erle.size() / 2, erle.end());
    m.median_erle_db = erle[erle.size() / 2];
  }
  if (near_mic > 0) m.near_only_db = 10 * std::log10(std::max(near_out, 1.0) / near_mic);
  if (sxx > 0 && syy > 0) m.double_talk_corr = sxy / std::sqrt(sxx * syy);
  return m;
}

}  // namespace wexo::test::echo
