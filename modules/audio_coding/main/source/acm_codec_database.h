// The catalogue of the 19 audio codecs the coding module sends and receives:
// one default CodecInst per entry (its index is the codec number), the sizes,
// coding block, channels and NetEQ decoder kind of each entry, validation of
// send and receive descriptions, and the factory of codec objects. Constant
// after static initialisation: every operation is thread-safe.
#pragma once

#include <cstdint>

#include "modules/audio_coding/neteq/mcu_dsp_common.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class ACMGenericCodec;

class ACMCodecDB {
public:
    enum { kNumCodecs = 19, kMaxNumPacketSize = 7 };
    // Entry numbers.
    enum {
        kPCM16B = 0, kPCM16Bwb = 1, kPCM16Bswb32kHz = 2, kPCMU = 3, kPCMA = 4, kAMR = 5, kAMRWB = 6, kG722 = 7,
        kAAC32 = 8, kAAC16 = 9, kAAC48 = 10, kG729AB = 11, kOpus = 12, kCNNB = 13, kCNWB = 14, kCNSWB = 15,
        kCNFB = 16, kAVT = 17, kRED = 18
    };

    struct CodecSettings {
        int num_packet_sizes;
        int packet_sizes_samples[kMaxNumPacketSize];
        int basic_block_samples;
        int channel_support;
    };

    static int Codec(int index, CodecInst* codec);
    // Entry number of a valid send description, or -10 (name), -20 (frequency),
    // -30 (payload type), -40 (packet size), -50 (rate). The message variant
    // also writes the failure text, cut to `length` - 1 characters.
    static int CodecNumber(const CodecInst* codec, int* mirror);
    static int CodecNumber(const CodecInst* codec, int* mirror, char* message, int length);
    // First entry with the name and frequency; -1 when none.
    static int ReceiverCodecNumber(const CodecInst* codec, int* mirror);
    static bool ValidPayloadType(int payloadType) { return payloadType >= 0 && payloadType <= 127; }
    static int CodecFreq(int index);
    static int BasicCodingBlock(int index);
    static const RuveDorNetEQDecoder* NetEQDecoders();
    static int MirrorID(int index) { return index; }
    static const CodecSettings& Settings(int index);
    // A new codec object for the description, or null; the caller deletes it.
    static ACMGenericCodec* CreateCodecInstance(const CodecInst* codec);
};

// Names compare case-insensitively everywhere in the coding module.
bool ACMSameName(const char* a, const char* b);

} // namespace ruvedor
