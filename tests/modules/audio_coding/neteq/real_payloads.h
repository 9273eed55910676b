// Payloads made by real encoders (libopus, opencore AMR-NB, vo-amrwbenc) and
// the RTP payload formats around them (RFC 4867 OA and BE, RFC 2198 RED,
// RFC 4733 events), packed by test code.
#pragma once

#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>
#include <vo-amrwbenc/enc_if.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace wexo::test::neteq {

inline std::vector<int16_t> testSignal(int n, int fs, double hz = 440.0)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<int>((seed >> 16) & 0x3FF) - 512;
        s[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * i / fs) +
                                                         3000 * std::sin(2 * M_PI * 3.1 * hz * i / fs) + noise);
    }
    return s;
}

// One Opus packet of `ms` milliseconds at 48 kHz (20..120 ms).
inline std::string opusPacket(int ms, bool silkOnly, bool vbr = true)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    if (!enc) return {};
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(silkOnly ? 20000 : 32000));
    opus_encoder_ctl(enc, OPUS_SET_VBR(vbr ? 1 : 0));
    if (silkOnly) {
        opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
        opus_encoder_ctl(enc, 11002, 1000);  // force SILK
    } else {
        opus_encoder_ctl(enc, 11002, 1002);  // force CELT
    }
    const int n = 48 * ms;
    const auto pcm = testSignal(n, 48000);
    unsigned char out[4000];
    const int len = opus_encode(enc, pcm.data(), n, out, sizeof(out));
    opus_encoder_destroy(enc);
    return len > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)) : std::string();
}

// The same two frames as a code 3 packet (libopus writes code 2 for two VBR
// frames), with an optional padding of `padding` bytes (below 255).
inline std::string opusCode3(const std::string& twoFrames, int padding = -1)
{
    const uint8_t toc = static_cast<uint8_t>(twoFrames[0]);
    const int code = toc & 3;
    if (code != 1 && code != 2) return {};
    std::string out;
    out += static_cast<char>(toc | 3);
    out += static_cast<char>((code == 2 ? 0x80 : 0) | (padding >= 0 ? 0x40 : 0) | 2);
    if (padding >= 0) out += static_cast<char>(padding);
    out += twoFrames.substr(1);
    if (padding > 0) out += std::string(static_cast<size_t>(padding), '\0');
    return out;
}

// Storage-format AMR-NB frames (header byte FT << 3 | Q << 2, then the bits).
inline std::vector<std::string> amrNbFrames(int count, int mode)
{
    void* enc = Encoder_Interface_init(0);
    std::vector<std::string> frames;
    const auto pcm = testSignal(160 * count, 8000);
    for (int i = 0; i < count; ++i) {
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), pcm.data() + 160 * i, out, 0);
        frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(enc);
    return frames;
}

inline std::vector<std::string> amrWbFrames(int count, int mode)
{
    void* enc = E_IF_init();
    std::vector<std::string> frames;
    const auto pcm = testSignal(320 * count, 16000);
    for (int i = 0; i < count; ++i) {
        unsigned char out[80];
        const int n = E_IF_encode(enc, mode, pcm.data() + 320 * i, out, 0);
        frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    E_IF_exit(enc);
    return frames;
}

inline const int* amrBits(bool wide)
{
    static const int nb[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 0, 0, 0, 0, 0, 0, 0};
    static const int wb[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, 0, 0, 0, 0, 0, 0};
    return wide ? wb : nb;
}

// RFC 4867 octet-aligned payload of storage-format frames.
inline std::string packAmrOctetAligned(const std::vector<std::string>& frames, int cmr)
{
    std::string out(1, static_cast<char>(cmr << 4));
    for (size_t i = 0; i < frames.size(); ++i)
        out += static_cast<char>((i + 1 < frames.size() ? 0x80 : 0) | (frames[i][0] & 0x7C));
    for (const auto& f : frames) out += f.substr(1);
    return out;
}

// RFC 4867 bandwidth-efficient payload of storage-format frames.
inline std::string packAmrBandwidthEfficient(const std::vector<std::string>& frames, int cmr, bool wide = false)
{
    std::vector<int> bits;
    auto put = [&bits](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    put(static_cast<uint32_t>(cmr), 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        const int ft = (frames[i][0] >> 3) & 0xF;
        put(i + 1 < frames.size() ? 1 : 0, 1);
        put(static_cast<uint32_t>(ft), 4);
        put((frames[i][0] >> 2) & 1, 1);
    }
    for (const auto& f : frames) {
        const int ft = (f[0] >> 3) & 0xF;
        for (int b = 0; b < amrBits(wide)[ft]; ++b) bits.push_back((static_cast<uint8_t>(f[1 + b / 8]) >> (7 - b % 8)) & 1);
    }
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

struct RedBlock {
    int pt;
    int tsOffset;  // 0 for the primary
    std::string data;
};

// RFC 2198: redundant blocks (oldest first), then the primary.
inline std::string packRed(const std::vector<RedBlock>& redundant, int primaryPt, const std::string& primary)
{
    std::string out;
    for (const auto& b : redundant) {
        out += static_cast<char>(0x80 | b.pt);
        out += static_cast<char>((b.tsOffset >> 6) & 0xFF);
        out += static_cast<char>(((b.tsOffset & 0x3F) << 2) | ((b.data.size() >> 8) & 3));
        out += static_cast<char>(b.data.size() & 0xFF);
    }
    out += static_cast<char>(primaryPt & 0x7F);
    for (const auto& b : redundant) out += b.data;
    return out + primary;
}

inline std::string rtpEvent(int event, bool end, int volume, int duration)
{
    return std::string{static_cast<char>(event), static_cast<char>((end ? 0x80 : 0) | (volume & 0x3F)),
                       static_cast<char>(duration >> 8), static_cast<char>(duration & 0xFF)};
}

} // namespace wexo::test::neteq
