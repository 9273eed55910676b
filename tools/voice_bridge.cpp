// wexo-voice-bridge: joins two voice peers through a third engine. Each leg
// is a channel with its own UDP sockets (RTCP on the port after RTP); the
// engine's play thread decodes what one leg receives and sends it on the
// other, 10 ms at a time at 8 kHz, both ways. Telephone events received on
// one leg are sent again on the other when --dtmf gives both legs' event
// payload types. No audio device is started.
//
//   wexo-voice-bridge --leg1 LOCAL,REMOTE --leg2 LOCAL,REMOTE [--codec NAME]
//                     [--dtmf PT1,PT2] [--seconds N]
//
// LOCAL and REMOTE are IPv4 IP:PORT. At the end each leg's packet counts
// are printed, one line a leg: "leg1 sent=S received=R".
#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"

using namespace ruvedor;

namespace {

const char kTool[] = "wexo-voice-bridge";

int usage(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    std::fprintf(stderr,
                 "usage: %s --leg1 LOCAL,REMOTE --leg2 LOCAL,REMOTE [--codec NAME] [--dtmf PT1,PT2] [--seconds N]\n",
                 kTool);
    return 2;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    return 1;
}

bool parseInt(const std::string& s, int lo, int hi, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

struct Endpoint {
    std::string ip;
    int port = 0;
};

// IPv4 "IP:PORT" with a port that leaves room for RTCP above it.
bool parseEndpoint(const std::string& s, Endpoint& e)
{
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    e.ip = s.substr(0, colon);
    in_addr a;
    return inet_pton(AF_INET, e.ip.c_str(), &a) == 1 && parseInt(s.substr(colon + 1), 1, 65534, e.port);
}

struct Leg {
    Endpoint local, remote;
    int channel = -1;
};

bool parseLeg(const std::string& s, Leg& leg)
{
    const size_t comma = s.find(',');
    return comma != std::string::npos && parseEndpoint(s.substr(0, comma), leg.local) &&
           parseEndpoint(s.substr(comma + 1), leg.remote);
}

volatile std::sig_atomic_t stopped = 0;

} // namespace

int main(int argc, char** argv)
{
    Leg legs[2];
    bool have[2] = {false, false};
    std::string codecName = "PCMU";
    int dtmf[2] = {0, 0};
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a != "--leg1" && a != "--leg2" && a != "--codec" && a != "--dtmf" && a != "--seconds")
            return usage("unknown option " + a);
        if (i + 1 >= argc)
            return usage(a + " without its value");
        const std::string v = argv[++i];
        if (a == "--leg1" || a == "--leg2") {
            const int k = a == "--leg1" ? 0 : 1;
            if (!parseLeg(v, legs[k]))
                return usage(a + ": LOCAL,REMOTE as IPv4 IP:PORT,IP:PORT (ports 1..65534)");
            have[k] = true;
        } else if (a == "--codec") {
            codecName = v;
        } else if (a == "--dtmf") {
            const size_t comma = v.find(',');
            if (comma == std::string::npos || !parseInt(v.substr(0, comma), 1, 127, dtmf[0]) ||
                !parseInt(v.substr(comma + 1), 1, 127, dtmf[1]))
                return usage("--dtmf: two payload types 1..127, PT1,PT2");
        } else if (!parseInt(v, 1, 86400, seconds)) {
            return usage("--seconds: 1..86400");
        }
    }
    if (!have[0] || !have[1])
        return usage("--leg1 and --leg2 are needed");
    CodecInst codec;
    if (AudioCodingModule::Codec(codecName.c_str(), codec, -1) != 0)
        return usage("unknown codec " + codecName);

    std::signal(SIGINT, [](int) { stopped = 1; });
    std::signal(SIGTERM, [](int) { stopped = 1; });
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoECodec* codecs = VoECodec::GetInterface(engine);
    VoERTP_RTCP* rtp = VoERTP_RTCP::GetInterface(engine);
    int rc = 0;
    if (base->Init() != 0) {
        rc = fail("the voice engine did not start (error " + std::to_string(base->LastError()) + ")");
    } else {
        for (int k = 0; k < 2 && rc == 0; ++k) {
            Leg& leg = legs[k];
            leg.channel = base->CreateChannel();
            const std::string name = "leg" + std::to_string(k + 1);
            if (leg.channel < 0)
                rc = fail(name + ": no channel");
            else if (base->SetLocalReceiver(leg.channel, leg.local.port, leg.local.port + 1, leg.local.ip.c_str()) != 0)
                rc = fail(name + ": cannot receive on " + leg.local.ip + ":" + std::to_string(leg.local.port));
            else if (base->SetSendDestination(leg.channel, leg.remote.port, leg.remote.ip.c_str(), -1,
                                              leg.remote.port + 1) != 0)
                rc = fail(name + ": cannot send to " + leg.remote.ip + ":" + std::to_string(leg.remote.port));
            else if (codecs->SetSendCodec(leg.channel, codec) != 0)
                rc = fail(name + ": codec " + codecName + " refused");
        }
        if (rc == 0 && base->ConnectChannel(legs[0].channel, legs[1].channel, dtmf[0], dtmf[1]) != 0)
            rc = fail("cannot connect the legs (error " + std::to_string(base->LastError()) + ")");
        if (rc == 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!stopped && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int k = 0; k < 2; ++k) {
                unsigned int bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
                rtp->GetTotalDataCounters(legs[k].channel, bytesSent, packetsSent, bytesReceived, packetsReceived);
                std::printf("leg%d sent=%u received=%u\n", k + 1, packetsSent, packetsReceived);
            }
            base->DisconnectChannel(legs[0].channel, legs[1].channel);
        }
        base->Terminate();
    }
    rtp->Release();
    codecs->Release();
    base->Release();
    VoiceEngine::Delete(engine);
    return rc;
}
