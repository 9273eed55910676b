#include "Common/Common.h"
#include "Common/StreamBuffer.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Common {

namespace {

constexpr int kFormatBuf = 8192;

inline int textLen(const char* text, int len)
{
    if (!text) return 0;
    return len < 0 ? static_cast<int>(std::strlen(text)) : len;
}

StreamBuffer* bodyOf(const char* text, int len)
{
    if (len <= 0) return emptyBuffer();
    return sbPutBytesTail(new StreamBuffer(), reinterpret_cast<const unsigned char*>(text), len);
}

StreamBuffer* bodyOfNumber(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
StreamBuffer* bodyOfNumber(const char* fmt, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return bodyOf(buf, n);
}

// Formats into the 8192-byte work buffer; longer texts keep their first 8190 characters.
StreamBuffer* bodyOfFormat(const char* fmt, va_list ap)
{
    char buf[kFormatBuf];
    int n = std::vsnprintf(buf, kFormatBuf - 1, fmt, ap);
    if (n < 0) return emptyBuffer();
    if (n > kFormatBuf - 2) n = kFormatBuf - 2;
    return bodyOf(buf, n);
}

// The pattern's bytes in contiguous memory.
struct PatternBytes {
    std::vector<unsigned char> bytes;
    explicit PatternBytes(const StreamBuffer* b) : bytes(static_cast<size_t>(b->size))
    {
        sbCopyOut(b, 0, bytes.data(), b->size);
    }
};

bool parseLong(const String& s, long long& out)
{
    int len = 0;
    const char* p = s.c_str(len);
    const char* end = p + len;
    while (p < end && static_cast<unsigned char>(*p) <= 0x20) ++p;
    if (p >= end) return false;
    errno = 0;
    char* stop = nullptr;
    long long v = std::strtoll(p, &stop, 0);
    if (stop == p) return false;
    for (const char* q = stop; q < end; ++q)
        if (static_cast<unsigned char>(*q) > 0x20) return false;
    out = v;
    return true;
}

} // namespace

String::String() : _buf(emptyBuffer()), _pin(nullptr) {}

String::String(const String& o) : _pin(nullptr)
{
    BufferLock l(o._lock);
    _buf = sbRef(o._buf);
}

String::String(String&& o) noexcept : _pin(nullptr)
{
    BufferLock l(o._lock);
    _buf = o._buf;
    o._buf = emptyBuffer();
}

String::String(const String& o, int pos, int len) : _buf(emptyBuffer()), _pin(nullptr)
{
    String s = o.substr(pos, len);
    swap(s);
}

String::String(const char* text, int len) : _buf(bodyOf(text, textLen(text, len))), _pin(nullptr) {}
String::String(int v) : _buf(bodyOfNumber("%d", v)), _pin(nullptr) {}
String::String(unsigned int v) : _buf(bodyOfNumber("%u", v)), _pin(nullptr) {}
String::String(long v) : _buf(bodyOfNumber("%ld", v)), _pin(nullptr) {}
String::String(unsigned long v) : _buf(bodyOfNumber("%lu", v)), _pin(nullptr) {}
String::String(long long v) : _buf(bodyOfNumber("%lld", v)), _pin(nullptr) {}
String::String(unsigned long long v) : _buf(bodyOfNumber("%llu", v)), _pin(nullptr) {}

String::String(double v) : _buf(emptyBuffer()), _pin(nullptr)
{
    char buf[400];
    int n = std::snprintf(buf, sizeof(buf), "%lf", v);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof(buf))) n = sizeof(buf) - 1;
    if (std::memchr(buf, '.', static_cast<size_t>(n))) {
        while (n > 0 && buf[n - 1] == '0') --n;
        if (n > 0 && buf[n - 1] == '.') --n;
    }
    _buf = bodyOf(buf, n);
}

String::String(StreamBuffer* body) : _buf(body ? body : emptyBuffer()), _pin(nullptr) {}

String::~String()
{
    sbUnuse(_buf);
    if (_pin) sbUnuse(_pin);
}

void String::setBody(StreamBuffer* b)
{
    StreamBuffer* old = _buf;
    _buf = b;
    sbUnuse(old);
}

StreamBuffer* String::__body() const
{
    BufferLock l(_lock);
    return sbRef(_buf);
}

String& String::operator=(const String& o)
{
    if (this == &o) return *this;
    StreamBuffer* nb;
    {
        BufferLock l(o._lock);
        nb = sbRef(o._buf);
    }
    BufferLock l(_lock);
    setBody(nb);
    return *this;
}

String& String::operator=(String&& o) noexcept
{
    if (this == &o) return *this;
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* nb = o._buf;
    o._buf = emptyBuffer();
    setBody(nb);
    return *this;
}

void String::assign(const char* text, int len)
{
    len = textLen(text, len);
    BufferLock l(_lock);
    if (len <= 0) {
        setBody(emptyBuffer());
        return;
    }
    if (_buf != emptyBuffer() && _buf->size == 0 && _buf->ref.load(std::memory_order_acquire) == 1) {
        _buf = sbPutBytesTail(_buf, reinterpret_cast<const unsigned char*>(text), len);
        return;
    }
    setBody(bodyOf(text, len));
}

void String::clear()
{
    BufferLock l(_lock);
    setBody(emptyBuffer());
}

void String::swap(String& o)
{
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* t = _buf;
    _buf = o._buf;
    o._buf = t;
}

Stream String::toStream() const
{
    BufferLock l(_lock);
    return Stream(sbRef(_buf));
}

int String::size() const
{
    BufferLock l(_lock);
    return _buf->size;
}

const char* String::c_str(int& len) const
{
    BufferLock l(_lock);
    len = _buf->size;
    if (len == 0) return "";
    _buf = sbMerge(_buf, true);
    if (_pin != _buf) {
        if (_pin) sbUnuse(_pin);
        _pin = sbRefHeld(_buf);
    }
    return reinterpret_cast<const char*>(_buf->v[_buf->first].ptr());
}

const char* String::c_str() const
{
    int len;
    return c_str(len);
}

const char* String::getData(int& len, int pos) const
{
    BufferLock l(_lock);
    if (pos < 0 || pos >= _buf->size) {
        len = 0;
        return "";
    }
    if (_buf->count() != 1) _buf = sbMerge(_buf, false); // one view: already contiguous
    if (_pin != _buf) {
        if (_pin) sbUnuse(_pin);
        _pin = sbRefHeld(_buf);
    }
    len = _buf->size - pos;
    return reinterpret_cast<const char*>(_buf->v[_buf->first].ptr()) + pos;
}

bool String::getChar(int pos, char& c) const
{
    BufferLock l(_lock);
    unsigned char u;
    if (!sbByte(_buf, pos, u)) return false;
    c = static_cast<char>(u);
    return true;
}

char String::operator[](int pos) const
{
    char c = 0;
    return getChar(pos, c) ? c : 0;
}

int String::find(char c, int from) const
{
    BufferLock l(_lock);
    unsigned char u = static_cast<unsigned char>(c);
    return sbFindFirstOf(_buf, &u, 1, from);
}

int String::find(const char* text, int from, int len) const
{
    len = textLen(text, len);
    if (len <= 0) return -1;
    BufferLock l(_lock);
    return sbFind(_buf, reinterpret_cast<const unsigned char*>(text), len, from);
}

int String::find(const String& pattern, int from) const
{
    BufferLock2 l(_lock, pattern._lock);
    if (pattern._buf->size == 0) return -1;
    PatternBytes p(pattern._buf);
    return sbFind(_buf, p.bytes.data(), pattern._buf->size, from);
}

int String::rfind(char c, int from) const
{
    BufferLock l(_lock);
    unsigned char u = static_cast<unsigned char>(c);
    return sbFindLastOf(_buf, &u, 1, from);
}

int String::rfind(const char* text, int from, int len) const
{
    len = textLen(text, len);
    if (len <= 0) return -1;
    BufferLock l(_lock);
    return sbRfind(_buf, reinterpret_cast<const unsigned char*>(text), len, from);
}

int String::find_first_of(const char* set, int from, int len) const
{
    len = textLen(set, len);
    if (len <= 0) return -1;
    BufferLock l(_lock);
    return sbFindFirstOf(_buf, reinterpret_cast<const unsigned char*>(set), len, from);
}

int String::find_last_of(const char* set, int from, int len) const
{
    len = textLen(set, len);
    if (len <= 0) return -1;
    BufferLock l(_lock);
    return sbFindLastOf(_buf, reinterpret_cast<const unsigned char*>(set), len, from);
}

bool String::operator==(const String& o) const
{
    BufferLock2 l(_lock, o._lock);
    if (_buf == o._buf) return true;
    return sbCmp(_buf, o._buf) == 0;
}

bool String::operator==(const char* text) const
{
    int len = textLen(text, -1);
    BufferLock l(_lock);
    return sbCmpBytes(_buf, reinterpret_cast<const unsigned char*>(text), len) == 0;
}

bool String::operator<(const String& o) const
{
    BufferLock2 l(_lock, o._lock);
    if (_buf == o._buf) return false;
    return sbCmp(_buf, o._buf) < 0;
}

bool String::subequ(int pos, const char* text, int len) const
{
    len = textLen(text, len);
    if (len <= 0) return true;
    BufferLock l(_lock);
    return sbSubequ(_buf, pos, reinterpret_cast<const unsigned char*>(text), len);
}

bool String::subequ(int pos, const String& pattern) const
{
    BufferLock2 l(_lock, pattern._lock);
    int n = pattern._buf->size;
    if (n == 0) return true;
    if (pos < 0 || n > _buf->size - pos) return false;
    PatternBytes p(pattern._buf);
    return sbSubequ(_buf, pos, p.bytes.data(), n);
}

void String::append(const char* text, int len)
{
    len = textLen(text, len);
    if (len <= 0) return;
    BufferLock l(_lock);
    _buf = sbPutBytesTail(sbWrite(_buf), reinterpret_cast<const unsigned char*>(text), len);
}

String& String::operator+=(const String& o)
{
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* ob = sbRef(o._buf); // keeps o's body apart from ours while ours changes
    if (ob->size > 0) {
        int len = -1;
        _buf = sbPutTail(sbWrite(_buf), ob, 0, len);
    }
    sbUnuse(ob);
    return *this;
}

void String::trim()
{
    BufferLock l(_lock);
    if (_buf->size == 0) return;
    _buf = sbWrite(_buf);
    sbTrimTail(_buf);
    sbTrimHead(_buf);
}

void String::trimLeft()
{
    BufferLock l(_lock);
    if (_buf->size == 0) return;
    _buf = sbWrite(_buf);
    sbTrimHead(_buf);
}

void String::format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    StreamBuffer* nb = bodyOfFormat(fmt, ap);
    va_end(ap);
    BufferLock l(_lock);
    setBody(nb);
}

String String::formatString(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    StreamBuffer* nb = bodyOfFormat(fmt, ap);
    va_end(ap);
    return String(nb);
}

String String::substr(int pos, int len) const
{
    BufferLock l(_lock);
    if (pos < 0) pos = 0;
    if (pos >= _buf->size || len == 0) return String();
    if (pos == 0 && (len < 0 || len >= _buf->size)) return String(sbRef(_buf));
    return String(sbPutTail(new StreamBuffer(), _buf, pos, len));
}

String String::operator+(const String& o) const
{
    BufferLock2 l(_lock, o._lock);
    if (o._buf->size == 0) return String(sbRef(_buf));
    if (_buf->size == 0) return String(sbRef(o._buf));
    int len = -1;
    return String(sbPutTail(sbClone(_buf), o._buf, 0, len));
}

String String::operator+(const char* text) const
{
    int len = textLen(text, -1);
    BufferLock l(_lock);
    if (len == 0) return String(sbRef(_buf));
    if (_buf->size == 0) return String(text, len);
    return String(sbPutBytesTail(sbClone(_buf), reinterpret_cast<const unsigned char*>(text), len));
}

String String::operator/(const char* text) const
{
    int len = textLen(text, -1);
    BufferLock l(_lock);
    if (len == 0) return String(sbRef(_buf));
    if (_buf->size == 0) return String(text, len);
    return String(sbPutBytesHead(sbClone(_buf), reinterpret_cast<const unsigned char*>(text), len));
}

String operator+(const char* text, const String& s) { return s / text; }

String String::join(const std::vector<String>& items, const char* sep)
{
    String r;
    int sepLen = textLen(sep, -1);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && sepLen > 0) r.append(sep, sepLen);
        r += items[i];
    }
    return r;
}

bool String::split(std::vector<String>& out, const char* seps, int max) const
{
    int sepLen = textLen(seps, -1);
    if (max == 0 || sepLen == 0) return false;
    bool unlimited = max < 0 || max == INT_MAX;
    const unsigned char* set = reinterpret_cast<const unsigned char*>(seps);
    BufferLock l(_lock);
    int size = _buf->size;
    int a = 0;
    int pieces = 0;
    while (a < size) {
        if (!unlimited && pieces == max) {
            // The rest, after any separators, is one last piece.
            unsigned char c;
            while (a < size && sbByte(_buf, a, c) && std::memchr(set, c, static_cast<size_t>(sepLen))) ++a;
            if (a < size) out.push_back(String(sbPutTail(new StreamBuffer(), _buf, a, size)));
            break;
        }
        int e = sbFindFirstOf(_buf, set, sepLen, a);
        if (e < 0) e = size;
        if (e > a) {
            int len = e - a;
            out.push_back(String(sbPutTail(new StreamBuffer(), _buf, a, len)));
            ++pieces;
        }
        a = e + 1;
    }
    return true;
}

int String::toInt(int def) const
{
    long long v;
    if (!parseLong(*this, v)) return def;
    // Values that do not fit 32 bits (signed or unsigned) give the default rather than wrapping.
    if (v < INT_MIN || v > static_cast<long long>(UINT_MAX)) return def;
    return static_cast<int>(static_cast<unsigned int>(v));
}

long long String::toLong(long long def) const
{
    long long v;
    return parseLong(*this, v) ? v : def;
}

double String::toDouble(double def) const
{
    int len = 0;
    const char* p = c_str(len);
    const char* end = p + len;
    while (p < end && static_cast<unsigned char>(*p) <= 0x20) ++p;
    if (p >= end) return def;
    char* stop = nullptr;
    double v = std::strtod(p, &stop);
    if (stop == p) return def;
    for (const char* q = stop; q < end; ++q)
        if (static_cast<unsigned char>(*q) > 0x20) return def;
    return v;
}

bool fileInfo(const String& path, long long& size, long long& mtime)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<long long>(st.st_size);
    mtime = static_cast<long long>(st.st_mtime);
    return true;
}

bool removeFile(const String& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace Common
