// wexo:sanitize
// Full-band echo canceller: argument errors of both cancellers, start-up,
// delay handling, the far backlog, howling, near-hewn ratio, single-talk
// muting, the AES gate and the core's far-partition examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/utility/ring_buffer.h"
#include "tests/modules/audio_processing/aec/aec_test_support.h"

namespace {

using namespace ruvedor;
using namespace wexo::test::echo;

constexpr AecConfig kDefault = {0, 1, 1, 1, 1, 0, 0};

struct AecHandle {
  void* h = nullptr;
  AecHandle(int rate = 16000, AecConfig c = kDefault) {
    Aec_Create(&h);
    Aec_Init(h, rate, rate);
    Aec_SetConfig(h, c);
  }
  ~AecHandle() { Aec_Free(h); }
  aec_t* core() const { return static_cast<aec_t*>(Aec_GetCore(h)); }
};

struct AecmHandle {
  void* h = nullptr;
  explicit AecmHandle(int rate = 16000) {
    RuveDorAecm_Create(&h);
    RuveDorAecm_Init(h, rate);
  }
  ~AecmHandle() { RuveDorAecm_Free(h); }
};

std::vector<int16_t> Tone(int n, double freq, int rate, double amp, int start = 0) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = (int16_t)std::lround(amp * std::sin(2 * M_PI * freq * (start + i) / rate));
  return v;
}

std::vector<int16_t> Alternating(int n, int16_t a) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = (int16_t)(i % 2 ? -a : a);
  return v;
}

// One table of the argument errors of both cancellers: the call, its result
// and the code it leaves.
TEST(EchoArguments, ErrorsAndCodes) {
  int16_t in[320] = {0}, out[320] = {0}, hi[320] = {0}, oh[320] = {0};
  struct Case {
    const char* name;
    std::function<int(void*, void*)> call;  // (full-band handle, mobile handle)
    int result;
    int aec_code;   // -1: not checked
    int aecm_code;  // -1: not checked
  };
  const Case cases[] = {
      {"aec rate 44100", [](void* a, void*) { return Aec_Init(a, 44100, 44100); }, -1, 12004, -1},
      {"aec device rate 96001", [](void* a, void*) { return Aec_Init(a, 16000, 96001); }, -1, 12004, -1},
      {"aec device rate 0", [](void* a, void*) { return Aec_Init(a, 16000, 0); }, -1, 12004, -1},
      {"aec n = 100", [&](void* a, void*) { return Aec_Process(a, in, nullptr, out, nullptr, 100, 50, 0); }, -1, 12004, -1},
      {"aec far n = 100", [&](void* a, void*) { return Aec_BufferFarend(a, in, 100); }, -1, 12004, -1},
      {"aec delay 600", [&](void* a, void*) { return Aec_Process(a, in, nullptr, out, nullptr, 160, 600, 0); }, -1, 12050, -1},
      {"aec delay -20", [&](void* a, void*) { return Aec_Process(a, in, nullptr, out, nullptr, 160, -20, 0); }, -1, 12050, -1},
      {"aec suppression level 5", [](void* a, void*) { return Aec_SetConfig(a, {3, 5, 1, 1, 1, 0, 0}); }, -1, 12004, -1},
      {"aec mode 4", [](void* a, void*) { return Aec_SetConfig(a, {4, 1, 1, 1, 1, 0, 0}); }, -1, 12004, -1},
      {"aec null near", [&](void* a, void*) { return Aec_Process(a, nullptr, nullptr, out, nullptr, 160, 50, 0); }, -1, 12003, -1},
      {"aec null far", [](void* a, void*) { return Aec_BufferFarend(a, nullptr, 160); }, -1, 12003, -1},
      {"aec delay metrics off", [](void* a, void*) { int m, s; return Aec_GetDelayMetrics(a, &m, &s); }, -1, 12001, -1},
      {"aec null status", [](void* a, void*) { return Aec_GetEchoStatus(a, nullptr); }, -1, 12003, -1},
      {"aecm rate 44100", [](void*, void* m) { return RuveDorAecm_Init(m, 44100); }, -1, -1, 12004},
      {"aecm rate 32000", [](void*, void* m) { return RuveDorAecm_Init(m, 32000); }, -1, -1, 12004},
      {"aecm n = 100", [&](void*, void* m) { return RuveDorAecm_Process(m, in, nullptr, out, 100, 50); }, -1, -1, 12004},
      {"aecm far n = 100", [&](void*, void* m) { return RuveDorAecm_BufferFarend(m, in, 100); }, -1, -1, 12004},
      {"aecm delay 600", [&](void*, void* m) { return RuveDorAecm_Process(m, in, nullptr, out, 160, 600); }, -1, -1, 12100},
      {"aecm delay -20", [&](void*, void* m) { return RuveDorAecm_Process(m, in, nullptr, out, 160, -20); }, -1, -1, 12100},
      {"aecm echo mode 5", [](void*, void* m) { return RuveDorAecm_set_config(m, {1, 5}); }, -1, -1, 12004},
      {"aecm comfort noise 2", [](void*, void* m) { return RuveDorAecm_set_config(m, {2, 3}); }, -1, -1, 12004},
      {"aecm echo path size 129 set", [](void*, void* m) { char b[130] = {0}; return RuveDorAecm_InitEchoPath(m, b, 129); }, -1, -1, 12004},
      {"aecm echo path size 129 get", [](void*, void* m) { char b[130]; return RuveDorAecm_GetEchoPath(m, b, 129); }, -1, -1, 12004},
      {"aecm null echo path", [](void*, void* m) { return RuveDorAecm_GetEchoPath(m, nullptr, 130); }, -1, -1, 12003},
      {"aecm null near", [&](void*, void* m) { return RuveDorAecm_Process(m, nullptr, nullptr, out, 160, 50); }, -1, -1, 12003},
      {"aec valid 32 kHz", [&](void* a, void*) { Aec_Init(a, 32000, 48000); return Aec_Process(a, in, hi, out, oh, 160, 50, 0); }, 0, -1, -1},
      {"aec 32 kHz without high band", [&](void* a, void*) { Aec_Init(a, 32000, 48000); return Aec_Process(a, in, nullptr, out, nullptr, 160, 50, 0); }, -1, 12003, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AecHandle aec;
    AecmHandle aecm;
    EXPECT_EQ(c.call(aec.h, aecm.h), c.result);
    if (c.aec_code >= 0) {
      EXPECT_EQ(Aec_GetErrorCode(aec.h), c.aec_code);
    }
    if (c.aecm_code >= 0) {
      EXPECT_EQ(RuveDorAecm_get_error_code(aecm.h), c.aecm_code);
    }
  }

  // Uninitialised instances and null handles.
  void* raw = nullptr;
  ASSERT_EQ(Aec_Create(&raw), 0);
  EXPECT_EQ(Aec_SetConfig(raw, kDefault), -1);
  EXPECT_EQ(Aec_GetErrorCode(raw), 12002);
  EXPECT_EQ(Aec_BufferFarend(raw, in, 160), -1);
  EXPECT_EQ(Aec_GetErrorCode(raw), 12002);
  Aec_Free(raw);
  ASSERT_EQ(RuveDorAecm_Create(&raw), 0);
  EXPECT_EQ(RuveDorAecm_BufferFarend(raw, in, 160), -1);
  EXPECT_EQ(RuveDorAecm_get_error_code(raw), 12002);
  RuveDorAecm_Free(raw);
  int scale = 0;
  EXPECT_EQ(Aec_GetErrorCode(nullptr), -1);
  EXPECT_EQ(Aec_GetHowlStatus(nullptr, &scale), -1);
  EXPECT_EQ(Aec_Create(nullptr), -1);
  EXPECT_EQ(Aec_Free(nullptr), -1);
  EXPECT_EQ(RuveDorAecm_get_error_code(nullptr), -1);
  EXPECT_EQ(RuveDorAecm_Create(nullptr), -1);
}

TEST(EchoArguments, InvalidConfigChangesNothing) {
  AecHandle aec;
  int m = 0, s = 0;
  // Mode 3 with level 5: rejected, so delay estimation stays off.
  EXPECT_EQ(Aec_SetConfig(aec.h, {3, 5, 1, 1, 1, 1, 0}), -1);
  EXPECT_EQ(Aec_GetDelayMetrics(aec.h, &m, &s), -1);
  EXPECT_EQ(Aec_GetErrorCode(aec.h), 12001);
  EXPECT_EQ(aec.core()->metricsMode, 0);
}

TEST(EchoArguments, DelayWarningStillProcesses) {
  AecmHandle aecm;
  std::vector<int16_t> far = Tone(160, 440, 16000, 8000);
  std::vector<int16_t> in = Tone(160, 440, 16000, 4000), out(160);
  // Start-up copies the input; afterwards the frame goes through the core.
  for (int i = 0; i < 60; ++i) {
    RuveDorAecm_BufferFarend(aecm.h, far.data(), 160);
    RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), 160, 40);
  }
  RuveDorAecm_BufferFarend(aecm.h, far.data(), 160);
  EXPECT_EQ(RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), 160, 600), -1);
  EXPECT_EQ(RuveDorAecm_get_error_code(aecm.h), 12100);
  EXPECT_NE(out, in);
  // Codes are never cleared by later good calls.
  RuveDorAecm_BufferFarend(aecm.h, far.data(), 160);
  EXPECT_EQ(RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), 160, 40), 0);
  EXPECT_EQ(RuveDorAecm_get_error_code(aecm.h), 12100);
}

// The delay limit follows the far-end buffer: 500 ms at 8 kHz, 250 ms less
// the 10 ms added and one frame at 16 kHz. Beyond it: a warning, and the
// frame is still processed.
TEST(EchoArguments, MobileDelayReachByRate) {
  EXPECT_EQ(RuveDorAecm_max_delay_ms(8000), 500);
  EXPECT_EQ(RuveDorAecm_max_delay_ms(16000), 235);
  EXPECT_EQ(RuveDorAecm_max_delay_ms(32000), -1);
  struct Case {
    int rate, delay, result, code;
  } cases[] = {{8000, 500, 0, 0}, {8000, 501, -1, 12100}, {16000, 235, 0, 0}, {16000, 236, -1, 12100},
               {16000, 500, -1, 12100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.delay) + " ms");
    AecmHandle aecm(c.rate);
    const int n = c.rate / 100;
    std::vector<int16_t> in = Tone(n, 440, c.rate, 4000), out(n);
    EXPECT_EQ(RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), (int16_t)n, (int16_t)c.delay), c.result);
    EXPECT_EQ(RuveDorAecm_get_error_code(aecm.h), c.code);
    EXPECT_EQ(out, in);  // start-up copies the frame
  }
}

TEST(EchoArguments, MobileEchoPathRoundTrip) {
  AecmHandle aecm;
  ASSERT_EQ(RuveDorAecm_echo_path_size_bytes(), 130u);
  std::vector<int16_t> path(65), back(65);
  for (int i = 0; i < 65; ++i) path[i] = (int16_t)(1000 + 37 * i);
  ASSERT_EQ(RuveDorAecm_InitEchoPath(aecm.h, path.data(), 130), 0);
  ASSERT_EQ(RuveDorAecm_GetEchoPath(aecm.h, back.data(), 130), 0);
  EXPECT_EQ(back, path);
  // Init brings back the built-in 16 kHz path.
  RuveDorAecm_Init(aecm.h, 16000);
  RuveDorAecm_GetEchoPath(aecm.h, back.data(), 130);
  EXPECT_EQ(back[0], 2040);
  EXPECT_EQ(back[64], 3153);
}

class AecBehaviour : public EchoTest {};

// Start-up at 16 kHz, 160-sample calls, a steady 100 ms delay: six
// consistent calls give a start size of 18 partitions, and the far read
// position then holds exactly that backlog.
TEST_F(AecBehaviour, StartupSettlesEighteenPartitions) {
  AecHandle aec;
  std::vector<int16_t> far(160, 0), near(160, 0), out(160);
  int calls = 0;
  while (calls < 20 && RuveDor_available_read(aec.core()->far_buf) != 18) {
    Aec_BufferFarend(aec.h, far.data(), 160);
    Aec_Process(aec.h, near.data(), nullptr, out.data(), nullptr, 160, 100, 0);
    ++calls;
  }
  EXPECT_EQ(calls, 8);  // 6 to measure, 2 more until 18 partitions are buffered
  EXPECT_EQ(aec.core()->system_delay, 18 * 64);
}

// Mobile start-up: 40 ms stored as 50 ms gives 3*300*2/(6*40) = 7 frames;
// cancelling starts once the far end holds them.
TEST(AecmBehaviour, StartupWaitsForSevenFrames) {
  AecmHandle aecm;
  std::vector<int16_t> far = Tone(80, 300, 16000, 6000), in = Tone(160, 500, 16000, 3000), out(160);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), 160, 40), 0);
    EXPECT_EQ(out, in);
  }
  int first_processed = 0;
  for (int k = 1; k <= 12 && first_processed == 0; ++k) {
    RuveDorAecm_BufferFarend(aecm.h, far.data(), 80);
    RuveDorAecm_Process(aecm.h, in.data(), nullptr, out.data(), 160, 40);
    if (out != in) first_processed = k;
  }
  EXPECT_EQ(first_processed, 8);
}

// A far end that stops keeps being cancelled with the last far frames.
TEST(AecmBehaviour, FarEndThatStopsIsReused) {
  AecmHandle aecm;
  const auto far = Tone(160, 700, 16000, 8000);
  std::vector<int16_t> out(160);
  for (int i = 0; i < 200; ++i) {
    const auto echo = Tone(160, 700, 16000, 4000, 160 * i - 800);
    RuveDorAecm_BufferFarend(aecm.h, far.data(), 160);
    EXPECT_EQ(RuveDorAecm_Process(aecm.h, echo.data(), nullptr, out.data(), 160, 40), 0);
  }
  // No more far frames: processing goes on without errors.
  for (int i = 0; i < 20; ++i) {
    const auto echo = Tone(160, 700, 16000, 4000, 160 * (200 + i) - 800);
    EXPECT_EQ(RuveDorAecm_Process(aecm.h, echo.data(), nullptr, out.data(), 160, 40), 0);
  }
  EXPECT_EQ(RuveDorAecm_get_error_code(aecm.h), 0);
}

// Far calls without capture calls: the next capture call resets the
// instance, keeps the configuration and records event 115.
TEST_F(AecBehaviour, FarBacklogResetKeepsConfiguration) {
  AecHandle aec(16000, {3, 2, 1, 2, 0, 1, 0});
  std::vector<int16_t> far = Tone(160, 300, 16000, 3000), near(160, 0), out(160);
  for (int i = 0; i < 10; ++i) {
    Aec_BufferFarend(aec.h, far.data(), 160);
    Aec_Process(aec.h, near.data(), nullptr, out.data(), nullptr, 160, 60, 0);
  }
  ASSERT_EQ(CountEvents(115), 0);
  for (int i = 0; i < 90; ++i) Aec_BufferFarend(aec.h, far.data(), 160);
  const int pending = (int)RuveDor_available_read(aec.core()->far_buf);
  ASSERT_GT(pending, 67 * 2 + 50);
  Aec_Process(aec.h, near.data(), nullptr, out.data(), nullptr, 160, 60, 0);
  ASSERT_EQ(CountEvents(115), 1);
  const RecordedEvent e = Recorded().back();
  EXPECT_EQ(e.key, -2);
  EXPECT_EQ(e.count, 1u);
  EXPECT_EQ(e.value, pending);
  EXPECT_EQ(e.dedup, 0);
  // Configuration survived: delay estimation on, level 2, self-cancellation 2.
  EXPECT_EQ(aec.core()->delay_logging_enabled, 1);
  EXPECT_EQ(aec.core()->minOverDrive, 5.0f);
  EXPECT_EQ(aec.core()->self_cancel_status, 1);
  EXPECT_EQ(aec.core()->metricsMode, 1);
  EXPECT_LT((int)RuveDor_available_read(aec.core()->far_buf), 10);
  ASSERT_TRUE(trace_.WaitForLine("reset aec cause too many unread farend blocks:0"));
}

// The core's far-partition examples: amplitude and activity flag.
TEST(AecCore, FarPartitionAmplitude) {
  struct Case {
    const char* name;
    std::function<float(int)> sample;
    int amplitude;
    int flag;
  } cases[] = {
      {"constant 100", [](int) { return 100.0f; }, 0, 0},
      {"alternating 600", [](int i) { return i % 2 ? -600.0f : 600.0f; }, 24, 1},
      {"alternating 500", [](int i) { return i % 2 ? -500.0f : 500.0f; }, 22, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aec_t* core = nullptr;
    ASSERT_EQ(RuveDorAec_CreateAec(&core), 0);
    ASSERT_EQ(RuveDorAec_InitAec(core, 16000), 0);
    float far[128];
    for (int i = 0; i < 128; ++i) far[i] = i < 64 ? c.sample(i) : 0;
    RuveDorAec_BufferFarendPartition(core, far);
    uint8_t flag = 9, sig[12];
    ASSERT_EQ(RuveDor_BufferCopyData(core->far_act_buf, &flag, 1), 1u);
    ASSERT_EQ(RuveDor_BufferCopyData(core->far_sig_buf, sig, 1), 1u);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(sig[2], c.amplitude);
    EXPECT_EQ(sig[3], 0);
    RuveDorAec_FreeAec(core);
  }
}

// Known delay growing from 0 to 200 samples at 16 kHz: offset -3 partitions.
TEST(AecCore, KnownDelayMovesReadPosition) {
  aec_t* core = nullptr;
  ASSERT_EQ(RuveDorAec_CreateAec(&core), 0);
  ASSERT_EQ(RuveDorAec_InitAec(core, 16000), 0);
  float far[128] = {0};
  for (int i = 0; i < 10; ++i) RuveDorAec_BufferFarendPartition(core, far);
  int16_t near[80] = {0};
  RuveDorAec_ProcessFrame(core, near, nullptr, 200);
  EXPECT_EQ(core->knownDelay, 192);
  EXPECT_EQ((int)RuveDor_available_read(core->far_buf), 10 + 3 - 1);  // one block consumed
  RuveDorAec_FreeAec(core);
}

// Sound-delay estimation: a stable offset of 10 changes nothing; 20 moves the
// far read position 20 partitions back and records event 114.
TEST_F(AecBehaviour, EstimatedOffsetRealigns) {
  for (int offset : {10, 20}) {
    SCOPED_TRACE(offset);
    Recorded().clear();
    aec_t* core = nullptr;
    ASSERT_EQ(RuveDorAec_CreateAec(&core), 0);
    ASSERT_EQ(RuveDorAec_InitAec(core, 16000), 0);
    core->delay_logging_enabled = 1;
    float far[128] = {0};
    for (int i = 0; i < 60; ++i) RuveDorAec_BufferFarendPartition(core, far);
    RuveDor_MoveReadPtr(core->far_buf, 30);
    RuveDor_MoveReadPtr(core->far_buf_windowed, 30);
    core->af_level = 30;
    core->est_offset = offset;
    core->est_stable = 50;
    int16_t near[80] = {0};
    RuveDorAec_ProcessFrame(core, near, nullptr, 0);
    const int readable = (int)RuveDor_available_read(core->far_buf);
    if (offset == 10) {
      EXPECT_EQ(CountEvents(114), 0);
      EXPECT_EQ(readable, 30 - 1);
      EXPECT_EQ(core->est_locked, 1);
    } else {
      ASSERT_EQ(CountEvents(114), 1);
      EXPECT_EQ(Recorded().back().value, 20);
      EXPECT_EQ(Recorded().back().key, -2);
      EXPECT_EQ(readable, 30 + 20 - 1);
      EXPECT_TRUE(trace_.WaitForLine("Delay-4:SDE adjust delay, offset 20 (PART)"));
    }
    EXPECT_EQ(core->first_offset, offset);
    RuveDorAec_FreeAec(core);
  }
}

// 50 more far partitions than at the last alignment, no stable estimate:
// they are skipped at once and event 115 is recorded with de-duplication.
TEST_F(AecBehaviour, FarPilingUpIsSkipped) {
  aec_t* core = nullptr;
  ASSERT_EQ(RuveDorAec_CreateAec(&core), 0);
  ASSERT_EQ(RuveDorAec_InitAec(core, 16000), 0);
  float far[128] = {0};
  for (int i = 0; i < 60; ++i) RuveDorAec_BufferFarendPartition(core, far);
  core->af_level = 10;
  int16_t near[80] = {0};
  RuveDorAec_ProcessFrame(core, near, nullptr, 0);
  ASSERT_EQ(CountEvents(115), 1);
  EXPECT_EQ(Recorded().back().value, 60);
  EXPECT_EQ(Recorded().back().dedup, 1);
  EXPECT_EQ(core->af_level, 10);
  EXPECT_EQ((int)RuveDor_available_read(core->far_buf), 10 - 1);
  RuveDorAec_FreeAec(core);
}

// Feeds `frames` 10 ms frames of far and near at 16 kHz.
void Feed(void* aec, const std::function<std::vector<int16_t>(int)>& far,
          const std::function<std::vector<int16_t>(int)>& near, int from, int frames,
          std::vector<int16_t>* out_all = nullptr, int delay = 40) {
  std::vector<int16_t> out(160);
  for (int i = from; i < from + frames; ++i) {
    const auto f = far(i), n = near(i);
    Aec_BufferFarend(aec, f.data(), 160);
    Aec_Process(aec, n.data(), nullptr, out.data(), nullptr, 160, (int16_t)delay, 0);
    if (out_all) out_all->insert(out_all->end(), out.begin(), out.end());
  }
}

// A 1 kHz tone in far and near in mode 0 raises the far-end scale to 2..10;
// event 113 only once the scale has been read since it was last 1.
TEST_F(AecBehaviour, HowlingRaisesFarEndScale) {
  auto silence = [](int) { return std::vector<int16_t>(160, 0); };
  auto tone = [](int i) { return Tone(160, 1000, 16000, 10000, 160 * i); };
  for (bool read_first : {false, true}) {
    SCOPED_TRACE(read_first);
    Recorded().clear();
    AecHandle aec(16000, {0, 1, 1, 0, 0, 0, 0});
    Feed(aec.h, silence, silence, 0, 20);
    int scale = 0;
    if (read_first) {
      ASSERT_EQ(Aec_GetHowlStatus(aec.h, &scale), 0);
    }
    Feed(aec.h, tone, tone, 20, 10);
    ASSERT_EQ(Aec_GetHowlStatus(aec.h, &scale), 0);
    if (read_first) {
      EXPECT_EQ(CountEvents(113), 1);
      EXPECT_EQ(Recorded().back().key, -1);
      EXPECT_GE(scale, 2);
      EXPECT_LE(scale, 10);
    } else {
      EXPECT_EQ(CountEvents(113), 0);
      EXPECT_EQ(scale, 1);
    }
  }
  EXPECT_TRUE(trace_.WaitForLine("ProcessHowling:new start of a howling event detected."));
}

// Loud flat noise on the microphone (near total about 1e12) sets the
// near-hewn ratio to 11 in self-cancellation modes 1 and 2; in mode 2 the
// output is then divided by 11.
TEST_F(AecBehaviour, NearHewnRatioEleven) {
  auto silence = [](int) { return std::vector<int16_t>(160, 0); };
  // Period of 128 samples with 63 equal bins (Schroeder phases): every block
  // sees exactly the same flat spectrum, near total 63 * (64 a)^2 = 1e12.
  auto loud = [](int i) {
    const double a = std::sqrt(1e12 / 63) / 64;
    std::vector<int16_t> v(160);
    for (int n = 0; n < 160; ++n) {
      double x = 0;
      for (int k = 1; k < 64; ++k)
        x += a * std::cos(2 * M_PI * k * (160 * i + n) / 128.0 + M_PI * k * k / 63.0);
      v[n] = (int16_t)std::lround(x);
    }
    return v;
  };
  auto quiet = [](int i) { return Tone(160, 700, 16000, 2000, 160 * i); };
  std::vector<double> level;
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    AecHandle aec(16000, {0, 1, 1, mode, 0, 0, 0});
    Feed(aec.h, silence, silence, 0, 20);
    Feed(aec.h, silence, loud, 20, 6);
    std::vector<int16_t> out;
    Feed(aec.h, silence, quiet, 26, 14, &out);
    if (mode != 0) {
      EXPECT_EQ(aec.core()->hewn_ratio, 11);
    }
    double e = 0;
    for (size_t i = 4 * 160; i < out.size(); ++i) e += double(out[i]) * out[i];
    level.push_back(e);
  }
  EXPECT_TRUE(trace_.WaitForLine("[AEC]set near_hewn_suppress_ratio: 11"));
  // Mode 2 (self-cancellation always on) divides by 11: about -20.8 dB.
  const double db = 10 * std::log10(level[2] / level[0]);
  EXPECT_NEAR(db, -20.8, 1.5);
}

// Single-talk mode 2, far talker, silent near end: after 26 quiet blocks the
// double-talk state falls to 0 and the low band is muted.
TEST_F(AecBehaviour, SingleTalkModeTwoMutes) {
  AecHandle aec(16000, {0, 1, 1, 0, 2, 0, 0});
  auto far = [](int i) { return Tone(160, 440, 16000, 8000, 160 * i); };
  auto echo = [](int i) { return Tone(160, 440, 16000, 2000, 160 * i - 320); };
  std::vector<int16_t> out;
  Feed(aec.h, far, echo, 0, 60, &out);
  ASSERT_TRUE(trace_.WaitForLine("[AEC]double-talk:0"));
  EXPECT_EQ(aec.core()->dt_state, 0);
  for (size_t i = out.size() - 1600; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// AES mode: a far onset with 2 far calls pending closes the gate for 50*m
// calls (noise in -16..15), and it stays closed until a near-end onset, which
// restores the unprocessed microphone signal.
TEST_F(AecBehaviour, AesGateComfortNoise) {
  AecHandle aec(16000, {1, 1, 1, 1, 1, 0, 0});
  std::vector<int16_t> zero(160, 0), out(160);
  const auto loud_far = Alternating(160, 2000);
  const auto soft = Alternating(160, 40);
  Aec_BufferFarend(aec.h, zero.data(), 160);
  int scale = 0;
  for (int i = 0; i < 9; ++i) Aec_GetHowlStatus(aec.h, &scale);  // near-priority hold down to 1
  EXPECT_EQ(scale, 128);
  Aec_Process(aec.h, soft.data(), nullptr, out.data(), nullptr, 160, 40, 0);
  Aec_BufferFarend(aec.h, zero.data(), 160);
  Aec_BufferFarend(aec.h, loud_far.data(), 160);  // onset, 2 calls pending
  EXPECT_EQ(aec.core()->gate_counter, 100);
  for (int i = 0; i < 130; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Aec_Process(aec.h, soft.data(), nullptr, out.data(), nullptr, 160, 40, 0), 0);
    bool varied = false;
    for (int16_t v : out) {
      ASSERT_GE(v, -16);
      ASSERT_LE(v, 15);
      varied |= v != out[0];
    }
    EXPECT_TRUE(varied);
  }
  EXPECT_EQ(aec.core()->gate_counter, 1);
  const auto talk = Alternating(160, 3000);
  Aec_Process(aec.h, talk.data(), nullptr, out.data(), nullptr, 160, 40, 0);
  EXPECT_EQ(out, talk);
  EXPECT_EQ(aec.core()->gate_counter, 0);
  Aec_Process(aec.h, soft.data(), nullptr, out.data(), nullptr, 160, 40, 0);
  EXPECT_EQ(out, soft);
}

// With no recorder installed events are dropped.
TEST(AecEvents, DroppedWithoutRecorder) {
  RuveDor_SetQualityRecorder(nullptr);
  EXPECT_EQ(RuveDor_RecordQualityEvent(115, 1, 3, 1), 0);
  Recorded().clear();
  RuveDor_SetQualityRecorder(RecordDouble);
  EXPECT_EQ(RuveDor_RecordQualityEvent(113, 0, 77, 0), 1);
  RuveDor_SetQualityRecorder(nullptr);
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(Recorded()[0].key, -1);
  EXPECT_EQ(Recorded()[0].code, 113);
  EXPECT_EQ(Recorded()[0].value, -1);
}

}  // namespace

namespace {

// Drift compensation: a steady skew of 3 samples per 160-sample call is
// 0.019 after the estimator's 400 values; event 117 carries 18.
TEST_F(AecBehaviour, ClockSkewEvent) {
  AecHandle aec(16000, {0, 1, 1, 1, 1, 0, 1});
  std::vector<int16_t> zero(160, 0), out(160);
  for (int i = 0; i < 430; ++i) {
    Aec_BufferFarend(aec.h, zero.data(), 160);
    Aec_Process(aec.h, zero.data(), nullptr, out.data(), nullptr, 160, 40, 3);
  }
  ASSERT_EQ(CountEvents(117), 1);
  EXPECT_EQ(Recorded().back().value, 18);
  EXPECT_EQ(Recorded().back().key, -2);
  EXPECT_TRUE(trace_.WaitForLine("[AEC][Event]too large clock skew detected: 0.018750"));
}

// The recording callback sees each block's far, near and output samples.
TEST(AecRecording, CallbackGetsBlocks) {
  AecHandle aec;
  struct Seen {
    int calls = 0, count = 0;
    std::vector<int16_t> near;
  } seen;
  Aec_SetCallback(aec.h, [](void*, int16_t* s, int count, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->calls++;
    seen->count = count;
    seen->near.insert(seen->near.end(), s + 64, s + 128);
  }, &seen);
  const auto far = Tone(160 * 40, 300, 16000, 3000);
  const auto near = Tone(160 * 40, 500, 16000, 2000);
  std::vector<int16_t> out(160);
  for (int i = 0; i < 40; ++i) {
    Aec_BufferFarend(aec.h, &far[160 * i], 160);
    Aec_Process(aec.h, &near[160 * i], nullptr, out.data(), nullptr, 160, 40, 0);
  }
  ASSERT_GT(seen.calls, 50);
  EXPECT_EQ(seen.count, 64);
  // The near blocks are the capture input from where processing started.
  const auto it = std::search(near.begin(), near.end(), seen.near.begin(), seen.near.begin() + 64);
  ASSERT_NE(it, near.end());
  EXPECT_TRUE(std::equal(seen.near.begin(), seen.near.end(), it));
  Aec_SetCallback(aec.h, nullptr, nullptr);
}

}  // namespace

namespace {

// Self-cancellation mode 1, a near tone alone: promoted after 6 detections,
// then howling once the confirmed count passes 11; self-cancellation turns on
// and event 113 is recorded.
TEST_F(AecBehaviour, NearToneAloneNeedsTwelveDetections) {
  AecHandle aec(16000, {0, 1, 1, 1, 0, 0, 0});
  auto silence = [](int) { return std::vector<int16_t>(160, 0); };
  auto tone = [](int i) { return Tone(160, 1000, 16000, 8000, 160 * i); };
  Feed(aec.h, silence, silence, 0, 20);
  ASSERT_EQ(aec.core()->self_cancel_status, 0);
  const int start = aec.core()->blocks_processed;
  int on_at = -1;
  for (int i = 20; i < 40 && on_at < 0; ++i) {
    Feed(aec.h, silence, tone, i, 1);
    if (aec.core()->self_cancel_status == 1) on_at = aec.core()->blocks_processed - start;
  }
  ASSERT_GT(on_at, 0);
  EXPECT_GE(on_at, 12);
  EXPECT_LE(on_at, 15);  // the frame that turned it on may hold up to two more blocks
  EXPECT_EQ(CountEvents(113), 1);
  EXPECT_EQ(aec.core()->howl_freq, 8);  // 1 kHz at 16 kHz is bin 8
  EXPECT_TRUE(trace_.WaitForLine("[AEC]Turn on self_cancellation_status:howl freq 8"));
}

}  // namespace

namespace {

// Smoothed spectra whose coherence comes out above 1 (rounding does this on
// real signals) must not turn the gains negative and the overdrive NaN.
TEST(AecCore, CoherencePastOneKeepsOverdriveFinite) {
  aec_t* core = nullptr;
  ASSERT_EQ(RuveDorAec_CreateAec(&core), 0);
  ASSERT_EQ(RuveDorAec_InitAec(core, 16000), 0);
  float far[128] = {0};
  for (int i = 0; i < 20; ++i) RuveDorAec_BufferFarendPartition(core, far);
  for (int k = 0; k < AEC_PART_LEN1; ++k) {
    core->sxd[k][0] = 1e6f;
    core->sx[k] = 1e3f;
    core->sd[k] = 1e3f;
  }
  core->hNlXdAvgMin = 0.5f;  // echo seen: the echo-state gains apply
  int16_t near[80];
  for (int i = 0; i < 80; ++i) near[i] = (int16_t)(i % 2 ? -300 : 300);
  for (int f = 0; f < 8; ++f) RuveDorAec_ProcessFrame(core, near, nullptr, 0);
  EXPECT_TRUE(std::isfinite(core->overDriveSm));
  EXPECT_TRUE(std::isfinite(core->overDrive));
  EXPECT_GE(core->hNlFbLocalMin, 0.0f);
  RuveDorAec_FreeAec(core);
}

}  // namespace
