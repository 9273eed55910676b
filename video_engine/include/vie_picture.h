// Single images exchanged with the video engine's file sub-interface.
#pragma once

#include <cstdint>

namespace ruvedor {

// An image held by the caller; data comes from the C allocator and goes back
// with ViEFile::FreePicture. Type 0 (I420) is the only one accepted.
struct ViEPicture {
    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    int32_t type = 99;
};

// 0: a JPEG file; 2: the bytes of one I420 image, no header; 1: nothing is
// read or written.
enum ImageFileFormat { kImageJpegFile = 0, kImageNone = 1, kImageI420File = 2 };

} // namespace ruvedor
