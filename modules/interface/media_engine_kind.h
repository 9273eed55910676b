// The common first base of the voice and the video engine handle: a kind tag
// so that the name-based factory, which only sees untyped pointers, can tell
// a voice engine from a video engine before it casts.
//
// Threads: the tag is fixed at construction and read without a lock.
#pragma once

#include <cstdint>

namespace ruvedor {

enum class MediaEngineKind : uint32_t {
    kVoice = 0x566f4543, // "VoEC"
    kVideo = 0x56694543, // "ViEC"
};

class MediaEngineHandle {
public:
    MediaEngineKind engine_kind() const { return engine_kind_; }

protected:
    explicit MediaEngineHandle(MediaEngineKind kind) : engine_kind_(kind) {}
    virtual ~MediaEngineHandle() {}

private:
    const MediaEngineKind engine_kind_;
};

} // namespace ruvedor
