// Drives the echo cancellers over a whole fixture, 10 ms at a time, the way
// the audio processing module does (32 kHz split into two bands by the QMF).
#pragma once

#include <speex/speex_echo.h>

#include <functional>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/signal_processing/include/signal_processing_library.h"
#include "tests/modules/audio_processing/aec/echo_fixture.h"

namespace wexo::test::echo {

// Full-band canceller over the fixture. `before` runs ahead of each frame
// (frame index, handle) so a test can change settings or read status.
inline std::vector<int16_t> RunAec(const Fixture& f, const ruvedor::AecConfig& config,
                                   int delay_ms,
                                   const std::function<void(int, void*)>& before = {}) {
  using namespace ruvedor;
  void* aec = nullptr;
  Aec_Create(&aec);
  Aec_Init(aec, f.rate, f.rate);
  Aec_SetConfig(aec, config);
  const int frame = f.rate / 100;
  const int n = f.rate == 32000 ? 160 : frame;
  std::vector<int16_t> out(f.mic.size());
  int32_t a1[6] = {0}, a2[6] = {0}, m1[6] = {0}, m2[6] = {0}, s1[6] = {0}, s2[6] = {0};
  for (size_t s = 0, i = 0; s + frame <= f.mic.size(); s += frame, ++i) {
    if (before) before((int)i, aec);
    if (f.rate == 32000) {
      int16_t fl[160], fh[160], ml[160], mh[160], ol[160], oh[160];
      RuveDorSpl_AnalysisQMF(&f.far[s], fl, fh, a1, a2);
      RuveDorSpl_AnalysisQMF(&f.mic[s], ml, mh, m1, m2);
      Aec_BufferFarend(aec, fl, n);
      Aec_Process(aec, ml, mh, ol, oh, n, (int16_t)delay_ms, 0);
      RuveDorSpl_SynthesisQMF(ol, oh, &out[s], s1, s2);
    } else {
      Aec_BufferFarend(aec, &f.far[s], n);
      Aec_Process(aec, &f.mic[s], nullptr, &out[s], nullptr, n, (int16_t)delay_ms, 0);
    }
  }
  Aec_Free(aec);
  return out;
}

// Mobile canceller over the fixture (8 or 16 kHz).
inline std::vector<int16_t> RunAecm(const Fixture& f, int echo_mode, int delay_ms) {
  using namespace ruvedor;
  void* h = nullptr;
  RuveDorAecm_Create(&h);
  RuveDorAecm_Init(h, f.rate);
  AecmConfig c;
  c.cngMode = 1;
  c.echoMode = (int16_t)echo_mode;
  RuveDorAecm_set_config(h, c);
  const int frame = f.rate / 100;
  std::vector<int16_t> out(f.mic.size());
  for (size_t s = 0; s + frame <= f.mic.size(); s += frame) {
    RuveDorAecm_BufferFarend(h, &f.far[s], (int16_t)frame);
    RuveDorAecm_Process(h, &f.mic[s], nullptr, &out[s], (int16_t)frame, (int16_t)delay_ms);
  }
  RuveDorAecm_Free(h);
  return out;
}

// speexdsp's canceller with a 128 ms tail. It gets the far end already
// delayed by the sound-card delay the other cancellers are told.
inline std::vector<int16_t> RunSpeex(const Fixture& f, int delay_ms) {
  const int frame = f.rate / 100;
  SpeexEchoState* st = speex_echo_state_init(frame, f.rate * 128 / 1000);
  int rate = f.rate;
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  const size_t d = size_t(delay_ms) * f.rate / 1000;
  std::vector<int16_t> far(f.far.size(), 0);
  for (size_t i = d; i < far.size(); ++i) far[i] = f.far[i - d];
  std::vector<int16_t> out(f.mic.size());
  for (size_t s = 0; s + frame <= f.mic.size(); s += frame)
    speex_echo_cancellation(st, &f.mic[s], &far[s], &out[s]);
  speex_echo_state_destroy(st);
  return out;
}

}  // namespace wexo::test::echo
