// Received audio packets through the stream manager (over the engine
// double): the RTP hand-off filter and the four scored slots, with the rules
// they keep checked after every packet.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "client/media/stream_manager.h"
#include "tests/support/mme_double/mme_double.h"

namespace {

// Hand-off calls made for the current packet; zeroed before each one so the result can be checked
// against it.
int g_handed = 0;

// Stands in for the RTP consumer: traps on anything but audio of at least 12 bytes, the fixed RTP
// header, and returns the full length, which onAudioReceived must pass back.
int handoff(void *, bool audio, const void *, int length)
{
    if (!audio || length < 12)
        __builtin_trap();
    ++g_handed;
    return length;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::test::MmeDouble::instance().install();
    wexo::test::MmeDouble::instance().setLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    wexo::test::MmeDouble::instance().reset();
    wexo::test::MmeDouble::instance().setLogging(false);
    plon::MediaProfile profile;
    int user = 0;
    const bool handOff = (data[0] & 1) != 0;
    auto m = std::make_unique<tvmc::StreamManager>();
    m->init(&profile, &user, nullptr, nullptr, nullptr, handOff ? handoff : nullptr);
    const char *actors[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    size_t at = 1;
    // Each record is an actor byte (low three bits), a length byte and the payload. A length past
    // the end is cut: 200 with 50 bytes left gives a 50-byte packet.
    while (at + 2 <= size) {
        const int actor = data[at] & 7;
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        g_handed = 0;
        const int r = m->onAudioReceived(actors[actor], data + at, static_cast<int>(length));
        if (handOff && r != (g_handed ? static_cast<int>(length) : 0))
            __builtin_trap();
        at += length;
        int channels = 0;
        for (auto &s : m->slots()) {
            if (s.score < 0 || s.score > 3002)
                __builtin_trap();
            channels += s.channel != 0;
        }
        // The engine double's open voice channels must equal the slots holding one, so a channel
        // left open after its slot let go shows up here. With a hand-off, no channel may be open.
        if (wexo::test::MmeDouble::instance().openVoiceChannels() != channels || (handOff && channels != 0))
            __builtin_trap();
    }
    m->fin();
    return 0;
}
