// The SDP reader and its attribute accessors on arbitrary text.
#include "modules/utility/source/sdp/sdp_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A null pointer counts as an absent text and passes. An empty text sitting exactly at end passes
// too.
void checkText(const sdp_text& t, const char* begin, const char* end)
{
    if (t.ptr && (t.ptr < begin || t.ptr + t.len > end))
        __builtin_trap();   // every text points into the input
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    // sdp_parse is given no length, so the text needs a terminator. end leaves it out: stop may
    // point at the terminator but not beyond it.
    text.push_back('\0');
    const char* begin = text.data();
    const char* end = begin + size;
    sdp_desc d;
    const char* stop = nullptr;
    sdp_parse(&d, begin, &stop);
    if (stop < begin || stop > end)
        __builtin_trap();
    if (d.email_count > 2 || d.phone_count > 2 || d.time_count > 4 || d.zone_count > 4 ||
        d.media_count > 8 || d.bw_count > 8)
        __builtin_trap();
    // Session entries come first in the shared arrays, then each media section's run without gaps.
    // With 2 session attributes and 3 in the first section, the second must have attr_first 5.
    int attrs = d.attr_count, bws = d.bw_count;
    for (int i = 0; i < d.media_count; ++i) {
        const sdp_media& m = d.media[i];
        if (m.pt_count > 32 || m.attr_first != attrs || m.bw_first != bws)
            __builtin_trap();
        attrs += m.attr_count;
        bws += m.bw_count;
        checkText(m.media, begin, end);
        checkText(m.formats, begin, end);
        checkText(m.conn_addr, begin, end);
    }
    // Checked before the loop below uses the total as its bound on d.attrs.
    if (attrs > 128 || bws > 8)
        __builtin_trap();
    for (int i = 0; i < d.time_count; ++i)
        if (d.times[i].repeat_first + d.times[i].repeat_count > 4)
            __builtin_trap();
    for (int i = 0; i < attrs; ++i) {
        const sdp_text& a = d.attrs[i];
        checkText(a, begin, end);
        attr_pt(&a, -1);
        attr_pt(&a, 3);
        // A returned string must start on a character of the attribute, so its end is refused
        // here, unlike in checkText.
        const char* s = attr_str(&a, -1);
        if (s && (s < a.ptr || s >= a.ptr + a.len))
            __builtin_trap();
        // Walk key=value pairs as the channels do, with ranges in between.
        sdp_text tok{a.ptr, 0};
        const char* aend = a.ptr + a.len;
        // The cap bounds the work spent on one long attribute.
        for (int n = 0; n < 200; ++n) {
            const char* v = attr_val(&tok, aend);
            if (!v)
                break;
            // The value must start after the token, so each step moves forward.
            if (v <= tok.ptr || v >= aend)
                __builtin_trap();
            sdp_range r;
            double fr[2];
            // Neither range reader is told where the attribute ends, so the results are held to
            // the end of the whole input instead of aend.
            const char* after = attr_xyrange(v, &r);
            const char* after2 = attr_srange(v, fr);
            if ((after && after > end) || (after2 && after2 > end))
                __builtin_trap();
            // The next search starts at this value with an empty token.
            tok.ptr = v;
            tok.len = 0;
        }
    }
    return 0;
}
