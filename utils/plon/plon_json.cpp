// The JSON value tree: tokenizer, builder, printer and the text helpers.
#include "utils/plon/plon_json.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace plon {

// Reads JSON-like text into a tree of values and prints such trees back as text. Reading has two
// passes: json_parse scans the text without recursion into a flat token array linked by parent
// indexes, then build recurses over those tokens and refuses nesting past a limit. The scan state
// lives outside the scanner, so json_obj can enlarge a full token array and resume where the scan
// stopped. A value owns its payload through an untyped pointer whose real type is given by its
// kind, so the two fields must change together. Lookups that find nothing give either this shared
// constant or a per-thread scratch value.
const json_o json_o::null;

namespace {

// The longest walk from a closing bracket to the container it closes.
constexpr int kWalkLimit = 1024;

bool isJsonBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Opening brackets and quotes are absent here, so a{b is read as one unquoted token.
bool endsPrimitive(char c)
{
    return isJsonBlank(c) || c == ',' || c == ':' || c == ']' || c == '}';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The next free token, or null when the array is full.
json_t *takeToken(json_p *p, json_t *tokens, uint32_t count)
{
    // Tested before anything is written: a full array leaves the state as it was, which lets the
    // scan resume.
    if (p->used >= count)
        return nullptr;
    json_t *t = &tokens[p->used++];
    // A token counts as an open container when start is set and end is still -1. Leaves get both
    // offsets at once and so never look open.
    t->start = t->end = -1;
    t->size = 0;
    t->parent = -1;
    return t;
}

// Links a new token to the current container.
void attach(json_p *p, json_t *tokens, json_t *t)
{
    // container holds index + 1, so 0 at top level becomes parent -1, and 3 means token 2.
    t->parent = static_cast<int32_t>(p->container) - 1;
    if (p->container != 0)
        tokens[p->container - 1].size++;
}

// A string or primitive token of [start, end); false when the array is full.
// A null array only counts.
bool addLeaf(json_p *p, json_t *tokens, uint32_t count, int32_t type, uint32_t start, uint32_t end)
{
    if (!tokens) {
        ++p->used;
        return true;
    }
    json_t *t = takeToken(p, tokens, count);
    if (!t)
        return false;
    attach(p, tokens, t);
    t->type = type;
    t->start = static_cast<int32_t>(start);
    t->end = static_cast<int32_t>(end);
    return true;
}

std::string tokenText(const char *text, const json_t &t)
{
    // Unset or reversed offsets give an empty text instead of a huge length after the cast.
    if (t.start < 0 || t.end < t.start)
        return std::string();
    return std::string(text + t.start, static_cast<size_t>(t.end - t.start));
}

// depth: containers above the token in the text.
const json_t *build(json_o &target, const char *text, const json_t *t, const json_t *end, int depth)
{
    target.clean();
    // A name with nothing after it ends up here: in {"a"} the value of a stays of kind 0.
    if (t >= end)
        return end;
    switch (t->type) {
    case kJsonPrimitive:
    case kJsonString:
        target.data = t->start < 0 || t->end < t->start
                          ? new std::string()
                          : new std::string(text + t->start, static_cast<size_t>(t->end - t->start));
        // The kind is set after the payload exists, so an allocation that throws leaves a value of
        // kind 0 with nothing to free.
        target.type = t->type;
        return t + 1;
    case kJsonObject: {
        // The outermost container has depth 0, so 512 nested levels pass and the 513th gives null.
        // Callers hand the null upwards, and the outermost one cleans the partial tree.
        if (depth >= kJsonMaxDepth)
            return nullptr;
        auto *members = new json_members;
        // Hung into the target before the children are built, so a refusal further down leaves no
        // payload without an owner.
        target.data = members;
        target.type = kJsonObject;
        const json_t *c = t + 1;
        // size counts names alone, as each value is the child of its name, while c jumps over
        // whole sub-trees. For {"a":[1,2],"b":3} the size is 2 and c goes from token 1 to 5 to 7.
        for (int32_t k = 0; k < t->size && c < end; ++k) {
            // A name met again takes the later value; names in order go in at the end without a search.
            json_o &value = members->try_emplace(members->end(), tokenText(text, *c))->second;
            c = build(value, text, c + 1, end, depth + 1);
            if (!c)
                return nullptr;
        }
        return c;
    }
    case kJsonArray: {
        if (depth >= kJsonMaxDepth)
            return nullptr;
        auto *elements = new json_array;
        target.data = elements;
        target.type = kJsonArray;
        const json_t *c = t + 1;
        const ptrdiff_t left = end - c;
        // Capped by the tokens left, so a size larger than the remaining range does not reserve
        // room for elements that cannot come.
        elements->reserve(static_cast<size_t>(t->size < left ? t->size : left));
        for (int32_t k = 0; k < t->size && c < end; ++k) {
            elements->emplace_back();
            c = build(elements->back(), text, c, end, depth + 1);
            if (!c)
                return nullptr;
        }
        return c;
    }
    default:
        return t + 1;
    }
}

// The thread's value for indexing that has no member or element to give.
json_o &scratch()
{
    // One object per thread: two references handed out on the same thread name the same value, and
    // the later hand-out wipes what was written through the earlier one.
    thread_local json_o value;
    return value.clean();
}

struct StringSink {
    std::string &s;
    void put(char c) { s.push_back(c); }
    void write(const std::string &t) { s.append(t); }
};

// Writes straight to the stream's buffer, past the stream's width and fill settings and without
// touching its state flags. A stream with no buffer prints nothing.
struct StreamSink {
    std::streambuf *b;
    void put(char c)
    {
        if (b)
            b->sputc(c);
    }
    void write(const std::string &t)
    {
        if (b)
            b->sputn(t.data(), static_cast<std::streamsize>(t.size()));
    }
};

// Recurses once per level. Names and strings go out as stored, so text put into a tree by hand
// must already be escaped.
template <typename Sink>
void print(const json_o &v, Sink &out)
{
    switch (v.type) {
    case kJsonPrimitive: out.write(*v.str()); break;
    case kJsonString:
        out.put('"');
        out.write(*v.str());
        out.put('"');
        break;
    case kJsonArray: {
        out.put('[');
        // A flag and not the position decides about the comma, since kind-0 elements are skipped:
        // [none, 1, none, 2] prints as [1,2]. Reading that back gives the elements new indexes.
        bool first = true;
        for (const json_o &e : *v.array()) {
            if (e.type == kJsonNone)
                continue;
            if (!first)
                out.put(',');
            first = false;
            print(e, out);
        }
        out.put(']');
        break;
    }
    case kJsonObject: {
        out.put('{');
        bool first = true;
        for (const auto &[name, value] : *v.members()) {
            if (value.type == kJsonNone)
                continue;
            if (!first)
                out.put(',');
            first = false;
            out.put('"');
            out.write(name);
            out.put('"');
            out.put(':');
            print(value, out);
        }
        out.put('}');
        break;
    }
    default: break;
    }
}

} // namespace

// The container field steers the nesting: an opening bracket moves it to the new token, ':' to the
// name just read, ',' from a name back to its parent, and a closing bracket to the parent of what
// it closes. In {"a":1,"b":2} it goes 1, 2, 1, 4, 0.
int json_parse(json_p *p, const char *text, uint32_t length, json_t *tokens, uint32_t count)
{
    // Offsets are stored as int32_t, and the end of a bracket is its position + 1, which still
    // fits at this limit. A null text passes only with length 0 and is then not read.
    if (!p || (!text && length != 0) || length > static_cast<uint32_t>(INT32_MAX))
        return kJsonInvalid;
    for (; p->pos < length && text[p->pos] != '\0'; ++p->pos) {
        const char c = text[p->pos];
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ': break;
        case '{':
        case '[': {
            // Counting mode: without tokens there is no container to follow, so closing brackets,
            // ':' and ',' have no effect either.
            if (!tokens) {
                ++p->used;
                break;
            }
            json_t *t = takeToken(p, tokens, count);
            // pos still points at the bracket, so a resumed call reads it again.
            if (!t)
                return kJsonNoMemory;
            // Must come before container moves to the new token, or the token would become its own
            // parent.
            attach(p, tokens, t);
            t->type = c == '{' ? kJsonObject : kJsonArray;
            t->start = static_cast<int32_t>(p->pos);
            p->container = p->used;
            break;
        }
        case '}':
        case ']': {
            if (!tokens)
                break;
            // A closing bracket before the first token is an error, while one after a complete
            // value is ignored further down: } fails but 1} reads as 1.
            if (p->used == 0)
                return kJsonInvalid;
            // The nearest open token above the last one. The walk starts at the
            // current container, which lies on that path with nothing open
            // below it, so deep nesting costs one step per bracket, not one
            // per level. Only a name made of a token deep inside closed
            // brackets (':' after them) makes a long walk: refused, as each
            // bracket after it would walk it again.
            int32_t i = static_cast<int32_t>(p->container) - 1;
            for (int steps = 0; i != -1 && !(tokens[i].start != -1 && tokens[i].end == -1); ++steps) {
                if (steps == kWalkLimit)
                    return kJsonInvalid;
                i = tokens[i].parent;
            }
            if (i == -1)
                break;   // nothing open: the bracket is ignored
            // The nearest open container must be of the matching kind, so [1} is refused.
            if (tokens[i].type != (c == '}' ? kJsonObject : kJsonArray))
                return kJsonInvalid;
            // Setting end also marks the container as closed, so later walks pass over it.
            tokens[i].end = static_cast<int32_t>(p->pos) + 1;
            // For a value inside an object the parent is its name; the next ',' then moves on to
            // the object itself.
            p->container = static_cast<uint32_t>(tokens[i].parent + 1);
            break;
        }
        case '"': {
            const uint32_t start = p->pos;
            uint32_t i = start + 1;
            for (; i < length && text[i] != '\0'; ++i) {
                const char ch = text[i];
                if (ch == '"')
                    break;
                // The backslash and the character after it are taken together, so an escaped quote
                // does not end the string.
                if (ch != '\\' || i + 1 >= length || text[i + 1] == '\0')
                    continue;   // a backslash at the very end is passed over
                ++i;
                switch (text[i]) {
                case '"':
                case '/':
                case '\\':
                case 'b':
                case 'f':
                case 'r':
                case 'n':
                case 't': break;
                case 'u':
                    ++i;
                    // Stops early when the text ends inside the digits, which is then reported as
                    // partial. A non-hex character within the four, even the closing quote, is
                    // invalid.
                    for (int k = 0; k < 4 && i < length && text[i] != '\0'; ++k, ++i)
                        if (!isHex(text[i])) {
                            p->pos = start;
                            return kJsonInvalid;
                        }
                    // The digit loop ends one past the last digit and the outer loop steps again,
                    // so one step is taken back.
                    --i;
                    break;
                default: p->pos = start; return kJsonInvalid;
                }
            }
            if (i >= length || text[i] != '"') {
                p->pos = start;
                return kJsonPartial;
            }
            // The range leaves out both quotes: "ab" at offset 0 becomes start 1, end 3, and an
            // empty string has start equal to end.
            if (!addLeaf(p, tokens, count, kJsonString, start + 1, i)) {
                p->pos = start;
                return kJsonNoMemory;
            }
            p->pos = i;
            break;
        }
        case ':':
            if (tokens)
                p->container = p->used;   // a name owns the value that follows
            break;
        case ',':
            if (tokens && p->container != 0) {
                // Inside an array or object the container stays put; after a name's value it goes
                // up one level. In the bare list a:1,b:2 the parent of a is -1, so b lands at top
                // level.
                const json_t &k = tokens[p->container - 1];
                if (k.type != kJsonArray && k.type != kJsonObject)
                    p->container = static_cast<uint32_t>(k.parent + 1);
            }
            break;
        default: {
            const uint32_t start = p->pos;
            uint32_t i = start;
            for (; i < length && text[i] != '\0' && !endsPrimitive(text[i]); ++i) {
                const auto u = static_cast<unsigned char>(text[i]);
                // Unquoted tokens are limited to printable ASCII; the string case above lets other
                // bytes through.
                if (u < 0x20 || u > 0x7E) {
                    p->pos = start;
                    return kJsonInvalid;
                }
            }
            if (!addLeaf(p, tokens, count, kJsonPrimitive, start, i)) {
                p->pos = start;
                return kJsonNoMemory;
            }
            // The token holds at least one character, as those that end one have their own cases,
            // so i - 1 does not fall below start. For 12, at offset 0, i is 2 and pos becomes 1.
            p->pos = i - 1;   // the loop's step lands on the delimiter
            break;
        }
        }
    }
    // A container still open at the end of the text makes the result partial, as in [1,2 without
    // its bracket.
    if (tokens)
        for (uint32_t i = 0; i < p->used; ++i)
            if (tokens[i].start != -1 && tokens[i].end == -1)
                return kJsonPartial;
    return static_cast<int>(p->used);
}

const json_t *get_obj(json_o &target, const char *text, const json_t *first, const json_t *end)
{
    const json_t *next = build(target, text, first, end, 0);
    // build gives up in the middle of the tree, so the containers made up to then are still in
    // target and are freed here.
    if (!next)
        target.clean();
    return next;
}

int json_obj(json_o &target, const char *text, uint32_t length)
{
    // This frees the old tree before the text is read, so text must not point into target's own
    // payload.
    target.clean();
    // Left uninitialised: takeToken and its callers fill in all fields of a token before it is
    // used. Texts of up to 256 tokens need no heap array.
    json_t onStack[256];
    std::unique_ptr<json_t[]> onHeap;
    json_t *tokens = onStack;
    uint32_t count = 256;
    json_p p;
    int r = json_parse(&p, text, length, tokens, count);
    while (r == kJsonNoMemory) {
        // Resumed in a doubled array: the tokens so far move over.
        auto bigger = std::make_unique_for_overwrite<json_t[]>(size_t(count) * 2);
        // The copy must come before onHeap is replaced, since tokens may point into the old heap
        // array that the assignment frees.
        std::memcpy(bigger.get(), tokens, p.used * sizeof(json_t));
        onHeap = std::move(bigger);
        tokens = onHeap.get();
        count *= 2;
        r = json_parse(&p, text, length, tokens, count);
    }
    // Covers the error codes as well as 0, the count for an empty or blank text.
    if (r < 1)
        return 0;
    const json_t *end = tokens + r;
    // A single token, an object or an array of several elements is the tree itself; tokens after
    // it are not looked at. [5] has two tokens and size 1, so it goes on to the list handling
    // below.
    if (r == 1 || tokens[0].type == kJsonObject || tokens[0].size > 1) {
        if (!build(target, text, tokens, end, 0)) {
            target.clean();
            return 0;
        }
        return 1;
    }
    // A bare list: of name:value pairs when a ':' comes before the first ','.
    const size_t n = strnlen(text, length);
    const void *colon = std::memchr(text, ':', n);
    const void *comma = std::memchr(text, ',', n);
    // A separator that is missing counts as lying at the end. a:1,b:2 gives 1 and 3, so pairs; 1,2
    // gives 3 and 1, so an array; with neither, both are equal and the result is an array.
    const size_t colonAt = colon ? size_t(static_cast<const char *>(colon) - text) : n;
    const size_t commaAt = comma ? size_t(static_cast<const char *>(comma) - text) : n;
    const json_t *t = tokens;
    if (colonAt < commaAt) {
        auto *members = new json_members;
        target.data = members;
        target.type = kJsonObject;
        while (t && t < end) {
            json_o &value = (*members)[tokenText(text, *t)];
            // Depth starts at 0 again for each entry, so the implied outer container does not
            // count towards the limit.
            t = build(value, text, t + 1, end, 0);
        }
    } else {
        auto *elements = new json_array;
        target.data = elements;
        target.type = kJsonArray;
        while (t && t < end) {
            elements->emplace_back();
            t = build(elements->back(), text, t, end, 0);
        }
    }
    if (!t) {
        target.clean();
        return 0;
    }
    return 1;
}

void pub_obj(const json_o &value, std::string &out)
{
    StringSink sink{out};
    print(value, sink);
}

void pub_obj(const json_o &value, std::ostream &out)
{
    StreamSink sink{out.rdbuf()};
    print(value, sink);
}

int json_atomic(const char *text)
{
    if (!text)
        return 0;
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ':
        case '"':
        case '/':
        case '\\': return 0;
        default:
            // char may be signed, and bytes from 0x80 up would then compare as negative without
            // the cast.
            if (static_cast<unsigned char>(*c) >= 0x80)
                return 0;
        }
    }
    return 1;
}

json_o::json_o(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fromv(format, ap);
    va_end(ap);
}

json_o &json_o::operator=(json_o &&other) noexcept
{
    // Without this test a self-assignment would move the payload into old and lose it.
    if (this == &other)
        return *this;
    // Taken first: other may lie inside this value's own payload.
    json_o old;
    // old frees the former payload on return, after other has been emptied. In v =
    // std::move(v["a"]) the member is by then of kind 0, so its destructor frees nothing.
    old.type = type;
    old.data = data;
    type = other.type;
    data = other.data;
    other.type = kJsonNone;
    other.data = nullptr;
    return *this;
}

// Deletes through the real payload type so that its destructor runs, which cleans the children in
// turn. The reset afterwards makes a second call, such as the destructor's, harmless.
json_o &json_o::clean()
{
    switch (type) {
    case kJsonPrimitive:
    case kJsonString: delete static_cast<std::string *>(data); break;
    case kJsonArray: delete static_cast<json_array *>(data); break;
    case kJsonObject: delete static_cast<json_members *>(data); break;
    default: break;
    }
    type = kJsonNone;
    data = nullptr;
    return *this;
}

json_o &json_o::operator[](const std::string &name)
{
    if (type == kJsonNone) {
        data = new json_members;
        type = kJsonObject;
    }
    if (type != kJsonObject)
        return scratch();
    // Names match as stored, with escapes as they stood in the text. The reference stays valid
    // while other members are added.
    return (*members())[name];
}

json_o &json_o::operator[](const char *name)
{
    // Tested first, as a std::string cannot be made from null. A kind-0 value therefore stays kind
    // 0 here.
    if (!name)
        return scratch();
    return (*this)[std::string(name)];
}

json_o &json_o::operator[](int index)
{
    if (type == kJsonNone) {
        data = new json_array;
        type = kJsonArray;
    }
    if (type != kJsonArray || index < 0)
        return scratch();
    json_array &elements = *array();
    // Index 3 on an empty array makes four elements, the first three of kind 0. Growing may move
    // the elements, so references from earlier calls must not be kept across it.
    if (static_cast<size_t>(index) >= elements.size())
        elements.resize(static_cast<size_t>(index) + 1);
    return elements[static_cast<size_t>(index)];
}

const json_o &json_o::operator[](const char *name) const
{
    // members() is null for other kinds, so one test covers a wrong kind too, and nothing is
    // inserted.
    const json_members *m = members();
    if (!m || !name)
        return null;
    auto it = m->find(name);
    return it == m->end() ? null : it->second;
}

const json_o &json_o::operator[](int index) const
{
    const json_array *a = array();
    if (!a || index < 0 || static_cast<size_t>(index) >= a->size())
        return null;
    return (*a)[static_cast<size_t>(index)];
}

std::string json_o::to_str() const
{
    std::string s;
    pub_obj(*this, s);
    return s;
}

int json_o::from(const std::string &text)
{
    // Tested before the cast, which would cut a size of 2^32 + 5 down to 5.
    if (text.size() > UINT32_MAX) {
        clean();
        return 0;
    }
    return json_obj(*this, text.data(), static_cast<uint32_t>(text.size()));
}

int json_o::fromv(const char *format, va_list args)
{
    // Runs before formatting, so no argument may point into this value's own payload.
    clean();
    if (!format)
        return 0;
    char onStack[8192];
    va_list copy;
    // The first pass uses up a copy, which keeps args fresh for a second pass with a larger
    // buffer.
    va_copy(copy, args);
    const int n = std::vsnprintf(onStack, sizeof onStack, format, copy);
    va_end(copy);
    if (n < 0)
        return 0;
    if (static_cast<size_t>(n) < sizeof onStack)
        return json_obj(*this, onStack, static_cast<uint32_t>(n));
    size_t size = 2 * sizeof onStack;
    // n leaves out the closing NUL, so size must exceed it: n = 20000 goes from 16384 to 32768.
    while (size <= static_cast<size_t>(n))
        size *= 2;
    std::unique_ptr<char[]> onHeap(new char[size]);
    va_copy(copy, args);
    const int m = std::vsnprintf(onHeap.get(), size, format, copy);
    va_end(copy);
    if (m < 0 || static_cast<size_t>(m) >= size)
        return 0;
    return json_obj(*this, onHeap.get(), static_cast<uint32_t>(m));
}

std::string json_o::escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Each escape is two characters long. Escaping twice is not neutral: a line feed becomes
        // \n and then \\n.
        if (const char *e = escapeOf(c))
            out.append(e, 2);
        else
            out += c;
    }
    return out;
}

std::string json_o::unescape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps over the backslash so that the pair is handled as a whole: \\n gives a backslash
        // and the letter n, not a line feed.
        if (++i == text.size())
            break;   // a backslash at the very end is dropped
        switch (text[i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += text[i]; break;   // quote, backslash, slash and anything else stand for themselves
        }
    }
    return out;
}

} // namespace plon
