/*
 * Writes values into a compact binary stream and reads them back, with the first byte telling the
 * kind of stream. The create() factories pick a reader or writer from that byte or from a
 * requested type; JSON streams go to their own classes. Binary values carry neither names nor
 * types, so they must be read in the order and with the types used to write them. Strings and
 * nested streams are preceded by a four-byte length. The writer fills a reserved window at the
 * tail and trims it in flush(), while the reader throws as soon as the input falls short.
 */
#include "Common/ValueCodec.h"
#include "Common/StreamBuffer.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Common {

// A macro, so that the exception records the file and line of the failing check.
#define CODEC_THROW(reason) throw Exception(String(reason), __FILE__, __LINE__)

namespace {
// Up to this many bytes streams copy rather than share.
constexpr int kCopyLimit = 128;
} // namespace

Handle<IputStream> IputStream::create(const Stream& data)
{
    if (data.size() == 0)
        CODEC_THROW("stream is empty");
    switch (data[0]) {
    case StreamData:
        return new IputStreamData(data);
    case StreamJson:
        return new IputStreamJson(data);
    default:
        CODEC_THROW("invalid stream type");
    }
}

Handle<OputStream> OputStream::create(StreamType type)
{
    switch (type) {
    case StreamData:
        return new OputStreamData();
    case StreamJson:
        return new OputStreamJson();
    default:
        CODEC_THROW("invalid stream type");
    }
}

// Continues an existing stream by appending to it. Only binary streams allow this; JSON is
// recognised but refused.
Handle<OputStream> OputStream::create(const Stream& data)
{
    if (data.size() == 0)
        CODEC_THROW("stream is empty");
    switch (data[0]) {
    case StreamData:
        return new OputStreamData(data);
    case StreamJson:
        CODEC_THROW("not support");
    default:
        CODEC_THROW("invalid stream type");
    }
}

// A null pointer is written as an empty string, so the reader cannot tell the two apart.
void OputStream::write(const char* value)
{
    write(String(value ? value : ""));
}

void OputStream::textWrite(const String& name, const char* value)
{
    textWrite(name, String(value ? value : ""));
}

// ------------------------------------------------------------------ binary reader

IputStreamData::IputStreamData(const Stream& data) : _data(data)
{
    // Starts after the kind byte, which create() has already looked at.
    _data.readStart(1);
}

Stream IputStreamData::save()
{
    return _data;
}

int IputStreamData::remain()
{
    // A stream of the type byte alone has nothing to read (its cursor never starts).
    return _data.size() <= 1 ? 0 : _data.remain();
}

// Never returns false: input that is too short throws, so callers need not test the result.
template <class T> bool IputStreamData::readValue(T& value)
{
    if (!_data.read(value))
        CODEC_THROW("read stream failed");
    return true;
}

bool IputStreamData::read(bool& value) { return readValue(value); }
bool IputStreamData::read(unsigned char& value) { return readValue(value); }
bool IputStreamData::read(short& value) { return readValue(value); }
bool IputStreamData::read(int& value) { return readValue(value); }
bool IputStreamData::read(long long& value) { return readValue(value); }
bool IputStreamData::read(float& value) { return readValue(value); }
bool IputStreamData::read(double& value) { return readValue(value); }

bool IputStreamData::read(Stream& value)
{
    int len;
    if (!_data.read(len) || len < 0)
        CODEC_THROW("read stream failed");
    // Checked before reading so a forged length never makes a target larger than the input.
    if (len > remain())
        CODEC_THROW("read stream failed");
    if (!_data.read(value, len))
        CODEC_THROW("read stream failed");
    return true;
}

bool IputStreamData::read(String& value)
{
    int len;
    // Refusing negative and oversized lengths here also protects the steps below, which use len as
    // a buffer size and a read size.
    if (!_data.read(len) || len < 0 || len > remain())
        CODEC_THROW("read stream failed");
    // A text of 128 bytes still fits the stack buffer; one of 129 goes through a Stream.
    if (len <= kCopyLimit) {
        // Short texts are copied anyway: straight into the string.
        char buf[kCopyLimit];
        if (!_data.read(reinterpret_cast<unsigned char*>(buf), len))
            CODEC_THROW("read stream failed");
        value = String(buf, len);
        return true;
    }
    Stream s;
    if (!_data.read(s, len))
        CODEC_THROW("read stream failed");
    value = s.toString();
    return true;
}

// The named text calls have no meaning in a stream without names. Each one throws, so those with a
// result need no return statement.
#define NOT_SUPPORT CODEC_THROW("not support")

void IputStreamData::textList(std::set<String>&) { NOT_SUPPORT; }
bool IputStreamData::textStart(const String&, int) { NOT_SUPPORT; }
void IputStreamData::textEnd() { NOT_SUPPORT; }
int IputStreamData::textCount(const String&) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, bool&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, unsigned char&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, short&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, int&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, long long&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, float&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, double&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, String&, int) { NOT_SUPPORT; }
bool IputStreamData::textRead(const String&, Stream&, int) { NOT_SUPPORT; }
bool IputStreamData::textReadData(const String&, Stream&, int) { NOT_SUPPORT; }

// ------------------------------------------------------------------ binary writer

namespace {
// The kind byte on a block with room for the parameters of a typical call.
StreamBuffer* firstDataBody()
{
    DataBlk* d;
    StreamBuffer* b = singleBlockBody(1, 0, 1024, d);
    // Puts the kind in byte 0, where both create() overloads that take a stream look for it.
    d->data()[0] = static_cast<unsigned char>(StreamData);
    return b;
}
} // namespace

OputStreamData::OputStreamData() : _data(firstDataBody()) {}

OputStreamData::OputStreamData(const Stream& data) : _data(data)
{
    // Only reports a wrong kind; construction goes on. create() refuses empty streams and other
    // kinds before it gets here.
    if (_data[0] != StreamData)
        assertPrint("_data[0] == StreamData", __FILE__, __LINE__);
}

namespace {
// Room reserved at a time beyond the value being written.
constexpr int kWindow = 256;
} // namespace

// Returns n writable bytes at the tail, usually by just moving _cur. A first 4-byte write reserves
// 260 bytes, and the next 64 such writes fit without touching the stream again. Fill the bytes
// before the next call to room() or flush().
unsigned char* OputStreamData::room(int n)
{
    if (_end - _cur >= n) {
        unsigned char* p = _cur;
        _cur += n;
        return p;
    }
    // The unused rest of the old window must be cut first, or it would stay as stray bytes between
    // two values.
    flush();
    unsigned char* p = _data.getTailBuf(n + kWindow);
    _cur = p + n;
    _end = p + n + kWindow;
    return p;
}

// Trims the stream to what was really written. Until then _data is longer than its content, so
// code that appends to it directly must call this first. A second call does nothing, as both
// pointers are null.
void OputStreamData::flush()
{
    if (_end != _cur) _data.cutTail(static_cast<int>(_end - _cur));
    _cur = _end = nullptr;
}

// Big-endian bytes of an integer or of a float's bit pattern.
template <class V>
void OputStreamData::putValue(V v)
{
    sbStoreBE(room(sizeof(V)), v);
}

void OputStreamData::write(bool value) { putValue<uint8_t>(value ? 1 : 0); }
void OputStreamData::write(unsigned char value) { putValue(value); }
void OputStreamData::write(short value) { putValue(value); }
void OputStreamData::write(int value) { putValue(value); }
void OputStreamData::write(long long value) { putValue(value); }
// Stores the bit pattern and not a converted number: 1.5f goes out as 3F C0 00 00, where a cast to
// an integer would keep only 1.
void OputStreamData::write(float value) { putValue(std::bit_cast<uint32_t>(value)); }
void OputStreamData::write(double value) { putValue(std::bit_cast<uint64_t>(value)); }

void OputStreamData::write(const String& value)
{
    int len = 0;
    const char* p = value.getData(len, 0); // one look at the text for its size and bytes
    if (len > kCopyLimit) {
        // Stream values use the same layout of length and bytes, so the reader need not know which
        // path wrote the text.
        write(value.toStream()); // long texts share their bytes
        return;
    }
    // The length and the bytes in one piece of the tail.
    unsigned char* q = room(4 + len);
    const uint32_t n = static_cast<uint32_t>(len);
    // Highest byte first, as for other integers: a length of 5 gives 00 00 00 05. The unsigned
    // copy keeps the shifts free of sign effects.
    q[0] = static_cast<unsigned char>(n >> 24);
    q[1] = static_cast<unsigned char>(n >> 16);
    q[2] = static_cast<unsigned char>(n >> 8);
    q[3] = static_cast<unsigned char>(n);
    // An empty string is just its four length bytes. memcpy is skipped because it needs valid
    // pointers even for a size of 0.
    if (len > 0) std::memcpy(q + 4, p, static_cast<size_t>(len));
}

void OputStreamData::write(const Stream& value)
{
    // The calls below append to _data directly, so the open window has to be closed first.
    flush();
    int size = value.size();
    if (size < 0)
        assertPrint("size >= 0", __FILE__, __LINE__);
    // The length is written even for an empty stream, which the reader then sees as a 0 with no
    // bytes after it.
    _data.putTail(size);
    if (size > 0)
        _data.putTail(value);
}

String OputStreamData::saveText() { NOT_SUPPORT; }
void OputStreamData::textArray(const String&) { NOT_SUPPORT; }
void OputStreamData::textStart(const String&) { NOT_SUPPORT; }
void OputStreamData::textEnd() { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, bool) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, unsigned char) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, short) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, int) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, long long) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, float) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, double) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, const String&) { NOT_SUPPORT; }
void OputStreamData::textWrite(const String&, const Stream&) { NOT_SUPPORT; }
void OputStreamData::textWriteData(const String&, const Stream&) { NOT_SUPPORT; }

} // namespace Common
