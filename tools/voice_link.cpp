// Two voice engines talking over real UDP sockets on 127.0.0.1: each engine
// has one channel that sends the input file and receives the other's. Every
// 10 ms the tool feeds the next frame to both channels' send paths and takes
// one 10 ms playout frame from each; engine B's playout is written out. The
// sender's limiter can lose, delay and jitter packets, and an XOR hook can
// protect both directions. At the end both channels' RTCP statistics and B's
// jitter-buffer figures are printed.
//
//   wexo-voice-link --codec NAME [--loss P] [--jitter MS] [--delay MS] [--xor KEY]
//                   [--buffer MS] [--port N] in.wav out.wav
//
// --buffer sets the jitter buffer's least delay at both receivers.
//
// NAME is a codec of the coding module's list (PCMU, PCMA, G722, AMR-WB,
// opus, L16, ...). The mixers are not used: no audio device is started.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "tools/wav_io.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/interface/voe_encryption.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

using namespace ruvedor;

namespace {

const char kTool[] = "wexo-voice-link";

int usage(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    std::fprintf(stderr,
                 "usage: %s --codec NAME [--loss P] [--jitter MS] [--delay MS] [--xor KEY] [--buffer MS] [--port N] "
                 "in.wav out.wav\n",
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

// Both directions with the same key, cycled over the packet.
class XorHook : public Encryption {
public:
    explicit XorHook(std::string key) : _key(std::move(key)) {}
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen) override { run(in, out, n, outLen); }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(in, out, n, outLen);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in, out, n, outLen);
    }

private:
    void run(const unsigned char* in, unsigned char* out, int n, int* outLen)
    {
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(in[i] ^ static_cast<unsigned char>(_key[i % _key.size()]));
        *outLen = n;
    }
    std::string _key;
};

// Where the automatic choice of ports starts, in steps of four (two RTP/RTCP
// pairs) below the kernel's ephemeral range, spread by process id.
constexpr int kFirstPort = 20000, kLastPort = 32767;
int firstBase()
{
    return kFirstPort + static_cast<int>(getpid() % 2000) * 4;
}
int nextBase(int base)
{
    base += 4;
    return base + 3 > kLastPort ? kFirstPort : base;
}

struct Side {
    const char* name;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoECodec* codec = nullptr;
    VoENetwork* network = nullptr;
    VoEEncryption* encryption = nullptr;
    int id = -1;
    voe::ScopedChannel* scope = nullptr;
    voe::Channel* ch = nullptr;
    RtpRtcp* rtp = nullptr;

    bool open(std::string& why)
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        codec = VoECodec::GetInterface(engine);
        network = VoENetwork::GetInterface(engine);
        encryption = VoEEncryption::GetInterface(engine);
        if (base->Init() != 0 || (id = base->CreateChannel()) < 0) {
            why = std::string("engine ") + name + ": error " + std::to_string(base->LastError());
            return false;
        }
        scope = new voe::ScopedChannel(static_cast<VoiceEngineImpl*>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
        ch->GetRtpRtcp(rtp);
        return ch && rtp;
    }
    std::string error() { return std::string("engine ") + name + ": error " + std::to_string(base->LastError()); }
    void close()
    {
        if (ch) {
            ch->StopSend();
            ch->StopPlayout();
            base->StopReceive(id);
            ch->DeRegisterExternalEncryption();
        }
        delete scope;
        scope = nullptr;
        ch = nullptr;
        if (base) {
            base->DeleteChannel(id);
            base->Terminate();
        }
        if (encryption)
            encryption->Release();
        if (network)
            network->Release();
        if (codec)
            codec->Release();
        if (base)
            base->Release();
        if (engine)
            VoiceEngine::Delete(engine);
    }
};

void printReceiveStats(const Side& rx, const Side& tx)
{
    uint8_t fraction = 0;
    uint32_t cumulative = 0, ratio = 0, extMax = 0, jitter = 0;
    rx.rtp->StatisticsRTP(&fraction, &cumulative, &ratio, &extMax, &jitter);
    uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    tx.rtp->DataCountersRTP(&bytesSent, &packetsSent, nullptr, nullptr);
    rx.rtp->DataCountersRTP(nullptr, nullptr, &bytesReceived, &packetsReceived);
    std::printf("%s->%s: %u packets sent, %u received; receiver: fraction lost %u/255 cumulative %u "
                "extended max %u jitter %u\n",
                tx.name, rx.name, packetsSent, packetsReceived, fraction, cumulative, extMax, jitter);
    std::vector<RTCPReportBlock> blocks;
    uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
    tx.rtp->RTT(tx.rtp->RemoteSSRC(), &rtt, &avg, &mn, &mx);
    if (tx.rtp->RemoteRTCPStat(&blocks) == 0 && !blocks.empty()) {
        const RTCPReportBlock& b = blocks.front();
        std::printf("%s's report at %s: fraction lost %u/255 cumulative %u extended max %u jitter %u rtt %u ms\n",
                    rx.name, tx.name, b.fractionLost, b.cumulativeLost, b.extendedHighSeqNum, b.jitter, rtt);
    } else {
        std::printf("%s's report at %s: none\n", rx.name, tx.name);
    }
}

uint32_t sentPackets(const Side& s)
{
    uint32_t bytes = 0, packets = 0;
    s.rtp->DataCountersRTP(&bytes, &packets, nullptr, nullptr);
    return packets;
}

uint32_t receivedPackets(const Side& s)
{
    uint32_t bytes = 0, packets = 0;
    s.rtp->DataCountersRTP(nullptr, nullptr, &bytes, &packets);
    return packets;
}

// Until each side has received what the other sent. The bound only guards
// against a lost datagram: a socket thread starved on a loaded machine can
// take far longer than one frame, and giving up early would play a gap.
void waitForArrivals(const Side& a, const Side& b)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((receivedPackets(b) < sentPackets(a) || receivedPackets(a) < sentPackets(b)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

int main(int argc, char** argv)
{
    std::string codecName, key, inPath, outPath;
    int loss = 0, jitter = 0, delay = 0, port = 0, buffer = 0;
    bool haveKey = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            files.push_back(a);
            continue;
        }
        if (a != "--codec" && a != "--loss" && a != "--jitter" && a != "--delay" && a != "--xor" && a != "--port" &&
            a != "--buffer")
            return usage("unknown option " + a);
        if (i + 1 >= argc)
            return usage(a + " without its value");
        const std::string v = argv[++i];
        if (a == "--codec")
            codecName = v;
        else if (a == "--xor") {
            if (v.empty())
                return usage("--xor: a key of 1 or more bytes");
            key = v;
            haveKey = true;
        } else if (a == "--loss" && !parseInt(v, 0, 100, loss))
            return usage("--loss: a percentage 0..100");
        else if (a == "--jitter" && !parseInt(v, 0, 1000, jitter))
            return usage("--jitter: milliseconds 0..1000");
        else if (a == "--delay" && !parseInt(v, 0, 10000, delay))
            return usage("--delay: milliseconds 0..10000");
        else if (a == "--buffer" && !parseInt(v, 0, 1000, buffer))
            return usage("--buffer: milliseconds 0..1000");
        else if (a == "--port" && !parseInt(v, 1024, 32764, port))
            return usage("--port: 1024..32764");
    }
    if (codecName.empty())
        return usage("--codec is needed");
    if (files.size() != 2)
        return usage("an input and an output WAV file are needed");
    inPath = files[0];
    outPath = files[1];

    CodecInst codec;
    std::memset(&codec, 0, sizeof codec);
    bool found = false;
    for (int i = 0; i < AudioCodingModule::NumberOfCodecs() && !found; ++i) {
        if (AudioCodingModule::Codec(static_cast<uint8_t>(i), codec) == 0 &&
            strcasecmp(codec.plname, codecName.c_str()) == 0)
            found = true;
    }
    if (!found || strcasecmp(codecName.c_str(), "CN") == 0 || strcasecmp(codecName.c_str(), "red") == 0 ||
        strcasecmp(codecName.c_str(), "telephone-event") == 0)
        return usage("unknown codec " + codecName);

    wexo::tools::Wav in;
    std::string error;
    if (!wexo::tools::readWav(inPath, in, error))
        return fail(error);
    if (in.channels != 1)
        return fail(inPath + ": a mono file is needed");
    if (in.rate != 8000 && in.rate != 16000 && in.rate != 32000 && in.rate != 48000)
        return fail(inPath + ": the rate must be 8000, 16000, 32000 or 48000 Hz");
    // Refuse an unwritable output before the call, not after it.
    {
        wexo::tools::Wav probe;
        probe.rate = in.rate;
        probe.channels = 1;
        if (!wexo::tools::writeWav(outPath, probe, error))
            return fail(error);
    }

    Side a{"A"}, b{"B"};
    XorHook hookA(key), hookB(key);
    auto finish = [&](int rc) {
        a.close();
        b.close();
        return rc;
    };
    if (!a.open(error) || !b.open(error))
        return finish(fail(error));

    // A listens on ports, B on ports + 2; each sends to the other. The
    // sockets are bound as the ports are chosen, so a port another process
    // holds only moves the choice on (a probe closed before the bind would
    // leave the port free for anyone in between).
    Side* sides[2] = {&a, &b};
    int ports = port ? port : firstBase();
    for (int tries = 0;; ++tries) {
        int k = 0;
        while (k < 2 && sides[k]->base->SetLocalReceiver(sides[k]->id, ports + 2 * k, ports + 2 * k + 1,
                                                          "127.0.0.1") == 0)
            ++k;
        if (k == 2)
            break;
        Side& s = *sides[k];
        if (port || s.base->LastError() != 23230 || tries == 64)
            return finish(fail(s.error() + " on ports " + std::to_string(ports + 2 * k) + ".." +
                               std::to_string(ports + 2 * k + 1)));
        ports = nextBase(ports);
    }
    for (int k = 0; k < 2; ++k) {
        Side& s = *sides[k];
        const int remote = ports + 2 * (1 - k);
        if (s.base->SetSendDestination(s.id, remote, "127.0.0.1", -1, remote + 1) != 0)
            return finish(fail(s.error() + " sending to ports " + std::to_string(remote) + ".." +
                               std::to_string(remote + 1)));
        if (s.codec->SetSendCodec(s.id, codec) != 0)
            return finish(fail(s.error() + " setting the send codec " + codecName));
        if ((loss || jitter || delay) && s.network->SetLimit(s.id, delay, jitter, loss, 0, 0, 0, 0) != 0)
            return finish(fail(s.error() + " setting the limiter"));
        int least = 0, packets = 0;
        if (buffer && (s.base->GetJitterBuffer(s.id, least, packets) != 0 ||
                       s.base->SetJitterBuffer(s.id, buffer, packets) != 0))
            return finish(fail(s.error() + " setting the jitter buffer"));
        if (haveKey && s.encryption->RegisterExternalEncryption(s.id, k == 0 ? hookA : hookB) != 0)
            return finish(fail(s.error() + " setting the XOR hook"));
        // The far-end gain control would lift the decoded speech; the link
        // hands on what the decoder gives.
        if (AudioProcessing* rx = s.ch->RxAudioProcessing())
            rx->gain_control()->Enable(false);
        if (s.base->StartReceive(s.id) != 0 || s.ch->StartPlayout() != 0 || s.ch->StartSend() != 0)
            return finish(fail(s.error() + " starting"));
    }
    std::printf("codec: %s payload type %d, %d Hz, %d samples per packet, %d bit/s\n", codec.plname, codec.pltype,
                codec.plfreq, codec.pacsize, codec.rate);
    std::printf("ports: A %d/%d, B %d/%d\n", ports, ports + 1, ports + 2, ports + 3);
    std::fflush(stdout);

    // Every 10 ms on the monotonic clock: one frame into each send path,
    // one playout frame out of each channel.
    const int perFrame = in.rate / 100;
    const size_t frames = (in.samples.size() + perFrame - 1) / perFrame;
    wexo::tools::Wav out;
    out.rate = in.rate;
    out.channels = 1;
    out.samples.reserve(frames * perFrame);
    AudioFrame send, playA, playB;
    double expandSum = 0, expandPeak = 0, preemptiveSum = 0, accelerateSum = 0;
    int statSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * f));
        send.id_ = a.id;
        send.sample_rate_hz_ = in.rate;
        send.num_channels_ = 1;
        send.samples_per_channel_ = static_cast<size_t>(perFrame);
        send.speech_type_ = AudioFrame::kNormalSpeech;
        send.vad_activity_ = AudioFrame::kVadUnknown;
        for (int i = 0; i < perFrame; ++i) {
            const size_t at = f * perFrame + i;
            send.data_[i] = at < in.samples.size() ? in.samples[at] : 0;
        }
        for (Side* s : sides) {
            s->ch->Demultiplex(send);
            if (s->ch->PrepareEncodeAndSend(in.rate) == 0)
                s->ch->EncodeAndSend(false, true);
        }
        // Without a limiter, loopback delivers within microseconds; waiting
        // for it keeps the receivers' arrival pattern that of the sender
        // even when this thread wakes late on a busy machine.
        if (!loss && !jitter && !delay)
            waitForArrivals(a, b);
        playA.sample_rate_hz_ = in.rate;
        a.ch->GetAudioFrame(a.id, playA);
        playB.sample_rate_hz_ = in.rate;
        if (b.ch->GetAudioFrame(b.id, playB) == 0 && playB.num_channels_ >= 1 &&
            static_cast<int>(playB.samples_per_channel_) == perFrame) {
            for (int i = 0; i < perFrame; ++i)
                out.samples.push_back(playB.data_[i * playB.num_channels_]);
        } else {
            out.samples.insert(out.samples.end(), static_cast<size_t>(perFrame), 0);
        }
        if (f % 100 == 99) {
            ACMNetworkStatistics st{};
            if (b.ch->GetAudioCodingModule()->NetworkStatistics(st) == 0) {
                const double expand = st.currentExpandRate * 100.0 / 16384;
                expandSum += expand;
                expandPeak = std::max(expandPeak, expand);
                preemptiveSum += st.currentPreemptiveRate * 100.0 / 16384;
                accelerateSum += st.currentAccelerateRate * 100.0 / 16384;
                ++statSeconds;
                std::printf("%3zu s: B buffer %u ms (preferred %u), expand %.1f %%, loss %.1f %%\n", (f + 1) / 100,
                            st.currentBufferSize, st.preferredBufferSize, expand,
                            st.currentPacketLossRate * 100.0 / 16384);
            }
        }
    }
    out.samples.resize(std::min(out.samples.size(), in.samples.size()));

    // Let the packets still in the limiter land, then a last report each
    // way: the receivers' figures are those of their latest report, and
    // the senders see them once the report has arrived (resent every
    // 300 ms, since the limiter may lose it too).
    std::this_thread::sleep_for(std::chrono::milliseconds(delay + jitter + 60));
    const auto reported = [](const Side& rx, const Side& tx) {
        uint8_t fraction = 0;
        uint32_t cumulative = 0, ratio = 0, extMax = 0, jit = 0;
        std::vector<RTCPReportBlock> blocks;
        return rx.rtp->StatisticsRTP(&fraction, &cumulative, &ratio, &extMax, &jit) == 0 &&
               tx.rtp->RemoteRTCPStat(&blocks) == 0 && !blocks.empty() &&
               blocks.front().extendedHighSeqNum == extMax;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int tries = 0; std::chrono::steady_clock::now() < deadline; ++tries) {
        if (tries % 30 == 0) {
            a.rtp->SendRTCP(kRtcpReport);
            b.rtp->SendRTCP(kRtcpReport);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tries % 30 == 29 && reported(b, a) && reported(a, b))
            break;
    }
    printReceiveStats(b, a);
    printReceiveStats(a, b);
    if (statSeconds)
        std::printf("B jitter buffer: expand %.1f %% average, %.1f %% peak; preemptive %.1f %%, accelerate %.1f %%\n",
                    expandSum / statSeconds, expandPeak, preemptiveSum / statSeconds, accelerateSum / statSeconds);
    std::printf("output: %zu samples at %d Hz\n", out.samples.size(), out.rate);

    if (!wexo::tools::writeWav(outPath, out, error))
        return finish(fail(error));
    return finish(0);
}
