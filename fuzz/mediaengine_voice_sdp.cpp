// Arbitrary session descriptions into a voice channel's SDP reader, and the
// same bytes as the reference of its receive description. The first byte
// picks the channel's transport (external or its own sockets).
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "fuzz/media_fuzz_parts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace ruvedor;
using wexo::fuzz::NullTransport;

namespace {

// A channel ready to read descriptions. Unlike a playing channel it is never told to receive or
// play out; without the external transport it is left on its own sockets.
struct Rig {
    explicit Rig(bool external)
        : stats(0), thread(ProcessThread::CreateProcessThread()), crit(CriticalSectionWrapper::CreateCriticalSection())
    {
        voe::Channel::CreateChannel(channel, 1, 0);
        channel->SetEngineInformation(stats, nullptr, nullptr, nullptr, *thread, nullptr, nullptr, crit);
        channel->Init();
        if (external)
            channel->RegisterExternalTransport(transport);
        // Registers each codec the coding module lists for receiving, with the module's own
        // default settings.
        for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
            CodecInst codec;
            AudioCodingModule::Codec(static_cast<uint8_t>(i), codec);
            channel->GetAudioCodingModule()->RegisterReceiveCodec(codec);
        }
    }
    voe::Statistics stats;
    ProcessThread* thread;
    CriticalSectionWrapper* crit;
    NullTransport transport;
    voe::Channel* channel = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both rigs are built on the first call and kept, so a description is read by a channel that
    // has already seen earlier ones.
    static Rig* internal = new Rig(false);
    static Rig* external = new Rig(true);
    static std::vector<char> buffer(kVoEMaxReceiveDescriptionLength + 1);
    if (size < 1)
        return 0;
    Rig* rig = (data[0] & 1) ? external : internal;
    // The copy adds the ending zero that the C string calls need. A zero byte inside the input
    // ends the description early.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    rig->channel->SetSendDescription(text.c_str());
    // GetReceiveDescription is given no buffer size, so the buffer's length rests on the engine's
    // constant alone.
    if (data[0] & 2)
        rig->channel->GetReceiveDescription(buffer.data(), text.c_str());
    return 0;
}
