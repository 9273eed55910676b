/*
 * Keeps the codec catalogue in three parallel constant tables indexed by the same entry number:
 * default descriptions, permitted sizes with block and channel data, and NetEQ decoder kinds. A
 * send description goes through CodecNumber, which finds the row by name and frequency and then
 * checks payload type, packet size and rate; a receive description goes through
 * ReceiverCodecNumber, which stops after name and frequency. A new codec needs a row at the same
 * position in all three tables.
 */
#include "modules/audio_coding/main/source/acm_codec_database.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace ruvedor {

namespace {

// Fields not set here stay zero, and a name too long for plname is cut. Channels are 1 in each
// default; the matching kSettings row holds the channel support.
CodecInst Entry(const char* name, int pltype, int freq, int pacsize, int rate)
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

// The L16 payload types are the first three of the engine's dynamic list (117, 118, 119, ...).
const CodecInst kDatabase[ACMCodecDB::kNumCodecs] = {
    Entry("L16", 117, 8000, 80, 128000),     Entry("L16", 118, 16000, 160, 256000),
    Entry("L16", 119, 32000, 320, 512000),   Entry("PCMU", 0, 8000, 160, 64000),
    Entry("PCMA", 8, 8000, 160, 64000),      Entry("AMR", 103, 8000, 160, 12200),
    Entry("AMR-WB", 104, 16000, 320, 23850), Entry("G722", 9, 16000, 320, 64000),
    Entry("AAC", 111, 32000, 1024, 32000),   Entry("AAC", 112, 16000, 1024, 16000),
    Entry("AAC", 113, 48000, 1024, 48000),   Entry("G729AB", 18, 8000, 160, 8000),
    Entry("opus", 116, 16000, 320, 20000),   Entry("CN", 13, 8000, 240, 0),
    Entry("CN", 98, 16000, 480, 0),          Entry("CN", 99, 32000, 960, 0),
    Entry("CN", 97, 48000, 1440, 0),         Entry("telephone-event", 108, 8000, 240, 0),
    Entry("red", 114, 8000, 0, 0)};

// The opus row lists a fourth size of 0, which no valid description matches.
const ACMCodecDB::CodecSettings kSettings[ACMCodecDB::kNumCodecs] = {
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {4, {160, 320, 480, 960}, 0, 1},
    {3, {320, 640, 960}, 0, 1},
    {7, {160, 320, 480, 640, 800, 960, 1920}, 0, 2},
    {1, {1024}, 0, 2},
    {1, {1024}, 0, 2},
    {1, {1024}, 0, 2},
    {4, {160, 240, 320, 480}, 0, 1},
    {4, {320, 640, 960, 0}, 0, 1},
    {1, {240}, 240, 1},
    {1, {480}, 480, 1},
    {1, {960}, 960, 1},
    {1, {1440}, 1440, 1},
    {1, {240}, 240, 1},
    {1, {0}, 0, 1}};

// AAC runs 32, 16, 48 kHz, as in kDatabase. The four CN rows share one kind, so the kind alone
// does not tell their sampling rates apart.
const RuveDorNetEQDecoder kDecoders[ACMCodecDB::kNumCodecs] = {
    kDecoderPCM16B, kDecoderPCM16Bwb, kDecoderPCM16Bswb32kHz, kDecoderPCMu, kDecoderPCMa,
    kDecoderAMR,    kDecoderAMRWB,    kDecoderG722,           kDecoderAAC32, kDecoderAAC16,
    kDecoderAAC48,  kDecoderG729AB,   kDecoderOpus,           kDecoderCNG,  kDecoderCNG,
    kDecoderCNG,    kDecoderCNG,      kDecoderAVT,            kDecoderRED};

// entry must be a valid row, as it indexes kDatabase. AMR and AMR-WB take just their listed rates,
// so 12200 passes for AMR and 12000 does not; Opus takes a range with both ends included; the rest
// must repeat the default exactly, such as 64000 for PCMU.
bool RateAccepted(const CodecInst& c, int entry)
{
    static const int kAmr[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    static const int kAmrWb[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
    if (ACMSameName(c.plname, "amr")) {
        for (int r : kAmr)
            if (r == c.rate) return true;
        return false;
    }
    if (ACMSameName(c.plname, "amr-wb")) {
        for (int r : kAmrWb)
            if (r == c.rate) return true;
        return false;
    }
    if (ACMSameName(c.plname, "opus")) return c.rate >= 6000 && c.rate <= 510000;
    return c.rate == kDatabase[entry].rate;
}

} // namespace

// A null on either side counts as different, even when both are null.
bool ACMSameName(const char* a, const char* b)
{
    return a && b && strncasecmp(a, b, 32) == 0;
}

int ACMCodecDB::Codec(int index, CodecInst* codec)
{
    if (index < 0 || index >= kNumCodecs || !codec) return -1;
    *codec = kDatabase[index];
    return 0;
}

int ACMCodecDB::CodecNumber(const CodecInst* codec, int* mirror)
{
    return CodecNumber(codec, mirror, nullptr, 0);
}

int ACMCodecDB::CodecNumber(const CodecInst* codec, int* mirror, char* message, int length)
{
    if (!codec) return -10;
    // The added terminator lets a name that fills all 32 bytes still be compared and printed.
    char name[33];
    std::memcpy(name, codec->plname, 32);
    name[32] = '\0';
    // Formats passed here must take the number first and the name second.
    const auto fail = [&](int code, const char* fmt, int value) {
        if (message && length > 0) std::snprintf(message, static_cast<size_t>(length), fmt, value, name);
        return code;
    };
    int entry = -1;
    bool nameSeen = false;
    // A name match at another frequency does not end the search: AAC at 16000 passes row 8 (32000)
    // and settles on row 9. nameSeen then separates -20 from -10.
    for (int i = 0; i < kNumCodecs && entry < 0; ++i) {
        if (!ACMSameName(kDatabase[i].plname, name)) continue;
        nameSeen = true;
        if (kDatabase[i].plfreq == codec->plfreq) entry = i;
    }
    if (entry < 0) {
        if (nameSeen)
            return fail(-20, "Call to ACMCodecDB::CodecNumber failed, plfreq=%d is not a valid frequency for the codec %s",
                        codec->plfreq);
        if (message && length > 0)
            std::snprintf(message, static_cast<size_t>(length),
                          "Call to ACMCodecDB::CodecNumber failed, plname=%s is not a valid codec", name);
        return -10;
    }
    // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails just as
    // 128 does.
    if (static_cast<uint32_t>(codec->pltype) > 127)
        return fail(-30, "Call to ACMCodecDB::CodecNumber failed, payload number %d is out of range for %s",
                    codec->pltype);
    // Comfort noise and RED leave before the size and rate checks; telephone-event does not, and
    // needs pacsize 240 and rate 0.
    if (ACMSameName(name, "CN") || ACMSameName(name, "red")) {
        if (mirror) *mirror = entry;
        return entry;
    }
    bool sizeOk = false;
    const CodecSettings& s = kSettings[entry];
    for (int k = 0; k < s.num_packet_sizes; ++k)
        if (codec->pacsize >= 1 && codec->pacsize == s.packet_sizes_samples[k]) sizeOk = true;
    if (!sizeOk) {
        if (message && length > 0)
            std::snprintf(message, static_cast<size_t>(length),
                          "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for %s", name);
        return -40;
    }
    // Set before the rate check, so a caller that gets -50 still learns the entry; earlier
    // failures leave mirror untouched.
    if (mirror) *mirror = entry;
    if (!RateAccepted(*codec, entry))
        return fail(-50, "Call to ACMCodecDB::CodecNumber failed, rate=%d is not a valid rate for %s", codec->rate);
    return entry;
}

int ACMCodecDB::ReceiverCodecNumber(const CodecInst* codec, int* mirror)
{
    if (!codec) return -1;
    for (int i = 0; i < kNumCodecs; ++i) {
        if (ACMSameName(kDatabase[i].plname, codec->plname) && kDatabase[i].plfreq == codec->plfreq) {
            if (mirror) *mirror = i;
            return i;
        }
    }
    return -1;
}

int ACMCodecDB::CodecFreq(int index)
{
    return index >= 0 && index < kNumCodecs ? kDatabase[index].plfreq : -1;
}

int ACMCodecDB::BasicCodingBlock(int index)
{
    return index >= 0 && index < kNumCodecs ? kSettings[index].basic_block_samples : -1;
}

const RuveDorNetEQDecoder* ACMCodecDB::NetEQDecoders() { return kDecoders; }

// A bad index yields row 0 (L16 at 8000 Hz) rather than an error, so the result does not reveal
// it.
const ACMCodecDB::CodecSettings& ACMCodecDB::Settings(int index)
{
    return kSettings[index >= 0 && index < kNumCodecs ? index : 0];
}

} // namespace ruvedor
