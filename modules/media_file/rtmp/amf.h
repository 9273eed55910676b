// AMF0 coding (and AMF3 decoding) for the RTMP client: commands, replies and
// stream metadata. Multi-byte fields are big-endian.
//
// Encoders take the output position and the end of the output buffer and
// return the position after what they wrote, or nullptr when the value does
// not fit; they never write past the end. Decoders return the bytes used or
// -1, leaving what was decoded so far in the object (the caller resets it).
// Decoded strings point into the decoded buffer, which must outlive them.
// Nesting is bounded (kAmfMaxDepth); deeper input fails to decode.
//
// No state of its own; objects are owned by their caller and used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace ruvedor {

// A counted text, not NUL-terminated.
struct AVal {
    char* av_val;
    int av_len;
};

#define AVC(str) { const_cast<char*>(str), static_cast<int>(sizeof(str) - 1) }
#define AVMATCH(a1, a2) \
    ((a1)->av_len == (a2)->av_len && ((a1)->av_len == 0 || !memcmp((a1)->av_val, (a2)->av_val, (a1)->av_len)))

enum AMFDataType {
    AMF_NUMBER = 0,
    AMF_BOOLEAN,
    AMF_STRING,
    AMF_OBJECT,
    AMF_MOVIECLIP,
    AMF_NULL,
    AMF_UNDEFINED,
    AMF_REFERENCE,
    AMF_ECMA_ARRAY,
    AMF_OBJECT_END,
    AMF_STRICT_ARRAY,
    AMF_DATE,
    AMF_LONG_STRING,
    AMF_UNSUPPORTED,
    AMF_RECORDSET,
    AMF_XML_DOC,
    AMF_TYPED_OBJECT,
    AMF_AVMPLUS,
    AMF_INVALID = 0xff
};

enum AMF3DataType {
    AMF3_UNDEFINED = 0,
    AMF3_NULL,
    AMF3_FALSE,
    AMF3_TRUE,
    AMF3_INTEGER,
    AMF3_DOUBLE,
    AMF3_STRING,
    AMF3_XML_DOC,
    AMF3_DATE,
    AMF3_ARRAY,
    AMF3_OBJECT,
    AMF3_XML,
    AMF3_BYTE_ARRAY
};

struct AmfProperty;

struct AmfObject {
    int o_num;
    AmfProperty* o_props;
};

struct AmfProperty {
    AVal p_name;
    AMFDataType p_type;
    union {
        double p_number;
        AVal p_aval;
        AmfObject p_object;
    } p_vu;
    int16_t p_UTCoffset;
};

// Deepest object nesting a decoder accepts.
constexpr int kAmfMaxDepth = 64;

char* AMF_EncodeInt16(char* output, char* outend, short nVal);
char* AMF_EncodeInt24(char* output, char* outend, int nVal);
char* AMF_EncodeInt32(char* output, char* outend, int nVal);
char* AMF_EncodeString(char* output, char* outend, const AVal* str);
char* AMF_EncodeNumber(char* output, char* outend, double dVal);
char* AMF_EncodeBoolean(char* output, char* outend, int bVal);
char* AMF_EncodeNamedString(char* output, char* outend, const AVal* name, const AVal* value);
char* AMF_EncodeNamedNumber(char* output, char* outend, const AVal* name, double dVal);
char* AMF_EncodeNamedBoolean(char* output, char* outend, const AVal* name, int bVal);
char* AMF_Encode(const AmfObject* obj, char* pBuffer, char* pBufEnd);
char* AMFProp_Encode(const AmfProperty* prop, char* pBuffer, char* pBufEnd);

unsigned short AMF_DecodeInt16(const char* data);
unsigned int AMF_DecodeInt24(const char* data);
unsigned int AMF_DecodeInt32(const char* data);
double AMF_DecodeNumber(const char* data);
int AMF_DecodeBoolean(const char* data);
void AMF_DecodeString(const char* data, AVal* str);
void AMF_DecodeLongString(const char* data, AVal* str);

int AMF_Decode(AmfObject* obj, const char* pBuffer, int nSize, int bDecodeName);
int AMF_DecodeArray(AmfObject* obj, const char* pBuffer, int nSize, int nArrayLen, int bDecodeName);
int AMF3_Decode(AmfObject* obj, const char* pBuffer, int nSize, int bDecodeName);
int AMFProp_Decode(AmfProperty* prop, const char* pBuffer, int nSize, int bDecodeName);
int AMF3Prop_Decode(AmfProperty* prop, const char* pBuffer, int nSize, int bDecodeName);

void AMF_AddProp(AmfObject* obj, const AmfProperty* prop);
int AMF_CountProp(const AmfObject* obj);
AmfProperty* AMF_GetProp(AmfObject* obj, const AVal* name, int nIndex);
void AMF_Reset(AmfObject* obj);
void AMF_Dump(const AmfObject* obj);

// A received number as an int: NaN gives 0, values beyond the range saturate.
int AMF_NumberToInt(double d);

AMFDataType AMFProp_GetType(const AmfProperty* prop);
void AMFProp_SetNumber(AmfProperty* prop, double dval);
void AMFProp_SetBoolean(AmfProperty* prop, int bflag);
void AMFProp_SetString(AmfProperty* prop, AVal* str);
void AMFProp_SetObject(AmfProperty* prop, AmfObject* obj);
void AMFProp_GetName(const AmfProperty* prop, AVal* name);
void AMFProp_SetName(AmfProperty* prop, AVal* name);
double AMFProp_GetNumber(const AmfProperty* prop);
int AMFProp_GetBoolean(const AmfProperty* prop);
void AMFProp_GetString(const AmfProperty* prop, AVal* str);
void AMFProp_GetObject(const AmfProperty* prop, AmfObject* obj);
int AMFProp_IsValid(const AmfProperty* prop);
void AMFProp_Reset(AmfProperty* prop);
void AMFProp_Dump(const AmfProperty* prop);

// Depth-first search, nested objects included; copies the match into p.
int RTMP_FindFirstMatchingProperty(AmfObject* obj, const AVal* name, AmfProperty* p);
int RTMP_FindPrefixProperty(AmfObject* obj, const AVal* name, AmfProperty* p);

} // namespace ruvedor
