/*
 * Decodes one uploaded analytics packet: the path names the log store, the headers carry project,
 * sizes and signature, and the body is an LZ4 frame of JSON objects, one per line. decodeAnalytics
 * drives the rest and stops at the first check that fails: path, headers, signature over the
 * compressed body, decompression, then the lines, each read by its own LineReader. A failure
 * returns false with the reason in `why`, and the output may then be partly filled. Nothing is
 * shared between calls except constants.
 */
#include "tests/support/cloud/conf/analytics_packet.h"

#include <lz4frame.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace cloudtest::conf {

namespace {

const std::string kPrefix = "/logstores/";
const std::string kSuffix = "/shards/lb";

// The lookup is exact, so the map must hold the names in lower case as they are asked for here. A
// missing header and an empty one look the same to the caller.
std::string header(const std::map<std::string, std::string>& h, const char* name)
{
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
}

// Reads a flat JSON object of texts, one log; positions in errors count from the line's start.
class LineReader {
public:
    // Keeps a reference to the text, which must outlive the reader; `end` is exclusive. The cursor
    // starts at `begin` and is never reset, so a reader serves for one read.
    LineReader(const std::string& s, size_t begin, size_t end) : _s(s), _at(begin), _begin(begin), _end(end) {}

    // Pairs go to `out` in the order they stand in the line, while `seen` exists only to find a
    // key that comes twice. On failure `out` keeps the pairs read so far.
    bool read(AnalyticsPacket::Log& out, std::string& why)
    {
        out.clear();
        std::set<std::string> seen;
        space();
        if (!take('{'))
            return fail("an object expected", why);
        space();
        if (take('}'))
            return rest(why);
        for (;;) {
            std::string k, v;
            if (!text(k, why))
                return false;
            space();
            if (!take(':'))
                return fail("':' expected", why);
            space();
            // Checked before text() so that a number, null or nested object is reported with its
            // key rather than as a plain "a text expected".
            if (peek() != '"')
                return fail("the value of \"" + printable(k) + "\" is not a text", why);
            if (!text(v, why))
                return false;
            if (!seen.insert(k).second)
                return fail("the key \"" + printable(k) + "\" comes twice", why);
            // Tested before the pair is added, so exactly kAnalyticsPairLimit pairs are still
            // accepted.
            if (out.size() == kAnalyticsPairLimit)
                return fail("more than " + std::to_string(kAnalyticsPairLimit) + " pairs", why);
            out.emplace_back(std::move(k), std::move(v));
            space();
            if (take('}'))
                return rest(why);
            if (!take(','))
                return fail("',' or '}' expected", why);
            space();
        }
    }

private:
    // Bytes come back as 0 to 255 and the end as -1, so a byte of 0x80 or more can't be mistaken
    // for the end.
    int peek() const { return _at < _end ? static_cast<unsigned char>(_s[_at]) : -1; }
    bool take(char c)
    {
        if (peek() != static_cast<unsigned char>(c))
            return false;
        ++_at;
        return true;
    }
    // A carriage return counts as space, which lets lines ending in CR LF through.
    void space()
    {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r')
            ++_at;
    }
    bool fail(const std::string& what, std::string& why) const
    {
        why = what + " at byte " + std::to_string(_at - _begin);
        return false;
    }
    bool rest(std::string& why)
    {
        space();
        return _at == _end || fail("text after the object", why);
    }
    static std::string printable(const std::string& k)
    {
        std::string out;
        for (unsigned char c : k.substr(0, 64))
            out += c >= 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?';
        return out;
    }
    // Expects a code point up to 0x10ffff that is no surrogate; text() rules out the others first.
    // For example 0xe9 gives 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
    static void utf8(uint32_t cp, std::string& out)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    // The cursor moves only when all four digits are good, so an error position points at the
    // first digit. `v` may be half built on failure.
    bool hex4(uint32_t& v)
    {
        if (_end - _at < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = std::tolower(static_cast<unsigned char>(_s[_at + i]));
            if (!std::isxdigit(c))
                return false;
            v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        _at += 4;
        return true;
    }
    // One UTF-8 sequence at _at (its first byte at least 0x80) copied; false when malformed.
    bool sequence(std::string& out)
    {
        const unsigned char c = static_cast<unsigned char>(_s[_at]);
        // `n` is the number of continuation bytes. 0xc0, 0xc1 and anything above 0xf4 can't start
        // a valid sequence, nor can a continuation byte.
        int n = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
        if (n < 0 || _end - _at <= static_cast<size_t>(n))
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for one, two or
        // three continuation bytes.
        uint32_t cp = c & (0x3f >> n);
        for (int i = 1; i <= n; ++i) {
            const unsigned char d = static_cast<unsigned char>(_s[_at + i]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3f);
        }
        // The smallest code point that needs each length, indexed by `n`; anything lower is an
        // overlong form. E0 80 80 decodes to 0, below 0x800, and is refused.
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        out.append(_s, _at, static_cast<size_t>(n) + 1);
        _at += static_cast<size_t>(n) + 1;
        return true;
    }
    // Appends the unescaped text to `out` without clearing it, so callers pass an empty string.
    // Escapes and raw bytes both end up as valid UTF-8.
    bool text(std::string& out, std::string& why)
    {
        if (!take('"'))
            return fail("a text expected", why);
        for (;;) {
            const int c = peek();
            if (c < 0)
                return fail("the text is not closed", why);
            if (c == '"') {
                ++_at;
                return true;
            }
            if (c < 0x20)
                return fail("a control character in a text", why);
            if (c >= 0x80) {
                if (!sequence(out))
                    return fail("a text that is not UTF-8", why);
                continue;
            }
            ++_at;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const int e = peek();
            // Steps past the escape letter even at the end of the line, where `e` is -1; the
            // default case takes the step back, so the error names the offending position.
            ++_at;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0, low = 0;
                if (!hex4(cp))
                    return fail("a bad \\u escape", why);
                if (cp >= 0xdc00 && cp <= 0xdfff)
                    return fail("a lone low surrogate", why);
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 || low > 0xdfff)
                        return fail("a high surrogate without its low one", why);
                    // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3d << 10) + 0x200 =
                    // 0x1f600.
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                utf8(cp, out);
                break;
            }
            default:
                --_at;
                return fail("a bad escape", why);
            }
        }
    }

    const std::string& _s;
    size_t _at, _begin, _end;
};

bool validStore(const std::string& s)
{
    if (s.empty() || s.size() > 128)
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Succeeds only when the body is exactly one LZ4 frame that unpacks to exactly `raw` bytes. The
// buffer is bounded by the declared size, so the caller must limit `raw` beforehand.
bool decompress(const std::string& body, size_t raw, std::string& out, std::string& why)
{
    LZ4F_dctx* d = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION))) {
        why = "no LZ4 decompression context";
        return false;
    }
    // One byte beyond the declared size shows a body that is longer.
    out.assign(raw + 1, '\0');
    size_t in = 0, done = 0;
    bool ok = false;
    for (;;) {
        // Going in, these are the bytes left to read and the room left to write; LZ4F_decompress
        // replaces them with what it consumed and produced. The room is at least one byte, since
        // the loop ends once `done` exceeds `raw`.
        size_t src = body.size() - in, dst = out.size() - done;
        const size_t r = LZ4F_decompress(d, &out[done], &dst, body.data() + in, &src, nullptr);
        if (LZ4F_isError(r)) {
            why = std::string("the body is no LZ4 frame: ") + LZ4F_getErrorName(r);
            break;
        }
        in += src;
        done += dst;
        if (done > raw) {
            why = "the body holds more than x-log-bodyrawsize (" + std::to_string(raw) + ") bytes";
            break;
        }
        // Zero means the frame is complete; any other non-error result asks for more input, which
        // is a cut frame once the body is used up.
        if (r == 0) {
            ok = true;
            break;
        }
        if (in == body.size()) {
            why = "the LZ4 frame is cut short";
            break;
        }
    }
    // Every way out of the loop passes here, so the context is freed before any of the returns
    // below.
    LZ4F_freeDecompressionContext(d);
    if (!ok)
        return false;
    if (in != body.size()) {
        why = std::to_string(body.size() - in) + " bytes after the LZ4 frame";
        return false;
    }
    if (done != raw) {
        why = "the body holds " + std::to_string(done) + " bytes, x-log-bodyrawsize says " + std::to_string(raw);
        return false;
    }
    out.resize(done);
    return true;
}

} // namespace

// An index out of range, an absent key and an empty value all give an empty string.
std::string AnalyticsPacket::value(size_t i, const std::string& key) const
{
    if (i >= logs.size())
        return std::string();
    for (const auto& kv : logs[i])
        if (kv.first == key)
            return kv.second;
    return std::string();
}

bool isAnalyticsPath(const std::string& path) { return path.compare(0, kPrefix.size(), kPrefix) == 0; }

// HMAC-SHA256 of the body as lower-case hex, 64 characters; a byte 0xa7 becomes "a7". An empty
// result means the HMAC failed, and decodeAnalytics refuses it.
std::string analyticsSignature(const std::string& key, const std::string& body)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
              body.size(), mac, &n))
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 15];
    }
    return out;
}

// Empty text is a success with no logs; a blank line is an error, as each line must hold an
// object. Logs are numbered from 1 in the messages.
bool decodeAnalyticsLines(const std::string& text, std::vector<AnalyticsPacket::Log>& out, std::string& why)
{
    out.clear();
    // With a closing line feed guaranteed, the find below always succeeds and `nl` is a real
    // position.
    if (!text.empty() && text.back() != '\n') {
        why = "the last log does not end with a line feed";
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (out.size() == kAnalyticsLogLimit) {
            why = "more than " + std::to_string(kAnalyticsLogLimit) + " logs";
            return false;
        }
        AnalyticsPacket::Log log;
        std::string w;
        if (!LineReader(text, at, nl).read(log, w)) {
            why = "log " + std::to_string(out.size() + 1) + ": " + w;
            return false;
        }
        out.push_back(std::move(log));
        at = nl + 1;
    }
    return true;
}

bool decodeAnalytics(const std::string& path, const std::map<std::string, std::string>& headers, const std::string& body,
                     const std::map<std::string, std::string>& keys, AnalyticsPacket& out, std::string& why)
{
    out = AnalyticsPacket();
    // The length test keeps prefix and suffix from sharing a slash, as in "/logstores/shards/lb",
    // and keeps the subtractions from wrapping. "/logstores/abc/shards/lb" has 24 characters, so
    // the store is the 24 - 11 - 10 = 3 after the prefix.
    if (!isAnalyticsPath(path) || path.size() < kPrefix.size() + kSuffix.size() ||
        path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        why = "the path is not /logstores/<store>" + kSuffix;
        return false;
    }
    out.store = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    if (!validStore(out.store)) {
        why = "the log store's name is not 1-128 of A-Z a-z 0-9 _ -";
        return false;
    }
    if (header(headers, "x-log-compresstype") != "lz4") {
        why = "x-log-compresstype is not lz4";
        return false;
    }
    const std::string raw = header(headers, "x-log-bodyrawsize");
    // At most nine digits, so std::stoul can neither throw nor overflow.
    if (raw.empty() || raw.size() > 9 || raw.find_first_not_of("0123456789") != std::string::npos) {
        why = "x-log-bodyrawsize is not a decimal size";
        return false;
    }
    const size_t rawSize = std::stoul(raw);
    // Must come before decompress, which allocates this many bytes plus one.
    if (rawSize > kAnalyticsRawLimit) {
        why = "x-log-bodyrawsize is over " + std::to_string(kAnalyticsRawLimit);
        return false;
    }
    out.project = header(headers, "x-log-project");
    if (out.project.empty()) {
        why = "no x-log-project";
        return false;
    }
    out.topic = header(headers, "x-log-topic");
    out.source = header(headers, "x-log-source");
    out.accessId = header(headers, "x-log-accessid");
    auto key = keys.find(out.accessId);
    if (out.accessId.empty() || key == keys.end()) {
        why = "an unknown x-log-accessid";
        return false;
    }
    std::string sig = header(headers, "x-log-signature");
    // Upper-case hex in the header is accepted too.
    std::transform(sig.begin(), sig.end(), sig.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string want = analyticsSignature(key->second, body);
    // The sizes must agree first because CRYPTO_memcmp reads want.size() bytes from both sides.
    // Without the want.empty() test a failed HMAC would match an absent signature.
    if (sig.size() != want.size() || want.empty() || CRYPTO_memcmp(sig.data(), want.data(), want.size()) != 0) {
        why = "the signature does not match the body";
        return false;
    }
    // Runs only after the signature matched, so an unsigned body is neither unpacked nor parsed.
    if (!decompress(body, rawSize, out.text, why) || !decodeAnalyticsLines(out.text, out.logs, why))
        return false;
    if (out.logs.empty()) {
        why = "a packet without logs";
        return false;
    }
    return true;
}

} // namespace cloudtest::conf
