// Installs a codec class lookup or register for one scope and puts back the
// one it found: the media framework installs its own as the process starts.
#pragma once

#include "modules/interface/codec_class_lookup.h"

namespace wexo::test {

class CodecLookupScope {
public:
    explicit CodecLookupScope(ruvedor::RuveDorCodecClassLookupFn fn) : saved_(ruvedor::RuveDor_SetCodecClassLookup(fn)) {}
    ~CodecLookupScope() { ruvedor::RuveDor_SetCodecClassLookup(saved_); }
    CodecLookupScope(const CodecLookupScope&) = delete;
    CodecLookupScope& operator=(const CodecLookupScope&) = delete;

private:
    ruvedor::RuveDorCodecClassLookupFn saved_;
};

class CodecRegisterScope {
public:
    explicit CodecRegisterScope(ruvedor::RuveDorCodecClassRegisterFn fn)
        : saved_(ruvedor::RuveDor_SetCodecClassRegister(fn))
    {
    }
    ~CodecRegisterScope() { ruvedor::RuveDor_SetCodecClassRegister(saved_); }
    CodecRegisterScope(const CodecRegisterScope&) = delete;
    CodecRegisterScope& operator=(const CodecRegisterScope&) = delete;

private:
    ruvedor::RuveDorCodecClassRegisterFn saved_;
};

} // namespace wexo::test
