// What the JPEG writers over libjpeg share: an error handler that jumps back
// to the caller instead of exiting, and the set-up of a compressor for raw
// 4:2:0 YCbCr planes (no colour conversion).
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace ruvedor {

struct JpegErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

inline void JpegJumpOnError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1);
}

// After jpeg_create_compress and the destination: size, defaults, raw input
// with 2x2 luma and 1x1 chroma sampling.
inline void SetRawYuv420Input(jpeg_compress_struct& cinfo, int width, int height)
{
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    cinfo.raw_data_in = TRUE;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; c++) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
}

} // namespace ruvedor
