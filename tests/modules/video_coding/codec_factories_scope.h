// Installs a codec factory table for one scope and puts back the one it
// found: the table is process-wide, and the video engine installs the real
// one only once per process.
#pragma once

#include "modules/video_coding/main/source/codec_database.h"

namespace wexo::test {

class CodecFactoriesScope {
public:
    explicit CodecFactoriesScope(const ruvedor::VCMCodecFactories* table) : saved_(ruvedor::VCMGetCodecFactories())
    {
        ruvedor::VCMSetCodecFactories(table);
    }
    ~CodecFactoriesScope() { ruvedor::VCMSetCodecFactories(&saved_); }
    CodecFactoriesScope(const CodecFactoriesScope&) = delete;
    CodecFactoriesScope& operator=(const CodecFactoriesScope&) = delete;

private:
    ruvedor::VCMCodecFactories saved_;
};

} // namespace wexo::test
