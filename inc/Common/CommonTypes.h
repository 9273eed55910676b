// Marshalling of the framework's container types and of the propagated trace context.
// Containers are an int32 count followed by the entries (map entries: key, then value); the
// readers clear the target first, never size anything by the count, keep the first of repeated
// keys, and throw "read stream failed" when the data runs out. Binary streams only.
#pragma once

#include "Common/Common.h"
#include "Common/ValueCodec.h"

namespace Common {

// Reads one value; a reader that refuses (JSON returns false) throws "read stream failed".
template <class V>
void __read_value(const IputStreamPtr& is, V& v)
{
    if (!is->read(v)) throw Exception("read stream failed", __FILE__, __LINE__);
}

void __write_StrVec(const OputStreamPtr& os, const StrVec& v);
void __read_StrVec(const IputStreamPtr& is, StrVec& v);
void __read_StreamVec(const IputStreamPtr& is, StreamVec& v);
void __write_StrSet(const OputStreamPtr& os, const StrSet& v);
void __read_StrSet(const IputStreamPtr& is, StrSet& v);
void __write_IntStrMap(const OputStreamPtr& os, const IntStrMap& v);
void __read_IntStrMap(const IputStreamPtr& is, IntStrMap& v);
void __read_LongStreamMap(const IputStreamPtr& is, LongStreamMap& v);
void __write_StrStrMap(const OputStreamPtr& os, const StrStrMap& v);
void __read_StrStrMap(const IputStreamPtr& is, StrStrMap& v);
// A member object named name with one string member per entry (JSON streams only).
void __textWrite_StrStrMap(const OputStreamPtr& os, const String& name, const StrStrMap& v);

// Trace context carried by a call: trace id, span id, parent span id.
class SpanContext {
public:
    SpanContext() {}
    SpanContext(const String& traceId, const String& spanId, const String& parentSpanId)
        : traceId(traceId), spanId(spanId), parentSpanId(parentSpanId)
    {
    }
    void __write(const OputStreamPtr& os) const;
    void __read(const IputStreamPtr& is);
    // The three strings in a saved binary stream (type byte included).
    Stream encode() const;
    // Throws the codec's exception on damaged bytes.
    static SpanContext decode(const Stream& data);

    String traceId;
    String spanId;
    String parentSpanId;
};

void __write_SpanContext(const OputStreamPtr& os, const SpanContext& v);
void __read_SpanContext(const IputStreamPtr& is, SpanContext& v);

} // namespace Common
