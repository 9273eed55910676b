#include "modules/media_file/rtmp/amf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/media_file/rtmp/rtmp_log.h"

namespace ruvedor {

namespace {

AmfProperty g_invalidProp = {{nullptr, 0}, AMF_INVALID, {0}, 0};

int DecodeObject(AmfObject* obj, const char* buf, int size, int withName, int depth);
int DecodeProp(AmfProperty* prop, const char* buf, int size, int withName, int depth);
int DecodeArray(AmfObject* obj, const char* buf, int size, int count, int withName, int depth);
int Decode3Object(AmfObject* obj, const char* buf, int size, int withMarker, int depth);
int Decode3Prop(AmfProperty* prop, const char* buf, int size, int withName, int depth);

// AMF3 variable-length 29-bit integer, sign-extended; bytes used or -1.
int Read3Int(const char* data, int size, int32_t* out)
{
    uint32_t val = 0;
    int i = 0;
    while (i < 3) {
        if (i >= size)
            return -1;
        uint8_t b = static_cast<uint8_t>(data[i++]);
        val = (val << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *out = static_cast<int32_t>(val);
            return i;
        }
    }
    if (i >= size)
        return -1;
    val = (val << 8) | static_cast<uint8_t>(data[i++]);
    if (val > 0x0fffffff)
        val |= 0xf0000000;   // sign-extend the 29-bit value
    *out = static_cast<int32_t>(val);
    return i;
}

// AMF3 string without marker; references come back empty. Bytes used or -1.
int Read3String(const char* data, int size, AVal* str)
{
    int32_t ref = 0;
    int len = Read3Int(data, size, &ref);
    if (len < 0)
        return -1;
    str->av_val = nullptr;
    str->av_len = 0;
    if ((ref & 1) == 0) {
        RTMP_Log(RTMP_LOGDEBUG, "%s, string reference, index: %d, not supported, ignoring!", __FUNCTION__,
                 ref >> 1);
        return len;
    }
    int n = (ref >> 1) & 0x0fffffff;
    if (n > size - len)
        return -1;
    if (n > 0) {
        str->av_val = const_cast<char*>(data + len);
        str->av_len = n;
    }
    return len + n;
}

char* EncodeObjectBody(const AmfObject* obj, char* out, char* end)
{
    for (int i = 0; i < obj->o_num; i++) {
        char* res = AMFProp_Encode(&obj->o_props[i], out, end);
        if (res == nullptr) {
            RTMP_Log(RTMP_LOGERROR, "AMF_Encode - failed to encode property in index %d", i);
            return nullptr;
        }
        out = res;
    }
    if (out + 3 >= end)
        return nullptr;
    return AMF_EncodeInt24(out, end, AMF_OBJECT_END);
}

void DumpProp(const AmfProperty* prop, int depth);

void DumpObject(const AmfObject* obj, int depth)
{
    RTMP_Log(RTMP_LOGDEBUG, "(object begin)");
    for (int n = 0; n < obj->o_num; n++)
        DumpProp(&obj->o_props[n], depth + 1);
    RTMP_Log(RTMP_LOGDEBUG, "(object end)");
}

void DumpProp(const AmfProperty* prop, int depth)
{
    if (prop->p_type == AMF_INVALID) {
        RTMP_Log(RTMP_LOGDEBUG, "Property: INVALID");
        return;
    }
    if (prop->p_type == AMF_NULL) {
        RTMP_Log(RTMP_LOGDEBUG, "Property: NULL");
        return;
    }
    char name[20] = "no-name.";
    if (prop->p_name.av_len) {
        int n = prop->p_name.av_len > 18 ? 18 : prop->p_name.av_len;
        memcpy(name, prop->p_name.av_val, n);
        name[n] = '\0';
    }
    if (prop->p_type == AMF_OBJECT) {
        RTMP_Log(RTMP_LOGDEBUG, "Property: <%sOBJECT>", name);
        if (depth < kAmfMaxDepth)
            DumpObject(&prop->p_vu.p_object, depth);
        return;
    }
    char value[256];
    switch (prop->p_type) {
    case AMF_NUMBER:
        snprintf(value, sizeof(value), "NUMBER:\t%.2f", prop->p_vu.p_number);
        break;
    case AMF_BOOLEAN:
        snprintf(value, sizeof(value), "BOOLEAN:\t%s", prop->p_vu.p_number != 0.0 ? "TRUE" : "FALSE");
        break;
    case AMF_STRING:
        snprintf(value, sizeof(value), "STRING:\t%.*s", prop->p_vu.p_aval.av_len, prop->p_vu.p_aval.av_val);
        break;
    case AMF_DATE:
        snprintf(value, sizeof(value), "DATE:\ttimestamp: %.2f, UTC offset: %d", prop->p_vu.p_number,
                 prop->p_UTCoffset);
        break;
    default:
        snprintf(value, sizeof(value), "INVALID TYPE 0x%02x", static_cast<unsigned char>(prop->p_type));
    }
    RTMP_Log(RTMP_LOGDEBUG, "Property: <%s%s>", name, value);
}

int FindProperty(AmfObject* obj, const AVal* name, AmfProperty* p, bool prefix, int depth)
{
    if (depth > kAmfMaxDepth)
        return 0;
    for (int n = 0; n < obj->o_num; n++) {
        AmfProperty* prop = &obj->o_props[n];
        bool match;
        if (prefix)
            match = prop->p_name.av_len > name->av_len && !memcmp(prop->p_name.av_val, name->av_val, name->av_len);
        else
            match = AVMATCH(&prop->p_name, name);
        if (match) {
            memcpy(p, prop, sizeof(*prop));
            return 1;
        }
        if (prop->p_type == AMF_OBJECT && FindProperty(&prop->p_vu.p_object, name, p, prefix, depth + 1))
            return 1;
    }
    return 0;
}

int DecodeObject(AmfObject* obj, const char* buf, int size, int withName, int depth)
{
    int original = size;
    bool error = false;
    obj->o_num = 0;
    obj->o_props = nullptr;
    if (depth > kAmfMaxDepth)
        return -1;
    while (size > 0) {
        if (size >= 3 && AMF_DecodeInt24(buf) == AMF_OBJECT_END) {
            size -= 3;
            error = false;
            break;
        }
        if (error) {
            RTMP_Log(RTMP_LOGERROR, "DECODING ERROR, IGNORING BYTES UNTIL NEXT KNOWN PATTERN!");
            size--;
            buf++;
            continue;
        }
        AmfProperty prop;
        int n = DecodeProp(&prop, buf, size, withName, depth);
        if (n == -1) {
            error = true;
        } else {
            size -= n;
            buf += n;
            AMF_AddProp(obj, &prop);
        }
    }
    return error ? -1 : original - size;
}

int DecodeArray(AmfObject* obj, const char* buf, int size, int count, int withName, int depth)
{
    int original = size;
    obj->o_num = 0;
    obj->o_props = nullptr;
    if (depth > kAmfMaxDepth || count < 0)
        return -1;
    while (count > 0) {
        count--;
        if (size <= 0)
            return -1;
        AmfProperty prop;
        int n = DecodeProp(&prop, buf, size, withName, depth);
        if (n == -1)
            return -1;
        size -= n;
        buf += n;
        AMF_AddProp(obj, &prop);
    }
    return original - size;
}

int DecodeProp(AmfProperty* prop, const char* buf, int size, int withName, int depth)
{
    int original = size;
    prop->p_name.av_len = 0;
    prop->p_name.av_val = nullptr;
    prop->p_type = AMF_INVALID;
    prop->p_UTCoffset = 0;
    if (size == 0 || !buf) {
        RTMP_Log(RTMP_LOGDEBUG, "%s: Empty buffer/no buffer pointer!", __FUNCTION__);
        return -1;
    }
    if (withName) {
        if (size < 4) {
            RTMP_Log(RTMP_LOGDEBUG, "%s: Not enough data for decoding with name, less than 4 bytes!", __FUNCTION__);
            return -1;
        }
        unsigned short nameSize = AMF_DecodeInt16(buf);
        if (nameSize > size - 2) {
            RTMP_Log(RTMP_LOGDEBUG, "%s: Name size out of range: namesize (%d) > len (%d) - 2", __FUNCTION__,
                     nameSize, size);
            return -1;
        }
        AMF_DecodeString(buf, &prop->p_name);
        size -= 2 + nameSize;
        buf += 2 + nameSize;
    }
    if (size == 0)
        return -1;
    size--;
    int marker = static_cast<uint8_t>(*buf++);
    prop->p_type = static_cast<AMFDataType>(marker);
    switch (marker) {
    case AMF_NUMBER:
        if (size < 8)
            return -1;
        prop->p_vu.p_number = AMF_DecodeNumber(buf);
        size -= 8;
        break;
    case AMF_BOOLEAN:
        if (size < 1)
            return -1;
        prop->p_vu.p_number = AMF_DecodeBoolean(buf);
        size -= 1;
        break;
    case AMF_STRING: {
        if (size < 2)
            return -1;
        unsigned short len = AMF_DecodeInt16(buf);
        if (size < len + 2)
            return -1;
        AMF_DecodeString(buf, &prop->p_vu.p_aval);
        size -= 2 + len;
        break;
    }
    case AMF_OBJECT: {
        int res = DecodeObject(&prop->p_vu.p_object, buf, size, 1, depth + 1);
        if (res == -1) {
            AMF_Reset(&prop->p_vu.p_object);
            prop->p_type = AMF_INVALID;
            return -1;
        }
        size -= res;
        break;
    }
    case AMF_MOVIECLIP:
        RTMP_Log(RTMP_LOGERROR, "AMF_MOVIECLIP reserved!");
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_NULL:
    case AMF_UNDEFINED:
    case AMF_UNSUPPORTED:
        prop->p_type = AMF_NULL;
        break;
    case AMF_REFERENCE:
        RTMP_Log(RTMP_LOGERROR, "AMF_REFERENCE not supported!");
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_ECMA_ARRAY: {
        if (size < 4)
            return -1;
        size -= 4;
        // The count is advisory: the entries run to the end marker.
        int res = DecodeObject(&prop->p_vu.p_object, buf + 4, size, 1, depth + 1);
        prop->p_type = AMF_OBJECT;
        if (res == -1) {
            AMF_Reset(&prop->p_vu.p_object);
            prop->p_type = AMF_INVALID;
            return -1;
        }
        size -= res;
        break;
    }
    case AMF_OBJECT_END:
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_STRICT_ARRAY: {
        if (size < 4)
            return -1;
        unsigned int count = AMF_DecodeInt32(buf);
        size -= 4;
        // Every entry needs at least one byte: a larger count cannot be real.
        if (count > static_cast<unsigned int>(size)) {
            prop->p_type = AMF_INVALID;
            return -1;
        }
        int res = DecodeArray(&prop->p_vu.p_object, buf + 4, size, static_cast<int>(count), 0, depth + 1);
        prop->p_type = AMF_OBJECT;
        if (res == -1) {
            AMF_Reset(&prop->p_vu.p_object);
            prop->p_type = AMF_INVALID;
            return -1;
        }
        size -= res;
        break;
    }
    case AMF_DATE:
        if (size < 10)
            return -1;
        prop->p_vu.p_number = AMF_DecodeNumber(buf);
        prop->p_UTCoffset = static_cast<int16_t>(AMF_DecodeInt16(buf + 8));
        size -= 10;
        break;
    case AMF_LONG_STRING: {
        if (size < 4)
            return -1;
        unsigned int len = AMF_DecodeInt32(buf);
        if (static_cast<unsigned int>(size - 4) < len)
            return -1;
        AMF_DecodeLongString(buf, &prop->p_vu.p_aval);
        size -= 4 + static_cast<int>(len);
        prop->p_type = AMF_STRING;
        break;
    }
    case AMF_RECORDSET:
        RTMP_Log(RTMP_LOGERROR, "AMF_RECORDSET reserved!");
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_XML_DOC:
        RTMP_Log(RTMP_LOGERROR, "AMF_XML_DOC not supported!");
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_TYPED_OBJECT:
        RTMP_Log(RTMP_LOGERROR, "AMF_TYPED_OBJECT not supported!");
        prop->p_type = AMF_INVALID;
        return -1;
    case AMF_AVMPLUS: {
        int res = Decode3Object(&prop->p_vu.p_object, buf, size, 1, depth + 1);
        if (res == -1) {
            AMF_Reset(&prop->p_vu.p_object);
            prop->p_type = AMF_INVALID;
            return -1;
        }
        size -= res;
        prop->p_type = AMF_OBJECT;
        break;
    }
    default:
        RTMP_Log(RTMP_LOGERROR, "%s - unknown datatype 0x%02x, @0x%08X", __FUNCTION__, marker,
                 static_cast<unsigned>(original - size - 1));
        prop->p_type = AMF_INVALID;
        return -1;
    }
    return original - size;
}

int Decode3Prop(AmfProperty* prop, const char* buf, int size, int withName, int depth)
{
    int original = size;
    prop->p_name.av_len = 0;
    prop->p_name.av_val = nullptr;
    prop->p_type = AMF_INVALID;
    prop->p_UTCoffset = 0;
    if (size == 0 || !buf) {
        RTMP_Log(RTMP_LOGDEBUG, "empty buffer/no buffer pointer!");
        return -1;
    }
    if (withName) {
        AVal name;
        int n = Read3String(buf, size, &name);
        if (n < 0)
            return -1;
        size -= n;
        buf += n;
        prop->p_name = name;
    }
    if (size < 1)
        return -1;
    int marker = static_cast<uint8_t>(*buf++);
    size--;
    switch (marker) {
    case AMF3_UNDEFINED:
    case AMF3_NULL:
        prop->p_type = AMF_NULL;
        break;
    case AMF3_FALSE:
        prop->p_type = AMF_BOOLEAN;
        prop->p_vu.p_number = 0.0;
        break;
    case AMF3_TRUE:
        prop->p_type = AMF_BOOLEAN;
        prop->p_vu.p_number = 1.0;
        break;
    case AMF3_INTEGER: {
        int32_t v = 0;
        int n = Read3Int(buf, size, &v);
        if (n < 0)
            return -1;
        prop->p_type = AMF_NUMBER;
        prop->p_vu.p_number = v;
        size -= n;
        break;
    }
    case AMF3_DOUBLE:
        if (size < 8)
            return -1;
        prop->p_type = AMF_NUMBER;
        prop->p_vu.p_number = AMF_DecodeNumber(buf);
        size -= 8;
        break;
    case AMF3_STRING:
    case AMF3_XML_DOC:
    case AMF3_XML: {
        int n = Read3String(buf, size, &prop->p_vu.p_aval);
        if (n < 0)
            return -1;
        prop->p_type = AMF_STRING;
        size -= n;
        break;
    }
    case AMF3_DATE: {
        int32_t ref = 0;
        int n = Read3Int(buf, size, &ref);
        if (n < 0)
            return -1;
        size -= n;
        buf += n;
        prop->p_type = AMF_NUMBER;
        prop->p_vu.p_number = 0;
        if ((ref & 1) == 0) {
            RTMP_Log(RTMP_LOGDEBUG, "AMF3_DATE reference: %d, not supported!", ref >> 1);
            break;
        }
        if (size < 8)
            return -1;
        prop->p_vu.p_number = AMF_DecodeNumber(buf);
        size -= 8;
        break;
    }
    case AMF3_OBJECT: {
        int res = Decode3Object(&prop->p_vu.p_object, buf, size, 0, depth + 1);
        if (res == -1) {
            AMF_Reset(&prop->p_vu.p_object);
            return -1;
        }
        prop->p_type = AMF_OBJECT;
        size -= res;
        break;
    }
    default:
        RTMP_Log(RTMP_LOGDEBUG, "%s - AMF3 unknown/unsupported datatype 0x%02x, @0x%08X", __FUNCTION__, marker,
                 static_cast<unsigned>(original - size - 1));
        return -1;
    }
    return original - size;
}

int Decode3Object(AmfObject* obj, const char* buf, int size, int withMarker, int depth)
{
    int original = size;
    obj->o_num = 0;
    obj->o_props = nullptr;
    if (depth > kAmfMaxDepth)
        return -1;
    if (withMarker) {
        if (size < 1)
            return -1;
        if (*buf != AMF3_OBJECT)
            RTMP_Log(RTMP_LOGERROR, "AMF3 Object encapsulated in AMF stream does not start with AMF3_OBJECT!");
        buf++;
        size--;
    }
    int32_t ref = 0;
    int len = Read3Int(buf, size, &ref);
    if (len < 0)
        return -1;
    buf += len;
    size -= len;
    if ((ref & 1) == 0) {
        RTMP_Log(RTMP_LOGDEBUG, "Object reference, index: %d", ref >> 1);
        return original - size;
    }
    if ((ref & 2) == 0) {
        // A trait reference: the traits are not kept, nothing more can be read.
        RTMP_Log(RTMP_LOGDEBUG, "Class reference: %d", ref >> 2);
        return original - size;
    }
    bool externalizable = (ref & 4) != 0;
    bool dynamic = (ref & 8) != 0;
    int count = (ref >> 4) & 0x00ffffff;
    // Every member name needs at least one byte.
    if (count > size)
        return -1;
    AVal className;
    len = Read3String(buf, size, &className);
    if (len < 0)
        return -1;
    buf += len;
    size -= len;
    AVal* members = nullptr;
    int result = -1;
    if (count > 0) {
        members = static_cast<AVal*>(malloc(sizeof(AVal) * ((count + 15) & ~15)));
        if (!members)
            return -1;
    }
    do {
        bool ok = true;
        for (int i = 0; i < count && ok; i++) {
            len = Read3String(buf, size, &members[i]);
            if (len < 0)
                ok = false;
            else {
                buf += len;
                size -= len;
            }
        }
        if (!ok)
            break;
        if (externalizable) {
            AmfProperty prop;
            int n = Decode3Prop(&prop, buf, size, 0, depth);
            if (n == -1)
                break;
            RTMP_Log(RTMP_LOGDEBUG, "Externalizable, TODO check");
            prop.p_name = className;
            AMF_AddProp(obj, &prop);
            size -= n;
            buf += n;
        } else {
            for (int i = 0; i < count && ok; i++) {
                AmfProperty prop;
                int n = Decode3Prop(&prop, buf, size, 0, depth);
                if (n == -1) {
                    ok = false;
                    break;
                }
                prop.p_name = members[i];
                AMF_AddProp(obj, &prop);
                buf += n;
                size -= n;
            }
            if (!ok)
                break;
            if (dynamic) {
                for (;;) {
                    AVal name;
                    int n = Read3String(buf, size, &name);
                    if (n < 0) {
                        ok = false;
                        break;
                    }
                    buf += n;
                    size -= n;
                    if (name.av_len == 0)
                        break;   // the empty name ends the dynamic members
                    AmfProperty prop;
                    n = Decode3Prop(&prop, buf, size, 0, depth);
                    if (n == -1) {
                        ok = false;
                        break;
                    }
                    prop.p_name = name;
                    buf += n;
                    size -= n;
                    AMF_AddProp(obj, &prop);
                }
                if (!ok)
                    break;
            }
        }
        result = original - size;
    } while (false);
    free(members);
    return result;
}

} // namespace

char* AMF_EncodeInt16(char* output, char* outend, short nVal)
{
    if (output + 2 > outend)
        return nullptr;
    output[1] = static_cast<char>(nVal & 0xff);
    output[0] = static_cast<char>(nVal >> 8);
    return output + 2;
}

char* AMF_EncodeInt24(char* output, char* outend, int nVal)
{
    if (output + 3 > outend)
        return nullptr;
    output[2] = static_cast<char>(nVal & 0xff);
    output[1] = static_cast<char>(nVal >> 8);
    output[0] = static_cast<char>(nVal >> 16);
    return output + 3;
}

char* AMF_EncodeInt32(char* output, char* outend, int nVal)
{
    if (output + 4 > outend)
        return nullptr;
    output[3] = static_cast<char>(nVal & 0xff);
    output[2] = static_cast<char>(nVal >> 8);
    output[1] = static_cast<char>(nVal >> 16);
    output[0] = static_cast<char>(nVal >> 24);
    return output + 4;
}

char* AMF_EncodeString(char* output, char* outend, const AVal* bv)
{
    if (bv->av_len < 0)
        return nullptr;
    bool shortForm = bv->av_len < 65536;
    if (outend - output < static_cast<long>(bv->av_len) + (shortForm ? 3 : 5))
        return nullptr;
    if (shortForm) {
        *output++ = AMF_STRING;
        output = AMF_EncodeInt16(output, outend, static_cast<short>(bv->av_len));
    } else {
        *output++ = AMF_LONG_STRING;
        output = AMF_EncodeInt32(output, outend, bv->av_len);
    }
    if (bv->av_len)
        memcpy(output, bv->av_val, bv->av_len);
    return output + bv->av_len;
}

char* AMF_EncodeNumber(char* output, char* outend, double dVal)
{
    if (output + 1 + 8 > outend)
        return nullptr;
    *output++ = AMF_NUMBER;
    uint64_t bits;
    memcpy(&bits, &dVal, 8);
    for (int i = 7; i >= 0; i--) {
        output[i] = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    return output + 8;
}

char* AMF_EncodeBoolean(char* output, char* outend, int bVal)
{
    if (output + 2 > outend)
        return nullptr;
    *output++ = AMF_BOOLEAN;
    *output++ = bVal ? 0x01 : 0x00;
    return output;
}

static char* EncodeName(char* output, char* outend, const AVal* name)
{
    if (name->av_len < 0 || name->av_len > 65535 || outend - output < 2 + static_cast<long>(name->av_len))
        return nullptr;
    output = AMF_EncodeInt16(output, outend, static_cast<short>(name->av_len));
    if (name->av_len)
        memcpy(output, name->av_val, name->av_len);
    return output + name->av_len;
}

char* AMF_EncodeNamedString(char* output, char* outend, const AVal* strName, const AVal* strValue)
{
    output = EncodeName(output, outend, strName);
    return output ? AMF_EncodeString(output, outend, strValue) : nullptr;
}

char* AMF_EncodeNamedNumber(char* output, char* outend, const AVal* strName, double dVal)
{
    output = EncodeName(output, outend, strName);
    return output ? AMF_EncodeNumber(output, outend, dVal) : nullptr;
}

char* AMF_EncodeNamedBoolean(char* output, char* outend, const AVal* strName, int bVal)
{
    output = EncodeName(output, outend, strName);
    return output ? AMF_EncodeBoolean(output, outend, bVal) : nullptr;
}

char* AMF_Encode(const AmfObject* obj, char* pBuffer, char* pBufEnd)
{
    if (pBuffer + 4 >= pBufEnd)
        return nullptr;
    *pBuffer++ = AMF_OBJECT;
    return EncodeObjectBody(obj, pBuffer, pBufEnd);
}

char* AMFProp_Encode(const AmfProperty* prop, char* pBuffer, char* pBufEnd)
{
    if (prop->p_type == AMF_INVALID)
        return nullptr;
    if (prop->p_type != AMF_NULL && prop->p_name.av_len) {
        if (prop->p_name.av_len > 65535 || pBuffer + prop->p_name.av_len + 2 + 1 >= pBufEnd)
            return nullptr;
        pBuffer = EncodeName(pBuffer, pBufEnd, &prop->p_name);
    }
    switch (prop->p_type) {
    case AMF_NUMBER:
        return AMF_EncodeNumber(pBuffer, pBufEnd, prop->p_vu.p_number);
    case AMF_BOOLEAN:
        return AMF_EncodeBoolean(pBuffer, pBufEnd, prop->p_vu.p_number != 0);
    case AMF_STRING:
        return AMF_EncodeString(pBuffer, pBufEnd, &prop->p_vu.p_aval);
    case AMF_NULL:
        if (pBuffer + 1 >= pBufEnd)
            return nullptr;
        *pBuffer++ = AMF_NULL;
        return pBuffer;
    case AMF_OBJECT:
        return AMF_Encode(&prop->p_vu.p_object, pBuffer, pBufEnd);
    default:
        RTMP_Log(RTMP_LOGERROR, "%s, invalid type. %d", __FUNCTION__, prop->p_type);
        return nullptr;
    }
}

unsigned short AMF_DecodeInt16(const char* data)
{
    const auto* c = reinterpret_cast<const uint8_t*>(data);
    return static_cast<unsigned short>((c[0] << 8) | c[1]);
}

unsigned int AMF_DecodeInt24(const char* data)
{
    const auto* c = reinterpret_cast<const uint8_t*>(data);
    return (static_cast<unsigned>(c[0]) << 16) | (c[1] << 8) | c[2];
}

unsigned int AMF_DecodeInt32(const char* data)
{
    const auto* c = reinterpret_cast<const uint8_t*>(data);
    return (static_cast<unsigned>(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
}

double AMF_DecodeNumber(const char* data)
{
    const auto* c = reinterpret_cast<const uint8_t*>(data);
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits = (bits << 8) | c[i];
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

int AMF_DecodeBoolean(const char* data)
{
    return *data != 0;
}

void AMF_DecodeString(const char* data, AVal* bv)
{
    bv->av_len = AMF_DecodeInt16(data);
    bv->av_val = bv->av_len > 0 ? const_cast<char*>(data) + 2 : nullptr;
}

void AMF_DecodeLongString(const char* data, AVal* bv)
{
    bv->av_len = static_cast<int>(AMF_DecodeInt32(data));
    bv->av_val = bv->av_len > 0 ? const_cast<char*>(data) + 4 : nullptr;
}

int AMF_Decode(AmfObject* obj, const char* pBuffer, int nSize, int bDecodeName)
{
    return DecodeObject(obj, pBuffer, nSize, bDecodeName, 0);
}

int AMF_DecodeArray(AmfObject* obj, const char* pBuffer, int nSize, int nArrayLen, int bDecodeName)
{
    return DecodeArray(obj, pBuffer, nSize, nArrayLen, bDecodeName, 0);
}

int AMF3_Decode(AmfObject* obj, const char* pBuffer, int nSize, int bDecodeName)
{
    return Decode3Object(obj, pBuffer, nSize, bDecodeName, 0);
}

int AMFProp_Decode(AmfProperty* prop, const char* pBuffer, int nSize, int bDecodeName)
{
    return DecodeProp(prop, pBuffer, nSize, bDecodeName, 0);
}

int AMF3Prop_Decode(AmfProperty* prop, const char* pBuffer, int nSize, int bDecodeName)
{
    return Decode3Prop(prop, pBuffer, nSize, bDecodeName, 0);
}

void AMF_AddProp(AmfObject* obj, const AmfProperty* prop)
{
    if (!(obj->o_num & 0x0f)) {
        void* grown = realloc(obj->o_props, (obj->o_num + 16) * sizeof(AmfProperty));
        if (!grown)
            abort();   // out of memory: nothing sensible is left to do
        obj->o_props = static_cast<AmfProperty*>(grown);
    }
    memcpy(&obj->o_props[obj->o_num++], prop, sizeof(AmfProperty));
}

int AMF_CountProp(const AmfObject* obj)
{
    return obj->o_num;
}

AmfProperty* AMF_GetProp(AmfObject* obj, const AVal* name, int nIndex)
{
    if (nIndex >= 0) {
        if (nIndex < obj->o_num)
            return &obj->o_props[nIndex];
    } else if (name) {
        for (int n = 0; n < obj->o_num; n++) {
            if (AVMATCH(&obj->o_props[n].p_name, name))
                return &obj->o_props[n];
        }
    }
    return &g_invalidProp;
}

void AMF_Reset(AmfObject* obj)
{
    for (int n = 0; n < obj->o_num; n++)
        AMFProp_Reset(&obj->o_props[n]);
    free(obj->o_props);
    obj->o_props = nullptr;
    obj->o_num = 0;
}

void AMF_Dump(const AmfObject* obj)
{
    DumpObject(obj, 0);
}

int AMF_NumberToInt(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 2147483647.0)
        return 2147483647;
    if (d <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(d);
}

AMFDataType AMFProp_GetType(const AmfProperty* prop)
{
    return prop->p_type;
}

void AMFProp_SetNumber(AmfProperty* prop, double dval)
{
    prop->p_type = AMF_NUMBER;
    prop->p_vu.p_number = dval;
}

void AMFProp_SetBoolean(AmfProperty* prop, int bflag)
{
    prop->p_type = AMF_BOOLEAN;
    prop->p_vu.p_number = bflag ? 1.0 : 0.0;
}

void AMFProp_SetString(AmfProperty* prop, AVal* str)
{
    prop->p_type = AMF_STRING;
    prop->p_vu.p_aval = *str;
}

void AMFProp_SetObject(AmfProperty* prop, AmfObject* obj)
{
    prop->p_type = AMF_OBJECT;
    prop->p_vu.p_object = *obj;
}

void AMFProp_GetName(const AmfProperty* prop, AVal* name)
{
    *name = prop->p_name;
}

void AMFProp_SetName(AmfProperty* prop, AVal* name)
{
    prop->p_name = *name;
}

double AMFProp_GetNumber(const AmfProperty* prop)
{
    return prop->p_vu.p_number;
}

int AMFProp_GetBoolean(const AmfProperty* prop)
{
    return prop->p_vu.p_number != 0;
}

void AMFProp_GetString(const AmfProperty* prop, AVal* str)
{
    *str = prop->p_vu.p_aval;
}

void AMFProp_GetObject(const AmfProperty* prop, AmfObject* obj)
{
    *obj = prop->p_vu.p_object;
}

int AMFProp_IsValid(const AmfProperty* prop)
{
    return prop->p_type != AMF_INVALID;
}

void AMFProp_Reset(AmfProperty* prop)
{
    if (prop->p_type == AMF_OBJECT)
        AMF_Reset(&prop->p_vu.p_object);
    else {
        prop->p_vu.p_aval.av_len = 0;
        prop->p_vu.p_aval.av_val = nullptr;
    }
    prop->p_type = AMF_INVALID;
}

void AMFProp_Dump(const AmfProperty* prop)
{
    DumpProp(prop, 0);
}

int RTMP_FindFirstMatchingProperty(AmfObject* obj, const AVal* name, AmfProperty* p)
{
    return FindProperty(obj, name, p, false, 0);
}

int RTMP_FindPrefixProperty(AmfObject* obj, const AVal* name, AmfProperty* p)
{
    return FindProperty(obj, name, p, true, 0);
}

} // namespace ruvedor
