// A voice channel's SDP media section: the receive description it writes
// (port, address, RTCP, codecs, header extensions) and the peer's
// description it reads to set up sending (destination, RTCP multiplexing,
// NACK, header extensions, SSRC and CNAME, codec parameters, send codec).
//
// The reader works in place on the caller's text through the SDP parser's
// record; words it copies are bounded, and a description with more distinct
// codecs than the codec database holds keeps the first ones.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/source/sdp/sdp_parser.h"
#include "modules/utility/source/sdp/sdp_words.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {

// Longest word read from an attribute, and from the first rtcp-fb word.
constexpr size_t kMaxWord = 127;
constexpr size_t kMaxFeedbackWord = 63;
constexpr size_t kMaxAddress = 127;
constexpr int kLastUriType = 9;

using sdp_words::afterColon;
using sdp_words::equals;
using sdp_words::parseNumber;
using sdp_words::startsWith;
using sdp_words::Words;

} // namespace

int32_t Channel::GetReceiveDescription(char* buffer, const char* reference)
{
    if (!buffer)
        return -1;
    std::vector<CodecInst> codecs;
    const int n = AudioCodingModule::NumberOfCodecs();
    for (int i = 0; i < n; ++i) {
        CodecInst codec;
        std::memset(&codec, 0, sizeof codec);
        if (_audioCodingModule->ReceiveCodec(static_cast<uint8_t>(i), codec) == 0)
            codecs.push_back(codec);
    }

    // Codecs the reference names come first, in its order.
    if (reference && *reference) {
        size_t placed = 0;
        const char* p = reference;
        while (*p) {
            while (*p && !std::isalpha(static_cast<unsigned char>(*p)))
                ++p;
            if (!*p)
                break;
            const char* name = p;
            while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-')
                ++p;
            const std::string token(name, static_cast<size_t>(p - name));
            while (*p && std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            long frequency = 0;
            if (*p == '/') {
                char* stop = nullptr;
                frequency = std::strtol(p + 1, &stop, 0);
                p = stop;
            }
            // Stable: the moved codecs keep their order, and so do the rest.
            std::vector<CodecInst> moved, rest;
            for (size_t i = placed; i < codecs.size(); ++i) {
                const bool match = strcasecmp(codecs[i].plname, token.c_str()) == 0 &&
                                   (frequency == 0 || codecs[i].plfreq == frequency);
                (match ? moved : rest).push_back(codecs[i]);
            }
            for (const CodecInst& c : moved)
                codecs[placed++] = c;
            for (size_t i = 0; i < rest.size(); ++i)
                codecs[placed + i] = rest[i];
        }
    }

    int rtpPort = 9, rtcpPort = 9;
    char address[64] = "0.0.0.0";
    const bool external = ExternalTransport();
    bool mux = false;
    if (!external) {
        if (GetLocalReceiver(rtpPort, rtcpPort, address) != 0)
            return -1;
        mux = _socketTransportModule->IsRtcpMuxEnabled();
    }
    const bool rtcp = _rtpRtcpModule->RTCP() != kRtcpOff;

    std::string text;
    char line[256];
    auto add = [&](const char* format, auto... args) {
        const int len = std::snprintf(line, sizeof line, format, args...);
        if (len > 0)
            text.append(line, static_cast<size_t>(len < static_cast<int>(sizeof line) ? len : sizeof line - 1));
    };
    add("m=audio %d RTP/AVP", rtpPort);
    for (const CodecInst& c : codecs)
        add(" %d", c.pltype);
    text += '\n';
    if (!external) {
        add("c=IN IP4 %s\n", address);
        add("a=rtcp:%d IN IP4 %s\n", rtcpPort, address);
    }
    if (rtcp && mux)
        text += "a=rtcp-mux\n";
    if (rtcp && _rtpRtcpModule->NACK() == kNackRtcp)
        text += "a=rtcp-fb:* nack\n";
    for (const CodecInst& c : codecs) {
        if (c.channels >= 2)
            add("a=rtpmap:%d %s/%d/%d\n", c.pltype, c.plname, c.plfreq, c.channels);
        else
            add("a=rtpmap:%d %s/%d\n", c.pltype, c.plname, c.plfreq);
        if (strcasecmp(c.plname, "AMR") == 0)
            add("a=fmtp:%d mode-set=0,1,2,3,4,5;octet-align=%d\n", c.pltype, static_cast<int>(_amrDecFormat.load()));
        else if (strcasecmp(c.plname, "AMR-WB") == 0)
            add("a=fmtp:%d mode-set=0,1,2,3,4,5,6;octet-align=%d\n", c.pltype,
                static_cast<int>(_amrWbDecFormat.load()));
        else if (strcasecmp(c.plname, "opus") == 0)
            // Our decoder takes a lost frame from the next packet's in-band FEC.
            add("a=fmtp:%d useinbandfec=1\n", c.pltype);
    }
    for (int type = 0; type <= kLastUriType; ++type) {
        const char* uri = RtpRtcp::RTPExtensionURI(static_cast<RTPExtensionType>(type));
        uint8_t id = 0;
        if (uri && *uri && _rtpRtcpModule->GetReceiveRtpHeaderExtension(static_cast<RTPExtensionType>(type), id))
            add("a=extmap:%d %s\n", id, uri);
    }
    if (text.size() > static_cast<size_t>(kVoEMaxReceiveDescriptionLength)) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetReceiveDescription() description too long (%d)",
                   static_cast<int>(text.size()));
        return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

int32_t Channel::SetSendDescription(const char* sdp)
{
    if (!sdp) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Invalid sdp: %s", "");
        return -1;
    }
    std::unique_ptr<sdp_desc> desc(new sdp_desc());
    if (sdp_parse(desc.get(), sdp, nullptr) != 0 || desc->media_count == 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Invalid sdp: %s", sdp);
        return -1;
    }
    const sdp_media* media = nullptr;
    for (int i = 0; i < desc->media_count && !media; ++i)
        if (equals(desc->media[i].media, "audio"))
            media = &desc->media[i];
    if (!media) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "none audio in sdp: %s", sdp);
        return -1;
    }
    const sdp_text* attrs = desc->attrs + media->attr_first;
    const int attrCount = media->attr_count;
    // In-band FEC only while the peer's Opus format asks for it (below).
    _audioCodingModule->SetOpusInbandFec(false);

    if (media->conn_addr.len > 0 && !ExternalTransport()) {
        const sdp_text& addr = media->conn_addr;
        // No a=rtcp: line means the port after the RTP port.
        int64_t rtcpPort = 0;
        const int rtcpIndex = attr_find("rtcp:", attrs, attrCount);
        if (rtcpIndex >= 0) {
            const int pt = attr_pt(&attrs[rtcpIndex], -1);
            rtcpPort = pt >= 0 ? pt : 0;
        }
        char address[kMaxAddress + 1];
        if (addr.len > kMaxAddress ||
            (std::memcpy(address, addr.ptr, addr.len), address[addr.len] = '\0',
             SetSendDestination(static_cast<uint16_t>(media->port), address, -1,
                                static_cast<uint16_t>(rtcpPort)) != 0)) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "invalid addr:`%-.*s'", static_cast<int>(addr.len),
                       addr.ptr);
            return -1;
        }
    }

    // Candidate send codecs, at most one per database entry.
    const size_t room = static_cast<size_t>(AudioCodingModule::NumberOfCodecs());
    std::vector<CodecInst> candidates;
    candidates.reserve(room);
    auto candidate = [&](int pt) -> CodecInst* {
        for (CodecInst& c : candidates)
            if (c.pltype == pt)
                return &c;
        return nullptr;
    };

    for (int i = 0; i < attrCount; ++i) {
        const sdp_text& a = attrs[i];
        const int len = static_cast<int>(a.len);
        bool valid = true;
        if (equals(a, "rtcp-mux")) {
            if (!ExternalTransport())
                _socketTransportModule->EnableRtcpMux(true);
        } else if (len >= 9 && startsWith(a, "rtcp-fb:")) {
            const int pt = attr_pt(&a, -1);
            if (pt != -1 && !candidate(pt)) {
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "unknown pltype sdp: `%-.*s'", len, a.ptr);
                continue;
            }
            Words w = afterColon(a);
            sdp_text word[3] = {};
            int count = 0;
            while (count < 3 && w.next(word[count]))
                ++count;
            valid = count >= 2 && word[0].len <= kMaxFeedbackWord && word[1].len <= kMaxWord &&
                    word[2].len <= kMaxWord;
            if (valid && equals(word[1], "nack") && count == 3 && equals(word[2], "tmmbr"))
                _rtpRtcpModule->SetNACKStatus(kNackRtcp);
        } else if (startsWith(a, "rtpmap:") && len > 5) {
            Words w = afterColon(a);
            sdp_text ptWord{}, encoding{};
            int64_t pt = 0;
            valid = w.next(ptWord) && ptWord.len <= kMaxWord &&
                    parseNumber(ptWord.ptr, ptWord.ptr + ptWord.len, pt) && w.next(encoding) &&
                    encoding.len <= kMaxWord;
            // name[/rate[/channels]]
            char name[kMaxWord + 1] = {};
            int64_t frequency = -1, channels = 1;
            if (valid) {
                const char* e = encoding.ptr + encoding.len;
                const char* slash = static_cast<const char*>(std::memchr(encoding.ptr, '/', encoding.len));
                const char* nameEnd = slash ? slash : e;
                std::memcpy(name, encoding.ptr, static_cast<size_t>(nameEnd - encoding.ptr));
                if (slash) {
                    const char* second = static_cast<const char*>(std::memchr(slash + 1, '/', e - slash - 1));
                    valid = parseNumber(slash + 1, second ? second : e, frequency) &&
                            (!second || parseNumber(second + 1, e, channels));
                }
            }
            if (valid) {
                CodecInst db;
                std::memset(&db, 0, sizeof db);
                if (AudioCodingModule::Codec(name, db, static_cast<int>(frequency)) != 0)
                    continue;  // not a codec of ours
                if (const CodecInst* known = candidate(static_cast<int>(pt))) {
                    // The same codec again is harmless; another one is not.
                    valid = std::strcmp(known->plname, name) == 0;
                } else if (candidates.size() >= room) {
                    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "too many rtpmap, ignored `%-.*s'", len, a.ptr);
                } else {
                    db.pltype = static_cast<int>(pt);
                    db.channels = static_cast<int>(channels);
                    candidates.push_back(db);
                }
            }
        } else if (startsWith(a, "fmtp:") && len > 5) {
            CodecInst* c = candidate(attr_pt(&a, -1));
            if (!c)
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "unknown pltype sdp: `%-.*s'", len, a.ptr);
            else
                SetFmtp(a.ptr, len, *c);
        } else if (startsWith(a, "extmap:")) {
            const int id = attr_pt(&a, -1);
            Words w = afterColon(a);
            sdp_text word{}, uri{};
            w.next(word);  // the id, with any "/direction" joined to it
            bool haveUri = w.next(uri);
            if (haveUri && uri.len && uri.ptr[0] == '/')
                haveUri = w.next(uri);
            valid = haveUri && uri.len <= kMaxWord;
            if (valid) {
                const int type = sdp_words::extensionType(uri);
                if (type < 0) {
                    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "unknown extmap `%-.*s'", len, a.ptr);
                } else {
                    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s", "RegisterSendRtpHeaderExtension");
                    if (_rtpRtcpModule->RegisterSendRtpHeaderExtension(static_cast<RTPExtensionType>(type),
                                                                        static_cast<uint8_t>(id)) != 0)
                        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: set send rtp header extension",
                                   "SetSendDescription");
                }
            }
        } else if (startsWith(a, "ssrc:") && len > 5) {
            Words w = afterColon(a);
            sdp_text number{}, word{};
            int64_t ssrc = 0;
            valid = w.next(number) && number.len <= kMaxWord &&
                    parseNumber(number.ptr, number.ptr + number.len, ssrc) && w.next(word) && word.len <= kMaxWord;
            if (valid) {
                if (startsWith(word, "cname:")) {
                    const std::string cname(word.ptr + 6, word.len - 6);
                    _rtpRtcpModule->SetSSRC(static_cast<uint32_t>(ssrc), kRtpMediaStream);
                    _rtpRtcpModule->SetCNAME(cname.c_str());
                } else {
                    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TODO `%-.*s'", len, a.ptr);
                }
            }
        } else if (len >= 12 && startsWith(a, "ssrc-group:")) {
            Words w = afterColon(a);
            sdp_text semantics{};
            if (!w.next(semantics) || semantics.len < 3 || std::memcmp(semantics.ptr, "FID", 3) != 0) {
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TODO `%-.*s'", len, a.ptr);
                continue;
            }
            sdp_text first{}, second{};
            int64_t ssrc1 = 0, ssrc2 = 0;
            valid = w.next(first) && parseNumber(first.ptr, first.ptr + first.len, ssrc1) && w.next(second) &&
                    parseNumber(second.ptr, second.ptr + second.len, ssrc2);
            if (valid)
                _rtpRtcpModule->SetSSRC(static_cast<uint32_t>(ssrc2), kRtpRtxStream);
        }
        if (!valid) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "invalid attr: `%-.*s'", len, a.ptr);
            return -1;
        }
    }

    for (const CodecInst& c : candidates) {
        if (SetSendCodec(c) == 0)
            return 0;
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "%s: Channel %d don't support %s", "SetSendDescription",
                   _channelId, c.plname);
    }
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Channel %d none reasonable sendcodec", "SetSendDescription",
               _channelId);
    return -1;
}

int32_t Channel::SetFmtp(const char* attribute, int32_t length, CodecInst& codec)
{
    const bool amr = std::strcmp(codec.plname, "AMR") == 0;
    const bool amrWb = std::strcmp(codec.plname, "AMR-WB") == 0;
    const bool opus = std::strcmp(codec.plname, "opus") == 0;
    if (!attribute || length <= 0 || (!amr && !amrWb && !opus))
        return 1;
    const char* end = attribute + length;
    sdp_text cursor{attribute, 0};
    while (const char* value = attr_val(&cursor, end)) {
        const sdp_text name = cursor;
        if (opus && name.len == 12 && std::strncmp("useinbandfec", name.ptr, name.len) == 0) {
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetOpusInbandFec()");
            _audioCodingModule->SetOpusInbandFec(value[0] == '1' && (end - value == 1 || !std::isdigit(static_cast<unsigned char>(value[1]))));
        } else if (opus) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TODO opus fmtp `%-.*s'", static_cast<int>(name.len),
                       name.ptr);
        } else if (name.len <= 11 && std::strncmp("octet-align", name.ptr, name.len) == 0) {
            char* stop = nullptr;
            char digits[24] = {};
            const size_t n = static_cast<size_t>(end - value) < sizeof digits - 1 ? static_cast<size_t>(end - value)
                                                                                   : sizeof digits - 1;
            std::memcpy(digits, value, n);
            const long format = std::strtol(digits, &stop, 0);
            if (amr) {
                Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetAMREncFormat()");
                _audioCodingModule->SetAMREncoderPackingFormat(static_cast<AmrMode>(format));
            } else {
                Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetAMRWbEncFormat()");
                _audioCodingModule->SetAMRWBEncoderPackingFormat(static_cast<AmrMode>(format));
            }
            cursor.ptr = value + (stop - digits);
            continue;
        } else if (!(name.len <= 8 && std::strncmp("mode-set", name.ptr, name.len) == 0)) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TODO AMR fmtp `%-.*s'", static_cast<int>(name.len),
                       name.ptr);
        }
        cursor.ptr = value;
    }
    return 1;
}

} // namespace voe
} // namespace ruvedor
