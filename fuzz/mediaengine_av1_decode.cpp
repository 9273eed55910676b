// AV1 pictures from outside: the sequence-header summary, the first OBU's
// temporal id, the OBU reader and the dav1d adapter take any bytes, as key and as delta
// pictures of a layered stream, and deliver only whole I420 pictures.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/decoded_picture_check.h"
#include "modules/video_coding/codecs/av1/av1_obu.h"
#include "modules/video_coding/codecs/av1/dav1d_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 18)
        return 0;
    ruvedor::LibDav1Decoder::SequenceHeader header{};
    ruvedor::LibDav1Decoder::ParseSequenceHeader(header, data, size);
    if (ruvedor::LibDav1Decoder::FirstTemporalId(data, size) > 7)
        __builtin_trap();
    ruvedor::Av1UnitInfo info;
    ruvedor::Av1ReadUnit(data, size, info);
    if (info.temporalId > 7 || (ruvedor::Av1IsKeyUnit(data, size) && !info.sequenceHeader))
        __builtin_trap();

    static ruvedor::LibDav1Decoder* decoder = [] {
        auto* d = new ruvedor::LibDav1Decoder();
        ruvedor::VideoCodec s{};
        s.width = 64;
        s.height = 64;
        s.codecSpecific.H264.temporalLayers = 3;
        d->InitDecode(&s, 1);
        return d;
    }();
    static wexo::fuzz::DecodedPictureCheck check;
    decoder->RegisterDecodeCompleteCallback(&check);
    std::vector<uint8_t> bytes(data, data + size);
    // The length's parity picks the picture type, so both roads are taken.
    ruvedor::EncodedImage image =
        wexo::fuzz::WholePicture(bytes, (size & 1) ? ruvedor::kKeyFrame : ruvedor::kDeltaFrame);
    const int32_t r = decoder->Decode(image, false, nullptr, nullptr, 0);
    if (r != 0 && r != 1 && r != -1)
        __builtin_trap();
    return 0;
}
