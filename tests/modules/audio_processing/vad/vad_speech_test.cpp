// The detector on synthetic speech with inserted silence and added noise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/audio_processing/vad/vad.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

struct Scores {
  double detection = 0;    // share of speech frames labelled speech
  double false_alarm = 0;  // share of pause frames labelled speech
};

struct Recording {
  std::vector<int16_t> noisy;
  std::vector<int> truth;  // per 10 ms frame: 1 speech, 0 pause, -1 not scored
};

// Two sentences between pauses, with pink noise from sox (repeatable) well
// below the speech. Truth comes from the clean signal's frame energies; frames just
// after speech (hang-over) and faint speech edges are not scored.
Recording MakeRecording(int rate) {
  Recording r;
  const auto s1 = audio::speech("Please call me back when you are home.", rate);
  const auto s2 = audio::speech("The meeting starts at nine tomorrow morning.", rate);
  if (s1.empty() || s2.empty()) return r;
  std::vector<int16_t> clean;
  auto pause = [&](double seconds) { clean.insert(clean.end(), (size_t)(seconds * rate), 0); };
  pause(1.0);
  clean.insert(clean.end(), s1.begin(), s1.end());
  pause(1.5);
  clean.insert(clean.end(), s2.begin(), s2.end());
  pause(1.0);
  const int frame = rate / 100;
  clean.resize(clean.size() / frame * frame);

  const double seconds = (double)clean.size() / rate + 0.1;
  const auto noise = audio::toSamples(
      wexo::test::runOracle("sox -D -R -n -r " + std::to_string(rate) +
                            " -c 1 -b 16 -e signed -t raw - synth " + std::to_string(seconds) +
                            " pinknoise vol 0.06")
          .out);
  if (noise.size() < clean.size()) return r;

  std::vector<double> energy;
  double peak = 0;
  for (size_t f = 0; f < clean.size(); f += frame) {
    double e = 0;
    for (int i = 0; i < frame; ++i) e += double(clean[f + i]) * clean[f + i];
    energy.push_back(e / frame);
    peak = std::max(peak, e / frame);
  }
  int since_speech = 1000;
  for (double e : energy) {
    const double db = 10 * std::log10(std::max(e, 1e-3) / peak);
    int label = -1;
    if (db > -25) {
      label = 1;
      since_speech = 0;
    } else if (db < -60 && ++since_speech > 40) {
      label = 0;
    } else {
      ++since_speech;
    }
    r.truth.push_back(label);
  }
  r.noisy.resize(clean.size());
  for (size_t i = 0; i < clean.size(); ++i)
    r.noisy[i] = (int16_t)std::clamp((int)clean[i] + noise[i], -32768, 32767);
  return r;
}

Scores Score(const Recording& r, int rate, int mode, int frame_ms) {
  RuveDorVadInst* vad = nullptr;
  RuveDorVad_Create(&vad);
  RuveDorVad_Init(vad);
  RuveDorVad_set_mode(vad, mode);
  const int frame = rate / 100 * frame_ms / 10;
  int speech = 0, speech_hits = 0, pauses = 0, pause_hits = 0;
  for (size_t f = 0; f + frame <= r.noisy.size(); f += frame) {
    const int label = RuveDorVad_Process(vad, (int16_t)rate, &r.noisy[f], (int16_t)frame);
    EXPECT_GE(label, 0);
    for (int k = 0; k < frame_ms / 10; ++k) {
      const int truth = r.truth[f / (rate / 100) + k];
      if (truth == 1) {
        ++speech;
        speech_hits += label;
      } else if (truth == 0) {
        ++pauses;
        pause_hits += label;
      }
    }
  }
  RuveDorVad_Free(vad);
  return {double(speech_hits) / std::max(speech, 1), double(pause_hits) / std::max(pauses, 1)};
}

}  // namespace

TEST(VadSpeech, DetectionAndFalseAlarmsAreOrderedByMode) {
  for (int rate : {8000, 16000, 32000}) {
    const auto rec = MakeRecording(rate);
    ASSERT_FALSE(rec.noisy.empty()) << "espeak-ng or sox missing (scripts/debian-packages.txt)";
    for (int frame_ms : {10, 20, 30}) {
      Scores s[4];
      for (int mode = 0; mode < 4; ++mode) {
        s[mode] = Score(rec, rate, mode, frame_ms);
        SCOPED_TRACE("rate " + std::to_string(rate) + " frame " + std::to_string(frame_ms) +
                     " mode " + std::to_string(mode) + ": detection " +
                     std::to_string(s[mode].detection) + ", false alarms " +
                     std::to_string(s[mode].false_alarm));
        if (mode > 0) {
          // A higher mode is more reluctant: never more detections or false alarms.
          EXPECT_LE(s[mode].detection, s[mode - 1].detection + 0.01);
          EXPECT_LE(s[mode].false_alarm, s[mode - 1].false_alarm + 0.01);
        }
        EXPECT_GE(s[mode].detection, mode == 0 ? 0.97 : 0.9);
        EXPECT_LE(s[mode].false_alarm, mode == 3 ? 0.06 : 0.3);
      }
      if (frame_ms == 10) {
        EXPECT_LT(s[3].false_alarm, s[0].false_alarm);
      }
    }
  }
}
