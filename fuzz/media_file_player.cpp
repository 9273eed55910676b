// The audio file player on arbitrary bytes played from a stream: the first
// byte picks the layout, the second the volume, speed and output rate; the
// rest is the file. Blocks are asked for until the file ends or for a
// bounded number of calls; every block must be the wanted 10 ms.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/memory_in_stream.h"
#include "modules/utility/interface/file_player.h"

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const FileFormats kFormats[] = {kFormatWav, kFormatCompressed, kFormatAac,
                                           kFormatPcm16kHz, kFormatPcm8kHz, kFormatPreEncoded,
                                           kFormatPcm32kHz, kFormatWav};
    static const int32_t kRates[] = {8000, 16000, 32000, 48000};
    static const float kSpeeds[] = {1.0f, 0.5f, 2.0f, 1.5f};
    const FileFormats format = kFormats[data[0] & 7];
    wexo::fuzz::MemoryInStream in(data + 2, size - 2, false);
    FilePlayer* player = FilePlayer::CreateFilePlayer(0, format);
    if (player == nullptr)
        return 0;
    CodecInst codec{};
    std::strcpy(codec.plname, (data[0] & 0x08) ? "PCMU" : "L16");
    codec.pltype = (data[0] & 0x08) ? 0 : 118;
    codec.plfreq = (data[0] & 0x08) ? 8000 : 16000;
    codec.pacsize = codec.plfreq / 100;
    codec.channels = 1;
    const float volume = (data[1] & 0x03) * 0.75f;
    if (player->StartPlayingFile(in, 0, volume, 0, 0, &codec) == 0) {
        player->SetAudioPlaySpeed(kSpeeds[(data[1] >> 2) & 3]);
        const int32_t rate = kRates[(data[1] >> 4) & 3];
        static int16_t out[960];
        for (int calls = 0; calls < 300; ++calls) {
            int32_t count = 0;
            if (player->Get10msAudioFromFile(out, count, rate, (data[1] & 0x40) ? 1 : 0) != 0)
                break;
            if (count != 0 && count != rate / 100)
                __builtin_trap();
            if (!player->IsPlayingFile())
                break;
        }
        player->StopPlayingFile();
    }
    FilePlayer::DestroyFilePlayer(player);
    return 0;
}
