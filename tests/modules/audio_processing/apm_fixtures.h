// Noisy-speech fixtures for the audio processing tests: espeak-ng speech with
// sox white or pink noise mixed in at a chosen SNR, made at run time.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/modules/signal_processing/audio_oracles.h"

namespace wexo::test::apm {

struct NoisySpeech {
  std::vector<int16_t> clean;  // speech with pauses
  std::vector<int16_t> noise;  // the noise as mixed in
  std::vector<int16_t> noisy;  // clean + noise, saturated
  std::vector<int> speechFrame;  // per 10 ms frame: 1 speech, 0 pause, -1 unscored
};

inline double energy(const std::vector<int16_t>& x, size_t from, size_t n) {
  double e = 0;
  for (size_t i = from; i < from + n && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e;
}

// 1.5 s of noise alone, a sentence, a 1 s pause, a sentence, 0.5 s pause.
// `color` is "whitenoise" or "pinknoise"; the SNR is over the speech frames.
inline NoisySpeech makeNoisySpeech(int rate, const std::string& color, double snrDb,
                                   double noiseDbfs = -30.0) {
  NoisySpeech r;
  // espeak-ng runs once per rate; the sentences are the same for every case.
  static std::map<int, std::pair<std::vector<int16_t>, std::vector<int16_t>>> cache;
  if (!cache.count(rate))
    cache[rate] = {audio::speech("Please call me back when you are home.", rate),
                   audio::speech("The meeting starts at nine tomorrow.", rate)};
  const auto& [s1, s2] = cache[rate];
  if (s1.empty() || s2.empty()) return r;
  auto pause = [&](double seconds) { r.clean.insert(r.clean.end(), (size_t)(seconds * rate), 0); };
  pause(1.5);
  r.clean.insert(r.clean.end(), s1.begin(), s1.end());
  pause(1.0);
  r.clean.insert(r.clean.end(), s2.begin(), s2.end());
  pause(0.5);
  const size_t frame = rate / 100;
  r.clean.resize(r.clean.size() / frame * frame);
  const double seconds = (double)r.clean.size() / rate + 0.1;
  r.noise = audio::toSamples(
      runOracle("sox -D -R -n -r " + std::to_string(rate) + " -c 1 -b 16 -e signed -t raw - synth " +
                std::to_string(seconds) + " " + color)
          .out);
  if (r.noise.size() < r.clean.size()) return {};
  r.noise.resize(r.clean.size());

  // Frame labels from the clean energy; scale the noise to the noise level and
  // the speech to the SNR.
  double peak = 0;
  std::vector<double> fe;
  for (size_t f = 0; f < r.clean.size(); f += frame) {
    fe.push_back(energy(r.clean, f, frame) / frame);
    peak = std::max(peak, fe.back());
  }
  double speechE = 0, noiseE = energy(r.noise, 0, r.noise.size()) / r.noise.size();
  size_t speechN = 0;
  int since = 1000;
  for (size_t k = 0; k < fe.size(); ++k) {
    if (fe[k] > peak * 1e-2) {
      r.speechFrame.push_back(1);
      since = 0;
      speechE += fe[k];
      ++speechN;
    } else {
      r.speechFrame.push_back(fe[k] == 0 && ++since > 30 ? 0 : -1);
    }
  }
  speechE /= std::max<size_t>(speechN, 1);
  const double noiseTarget = 32768.0 * std::pow(10.0, noiseDbfs / 20.0);
  const double gn = noiseTarget / std::sqrt(noiseE);
  const double gs = noiseTarget * std::pow(10.0, snrDb / 20.0) / std::sqrt(speechE);
  r.noisy.resize(r.clean.size());
  for (size_t i = 0; i < r.clean.size(); ++i) {
    const double c = r.clean[i] * gs, n = r.noise[i] * gn;
    r.clean[i] = (int16_t)std::lround(std::clamp(c, -32768.0, 32767.0));
    r.noise[i] = (int16_t)std::lround(std::clamp(n, -32768.0, 32767.0));
    r.noisy[i] = (int16_t)std::lround(std::clamp(c + n, -32768.0, 32767.0));
  }
  return r;
}

// The two sentences back to back (0.2 s apart), scaled so that the frames of
// speech have an RMS level of `dbfs`.
inline std::vector<int16_t> speechAt(int rate, double dbfs) {
  static std::map<int, std::vector<int16_t>> cache;
  if (!cache.count(rate)) {
    auto a = audio::speech("Please call me back when you are home.", rate);
    const auto b = audio::speech("The meeting starts at nine tomorrow.", rate);
    a.insert(a.end(), rate / 5, 0);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), rate / 5, 0);
    cache[rate] = a;
  }
  std::vector<int16_t> out = cache[rate];
  if (out.size() < (size_t)rate) return {};
  const size_t frame = rate / 100;
  double peak = 0, e = 0;
  size_t n = 0;
  for (size_t f = 0; f + frame <= out.size(); f += frame) peak = std::max(peak, energy(out, f, frame));
  for (size_t f = 0; f + frame <= out.size(); f += frame) {
    const double fe = energy(out, f, frame);
    if (fe > peak * 1e-2) {
      e += fe;
      n += frame;
    }
  }
  const double g = 32768.0 * std::pow(10.0, dbfs / 20.0) / std::sqrt(e / n);
  for (auto& v : out) v = (int16_t)std::lround(std::clamp(v * g, -32768.0, 32767.0));
  return out;
}

// Mean energy in dB over the frames whose label equals `label`, from frame
// `firstFrame` on, with `delay` samples of processing delay in `x`.
inline double levelDb(const std::vector<int16_t>& x, const NoisySpeech& s, int label, int rate,
                      size_t firstFrame = 0, size_t delay = 0) {
  const size_t frame = rate / 100;
  double e = 0;
  size_t n = 0;
  for (size_t k = firstFrame; k < s.speechFrame.size(); ++k) {
    if (s.speechFrame[k] != label || (k + 1) * frame + delay > x.size()) continue;
    e += energy(x, k * frame + delay, frame);
    n += frame;
  }
  return 10 * std::log10(e / std::max<size_t>(n, 1) + 1e-9);
}

// The lag (0..maxLag samples) at which `x` correlates best with the clean
// speech frames: the delay a quality measure must align by.
inline size_t bestLag(const std::vector<int16_t>& x, const NoisySpeech& s, int rate,
                      size_t maxLag) {
  const size_t frame = rate / 100;
  size_t best = 0;
  double bestSum = -1e300;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t k = 0; k < s.speechFrame.size(); ++k) {
      if (s.speechFrame[k] != 1 || (k + 1) * frame + lag > x.size()) continue;
      for (size_t i = k * frame; i < (k + 1) * frame; ++i) sum += double(s.clean[i]) * x[i + lag];
    }
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

// Segmental SNR (dB) of `x` against the clean speech over the speech frames.
inline double segmentalSnr(const std::vector<int16_t>& x, const NoisySpeech& s, int rate,
                           size_t delay = 0) {
  const size_t frame = rate / 100;
  double sum = 0;
  int n = 0;
  for (size_t k = 0; k < s.speechFrame.size(); ++k) {
    if (s.speechFrame[k] != 1 || (k + 1) * frame + delay > x.size()) continue;
    double sig = 0, err = 0;
    for (size_t i = k * frame; i < (k + 1) * frame; ++i) {
      const double d = double(x[i + delay]) - s.clean[i];
      sig += double(s.clean[i]) * s.clean[i];
      err += d * d;
    }
    sum += std::clamp(10 * std::log10((sig + 1) / (err + 1)), -10.0, 35.0);
    ++n;
  }
  return n ? sum / n : 0;
}

}  // namespace wexo::test::apm
