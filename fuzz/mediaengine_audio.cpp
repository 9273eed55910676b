// Arbitrary rates, types, lengths and samples through the resampler, the
// voice activity detector and the ring buffer: errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/audio_processing/utility/ring_buffer.h"
#include "modules/audio_processing/vad/vad.h"
#include "modules/signal_processing/include/resampler.h"

namespace {

const int kRates[] = {0, 50, 100, 4000, 8000, 11025, 16000, 22000, 22050, 24000,
                      32000, 44000, 44100, 48000, 64000, 96000, 7, 12345};
const int kTypes[] = {0x10, 0x11, 0x20, 0x21, 0xff, 0x30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int in = kRates[data[0] % (sizeof(kRates) / sizeof(int))];
  const int out = kRates[data[1] % (sizeof(kRates) / sizeof(int))];
  const auto type = static_cast<ruvedor::ResamplerType>(kTypes[data[2] % 6]);
  const int length = (data[3] | data[4] << 8) % 4000 - 10;
  const int room = (data[5] | data[6] << 8) % 20000 - 10;
  std::vector<int16_t> samples((size - 8) / 2 + 1);
  std::memcpy(samples.data(), data + 8, size - 8 - (size - 8) % 2);
  samples.resize(std::max<size_t>(samples.size(), 4000));

  ruvedor::Resampler r;
  if (r.Reset(in, out, type) == 0) {
    std::vector<int16_t> output(room > 0 ? room : 1);
    int len = 0;
    r.Push(samples.data(), length, output.data(), room, len);
    if (r.Insert(samples.data(), length > 0 ? length : 0) == 0)
      r.Pull(output.data(), room > 0 ? room : 0, len);
  }

  ruvedor::RuveDorVadInst* vad = nullptr;
  if (ruvedor::RuveDorVad_Create(&vad) == 0) {
    ruvedor::RuveDorVad_Init(vad);
    ruvedor::RuveDorVad_set_mode(vad, data[7] % 5);
    const int16_t rate = (int16_t)kRates[data[7] % (sizeof(kRates) / sizeof(int))];
    for (int i = 0; i < 3; ++i)
      ruvedor::RuveDorVad_Process(vad, rate, samples.data(), (int16_t)(length > 960 ? 960 : length));
    ruvedor::RuveDorVad_Free(vad);
  }

  void* ring = nullptr;
  if (ruvedor::RuveDor_CreateBuffer(&ring, 1 + data[5] % 200, 2) == 0) {
    ruvedor::RuveDor_InitBuffer(ring);
    std::vector<int16_t> scratch(4000);
    for (size_t i = 8; i + 1 < size && i < 64; i += 2) {
      const int n = (int8_t)data[i + 1] * 3;
      void* ptr = nullptr;
      switch (data[i] % 4) {
        case 0: ruvedor::RuveDor_WriteBuffer(ring, samples.data(), (size_t)(n < 0 ? -n : n)); break;
        case 1: ruvedor::RuveDor_ReadBuffer(ring, &ptr, scratch.data(), (size_t)(n < 0 ? -n : n)); break;
        case 2: ruvedor::RuveDor_MoveReadPtr(ring, n); break;
        default: ruvedor::RuveDor_BufferCopyData(ring, scratch.data(), (size_t)(n < 0 ? -n : n)); break;
      }
    }
    ruvedor::RuveDor_FreeBuffer(ring);
  }
  return 0;
}
