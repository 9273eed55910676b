// A small SDP reader (RFC 4566 line syntax) for the voice and video channels.
//
// sdp_parse fills one fixed-size record whose texts point into the caller's
// text: nothing is allocated, so the text must outlive the record and must end
// with a NUL. Tables have fixed sizes; a description that needs more fails
// with a code (see sdp_parse). No state is kept between calls: every
// function may run on any thread at any time.
#pragma once

#include <cstdint>

// A piece of the caller's text, not NUL-terminated. Absent: ptr null, len 0.
struct sdp_text {
    const char* ptr;
    uint32_t len;
};

struct sdp_bandwidth {
    sdp_text type;
    sdp_text value;
};

struct sdp_repeat {
    int64_t interval;
    int64_t duration;
    uint8_t offset_count;
    int64_t offsets[6];
};

struct sdp_time {
    int64_t start;
    int64_t stop;
    uint8_t repeat_first;   // slice of sdp_desc::repeats
    uint8_t repeat_count;
};

struct sdp_zone {
    int64_t adjustment;
    int64_t offset;
};

struct sdp_media {
    sdp_text media;
    int32_t port;
    int32_t port_count;   // 0 when not given
    sdp_text proto;
    sdp_text formats;     // the rest of the m= line
    uint8_t pt_count;
    uint8_t pts[32];      // the formats as numbers, for RTP profiles
    sdp_text info;
    sdp_text conn_net_type;
    sdp_text conn_addr_type;
    sdp_text conn_addr;
    uint8_t bw_first;     // slice of sdp_desc::bws
    uint8_t bw_count;
    sdp_text key;
    uint8_t attr_first;   // slice of sdp_desc::attrs
    uint8_t attr_count;
};

struct sdp_desc {
    uint8_t version;
    sdp_text origin_user;
    int64_t origin_sess_id;
    int64_t origin_sess_version;
    sdp_text origin_net_type;
    sdp_text origin_addr_type;
    sdp_text origin_addr;
    sdp_text name;
    sdp_text info;
    sdp_text uri;
    uint8_t email_count;
    sdp_text emails[2];
    uint8_t phone_count;
    sdp_text phones[2];
    sdp_text conn_net_type;
    sdp_text conn_addr_type;
    sdp_text conn_addr;
    uint8_t bw_count;            // description-level b= lines
    sdp_bandwidth bws[8];        // description and media levels together
    sdp_repeat repeats[4];
    uint8_t time_count;
    sdp_time times[4];
    uint8_t zone_count;
    sdp_zone zones[4];
    sdp_text key;
    uint8_t attr_count;          // description-level a= lines
    sdp_text attrs[128];         // description and media levels together
    uint8_t media_count;
    sdp_media media[8];
};

struct sdp_range {
    int32_t min;
    int32_t step;   // 0 unless given
    int32_t max;
};

// Failure codes of sdp_parse (4 is not used).
enum {
    SDP_VERSION = 1,
    SDP_CONNECTION = 2,
    SDP_ORIGIN = 3,
    SDP_BW = 5,
    SDP_EMAIL = 6,
    SDP_PHONE = 7,
    SDP_ATTRIBUTE = 8,
    SDP_MEDIA_PLTYPE = 9,
    SDP_TIME = 10,
    SDP_REPEAT = 11,
    SDP_REPEA_OFFSET = 12,
    SDP_ZONE_ADJUSTMENT = 13,
    SDP_MEDIA = 14,
    SDP_MEDIA_PROTO = 15
};

// Parses `text` into `desc` (cleared first): 0, or the failure code, after
// one line "** Failed SDP_<FIELD> at line N: <line>" on standard error; the
// record then holds what was read before the failing line. Lines out of the
// RFC's order end parsing with 0. With `stop`, the value of the line where
// parsing ended is stored there (the terminating NUL when all was read).
// A null record gives -1; a null text reads as an empty one.
int sdp_parse(sdp_desc* desc, const char* text, const char** stop);

// Reads the line starting at `text`: `type` points at its type letter and
// `value` holds the trimmed value. At the end of the text both point at the
// NUL. Returns the start of the next line; `line` counts the LFs passed.
const char* load_next_entry(const char* text, const char** type, sdp_text* value, int* line);

// Splits `value` at `sep` by `format`: 'i' int32_t*, 'l' int64_t*, 's'
// sdp_text*, 't' int64_t* seconds with an optional unit d, h or m; any other
// format character must come next in the value. Returns where splitting
// stopped, which `value` now starts at (its length tells what is left).
const char* split_values(sdp_text* value, char sep, const char* format, ...);

// Index of the first of `count` attributes that begins with `name`, or -1.
int attr_find(const char* name, const sdp_text* attrs, int count);

// The next "key=value" in [token->ptr, end): sets `token` to the key (which
// starts after a blank, ',', ';' or '[' and must not start at token->ptr)
// and returns the value's first non-blank character; null when none is left.
const char* attr_val(sdp_text* token, const char* end);

// [a:b], [a:step:b], [a] or a bare number, C notation. Returns the position
// after it, or null.
const char* attr_xyrange(const char* text, sdp_range* range);

// [low-high], [a] or a bare decimal fraction into range[0] (low) and
// range[1] (high). Returns the position after it, or null.
const char* attr_srange(const char* text, double range[2]);

// From index `first` of the attribute (negative: after its first ':'), past
// blanks: the first non-blank character, or null.
const char* attr_str(const sdp_text* attr, int first);

// As attr_str, then: -1 for "*", the number (C notation) for a digit, -2
// for anything else or nothing.
int attr_pt(const sdp_text* attr, int first);
