// Reader of RTP packets in pcap captures (libpcap format 2.4, microsecond
// stamps, either byte order; links: BSD loopback 0, Ethernet 1, Linux cooked
// 113 and 276, and 252). Opening scans the whole capture once and keeps where
// every UDP payload that parses as RTP lies; playback then seeks and reads
// only those payloads, in file order. A summary per SSRC goes to the trace.
// One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "modules/utility/source/rtp_file_reader.h"

namespace ruvedor {

// One stored RTP packet of the capture.
struct RtpPacketMarker {
    uint32_t packet_number;   // one-based record number in the capture
    uint32_t time_offset_ms;  // since the first stored packet
    uint32_t source_ip;       // IPv4 only; 0 for IPv6
    uint32_t dest_ip;
    uint16_t source_port;
    uint16_t dest_port;
    // The header fields the reader and its users need.
    uint8_t marker_bit;
    uint8_t payload_type;
    uint16_t sequence_number;
    uint32_t timestamp;
    uint32_t ssrc;
    int64_t payload_pos;      // in the file
    uint32_t payload_length;
};

class PcapReader : public RtpFileReader {
public:
    // UDP payloads over this are skipped.
    static constexpr uint32_t kMaxPayload = 4096;

    PcapReader() = default;
    ~PcapReader() override;
    PcapReader(const PcapReader&) = delete;
    PcapReader& operator=(const PcapReader&) = delete;

    bool Init(const char* path) override;
    bool NextPacket(Packet* packet) override;

    // 0, or -1 when the file is not a capture we read (a trace says why).
    int Initialize(const char* path);
    // The next stored payload into `buffer` of `*length` bytes: 0 with the
    // payload's length and time offset set, -1 at the end, for a payload that
    // does not fit or on a read error.
    int NextPcap(uint8_t* buffer, uint32_t* length, uint32_t* time_ms);

    // What the scan found: records read, the stored packets in file order and
    // the record numbers of each SSRC's packets.
    uint32_t TotalRecords() const { return total_records_; }
    const std::vector<RtpPacketMarker>& Markers() const { return markers_; }
    const std::map<uint32_t, std::vector<uint32_t>>& SsrcPackets() const { return ssrc_map_; }

private:
    enum { kStored = 0, kSkipped = 1, kFailed = -1 };

    int ReadGlobalHeader();
    int ReadPacket(int64_t* next_pos, int64_t* stream_start_ms, uint32_t number);
    int ReadLinkAndIp(const uint8_t* rec, uint32_t len, RtpPacketMarker* marker, uint32_t* at);
    int ReadXxpIpHeader(const uint8_t* rec, uint32_t len, RtpPacketMarker* marker, uint32_t* at);
    uint32_t Pcap32(const uint8_t* p) const;
    void Close();

    FILE* file_ = nullptr;
    int64_t file_size_ = 0;
    bool swap_pcap_ = false;   // the capture's own headers are byte-swapped
    uint32_t link_type_ = 0;
    uint32_t total_records_ = 0;
    // Link, IP and UDP headers of one record (252: 60 + IPv4 60 + 8) and a
    // payload of the largest size kept.
    static constexpr uint32_t kMaxHeaderBytes = 128;
    static constexpr uint32_t kRecordBufferSize = kMaxHeaderBytes + kMaxPayload;
    uint8_t read_buffer_[kRecordBufferSize];
    std::map<uint32_t, std::vector<uint32_t>> ssrc_map_;
    std::vector<RtpPacketMarker> markers_;
    size_t next_marker_ = 0;
};

} // namespace ruvedor
