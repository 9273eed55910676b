/*
 * Parses an SDP session description into a fixed-size sdp_desc and offers helpers that pick values
 * out of its attribute lines. sdp_parse clears the description, then parseBody walks the text line
 * by line: load_next_entry isolates one type letter and value, and split_values breaks that value
 * into fields. Text fields are slices of the caller's buffer, neither copied nor NUL-terminated,
 * so that buffer must outlive the description. The attr_ functions work on such slices or on plain
 * text after parsing, and need no parser state.
 */
#include "modules/utility/source/sdp/sdp_parser.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* textEnd(const sdp_text& t) { return t.ptr + t.len; }

void setText(sdp_text* t, const char* from, const char* to)
{
    t->ptr = from;
    t->len = static_cast<uint32_t>(to - from);
}

// A number in [p, end) with an optional sign, saturated to 64 bits: decimal,
// or in C notation (0x hexadecimal, leading 0 octal). Returns the position
// after it, or p when no digit follows the sign.
const char* readNumber(const char* p, const char* end, int64_t* out, bool cNotation)
{
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) {
        negative = *q == '-';
        ++q;
    }
    // On this path *out is not written, so callers either preset it or check that the returned
    // position moved.
    if (q == end || !isDigit(*q))
        return p;
    unsigned base = 10;
    if (cNotation && *q == '0') {
        base = 8;
        // Without a hexadecimal digit after the x, "0x" is read as the octal number 0 and reading
        // stops at the x.
        if (end - q > 2 && (q[1] == 'x' || q[1] == 'X') && isxdigit(static_cast<unsigned char>(q[2]))) {
            base = 16;
            q += 2;
        }
    }
    uint64_t v = 0;
    // A negative number may go one further than a positive one. Its magnitude 2^63 is negated in
    // unsigned arithmetic, which gives INT64_MIN without signed overflow.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; q < end; ++q) {
        unsigned d;
        if (isDigit(*q))
            d = static_cast<unsigned>(*q - '0');
        else if (*q >= 'a' && *q <= 'f')
            d = static_cast<unsigned>(*q - 'a' + 10);
        else if (*q >= 'A' && *q <= 'F')
            d = static_cast<unsigned>(*q - 'A' + 10);
        else
            break;
        // A digit too large for the base ends the number and is not an error: decimal "12ab" gives
        // 12 and stops at the a, and "08" in C notation gives 0 and stops at the 8.
        if (d >= base)
            break;
        // The test comes before the multiplication, so v cannot wrap. Once at the limit it stays
        // there, while the remaining digits are still consumed.
        v = v > (limit - d) / base ? limit : v * base + d;
    }
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return q;
}

const char* readDecimal(const char* p, const char* end, int64_t* out) { return readNumber(p, end, out, false); }
const char* readCNumber(const char* p, const char* end, int64_t* out) { return readNumber(p, end, out, true); }

int32_t clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// A C-notation number in NUL-terminated text.
const char* readCNumber(const char* p, int64_t* out) { return readCNumber(p, p + strlen(p), out); }

// A decimal fraction (digits with an optional '.' part, optional sign) in
// NUL-terminated text; null when there is none or it is too long to be one.
const char* readFraction(const char* p, double* out)
{
    const char* q = p;
    if (*q == '-' || *q == '+')
        ++q;
    const char* digits = q;
    while (isDigit(*q))
        ++q;
    if (*q == '.') {
        ++q;
        while (isDigit(*q))
            ++q;
    }
    // A lone "." is refused, but ".5" and "5." both pass.
    if (q - digits == 0 || (q - digits == 1 && *digits == '.'))
        return nullptr;
    char buf[64];
    const size_t n = static_cast<size_t>(q - p);
    if (n >= sizeof(buf))
        return nullptr;
    // Only the scanned characters are handed to strtod, which would otherwise also take exponents:
    // "1e5" gives 1 and stops at the e.
    memcpy(buf, p, n);
    buf[n] = '\0';
    *out = strtod(buf, nullptr);
    return q;
}

// Where attr_str and attr_pt start: past blanks from `first` (after the
// first ':' when negative), or null.
const char* attrStart(const sdp_text* attr, int first)
{
    if (!attr || !attr->ptr || attr->len == 0)
        return nullptr;
    const char* p = attr->ptr;
    const char* end = textEnd(*attr);
    // For "rtpmap:96 X/8000" a negative `first` leads to "96 X/8000", and so does 7. The result
    // points into the attribute's text, so a reader must still stop at the attribute's own end.
    if (first < 0) {
        p = static_cast<const char*>(memchr(p, ':', attr->len));
        if (!p)
            return nullptr;
        ++p;
    } else {
        if (static_cast<uint32_t>(first) >= attr->len)
            return nullptr;
        p += first;
    }
    while (p < end && isBlank(*p))
        ++p;
    return p < end ? p : nullptr;
}

// Cursor over the lines of the text. At the end of the text `type` points at the terminating NUL,
// which matches no letter, so each loop in parseBody ends there by itself.
struct Parser {
    sdp_desc* d;
    const char* next;       // start of the line after the current one
    const char* type;       // the current line's type letter
    sdp_text value;         // the current line's value
    int counter = 1;        // line counter of load_next_entry
    int line = 1;           // number of the current line

    void advance()
    {
        // The counter already stands at the number of the line about to be loaded; load_next_entry
        // then moves it on past the line ends that follow.
        line = counter;
        next = load_next_entry(next, &type, &value, &counter);
    }
    bool is(char c) const { return *type == c; }

    int fail(int code, const char* field)
    {
        // The failing line from its type letter to the end of its value.
        const int n = static_cast<int>(textEnd(value) - type);
        fprintf(stderr, "** Failed SDP_%s at line %d: %-.*s\n", field, line, n, type);
        return code;
    }
};

// Indexed by the SDP_ codes, so the order here has to follow their values.
const char* const kFieldNames[] = {
    nullptr, "VERSION", "CONNECTION", "ORIGIN", nullptr, "BW", "EMAIL", "PHONE", "ATTRIBUTE",
    "MEDIA_PLTYPE", "TIME", "REPEAT", "REPEA_OFFSET", "ZONE_ADJUSTMENT", "MEDIA", "MEDIA_PROTO"};

// Takes the lines in one fixed order, each kind optional. A line that is unknown or out of place
// matches no branch and ends the parse with 0, leaving what was read so far in the description. A
// nonzero result is the code of the field that failed.
int parseBody(Parser& p)
{
    sdp_desc* d = p.d;
    auto fail = [&p](int code) { return p.fail(code, kFieldNames[code]); };
    // A value must be used up completely, so surplus fields fail. Missing trailing fields pass and
    // keep the zeros that sdp_parse put there.
    auto whole = [](const sdp_text& v) { return v.len == 0; };
    // These run over the session and its media sections together, because all share the bws, attrs
    // and repeats arrays. With 2 session attributes and 3 in the first media section, that section
    // has attr_first 2 and attr_count 3, and the next one has attr_first 5.
    int bwTotal = 0, attrTotal = 0, repeatTotal = 0;

    if (p.is('v')) {
        if (p.value.len != 1 || p.value.ptr[0] != '0')
            return fail(SDP_VERSION);
        d->version = 0;
        p.advance();
    }
    if (p.is('o')) {
        sdp_text v = p.value;
        split_values(&v, ' ', "sllsss", &d->origin_user, &d->origin_sess_id, &d->origin_sess_version,
                     &d->origin_net_type, &d->origin_addr_type, &d->origin_addr);
        if (!whole(v))
            return fail(SDP_ORIGIN);
        p.advance();
    }
    if (p.is('s')) {
        d->name = p.value;
        p.advance();
    }
    if (p.is('i')) {
        d->info = p.value;
        p.advance();
    }
    if (p.is('u')) {
        d->uri = p.value;
        p.advance();
    }
    for (; p.is('e'); p.advance()) {
        if (d->email_count == 2)
            return fail(SDP_EMAIL);
        d->emails[d->email_count++] = p.value;
    }
    for (; p.is('p'); p.advance()) {
        if (d->phone_count == 2)
            return fail(SDP_PHONE);
        d->phones[d->phone_count++] = p.value;
    }
    if (p.is('c')) {
        sdp_text v = p.value;
        split_values(&v, ' ', "sss", &d->conn_net_type, &d->conn_addr_type, &d->conn_addr);
        if (!whole(v))
            return fail(SDP_CONNECTION);
        p.advance();
    }
    // Advances only the shared total; the caller raises the session's or the section's own
    // bw_count.
    auto bandwidth = [&]() {
        if (bwTotal == 8)
            return false;
        sdp_bandwidth& bw = d->bws[bwTotal];
        sdp_text v = p.value;
        split_values(&v, ':', "ss", &bw.type, &bw.value);
        if (!whole(v))
            return false;
        ++bwTotal;
        return true;
    };
    for (; p.is('b'); p.advance()) {
        if (!bandwidth())
            return fail(SDP_BW);
        d->bw_count++;
    }
    for (; p.is('t');) {
        if (d->time_count == 4)
            return fail(SDP_TIME);
        sdp_time& t = d->times[d->time_count];
        sdp_text v = p.value;
        split_values(&v, ' ', "ll", &t.start, &t.stop);
        if (!whole(v))
            return fail(SDP_TIME);
        t.repeat_first = static_cast<uint8_t>(repeatTotal);
        // Counted before its repeat lines are read, so a failure in one of those still leaves this
        // time entry in the description.
        d->time_count++;
        for (p.advance(); p.is('r'); p.advance()) {
            if (repeatTotal == 4)
                return fail(SDP_REPEAT);
            sdp_repeat& r = d->repeats[repeatTotal++];
            t.repeat_count++;
            sdp_text rv = p.value;
            split_values(&rv, ' ', "tt", &r.interval, &r.duration);
            // For "1d 2h 0 30m" the interval is 86400, the duration 7200 and the offsets 0 and
            // 1800. Text that is no number does not move `rv`, so it is the limit of six that ends
            // the loop, with an error.
            while (!whole(rv)) {
                if (r.offset_count == 6)
                    return fail(SDP_REPEA_OFFSET);
                split_values(&rv, ' ', "t", &r.offsets[r.offset_count++]);
            }
        }
    }
    if (p.is('z')) {
        sdp_text v = p.value;
        // As with the repeat offsets, the limit also ends the loop when the text holds no number.
        while (!whole(v)) {
            if (d->zone_count == 4)
                return fail(SDP_ZONE_ADJUSTMENT);
            sdp_zone& z = d->zones[d->zone_count++];
            split_values(&v, ' ', "tt", &z.adjustment, &z.offset);
        }
        p.advance();
    }
    if (p.is('k')) {
        d->key = p.value;
        p.advance();
    }
    for (; p.is('a'); p.advance()) {
        if (attrTotal == 128)
            return fail(SDP_ATTRIBUTE);
        d->attrs[attrTotal++] = p.value;
        d->attr_count++;
    }
    for (; p.is('m');) {
        if (d->media_count == 8)
            return fail(SDP_MEDIA);
        sdp_media& m = d->media[d->media_count];
        // Slices start empty where the section starts, also when it fails.
        m.bw_first = static_cast<uint8_t>(bwTotal);
        m.attr_first = static_cast<uint8_t>(attrTotal);
        sdp_text v = p.value;
        // "video 5004/2 RTP/AVP 96" gives port 5004 and count 2. Without "/2" the slash does not
        // match the R, the split stops there with port_count still 0, and the protocol is left for
        // the next call.
        split_values(&v, ' ', "si/i", &m.media, &m.port, &m.port_count);
        if (m.media.len == 0 || m.port == 0)
            return fail(SDP_MEDIA);
        split_values(&v, ' ', "s", &m.proto);
        if (m.proto.len == 0)
            return fail(SDP_MEDIA_PROTO);
        // The format list is kept as text for every protocol; numeric payload types are also
        // collected when the protocol name contains "RTP".
        m.formats = v;
        if (memmem(m.proto.ptr, m.proto.len, "RTP", 3)) {
            while (!whole(v)) {
                if (m.pt_count == 32)
                    return fail(SDP_MEDIA_PLTYPE);
                int32_t pt = 0;
                split_values(&v, ' ', "i", &pt);
                m.pts[m.pt_count++] = static_cast<uint8_t>(pt);
            }
        }
        // Counted only once the m= line itself is accepted. A failure in one of the section's
        // later lines therefore leaves the section in the count.
        d->media_count++;
        p.advance();
        if (p.is('i')) {
            m.info = p.value;
            p.advance();
        }
        if (p.is('c')) {
            sdp_text cv = p.value;
            split_values(&cv, ' ', "sss", &m.conn_net_type, &m.conn_addr_type, &m.conn_addr);
            if (!whole(cv))
                return fail(SDP_CONNECTION);
            p.advance();
        }
        for (; p.is('b'); p.advance()) {
            if (!bandwidth())
                return fail(SDP_BW);
            m.bw_count++;
        }
        if (p.is('k')) {
            m.key = p.value;
            p.advance();
        }
        for (; p.is('a'); p.advance()) {
            if (attrTotal == 128)
                return fail(SDP_ATTRIBUTE);
            d->attrs[attrTotal++] = p.value;
            m.attr_count++;
        }
    }
    return 0;
}

} // namespace

// Finds one "type=value" entry and returns where the next one starts. At the end of the text it
// returns the NUL again on each call, with an empty value, so calling on is harmless. `line` may
// be null.
const char* load_next_entry(const char* text, const char** type, sdp_text* value, int* line)
{
    auto atEnd = [&](const char* nul) {
        *type = nul;
        value->ptr = nul;
        value->len = 0;
        return nul;
    };
    if (*text == '\0')
        return atEnd(text);
    const char* eq;
    if (text[1] == '=') {
        *type = text;
        eq = text + 1;
    } else {
        // Not a plain "x=" start: the next '=' is searched, even on a later line, and the last
        // non-blank character before it becomes the type. "a = x" thus has type a, and a junk line
        // without '=' in front of "v=0" is skipped.
        eq = strchr(text + 1, '=');
        if (!eq)
            return atEnd(text + strlen(text));
        const char* t = eq - 1;
        while (t > text && isBlank(*t))
            --t;
        *type = t;
    }
    const char* v = eq + 1;
    // Only spaces and tabs are skipped, so an empty value does not run on into the next line.
    while (isBlank(*v))
        ++v;
    // A value ends at its line's LF (or the text's end); a CR in front of
    // that LF belongs to the line end. Texts may mix CR LF and LF lines.
    const char* lf = strchr(v, '\n');
    const char* end = lf ? lf : v + strlen(v);
    if (lf && end > v && end[-1] == '\r')
        --end;
    const char* next = lf ? lf : end;
    while (end > v && isSpace(end[-1]))
        --end;
    setText(value, v, end);
    // Starts at the LF itself, so the line's own end is counted too, along with blank lines and
    // any indentation before the next entry.
    while (*next && isSpace(*next)) {
        if (*next == '\n' && line)
            ++*line;
        ++next;
    }
    return next;
}

// Reads fields by `format`: i is a 32-bit number, l a 64-bit one, s a token up to `sep`, t a time
// with an optional unit; another character must match literally. Pointer types must fit their
// letters exactly. Repeated separators count as one, and `value` is left holding the unread rest.
// When the text runs out or a literal differs, the remaining outputs are not touched, so callers
// preset them.
const char* split_values(sdp_text* value, char sep, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char* p = value->ptr;
    const char* end = textEnd(*value);
    auto skipSeps = [&] {
        while (p < end && *p == sep)
            ++p;
    };
    skipSeps();
    for (const char* f = format; *f && p < end; ++f) {
        switch (*f) {
        case 'i': {
            int64_t n = 0;
            p = readDecimal(p, end, &n);
            *va_arg(ap, int32_t*) = clamp32(n);
            break;
        }
        case 'l': {
            int64_t n = 0;
            p = readDecimal(p, end, &n);
            *va_arg(ap, int64_t*) = n;
            break;
        }
        case 's': {
            const char* s = p;
            while (p < end && *p != sep)
                ++p;
            setText(va_arg(ap, sdp_text*), s, p);
            break;
        }
        case 't': {
            int64_t n = 0;
            const char* q = readDecimal(p, end, &n);
            // "25h" gives 90000. An unknown letter is not consumed and stays at the front of the
            // rest.
            if (q != p && q < end) {
                const int64_t unit = *q == 'd' ? 86400 : *q == 'h' ? 3600 : *q == 'm' ? 60 : 1;
                if (unit != 1) {
                    ++q;
                    // The division tells beforehand whether the product would overflow, and the
                    // result is then held at the 64-bit limit.
                    n = n > INT64_MAX / unit ? INT64_MAX : n < INT64_MIN / unit ? INT64_MIN : n * unit;
                }
            }
            p = q;
            *va_arg(ap, int64_t*) = n;
            break;
        }
        default:
            if (*p != *f) {
                va_end(ap);
                setText(value, p, end);
                return p;
            }
            ++p;
            break;
        }
        skipSeps();
    }
    va_end(ap);
    setText(value, p, end);
    return p;
}

int sdp_parse(sdp_desc* desc, const char* text, const char** stop)
{
    if (!desc)
        return -1;
    // parseBody relies on these zeros for its counts and for fields that a line leaves out.
    memset(desc, 0, sizeof(*desc));
    if (!text)
        text = "";
    Parser p;
    p.d = desc;
    p.next = text;
    p.advance();
    const int result = parseBody(p);
    // Points at the value of the line on which parsing halted, or at the terminating NUL once the
    // text is used up. A caller needs this to tell a full parse from one that ended early with 0.
    if (stop)
        *stop = p.value.ptr;
    return result;
}

// Compares only the beginning, so "fmtp" also finds an attribute called "fmtpx"; a trailing ':' in
// `name` rules that out. The index is relative to `attrs`, and a search for the next match can
// start one past it.
int attr_find(const char* name, const sdp_text* attrs, int count)
{
    if (!name || !attrs)
        return -1;
    const size_t n = strlen(name);
    for (int i = 0; i < count; ++i) {
        if (attrs[i].ptr && attrs[i].len >= n && memcmp(attrs[i].ptr, name, n) == 0)
            return i;
    }
    return -1;
}

// Searches from token->ptr up to `end` for the next key=value pair; token->len is not read. On
// success `token` becomes the key and the value's start is returned: "96 [x=800" gives key x and a
// pointer to "800". On failure `token` is unchanged.
const char* attr_val(sdp_text* token, const char* end)
{
    if (!token || !token->ptr || !end || end - token->ptr < 2)
        return nullptr;
    const char* start = token->ptr;
    // The last character is left out of the search, since an '=' there would have no value after
    // it.
    const char* eq = static_cast<const char*>(memchr(start, '=', static_cast<size_t>(end - 1 - start)));
    if (!eq)
        return nullptr;
    const char* v = eq + 1;
    while (v < end && isBlank(*v))
        ++v;
    if (v == end)
        return nullptr;
    const char* keyEnd = eq;
    while (keyEnd > start && isBlank(keyEnd[-1]))
        --keyEnd;
    if (keyEnd - 1 <= start)
        return nullptr;
    const char* key = keyEnd;
    while (key > start && !isBlank(key[-1]) && key[-1] != ',' && key[-1] != ';' && key[-1] != '[')
        --key;
    setText(token, key, keyEnd);
    return v;
}

// Accepts a single number, "[min:max]" or "[min:step:max]" in C notation. "[480:16:800]" gives min
// 480, step 16 and max 800, while "[320:640]" has step 0. On failure `range` keeps its old
// content.
const char* attr_xyrange(const char* text, sdp_range* range)
{
    if (!text || !range)
        return nullptr;
    int64_t n[3];
    int count = 0;
    const char* p = text;
    if (*p != '[') {
        p = readCNumber(p, &n[0]);
        if (p == text)
            return nullptr;
        range->min = range->max = clamp32(n[0]);
        range->step = 0;
        return p;
    }
    ++p;
    for (;;) {
        const char* q = readCNumber(p, &n[count]);
        if (q == p)
            return nullptr;
        p = q;
        ++count;
        if (*p == ']')
            break;
        // Checked before another number is read, so `count` never reaches past the three slots of
        // `n`.
        if (*p != ':' || count == 3)
            return nullptr;
        ++p;
    }
    range->min = clamp32(n[0]);
    range->step = count == 3 ? clamp32(n[1]) : 0;
    range->max = clamp32(n[count - 1]);
    return p + 1;
}

const char* attr_srange(const char* text, double range[2])
{
    if (!text || !range)
        return nullptr;
    double low = 0, high = 0;
    const char* p = text;
    if (*p != '[') {
        p = readFraction(p, &low);
        if (!p)
            return nullptr;
        range[0] = range[1] = low;
        return p;
    }
    p = readFraction(p + 1, &low);
    if (!p)
        return nullptr;
    high = low;
    if (*p == '-') {
        p = readFraction(p + 1, &high);
        if (!p)
            return nullptr;
    }
    if (*p != ']')
        return nullptr;
    range[0] = low;
    range[1] = high;
    return p + 1;
}

const char* attr_str(const sdp_text* attr, int first)
{
    return attrStart(attr, first);
}

// Returns the payload type, -1 for the wildcard '*', or -2 when there is no number. Requiring a
// digit first keeps signed numbers out, so a parsed value cannot be mistaken for either code.
int attr_pt(const sdp_text* attr, int first)
{
    const char* p = attrStart(attr, first);
    if (!p)
        return -2;
    if (*p == '*')
        return -1;
    if (!isDigit(*p))
        return -2;
    int64_t n = 0;
    readCNumber(p, textEnd(*attr), &n);
    return clamp32(n);
}
