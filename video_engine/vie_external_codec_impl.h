// The engine's ViEExternalCodec sub-interface: a channel's encoder codec or
// an added decoder taken from the media framework's codec registry by name.
// A coder created here belongs to the coding module it is registered with,
// which deletes it when it is deregistered, replaced or the channel goes.
#pragma once

#include "video_engine/include/vie_external_codec.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEExternalCodecImpl : public ViEInterfaceImpl<ViEExternalCodec> {
public:
    int RegisterExternalSendCodec(int video_channel, unsigned char payload_type, const char* name) override;
    int DeRegisterExternalSendCodec(int video_channel, unsigned char payload_type) override;
    int RegisterExternalReceiveCodec(int video_channel, unsigned int payload_type, const char* name,
                                     bool decoder_render = false, int render_delay = 0) override;
    int DeRegisterExternalReceiveCodec(int video_channel, unsigned char payload_type) override;

protected:
    explicit ViEExternalCodecImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEExternalCodecImpl", {"ViEExternalCodec::Release()", "ViEExternalCodec release too many times", "ViEExternalCodec reference count: %d", true})
    {
    }

private:
    // A registry class name (the given name, '.', a suffix) and its
    // payload name (the part of the name after its last '.').
    struct ExternalClassName {
        char class_name[1024] = {};
        char payload_name[32] = {};
    };
    // Whether the name fits both and the registry has the class; each
    // refusal sets 21100 and is traced.
    bool FindClass(int video_channel, const char* function, const char* name, const char* suffix,
                   ExternalClassName& out) const;
    // Set 21100 with the trace of a missing class or channel; -1.
    int NoClass(int video_channel, const char* function, const char* class_name) const;
    int NoChannel(int video_channel, const char* function) const;
    // The encoder or channel refused: 21107, -1.
    int Refused() const;
};

} // namespace ruvedor
