// Mobile echo canceller interface: argument checks, far-end buffering,
// start-up settling, configuration and the echo path.
#include "modules/audio_processing/aecm/echo_control_mobile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/audio_processing/aecm/aecm_core.h"
#include "modules/audio_processing/utility/ring_buffer.h"

namespace ruvedor {
namespace {

constexpr int16_t kInitCheck = 42;
constexpr int kFarBufSize = 4000;
constexpr int kMaxStartFrames = 50;

struct AecMobile {
  int32_t sampFreq;
  int16_t bufSizeStart;
  int16_t farendOld[2][AECM_FRAME_LEN];
  int16_t initFlag;
  int16_t delayStabilityCtr, sum, firstVal, checkBufSizeCtr;
  int16_t msInSndCardBuf;
  int32_t ECstartup;
  int32_t checkBuffSize;
  int16_t echoMode;
  void* farendBuf;
  int32_t lastError;
  AecmCore_t* core;
};

int32_t Fail(AecMobile* a, int32_t code) {
  a->lastError = code;
  return -1;
}

struct ModeRow {
  int16_t gain, a, d, ab, bd;
};
const ModeRow kModes[5] = {{32, 384, 32, 192, 160},
                           {64, 768, 64, 384, 320},
                           {128, 1536, 128, 768, 640},
                           {256, 3072, 256, 1536, 1280},
                           {512, 6144, 512, 3072, 2560}};

// Replays older far end when the buffer has fallen short of the sound-card delay.
void CompensateFar(AecMobile* a) {
  const int mult = a->sampFreq / 8000;
  const int n = (int)RuveDor_available_read(a->farendBuf);
  const int d = a->msInSndCardBuf * 8 * mult;
  if (d - n > 256 - 80 * mult) {
    const int back = std::min(std::max(d / 2 - n, 80), 800);
    RuveDor_MoveReadPtr(a->farendBuf, -back);
  }
}

// Start-up: measures the delay and waits until the far end holds the start size.
void Startup(AecMobile* a, int blocks) {
  const int mult = a->sampFreq / 8000;
  const int delay = a->msInSndCardBuf;
  if (a->checkBuffSize) {
    a->checkBufSizeCtr++;
    if (a->delayStabilityCtr == 0) {
      a->firstVal = (int16_t)delay;
      a->sum = 0;
    }
    if (std::abs(a->firstVal - delay) < std::max(0.2 * delay, 8.0)) {
      a->sum = (int16_t)(a->sum + delay);
      a->delayStabilityCtr++;
    } else {
      a->delayStabilityCtr = 0;
    }
    if (a->delayStabilityCtr * blocks >= 6) {
      a->bufSizeStart =
          (int16_t)std::min(3 * a->sum * mult / (a->delayStabilityCtr * 40), kMaxStartFrames);
      a->checkBuffSize = 0;
    }
    if (a->checkBuffSize && a->checkBufSizeCtr * blocks > 50) {
      a->bufSizeStart = (int16_t)std::min(3 * delay * mult / 40, kMaxStartFrames);
      a->checkBuffSize = 0;
    }
  }
  if (a->checkBuffSize) return;
  const int filled = (int)RuveDor_available_read(a->farendBuf) / AECM_FRAME_LEN;
  if (filled == a->bufSizeStart) {
    a->ECstartup = 0;
  } else if (filled > a->bufSizeStart) {
    RuveDor_MoveReadPtr(a->farendBuf, (filled - a->bufSizeStart) * AECM_FRAME_LEN);
    a->ECstartup = 0;
  }
}

}  // namespace

extern "C" {

int32_t RuveDorAecm_Create(void** aecmInst) {
  if (aecmInst == nullptr) return -1;
  *aecmInst = nullptr;
  auto* a = static_cast<AecMobile*>(std::calloc(1, sizeof(AecMobile)));
  if (a == nullptr) return -1;
  if (RuveDorAecm_CreateCore(&a->core) != 0 ||
      RuveDor_CreateBuffer(&a->farendBuf, kFarBufSize, sizeof(int16_t)) != 0) {
    RuveDorAecm_Free(a);
    return -1;
  }
  a->initFlag = 0;
  a->lastError = 0;
  *aecmInst = a;
  return 0;
}

int32_t RuveDorAecm_Free(void* aecmInst) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (a->core != nullptr) RuveDorAecm_FreeCore(a->core);
  if (a->farendBuf != nullptr) RuveDor_FreeBuffer(a->farendBuf);
  std::free(a);
  return 0;
}

int32_t RuveDorAecm_Init(void* aecmInst, int32_t sampFreq) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (sampFreq != 8000 && sampFreq != 16000) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  a->sampFreq = sampFreq;
  if (RuveDorAecm_InitCore(a->core, sampFreq) != 0) return Fail(a, AECM_UNSPECIFIED_ERROR);
  if (RuveDor_InitBuffer(a->farendBuf) != 0) return Fail(a, AECM_UNSPECIFIED_ERROR);
  a->initFlag = kInitCheck;
  a->delayStabilityCtr = a->sum = a->firstVal = a->checkBufSizeCtr = 0;
  a->bufSizeStart = 0;
  a->msInSndCardBuf = 0;
  std::memset(a->farendOld, 0, sizeof a->farendOld);
  a->ECstartup = 1;
  a->checkBuffSize = 1;
  AecmConfig c;
  c.cngMode = 1;
  c.echoMode = 3;
  if (RuveDorAecm_set_config(a, c) != 0) return Fail(a, AECM_UNSPECIFIED_ERROR);
  return 0;
}

int32_t RuveDorAecm_set_config(void* aecmInst, AecmConfig config) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (a->initFlag != kInitCheck) return Fail(a, AECM_UNINITIALIZED_ERROR);
  if (config.cngMode != 0 && config.cngMode != 1) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  a->core->cngMode = config.cngMode;
  if (config.echoMode < 0 || config.echoMode > 4) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  a->echoMode = config.echoMode;
  const ModeRow& r = kModes[config.echoMode];
  a->core->supGain = a->core->supGainOld = r.gain;
  a->core->supGainErrParamA = r.a;
  a->core->supGainErrParamD = r.d;
  a->core->supGainErrParamDiffAB = r.ab;
  a->core->supGainErrParamDiffBD = r.bd;
  return 0;
}

int32_t RuveDorAecm_BufferFarend(void* aecmInst, const int16_t* farend, int16_t nrOfSamples) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (farend == nullptr) return Fail(a, AECM_NULL_POINTER_ERROR);
  if (a->initFlag != kInitCheck) return Fail(a, AECM_UNINITIALIZED_ERROR);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  if (!a->ECstartup) CompensateFar(a);
  RuveDor_WriteBuffer(a->farendBuf, farend, (size_t)nrOfSamples);
  return 0;
}

int32_t RuveDorAecm_Process(void* aecmInst, const int16_t* nearendNoisy,
                            const int16_t* nearendClean, int16_t* out, int16_t nrOfSamples,
                            int16_t msInSndCardBuf) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (nearendNoisy == nullptr || out == nullptr) return Fail(a, AECM_NULL_POINTER_ERROR);
  if (a->initFlag != kInitCheck) return Fail(a, AECM_UNINITIALIZED_ERROR);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  int32_t ret = 0;
  int delay = msInSndCardBuf;
  if (delay < 0) {
    delay = 0;
    ret = Fail(a, AECM_BAD_PARAMETER_WARNING);
  } else if (delay > RuveDorAecm_max_delay_ms(a->sampFreq)) {
    delay = RuveDorAecm_max_delay_ms(a->sampFreq);
    ret = Fail(a, AECM_BAD_PARAMETER_WARNING);
  }
  a->msInSndCardBuf = (int16_t)(delay + 10);
  const int mult = a->sampFreq / 8000;
  const int frames = nrOfSamples / AECM_FRAME_LEN;
  const int blocks = frames / mult;

  if (a->ECstartup) {
    const int16_t* src = nearendClean != nullptr ? nearendClean : nearendNoisy;
    if (out != src) std::memmove(out, src, sizeof(int16_t) * nrOfSamples);
    Startup(a, blocks);
    return ret;
  }

  for (int i = 0; i < frames; ++i) {
    int16_t far[AECM_FRAME_LEN];
    if ((int)RuveDor_available_read(a->farendBuf) >= AECM_FRAME_LEN) {
      void* p = nullptr;
      RuveDor_ReadBuffer(a->farendBuf, &p, far, AECM_FRAME_LEN);
      std::memcpy(a->farendOld[i], p, sizeof far);
    }
    std::memcpy(far, a->farendOld[i], sizeof far);
    if ((mult == 1 && i == 0) || (mult == 2 && i == 1)) {
      const int level = a->msInSndCardBuf * 8 * mult - (int)RuveDor_available_read(a->farendBuf);
      if (level < AECM_FRAME_LEN) RuveDor_MoveReadPtr(a->farendBuf, AECM_FRAME_LEN);
    }
    const int16_t* clean = nearendClean != nullptr ? nearendClean + AECM_FRAME_LEN * i : nullptr;
    if (RuveDorAecm_ProcessFrame(a->core, far, nearendNoisy + AECM_FRAME_LEN * i, clean,
                                 out + AECM_FRAME_LEN * i) != 0)
      return Fail(a, AECM_UNSPECIFIED_ERROR);
  }
  return ret;
}

int32_t RuveDorAecm_InitEchoPath(void* aecmInst, const void* echo_path, size_t size_bytes) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (echo_path == nullptr) return Fail(a, AECM_NULL_POINTER_ERROR);
  if (size_bytes != RuveDorAecm_echo_path_size_bytes()) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  if (a->initFlag != kInitCheck) return Fail(a, AECM_UNINITIALIZED_ERROR);
  int16_t path[AECM_PART_LEN1];
  std::memcpy(path, echo_path, sizeof path);
  RuveDorAecm_InitEchoPathCore(a->core, path);
  return 0;
}

int32_t RuveDorAecm_GetEchoPath(void* aecmInst, void* echo_path, size_t size_bytes) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  if (a == nullptr) return -1;
  if (echo_path == nullptr) return Fail(a, AECM_NULL_POINTER_ERROR);
  if (size_bytes != RuveDorAecm_echo_path_size_bytes()) return Fail(a, AECM_BAD_PARAMETER_ERROR);
  if (a->initFlag != kInitCheck) return Fail(a, AECM_UNINITIALIZED_ERROR);
  std::memcpy(echo_path, a->core->channelStored, sizeof a->core->channelStored);
  return 0;
}

int16_t RuveDorAecm_max_delay_ms(int32_t sampFreq) {
  if (sampFreq == 8000) return 500;
  // At 16 kHz the far-end buffer holds 250 ms: the delay, the 10 ms added to
  // it and one 80-sample frame must fit, or far end is dropped on every
  // frame and cancelling collapses.
  if (sampFreq == 16000) return (int16_t)((kFarBufSize - AECM_FRAME_LEN) / 16 - 10);
  return -1;
}

size_t RuveDorAecm_echo_path_size_bytes(void) { return sizeof(int16_t) * AECM_PART_LEN1; }

int32_t RuveDorAecm_get_error_code(void* aecmInst) {
  auto* a = static_cast<AecMobile*>(aecmInst);
  return a == nullptr ? -1 : a->lastError;
}

}  // extern "C"
}  // namespace ruvedor
