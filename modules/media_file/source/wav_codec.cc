#include "modules/media_file/source/wav_codec.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

int32_t CodecFromWavFormat(int32_t traceId, uint32_t formatTag, uint32_t samplesPerSec,
                           uint32_t channels, uint32_t bitsPerSample, uint32_t aacTag,
                           CodecInst& codec, MediaFileUtility_CodecType& type)
{
    if (formatTag == kWavTagAacInAvi || formatTag == kWavTagAacInContainer) {
        if (formatTag != aacTag) {
            Trace::Add(kTraceError, kTraceFile, traceId, "unknown WAV format TAG!");
            return -1;
        }
    }
    codec.pltype = -1;
    codec.plfreq = static_cast<int32_t>(samplesPerSec);
    codec.channels = static_cast<int32_t>(channels);
    codec.rate = static_cast<int32_t>(bitsPerSample * samplesPerSec);
    codec.cookielen = 0;
    std::memset(codec.plname, 0, sizeof codec.plname);
    switch (formatTag) {
    case 1:
        std::memcpy(codec.plname, "L16", 3);
        codec.pacsize = static_cast<int32_t>(bitsPerSample * (samplesPerSec / 100) / 8);
        switch (samplesPerSec) {
        case 8000: type = kCodecL16_8kHz; return 0;
        case 16000: type = kCodecL16_16kHz; return 0;
        case 32000: type = kCodecL16_32kHz; return 0;
        case 11025:
        case 22050:
        case 44100:
        case 48000:
            // Reported in whole 10 ms blocks of the rounded rate.
            codec.plfreq = static_cast<int32_t>(samplesPerSec / 1000 * 1000);
            codec.pacsize = codec.plfreq / 100;
            type = kCodecL16_16kHz;
            return 0;
        default:
            Trace::Add(kTraceError, kTraceFile, traceId, "Unsupported PCM frequency!");
            return -1;
        }
    case 6:
        std::memcpy(codec.plname, "PCMA", 4);
        codec.pltype = 8;
        codec.pacsize = static_cast<int32_t>(samplesPerSec / 100);
        type = kCodecPcma;
        return 0;
    case 7:
        std::memcpy(codec.plname, "PCMU", 4);
        codec.pltype = 0;
        codec.pacsize = static_cast<int32_t>(samplesPerSec / 100);
        type = kCodecPcmu;
        return 0;
    case kWavTagAacInAvi:
    case kWavTagAacInContainer:
        std::memcpy(codec.plname, "AAC", 3);
        codec.pacsize = 1024;
        type = kCodecAac;
        switch (samplesPerSec) {
        case 32000: codec.pltype = 111; return 0;
        case 16000: codec.pltype = formatTag == kWavTagAacInContainer ? 112 : -1; break;
        case 48000: codec.pltype = formatTag == kWavTagAacInContainer ? 113 : -1; break;
        default: break;
        }
        if (codec.pltype > 0)
            return 0;
        if (formatTag == kWavTagAacInAvi)
            Trace::Add(kTraceError, kTraceFile, traceId, "Unsupported AAC frequency!");
        else
            Trace::Add(kTraceError, kTraceFile, traceId, "Unsupported AAC frequency:%d",
                       static_cast<int>(samplesPerSec));
        return -1;
    default:
        Trace::Add(kTraceError, kTraceFile, traceId, "unknown WAV format TAG!");
        return -1;
    }
}

} // namespace ruvedor
