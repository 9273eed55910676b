// Send-side picture enhancement, in place on I420 pictures before they are
// encoded: an adaptive gamma curve that brightens dark and tames bright
// scenes (with a chroma boost in proportion to the brightening), and a luma
// histogram stretch for contrast.
//
// Threads: one ViEGammaCorrection serves one frame path; EnhanceContrast
// keeps no state.
#pragma once

#include <cstdint>

namespace ruvedor {

class ViEGammaCorrection {
public:
    // `frame` holds width × height luma bytes followed by the two chroma
    // planes (width × height ÷ 2 bytes).
    void Apply(uint8_t* frame, uint32_t width, uint32_t height);

    // The gamma for a smoothed mean luma; 0 inside 90..160, where the
    // picture is left alone.
    static double GammaFor(double smoothed_mean);

private:
    bool initialized_ = false;
    double dark_gamma_ = 5.0;
    double smoothed_mean_ = 0;
    double table_mean_ = -100;
    uint8_t table_[256] = {};
    int frames_since_table_ = 100;
};

// Stretches the luma histogram of the first width × height bytes.
void EnhanceContrast(uint8_t* frame, uint32_t width, uint32_t height);

} // namespace ruvedor
