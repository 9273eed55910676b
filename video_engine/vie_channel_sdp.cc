// A video channel's SDP media section: the receive description it writes
// (sockets, RTCP feedback, receive codecs with their format and image lines,
// RED and ULPFEC, header extensions, RTX) and the peer's description it
// reads to set up sending.
//
// The reader works in place on the caller's text through the SDP parser's
// record and copies only bounded words; it fills one codec entry per codec
// type at most, so the caller's arrays of VideoCodingModule::NumberOfCodecs()
// entries always suffice. The writer checks the caller's buffer size.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/utility/source/sdp/sdp_parser.h"
#include "modules/utility/source/sdp/sdp_words.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_channel.h"

namespace ruvedor {

namespace {

using sdp_words::afterColon;
using sdp_words::equals;
using sdp_words::parseNumber;
using sdp_words::startsWith;
using sdp_words::Words;

// Highest extension type ReadReceiveDescription asks for. Its loop includes this value, so types 0
// to 9 are tried; a type numbered above it would never be written out.
constexpr int kSdpLastUriType = 9;
// Longest rtpmap, ssrc and extmap word taken; longer ones fail the line.
constexpr size_t kSdpMaxWord = 127;
// A feedback attribute at least this long is unreadable.
constexpr size_t kSdpMaxFeedback = 2048;
// What a trace shows of a description.
constexpr size_t kSdpTraceChars = 512;

// Which record a payload type of the description names.
enum SdpRecord : int8_t { kSdpNone = -1, kSdpRtx = -2, kSdpRed = -3, kSdpUlpfec = -4 };

// Both types keep their parameters in codecSpecific.H264, so code that touches that member asks
// here first.
bool IsH264(const VideoCodec& c) { return c.codecType == kVideoCodecH264 || c.codecType == kVideoCodecH264SVC; }

// The flag sits in a different field for each codec: rpsi for H.264, feedbackModeOn for VP8. Other
// codecs report false. SetRpsiFlag is the counterpart, and the two must agree on the field.
bool RpsiFlag(const VideoCodec& c)
{
    if (IsH264(c))
        return c.codecSpecific.H264.rpsi != 0;
    return c.codecType == kVideoCodecVP8 && c.codecSpecific.VP8.feedbackModeOn != 0;
}

// Codecs without such a field are left unchanged, with no sign to the caller.
void SetRpsiFlag(VideoCodec& c)
{
    if (IsH264(c))
        c.codecSpecific.H264.rpsi = 1;
    else if (c.codecType == kVideoCodecVP8)
        c.codecSpecific.VP8.feedbackModeOn = 1;
}

// Appends formatted text to a buffer of a fixed size; once something did not
// fit, nothing more is written and the result is -1.
class SdpOut {
public:
    // size must be at least 1. add() then keeps used_ below size_, so there is always room for the
    // terminator and size_ - used_ never reaches 0.
    SdpOut(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

    // The attribute counts the hidden this pointer as argument 1, hence 2 for the format and 3 for
    // the first value.
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        if (failed_)
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + used_, size_ - used_, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, without the terminator. With 10 bytes left, 9
        // characters fit; a result of 10 means the last one was cut.
        if (n < 0 || static_cast<size_t>(n) >= size_ - used_) {
            failed_ = true;
            return;
        }
        used_ += static_cast<size_t>(n);
    }
    // Without the terminator. Callers can make all their add() calls unchecked and ask once at the
    // end.
    int length() const { return failed_ ? -1 : static_cast<int>(used_); }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
    bool failed_ = false;
};

// The description for a trace: cut, and with key lines masked.
std::string SdpForTrace(const char* sdp)
{
    std::string out;
    // The limit is tested between lines, so one long line may overshoot it; the resize below makes
    // the final cut.
    for (const char* p = sdp; *p && out.size() < kSdpTraceChars;) {
        const char* end = std::strchr(p, '\n');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const std::string line(p, len);
        // Masking works on whole lines before the cut. For the attribute lines the name stays
        // readable up to the colon, so "a=crypto:1 ..." becomes "a=crypto:***".
        if (line.rfind("k=", 0) == 0)
            out += "k=***";
        else if (line.rfind("a=crypto:", 0) == 0 || line.rfind("a=key-mgmt:", 0) == 0)
            out += line.substr(0, line.find(':') + 1) + "***";
        else
            out += line;
        if (!end)
            break;
        out += '\n';
        p = end + 1;
    }
    if (out.size() > kSdpTraceChars)
        out.resize(kSdpTraceChars);
    return out;
}

// A payload type word of 0 to 127.
bool PayloadType(const sdp_text& word, int& pt)
{
    // pt is written only when the word is accepted.
    int64_t v = 0;
    if (!parseNumber(word, v) || v > 127)
        return false;
    pt = static_cast<int>(v);
    return true;
}

} // namespace

// Collects the channel's receive state into a plain record without producing any text;
// WriteReceiveDescription turns it into SDP. Fails only when the local receiver can't be read, and
// the record is then half filled.
int ViEChannel::ReadReceiveDescription(ViEReceiveDescription& out, const char* preferences)
{
    out = ViEReceiveDescription();
    const int count = VideoCodingModule::NumberOfCodecs();
    for (int i = 0; i < count; ++i) {
        VideoCodec codec;
        std::memset(&codec, 0, sizeof codec);
        // Indexes for which the module has no receive codec are skipped, so the list can be
        // shorter than count.
        if (vcm_->ReceiveCodec(static_cast<uint8_t>(i), &codec) == 0)
            out.codecs.push_back(codec);
    }

    // Named codecs first, in the order named; the rest keep theirs.
    if (preferences && *preferences) {
        // front counts the codecs already placed. Searching from there on keeps a later name from
        // moving them again. With VP8, H264, VP9 and the preferences "VP9,H264", the list becomes
        // VP9, VP8, H264 and then VP9, H264, VP8.
        size_t front = 0;
        for (const char* p = preferences; *p;) {
            // A name starts with a letter, so commas, blanks and stray digits all act as
            // separators.
            if (!std::isalpha(static_cast<unsigned char>(*p))) {
                ++p;
                continue;
            }
            const char* name = p;
            while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-')
                ++p;
            const size_t len = static_cast<size_t>(p - name);
            for (size_t i = front; i < out.codecs.size(); ++i) {
                const VideoCodec c = out.codecs[i];
                // payloadName may fill its array without a terminator, hence strnlen. The match is
                // exact in length and case: "VP" does not select VP8.
                if (strnlen(c.payloadName, sizeof c.payloadName) != len || std::memcmp(c.payloadName, name, len) != 0)
                    continue;
                // Shifting instead of swapping keeps the codecs that were passed over in their
                // order.
                for (size_t j = i; j > front; --j)
                    out.codecs[j] = out.codecs[j - 1];
                out.codecs[front++] = c;
            }
        }
    }

    {
        // The lock covers only the read of the pointer and is not held during the socket calls
        // below.
        std::lock_guard<std::recursive_mutex> lock(callback_lock_);
        out.external_transport = external_transport_ != nullptr;
    }
    // With an external transport the address and ports keep their reset values, and the writer
    // leaves out the lines that would show them.
    if (!out.external_transport) {
        char address[UdpTransport::kIpAddressVersion6Length] = {};
        if (GetLocalReceiver(out.rtp_port, out.rtcp_port, address) != 0)
            return -1;
        std::snprintf(out.address, sizeof out.address, "%s", address);
        out.rtcp_mux = socket_transport_->IsRtcpMuxEnabled();
    }
    out.rtcp = rtp_rtcp_->RTCP() != kRtcpOff;
    out.tmmbr = rtp_rtcp_->TMMBR();
    out.key_frame_method = rtp_rtcp_->KeyFrameReqMethod();
    out.nack = rtp_rtcp_->NACK() != kNackOff;

    // These records serve only as search keys: type and name are what ReceivePayloadType gets to
    // find the registered number.
    VideoCodec red{}, ulpfec{};
    red.codecType = kVideoCodecRED;
    std::strcpy(red.payloadName, "red");
    ulpfec.codecType = kVideoCodecULPFEC;
    std::strcpy(ulpfec.payloadName, "ulpfec");
    int8_t pt = -1;
    if (rtp_rtcp_->ReceivePayloadType(red, &pt) == 0 && pt >= 0)
        out.red_payload_type = pt;
    // Reset so that the RED number can't pass for the ULPFEC one.
    pt = -1;
    if (rtp_rtcp_->ReceivePayloadType(ulpfec, &pt) == 0 && pt >= 0)
        out.ulpfec_payload_type = pt;

    for (int type = 0; type <= kSdpLastUriType; ++type) {
        const char* uri = RtpRtcp::RTPExtensionURI(static_cast<RTPExtensionType>(type));
        uint8_t id = 0;
        // Types without a URI are skipped, and only a result of 1 counts as registered.
        if (uri && *uri && rtp_rtcp_->GetReceiveRtpHeaderExtension(static_cast<RTPExtensionType>(type), id) == 1)
            out.extensions.emplace_back(id, uri);
    }

    bool rtx = false;
    const int32_t pairs = rtp_rtcp_->RTXReceiveStatus(&rtx, nullptr, nullptr);
    if (rtx && pairs > 0) {
        int8_t rtx_types[256], media_types[256];
        const int32_t n = rtp_rtcp_->RTXReceivePayloadTypes(256, rtx_types, media_types);
        // Bounded by both the reported count and the array size. Each pair holds the RTX type
        // first and the media type it repeats second, the order the writer relies on.
        for (int32_t i = 0; i < n && i < 256; ++i)
            out.rtx.emplace_back(rtx_types[i], media_types[i]);
    }
    return 0;
}

// Depends on the record alone, not on live channel state. Overflow is not checked line by line:
// SdpOut remembers it, and the final length() then returns -1.
int ViEChannel::WriteReceiveDescription(const ViEReceiveDescription& in, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    SdpOut out(buffer, size);
    out.add("m=video %d RTP/AVP", in.rtp_port);
    for (const VideoCodec& c : in.codecs)
        out.add(" %d", c.payloadType);
    // A peer sends only the formats of this line: RED, ULPFEC and RTX too.
    if (in.red_payload_type >= 0)
        out.add(" %d", in.red_payload_type);
    // ULPFEC is named only together with RED, here as in the rtpmap lines below. Without a RED
    // type, a known ULPFEC type is left out altogether.
    if (in.red_payload_type >= 0 && in.ulpfec_payload_type >= 0)
        out.add(" %d", in.ulpfec_payload_type);
    for (const auto& pair : in.rtx)
        out.add(" %d", pair.first);
    out.add("\n");
    if (!in.external_transport) {
        out.add("c=IN IP4 %s\n", in.address);
        out.add("a=rtcp:%d IN IP4 %s\n", in.rtcp_port, in.address);
    }
    // With RTCP off none of the channel-wide feedback lines is written, whatever the single
    // settings say.
    if (in.rtcp) {
        if (in.rtcp_mux)
            out.add("a=rtcp-mux\n");
        if (in.tmmbr)
            out.add("a=rtcp-fb:* ccm tmmbr\n");
        // One key frame method at most is announced; any other value writes no line.
        if (in.key_frame_method == kKeyFrameReqFirRtcp)
            out.add("a=rtcp-fb:* ccm fir\n");
        else if (in.key_frame_method == kKeyFrameReqPliRtcp)
            out.add("a=rtcp-fb:* nack pli\n");
        else if (in.key_frame_method == kKeyFrameReqFirRtp)
            out.add("a=rtcp-fb:* fir\n");
        if (in.nack)
            out.add("a=rtcp-fb:* nack\n");
    }
    for (const VideoCodec& c : in.codecs) {
        // One byte longer than payloadName, so a name that fills its array still ends in a
        // terminator.
        char name[sizeof c.payloadName + 1] = {};
        std::memcpy(name, c.payloadName, sizeof c.payloadName);
        // The rtpmap line precedes the other lines of its type. SetSendDescription resolves a
        // payload type only through an rtpmap it has already read.
        out.add("a=rtpmap:%d %s/90000\n", c.payloadType, name);
        // Profile 66 and level 31 give "42801f". The middle byte is always 80, and the masks keep
        // each part to two hex digits.
        if (IsH264(c))
            out.add("a=fmtp:%d level-asymmetry-allowed=1;profile-level-id=%02x%02x%02x;packetization-mode=%d\n",
                    c.payloadType, c.codecSpecific.H264.profile & 0xFF, 0x80, c.codecSpecific.H264.level & 0xFF, 1);
        // Relies on the order of the enum: every codec from kVideoCodecH264 to kVideoCodecI420
        // gets an image line. SetImageAttr tests the same range, so the two must change together.
        if (c.codecType >= kVideoCodecH264 && c.codecType <= kVideoCodecI420) {
            // Each range reads minimum, step, maximum: 1280x720 gives
            // "x=[128:8:1280],y=[96:8:720]". The outer bracket stays open for the aspect ratio.
            out.add("a=imageattr:%d recv [x=[128:8:%d],y=[96:8:%d]", c.payloadType, c.width, c.height);
            // The height test avoids a division by zero. 1280x720 gives "par=[1.7778-1.7779]", a
            // narrow range around the exact ratio.
            if (c.aspectRatioAttr && c.height != 0) {
                const float ratio = static_cast<float>(c.width) / static_cast<float>(c.height);
                out.add(",par=[%.4f-%.4f]", ratio, ratio + 0.0001);
            }
            out.add("]");
            // A bitrate range needs both ends; if either is 0 the set is left out. 500 and 2000
            // give "[br=[500-2000]]".
            if (c.minBitrateKbps != 0 && c.maxBitrateKbps != 0)
                out.add(" [br=[%u-%u]]", c.minBitrateKbps, c.maxBitrateKbps);
            if (c.maxFramerate != 0)
                out.add(" [fr=[1-%d]]", c.maxFramerate);
            out.add("\n");
        }
        if (RpsiFlag(c))
            out.add("a=rtcp-fb:%d ack rpsi\n", c.payloadType);
    }
    // RED carries the ULPFEC packets here: the format line names both.
    if (in.red_payload_type >= 0) {
        if (in.ulpfec_payload_type >= 0)
            out.add("a=rtpmap:%d ulpfec/90000\n", in.ulpfec_payload_type);
        out.add("a=rtpmap:%d red/90000\n", in.red_payload_type);
        // The RED format line names the type it carries: RED 116 with ULPFEC 117 gives "a=fmtp:116
        // 117". SetFmtp reads the same two numbers back.
        if (in.ulpfec_payload_type >= 0)
            out.add("a=fmtp:%d %d\n", in.red_payload_type, in.ulpfec_payload_type);
    }
    for (const auto& [id, uri] : in.extensions)
        out.add("a=extmap:%d %s\n", id, uri);
    // RTX type 97 for media type 96 gives an rtpmap line for 97 and "a=fmtp:97 apt=96".
    for (const auto& [rtx, associated] : in.rtx) {
        out.add("a=rtpmap:%d rtx/90000\n", rtx);
        out.add("a=fmtp:%d apt=%d\n", rtx, associated);
    }
    return out.length();
}

// Returns the text length without the terminator, or -1. If the channel's state can't be read, the
// buffer is left untouched.
int ViEChannel::GetReceiveDescription(char* buffer, const char* preferences, size_t size)
{
    ViEReceiveDescription description;
    if (!buffer || ReadReceiveDescription(description, preferences) != 0)
        return -1;
    const int length = WriteReceiveDescription(description, buffer, size);
    if (length < 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: the description does not fit %zu bytes", __FUNCTION__,
                   size);
        buffer[0] = '\0';
    }
    return length;
}

// Returns the number of codecs filled in, which may be 0, or -1. codecs[i] and settings[i] belong
// together. Settings of a single codec are only recorded, for UpdateSettings to apply later; the
// destination, RTCP mux, extensions, SSRCs, RTX and FEC take effect as their lines are read, so a
// -1 from a late line does not undo them.
int ViEChannel::SetSendDescription(const char* sdp, VideoCodec* codecs, Settings* settings)
{
    // The parsed words point into the caller's text, so sdp must stay unchanged until this method
    // returns.
    std::unique_ptr<sdp_desc> desc(new sdp_desc());
    if (!sdp || !codecs || !settings || sdp_parse(desc.get(), sdp, nullptr) != 0 || desc->media_count == 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "Invalid sdp: %s", "");
        return -1;
    }
    const sdp_media* media = nullptr;
    // Only the first video section counts; later ones are ignored.
    for (int i = 0; i < desc->media_count && !media; ++i)
        if (equals(desc->media[i].media, "video"))
            media = &desc->media[i];
    if (!media) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "none video in sdp: %s", SdpForTrace(sdp).c_str());
        return -1;
    }
    // Attributes of all sections share one array, of which this section owns a run.
    const sdp_text* attrs = desc->attrs + media->attr_first;
    const int attr_count = media->attr_count;

    bool external = false;
    {
        std::lock_guard<std::recursive_mutex> lock(callback_lock_);
        external = external_transport_ != nullptr;
    }
    if (media->conn_addr.len > 0 && !external) {
        const sdp_text& addr = media->conn_addr;
        int rtcp_port = 0;
        const int rtcp_index = attr_find("rtcp:", attrs, attr_count);
        if (rtcp_index >= 0)
            rtcp_port = attr_pt(&attrs[rtcp_index], -1);
        char address[UdpTransport::kIpAddressVersion6Length] = {};
        // An address shorter than the array keeps the zero behind it as terminator. The port
        // checks make the 16-bit casts below exact, where 65536 would become 0. Media port 0 is
        // refused, while RTCP port 0 is accepted and is also what a section without an rtcp line
        // passes on.
        const bool fits = addr.len < sizeof address && media->port > 0 && media->port <= 0xFFFF && rtcp_port >= 0 &&
                          rtcp_port <= 0xFFFF;
        if (fits)
            std::memcpy(address, addr.ptr, addr.len);
        if (!fits || SetSendDestination(address, static_cast<uint16_t>(media->port),
                                        static_cast<uint16_t>(rtcp_port), 0, 0) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "invalid addr:`%-.*s'", static_cast<int>(addr.len),
                       addr.ptr);
            return -1;
        }
    }

    // Payload type to record: an index of the caller's arrays or one of ours.
    int8_t records[128];
    // memset works for this value because kSdpNone is -1, which is the same in every byte.
    std::memset(records, kSdpNone, sizeof records);
    // RTX, RED and ULPFEC get local records so that their fmtp and repeated rtpmap lines run
    // through the same code as codecs. They are not handed to the caller or counted in the result.
    VideoCodec rtx{}, red{}, ulpfec{};
    rtx.codecType = kVideoCodecNone;
    std::strcpy(rtx.payloadName, "rtx");
    red.codecType = kVideoCodecRED;
    std::strcpy(red.payloadName, "red");
    ulpfec.codecType = kVideoCodecULPFEC;
    std::strcpy(ulpfec.payloadName, "ulpfec");
    int filled = 0;
    // Finds the record a payload type was mapped to by an earlier rtpmap line. An fmtp or
    // imageattr line that comes before its rtpmap therefore ends in a warning and has no effect.
    auto recordOf = [&](int pt) -> VideoCodec* {
        if (pt < 0 || pt > 127)
            return nullptr;
        switch (records[pt]) {
        case kSdpNone: return nullptr;
        case kSdpRtx: return &rtx;
        case kSdpRed: return &red;
        case kSdpUlpfec: return &ulpfec;
        default: return &codecs[records[pt]];
        }
    };

    for (int i = 0; i < attr_count; ++i) {
        const sdp_text& a = attrs[i];
        const int len = static_cast<int>(a.len);
        // The shortest prefixes below, "fmtp:" and "ssrc:", have five characters, so anything
        // shorter than six carries no value.
        if (len < 6)
            continue;
        bool valid = true;
        auto unknownPt = [&] {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "unknown pltype `%-.*s'", len, a.ptr);
        };
        if (equals(a, "rtcp-mux")) {
            EnableRtcpMux(true);
        } else if (startsWith(a, "rtcp-fb:")) {
            const int pt = attr_pt(&a, -1);
            // Feedback without a single payload type goes to SetRtcpFb with no codec and acts on
            // the whole channel. The numbered form needs one of the caller's entries: RTX, RED and
            // ULPFEC have no settings, and their negative records end in the warning.
            if (pt == -1) {
                valid = SetRtcpFb(a.ptr, len, nullptr, nullptr);
            } else if (pt >= 0 && pt <= 127 && records[pt] >= 0) {
                valid = SetRtcpFb(a.ptr, len, &codecs[records[pt]], &settings[records[pt]]);
            } else {
                unknownPt();
            }
        } else if (startsWith(a, "fmtp:")) {
            const int pt = attr_pt(&a, -1);
            if (VideoCodec* c = recordOf(pt))
                valid = SetFmtp(a.ptr, len, *c, records[pt]);
            else
                unknownPt();
        } else if (startsWith(a, "imageattr:")) {
            if (VideoCodec* c = recordOf(attr_pt(&a, -1)))
                valid = SetImageAttr(a.ptr, len, *c);
            else
                unknownPt();
        } else if (startsWith(a, "extmap:")) {
            Words w = afterColon(a);
            sdp_text idWord{}, uri{};
            valid = w.next(idWord);
            // The id may carry "/direction", or the direction stand alone.
            const char* slash = valid ? static_cast<const char*>(std::memchr(idWord.ptr, '/', idWord.len)) : nullptr;
            int64_t id = 0;
            // "3/recvonly urn:x" ends the number at the slash and gives 3. In "3 /recvonly urn:x"
            // the second word starts with a slash and is skipped below to reach the URI. The limit
            // of 255 keeps the cast to uint8_t exact.
            valid = valid && parseNumber(idWord.ptr, slash ? slash : idWord.ptr + idWord.len, id) && id <= 255;
            bool have_uri = valid && w.next(uri);
            if (have_uri && uri.ptr[0] == '/')
                have_uri = w.next(uri);
            // A missing or overlong URI refuses the whole description, while a readable but
            // unknown one only warns.
            valid = have_uri && uri.len <= kSdpMaxWord;
            if (valid) {
                const int type = sdp_words::extensionType(uri);
                if (type < 0)
                    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "unknown extmap `%-.*s'", len, a.ptr);
                else
                    RegisterSendRtpHeaderExtension(static_cast<RTPExtensionType>(type), static_cast<uint8_t>(id));
            }
        } else if (startsWith(a, "rtpmap:")) {
            Words w = afterColon(a);
            sdp_text ptWord{}, encoding{};
            int pt = 0;
            // The length limit guarantees that the name fits the array below with its terminator.
            valid = w.next(ptWord) && PayloadType(ptWord, pt) && w.next(encoding) && encoding.len <= kSdpMaxWord;
            if (valid) {
                const char* slash = static_cast<const char*>(std::memchr(encoding.ptr, '/', encoding.len));
                char name[kSdpMaxWord + 1] = {};
                // Only the part before the first slash counts: "VP8/90000" gives "VP8", and the
                // clock rate is not looked at.
                std::memcpy(name, encoding.ptr, slash ? static_cast<size_t>(slash - encoding.ptr) : encoding.len);
                // A number that is already mapped must name the same codec again. The length test
                // is needed because strncmp stops at the size of payloadName and would accept a
                // longer name with the same start.
                if (const VideoCodec* known = recordOf(pt)) {
                    // The same line again is harmless; another codec is not.
                    valid = std::strncmp(known->payloadName, name, sizeof known->payloadName) == 0 &&
                            std::strlen(name) < sizeof known->payloadName;
                } else if (std::strcmp(name, "rtx") == 0) {
                    records[pt] = kSdpRtx;
                    rtx.payloadType = static_cast<uint8_t>(pt);
                } else if (std::strcmp(name, "red") == 0) {
                    records[pt] = kSdpRed;
                    red.payloadType = static_cast<uint8_t>(pt);
                } else if (std::strcmp(name, "ulpfec") == 0) {
                    records[pt] = kSdpUlpfec;
                    ulpfec.payloadType = static_cast<uint8_t>(pt);
                } else {
                    VideoCodec codec;
                    std::memset(&codec, 0, sizeof codec);
                    // The module supplies a complete codec record for the name. If it has none,
                    // the payload type stays unmapped, so later lines for it only warn as well.
                    if (vcm_->ReceiveCodec(name, &codec) != 0) {
                        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "unknown codec `%-.*s'", len, a.ptr);
                    } else {
                        bool listed = false;
                        // One entry per codec type: with H264 on 96 and again on 98, only 96 is
                        // taken. This is what keeps filled within the caller's arrays.
                        for (int k = 0; k < filled; ++k)
                            listed = listed || codecs[k].codecType == codec.codecType;
                        if (listed) {
                            Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "codec listed already, ignored `%-.*s'",
                                       len, a.ptr);
                        } else {
                            // The peer's number replaces the module's own, as the peer decides
                            // which types it receives. Entries follow the order of the rtpmap
                            // lines, not that of the media line.
                            codec.payloadType = static_cast<uint8_t>(pt);
                            codecs[filled] = codec;
                            records[pt] = static_cast<int8_t>(filled++);
                        }
                    }
                }
            }
        } else if (startsWith(a, "ssrc:")) {
            Words w = afterColon(a);
            sdp_text number{}, word{};
            int64_t ssrc = 0;
            valid = w.next(number) && parseNumber(number, ssrc) && w.next(word) && word.len <= kSdpMaxWord;
            if (valid) {
                // For "ssrc:1234 cname:abc" the six characters of "cname:" are skipped. The copy
                // into a string supplies the terminator that the word in the text lacks. Other
                // source attributes only warn.
                if (startsWith(word, "cname:")) {
                    const std::string cname(word.ptr + 6, word.len - 6);
                    rtp_rtcp_->SetSSRC(static_cast<uint32_t>(ssrc), kRtpMediaStream);
                    if (rtp_rtcp_->SetCNAME(cname.c_str()) != 0)
                        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "cname refused `%-.*s'", len, a.ptr);
                } else {
                    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "TODO `%-.*s'", len, a.ptr);
                }
            }
        } else if (startsWith(a, "ssrc-group:")) {
            Words w = afterColon(a);
            sdp_text semantics{}, first{}, second{};
            int64_t media_ssrc = 0, rtx_ssrc = 0;
            // In "FID 1111 2222" the second number is the RTX stream of the first. Only 2222 is
            // registered here; 1111 just has to be a readable number. Other group kinds are passed
            // over with a warning.
            if (!w.next(semantics) || !equals(semantics, "FID")) {
                Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "TODO `%-.*s'", len, a.ptr);
            } else {
                valid = w.next(first) && parseNumber(first, media_ssrc) && w.next(second) &&
                        parseNumber(second, rtx_ssrc);
                if (valid)
                    rtp_rtcp_->SetSSRC(static_cast<uint32_t>(rtx_ssrc), kRtpRtxStream);
            }
        }
        // One malformed attribute refuses the description. Unknown but readable ones leave valid
        // set and only warn.
        if (!valid) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "invalid attr: `%-.*s'", len, a.ptr);
            return -1;
        }
    }
    return filled;
}

// Works in two modes. With a codec, for which settings must be given too, the feedback is only
// recorded; without one it is applied to the RTP module at once. Returns false only for an
// unreadable line, so unknown feedback does not refuse the description.
bool ViEChannel::SetRtcpFb(const char* attribute, int length, VideoCodec* codec, Settings* settings)
{
    if (static_cast<size_t>(length) >= kSdpMaxFeedback)
        return false;
    // The payload type word, then up to two tokens.
    Words w = afterColon(sdp_text{attribute, static_cast<uint32_t>(length)});
    sdp_text pt{}, first{}, second{};
    if (!w.next(pt) || !w.next(first))
        return false;
    const bool two = w.next(second);
    // With a null second name the line must have just one token. "nack" alone thus means
    // retransmission, and "nack pli" is not mistaken for it.
    auto is = [&](const char* a, const char* b) { return equals(first, a) && (b ? two && equals(second, b) : !two); };
    if (!equals(first, "ack") && !equals(first, "nack") && !equals(first, "ccm") && !equals(first, "fir")) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "unknown rtcp-fb `%-.*s'", length, attribute);
        return true;
    }
    if (codec) {
        if (is("ack", "rpsi")) {
            SetRpsiFlag(*codec);
        } else if (is("nack", "pli")) {
            // Three kinds of line write this setting, and the last one read wins: "nack pli"
            // followed by "ccm fir" leaves kKeyFrameReqFirRtcp.
            settings->key_frame_method_set = true;
            settings->key_frame_method = kKeyFrameReqPliRtcp;
            // VP8 keeps a flag of its own for this, set in addition to the request method.
            if (codec->codecType == kVideoCodecVP8)
                codec->codecSpecific.VP8.pictureLossIndicationOn = 1;
        } else if (is("nack", nullptr)) {
            settings->nack_set = true;
            settings->nack_method = kNackRtcp;
        } else if (is("ccm", "tmmbr")) {
            settings->tmmbr_set = true;
            settings->tmmbr = true;
        } else if (is("ccm", "fir")) {
            settings->key_frame_method_set = true;
            settings->key_frame_method = kKeyFrameReqFirRtcp;
        } else if (equals(first, "fir")) {
            settings->key_frame_method_set = true;
            settings->key_frame_method = kKeyFrameReqFirRtp;
        }
        return true;
    }
    // The same tokens as above, switched on directly for the channel. An "ack" line has no
    // channel-wide switch and only warns.
    if (is("ccm", "tmmbr"))
        rtp_rtcp_->SetTMMBRStatus(true);
    else if (is("ccm", "fir"))
        rtp_rtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp);
    else if (is("nack", "pli"))
        rtp_rtcp_->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
    else if (is("nack", nullptr))
        ProcessNACKRequest(true);   // with the packet store that resends need
    else if (equals(first, "fir"))
        rtp_rtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp);
    else if (equals(first, "ack"))
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "unknown rtcp-fb `%-.*s'", length, attribute);
    return true;
}

// The record decides what the line means: RTX and RED set up the channel itself, ULPFEC and most
// codecs are accepted unread, and for H.264 the parameters go into the codec.
bool ViEChannel::SetFmtp(const char* attribute, int length, VideoCodec& codec, int record)
{
    const sdp_text attr{attribute, static_cast<uint32_t>(length)};
    if (record == kSdpRed || record == kSdpRtx) {
        Words w = afterColon(attr);
        sdp_text a{}, b{};
        int first = 0, second = 0;
        if (!w.next(a) || !PayloadType(a, first) || !w.next(b))
            return false;
        if (record == kSdpRtx) {
            // In "97 apt=96" the four characters of "apt=" are skipped, giving RTX type 97 for
            // media type 96.
            if (!startsWith(b, "apt=") || !PayloadType(sdp_text{b.ptr + 4, b.len - 4}, second))
                return false;
            // RTX is switched on only after the pair has been accepted. A refusal of either step
            // makes the line invalid.
            return SetRTXSendPayloadType(static_cast<int8_t>(first), static_cast<int8_t>(second)) == 0 &&
                   rtp_rtcp_->SetRTXSendStatus(true) == 0;
        }
        // RFC 2198 writes "98/98": the first number is the one taken.
        const char* slash = static_cast<const char*>(std::memchr(b.ptr, '/', b.len));
        if (!PayloadType(sdp_text{b.ptr, slash ? static_cast<uint32_t>(slash - b.ptr) : b.len}, second))
            return false;
        // NACK by itself is switched off before FEC goes on, with the line's own type as RED and
        // the number it names as ULPFEC. The results are not checked, so a refusal here does not
        // make the line invalid.
        SetNACKStatus(false);
        ProcessFECRequest(true, static_cast<uint8_t>(first), static_cast<uint8_t>(second));
        return true;
    }
    if (record < 0 || (!IsH264(codec) && codec.codecType != kVideoCodecVP9))
        return true;
    // The parameters after the payload type: key=value pairs split by ';'.
    Words w = afterColon(attr);
    sdp_text pt{};
    // Read only to move past the payload type; w.p then stands at the start of the parameters.
    w.next(pt);
    const char* p = w.p;
    const char* end = attr.ptr + attr.len;
    while (p < end) {
        // Takes blanks and empty parameters together, so ";;" or a trailing ';' does no harm.
        while (p < end && (sdp_words::isBlank(*p) || *p == ';'))
            ++p;
        if (p == end)
            break;
        const char* pair = p;
        while (p < end && *p != ';')
            ++p;
        const char* pair_end = p;
        // Blanks before the ';' are no part of the value; left in, they would fail the hex digit
        // test below.
        while (pair_end > pair && sdp_words::isBlank(pair_end[-1]))
            --pair_end;
        const int pair_len = static_cast<int>(pair_end - pair);
        if (codec.codecType == kVideoCodecVP9) {
            Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "TODO VP9 fmtp `%-.*s'", pair_len, pair);
            continue;
        }
        const char* eq = static_cast<const char*>(std::memchr(pair, '=', static_cast<size_t>(pair_len)));
        // Without '=' the whole parameter is the key. The eq tests below then send it to the
        // trace, even if its name is known.
        const sdp_text key{pair, eq ? static_cast<uint32_t>(eq - pair) : static_cast<uint32_t>(pair_len)};
        auto keyIs = [&](const char* name) {
            return key.len == std::strlen(name) && strncasecmp(key.ptr, name, key.len) == 0;
        };
        if (eq && keyIs("profile-level-id")) {
            char hex[8] = {};
            const size_t digits = static_cast<size_t>(pair_end - eq - 1);
            // Six digits are three bytes, and the zeroed array of eight leaves room for a
            // terminator.
            bool ok = digits >= 1 && digits <= 6;
            for (size_t k = 0; ok && k < digits; ++k)
                ok = std::isxdigit(static_cast<unsigned char>(eq[1 + k])) != 0;
            if (ok) {
                std::memcpy(hex, eq + 1, digits);
                const unsigned long v = std::strtoul(hex, nullptr, 16);
                // "42e01f" gives profile 0x42, which is 66, and level 0x1f, which is 31; the
                // middle byte is dropped. Fewer digits fill from the right, so "1f" is profile 0
                // and level 31. An unreadable value only warns and keeps what the codec already
                // had.
                codec.codecSpecific.H264.profile = static_cast<uint32_t>(v >> 16);
                codec.codecSpecific.H264.level = static_cast<uint32_t>(v & 0xFF);
            } else {
                Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "invalid profile-level-id `%-.*s'", pair_len, pair);
            }
        } else if (!(eq && (keyIs("packetization-mode") || keyIs("level-asymmetry-allowed")))) {
            // The two names excepted above are accepted without a trace, but their values are not
            // used.
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "TODO H264 fmtp `%-.*s'", pair_len, pair);
        }
    }
    return true;
}

// Takes the peer's receive limits as the size, bitrate and frame rate to send. Codecs outside the
// range the writer uses, and lines without "recv", change nothing and count as valid.
bool ViEChannel::SetImageAttr(const char* attribute, int length, VideoCodec& codec)
{
    if (codec.codecType < kVideoCodecH264 || codec.codecType > kVideoCodecI420)
        return true;
    const char* end = attribute + length;
    // The attribute is not terminated, so the search needs its length.
    const char* recv = static_cast<const char*>(memmem(attribute, static_cast<size_t>(length), "recv", 4));
    if (!recv)
        return true;
    // What the peer sends is not what it receives: stop at its send sets.
    if (const char* send = static_cast<const char*>(memmem(recv, static_cast<size_t>(end - recv), "send", 4)))
        end = send;
    sdp_text token{recv, 0};
    // attr_val moves the token to the next key and returns where its value starts. Only the first
    // letter of the key is compared, so 'b' stands for "br" and 'f' for "fr". Keys not handled
    // here leave next at the value, and the scan goes on from there.
    while (const char* value = attr_val(&token, end)) {
        const char key = *token.ptr;
        const char* next = value;
        bool ok = true;
        if (key == 'x' || key == 'y') {
            sdp_range range{};
            next = attr_xyrange(value, &range);
            // The range parser isn't told where the text ends, so the position it returns is
            // checked against end before the result is used.
            ok = next && next <= end && range.max >= 0 && range.max <= 0xFFFF;
            // The top of the range is taken: "[128:8:1280]" sets a width of 1280. If there are
            // several sets, the last one read stays.
            if (ok)
                (key == 'x' ? codec.width : codec.height) = static_cast<uint16_t>(range.max);
        } else if (key == 'b' || key == 'f') {
            double range[2] = {0, 0};
            next = attr_srange(value, range);
            // Converting a double that the target type can't hold is undefined in C++, so the
            // values are limited to what uint32_t and uint8_t hold. Fractions pass and are cut: a
            // top rate of 29.97 becomes 29.
            const double top = key == 'b' ? 4294967295.0 : 255.0;
            ok = next && next <= end && std::isfinite(range[0]) && std::isfinite(range[1]) && range[0] >= 0 &&
                 range[1] >= 0 && range[0] <= top && range[1] <= top;
            if (ok && key == 'b') {
                codec.minBitrateKbps = static_cast<uint32_t>(range[0]);
                codec.maxBitrateKbps = static_cast<uint32_t>(range[1]);
            } else if (ok) {
                // Only the upper end matters, as the codec has just a maximum: "[1-30]" gives 30.
                codec.maxFramerate = static_cast<uint8_t>(range[1]);
            }
        }
        if (!ok) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "Invalid set: `%-.*s'", static_cast<int>(end - value),
                       value);
            return false;
        }
        // The next search starts behind the value just read.
        token.ptr = next;
        token.len = 0;
    }
    return true;
}

// Applies what SetSendDescription recorded for one codec. A setting whose flag is not set leaves
// the module as it is. A refusal does not stop the rest: each setting is tried, and -1 means at
// least one was refused.
int ViEChannel::UpdateSettings(const Settings& settings)
{
    int result = 0;
    if (settings.tmmbr_set && rtp_rtcp_->SetTMMBRStatus(settings.tmmbr) != 0)
        result = -1;
    if (settings.nack_set) {
        // Off and RTCP are the only methods taken; another value counts as refused and does not
        // reach the module.
        if (settings.nack_method != kNackOff && settings.nack_method != kNackRtcp)
            result = -1;
        else if (ProcessNACKRequest(settings.nack_method == kNackRtcp) != 0)
            result = -1;
    }
    if (settings.key_frame_method_set) {
        // The check relies on kKeyFrameReqFirRtp being the lowest enum value and
        // kKeyFrameReqFirRtcp the highest, and comes before the cast to that enum.
        if (settings.key_frame_method < kKeyFrameReqFirRtp || settings.key_frame_method > kKeyFrameReqFirRtcp)
            result = -1;
        else if (rtp_rtcp_->SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(settings.key_frame_method)) != 0)
            result = -1;
    }
    if (result != 0)
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: settings refused", __FUNCTION__);
    return result;
}

} // namespace ruvedor
