// Container and trace-context codecs (see inc/Common/CommonTypes.h).
#include "Common/CommonTypes.h"

namespace Common {

namespace {

int readCount(const IputStreamPtr& is)
{
    int n = 0;
    __read_value(is, n);
    return n;
}

template <class C>
void readVector(const IputStreamPtr& is, C& v)
{
    v.clear();
    for (int n = readCount(is); n > 0; --n) {
        typename C::value_type e;
        __read_value(is, e);
        v.push_back(e);
    }
}

template <class M>
void readMap(const IputStreamPtr& is, M& v)
{
    v.clear();
    for (int n = readCount(is); n > 0; --n) {
        typename M::key_type k;
        typename M::mapped_type e;
        __read_value(is, k);
        __read_value(is, e);
        v.insert(std::make_pair(k, e));
    }
}

template <class M>
void writeMap(const OputStreamPtr& os, const M& v)
{
    os->write((int)v.size());
    for (const auto& e : v) {
        os->write(e.first);
        os->write(e.second);
    }
}

} // namespace

void __write_StrVec(const OputStreamPtr& os, const StrVec& v)
{
    os->write((int)v.size());
    for (const String& s : v) os->write(s);
}

void __read_StrVec(const IputStreamPtr& is, StrVec& v) { readVector(is, v); }
void __read_StreamVec(const IputStreamPtr& is, StreamVec& v) { readVector(is, v); }

void __write_StrSet(const OputStreamPtr& os, const StrSet& v)
{
    os->write((int)v.size());
    for (const String& s : v) os->write(s);
}

void __read_StrSet(const IputStreamPtr& is, StrSet& v)
{
    v.clear();
    for (int n = readCount(is); n > 0; --n) {
        String s;
        __read_value(is, s);
        v.insert(s);
    }
}

void __write_IntStrMap(const OputStreamPtr& os, const IntStrMap& v) { writeMap(os, v); }
void __read_IntStrMap(const IputStreamPtr& is, IntStrMap& v) { readMap(is, v); }
void __read_LongStreamMap(const IputStreamPtr& is, LongStreamMap& v) { readMap(is, v); }
void __write_StrStrMap(const OputStreamPtr& os, const StrStrMap& v) { writeMap(os, v); }
void __read_StrStrMap(const IputStreamPtr& is, StrStrMap& v) { readMap(is, v); }

void __textWrite_StrStrMap(const OputStreamPtr& os, const String& name, const StrStrMap& v)
{
    os->textStart(name);
    for (const auto& e : v) os->textWrite(e.first, e.second);
    os->textEnd();
}

void SpanContext::__write(const OputStreamPtr& os) const
{
    os->write(traceId);
    os->write(spanId);
    os->write(parentSpanId);
}

void SpanContext::__read(const IputStreamPtr& is)
{
    __read_value(is, traceId);
    __read_value(is, spanId);
    __read_value(is, parentSpanId);
}

Stream SpanContext::encode() const
{
    OputStreamPtr out = OputStream::create(StreamData);
    __write(out);
    return out->save();
}

SpanContext SpanContext::decode(const Stream& data)
{
    SpanContext c;
    c.__read(IputStream::create(data));
    return c;
}

void __write_SpanContext(const OputStreamPtr& os, const SpanContext& v) { v.__write(os); }
void __read_SpanContext(const IputStreamPtr& is, SpanContext& v) { v.__read(is); }

} // namespace Common
