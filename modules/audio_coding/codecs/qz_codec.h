// Result codes of the qz speech-codec interfaces (AMR-NB, G.729AB).
#pragma once

#include <cstdint>

namespace ruvedor {

enum : uint32_t {
    kQzFail = 0x80000001u,    // initialisation and decoder failures
    kQzBadArg = 0x80000002u   // encoder-process argument errors
};

} // namespace ruvedor
