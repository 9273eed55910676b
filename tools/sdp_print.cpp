// wexo-sdp: reads an SDP description with the media engine's SDP parser and
// prints the record it fills, one field per line.
//
//   wexo-sdp FILE      (FILE "-" reads standard input)
//
// Exit codes: 0 parsed, 1 the parser failed (its code is printed), 2 usage or
// an unreadable file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "modules/utility/source/sdp/sdp_parser.h"

namespace {

// Descriptions are small; a file past this is not one.
constexpr size_t kMaxText = 1 << 20;

// Prints nothing when the pointer is null, so an unset field leaves no line, while one that is set
// but has length 0 still prints its label. The length bounds the read, so the text needs no
// terminating NUL.
void text(const char* name, const sdp_text& t)
{
    if (t.ptr)
        printf("%s: %.*s\n", name, static_cast<int>(t.len), t.ptr);
}

// Walks the record from the session's fields down to each media section. Repeats, bandwidths and
// attributes sit in arrays shared by the whole record; a time or media entry holds only a first
// index and a count into them, so these loops must add the first index.
void print(const sdp_desc& d)
{
    printf("version: %d\n", d.version);
    // The user's pointer alone decides whether the whole origin line is printed; the other parts
    // are not tested separately.
    if (d.origin_user.ptr)
        printf("origin: user=%.*s id=%lld version=%lld net=%.*s type=%.*s addr=%.*s\n",
               static_cast<int>(d.origin_user.len), d.origin_user.ptr, static_cast<long long>(d.origin_sess_id),
               static_cast<long long>(d.origin_sess_version), static_cast<int>(d.origin_net_type.len),
               d.origin_net_type.ptr, static_cast<int>(d.origin_addr_type.len), d.origin_addr_type.ptr,
               static_cast<int>(d.origin_addr.len), d.origin_addr.ptr);
    text("name", d.name);
    text("info", d.info);
    text("uri", d.uri);
    for (int i = 0; i < d.email_count; ++i)
        text("email", d.emails[i]);
    for (int i = 0; i < d.phone_count; ++i)
        text("phone", d.phones[i]);
    if (d.conn_net_type.ptr)
        printf("connection: %.*s %.*s %.*s\n", static_cast<int>(d.conn_net_type.len), d.conn_net_type.ptr,
               static_cast<int>(d.conn_addr_type.len), d.conn_addr_type.ptr, static_cast<int>(d.conn_addr.len),
               d.conn_addr.ptr);
    // Shared by the session and media levels, which differ only in the indent.
    auto bw = [](const char* indent, const sdp_bandwidth& b) {
        printf("%sbandwidth: %.*s %.*s\n", indent, static_cast<int>(b.type.len), b.type.ptr,
               static_cast<int>(b.value.len), b.value.ptr);
    };
    for (int i = 0; i < d.bw_count; ++i)
        bw("", d.bws[i]);
    for (int i = 0; i < d.time_count; ++i) {
        const sdp_time& t = d.times[i];
        printf("time: %lld %lld\n", static_cast<long long>(t.start), static_cast<long long>(t.stop));
        for (int j = 0; j < t.repeat_count; ++j) {
            // With repeat_first 2 and repeat_count 3, this reads repeats 2, 3 and 4 of the record.
            const sdp_repeat& r = d.repeats[t.repeat_first + j];
            printf("  repeat: interval=%lld duration=%lld offsets=", static_cast<long long>(r.interval),
                   static_cast<long long>(r.duration));
            // The comma goes before each offset but the first, so 0 and 90000 give
            // "offsets=0,90000"; with no offsets the line ends after the equals sign.
            for (int k = 0; k < r.offset_count; ++k)
                printf("%s%lld", k ? "," : "", static_cast<long long>(r.offsets[k]));
            printf("\n");
        }
    }
    for (int i = 0; i < d.zone_count; ++i)
        printf("zone: %lld %lld\n", static_cast<long long>(d.zones[i].adjustment),
               static_cast<long long>(d.zones[i].offset));
    text("key", d.key);
    // Covers the first attr_count entries only; the media loop below reads the same array from its
    // own attr_first.
    for (int i = 0; i < d.attr_count; ++i)
        text("attribute", d.attrs[i]);
    for (int i = 0; i < d.media_count; ++i) {
        const sdp_media& m = d.media[i];
        printf("media %d: %.*s port=%d count=%d proto=%.*s formats=%.*s\n", i, static_cast<int>(m.media.len),
               m.media.ptr, m.port, m.port_count, static_cast<int>(m.proto.len), m.proto.ptr,
               static_cast<int>(m.formats.len), m.formats.ptr);
        if (m.pt_count) {
            printf("  payload types:");
            for (int j = 0; j < m.pt_count; ++j)
                printf(" %d", m.pts[j]);
            printf("\n");
        }
        text("  info", m.info);
        if (m.conn_net_type.ptr)
            printf("  connection: %.*s %.*s %.*s\n", static_cast<int>(m.conn_net_type.len), m.conn_net_type.ptr,
                   static_cast<int>(m.conn_addr_type.len), m.conn_addr_type.ptr, static_cast<int>(m.conn_addr.len),
                   m.conn_addr.ptr);
        for (int j = 0; j < m.bw_count; ++j)
            bw("  ", d.bws[m.bw_first + j]);
        text("  key", m.key);
        for (int j = 0; j < m.attr_count; ++j)
            text("  attribute", d.attrs[m.attr_first + j]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wexo-sdp FILE   (\"-\" reads standard input)\n"
                        "Parses an SDP description and prints what the parser found.\n");
        return 2;
    }
    const std::string path = argv[1];
    std::string content;
    if (path == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        // Binary mode keeps CR and LF as they are in the file, so the parser gets the real line
        // endings.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fprintf(stderr, "wexo-sdp: cannot read %s\n", path.c_str());
            return 2;
        }
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Exactly 1048576 bytes still pass; one more is refused.
    if (content.size() > kMaxText) {
        fprintf(stderr, "wexo-sdp: %s is larger than %zu bytes, not an SDP description\n", path.c_str(), kMaxText);
        return 2;
    }
    // The parser is handed a bare C string with no length, so text after a NUL would go unnoticed.
    if (content.find('\0') != std::string::npos) {
        fprintf(stderr, "wexo-sdp: %s holds a NUL byte, not an SDP description\n", path.c_str());
        return 2;
    }
    sdp_desc desc;
    const char* stop = nullptr;
    const int code = sdp_parse(&desc, content.c_str(), &stop);
    // The record and the stop pointer are read only after a zero code.
    if (code != 0) {
        fprintf(stderr, "wexo-sdp: %s: parse failed with code %d\n", path.c_str(), code);
        return 1;
    }
    print(desc);
    // A non-NUL character here means input was left over. The cut at the first CR or LF keeps the
    // message to a single line.
    if (*stop)
        printf("stopped early at the line whose value is: %.*s\n", static_cast<int>(strcspn(stop, "\r\n")), stop);
    // A zero code alone does not show that anything was found. Version 0 with no media also fits a
    // short real description, so the origin and name must be missing too. This runs after the
    // print, so "version: 0" is already on standard output when 1 is returned.
    if (desc.media_count == 0 && desc.version == 0 && !desc.origin_user.ptr && !desc.name.ptr) {
        fprintf(stderr, "wexo-sdp: %s: no SDP lines found\n", path.c_str());
        return 1;
    }
    return 0;
}
