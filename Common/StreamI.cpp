#include "Common/Common.h"
#include "Common/StreamBuffer.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace Common {

namespace {
const unsigned char kEmptyBytes[4] = {0, 0, 0, 0};
} // namespace

Stream::Stream()
    : _buf(emptyBuffer()), _pin(nullptr), _rdSet(false), _rdPos(0), _rdIdx(-1), _rdOff(0)
{
}

Stream::Stream(const Stream& o) : _pin(nullptr), _rdSet(false), _rdPos(0), _rdIdx(-1), _rdOff(0)
{
    BufferLock l(o._lock);
    _buf = sbRef(o._buf);
}

Stream::Stream(Stream&& o) noexcept : _pin(nullptr), _rdSet(false), _rdPos(0), _rdIdx(-1), _rdOff(0)
{
    BufferLock l(o._lock);
    _buf = o._buf;
    o._buf = emptyBuffer();
    o._rdSet = false;
    o._rdPos = 0;
}

Stream::Stream(const unsigned char* p, int n)
    : _buf(emptyBuffer()), _pin(nullptr), _rdSet(false), _rdPos(0), _rdIdx(-1), _rdOff(0)
{
    if (p && n > 0) _buf = sbPutBytesTail(new StreamBuffer(), p, n);
}

Stream::Stream(StreamBuffer* body)
    : _buf(body ? body : emptyBuffer()), _pin(nullptr), _rdSet(false), _rdPos(0), _rdIdx(-1), _rdOff(0)
{
}

Stream::~Stream()
{
    // Pinned by getData and held: a count of 2 is both our references, so no atomic step.
    if (_pin == _buf && _buf != emptyBuffer() && _buf->ref.load(std::memory_order_acquire) == 2) {
        sbFree(_buf);
        return;
    }
    sbUnuse(_buf);
    if (_pin) sbUnuse(_pin);
}

void Stream::setBody(StreamBuffer* b)
{
    StreamBuffer* old = _buf;
    _buf = b;
    _rdSet = false;
    _rdPos = 0;
    sbUnuse(old);
}

StreamBuffer* Stream::__body() const
{
    BufferLock l(_lock);
    return sbRef(_buf);
}

void Stream::afterChange(int headDelta)
{
    if (!_rdSet) return;
    _rdPos += headDelta;
    if (_rdPos < 0 || _rdPos > _buf->size) {
        _rdSet = false;
        _rdPos = _rdPos < 0 ? 0 : _buf->size;
        return;
    }
    sbLocate(_buf, _rdPos, _rdIdx, _rdOff);
}

Stream& Stream::operator=(const Stream& o)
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

Stream& Stream::operator=(Stream&& o) noexcept
{
    if (this == &o) return *this;
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* nb = o._buf;
    o._buf = emptyBuffer();
    o._rdSet = false;
    o._rdPos = 0;
    setBody(nb);
    return *this;
}

void Stream::swap(Stream& o)
{
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* t = _buf;
    _buf = o._buf;
    o._buf = t;
    _rdSet = o._rdSet = false;
    _rdPos = o._rdPos = 0;
}

void Stream::clear()
{
    BufferLock l(_lock);
    setBody(emptyBuffer());
}

void Stream::merge()
{
    BufferLock l(_lock);
    _buf = sbMerge(_buf, false);
    afterChange(0);
}

int Stream::size() const
{
    BufferLock l(_lock);
    return _buf->size;
}

int Stream::remain() const
{
    BufferLock l(_lock);
    int r = _buf->size - _rdPos;
    return r > 0 ? r : 0;
}

// A fast put already found no room in place: the general path, then the cursor mended.
unsigned char* Stream::tailBufLocked(int n)
{
    unsigned char* p;
    _buf = sbGetTailBuf(sbWrite(_buf), p, n);
    afterChange(0);
    return p;
}

template <class V>
void Stream::putHeadInt(V v)
{
    BufferLock l(_lock);
    unsigned char* p;
    _buf = sbGetHeadBuf(sbWrite(_buf), p, sizeof(V));
    sbStoreBE(p, v);
    afterChange(sizeof(V));
}

void Stream::putTail(const unsigned char* p, int n)
{
    if (!p || n <= 0) return;
    BufferLock l(_lock);
    unsigned char* q = sbTailFast(_buf, n);
    if (!q) _buf = sbGetTailBuf(sbWrite(_buf), q, n);
    std::memcpy(q, p, static_cast<size_t>(n));
    afterChange(0);
}

void Stream::putTail(const Stream& o) { putTail(o, 0, -1); }

int Stream::putTail(const Stream& o, int offset, int len)
{
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* ob = sbRef(o._buf); // keeps o's body apart from ours while ours changes
    _buf = sbPutTail(sbWrite(_buf), ob, offset, len);
    sbUnuse(ob);
    afterChange(0);
    return len;
}

void Stream::putHead(unsigned char v) { putHeadInt(v); }
void Stream::putHead(short v) { putHeadInt(v); }
void Stream::putHead(int v) { putHeadInt(v); }

void Stream::putHead(const unsigned char* p, int n)
{
    if (!p || n <= 0) return;
    BufferLock l(_lock);
    _buf = sbPutBytesHead(sbWrite(_buf), p, n);
    afterChange(n);
}

void Stream::putHead(const Stream& o)
{
    BufferLock2 l(_lock, o._lock);
    StreamBuffer* ob = sbRef(o._buf);
    int s = ob->size;
    _buf = sbPutHead(sbWrite(_buf), ob);
    sbUnuse(ob);
    afterChange(s);
}

unsigned char* Stream::getTailBuf(int n)
{
    if (n <= 0) return nullptr;
    BufferLock l(_lock);
    unsigned char* p = sbTailFast(_buf, n);
    if (!p) _buf = sbGetTailBuf(sbWrite(_buf), p, n);
    afterChange(0);
    return p;
}

unsigned char* Stream::headBufLocked(int n)
{
    unsigned char* p;
    _buf = sbGetHeadBuf(sbWrite(_buf), p, n);
    afterChange(n);
    return p;
}

void Stream::cutTail(int n)
{
    if (n <= 0) return;
    BufferLock l(_lock);
    if (_buf->size == 0) return;
    _buf = sbWrite(_buf);
    sbCutTail(_buf, n);
    afterChange(0);
}

void Stream::cutHead(int n)
{
    if (n <= 0) return;
    BufferLock l(_lock);
    int s = _buf->size;
    if (s == 0) return;
    if (n > s) n = s;
    _buf = sbWrite(_buf);
    sbCutHead(_buf, n);
    afterChange(-n);
}

const unsigned char* Stream::getData(int& len, int pos) const
{
    BufferLock l(_lock);
    if (pos < 0 || pos >= _buf->size) {
        len = 0;
        return kEmptyBytes;
    }
    if (_buf->count() != 1) { // one view: already contiguous, and the read position stays
        _buf = sbMerge(_buf, false);
        const_cast<Stream*>(this)->afterChange(0);
    }
    if (_pin != _buf) {
        if (_pin) sbUnuse(_pin);
        _pin = sbRefHeld(_buf);
    }
    len = _buf->size - pos;
    return _buf->v[_buf->first].ptr() + pos;
}

bool Stream::getByte(int pos, unsigned char& v) const
{
    BufferLock l(_lock);
    return sbByte(_buf, pos, v);
}

unsigned char Stream::operator[](int pos) const
{
    unsigned char c = 0;
    return getByte(pos, c) ? c : 0;
}

bool Stream::readStart(int pos) const
{
    BufferLock l(_lock);
    if (pos < 0 || pos >= _buf->size) {
        _rdSet = false;
        return false;
    }
    _rdSet = sbLocate(_buf, pos, _rdIdx, _rdOff);
    _rdPos = pos;
    return _rdSet;
}

// Copies up to n bytes at the cursor; consumed bytes stay consumed even when too few remain.
bool Stream::readRaw(unsigned char* p, int n) const
{
    if (!_rdSet) return false;
    const StreamBuffer* b = _buf;
    while (n > 0) {
        if (_rdIdx < 0 || _rdIdx > b->last) return false;
        const StreamBlk& v = b->v[_rdIdx];
        int avail = v.len() - _rdOff;
        if (avail <= 0) {
            if (_rdIdx == b->last) return false;
            ++_rdIdx;
            _rdOff = 0;
            continue;
        }
        int take = avail < n ? avail : n;
        if (p) {
            std::memcpy(p, v.ptr() + _rdOff, static_cast<size_t>(take));
            p += take;
        }
        _rdOff += take;
        _rdPos += take;
        n -= take;
    }
    return true;
}

template <class V>
bool Stream::readValueLocked(V& v) const
{
    unsigned char tmp[sizeof(V)];
    if (!readRaw(tmp, sizeof(V))) return false;
    v = valueAt<V>(tmp);
    return true;
}

template bool Stream::readValueLocked(bool&) const;
template bool Stream::readValueLocked(char&) const;
template bool Stream::readValueLocked(unsigned char&) const;
template bool Stream::readValueLocked(short&) const;
template bool Stream::readValueLocked(unsigned short&) const;
template bool Stream::readValueLocked(int&) const;
template bool Stream::readValueLocked(unsigned int&) const;
template bool Stream::readValueLocked(long&) const;
template bool Stream::readValueLocked(unsigned long&) const;
template bool Stream::readValueLocked(long long&) const;
template bool Stream::readValueLocked(unsigned long long&) const;
template bool Stream::readValueLocked(float&) const;
template bool Stream::readValueLocked(double&) const;

bool Stream::read(unsigned char* p, int n) const
{
    if (n <= 0) return true;
    BufferLock l(_lock);
    return readRaw(p, n);
}

bool Stream::read(Stream& out, int len) const
{
    BufferLock2 l(_lock, out._lock);
    if (len <= 0) {
        out.setBody(emptyBuffer());
        return true;
    }
    if (!_rdSet) {
        out.setBody(emptyBuffer());
        return false;
    }
    if (len <= kShareMin) {
        if (_buf->size - _rdPos < len) {
            out.setBody(emptyBuffer());
            return false;
        }
        StreamBuffer* nb = new StreamBuffer();
        unsigned char* p;
        nb = sbGetTailBuf(nb, p, len);
        readRaw(p, len);
        out.setBody(nb);
        return true;
    }
    StreamBuffer* nb = new StreamBuffer();
    int want = len;
    while (want > 0 && _rdIdx >= 0 && _rdIdx <= _buf->last) {
        const StreamBlk& v = _buf->v[_rdIdx];
        int avail = v.len() - _rdOff;
        if (avail <= 0) {
            if (_rdIdx == _buf->last) break;
            ++_rdIdx;
            _rdOff = 0;
            continue;
        }
        int take = avail < want ? avail : want;
        nb = sbPutBlk(nb, v, _rdOff, take);
        _rdOff += take;
        _rdPos += take;
        want -= take;
    }
    out.setBody(nb);
    return want == 0;
}

String Stream::toString() const
{
    BufferLock l(_lock);
    return String(sbRef(_buf));
}

String Stream::toHexString(int count, bool withText, const char* sep) const
{
    static const char kHex[] = "0123456789ABCDEF";
    BufferLock l(_lock);
    int size = _buf->size;
    if (size == 0) return String();
    if (count < 0 || count > size) count = size;
    _rdSet = sbLocate(_buf, 0, _rdIdx, _rdOff);
    _rdPos = 0;
    size_t sepLen = sep ? std::strlen(sep) : 0;
    std::string hex, text;
    hex.reserve(static_cast<size_t>(count) * (2 + sepLen));
    unsigned char chunk[256];
    while (count > 0) {
        int n = count < 256 ? count : 256;
        readRaw(chunk, n);
        for (int i = 0; i < n; ++i) {
            hex += kHex[chunk[i] >> 4];
            hex += kHex[chunk[i] & 15];
            if (sepLen) hex.append(sep, sepLen);
            if (withText) text += (chunk[i] >= 0x20 && chunk[i] <= 0x7E) ? static_cast<char>(chunk[i]) : '.';
        }
        count -= n;
    }
    hex += text;
    return String(hex.data(), static_cast<int>(hex.size()));
}

bool Stream::operator==(const Stream& o) const
{
    BufferLock2 l(_lock, o._lock);
    if (_buf == o._buf) return true;
    return sbCmp(_buf, o._buf) == 0;
}

bool Stream::operator<(const Stream& o) const
{
    BufferLock2 l(_lock, o._lock);
    if (_buf == o._buf) return false;
    return sbCmp(_buf, o._buf) < 0;
}

Stream Stream::operator+(const Stream& o) const
{
    BufferLock2 l(_lock, o._lock);
    int len = -1;
    StreamBuffer* nb = sbPutTail(sbClone(_buf), o._buf, 0, len);
    return Stream(nb);
}

} // namespace Common
