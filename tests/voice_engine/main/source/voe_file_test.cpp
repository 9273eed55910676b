// wexo:sanitize
// The voice engine's files: conversions read back by sox, ffmpeg and
// libopus, a channel's file as its microphone heard by the peer, the engine
// call recording of both sides, the engine-wide two-way file and the device,
// and the call report.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "platform/clock/wall_clock.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/voice_pair.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/file_helpers.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace {

using namespace ruvedor;
using wexo::test::OracleResult;
using wexo::test::runOracle;
using wexo::test::TempDir;
using wexo::test::voe::PairWire;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::VoiceEnd;

std::vector<int16_t> Pcm(const std::string& bytes)
{
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// Amplitude of the sine at `hz` in x (least squares, any phase).
double Amplitude(const std::vector<double>& x, int rate, double hz)
{
    double s = 0, c = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        s += x[i] * std::sin(2 * M_PI * hz * double(i) / rate);
        c += x[i] * std::cos(2 * M_PI * hz * double(i) / rate);
    }
    return 2 * std::hypot(s, c) / double(x.size());
}

std::vector<double> Doubles(const std::vector<int16_t>& v, size_t from, size_t to)
{
    return std::vector<double>(v.begin() + long(from), v.begin() + long(std::min(to, v.size())));
}

std::string ToneBytes(int rate, double hz, double amplitude, int samples)
{
    std::string out(size_t(samples) * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const int16_t v = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        std::memcpy(&out[size_t(i) * 2], &v, 2);
    }
    return out;
}

// A 16 kHz mono WAV of a tone, written by sox.
std::string ToneWav(TempDir& dir, const char* name, double hz, double seconds, double volume)
{
    const std::string path = dir.file(name);
    const OracleResult r = runOracle("sox -n -r 16000 -c 1 -b 16 " + path + " synth " + std::to_string(seconds) +
                                     " sine " + std::to_string(hz) + " vol " + std::to_string(volume));
    EXPECT_EQ(0, r.exitCode);
    return path;
}

CodecInst Codec(const char* name, int freq, int pacsize, int pltype, int rate)
{
    CodecInst c{};
    c.pltype = pltype;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.channels = 1;
    c.rate = rate;
    return c;
}

struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        file = VoEFile::GetInterface(engine);
    }
    ~Engine()
    {
        file->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    AudioTransport& transport() { return impl(); }
    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoEFile* file = nullptr;
};

// ---- conversions ----

// Raw 16 kHz PCM to WAV and back is byte-identical; sox sees the WAV's
// layout and length; an empty input converts to no samples.
TEST(VoEFileConversions, PcmWavRoundTripAsSoxSeesIt)
{
    TempDir dir;
    Engine e;  // conversions need no Init
    const std::string pcm = ToneBytes(16000, 700, 9000, 16000 + 160 * 7);
    ASSERT_TRUE(wexo::test::writeFile(dir.file("in.pcm"), pcm));
    ASSERT_EQ(0, e.file->ConvertPCMToWAV(dir.file("in.pcm").c_str(), dir.file("out.wav").c_str()));
    EXPECT_EQ("16000\n1\n16\n" + std::to_string(16000 + 160 * 7) + "\n",
              runOracle("soxi -r " + dir.file("out.wav") + " && soxi -c " + dir.file("out.wav") + " && soxi -b " +
                        dir.file("out.wav") + " && soxi -s " + dir.file("out.wav"))
                  .out);
    ASSERT_EQ(0, e.file->ConvertWAVToPCM(dir.file("out.wav").c_str(), dir.file("back.pcm").c_str()));
    EXPECT_TRUE(wexo::test::readFile(dir.file("back.pcm")) == pcm);

    ASSERT_TRUE(wexo::test::writeFile(dir.file("empty.pcm"), ""));
    EXPECT_EQ(0, e.file->ConvertPCMToWAV(dir.file("empty.pcm").c_str(), dir.file("empty.wav").c_str()));
    EXPECT_EQ("0\n", runOracle("soxi -s " + dir.file("empty.wav")).out);

    EXPECT_EQ(-1, e.file->ConvertPCMToWAV(dir.file("missing.pcm").c_str(), dir.file("x.wav").c_str()));
    EXPECT_EQ(23316, e.base->LastError());
    EXPECT_EQ(-1, e.file->ConvertWAVToPCM(static_cast<InStream*>(nullptr), nullptr));
    EXPECT_EQ(-1, e.file->ConvertPCMToCompressed(dir.file("in.pcm").c_str(), dir.file("x.amr").c_str(), nullptr));
}

// The compressed targets: AMR decoded by ffmpeg, the "#!opus" records by
// libopus, each holding the tone; and the AMR file converts back to PCM.
TEST(VoEFileConversions, CompressedFilesDecodeWithFfmpegAndLibopus)
{
    TempDir dir;
    Engine e;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("in.pcm"), ToneBytes(16000, 700, 9000, 16000)));
    CodecInst amr = Codec("AMR", 8000, 160, 103, 12200);
    ASSERT_EQ(0, e.file->ConvertPCMToCompressed(dir.file("in.pcm").c_str(), dir.file("out.amr").c_str(), &amr));
    const auto decoded = Pcm(runOracle("ffmpeg -v error -i " + dir.file("out.amr") + " -f s16le -").out);
    ASSERT_GE(decoded.size(), 7000u);
    EXPECT_GE(wexo::test::voe::toneSnrDb(Doubles(decoded, 1600, 7000), 8000), 10.0);
    EXPECT_NEAR(9000, Amplitude(Doubles(decoded, 1600, 7000), 8000, 700), 2500);

    ASSERT_EQ(0, e.file->ConvertCompressedToWAV(dir.file("out.amr").c_str(), dir.file("amr.wav").c_str()));
    const auto back = Pcm(runOracle("sox " + dir.file("amr.wav") + " -t raw -").out);
    ASSERT_GE(back.size(), 14000u);
    EXPECT_NEAR(9000, Amplitude(Doubles(back, 3200, 14000), 16000, 700), 2500);

    CodecInst opus = Codec("opus", 16000, 320, 116, 32000);
    ASSERT_EQ(0, e.file->ConvertPCMToCompressed(dir.file("in.pcm").c_str(), dir.file("out.opus").c_str(), &opus));
    const std::string file = wexo::test::readFile(dir.file("out.opus"));
    ASSERT_EQ("#!opus\n", file.substr(0, 7));
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(OPUS_OK, err);
    std::vector<int16_t> heard;
    for (size_t at = 7; at + 6 <= file.size();) {
        const size_t length = size_t(uint8_t(file[at])) << 8 | uint8_t(file[at + 1]);
        ASSERT_GE(length, 4u);
        ASSERT_LE(at + 2 + length, file.size());
        opus_int16 pcm[960];
        const int n = opus_decode(dec, reinterpret_cast<const unsigned char*>(file.data()) + at + 6,
                                  opus_int32(length - 4), pcm, 960, 0);
        ASSERT_GT(n, 0);
        heard.insert(heard.end(), pcm, pcm + n);
        at += 2 + length;
    }
    opus_decoder_destroy(dec);
    ASSERT_GE(heard.size(), 14000u);
    EXPECT_GE(wexo::test::voe::toneSnrDb(Doubles(heard, 3200, 14000), 16000), 15.0);
}

// The recording rule of every recorder: the codec and format chosen.
TEST(VoEFileRecording, CodecAndFormatOfARecording)
{
    const CodecInst l16 = Codec("L16", 16000, 160, 94, 256000);
    const CodecInst pcmu = Codec("pcmu", 8000, 160, 0, 64000);
    const CodecInst amr = Codec("AMR", 8000, 160, 103, 12200);
    CodecInst stereo = l16;
    stereo.channels = 2;
    const struct {
        const char* name;
        const CodecInst* codec;
        bool ok;
        FileFormats format;
    } cases[] = {
        {"call.wav", nullptr, true, kFormatPcm16kHz},
        {"rtmp://host/app/s", nullptr, true, kFormatPcm16kHz},
        {"RTMP://host/app/s", &l16, true, kFormatRtmpAudio},
        {nullptr, &l16, true, kFormatWav},  // a stream: no URL test
        {"call.wav", &pcmu, true, kFormatWav},
        {"call.amr", &amr, true, kFormatCompressed},
        {"call.wav", &stereo, false, kFormatPcm16kHz},
    };
    for (const auto& c : cases) {
        CodecInst got{};
        FileFormats format = kFormatPcm16kHz;
        ASSERT_EQ(c.ok, ruvedor::voe::RecordingFormat(c.name, c.codec, got, format)) << (c.name ? c.name : "stream");
        if (!c.ok)
            continue;
        EXPECT_EQ(c.format, format) << (c.name ? c.name : "stream");
        EXPECT_STREQ(c.codec ? c.codec->plname : "L16", got.plname);
        EXPECT_EQ(c.codec ? c.codec->plfreq : 16000, got.plfreq);
    }
}

// ---- a channel's file as its microphone ----

struct MicCase {
    int rate;
    int channels;
    bool mix;
};

class FileAsMicrophone : public ::testing::TestWithParam<MicCase> {};

// Keeps the first channel of every send frame the channel's hook sees.
class SendFrames : public VoEMediaProcess {
public:
    void Process(int, ProcessingTypes, int16_t audio[], int length, int rate, int channels) override
    {
        for (int i = 0; i < length; ++i)
            samples.push_back(audio[i * channels]);
        this->rate = rate;
        this->channels = channels;
    }
    std::vector<double> samples;
    int rate = 0;
    int channels = 0;
};

// A channel plays a 1500 Hz file as its microphone over a 700 Hz
// microphone: its send frame holds the file at the file's level, and the
// microphone only when mixed (a replaced frame is mono).
TEST_P(FileAsMicrophone, SendFrameHoldsTheFileMixedOrInPlace)
{
    const MicCase c = GetParam();
    TempDir dir;
    const std::string wav = ToneWav(dir, "mic.wav", 1500, 3, 0.25);
    VoiceEnd a;
    VoEExternalMedia* xmedia = VoEExternalMedia::GetInterface(a.engine);
    SendFrames hook;
    ASSERT_EQ(0, xmedia->RegisterExternalMediaProcessing(a.id, kRecordingPerChannel, hook));
    VoEFile* file = VoEFile::GetInterface(a.engine);
    ASSERT_EQ(0, file->StartPlayingFileAsMicrophone(a.id, wav.c_str(), false, c.mix, kFormatWav));
    // A second start keeps the first file.
    EXPECT_EQ(0, file->StartPlayingFileAsMicrophone(a.id, wav.c_str(), false, c.mix, kFormatWav));
    EXPECT_EQ(23020, a.base->LastError());
    EXPECT_EQ(1, file->IsPlayingFileAsMicrophone(a.id));

    AudioFrame in;
    const int n = c.rate / 100;
    long tick = 0;
    auto send = [&] {
        in = AudioFrame();
        in.sample_rate_hz_ = c.rate;
        in.num_channels_ = uint8_t(c.channels);
        in.samples_per_channel_ = uint16_t(n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < c.channels; ++k)
                in.data_[i * c.channels + k] =
                    int16_t(4000 * std::sin(2 * M_PI * 700.0 * double(tick * n + i) / c.rate));
        ++tick;
        EXPECT_EQ(0, a.ch->Demultiplex(in));
        EXPECT_EQ(0, a.ch->PrepareEncodeAndSend(c.rate));
    };
    // The player sets its decoder up on its own thread: frames go on until
    // the file is heard.
    ASSERT_TRUE(wexo::test::voe::waitUntil([&] {
        send();
        const std::vector<double> last(hook.samples.end() - n, hook.samples.end());
        return Amplitude(last, c.rate, 1500) > 2000;
    }));
    hook.samples.clear();
    for (int k = 0; k < 100; ++k)
        send();
    ASSERT_EQ(0, file->StopPlayingFileAsMicrophone(a.id));
    EXPECT_EQ(0, file->IsPlayingFileAsMicrophone(a.id));
    EXPECT_EQ(0, file->StopPlayingFileAsMicrophone(a.id));  // idle: a warning only
    EXPECT_EQ(23088, a.base->LastError());
    xmedia->DeRegisterExternalMediaProcessing(a.id, kRecordingPerChannel);
    xmedia->Release();
    file->Release();

    EXPECT_EQ(c.rate, hook.rate);
    EXPECT_EQ(c.mix ? c.channels : 1, hook.channels);
    const std::vector<double>& late = hook.samples;
    ASSERT_EQ(size_t(100 * n), late.size());
    EXPECT_NEAR(20 * std::log10(0.25 * 32767), 20 * std::log10(Amplitude(late, c.rate, 1500)), 0.5);
    if (c.mix)
        EXPECT_NEAR(20 * std::log10(4000.0), 20 * std::log10(Amplitude(late, c.rate, 700)), 0.5);
    else
        EXPECT_LT(Amplitude(late, c.rate, 700), 10.0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndLayouts, FileAsMicrophone,
                         ::testing::Values(MicCase{8000, 1, false}, MicCase{16000, 1, true},
                                           MicCase{16000, 2, false}, MicCase{48000, 1, false},
                                           MicCase{48000, 2, true}),
                         [](const ::testing::TestParamInfo<MicCase>& i) {
                             return std::to_string(i.param.rate) + (i.param.channels == 2 ? "Stereo" : "Mono") +
                                    (i.param.mix ? "Mixed" : "Replaced");
                         });

// Play marks follow the microphone file: B hears each mark's duration as
// the file passes it, then 65535 when the file ends.
class PlayDurations : public VoERTPObserver {
public:
    void OnIncomingCSRCChanged(int, uint32_t, bool) override {}
    void OnIncomingSSRCChanged(int, uint32_t) override {}
    void OnPttParamsReceived(int, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t) override {}
    void OnAudioPlayDurationReceived(int, uint16_t duration) override
    {
        std::lock_guard<std::mutex> l(m);
        if (seen.empty() || seen.back() != duration)
            seen.push_back(duration);
    }
    std::vector<int> distinct()
    {
        std::lock_guard<std::mutex> l(m);
        return seen;
    }

private:
    std::mutex m;
    std::vector<int> seen;
};

// Links A and B to each other over their external transports.
void Wire(PairWire& wa, PairWire& wb, VoiceEnd& a, VoiceEnd& b)
{
    wa.link(b.ch);
    wb.link(a.ch);
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
}

TEST(VoEFileChannel, PlayMarksFollowTheMicrophoneFile)
{
    TempDir dir;
    const std::string wav = ToneWav(dir, "marked.wav", 700, 0.6, 0.25);
    PairWire wa, wb;
    VoiceEnd a, b;
    wexo::test::voe::PairUnlink unlink{&wa, &wb};
    ASSERT_NO_FATAL_FAILURE(Wire(wa, wb, a, b));
    PlayDurations log;
    ASSERT_EQ(0, b.rtp->RegisterRTPObserver(b.id, log));
    AudioDurationObserver marks[] = {{100, 7}, {300, 9}};
    ASSERT_EQ(0, a.rtp->SetAudioPlayMark(a.id, true, marks, 2));
    ASSERT_EQ(0, b.rtp->SetAudioPlayMark(b.id, true, nullptr, 0));
    ASSERT_EQ(0, b.ch->StartReceiving());
    ASSERT_EQ(0, a.ch->StartSend());
    VoEFile* file = VoEFile::GetInterface(a.engine);
    ASSERT_EQ(0, file->StartPlayingFileAsMicrophone(a.id, wav.c_str(), false, false, kFormatWav));
    long tick = 0;
    ASSERT_TRUE(wexo::test::voe::waitUntil([&] {
        a.pushTone(16000, tick++ * 160);
        const auto seen = log.distinct();
        return !seen.empty() && seen.back() == 65535;
    }));
    EXPECT_EQ((std::vector<int>{7, 9, 65535}), log.distinct());
    // tshark reads the same durations from the header extensions A sent.
    const std::string pcap = dir.file("marks.pcap");
    ASSERT_NO_FATAL_FAILURE(rtptest::writePcap(pcap, wa.packets(false), 5004));
    std::vector<int> wire;
    for (const auto& row : rtptest::tsharkFields(pcap, "-d udp.port==5004,rtp",
                                                 {"rtp.ext.rfc5285.id", "rtp.ext.rfc5285.data"})) {
        std::istringstream ids(row[0]), data(row[1]);
        std::string id, bytes;
        while (std::getline(ids, id, ',') && std::getline(data, bytes, ',')) {
            std::erase(bytes, ':');
            if (id == "11" && bytes.size() == 4 && (wire.empty() || wire.back() != std::stoi(bytes, nullptr, 16)))
                wire.push_back(std::stoi(bytes, nullptr, 16));
        }
    }
    EXPECT_EQ((std::vector<int>{7, 9, 65535}), wire);
    EXPECT_EQ(0, file->IsPlayingFileAsMicrophone(a.id));  // ended by itself
    // The ended player goes at the next start, which succeeds.
    EXPECT_EQ(0, file->StartPlayingFileAsMicrophone(a.id, wav.c_str(), false, false, kFormatWav));
    EXPECT_EQ(1, file->IsPlayingFileAsMicrophone(a.id));
    file->Release();
    b.rtp->DeRegisterRTPObserver(b.id);
}

// ---- rtpdump playback ----

// Wall-clock instants (ms since 1970) the dump-and-replay call runs across:
// it starts kHalfCallMs before one and ends as long after it. The clock
// stamps the dump's records and gives the sender its first RTP timestamp
// (the NTP time at 8 kHz, plus the coding module's start offset).
constexpr int64_t kHalfCallMs = 100;
constexpr int64_t kRtpNone = -1;

// Where the microsecond clock passes k x 2^31, in ms.
constexpr int64_t UsEdgeMs(int64_t k) { return (k << 31) / 1000; }

struct WallRow {
    const char* what;
    int64_t ms;
    // A timestamp edge (0 or 2^31) the call's RTP timestamps run across, or kRtpNone.
    int64_t rtpEdge;
};

const WallRow kWallRows[] = {
    {"ms clock's sign change (1970)", int64_t{1} << 31, kRtpNone},
    {"ms clock's wrap (1970)", int64_t{1} << 32, kRtpNone},
    {"ms clock's 32 bits' sign change (2026)", (int64_t{418} << 32) + (int64_t{1} << 31), kRtpNone},
    {"ms clock's 32 bits' wrap (2027)", int64_t{419} << 32, kRtpNone},
    {"us clock's sign change (1970)", UsEdgeMs(1), kRtpNone},
    {"us clock's wrap (1970)", UsEdgeMs(2), kRtpNone},
    {"us clock's 32 bits' sign change (2026)", UsEdgeMs(2 * 418605 + 1), kRtpNone},
    {"us clock's 32 bits' wrap (2026)", UsEdgeMs(2 * 418605), kRtpNone},
    // Days on which the replay once started a frame early (the first RTP
    // timestamp in the upper half of its range) and days on which it did not.
    {"2026-12-25 12:00", 1798200000000, kRtpNone},
    {"2026-12-29 12:00", 1798545600000, kRtpNone},
    {"2026-12-30 12:00", 1798632000000, kRtpNone},
    {"2026-12-28 00:00", 1798416000000, kRtpNone},
    {"2026-12-29 06:00", 1798524000000, kRtpNone},
    {"2027-01-02 12:00", 1798891200000, kRtpNone},
    // The RTP timestamps of the buffered replay across their sign change and their wrap.
    {"2027-01-04 11:33:34", 1799062414000 + kHalfCallMs, int64_t{1} << 31},
    {"2027-01-01 08:59:38", 1798793978000 + kHalfCallMs, 0},
};

// B dumps what it receives of A's tone; the dump played into a third
// engine's channel delivers every packet, which that channel decodes. B and C
// each play out from their first packet on; C plays as many frames as B did
// and the same span of them is compared: the same packets heard both ways,
// sample for sample, so the same level and SNR. (The receive gain control
// moves the tone's level by half a decibel across the span, so a window of
// other frames, or a different start, measures another level.) The wall
// clock runs on a fake clock, 1 ms a frame, so that the dump's record times
// cross the row's instant.
TEST(VoEFileRtpDump, DumpOfOneChannelPlaysIntoAnother)
{
    for (const WallRow& row : kWallRows) {
        SCOPED_TRACE(row.what);
        wexo::test::FakeClock wall(row.ms - kHalfCallMs);
        wall.makeCurrent();
        wexo::platform::setWallClock(&wexo::test::FakeClock::currentNowMs);
        struct Restore {
            ~Restore() { wexo::platform::setWallClock(nullptr); }
        } restore;

        TempDir dir;
        const std::string dump = dir.file("received.rtpdump");
        PairWire wa, wb;
        VoiceEnd a, b;
        wexo::test::voe::PairUnlink unlink{&wa, &wb};
        ASSERT_NO_FATAL_FAILURE(Wire(wa, wb, a, b));
        ASSERT_EQ(0, b.rtp->StartRTPDump(b.id, dump.c_str(), kRtpIncoming));
        ASSERT_EQ(0, b.ch->StartReceiving());
        ASSERT_EQ(0, b.ch->StartPlayout());
        ASSERT_EQ(0, a.ch->StartSend());
        const int rate = 16000;
        // One 10 ms playout frame of `end` once its channel holds `packets`.
        auto heardFrame = [&](VoiceEnd& end, uint32_t packets, std::vector<double>& heard, bool keep) {
            uint32_t in = 0, unused = 0;
            ASSERT_TRUE(wexo::test::voe::waitUntil([&] {
                end.module->DataCountersRTP(&unused, &unused, &unused, &in);
                return in >= packets;
            }));
            AudioFrame out;
            out.sample_rate_hz_ = rate;
            ASSERT_EQ(0, end.ch->GetAudioFrame(end.id, out));
            if (keep)
                for (int i = 0; i < out.samples_per_channel_; ++i)
                    heard.push_back(out.data_[i * out.num_channels_]);
        };
        std::vector<double> live, replayed;
        int frames = 0;
        for (int tick = 0; frames < 200 && tick < 400; ++tick) {
            a.pushTone(rate, long(tick) * rate / 100);
            wall.advanceMs(1);
            uint32_t sent = 0, unused = 0;
            a.module->DataCountersRTP(&unused, &sent, &unused, &unused);
            if (sent > 0) {
                ASSERT_NO_FATAL_FAILURE(heardFrame(b, sent, live, frames++ >= 80));
            }
        }
        ASSERT_EQ(200, frames);
        uint32_t dumped = 0, unused = 0;
        b.module->DataCountersRTP(&unused, &unused, &unused, &dumped);
        ASSERT_EQ(0, b.rtp->StopRTPDump(b.id, kRtpIncoming));
        const auto sent = wa.packets(false);
        ASSERT_EQ(dumped, sent.size());
        if (row.rtpEdge != kRtpNone) {
            // The row still puts the timestamps across their edge.
            auto ts = [](const std::vector<uint8_t>& p) {
                return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
            };
            const uint32_t first = ts(sent.front()), last = ts(sent.back());
            EXPECT_LT(static_cast<uint32_t>(row.rtpEdge) - first - 1, last - first) << first << " " << last;
        }
        // The records' times (ms since the dump's start) run in order and the
        // RTP packets' as far apart as the clock moved, whichever edge it
        // passed. (A report of A's may be among them, its packet length 0.)
        const std::string bytes = wexo::test::readFile(dump);
        std::vector<uint32_t> times, rtpTimes;
        for (size_t at = bytes.find('\n') + 1 + 16; at + 8 <= bytes.size();) {
            auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
            times.push_back(byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7));
            if ((byte(2) << 8 | byte(3)) != 0)
                rtpTimes.push_back(times.back());
            at += byte(0) << 8 | byte(1);
        }
        ASSERT_EQ(size_t(dumped), rtpTimes.size());
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(198u, rtpTimes.back() - rtpTimes.front());
        VoiceEnd c;
        PairWire wc;
        ASSERT_EQ(0, c.ch->RegisterExternalTransport(wc));
        ASSERT_EQ(0, c.ch->StartReceiving());
        ASSERT_EQ(0, c.ch->StartPlayout());
        VoEFile* file = VoEFile::GetInterface(c.engine);
        ASSERT_EQ(0, file->StartPlayingRtpFile(c.id, dump.c_str()));
        EXPECT_EQ(-1, file->StartPlayingRtpFile(c.id, dump.c_str()));
        EXPECT_EQ(23020, c.base->LastError());
        // Every packet B received reaches C, byte for byte in its counts, and
        // C decodes them into the tone.
        uint32_t bytesB = 0, bytesC = 0, packetsC = 0;
        b.module->DataCountersRTP(&unused, &unused, &bytesB, &unused);
        ASSERT_TRUE(wexo::test::voe::waitUntil([&] {
            c.module->DataCountersRTP(&unused, &unused, &bytesC, &packetsC);
            return packetsC >= dumped;
        }));
        EXPECT_EQ(dumped, packetsC);
        EXPECT_EQ(bytesB, bytesC);
        for (int frame = 0; frame < 200; ++frame)
            ASSERT_NO_FATAL_FAILURE(heardFrame(c, dumped, replayed, frame >= 80));
        EXPECT_EQ(0, file->StopPlayingRtpFile(c.id));
        file->Release();
        const double liveLevel = Amplitude(live, rate, 700);
        const double liveSnr = wexo::test::voe::toneSnrDb(live, rate);
        EXPECT_GT(liveLevel, 1000.0);
        EXPECT_GE(liveSnr, 20.0);
        EXPECT_NEAR(0.0, 20 * std::log10(Amplitude(replayed, rate, 700) / liveLevel), 1.0);
        EXPECT_NEAR(liveSnr, wexo::test::voe::toneSnrDb(replayed, rate), 1.0);
        EXPECT_TRUE(live == replayed) << "the replay differs from the live call";
    }
}

// ---- engine-wide files ----

// The engine call recording holds the microphone and the playout, added
// unhalved as raw PCM, in one WAV that sox reads; a stereo codec is refused
// first.
TEST(VoEFileEngine, CallRecordingHoldsBothSides)
{
    TempDir dir;
    Engine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    CodecInst stereo = Codec("L16", 16000, 160, 94, 256000);
    stereo.channels = 2;
    EXPECT_EQ(-1, e.file->StartRecordingCall(-1, dir.file("bad.wav").c_str(), &stereo));
    EXPECT_EQ(23321, e.base->LastError());
    EXPECT_FALSE(wexo::test::readFile(dir.file("bad.wav")).size());

    // The playout: a 1500 Hz file through the output mixer.
    FileWrapper* stream = FileWrapper::Create();
    ASSERT_EQ(0, stream->OpenFile(ToneWav(dir, "far.wav", 1500, 3, 0.25).c_str(), true));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(stream, kFormatWav, 1.0f, 0, 0));
    std::vector<int16_t> block(160);
    uint32_t written = 0;
    ASSERT_TRUE(wexo::test::voe::waitUntil([&] {
        EXPECT_EQ(0, e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written));
        return Amplitude(Doubles(block, 0, 160), 16000, 1500) > 2000;
    }));
    CodecInst l16 = Codec("L16", 16000, 160, 94, 256000);
    ASSERT_EQ(0, e.file->StartRecordingCall(-1, dir.file("call.wav").c_str(), &l16));
    EXPECT_EQ(0, e.file->StartRecordingCall(-1, dir.file("other.wav").c_str(), &l16));  // already recording

    for (int tick = 0; tick < 150; ++tick) {
        const std::string mic = ToneBytes(16000, 700, 8000, 160 * (tick + 1)).substr(size_t(tick) * 320);
        uint32_t level = 0;
        ASSERT_EQ(0, e.transport().RecordedDataIsAvailable(mic.data(), 160, 2, 1, 16000, 0, 0, 0, level));
        ASSERT_EQ(0, e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written));
    }
    ASSERT_EQ(0, e.file->StopRecordingCall(-1));
    EXPECT_EQ(-1, e.file->StopRecordingCall(-1));
    ASSERT_EQ(0, e.file->StopPlayingFileLocally());
    stream->CloseFile();
    delete stream;

    EXPECT_EQ("16000\n1\n", runOracle("soxi -r " + dir.file("call.wav") + " && soxi -c " + dir.file("call.wav")).out);
    const auto got = Pcm(runOracle("sox " + dir.file("call.wav") + " -t raw -").out);
    ASSERT_EQ(150u * 160u, got.size());  // one frame per pair of sides
    // Both sides at their own levels, with the one gain the recorder's mix
    // gives them.
    const auto mid = Doubles(got, 40 * 160, 140 * 160);
    const double mic = Amplitude(mid, 16000, 700), far = Amplitude(mid, 16000, 1500);
    EXPECT_GT(mic, 3500);
    EXPECT_NEAR(8000.0 / (0.25 * 32767), mic / far, 0.05);
}

// A channel's local file is heard in the engine's playout whether or not
// the channel plays out, through starts and stops of its playout, and not
// after the file stops.
TEST(VoEFileChannel, LocalFileHeardWithOrWithoutChannelPlayout)
{
    TempDir dir;
    Engine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    const std::string wav = ToneWav(dir, "local.wav", 1500, 30, 0.25);
    const int ch = e.base->CreateChannel();
    ASSERT_GE(ch, 0);
    std::vector<int16_t> block(160);
    auto heard = [&] {
        uint32_t written = 0;
        EXPECT_EQ(0, e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written));
        return Amplitude(Doubles(block, 0, 160), 16000, 1500);
    };
    auto hears = [&] { return wexo::test::voe::waitUntil([&] { return heard() > 2000; }); };
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, wav.c_str(), false, kFormatWav));
    EXPECT_TRUE(hears());
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    EXPECT_TRUE(hears());
    ASSERT_EQ(0, e.base->StopPlayout(ch));
    EXPECT_TRUE(hears());
    ASSERT_EQ(0, e.file->StopPlayingFileLocally(ch));
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(heard(), 100.0);
    // Playing out, with a file started and stopped: the channel stays in the
    // mix, and leaves it at its own stop.
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, wav.c_str(), false, kFormatWav));
    EXPECT_TRUE(hears());
    ASSERT_EQ(0, e.file->StopPlayingFileLocally(ch));
    ASSERT_EQ(0, e.base->StopPlayout(ch));
    ASSERT_EQ(0, e.file->StartPlayingFileLocally(ch, wav.c_str(), false, kFormatWav));
    EXPECT_TRUE(hears());
    ASSERT_EQ(0, e.base->DeleteChannel(ch));  // leaves the mixer with its file
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(heard(), 100.0);
}

// The engine-wide two-way file starts the device playout and stops it only
// when nothing else plays; a second start keeps the first file; stopping
// the microphone recording leaves the device recording while a channel sends.
TEST(VoEFileEngine, DevicePlayoutAndRecordingFollowTheFiles)
{
    TempDir dir;
    Engine e;
    EXPECT_EQ(-1, e.file->StartPlayingFile(-1, "x.wav"));
    EXPECT_EQ(23026, e.base->LastError());
    ASSERT_EQ(0, e.base->Init(&e.adm));
    const std::string wav = ToneWav(dir, "both.wav", 700, 2, 0.25);
    EXPECT_FALSE(e.adm.Playing());
    ASSERT_EQ(0, e.file->StartPlayingFile(-1, wav.c_str(), false, true, kFormatWav));
    EXPECT_TRUE(e.adm.Playing());
    EXPECT_EQ(0, e.file->StartPlayingFile(-1, wav.c_str(), false, true, kFormatWav));
    EXPECT_EQ(23020, e.base->LastError());
    const int ch = e.base->CreateChannel();
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    ASSERT_EQ(0, e.file->StopPlayingFile(-1));
    EXPECT_TRUE(e.adm.Playing());  // the channel still plays
    EXPECT_EQ(-1, e.file->StopPlayingFile(-1));
    ASSERT_EQ(0, e.base->StopPlayout(ch));
    ASSERT_EQ(0, e.file->StartPlayingFile(-1, wav.c_str(), false, true, kFormatWav));
    ASSERT_EQ(0, e.file->StopPlayingFile(-1));
    EXPECT_FALSE(e.adm.Playing());

    ASSERT_EQ(0, e.file->StartRecordingMicrophone(dir.file("mic.pcm").c_str()));
    EXPECT_TRUE(e.adm.Recording());
    PairWire wire;
    VoENetwork* net = VoENetwork::GetInterface(e.engine);
    ASSERT_EQ(0, net->RegisterExternalTransport(ch, wire));
    ASSERT_EQ(0, e.base->StartSend(ch));
    ASSERT_EQ(0, e.file->StopRecordingMicrophone());
    EXPECT_TRUE(e.adm.Recording());
    ASSERT_EQ(0, e.base->StopSend(ch));
    net->DeRegisterExternalTransport(ch);
    net->Release();
}

// Short files end by themselves inside the device callbacks while an
// application thread starts, replaces and stops the engine-wide players
// and recorders: no crash, no deadlock, every role idle at the end.
TEST(VoEFileEngine, FilesEndWhileTheApplicationChangesThem)
{
    TempDir dir;
    Engine e;
    ASSERT_EQ(0, e.base->Init(&e.adm));
    const std::string wav = ToneWav(dir, "short.wav", 700, 0.05, 0.25);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread device([&] {
        const std::string mic = ToneBytes(16000, 500, 3000, 160);
        std::vector<int16_t> block(160);
        while (!stop) {
            uint32_t level = 0, written = 0;
            e.transport().RecordedDataIsAvailable(mic.data(), 160, 2, 1, 16000, 0, 0, 0, level);
            e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written);
            ++blocks;
        }
    });
    CodecInst l16 = Codec("L16", 16000, 160, 94, 256000);
    for (int round = 0; round < 20; ++round) {
        const long from = blocks;
        EXPECT_EQ(0, e.file->StartPlayingFile(-1, wav.c_str(), false, round % 2 == 0, kFormatWav));
        EXPECT_EQ(0, e.file->StartPlayingFileAsMicrophone(-1, wav.c_str(), false, true, kFormatWav));
        EXPECT_EQ(0, e.file->StartRecordingCall(-1, dir.file("call.wav").c_str(), &l16));
        EXPECT_EQ(0, e.file->StartRecordingMicrophone(dir.file("mic.pcm").c_str()));
        // Let the device run past the files' ends, then replace the
        // two-way file that ended.
        ASSERT_TRUE(wexo::test::voe::waitUntil([&] { return blocks > from + 8; }));
        EXPECT_EQ(0, e.file->StartPlayingFile(-1, wav.c_str(), false, true, kFormatWav));
        EXPECT_EQ(0, e.file->StopRecordingMicrophone());
        EXPECT_EQ(0, e.file->StopRecordingCall(-1));
        e.file->StopPlayingFileAsMicrophone(-1);
        EXPECT_EQ(0, e.file->StopPlayingFile(-1));
    }
    stop = true;
    device.join();
    EXPECT_EQ(0, e.file->IsPlayingFileAsMicrophone(-1));
    EXPECT_EQ(-1, e.file->StopPlayingFile(-1));
    EXPECT_EQ(-1, e.file->StopRecordingCall(-1));
}

// ---- the call report ----

TEST(VoECallReport, ReportOfChannelsOneAndThree)
{
    TempDir dir;
    Engine e;
    VoECallReportImpl& report = e.impl();
    report++;
    const std::string path = dir.file("report.txt");
    EXPECT_EQ(-1, report.WriteReportToFile(path.c_str()));
    EXPECT_EQ(23026, e.base->LastError());
    ASSERT_EQ(0, e.base->Init(&e.adm));
    EXPECT_EQ(-1, report.WriteReportToFile(nullptr));
    EXPECT_EQ(23005, e.base->LastError());
    EXPECT_EQ(0, report.ResetCallReportStatistics(-1));
    // No channels: the heading alone, and the file closed.
    ASSERT_EQ(0, report.WriteReportToFile(path.c_str()));
    EXPECT_EQ(
        "OxelRtc VoiceEngine Call Report\n==============================\n\nNetwork Packet Round Trip Time (RTT)\n"
        "------------------------------------\n\n",
        wexo::test::readFile(path));

    int ids[4];
    for (int& id : ids)
        ASSERT_GE(id = e.base->CreateChannel(), 0);
    ASSERT_EQ(0, e.base->DeleteChannel(ids[0]));
    ASSERT_EQ(0, e.base->DeleteChannel(ids[2]));
    EchoStatistics echo{};
    EXPECT_EQ(0, report.GetEchoMetricSummary(echo));
    EXPECT_EQ(-100, echo.a_nlp.average);
    EXPECT_EQ(-1, report.GetRoundTripTimeSummary(ids[2], echo.erl));
    EXPECT_EQ(23002, e.base->LastError());
    ASSERT_EQ(0, report.WriteReportToFile(path.c_str()));
    const std::string rtt = "  min:   -1 [ms]\n  max:   -1 [ms]\n  avg:   -1 [ms]\n";
    const std::string db = "  min: -100 [dB]\n  max: -100 [dB]\n  avg: -100 [dB]\n";
    EXPECT_EQ("OxelRtc VoiceEngine Call Report\n==============================\n\n"
              "Network Packet Round Trip Time (RTT)\n------------------------------------\n\n"
              "channel 0:\n" + rtt + "channel 1:\n" + rtt +
              "\nDead-or-Alive Connection Detections\n------------------------------------\n\n"
              "channel 0:\n  #dead :     0\n  #alive:     0\n"
              "channel 1:\n  #dead :     0\n  #alive:     0\n"
              "\nEcho Metrics\n------------\n\n"
              "erl:\n" + db + "\nerle:\n" + db + "rerl:\n" + db + "a_nlp:\n" + db + "\n<END>",
              wexo::test::readFile(path));
    EXPECT_EQ(0, static_cast<VoECallReport&>(report).Release());
}

} // namespace
