#include "modules/utility/source/pcap_reader.h"

#include <cstring>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr uint32_t kMagicNative = 0xA1B2C3D4;
constexpr uint32_t kMagicSwapped = 0xD4C3B2A1;
constexpr uint32_t kRecordHeaderSize = 16;

using ModuleRTPUtility::BufferToUWord16;
using ModuleRTPUtility::BufferToUWord32;
uint16_t Be16(const uint8_t* p) { return BufferToUWord16(p); }
uint32_t Be32(const uint8_t* p) { return BufferToUWord32(p); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool ReadExactly(FILE* f, void* buf, size_t n) { return fread(buf, 1, n, f) == n; }

} // namespace

PcapReader::~PcapReader() { Close(); }

void PcapReader::Close()
{
    if (file_)
        fclose(file_);
    file_ = nullptr;
}

uint32_t PcapReader::Pcap32(const uint8_t* p) const
{
    // The capture's headers are in the byte order of the machine that wrote
    // them; the magic number tells which.
    return swap_pcap_ ? Be32(p) : Le32(p);
}

bool PcapReader::Init(const char* path) { return Initialize(path) == 0; }

int PcapReader::Initialize(const char* path)
{
    Close();
    markers_.clear();
    ssrc_map_.clear();
    next_marker_ = 0;
    total_records_ = 0;
    swap_pcap_ = false;
    if (!path || !(file_ = fopen(path, "rb"))) {
        Trace::Add(kTraceError, kTraceUtility, -1, "ERROR: Can't open file: %s", path ? path : "(null)");
        return -1;
    }
    if (fseeko(file_, 0, SEEK_END) != 0 || (file_size_ = ftello(file_)) < 0 || fseeko(file_, 0, SEEK_SET) != 0) {
        Close();
        return -1;
    }
    if (ReadGlobalHeader() != 0) {
        Close();
        return -1;
    }
    int64_t pos = ftello(file_);
    int64_t stream_start = -1;   // capture time of the first stored packet
    bool scanned = false;
    for (uint32_t number = 1; number != 0; ++number) {
        if (pos == file_size_) {
            scanned = true;
            break;
        }
        int64_t next = pos;   // the file is read in order: it stands at pos
        const int r = ReadPacket(&next, &stream_start, number);
        if (r == kFailed)
            break;
        ++total_records_;
        pos = next;
    }
    if (!scanned) {
        Trace::Add(kTraceError, kTraceUtility, -1, "Failed reading file!");
        Close();
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Total packets in file: %d", static_cast<int>(total_records_));
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Total RTP/RTCP packets: %d", static_cast<int>(markers_.size()));
    std::map<uint32_t, int> first_pt;
    for (const auto& m : markers_)
        first_pt.emplace(m.ssrc, m.payload_type);
    for (const auto& [ssrc, numbers] : ssrc_map_)
        Trace::Add(kTraceStateInfo, kTraceUtility, -1, "SSRC: %08x, %d packets, pt=%d", ssrc,
                   static_cast<int>(numbers.size()), first_pt[ssrc]);
    next_marker_ = 0;
    return 0;
}

int PcapReader::ReadGlobalHeader()
{
    uint8_t h[24];
    if (!ReadExactly(file_, h, sizeof(h))) {
        Trace::Add(kTraceError, kTraceUtility, -1, "pcap: short global header");
        return -1;
    }
    const uint32_t magic = Le32(h);
    if (magic == kMagicNative)
        swap_pcap_ = false;
    else if (magic == kMagicSwapped)
        swap_pcap_ = true;
    else {
        Trace::Add(kTraceError, kTraceUtility, -1, "pcap: unknown magic 0x%08x", magic);
        return -1;
    }
    const uint16_t major = swap_pcap_ ? Be16(h + 4) : static_cast<uint16_t>(h[4] | h[5] << 8);
    const uint16_t minor = swap_pcap_ ? Be16(h + 6) : static_cast<uint16_t>(h[6] | h[7] << 8);
    if (major != 2 || minor != 4) {
        Trace::Add(kTraceError, kTraceUtility, -1, "pcap: unsupported version %u.%u", major, minor);
        return -1;
    }
    link_type_ = Pcap32(h + 20);
    if (link_type_ != 0 && link_type_ != 1 && link_type_ != 113 && link_type_ != 252 && link_type_ != 276) {
        Trace::Add(kTraceError, kTraceUtility, -1, "pcap: unsupported link type %u", link_type_);
        return -1;
    }
    return 0;
}

int PcapReader::ReadPacket(int64_t* next_pos, int64_t* stream_start_ms, uint32_t number)
{
    uint8_t rh[kRecordHeaderSize];
    if (!ReadExactly(file_, rh, sizeof(rh)))
        return kFailed;
    const int64_t body = *next_pos + kRecordHeaderSize;
    const uint32_t included = Pcap32(rh + 8);
    // A record must lie inside the file.
    if (included > file_size_ - body)
        return kFailed;
    *next_pos = body + included;

    const int64_t us = int64_t(Pcap32(rh)) * 1000000 + Pcap32(rh + 4);
    const int64_t ms = (us + 500) / 1000;
    int64_t offset = *stream_start_ms < 0 ? 0 : ms - *stream_start_ms;
    if (offset < 0)
        offset = 0;

    // The record's headers and a payload up to the largest kept, in one read;
    // the rest of a longer record is passed over.
    const uint32_t want = included < kRecordBufferSize ? included : kRecordBufferSize;
    if (!ReadExactly(file_, read_buffer_, want))
        return kFailed;
    if (want < included && fseeko(file_, *next_pos, SEEK_SET) != 0)
        return kFailed;
    RtpPacketMarker marker{};
    marker.packet_number = number;
    marker.time_offset_ms = static_cast<uint32_t>(offset);
    uint32_t at = 0;
    const uint32_t head = want < kMaxHeaderBytes ? want : kMaxHeaderBytes;
    const int r = ReadLinkAndIp(read_buffer_, head, &marker, &at);
    if (r != kStored)
        return r;
    if (head - at < 8)
        return kSkipped;
    const uint16_t udp_length = Be16(read_buffer_ + at + 4);
    at += 8;
    if (udp_length < 8)
        return kSkipped;
    const uint32_t payload_length = udp_length - 8u;
    // Cut short by the capture's snapshot length, or lying about its size.
    if (payload_length > included - at)
        return kSkipped;
    if (payload_length > kMaxPayload) {
        Trace::Add(kTraceWarning, kTraceUtility, -1, "Packet too large! (record %u, %u bytes)", number,
                   payload_length);
        return kSkipped;
    }
    marker.payload_pos = body + at;
    marker.payload_length = payload_length;
    const uint8_t* payload = read_buffer_ + at;   // at + payload_length <= want

    ModuleRTPUtility::RTPHeaderParser parser(payload, payload_length);
    if (parser.RTCP())
        return kSkipped;
    RuveDorRTPHeader header;
    memset(&header, 0, sizeof(header));
    if (!parser.Parse(header))
        return kSkipped;
    marker.marker_bit = header.markerBit;
    marker.payload_type = header.payloadType;
    marker.sequence_number = header.sequenceNumber;
    marker.timestamp = header.timestamp;
    marker.ssrc = header.ssrc;
    if (*stream_start_ms < 0)
        *stream_start_ms = ms;   // the first stored packet starts the stream's clock
    ssrc_map_[header.ssrc].push_back(number);
    markers_.push_back(marker);
    return kStored;
}

// Finds the IP header behind the link header and reads it; `at` ends at the
// UDP header. kSkipped for what is not UDP over IPv4 or IPv6.
int PcapReader::ReadLinkAndIp(const uint8_t* rec, uint32_t len, RtpPacketMarker* marker, uint32_t* at)
{
    if (link_type_ == 0) {
        // BSD loopback: the address family in the writer's byte order.
        if (len < 4)
            return kSkipped;
        const uint32_t family = Be32(rec);
        const uint32_t swapped = Le32(rec);
        if (family == 2 || swapped == 2 || family == 24 || swapped == 24 || family == 28 || swapped == 28 ||
            family == 30 || swapped == 30) {
            *at = 4;
            return ReadXxpIpHeader(rec, len, marker, at);
        }
    }
    uint16_t protocol = 0;
    uint32_t skip;
    if (link_type_ == 276) {
        if (len < 20)
            return kSkipped;
        protocol = Be16(rec);
        skip = 20;
    } else if (link_type_ == 252) {
        protocol = 0x0800;   // straight to the IP header, whatever its version
        skip = 60;
    } else {
        skip = link_type_ == 113 ? 14 : 12;
        if (len < skip + 2)
            return kSkipped;
        protocol = Be16(rec + skip);
        skip += 2;
    }
    if (protocol != 0x0800 && protocol != 0x86DD)
        return kSkipped;
    if (len < skip)
        return kSkipped;
    *at = skip;
    return ReadXxpIpHeader(rec, len, marker, at);
}

int PcapReader::ReadXxpIpHeader(const uint8_t* rec, uint32_t len, RtpPacketMarker* marker, uint32_t* at)
{
    const uint8_t* ip = rec + *at;
    const uint32_t left = len - *at;
    if (left < 2)
        return kSkipped;
    const int version = ip[0] >> 4;
    uint8_t protocol;
    uint32_t header;
    if (version == 6) {
        if (left < 40)
            return kSkipped;
        protocol = ip[6];   // extension headers are not followed
        header = 40;
    } else if (version == 4) {
        header = (ip[0] & 0x0F) * 4u;
        if (header < 20 || left < header)
            return kSkipped;
        const uint16_t fragment = Be16(ip + 6);
        if (fragment != 0 && fragment != 0x4000)
            return kSkipped;   // fragments are not put together
        protocol = ip[9];
        marker->source_ip = Be32(ip + 12);
        marker->dest_ip = Be32(ip + 16);
    } else {
        return kSkipped;
    }
    if (protocol != 17)
        return kSkipped;
    if (left - header < 8)
        return kSkipped;
    marker->source_port = Be16(ip + header);
    marker->dest_port = Be16(ip + header + 2);
    *at += header;
    return kStored;
}

int PcapReader::NextPcap(uint8_t* buffer, uint32_t* length, uint32_t* time_ms)
{
    if (!file_ || !buffer || !length || next_marker_ >= markers_.size())
        return -1;
    const RtpPacketMarker& m = markers_[next_marker_];
    if (m.payload_length > *length)
        return -1;
    if (fseeko(file_, m.payload_pos, SEEK_SET) != 0 || !ReadExactly(file_, buffer, m.payload_length))
        return -1;
    *length = m.payload_length;
    if (time_ms)
        *time_ms = m.time_offset_ms;
    ++next_marker_;
    return 0;
}

bool PcapReader::NextPacket(Packet* packet)
{
    if (!packet)
        return false;
    uint32_t length = kMaxPacketBufferSize;
    uint32_t time_ms = 0;
    if (NextPcap(packet->data, &length, &time_ms) != 0)
        return false;
    packet->length = static_cast<uint16_t>(length);
    packet->time_ms = time_ms;
    return true;
}

} // namespace ruvedor
