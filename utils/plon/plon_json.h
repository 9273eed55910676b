// The clients' JSON value: server replies and room events become a tree of
// json_o values, which callers walk, index, print back and build.
//
// Reading is lenient and two-staged: json_parse tokenizes without recursion
// into a flat array of tokens with parent links (resumable when the array is
// full), and json_obj/get_obj build the tree from it. Unquoted tokens of any
// printable text are values and names; a text without enclosing brackets is
// a bare list of values or of name:value pairs, and so is a text whose first
// token is an array of one element ('[5]' reads as [[5]]). Strings keep
// their escapes as written, so printing reproduces them byte for byte; text
// pasted into a tree or into printf-built JSON goes through escape first.
// Nesting deeper than kJsonMaxDepth is refused.
//
// A tree has no lock: one thread uses it at a time. json_o::null is shared
// and never changes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace plon {

// Kinds of json_o and json_t.
enum JsonKind : int32_t {
    kJsonNone = 0,        // no value (a null element, a missing member)
    kJsonPrimitive = 1,   // a number, true, false, null or any other unquoted token
    kJsonString = 2,
    kJsonArray = 3,
    kJsonObject = 4,
};

// Results of json_parse besides the token count.
enum JsonParseError {
    kJsonNoMemory = -1,   // the token array is full: call again with a larger one
    kJsonInvalid = -2,
    kJsonPartial = -3,
};

// The deepest nesting of arrays and objects the builder takes.
constexpr int kJsonMaxDepth = 512;

class json_o;
using json_array = std::vector<json_o>;
using json_members = std::map<std::string, json_o>;   // names in byte order

class json_o {
public:
    int32_t type = kJsonNone;
    // std::string for kinds 1 and 2, json_array for 3, json_members for 4.
    void *data = nullptr;

    // The value of kind 0 that the const lookups return for what is missing.
    static const json_o null;

    constexpr json_o() = default;
    // Formats the text printf-style and reads it; kind 0 when it does not parse.
    explicit json_o(const char *format, ...) __attribute__((format(printf, 2, 3)));
    ~json_o() { clean(); }
    json_o(json_o &&other) noexcept : type(other.type), data(other.data)
    {
        other.type = kJsonNone;
        other.data = nullptr;
    }
    json_o &operator=(json_o &&other) noexcept;
    // Values are moved, never copied.
    json_o(const json_o &) = delete;
    json_o &operator=(const json_o &) = delete;

    // Frees the payload and everything below it; the value is then of kind 0.
    json_o &clean();

    // The payload of the kind, or null for another kind.
    std::string *str() { return type == kJsonPrimitive || type == kJsonString ? static_cast<std::string *>(data) : nullptr; }
    const std::string *str() const { return const_cast<json_o *>(this)->str(); }
    json_array *array() { return type == kJsonArray ? static_cast<json_array *>(data) : nullptr; }
    const json_array *array() const { return const_cast<json_o *>(this)->array(); }
    json_members *members() { return type == kJsonObject ? static_cast<json_members *>(data) : nullptr; }
    const json_members *members() const { return const_cast<json_o *>(this)->members(); }

    // The member, inserted (kind 0) when missing; a kind-0 value first
    // becomes an empty object. On a value of another kind: a kind-0 scratch
    // value of the calling thread, emptied at its next hand-out.
    json_o &operator[](const std::string &name);
    json_o &operator[](const char *name);
    // The element; a kind-0 value first becomes an empty array, which grows to
    // index + 1 elements when needed. A negative index or a value of another
    // kind gives the scratch value.
    json_o &operator[](int index);
    // The member or element when present, otherwise json_o::null.
    const json_o &operator[](const char *name) const;
    const json_o &operator[](const std::string &name) const { return (*this)[name.c_str()]; }
    const json_o &operator[](int index) const;

    // The compact printed form (no white space).
    std::string to_str() const;
    // Reads the whole text (json_obj): 1, or 0 with the value of kind 0.
    int from(const std::string &text);
    // Formats printf-style (8191 characters on the stack, more in a doubled
    // heap buffer), then reads it; 0 when formatting fails.
    int fromv(const char *format, va_list args);

    // Backspace, tab, line feed, form feed, carriage return, quote and
    // backslash as two-character escapes; every other byte as it is.
    static std::string escape(const std::string &text);
    // The two-character escape that escape writes for the byte, or null.
    static const char *escapeOf(char c)
    {
        switch (c) {
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        default: return nullptr;
        }
    }
    // Undoes the escapes: a backslash is dropped and the next character taken
    // (b f n r t as control characters); \uXXXX is not decoded.
    static std::string unescape(const std::string &text);
};

// Tokenizer state: all zero before the first call, kept across a resumed call.
struct json_p {
    uint32_t pos = 0;        // the next character
    uint32_t used = 0;       // tokens in use
    uint32_t container = 0;  // the current container's index + 1 (0: top level)
};

// One token. Within an object the names are its children and each value the
// child of its name.
struct json_t {
    int32_t type;    // JsonKind 1..4
    int32_t start;   // first character (strings: after the quote; containers: the bracket); -1 unset
    int32_t end;     // one past the last (strings: the closing quote); -1 while a container is open
    int32_t size;    // direct children (a name with a value: 1)
    int32_t parent;  // index of the parent token, -1 at top level
};

// Tokenizes text[0, length) (stopping at a NUL) into tokens. Returns the
// number of tokens in use, kJsonNoMemory when the array is full (the tokens
// so far stay valid: call again with the same state and a larger array that
// holds them), kJsonInvalid or kJsonPartial. A null array only counts tokens
// and checks no nesting.
int json_parse(json_p *state, const char *text, uint32_t length, json_t *tokens, uint32_t count);
// Makes target the tree of the text: 1, or 0 with target of kind 0 (a text
// that does not tokenize, no tokens, or nesting deeper than kJsonMaxDepth).
int json_obj(json_o &target, const char *text, uint32_t length);
// Builds the sub-tree that starts at first into target; returns the token
// after the sub-tree, or null (target of kind 0) past kJsonMaxDepth levels.
const json_t *get_obj(json_o &target, const char *text, const json_t *first, const json_t *end);
// Prints the value compactly: members and elements of kind 0 are left out,
// a kind-0 value prints nothing.
void pub_obj(const json_o &value, std::ostream &out);
// The same, appended to out.
void pub_obj(const json_o &value, std::string &out);
// 1 when the text can stand in JSON without quotes or escapes (no blank, tab,
// line feed, form feed, carriage return, quote, slash, backslash or byte of
// 0x80 and above); 0 for null.
int json_atomic(const char *text);

} // namespace plon
