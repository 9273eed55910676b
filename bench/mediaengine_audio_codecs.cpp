// Adapter overhead against each codec library called directly, per 20 ms of
// speech-like input (encode and decode), and the audio coding module's send
// (Add10MsData + Process) and playout (PlayoutData10Ms) paths per 10 ms and
// codec, with the share of real time in the counter "rt_pct".
#include <benchmark/benchmark.h>

#include <opus/opus.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/amr/amr_interface.h"
#include "modules/audio_coding/codecs/amrwb/amrwb_interface.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/g729/g729_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "platform/fdkaac/aacdecoder_lib.h"
#include "bench/paired_legs.h"

using namespace ruvedor;

namespace {

// Tones at 220 and 1330 Hz plus a repeatable noise of -200 to 200, which keeps the codecs from
// seeing a pure tone. The peak is at most 6000 + 3000 + 200 = 9200, so nothing clips. i * 7919
// fits an int up to about 271000 samples; the longest request here is 32000.
std::vector<int16_t> Signal(int fs, int n)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * i / fs) +
                                                         3000 * std::sin(2 * M_PI * 1330 * i / fs) + (i * 7919 % 401) - 200);
    return s;
}

void RealTime(benchmark::State& state, double msPerIteration)
{
    // Seconds per iteration divided by the audio it covers, in percent.
    state.counters["rt_pct"] = benchmark::Counter(msPerIteration * 1e-3 / 100.0,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Opus ----
void BM_OpusLibrary(benchmark::State& state)
{
    int err;
    OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    OpusDecoder* d = opus_decoder_create(16000, 1, &err);
    // The adapter benchmark sets the same 20000 bit/s; a different rate would change the coding
    // work and spoil the comparison.
    opus_encoder_ctl(e, OPUS_SET_BITRATE(20000));
    const auto s = Signal(16000, 320);
    uint8_t pkt[1500];
    // Room for 120 ms at 16 kHz, the longest Opus packet.
    int16_t out[1920];
    for (auto _ : state) {
        // The same 20 ms are coded over and over while encoder and decoder keep their state, so
        // past the first rounds the cost is that of a running stream.
        const int n = opus_encode(e, s.data(), 320, pkt, sizeof pkt);
        benchmark::DoNotOptimize(opus_decode(d, pkt, n, out, 1920, 0));
    }
    opus_encoder_destroy(e);
    opus_decoder_destroy(d);
}
void BM_OpusAdapter(benchmark::State& state)
{
    RuveDorOpusEncInst* e;
    RuveDorOpusDecInst* d;
    RuveDorOpus_EncoderCreate(&e, 1);
    RuveDorOpus_SetBitRate(e, 20000);
    RuveDorOpus_DecoderCreate(&d, 1);
    const auto s = Signal(16000, 320);
    uint8_t pkt[1500];
    int16_t out[1920], type;
    for (auto _ : state) {
        // 1500 is the room in pkt; the returned length goes straight to the decoder.
        const int16_t n = RuveDorOpus_Encode(e, s.data(), 320, 1500, pkt);
        benchmark::DoNotOptimize(RuveDorOpus_Decode(d, pkt, n, out, &type));
    }
    RuveDorOpus_EncoderFree(e);
    RuveDorOpus_DecoderFree(d);
}

// ---- AMR-NB (octet-aligned payload of one 20 ms frame) ----
void BM_AmrNbLibrary(benchmark::State& state)
{
    // 0 turns discontinuous transmission off, so each frame is coded as speech. The adapter's
    // EncoderInit gets the same 0.
    void* e = Encoder_Interface_init(0);
    void* d = Decoder_Interface_init();
    const auto s = Signal(8000, 160);
    uint8_t frame[64];
    int16_t out[160];
    for (auto _ : state) {
        // MR122 is the 12.2 kbit/s mode, number 7 in the adapter's call. No length is passed on
        // because the frame's first byte tells the decoder its mode.
        Encoder_Interface_Encode(e, MR122, s.data(), frame, 0);
        Decoder_Interface_Decode(d, frame, out, 0);
        benchmark::DoNotOptimize(out[0]);
    }
    Encoder_Interface_exit(e);
    Decoder_Interface_exit(d);
}
void BM_AmrNbAdapter(benchmark::State& state)
{
    RuveDorAmrEncInst* e;
    RuveDorAmrDecInst* d;
    RuveDorAmr_CreateEnc(&e);
    RuveDorAmr_EncoderInit(e, 0);
    RuveDorAmr_CreateDec(&d);
    const auto s = Signal(8000, 160);
    uint8_t pkt[1404];
    int16_t out[5760], type;
    for (auto _ : state) {
        // Encodes and decodes the same 160 samples as the library run; what it costs beyond that
        // is the payload handling of the adapter.
        const int16_t n = RuveDorAmr_Encode(e, s.data(), 160, pkt, 7);
        benchmark::DoNotOptimize(RuveDorAmr_Decode(d, pkt, n, out, &type));
    }
    RuveDorAmr_FreeEnc(e);
    RuveDorAmr_FreeDec(d);
}

// ---- AMR-WB ----
void BM_AmrWbLibrary(benchmark::State& state)
{
    void* e = E_IF_init();
    void* d = D_IF_init();
    const auto s = Signal(16000, 320);
    uint8_t frame[64];
    int16_t out[320];
    for (auto _ : state) {
        // Mode 8 is the highest AMR-WB rate, 23.85 kbit/s; the adapter benchmark passes the same
        // number.
        E_IF_encode(e, 8, s.data(), frame, 0);
        D_IF_decode(d, frame, out, 0);
        benchmark::DoNotOptimize(out[0]);
    }
    E_IF_exit(e);
    D_IF_exit(d);
}
void BM_AmrWbAdapter(benchmark::State& state)
{
    RuveDorAmrWbEncInst* e;
    RuveDorAmrWbDecInst* d;
    RuveDorAmrWb_CreateEnc(&e);
    RuveDorAmrWb_EncoderInit(e, 0);
    RuveDorAmrWb_CreateDec(&d);
    const auto s = Signal(16000, 320);
    uint8_t pkt[1404];
    int16_t out[5760], type;
    for (auto _ : state) {
        // One 20 ms frame of 320 samples, as in the library run.
        const int16_t n = RuveDorAmrWb_Encode(e, s.data(), 320, pkt, 8);
        benchmark::DoNotOptimize(RuveDorAmrWb_Decode(d, pkt, n, out, &type));
    }
    RuveDorAmrWb_FreeEnc(e);
    RuveDorAmrWb_FreeDec(d);
}

// ---- G.729 (two 10 ms frames) ----
void BM_G729Library(benchmark::State& state)
{
    // 0 leaves voice activity detection off, so both frames are fully coded.
    auto* e = initBcg729EncoderChannel(0);
    auto* d = initBcg729DecoderChannel();
    const auto s = Signal(8000, 160);
    uint8_t bits[10];
    uint8_t len;
    int16_t out[80];
    for (auto _ : state) {
        // The library codes 80 samples per call, so two rounds make up the 20 ms that the adapter
        // takes in one call of 160.
        for (int k = 0; k < 2; ++k) {
            bcg729Encoder(e, s.data() + 80 * k, bits, &len);
            // The three zeros mark the frame as received, not a silence description, and not RFC
            // 3389 comfort noise.
            bcg729Decoder(d, bits, len, 0, 0, 0, out);
        }
        benchmark::DoNotOptimize(out[0]);
    }
    closeBcg729EncoderChannel(e);
    closeBcg729DecoderChannel(d);
}
void BM_G729Adapter(benchmark::State& state)
{
    RuveDorG729ABEncInst* e;
    RuveDorG729ABDecInst* d;
    RuveDorG729AB_CreateEncoder(&e);
    RuveDorG729AB_EncoderInit(e, 0);
    RuveDorG729AB_CreateDecoder(&d);
    const auto s = Signal(8000, 160);
    uint8_t pkt[40];
    int16_t out[5760], type;
    for (auto _ : state) {
        // Both 10 ms frames go into one payload, which the decoder splits again by its length.
        const int16_t n = RuveDorG729AB_Encode(e, s.data(), 160, pkt);
        benchmark::DoNotOptimize(RuveDorG729AB_Decode(d, pkt, n, out, &type));
    }
    RuveDorG729AB_FreeEncoder(e);
    RuveDorG729AB_FreeDecoder(d);
}

// ---- G.722 ----
void BM_G722Library(benchmark::State& state)
{
    // A null state makes the library allocate one, which g722_encode_free and g722_decode_free
    // release.
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
    const auto s = Signal(16000, 320);
    uint8_t code[160];
    int16_t out[320];
    for (auto _ : state) {
        // At 64 kbit/s two samples become one byte, so 320 samples fill the 160 bytes of code
        // exactly.
        const int n = g722_encode(e, code, s.data(), 320);
        benchmark::DoNotOptimize(g722_decode(d, out, code, n));
    }
    g722_encode_free(e);
    g722_decode_free(d);
}
void BM_G722Adapter(benchmark::State& state)
{
    RuveDorG722EncInst* e;
    RuveDorG722DecInst* d;
    RuveDorG722_CreateEncoder(&e);
    // Creating and initialising are separate steps for both directions here; the first frame comes
    // after both.
    RuveDorG722_EncoderInit(e);
    RuveDorG722_CreateDecoder(&d);
    RuveDorG722_DecoderInit(d);
    const auto s = Signal(16000, 320);
    uint8_t code[160];
    int16_t out[320], type;
    for (auto _ : state) {
        const int16_t n = RuveDorG722_Encode(e, s.data(), 320, code);
        benchmark::DoNotOptimize(RuveDorG722_Decode(d, code, n, out, &type));
    }
    RuveDorG722_FreeEncoder(e);
    RuveDorG722_FreeDecoder(d);
}

// ---- AAC (one 1024-sample frame at 32 kHz; the library is the fdk-aac call layer) ----
void BM_AacLibrary(benchmark::State& state)
{
    HANDLE_AACENCODER e = nullptr;
    aacEncOpen(&e, 0, 1);
    // Object type 2 is AAC-LC. The transport type 2 further down is ADTS and has to agree with
    // TT_MP4_ADTS, with which the decoder is opened.
    aacEncoder_SetParam(e, AACENC_AOT, 2);
    aacEncoder_SetParam(e, AACENC_SAMPLERATE, 32000);
    aacEncoder_SetParam(e, AACENC_CHANNELMODE, 1);
    aacEncoder_SetParam(e, AACENC_BITRATE, 32000);
    aacEncoder_SetParam(e, AACENC_TRANSMUX, 2);
    // A call without buffers makes fdk-aac apply the parameters set above; it belongs between the
    // last parameter and the first frame.
    aacEncEncode(e, nullptr, nullptr, nullptr, nullptr);
    HANDLE_AACDECODER d = aacDecoder_Open(TT_MP4_ADTS, 1);
    const auto s = Signal(32000, 1024);
    uint8_t pkt[2048];
    int16_t out[2048];
    for (auto _ : state) {
        // The buffer description wants a non-const pointer, though the encoder just reads the
        // input.
        void* inBuf = const_cast<int16_t*>(s.data());
        void* outBuf = pkt;
        // Sizes are in bytes and the element sizes tell the sample width: 1024 samples of 2 bytes
        // are 2048.
        INT inId = IN_AUDIO_DATA, inSize = 2048, inEl = 2, outId = OUT_BITSTREAM_DATA, outSize = 2048, outEl = 1;
        const AACENC_BufDesc in = {1, &inBuf, &inId, &inSize, &inEl};
        const AACENC_BufDesc ob = {1, &outBuf, &outId, &outSize, &outEl};
        const AACENC_InArgs args = {1024, 0};
        AACENC_OutArgs res;
        aacEncEncode(e, &in, &ob, &args, &res);
        // The encoder may take a frame and return no bytes yet, in which case there is nothing to
        // decode in this round.
        if (res.numOutBytes > 0) {
            UCHAR* bufs[1] = {pkt};
            const UINT sizes[1] = {static_cast<UINT>(res.numOutBytes)};
            // On input the number of bytes offered; the decoder lowers it to the number it did not
            // take.
            UINT valid = sizes[0];
            aacDecoder_Fill(d, bufs, sizes, &valid);
            benchmark::DoNotOptimize(aacDecoder_DecodeFrame(d, out, 2048, 0));
        }
    }
    aacEncClose(&e);
    aacDecoder_Close(d);
}
void BM_AacAdapter(benchmark::State& state)
{
    RuveDorAACEncInst* e;
    RuveDorAACDecInst* d;
    RuveDorAAC_CreateEncoder(&e, 1);
    // Rate, bit rate and frame length match the library run: 32000, 32000 and 1024 samples.
    RuveDorAAC_EncoderInit(e, 32000, 32000, 1024, true);
    RuveDorAAC_CreateDecoder(&d, true);
    RuveDorAAC_DecoderInit(d);
    const auto s = Signal(32000, 1024);
    uint8_t pkt[2048];
    int16_t out[2048], type;
    for (auto _ : state) {
        const int16_t n = RuveDorAAC_Encode(e, s.data(), 1024, pkt, sizeof pkt);
        // As in the library run, a round without output skips the decoder.
        if (n > 0) benchmark::DoNotOptimize(RuveDorAAC_Decode(d, pkt, n, out, &type));
    }
    RuveDorAAC_FreeEncoder(e);
    RuveDorAAC_FreeDecoder(d);
}

// ---- the coding module per 10 ms ----
struct Case {
    const char* name;
    int fs;
};
// The benchmarks' argument is an index into this table, so a new entry also needs a larger
// DenseRange(0, 7) at both registrations.
const Case kCases[] = {{"L16", 16000}, {"PCMU", 8000}, {"AMR", 8000},  {"AMR-WB", 16000}, {"G722", 16000},
                       {"G729AB", 8000}, {"opus", 16000}, {"AAC", 32000}};

// The clock given to the coding modules. It moves when BM_AcmPlayout advances it and is not reset
// between runs, so time never goes backwards.
int64_t g_ms = 1000000;
int64_t benchNow() { return g_ms; }

// Stands in for the network: what the sending module emits is delivered to rx within the same
// call, without loss, delay or reordering. Without an rx the packets are dropped, which is how
// BM_AcmSend measures sending alone.
class Pipe : public AudioPacketizationCallback {
public:
    AudioCodingModule* rx = nullptr;
    uint16_t seq = 0;
    int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t size,
                     const RTPFragmentationHeader*) override
    {
        if (!rx || size == 0) return 0;
        RuveDorRTPHeader h;
        // Clears the header fields that are not set below, so the receiver does not read leftover
        // stack bytes.
        std::memset(&h, 0, sizeof h);
        h.payloadType = pt;
        // Wraps from 65535 to 0, as RTP sequence numbers do.
        h.sequenceNumber = seq++;
        h.timestamp = ts;
        h.type.Audio.channel = 1;
        return rx->IncomingPacket(payload, size, h);
    }
};

// The send path of an Opus channel whose peer asked for in-band FEC, at the
// engine's 20 kbit/s, against libopus coding FEC at the same rate with the
// settings the codec class gives it (wideband, SILK, 13 % expected loss):
// a block is one second of audio on a fresh encoder each, so the counters
// tell the FEC share of a call's first second ("fec_share" ours,
// "fec_share_libopus") and the bytes it takes ("bytes_ratio", ours over
// libopus's); "ratio" is the time.
void BM_OpusFecFirstSecondPaired(benchmark::State& state)
{
    wexo::bench::PinnedToOneCpu pin;
    // One second at 16 kHz, the whole input of a block.
    const auto s = Signal(16000, 16000);
    // Hides the outer Pipe inside this function: it counts packets, FEC packets and bytes instead
    // of forwarding them. The totals run on over the blocks.
    struct Pipe : AudioPacketizationCallback {
        size_t packets = 0, fec = 0, bytes = 0;
        int32_t SendData(FrameType, uint8_t, uint32_t, const uint8_t* payload, uint16_t size,
                         const RTPFragmentationHeader*) override
        {
            ++packets;
            fec += RuveDorOpus_PacketHasFec(payload, size);
            bytes += size;
            return 0;
        }
    };
    Pipe ours;
    size_t libPackets = 0, libFec = 0, libBytes = 0;
    // Creates and destroys the module inside the leg, so each block again covers the first second
    // of an encoder: 100 steps of 10 ms.
    auto ourLeg = [&] {
        AudioCodingModule* tx = AudioCodingModule::Create(1, nullptr, nullptr, 0, benchNow);
        CodecInst inst;
        AudioCodingModule::Codec("opus", inst, 16000);
        // Codec fills inst with the module's entry for Opus, so the rate has to be replaced after
        // it and before registering.
        inst.rate = 20000;
        tx->RegisterSendCodec(inst);
        tx->SetOpusInbandFec(true);
        tx->RegisterTransportCallback(&ours);
        AudioFrame f;
        f.sample_rate_hz_ = 16000;
        f.samples_per_channel_ = 160;
        for (int t = 0; t < 100; ++t) {
            // 160 samples of 2 bytes.
            std::memcpy(f.data_, s.data() + 160 * t, 320);
            f.timeStamp_ = static_cast<uint32_t>(160 * t);
            tx->Add10MsData(f);
            tx->Process();
        }
        AudioCodingModule::Destroy(tx);
        return true;
    };
    // Codes the same second straight through libopus as 50 packets of 320 samples, again on a new
    // encoder.
    auto libLeg = [&] {
        int err = 0;
        OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(e, OPUS_SET_BITRATE(20000));
        opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
        opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(13));
        uint8_t pkt[1500];
        for (int t = 0; t < 50; ++t) {
            const int n = opus_encode(e, s.data() + 320 * t, 320, pkt, sizeof pkt);
            // A negative result is an error code; the leg then reports failure, and "encode
            // failed" is the message for it.
            if (n <= 0)
                return false;
            ++libPackets;
            libFec += RuveDorOpus_PacketHasFec(pkt, n);
            libBytes += static_cast<size_t>(n);
        }
        opus_encoder_destroy(e);
        return true;
    };
    // Compares CPU time of the process, not elapsed time; the factor 1e3 turns seconds into the
    // milliseconds of the counter names.
    wexo::bench::runPairedLegs(state, 3, 31, wexo::bench::processCpuSeconds, ourLeg, libLeg, "encode failed",
                               "ours_ms", "libopus_ms", 1e3);
    // The counts are sums over the blocks, so a share does not depend on how many ran. bytes_ratio
    // compares two totals and is meaningful because both legs run equally often. The tests for
    // zero avoid a division when nothing was sent.
    state.counters["fec_share"] = ours.packets ? double(ours.fec) / double(ours.packets) : 0;
    state.counters["fec_share_libopus"] = libPackets ? double(libFec) / double(libPackets) : 0;
    state.counters["bytes_ratio"] = libBytes ? double(ours.bytes) / double(libBytes) : 0;
}
// Registered for a single iteration, because the paired runner repeats the legs itself.
BENCHMARK(BM_OpusFecFirstSecondPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AcmSend(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    AudioCodingModule* tx = AudioCodingModule::Create(1, nullptr, nullptr, 0, benchNow);
    CodecInst inst;
    AudioCodingModule::Codec(c.name, inst, c.fs);
    tx->RegisterSendCodec(inst);
    Pipe pipe;
    tx->RegisterTransportCallback(&pipe);
    // One second of input, read in 10 ms steps.
    const auto s = Signal(c.fs, c.fs);
    AudioFrame f;
    f.sample_rate_hz_ = c.fs;
    f.samples_per_channel_ = static_cast<uint16_t>(c.fs / 100);
    uint32_t ts = 0;
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(f.data_, s.data() + at, static_cast<size_t>(c.fs / 100) * 2);
        // The modulus is one step short of the buffer, so the next copy stays inside it. At 16
        // kHz, 15680 + 160 = 15840 wraps to 0.
        at = (at + static_cast<size_t>(c.fs / 100)) % (s.size() - static_cast<size_t>(c.fs / 100));
        f.timeStamp_ = ts;
        ts += static_cast<uint32_t>(c.fs / 100);
        tx->Add10MsData(f);
        // A packet comes out when enough 10 ms steps for the codec's frame are collected, so
        // iterations differ in cost and the figure is their average.
        benchmark::DoNotOptimize(tx->Process());
    }
    RealTime(state, 10);
    // The module goes before pipe does, since it holds a pointer to it as its callback.
    AudioCodingModule::Destroy(tx);
}
BENCHMARK(BM_AcmSend)->DenseRange(0, 7);

void BM_AcmPlayout(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    AudioCodingModule* tx = AudioCodingModule::Create(1, nullptr, nullptr, 0, benchNow);
    AudioCodingModule* rx = AudioCodingModule::Create(2, nullptr, nullptr, 0, benchNow);
    CodecInst inst;
    AudioCodingModule::Codec(c.name, inst, c.fs);
    tx->RegisterSendCodec(inst);
    // The receiver must know the codec's payload type before the first packet reaches it through
    // pipe.
    rx->RegisterReceiveCodec(inst);
    Pipe pipe;
    pipe.rx = rx;
    tx->RegisterTransportCallback(&pipe);
    const auto s = Signal(c.fs, c.fs);
    AudioFrame f, out;
    f.sample_rate_hz_ = c.fs;
    f.samples_per_channel_ = static_cast<uint16_t>(c.fs / 100);
    uint32_t ts = 0;
    size_t at = 0;
    for (auto _ : state) {
        // Encoding and delivering the packet run with the timer stopped, so what is measured is
        // PlayoutData10Ms.
        state.PauseTiming();
        std::memcpy(f.data_, s.data() + at, static_cast<size_t>(c.fs / 100) * 2);
        at = (at + static_cast<size_t>(c.fs / 100)) % (s.size() - static_cast<size_t>(c.fs / 100));
        f.timeStamp_ = ts;
        ts += static_cast<uint32_t>(c.fs / 100);
        tx->Add10MsData(f);
        tx->Process();
        // Each 10 ms of audio sent moves the clock by 10 ms, so the receiver sees packets arrive
        // at the pace of a live call.
        g_ms += 10;
        state.ResumeTiming();
        // One 10 ms block is taken for each one sent, so the receiver's buffer neither grows nor
        // runs dry over a long run.
        benchmark::DoNotOptimize(rx->PlayoutData10Ms(c.fs, out));
    }
    RealTime(state, 10);
    AudioCodingModule::Destroy(tx);
    AudioCodingModule::Destroy(rx);
}
BENCHMARK(BM_AcmPlayout)->DenseRange(0, 7);

} // namespace

// Library and adapter are registered in turn so that each pair stands together in the output.
BENCHMARK(BM_OpusLibrary);
BENCHMARK(BM_OpusAdapter);
BENCHMARK(BM_AmrNbLibrary);
BENCHMARK(BM_AmrNbAdapter);
BENCHMARK(BM_AmrWbLibrary);
BENCHMARK(BM_AmrWbAdapter);
BENCHMARK(BM_G729Library);
BENCHMARK(BM_G729Adapter);
BENCHMARK(BM_G722Library);
BENCHMARK(BM_G722Adapter);
BENCHMARK(BM_AacLibrary);
BENCHMARK(BM_AacAdapter);
