#include "modules/media_file/source/mp4_adts.h"

namespace ruvedor::mp4 {

namespace {

const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                        22050, 16000, 12000, 11025, 8000,  7350};

// ES_Descriptor { DecoderConfigDescriptor { AudioSpecificConfig }, SLConfig }.
std::string EsDescriptor(const std::string& asc)
{
    std::string config = {0x40, 0x15, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    config = std::string{0x04, char(config.size() + 2 + asc.size())} + config +
             std::string{0x05, char(asc.size())} + asc;
    const std::string es = std::string{0, 0, 0} + config + std::string{0x06, 0x01, 0x02};
    return std::string{0x03, char(es.size())} + es;
}

} // namespace

AdtsStream SplitAdts(const uint8_t* p, size_t size)
{
    AdtsStream out;
    size_t at = 0;
    while (at + 7 <= size) {
        const uint8_t* h = p + at;
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
            break;
        const size_t length = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        const size_t head = (h[1] & 1) ? 7 : 9;
        if (length <= head || at + length > size)
            break;
        if (out.esDescriptor.empty()) {
            const int object = (h[2] >> 6) + 1, index = (h[2] >> 2) & 0xF;
            const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
            if (index >= 13)
                break;
            const uint16_t v = uint16_t(object << 11 | index << 7 | channels << 3);
            out.esDescriptor = EsDescriptor(std::string{char(v >> 8), char(v & 0xFF)});
            out.sampleRate = kRates[index];
            out.channels = channels;
        }
        out.frames.emplace_back(reinterpret_cast<const char*>(h + head), length - head);
        at += length;
    }
    return out;
}

} // namespace ruvedor::mp4
