// Reliable channel: packet records, the sequence-number store, the wire format of one datagram,
// fragmentation of messages into packet units and the two-parity FEC groups.
//
// C style on purpose: plain structures with public fields and free functions; the owner (a packet
// stream) serialises every call, so nothing here locks.
#pragma once

#include "Common/Common.h"
#include "Common/Util.h"

#include <cstdint>

namespace Channel {

enum {
    MSG_TYPE_DATA = 0,      // first data packet of a send run (the reset point)
    MSG_TYPE_DATA_NEXT = 1, // any later data packet
    MSG_TYPE_RED = 2,       // resend copy
    MSG_TYPE_NULL = 3,      // acknowledgement, rate report, filler or reset request
    MSG_TYPE_FEC = 4,       // parity packet
};

constexpr int HEAD_LEN = 8;            // header bytes on the wire
constexpr int STAMP_LEN = 2;           // time stamp prefix in timestamp mode
constexpr int DATA_MAX_SIZE = 1048484; // largest message the fragment encoder takes (0x100000 - 92)
constexpr int FEC_MAX_DATA = 1470;     // longest payload a parity member may have
constexpr int FEC_BUF_LEN = 1600;      // bytes of one parity buffer
constexpr int FEC_MAX_PKTS = 32;       // members of a parity group
constexpr int FRAG_PARITY_MAX_LEN = 1452; // unit limit while parity is in use (1470 - 18 bytes of chain)
constexpr int FRAG_RECORD_MAX_LEN = 65152; // unit limit that keeps record lengths below 0xFE00

// Packet header; in memory the three bit fields share one 16-bit word (prev_dlta lowest).
struct MsgHead {
    uint16_t seqno;
    uint16_t prev_dlta : 5;
    uint16_t msg_type : 3;
    uint16_t msk_len : 7;
    uint16_t all_acked : 1;
    uint16_t ack_seqno;
    uint16_t deliver_seqno;
};

struct Packet;

struct PacketLink {
    Packet* prev;
    Packet* next;
};

struct PacketInfo {
    MsgHead head;
    Packet* fec0;
    Packet* fec1;
    uint32_t create_ticks;
    uint32_t send_ticks;
    uint16_t stamp;
    uint8_t available;
    uint8_t has_ack;
    uint16_t resend_cnt;
    uint8_t fec_idx;
    uint8_t fec_ref_cnt;
    uint8_t fec_got_cnt;
    uint16_t ack_ref_seqno;
    uint16_t prev_data_seqno;
    uint16_t red_prev_seqno;
    uint16_t red_orig_seqno;
    int32_t data_bytes;
    int32_t done_bytes;
    PacketLink link;
};

struct Packet {
    Packet();
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    PacketInfo info;
    Common::Stream data;
};

inline bool is_data_type(int msgType) { return msgType == MSG_TYPE_DATA || msgType == MSG_TYPE_DATA_NEXT; }

// Signed 16-bit distance from a to b: positive when a is before b.
inline int16_t seq_diff(uint16_t b, uint16_t a) { return static_cast<int16_t>(static_cast<uint16_t>(b - a)); }

struct PacketBlock {
    int32_t count = 0;
    Packet* _array[256] = {};
};

// Sequence number -> packet in two indexings; blocks are made on first use and freed when empty.
// Numbers 16384 apart share a slot.
struct PacketArray {
    PacketArray() = default;
    ~PacketArray();
    PacketArray(const PacketArray&) = delete;
    PacketArray& operator=(const PacketArray&) = delete;

    Packet* getPacket(uint16_t seqno) const;
    // Stores pkt at its head.seqno. A taken slot is an assertion report; the packet already there
    // is freed so that neither is lost track of and the block count stays right.
    void putPacket(Packet* pkt);
    void freePacket(uint16_t seqno);
    void reset();
    int blockCount() const;

    PacketBlock* _blocks[64] = {};
};

// --- Wire format --------------------------------------------------------------------------------

// Puts the 8-byte header (and in timestamp mode the 2-byte prefix) in front of out.
// pairBit marks a packet that leaves in the same tick as the one before it.
void channel_put_head(Common::Stream& out, const MsgHead& head, bool timestamp, uint16_t stamp, bool pairBit);

// Parses one received datagram: a new packet whose data starts with the mask bytes, or null when
// the datagram is too short for its prefix, header or announced mask. Without timestamp mode the
// stamp is the low 16 bits of now.
Packet* channel_parse_pkt(const Common::Stream& dgram, bool timestamp, uint32_t now);

// First sequence number a mask of mskLen bytes ending at ackSeqno - 1 stands for.
uint16_t channel_mask_first(uint16_t ackSeqno, int mskLen);

// Builds mskLen mask bytes ending with the byte that holds ackSeqno - 1; got(seqno) says whether
// a number was received. Bits past ackSeqno - 1 stay clear.
template <typename Got>
void channel_make_mask(uint8_t* out, uint16_t ackSeqno, int mskLen, Got got)
{
    uint16_t first = channel_mask_first(ackSeqno, mskLen);
    for (int i = 0; i < mskLen; ++i) {
        uint8_t b = 0;
        for (int j = 0; j < 8; ++j) {
            uint16_t s = static_cast<uint16_t>(first + 8 * i + j);
            if (seq_diff(ackSeqno, s) > 0 && got(s))
                b = static_cast<uint8_t>(b | (1u << j));
        }
        out[i] = b;
    }
}

// Calls each(seqno, received) for every number the mask covers, up to ackSeqno - 1.
template <typename Each>
void channel_read_mask(const uint8_t* mask, uint16_t ackSeqno, int mskLen, Each each)
{
    uint16_t first = channel_mask_first(ackSeqno, mskLen);
    for (int i = 0; i < mskLen; ++i)
        for (int j = 0; j < 8; ++j) {
            uint16_t s = static_cast<uint16_t>(first + 8 * i + j);
            if (seq_diff(ackSeqno, s) <= 0)
                return;
            each(s, ((mask[i] >> j) & 1) != 0);
        }
}

// The reset request refusing seqno, with sendTicks' low 16 bits in the prefix (timestamp mode).
Common::Stream channel_reset_request(uint16_t seqno, bool timestamp, uint32_t sendTicks);
// True for a header (8 bytes) followed by at least four mask bytes that form a reset request.
bool channel_is_reset_request(const uint8_t* head, int len);

// Rate report of a null packet: magic, tag 0 with a 24-bit kbps value, end tag (10 bytes).
void channel_put_rate_report(Common::Stream& out, uint32_t kbps);
// Reads a rate report at the front of a null packet's payload; false when there is none.
bool channel_read_rate_report(const uint8_t* p, int len, uint32_t& kbps);

// Copy-chain item: kind 0 / 1 the referenced packet's data type, 2 a copy whose chain continues,
// 3 invalid; distance back from the copy's own number.
enum { RED_KIND_DATA = 0, RED_KIND_DATA_NEXT = 1, RED_KIND_RED = 2, RED_KIND_INVALID = 3 };
inline uint16_t channel_red_item(int kind, int dist) { return static_cast<uint16_t>((kind << 14) | (dist & 0x3FFF)); }

// --- Fragmentation ------------------------------------------------------------------------------

struct FragEnc {
    FragEnc();
    void reset();

    int32_t mtu_len;
    int32_t max_len;
    int32_t timeout;
    Common::Stream iput_data;
    uint32_t iput_ticks;
    Common::Stream pend;
    int32_t pend_cnt;
    int32_t pend_bytes;
    int32_t done_acc;
};

struct FragDec {
    void reset();

    Common::Stream data;
    Common::Stream msg;
};

void frag_enc_mtu(FragEnc* frag, int mtu);
// parity: the channel sends parity groups, which bounds a unit further.
void frag_enc_max_len(FragEnc* frag, int n, bool parity = false);
void frag_enc_timeout(FragEnc* frag, int ms);
Packet* frag_enc_iput(FragEnc* frag, const Common::Stream& data);
Packet* frag_enc_more(FragEnc* frag);
Packet* frag_enc_timeout(FragEnc* frag);

void frag_dec_iput(FragDec* frag, const Packet* pkt);
// 0: a whole message is in out; -1: nothing more in this unit; 1: format error.
int frag_dec_more(FragDec* frag, Common::Stream& out);

// --- FEC ----------------------------------------------------------------------------------------

extern const uint8_t (&fec_rs_mult)[32][256];
extern const uint8_t (&fec_rs_div)[256][256];
extern const uint8_t (&fec_rs_add)[32][32];

struct FecEnc {
    uint16_t base_seqno;
    uint16_t ref_pkt_cnt;
    int32_t max_len;
    uint32_t mask;
    uint8_t p[FEC_BUF_LEN];
    uint8_t q[FEC_BUF_LEN];
};

struct FecDec {
    uint16_t base_seqno;
    uint16_t has_p;
    uint16_t has_q;
    uint16_t ref_pkt_cnt;
    uint32_t mask;
    uint8_t p[FEC_BUF_LEN];
    uint8_t q[FEC_BUF_LEN];
};

void fec_enc_start(FecEnc* fec, uint16_t first, int count);
void fec_enc_pkt(FecEnc* fec, const Packet* pkt);
Packet* fec_enc_result1(FecEnc* fec);
Packet* fec_enc_result2(FecEnc* fec);

// Either parity may be null; a parity packet's seqno, fec_idx and fec_ref_cnt are read.
// Returns false when the two do not belong together (nothing loaded then).
bool fec_dec_start(FecDec* fec, const Packet* p, const Packet* q);
void fec_dec_pkt(FecDec* fec, const Packet* pkt);
Packet* fec_dec_loss(FecDec* fec, uint16_t missing);

// --- Bandwidth control --------------------------------------------------------------------------

// Sample averager of the packet-pair measurement: 1 s buckets over the last 30 s. Kept apart from
// Common::TotalTool, which averages rates.
struct TotalTool {
    struct Bucket {
        uint32_t start;
        int64_t sum;
        int32_t count;
    };
    void totalAdd(int sample);
    // Mean of the samples of the last 30 s (rounded toward zero), 0 when none.
    int totalAvg() const;

    Bucket buckets[32] = {};
    int32_t idx = 0;
};

struct Bwctrl {
    Bwctrl();
    // Rate reset after a failure: halves the start rate and opens the grace period.
    void reset();

    int32_t start_kbps;
    int32_t set_base_kbps;
    int32_t set_max_kbps;
    uint32_t grace_ticks;
    float delay;
    float delay_avg;
    uint32_t delay_ticks;
    float target;
    int32_t want_kbps;
    int32_t loss_level;
    uint32_t sec_ticks;
    uint32_t max_ticks;
    int32_t data_kbps;
    int32_t delay_limited, delay_kbps;
    int32_t dly_seen;
    int32_t loss_limited, loss_kbps;
    int32_t loss_from_kbps;
    uint32_t loss_seen_updates;
};

// The owner's start, floor and ceiling rates; ignored when any is negative.
void bwctrl_set_kbps(Bwctrl* bw, int start, int base, int max);

// The send rates derived from the target and the loss level.
struct BwctrlRates {
    int max_kbps;
    int base_kbps;
    int data_kbps;
    int fec_percent;
};
// Derives the rates from bw->target and bw->loss_level, stores the data rate and the rounded
// target back (and max_ticks when the ceiling is reached).
BwctrlRates bwctrl_derive_rates(Bwctrl* bw, bool timestamp);

// --- The channel --------------------------------------------------------------------------------

struct SendInfo {
    uint8_t busy = 0;
    uint8_t want_more = 0;
    uint16_t confirm_seqno = 0;
    uint16_t data_scan_seqno = 0;
    uint16_t ack_max_seqno = 0;
    uint16_t peer_deliver_seqno = 0;
    uint16_t resend_seqno = 0;
    uint16_t fec_seqno = 0;
    uint16_t free_seqno = 0;
    uint16_t delay_seqno = 0;
    uint16_t loss_scan_seqno = 0;
    uint16_t last_data_seqno = 0;
    uint16_t next_seqno = 0;
    uint8_t data_sent = 0;
    uint8_t data_acked = 0;
    uint16_t base_seqno = 0;
    uint32_t reset_ticks = 0;
    int32_t non_data_pkts = 0;
    uint32_t last_send_ticks = 0, prev_send_ticks = 0;
    uint32_t ack_ticks = 0;
    uint32_t ref_ticks = 0;
    uint16_t ref_stamp = 0;
    int32_t rtt = 0;
    uint32_t rtt_ticks = 0;
    int32_t max_kbps = 0, base_kbps = 0, data_kbps = 0;
    int32_t fec_percent = 0;
    uint32_t budget_ticks = 0;
    int32_t max_budget = 0;
    float max_frac = 0;
    int32_t base_budget = 0;
    float base_frac = 0;
    int32_t data_budget = 0;
    float data_frac = 0;
    int32_t fec_acc = 0, fec_max = 0;
    int32_t data_delay = 0;
    uint32_t data_delay_ticks = 0;
    int32_t ack_delay = 0;
    int64_t acked_bytes = 0, acked_msg_bytes = 0;
    Common::TotalTool data_rate, send_rate;
    int32_t dly_idx = 0, dly_cnt = 0;
    uint32_t dly_ticks = 0;
    int32_t dly_bytes = 0;
    int32_t dly_min = 0;
    int32_t dly_interval[32] = {}, dly_size[32] = {}, dly_delay[32] = {};
    uint32_t loss_ticks = 0;
    int32_t loss_total = 0, loss_lost = 0;
    int16_t loss_ring[8] = {};
    int32_t loss_idx = 0;
    int32_t loss_avg4 = 0, loss_avg6 = 0;
    int32_t loss_prev_smooth = 0, loss_smooth = 0;
    uint32_t loss_updates = 0;
    int32_t loss_max_excess = 0;
};

struct Send {
    Send();
    // Starts a new send run 16384 numbers after the previous one; drops every stored packet.
    void reset();

    PacketArray array;
    SendInfo info;
};

struct RecvInfo {
    uint8_t busy = 0;
    uint8_t ack_pending = 0;
    uint16_t mask_base = 0;
    uint16_t acked_max_seqno = 0;
    uint16_t free_seqno = 0;
    uint16_t deliver_seqno = 0;
    uint16_t scan_seqno = 0;
    uint16_t max_seqno = 0;
    uint32_t max_ticks = 0;
    uint8_t late = 0;
    int32_t unacked_cnt = 0;
    uint32_t unacked_ticks = 0;
    uint32_t ack_ticks = 0;
    int32_t peer_kbps = 0;
    uint32_t peer_kbps_ticks = 0;
    uint8_t started = 0;
    uint16_t reset_seqno = 0;
    uint32_t reset_ticks = 0;
    uint8_t bitmap[2048] = {};
    TotalTool pair_time;
};

struct PacketList {
    Packet* head = nullptr;
    Packet* tail = nullptr;
    int node_num = 0;
};

struct Recv {
    Recv() = default;
    ~Recv();
    Recv(const Recv&) = delete;
    Recv& operator=(const Recv&) = delete;
    // Drops every stored and queued packet and zeroes info.
    void reset();

    PacketArray array;
    PacketList wait;
    RecvInfo info;
    // Nesting of rebuilds (copies of copies, parity members); bounded so that a crafted chain cannot
    // exhaust the stack.
    int rebuild_depth = 0;
};

struct Channel {
    Channel();
    ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Send send;
    Recv recv;
    FragEnc enc;
    FragDec dec;
    Bwctrl bwctrl;
    int32_t need_schd;
    int32_t in_schd;
    uint32_t schd_ticks;
    int32_t closed;
    int32_t debug;
    int32_t timestamp;
    int32_t connected;
    uint32_t disconnect_ticks;
    int32_t acked_changed;
    void (*reset_ready)(Channel*);
    void (*send_want_kbps)(Channel*, int kbps);
    void (*send_want_data)(Channel*, Common::Stream& out);
    void (*send_acked_size)(Channel*, uint32_t high, uint32_t low);
    void (*send_pkt)(Channel*, Common::Stream& dgram);
    void (*recv_msg)(Channel*, Common::Stream& msg);
    void* user;
};

// Public interface; every call does nothing on a closed channel (getters: -1, delays INT_MAX).
void channel_uninit(Channel* ch);
void channel_set_timeout(Channel* ch, int ms);
void channel_set_mtu(Channel* ch, int mtu);
void channel_set_reset(Channel* ch);
void channel_set_kbps(Channel* ch, int start, int base, int max);
int channel_get_cur_max_kbps(Channel* ch);
int channel_get_cur_base_kbps(Channel* ch);
int channel_get_cur_send_kbps(Channel* ch);
int channel_get_cur_data_kbps(Channel* ch);
int channel_get_cur_lossrate(Channel* ch);
int channel_get_cur_data_delay(Channel* ch);
int channel_get_cur_ack_delay(Channel* ch);
void channel_schd(Channel* ch);
void channel_recv_pkt(Channel* ch, const Common::Stream& dgram);

// The stored packet numbered seqno, or null (a slot may hold a number 16384 away).
inline Packet* pkt_at(const PacketArray& a, uint16_t seqno)
{
    Packet* p = a.getPacket(seqno);
    return p && p->info.head.seqno == seqno ? p : nullptr;
}

// Send side.
void send_reset(Channel* ch, int with_rate);
void send_set_kbps(Channel* ch, int max, int base, int data, int fec);
int send_get_data_kbps(Channel* ch);
int send_get_send_kbps(Channel* ch);
void send_schd(Channel* ch);
int send_proc_data(Channel* ch, int force);
void send_null_pkt(Channel* ch, int filler);
void send_one_pkt(Channel* ch, Packet* pkt, int counted);
int send_proc_resend(Channel* ch);
int send_proc_base(Channel* ch);
void send_reset_pkt(Channel* ch, uint16_t seqno);
void send_set_acked_seqno(Channel* ch, uint16_t s);
void send_clr_acked_seqno(Channel* ch);

// Acknowledgements and path measurements.
int send_ack_proc(Channel* ch, const MsgHead* head, const uint8_t* mask, uint16_t stamp);
void send_recv_pkt(Channel* ch, Packet* pkt);
void send_recv_data(Channel* ch, uint16_t deliver);
void send_proc_ack_timestamp(Channel* ch, Packet* pkt, uint16_t stamp);
void send_proc_delay(Channel* ch, uint32_t ticks, int bytes, int size, int delay);
void send_schd_delay(Channel* ch);
void send_schd_loss(Channel* ch);
void send_proc_loss(Channel* ch, Packet* pkt);

// Receive side.
void recv_data(Channel* ch, const Common::Stream& dgram);
void recv_schd(Channel* ch);
int recv_proc_data(Channel* ch, Packet* pkt);
int recv_reset_pkt(const Packet* pkt, uint16_t* out);
int recv_recv_pkt(Channel* ch, Packet* pkt);
int recv_recv_data(Channel* ch);
void recv_add_ack_info(Channel* ch, Packet* pkt, Common::Stream& out);
void recv_acked_seqno_received(Channel* ch, uint16_t s);
void recv_reset(Channel* ch);

// Parity groups and resend copies.
void send_proc_fec(Channel* ch);
void send_resend_pkt(Channel* ch, Packet* pkt);
void send_recv_red_pkt(Channel* ch, Packet* pkt);
void send_recv_fec_pkt(Channel* ch, Packet* pkt);
void send_fec_dec_pkt(Channel* ch, Packet* pkt);
int recv_recv_fec_pkt(Channel* ch, Packet* pkt);
int recv_recv_nfec_pkt(Channel* ch, Packet* pkt);
int recv_recv_red_pkt(Channel* ch, Packet* pkt);
int recv_fec_dec_pkt(Channel* ch, Packet* pkt);

// Rate control.
void bwctrl_schd(Channel* ch);
void bwctrl_proc_delay(Channel* ch);
void bwctrl_proc_loss(Channel* ch);
void bwctrl_schd_kbps(Channel* ch);

} // namespace Channel
