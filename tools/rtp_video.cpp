// wexo-rtp-video: an encoded clip through the RTP/RTCP module's video sender
// into a pcap, and a pcap back through the module's receive path (RED and
// ULPFEC recovery, depacketizing) into a playable stream.
//
//   wexo-rtp-video [--fec PCT] [--loss PCT] [--mtu N] [--seed N] in.{h264,h265,ivf,obu,h263} out.pcap
//   wexo-rtp-video --depay [--codec vp8|vp9|av1] in.pcap out.{h264,h265,ivf,obu,h263}
//
// Packets go from 127.0.0.1:5004 to 127.0.0.1:5006 with payload type 96,
// RED 127 and ULPFEC 125 (when --fec is given). --loss drops that share of
// all packets (media and FEC) at random, repeatably for one --seed. --depay
// writes only frames it can tell are whole: their packets all arrived or were
// recovered, and so did the packet before them, or what was lost there is
// FEC (a frame's leading parameter sets may be lost while its first slice
// still says it opens the frame).
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tools/pcap_io.h"
#include "tools/video_clip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace ruvedor;
using ClipFrame = wexo::tools::VideoFrame;  // ruvedor has a VideoFrame too

namespace {

using Bytes = std::vector<uint8_t>;

// Both directions use these three numbers: packetize sends with them, while depay registers them
// for receiving and noteFec compares against them. No option or pcap content changes them, so
// sender and receiver stay matched only through these constants.
constexpr int8_t kMediaPt = 96;
constexpr int8_t kRedPt = 127;
constexpr int8_t kFecPt = 125;
constexpr uint16_t kSrcPort = 5004;
constexpr uint16_t kDstPort = 5006;

// The enumerators double as row numbers of kCodecs, so their order must match the table:
// Codec::VP9 is 3 and picks the fourth row. codecOfName casts back the other way, from row to
// enumerator.
enum class Codec { H264, H265, VP8, VP9, AV1, H263 };

// rtpName is copied with strcpy into VideoCodec::payloadName, so a new name has to fit that array.
// depay refuses IVF output for a row whose fourcc is empty.
struct CodecName {
    const char* option;     // --codec and file names
    const char* rtpName;    // payload name
    VideoCodecType type;
    const char* fourcc;     // IVF
};

const CodecName kCodecs[] = {
    {"h264", "H264", kVideoCodecH264, ""},        {"h265", "H265", kVideoCodecH265, ""},
    {"vp8", "VP8", kVideoCodecVP8, "VP80"},       {"vp9", "VP9", kVideoCodecVP9, "VP90"},
    {"av1", "AV1", kVideoCodecAV1, "AV01"},       {"h263", "H263-1998", kVideoCodecH263, ""},
};

const CodecName& names(Codec c) { return kCodecs[static_cast<int>(c)]; }

std::string extension(const std::string& path)
{
    // Only what follows the last dot counts, so "a.b.IVF" gives "ivf". A path without a dot gives
    // an empty string, which the callers report as an unknown type.
    const size_t dot = path.rfind('.');
    std::string e = dot == std::string::npos ? "" : path.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : e)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return e;
}

bool codecOfName(const std::string& name, Codec& c)
{
    // c is written only on a match; after false it still holds whatever the caller had in it.
    for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i)
        if (name == kCodecs[i].option) {
            c = static_cast<Codec>(i);
            return true;
        }
    return false;
}

// Codec of a file name's extension; IVF and OBU files say it themselves.
bool codecOfExtension(const std::string& ext, Codec& c)
{
    // "ivf" is not matched here because the container does not settle the codec, so both callers
    // test for it before they get this far. c stays untouched when the result is false.
    if (ext == "h264" || ext == "264")
        c = Codec::H264;
    else if (ext == "h265" || ext == "265" || ext == "hevc")
        c = Codec::H265;
    else if (ext == "obu")
        c = Codec::AV1;
    else if (ext == "h263" || ext == "263")
        c = Codec::H263;
    else
        return false;
    return true;
}

// Returns the exit status for a wrong command line, so that callers can write "return usage()".
// Failures while reading, sending or writing give 1 instead.
int usage()
{
    fprintf(stderr,
            "usage: wexo-rtp-video [--fec PCT] [--loss PCT] [--mtu N] [--seed N] "
            "in.{h264,h265,ivf,obu,h263} out.pcap\n"
            "       wexo-rtp-video --depay [--codec vp8|vp9|av1] in.pcap "
            "out.{h264,h265,ivf,obu,h263}\n");
    return 2;
}

// The value of an option, or false after saying what is wrong with it.
bool number(const char* option, const char* text, long lo, long hi, long& out)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // end is left at the first character strtol did not use, so "12x" fails on the x. The test of
    // *text is needed for an empty argument, where end also points at the terminator and the
    // result would pass as 0. out is written only on success.
    if (!*text || *end || v < lo || v > hi) {
        fprintf(stderr, "wexo-rtp-video: %s %s: not a number in %ld..%ld\n", option, text, lo, hi);
        return false;
    }
    out = v;
    return true;
}

// ---- packetizing ---------------------------------------------------------

struct CaptureTransport : Transport {
    // Packets pile up here in sending order, each a copy of its own. packetize finds the packets
    // of one frame by comparing the size of this list before and after the send call.
    std::vector<Bytes> packets;
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        packets.emplace_back(p, p + len);
        return len;
    }
    // RTCP is reported as sent but not kept, so the pcap holds RTP only.
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// Splits the clip into frames, sends each through the module into CaptureTransport, and applies
// the loss to the captured packets. The pcap is written only after the last frame went through, so
// a frame that fails to send leaves the output file unwritten.
int packetize(const std::string& in, const std::string& out, long fecPct, long lossPct, long mtu,
              long seed)
{
    Bytes clip;
    if (!wexo::tools::readBytes(in, clip)) {
        fprintf(stderr, "wexo-rtp-video: cannot read %s: %s\n", in.c_str(), strerror(errno));
        return 1;
    }
    // Left unset here; each branch below either assigns it or returns before it is used.
    Codec codec;
    std::vector<ClipFrame> frames;
    // Only IVF input fills this in. For the raw formats the defaults of IvfInfo remain, and their
    // rate and scale then set the frame timing below.
    wexo::tools::IvfInfo info;
    const std::string ext = extension(in);
    if (ext == "ivf") {
        if (!wexo::tools::ivfFrames(clip, info, frames)) {
            fprintf(stderr, "wexo-rtp-video: %s: not an IVF file\n", in.c_str());
            return 1;
        }
        if (info.fourcc == "VP80")
            codec = Codec::VP8;
        else if (info.fourcc == "VP90")
            codec = Codec::VP9;
        else if (info.fourcc == "AV01")
            codec = Codec::AV1;
        else {
            fprintf(stderr, "wexo-rtp-video: %s: unsupported IVF codec %s\n", in.c_str(), info.fourcc.c_str());
            return 1;
        }
    } else if (codecOfExtension(ext, codec)) {
        // codecOfExtension yields four codecs, so the last branch is reached for AV1 alone. It is
        // also the only one of the three that can report damage.
        if (codec == Codec::H264 || codec == Codec::H265)
            frames = wexo::tools::annexBAccessUnits(clip, codec == Codec::H265);
        else if (codec == Codec::H263)
            frames = wexo::tools::h263Pictures(clip);
        else if (!wexo::tools::obuTemporalUnits(clip, frames)) {
            fprintf(stderr, "wexo-rtp-video: %s: damaged OBU stream\n", in.c_str());
            return 1;
        }
    } else {
        fprintf(stderr, "wexo-rtp-video: %s: unknown input type\n", in.c_str());
        return usage();
    }
    if (frames.empty()) {
        fprintf(stderr, "wexo-rtp-video: %s: no frames\n", in.c_str());
        return 1;
    }

    RtpRtcp* module = RtpRtcp::CreateRtpRtcp(1, 0, false);
    // The module is given a pointer to this object, so it must live as long as the module does.
    // Every return after this point destroys the module first.
    CaptureTransport transport;
    module->RegisterSendTransport(&transport);
    module->SetSSRC(0x57455856);
    // Numbers 65000 to 65535 last for 536 packets before counting goes on from 0, which makes a
    // longer clip exercise the unwrapping in the receive path too.
    module->SetSequenceNumber(65000);   // longer clips cross the wrap
    module->SetStartTimestamp(0);
    module->SetSendingStatus(true);
    module->SetSendingMediaStatus(true);
    if (module->SetMaxTransferUnit(static_cast<uint16_t>(mtu)) != 0) {
        fprintf(stderr, "wexo-rtp-video: --mtu %ld refused\n", mtu);
        RtpRtcp::DestroyRtpRtcp(module);
        return 1;
    }
    VideoCodec vc{};
    vc.codecType = names(codec).type;
    strcpy(vc.payloadName, names(codec).rtpName);
    vc.payloadType = kMediaPt;
    vc.maxBitrateKbps = 100000;
    module->RegisterSendPayload(vc);
    if (fecPct > 0) {
        // Scales a percentage to the range 0..255 with rounding: 50 gives (12750 + 50) / 100 = 128
        // and 100 gives 255.
        const auto factor = static_cast<uint8_t>(std::min<long>(255, (fecPct * 255 + 50) / 100));
        module->SetGenericFECStatus(true, kRedPt, kFecPt);
        module->SetFECCodeRate(factor, factor, 1);
    }

    std::mt19937 random(static_cast<uint32_t>(seed));
    // Draws are in hundredths of a percent and are compared with lossPct * 100. A loss of 5 drops
    // draws below 500 out of 10000, and 100 drops all of them.
    std::uniform_int_distribution<int> percent(0, 9999);
    std::vector<wexo::tools::UdpDatagram> datagrams;
    size_t sent = 0, fecPackets = 0, dropped = 0;
    // The floating-point factor comes first so that the division is not done in integers. At rate
    // 30 and scale 1 a frame lasts 33333.3 microseconds, or 3000 ticks of the 90 kHz RTP clock.
    const double frameUs = 1e6 * info.scale / info.rate;
    const double frameTicks = 90000.0 * info.scale / info.rate;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ClipFrame& f = frames[i];
        RTPFragmentationHeader frag;
        // Only H.264 and H.265 frames carry a list of NAL units. The module gets it as the
        // fragmentation header, and for the other codecs a null pointer.
        const bool nal = codec == Codec::H264 || codec == Codec::H265;
        if (nal) {
            frag.SetCapacity(static_cast<uint16_t>(f.offsets.size()));
            frag.fragmentationVectorSize = static_cast<uint16_t>(f.offsets.size());
            for (size_t n = 0; n < f.offsets.size(); ++n) {
                frag.fragmentationOffset[n] = f.offsets[n];
                frag.fragmentationLength[n] = f.lengths[n];
            }
        }
        RTPVideoHeader hdr{};
        if (codec == Codec::VP8) {
            hdr.codecHeader.VP8.InitRTPVideoHeaderVP8();
            // Picture ids have 15 bits, so they run up to 32767 and frame 32768 starts again at 0.
            hdr.codecHeader.VP8.pictureId = static_cast<int16_t>(i & 0x7FFF);
        } else if (codec == Codec::VP9) {
            RTPVideoHeaderVP9& v = hdr.codecHeader.VP9;
            v.InitRTPVideoHeaderVP9();
            v.pictureId = static_cast<int16_t>(i & 0x7FFF);
            v.interPicPredicted = !f.key;
            // The picture size travels only with key frames, and only if the IVF header gave both
            // dimensions. Sink picks it up again on the receiving side, where it ends up in the
            // header of an IVF output.
            if (f.key && info.width && info.height) {
                v.ssDataAvailable = true;
                v.spatialLayerResolutionPresent = true;
                v.width[0] = info.width;
                v.height[0] = info.height;
            }
        } else {
            // This branch also serves H.265, AV1 and H.263, which all fill in the H264 member.
            hdr.codecHeader.H264.mode = 1;   // packets may shrink under FEC
            hdr.codecHeader.H264.pictureId = -1;
        }
        // The loop after the send call visits just the packets added from this index on. A packet
        // captured outside that window would be neither counted nor written.
        const size_t before = transport.packets.size();
        // Computed from the frame index rather than by adding up steps, so rounding errors do not
        // accumulate. At 24000/1001 frames per second a frame is 3753.75 ticks, and the first
        // timestamps are 0, 3754, 7508 and 11261.
        const auto ts = static_cast<uint32_t>(i * frameTicks + 0.5);
        if (module->SendOutgoingData(f.key ? kVideoFrameKey : kVideoFrameDelta, kMediaPt, ts,
                                     f.data.data(), static_cast<uint32_t>(f.data.size()),
                                     nal ? &frag : nullptr, &hdr) != 0) {
            fprintf(stderr, "wexo-rtp-video: frame %zu (%zu bytes) could not be sent\n", i, f.data.size());
            RtpRtcp::DestroyRtpRtcp(module);
            return 1;
        }
        for (size_t p = before; p < transport.packets.size(); ++p) {
            Bytes& packet = transport.packets[p];
            ++sent;
            // The low seven bits of byte 1 are the RTP payload type, the top bit being the marker.
            // Byte 12 follows the fixed RTP header and is the RED header, whose low seven bits
            // name the wrapped type. The size test keeps that read in bounds.
            const bool fec = packet.size() > 12 && (packet[1] & 0x7F) == kRedPt &&
                             (packet[12] & 0x7F) == kFecPt;
            fecPackets += fec;
            if (lossPct > 0 && percent(random) < lossPct * 100) {
                ++dropped;
                continue;
            }
            wexo::tools::UdpDatagram d;
            // All packets of a frame share one capture time; their order in the pcap comes from
            // the list alone.
            d.timeUs = static_cast<uint32_t>(i * frameUs);
            d.srcPort = kSrcPort;
            d.dstPort = kDstPort;
            // Moving empties the captured packet but leaves its slot in place, so the indices
            // taken by "before" stay valid for the next frame.
            d.data = std::move(packet);
            datagrams.push_back(std::move(d));
        }
    }
    RtpRtcp::DestroyRtpRtcp(module);
    if (!wexo::tools::writePcap(out, datagrams)) {
        fprintf(stderr, "wexo-rtp-video: cannot write %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    // The packet and FEC counts are taken before the loss is applied, so they include the dropped
    // ones.
    printf("%s: %zu frames, %zu packets (%zu FEC), %zu dropped\n", names(codec).rtpName,
           frames.size(), sent, fecPackets, dropped);
    return 0;
}

// ---- depacketizing -------------------------------------------------------

// What the receiving module delivered, by unwrapped sequence number.
struct Sink : RtpData {
    struct Packet {
        Bytes data;
        uint32_t ts = 0;
        bool marker = false;
        bool first = false;
        bool empty = false;   // an FEC packet's place
        uint16_t width = 0, height = 0;
    };
    // The ordered map puts late and recovered packets in their place whatever order they were
    // delivered in. A second delivery of the same number overwrites the first entry instead of
    // adding one.
    std::map<int64_t, Packet> packets;
    int64_t highest = -1;
    bool vp9Sizes = false;   // VP9 packets carry picture sizes in their SS data

    // Turns a 16-bit number into a position relative to the highest one delivered so far. depay
    // uses the same function for its own keys, which lets it compare them with those of packets.
    int64_t unwrap(uint16_t seq) const { return wexo::tools::unwrapSequence(highest, seq); }
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader* h) override
    {
        const int64_t s = unwrap(h->sequenceNumber);
        Packet& k = packets[s];
        k.data = p ? Bytes(p, p + n) : Bytes();
        k.ts = h->timestamp;
        k.marker = h->markerBit != 0;
        k.first = h->type.Video.isFirstPacket;
        // Such an entry carries no picture data but keeps its sequence number occupied, so that
        // assemble does not take it for a lost packet.
        k.empty = p == nullptr || h->frameType == kFrameEmpty;
        const RTPVideoHeaderVP9& vp9 = h->type.Video.codecHeader.VP9;
        if (vp9Sizes && p && vp9.ssDataAvailable && vp9.spatialLayerResolutionPresent) {
            k.width = vp9.width[0];
            k.height = vp9.height[0];
        }
        // Taking the maximum keeps a late packet from moving the reference for unwrap backwards.
        highest = std::max(highest, s);
        return 0;
    }
};

struct Picture {
    Bytes data;
    uint32_t ts;
};

// What the FEC packets that arrived tell about the lost ones: a sequence
// number in one of their masks was a media packet.
struct FecView {
    // While this is false, assemble cannot excuse any gap in front of a frame.
    bool seen = false;          // the stream carries FEC
    std::set<int64_t> media;    // protected sequence numbers, unwrapped
};

// Reads the FEC header straight from the captured packet, alongside the module's own recovery. seq
// must be the unwrapped number of this same packet, since the protected numbers are derived from
// it.
void noteFec(const Bytes& p, int64_t seq, FecView& fec)
{
    RuveDorRTPHeader h{};
    if (!ModuleRTPUtility::RTPHeaderParser(p.data(), static_cast<uint32_t>(p.size())).Parse(h) ||
        h.payloadType != static_cast<uint8_t>(kRedPt))
        return;
    // The padding is limited to the packet size, because a larger value would make the unsigned
    // subtraction wrap to a huge end.
    const size_t start = h.headerLength, end = p.size() - std::min<size_t>(h.paddingLength, p.size());
    // One RED block (F clear) of the FEC type: 10 header bytes, then the
    // protection length and a 16- or 48-bit mask.
    if (start >= end || end - start < 1 + 14 || p[start] != static_cast<uint8_t>(kFecPt))
        return;
    const uint8_t* f = p.data() + start + 1;
    // Bit 0x40 of the first byte selects the long mask. With the 10 header bytes and 2 length
    // bytes, the block then needs at least 18 bytes after the RED header, otherwise 14.
    const size_t maskBytes = (f[0] & 0x40) ? 6 : 2;
    if (end - start - 1 < 12 + maskBytes)
        return;
    fec.seen = true;
    const auto base = static_cast<uint16_t>(f[2] << 8 | f[3]);
    // The distance back to the base is taken modulo 65536, which the cast ensures. For packet 3,
    // unwrapped to 65539, and base 65534 it is 5, so first becomes 65534.
    const int64_t first = seq - static_cast<uint16_t>(h.sequenceNumber - base);
    // The highest bit of each mask byte stands for the lowest number: a first byte of 0xA0 marks
    // first and first + 2.
    for (size_t i = 0; i < maskBytes * 8; ++i)
        if (f[12 + i / 8] & (0x80 >> (i % 8)))
            fec.media.insert(first + static_cast<int64_t>(i));
}

// Frames whose packets are all there, rebuilt into the codec's bitstream.
std::vector<Picture> assemble(const Sink& sink, const FecView& fec, Codec codec, size_t& incomplete,
                              uint16_t& width, uint16_t& height)
{
    std::vector<Picture> pictures;
    incomplete = 0;
    auto it = sink.packets.begin();
    while (it != sink.packets.end()) {
        if (it->second.empty) {
            ++it;
            continue;
        }
        // The packets of one timestamp, in sequence order, with every
        // sequence number between them present (FEC places count).
        const uint32_t ts = it->second.ts;
        // begin is a packet with data, so the scan below sets end at least one past it. That is
        // what guarantees progress when the outer loop resumes from end.
        const auto begin = it;
        auto end = it;
        bool contiguous = true, marker = false;
        int64_t gapAfter = -1;   // first sequence number after a hole
        for (auto p = it; p != sink.packets.end(); ++p) {
            if (!p->second.empty && p->second.ts != ts)
                break;
            if (p != it && p->first != std::prev(p)->first + 1 && gapAfter < 0)
                gapAfter = p->first;
            // The group is settled anew at each data packet. A hole counts only if a data packet
            // of this frame follows it: with 10 and 12 as data, the missing 11 breaks the frame,
            // but with 10 as data and 12 as a placeholder it does not.
            if (!p->second.empty) {
                end = std::next(p);
                marker = p->second.marker;
                contiguous = gapAfter < 0;
            }
        }
        it = end;
        // A packet that says it opens the frame may follow lost ones of the
        // same frame (parameter sets, a delimiter). The packets lost just
        // before it must be known FEC packets: in a stream with FEC, those
        // that no mask of the FEC packets that arrived names as media.
        bool head = begin == sink.packets.begin();
        if (!head) {
            const auto before = std::prev(begin);
            // Data packets before begin belong to an earlier group with another timestamp. An
            // equal one can therefore come only from a placeholder, which means the frame had
            // started earlier.
            head = before->second.ts != ts;
            // Walks the missing numbers only: with neighbours 20 and 23 it checks 21 and 22.
            // Without a gap the loop does not run and head stays as it is.
            for (int64_t s = before->first + 1; s < begin->first && head; ++s)
                head = fec.seen && !fec.media.count(s);
        }
        // A frame needs an opening packet, a known start, no hole inside and the marker on its
        // last data packet. Losing the final packet, for example, shows up only as the missing
        // marker.
        if (!begin->second.first || !head || !contiguous || !marker) {
            ++incomplete;
            printf("frame at timestamp %u incomplete\n", ts);
            continue;
        }
        Picture pic{{}, ts};
        if (codec == Codec::AV1) {
            pic.data = {0x12, 0x00};   // the temporal delimiter the sender drops
        }
        bool ok = true;
        for (auto p = begin; p != end && ok; ++p) {
            const Sink::Packet& k = p->second;
            if (k.empty)
                continue;
            // Only VP9 packets with size data set these. The last one seen wins, and it applies to
            // the whole output.
            if (k.width) {
                width = k.width;
                height = k.height;
            }
            switch (codec) {
            case Codec::H264:
            case Codec::H265:
                ok = wexo::tools::appendAnnexB(pic.data, k.data, codec == Codec::H265);
                break;
            case Codec::H263:
                if (p == begin)   // the picture start code's zero bytes
                    pic.data.insert(pic.data.end(), {0, 0});
                [[fallthrough]];
            default:
                pic.data.insert(pic.data.end(), k.data.begin(), k.data.end());
                break;
            }
        }
        if (!ok || pic.data.empty()) {
            ++incomplete;
            continue;
        }
        // A clear lowest bit marks a VP8 key frame, which stores its size in bytes 6 to 9, low
        // byte first. The mask drops the two scaling bits above each 14-bit value: 0x80 0x02 gives
        // 0x0280, or 640.
        if (codec == Codec::VP8 && pic.data.size() >= 10 && !(pic.data[0] & 1)) {
            width = static_cast<uint16_t>((pic.data[6] | pic.data[7] << 8) & 0x3FFF);
            height = static_cast<uint16_t>((pic.data[8] | pic.data[9] << 8) & 0x3FFF);
        }
        pictures.push_back(std::move(pic));
    }
    return pictures;
}

int depay(const std::string& in, const std::string& out, const std::string& codecOption)
{
    const std::string ext = extension(out);
    Codec codec;
    // An explicit --codec takes precedence over the extension, which then only decides whether the
    // output is wrapped in IVF.
    if (!codecOption.empty()) {
        if (!codecOfName(codecOption, codec)) {
            fprintf(stderr, "wexo-rtp-video: unknown codec %s\n", codecOption.c_str());
            return usage();
        }
    } else if (ext == "ivf") {
        fprintf(stderr, "wexo-rtp-video: give --codec vp8, vp9 or av1 for an IVF output\n");
        return 2;
    } else if (!codecOfExtension(ext, codec)) {
        fprintf(stderr, "wexo-rtp-video: %s: unknown output type\n", out.c_str());
        return usage();
    }
    const bool ivf = ext == "ivf";
    if (ivf && !*names(codec).fourcc) {
        fprintf(stderr, "wexo-rtp-video: %s cannot be written as IVF\n", names(codec).rtpName);
        return 2;
    }
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    if (!wexo::tools::readPcap(in, datagrams, error)) {
        fprintf(stderr, "wexo-rtp-video: %s\n", error.c_str());
        return 1;
    }

    RtpRtcp* module = RtpRtcp::CreateRtpRtcp(2, 0, false);
    VideoCodec vc{};
    vc.codecType = names(codec).type;
    strcpy(vc.payloadName, names(codec).rtpName);
    vc.payloadType = kMediaPt;
    // Both start as copies of the media entry, then get their own type, name and payload type. All
    // three are registered before the first packet is fed in.
    VideoCodec red = vc, fec = vc;
    red.codecType = kVideoCodecRED;
    strcpy(red.payloadName, "red");
    red.payloadType = kRedPt;
    fec.codecType = kVideoCodecULPFEC;
    strcpy(fec.payloadName, "ULPFEC");
    fec.payloadType = kFecPt;
    // The module delivers into this object through a pointer, so it has to outlive the module. Its
    // packets are copies and remain usable once the module is destroyed.
    Sink sink;
    sink.vp9Sizes = codec == Codec::VP9;
    if (module->RegisterReceivePayload(vc) != 0 || module->RegisterReceivePayload(red) != 0 ||
        module->RegisterReceivePayload(fec) != 0) {
        fprintf(stderr, "wexo-rtp-video: payload registration failed\n");
        RtpRtcp::DestroyRtpRtcp(module);
        return 1;
    }
    module->RegisterIncomingDataCallback(&sink);
    module->SetReceivingStatus(true, false);
    size_t rtp = 0;
    // Only the keys matter: they record which sequence numbers were really in the capture.
    std::map<int64_t, bool> arrived;
    FecView fecView;
    for (const auto& d : datagrams) {
        const Bytes& p = d.data;
        // RTP version 2, not RTCP (payload types 72..76 with the marker bit).
        if (p.size() < 12 || (p[0] >> 6) != 2 || (p[1] >= 200 && p[1] <= 204))
            continue;
        ++rtp;
        // Has to come before IncomingPacket, whose callbacks may raise the reference that unwrap
        // works from. noteFec needs the same value.
        const int64_t s = sink.unwrap(static_cast<uint16_t>(p[2] << 8 | p[3]));
        arrived[s] = true;
        noteFec(p, s, fecView);
        // The length parameter has 16 bits; without the limit a size of 65536 would turn into 0.
        module->IncomingPacket(p.data(), static_cast<uint16_t>(std::min<size_t>(p.size(), 65535)));
    }
    RtpRtcp::DestroyRtpRtcp(module);
    size_t recovered = 0;
    // A packet with data whose number was not in the capture can only have been rebuilt from FEC.
    for (const auto& [seq, k] : sink.packets)
        recovered += !k.empty && !arrived.count(seq);

    size_t incomplete = 0;
    uint16_t width = 0, height = 0;
    const std::vector<Picture> pictures = assemble(sink, fecView, codec, incomplete, width, height);
    Bytes stream;
    if (ivf) {
        wexo::tools::IvfInfo info;
        info.fourcc = names(codec).fourcc;
        // Both dimensions are 0 if no picture told its size.
        info.width = width;
        info.height = height;
        info.rate = 90000;   // RTP timestamps as presentation times
        info.scale = 1;
        std::vector<wexo::tools::IvfFrame> frames;
        // Times in the file start at 0. The 32-bit subtraction also holds across a timestamp wrap:
        // with first at 4294967000, a picture at 2704 gets 3000.
        const uint32_t first = pictures.empty() ? 0 : pictures.front().ts;
        for (const Picture& p : pictures)
            frames.push_back({p.data, static_cast<uint32_t>(p.ts - first)});
        stream = wexo::tools::ivfFile(info, frames);
    } else {
        for (const Picture& p : pictures)
            stream.insert(stream.end(), p.data.begin(), p.data.end());
    }
    if (!wexo::tools::writeBytes(out, stream)) {
        fprintf(stderr, "wexo-rtp-video: cannot write %s: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    printf("%s: %zu RTP packets, %zu recovered, %zu frames written, %zu incomplete\n",
           names(codec).rtpName, rtp, recovered, pictures.size(), incomplete);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool depayMode = false;
    long fec = 0, loss = 0, mtu = 1500, seed = 1;
    std::string codec;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches none of the value branches and is
        // reported as unknown.
        const bool more = i + 1 < argc;
        if (a == "--depay") {
            depayMode = true;
        } else if (a == "--fec" && more) {
            if (!number("--fec", argv[++i], 0, 100, fec))
                return usage();
        } else if (a == "--loss" && more) {
            if (!number("--loss", argv[++i], 0, 100, loss))
                return usage();
        } else if (a == "--mtu" && more) {
            if (!number("--mtu", argv[++i], 100, 1500, mtu))
                return usage();
        } else if (a == "--seed" && more) {
            if (!number("--seed", argv[++i], 0, 0x7FFFFFFF, seed))
                return usage();
        } else if (a == "--codec" && more) {
            // Taken as it is; depay checks the name, and packetize does not receive it.
            codec = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "wexo-rtp-video: unknown option %s\n", a.c_str());
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        fprintf(stderr, "wexo-rtp-video: give an input and an output file\n");
        return usage();
    }
    // The first file is the input and the second the output in both modes. The FEC, loss, MTU and
    // seed values have no effect with --depay.
    return depayMode ? depay(files[0], files[1], codec)
                     : packetize(files[0], files[1], fec, loss, mtu, seed);
}
