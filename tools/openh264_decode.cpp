// wexo-openh264-decode: decodes an Annex-B H.264 file with the OpenH264
// library alone (no coding module, no adapter) and writes the pictures as
// raw I420 in display order, the held ones flushed at the end. The tests
// compare the engine's decoded pictures with it, to tell the engine's path
// from the decoder's own reconstruction.
//
//   wexo-openh264-decode in.h264 out.yuv
//
// Prints "pictures N" on stderr; a file with no picture in it fails.
#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

void Write(std::FILE* out, unsigned char** planes, const SBufferInfo& info)
{
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    for (int y = 0; y < b.iHeight; ++y)
        std::fwrite(planes[0] + static_cast<size_t>(y) * b.iStride[0], 1, b.iWidth, out);
    for (int c = 1; c <= 2; ++c)
        for (int y = 0; y < b.iHeight / 2; ++y)
            std::fwrite(planes[c] + static_cast<size_t>(y) * b.iStride[1], 1, b.iWidth / 2, out);
}

// Where each access unit begins: at an access unit delimiter, a parameter
// set or SEI after slices, or a slice whose first_mb_in_slice is 0 (its
// first coded bit set) that no delimiter or parameter set just opened.
std::vector<size_t> AccessUnits(const std::vector<unsigned char>& d)
{
    std::vector<size_t> cuts;
    bool sliceSeen = false;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const size_t start = i > 0 && d[i - 1] == 0 ? i - 1 : i;
        const int type = d[i + 3] & 31;
        const bool slice = type == 1 || type == 5;
        const bool opener = type == 9 || type == 7 || type == 8 || type == 6;
        if ((opener || (slice && i + 4 < d.size() && (d[i + 4] & 0x80))) && (sliceSeen || cuts.empty())) {
            cuts.push_back(start);
            sliceSeen = false;
        }
        if (slice)
            sliceSeen = true;
        i += 2;
    }
    cuts.push_back(d.size());
    return cuts;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wexo-openh264-decode in.h264 out.yuv\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::FILE* out = std::fopen(argv[2], "wb");
    if (data.empty() || out == nullptr) {
        std::fprintf(stderr, "cannot read %s or write %s\n", argv[1], argv[2]);
        return 1;
    }
    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr)
        return 1;
    int quiet = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
    decoder->Initialize(&param);
    int pictures = 0;
    const std::vector<size_t> cuts = AccessUnits(data);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        unsigned char* planes[3] = {};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        decoder->DecodeFrameNoDelay(data.data() + cuts[k], static_cast<int>(cuts[k + 1] - cuts[k]), planes, &info);
        if (info.iBufferStatus == 1) {
            Write(out, planes, info);
            ++pictures;
        }
    }
    int held = 0;
    decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &held);
    for (int i = 0; i < held; ++i) {
        unsigned char* planes[3] = {};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        if (decoder->FlushFrame(planes, &info) == 0 && info.iBufferStatus == 1) {
            Write(out, planes, info);
            ++pictures;
        }
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    std::fclose(out);
    std::fprintf(stderr, "pictures %d\n", pictures);
    return pictures > 0 ? 0 : 1;
}
