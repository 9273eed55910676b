#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include "Common/Checksum.h"
#include "Common/ValueCodec.h"

namespace Common {

#define CODEC_THROW(reason) throw Exception(String(reason), __FILE__, __LINE__)
#define NOT_SUPPORT CODEC_THROW("not support")

namespace {

String bytesOf(const Stream& s, int from)
{
    int len = 0;
    const unsigned char* p = s.getData(len, from);
    return String(reinterpret_cast<const char*>(p), len);
}

void appendString(std::string& out, const String& s)
{
    int len = 0;
    const char* p = s.getData(len, 0);
    out.append(p, (size_t)len);
}

// The bytes as JSON needs them between double quotes: every byte kept, control bytes escaped.
void appendEscaped(std::string& out, const char* p, int len)
{
    static const char kHex[] = "0123456789abcdef";
    int start = 0; // bytes from start to i pass unchanged
    for (int i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)p[i];
        char esc[6] = {'\\', 0, '0', '0', 0, 0};
        size_t n = 2;
        switch (c) {
        case '\b': esc[1] = 'b'; break;
        case '\t': esc[1] = 't'; break;
        case '\n': esc[1] = 'n'; break;
        case '\f': esc[1] = 'f'; break;
        case '\r': esc[1] = 'r'; break;
        case '"':
        case '/':
        case '\\': esc[1] = (char)c; break;
        default:
            if (c >= 0x20)
                continue;
            esc[1] = 'u'; // \u00XX, the zero byte included
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 15];
            n = 6;
        }
        out.append(p + start, (size_t)(i - start));
        out.append(esc, n);
        start = i + 1;
    }
    out.append(p + start, (size_t)(len - start));
}

void appendQuoted(std::string& out, const String& text)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    out += '"';
    appendEscaped(out, p, len);
    out += '"';
}

// Shortest text that reads back to the same value; JSON has no NaN or infinity, so those are null.
template <class T> String numberText(T v)
{
    if (!std::isfinite(v))
        return String("null");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return String(buf, int(r.ptr - buf));
}

} // namespace

// ------------------------------------------------------------------ JSON tree

JsonNode::JsonNode(const Handle<JsonNode>& parent) : _parent(parent)
{
}

void JsonNode::addArray(const String& name)
{
    _arrays.insert(name);
}

bool JsonNode::isArray(const String& name) const
{
    return _arrays.count(name) != 0;
}

void JsonNode::addSub(const String& name, const Handle<JsonNode>& child)
{
    _members[name].push_back(child);
}

void JsonNode::saveArray(String& out, const std::vector<Handle<JsonNode>>& nodes) const
{
    std::string text;
    printArray(text, nodes);
    out.append(text.data(), (int)text.size());
}

void JsonNode::saveBody(String& out) const
{
    std::string text;
    print(text, out.empty());
    out.append(text.data(), (int)text.size());
}

void JsonNode::printArray(std::string& out, const std::vector<Handle<JsonNode>>& nodes) const
{
    out += '[';
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i)
            out += ',';
        nodes[i]->print(out, false);
    }
    out += ']';
}

// first: nothing has been printed before this node.
void JsonNode::print(std::string& out, bool first) const
{
    if (!_value.empty()) {
        appendString(out, _value);
        return;
    }
    if (_members.empty()) {
        out += (first && !_arrays.empty()) ? "[]" : "{}";
        return;
    }
    if (_members.size() == 1 && _members.begin()->first.empty()) {
        const auto& nodes = _members.begin()->second;
        if (isArray(String()))
            printArray(out, nodes);
        else
            nodes.front()->print(out, first);
        return;
    }
    out += '{';
    bool firstMember = true;
    for (const auto& m : _members) {
        if (!firstMember)
            out += ',';
        firstMember = false;
        appendQuoted(out, m.first);
        out += ':';
        if (isArray(m.first))
            printArray(out, m.second);
        else
            m.second.front()->print(out, false);
    }
    out += '}';
}

void JsonNode::clear()
{
    _parent = 0;
    for (auto& m : _members)
        for (auto& n : m.second)
            n->clear();
    _members.clear();
}

// ------------------------------------------------------------------ JSON writer

OputStreamJson::OputStreamJson() : _root(new JsonNode(Handle<JsonNode>())), _cur(_root)
{
}

OputStreamJson::~OputStreamJson()
{
    if (_root)
        _root->clear();
    _cur = 0;
    _root = 0;
}

String OputStreamJson::saveText()
{
    String out;
    _root->saveBody(out);
    if (out.empty())
        out = "{}";
    return out;
}

Stream OputStreamJson::save()
{
    Stream s;
    s.putTail((unsigned char)StreamJson);
    s.putTail(saveText().toStream());
    return s;
}

String OputStreamJson::jsonString(const String& text)
{
    int len = 0;
    const char* p = text.getData(len, 0);
    std::string out;
    appendEscaped(out, p, len);
    if ((int)out.size() == len)
        return text; // nothing to escape
    return String(out.data(), (int)out.size());
}

void OputStreamJson::addLeaf(const String& name, const String& text)
{
    if (!_cur) {
        assertPrint("_cur", __FILE__, __LINE__);
        return;
    }
    auto it = _cur->_members.find(name);
    if (it != _cur->_members.end() && !_cur->isArray(name))
        UTIL_LOGFMT_WRN("Common", "content:json value written again under non-array name:%s, only the first is kept",
                   name.c_str());
    Handle<JsonNode> node = new JsonNode(_cur);
    node->_value = text;
    _cur->addSub(name, node);
}

void OputStreamJson::textArray(const String& name)
{
    if (!_cur) {
        assertPrint("_cur", __FILE__, __LINE__);
        return;
    }
    _cur->addArray(name);
}

void OputStreamJson::textStart(const String& name)
{
    if (!_cur) {
        assertPrint("_cur", __FILE__, __LINE__);
        return;
    }
    if (_cur->_members.count(name) && !_cur->isArray(name))
        UTIL_LOGFMT_WRN("Common", "content:json object written again under non-array name:%s, only the first is kept",
                   name.c_str());
    Handle<JsonNode> node = new JsonNode(_cur);
    _cur->addSub(name, node);
    _cur = node;
}

void OputStreamJson::textEnd()
{
    if (_cur && _cur->_parent)
        _cur = _cur->_parent;
}

void OputStreamJson::textWrite(const String& name, bool value) { addLeaf(name, String(value ? "true" : "false")); }
void OputStreamJson::textWrite(const String& name, unsigned char value) { addLeaf(name, String((int)value)); }
void OputStreamJson::textWrite(const String& name, short value) { addLeaf(name, String((int)value)); }
void OputStreamJson::textWrite(const String& name, int value) { addLeaf(name, String(value)); }
void OputStreamJson::textWrite(const String& name, long long value) { addLeaf(name, String(value)); }
void OputStreamJson::textWrite(const String& name, float value) { addLeaf(name, numberText(value)); }
void OputStreamJson::textWrite(const String& name, double value) { addLeaf(name, numberText(value)); }

void OputStreamJson::textWrite(const String& name, const String& value)
{
    std::string text;
    appendQuoted(text, value);
    addLeaf(name, String(text.data(), (int)text.size()));
}

void OputStreamJson::textWrite(const String& name, const Stream& value)
{
    if (value.size() > 0 && value[0] == StreamJson) {
        addLeaf(name, bytesOf(value, 1));
        return;
    }
    textWriteData(name, value);
}

void OputStreamJson::textWriteData(const String& name, const Stream& value)
{
    String text;
    if (value.size() > 0)
        text = String("\"") + encodeBase64(value, 0) + "\"";
    addLeaf(name, text);
}

void OputStreamJson::write(bool) { NOT_SUPPORT; }
void OputStreamJson::write(unsigned char) { NOT_SUPPORT; }
void OputStreamJson::write(short) { NOT_SUPPORT; }
void OputStreamJson::write(int) { NOT_SUPPORT; }
void OputStreamJson::write(long long) { NOT_SUPPORT; }
void OputStreamJson::write(float) { NOT_SUPPORT; }
void OputStreamJson::write(double) { NOT_SUPPORT; }
void OputStreamJson::write(const String&) { NOT_SUPPORT; }
void OputStreamJson::write(const Stream&) { NOT_SUPPORT; }

// ------------------------------------------------------------------ JSON reader

namespace {

const int kPrintFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

String jsonText(json_object* v)
{
    size_t len = 0;
    const char* p = json_object_to_json_string_length(v, kPrintFlags, &len);
    return String(p ? p : "null", p ? (int)len : 4);
}

// A string's bytes, or the JSON text of any other value.
String valueText(json_object* v)
{
    if (json_object_is_type(v, json_type_string))
        return String(json_object_get_string(v), json_object_get_string_len(v));
    return jsonText(v);
}

// Base64 of the value's text; the target changes only on success.
bool decodeInto(json_object* v, Stream& value)
{
    Stream s;
    if (!decodeBase64(valueText(v), s))
        return false;
    value = s;
    return true;
}

} // namespace

IputStreamJson::IputStreamJson(const Stream& data) : _root(nullptr), _cur(nullptr)
{
    int len = 0;
    const char* text = reinterpret_cast<const char*>(data.getData(len, 1));
    if (len <= 0)
        CODEC_THROW("empty json stream");
    json_tokener* tok = json_tokener_new(); // default depth limit bounds nesting
    if (!tok)
        CODEC_THROW("invalid json stream");
    json_object* root = json_tokener_parse_ex(tok, text, len);
    json_tokener_error err = json_tokener_get_error(tok);
    size_t end = json_tokener_get_parse_end(tok);
    if (err == json_tokener_continue) {
        // A value that may go on (a bare number at the end): the end of the text completes it.
        root = json_tokener_parse_ex(tok, "", 1);
        err = json_tokener_get_error(tok);
        end = (size_t)len;
    }
    bool ok = err == json_tokener_success;
    // Anything but blanks behind the value means the text is not one JSON value.
    for (size_t i = end; ok && i < (size_t)len; ++i)
        ok = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
    json_tokener_free(tok);
    if (!ok) {
        if (root)
            json_object_put(root);
        CODEC_THROW("invalid json stream");
    }
    _root = _cur = root; // null for the JSON text null
}

IputStreamJson::~IputStreamJson()
{
    if (_root)
        json_object_put(_root);
}

Stream IputStreamJson::save()
{
    Stream s;
    s.putTail((unsigned char)StreamJson);
    s.putTail(valueText(_root).toStream());
    return s;
}

json_object* IputStreamJson::lookup(const String& name) const
{
    json_object* v = nullptr;
    if (json_object_is_type(_cur, json_type_object) && json_object_object_get_ex(_cur, name.c_str(), &v) && v)
        return v;
    return name.empty() ? _cur : nullptr;
}

json_object* IputStreamJson::element(const String& name, int index) const
{
    json_object* v = lookup(name);
    if (!v)
        return nullptr;
    if (json_object_is_type(v, json_type_array)) {
        if (index < 0 || (size_t)index >= json_object_array_length(v))
            return nullptr;
        return json_object_array_get_idx(v, (size_t)index);
    }
    return index == 0 ? v : nullptr;
}

bool IputStreamJson::textStart(const String& name, int index)
{
    json_object* v = lookup(name);
    if (!v)
        return false;
    json_object* next = nullptr;
    if (json_object_is_type(v, json_type_array)) {
        if (index < 0 || (size_t)index >= json_object_array_length(v))
            return false;
        next = json_object_array_get_idx(v, (size_t)index);
        if (!next)
            return false;
    } else if (json_object_is_type(v, json_type_object) && index == 0) {
        next = v;
    } else {
        return false;
    }
    _stack.push_back(_cur);
    _cur = next;
    return true;
}

void IputStreamJson::textEnd()
{
    if (_stack.empty())
        return;
    _cur = _stack.back();
    _stack.pop_back();
}

int IputStreamJson::textCount(const String& name)
{
    json_object* v = lookup(name);
    if (!v)
        return 0;
    if (json_object_is_type(v, json_type_array))
        return (int)json_object_array_length(v);
    return 1;
}

void IputStreamJson::textList(std::set<String>& names)
{
    if (!json_object_is_type(_cur, json_type_object))
        return;
    json_object_object_foreach(_cur, key, val)
    {
        (void)val;
        names.insert(String(key));
    }
}

bool IputStreamJson::textRead(const String& name, bool& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = json_object_get_boolean(v), true);
}

bool IputStreamJson::textRead(const String& name, unsigned char& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = (unsigned char)json_object_get_int(v), true);
}

bool IputStreamJson::textRead(const String& name, short& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = (short)json_object_get_int(v), true);
}

bool IputStreamJson::textRead(const String& name, int& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = json_object_get_int(v), true);
}

bool IputStreamJson::textRead(const String& name, long long& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = json_object_get_int64(v), true);
}

bool IputStreamJson::textRead(const String& name, float& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = (float)json_object_get_double(v), true);
}

bool IputStreamJson::textRead(const String& name, double& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = json_object_get_double(v), true);
}

bool IputStreamJson::textRead(const String& name, String& value, int index)
{
    json_object* v = element(name, index);
    return v && (value = valueText(v), true);
}

bool IputStreamJson::textRead(const String& name, Stream& value, int index)
{
    json_object* v = element(name, index);
    if (!v)
        return false;
    if (json_object_is_type(v, json_type_object)) {
        Stream s;
        s.putTail((unsigned char)StreamJson);
        s.putTail(jsonText(v).toStream());
        value = s;
        return true;
    }
    return decodeInto(v, value);
}

bool IputStreamJson::textReadData(const String& name, Stream& value, int index)
{
    json_object* v = element(name, index);
    if (!v || json_object_is_type(v, json_type_object))
        return false;
    return decodeInto(v, value);
}

int IputStreamJson::remain() { NOT_SUPPORT; }
bool IputStreamJson::read(bool&) { NOT_SUPPORT; }
bool IputStreamJson::read(unsigned char&) { NOT_SUPPORT; }
bool IputStreamJson::read(short&) { NOT_SUPPORT; }
bool IputStreamJson::read(int&) { NOT_SUPPORT; }
bool IputStreamJson::read(long long&) { NOT_SUPPORT; }
bool IputStreamJson::read(float&) { NOT_SUPPORT; }
bool IputStreamJson::read(double&) { NOT_SUPPORT; }
bool IputStreamJson::read(String&) { NOT_SUPPORT; }
bool IputStreamJson::read(Stream&) { NOT_SUPPORT; }

} // namespace Common
