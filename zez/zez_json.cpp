#include "zez/zez_json.h"

namespace zez {

namespace {

json_t *allocToken(json_p *p, json_t *tokens, unsigned int num)
{
    if (p->toknext >= num)
        return nullptr;
    json_t *t = &tokens[p->toknext++];
    t->type = JSON_PRIMITIVE;
    t->start = t->end = -1;
    t->size = 0;
    t->parent = -1;
    return t;
}

// Index of the enclosing token, -1 for none.
int32_t super(const json_p *p)
{
    return static_cast<int32_t>(p->toksuper) - 1;
}

void setSuper(json_p *p, int32_t index)
{
    p->toksuper = static_cast<uint32_t>(index + 1);
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int parseString(json_p *p, const char *js, size_t len, json_t *tokens, unsigned int num)
{
    uint32_t start = p->pos;
    for (p->pos++; p->pos < len && js[p->pos] != '\0'; p->pos++) {
        char c = js[p->pos];
        if (c == '"') {
            if (!tokens)
                return 0;
            json_t *t = allocToken(p, tokens, num);
            if (!t) {
                p->pos = start;
                return JSON_ERROR_NOMEM;
            }
            t->type = JSON_STRING;
            t->start = static_cast<int32_t>(start + 1);
            t->end = static_cast<int32_t>(p->pos);
            t->parent = super(p);
            return 0;
        }
        if (c == '\\' && p->pos + 1 < len) {
            p->pos++;
            switch (js[p->pos]) {
            case '"': case '/': case '\\': case 'b': case 'f': case 'r': case 'n': case 't':
                break;
            case 'u':
                p->pos++;
                for (int i = 0; i < 4 && p->pos < len && js[p->pos] != '\0'; i++) {
                    if (!isHex(js[p->pos])) {
                        p->pos = start;
                        return JSON_ERROR_INVAL;
                    }
                    p->pos++;
                }
                p->pos--;
                break;
            default:
                p->pos = start;
                return JSON_ERROR_INVAL;
            }
        }
    }
    p->pos = start;
    return JSON_ERROR_PART;
}

int parsePrimitive(json_p *p, const char *js, size_t len, json_t *tokens, unsigned int num)
{
    uint32_t start = p->pos;
    for (; p->pos < len && js[p->pos] != '\0'; p->pos++) {
        char c = js[p->pos];
        if (c == '\t' || c == '\r' || c == '\n' || c == ' ' || c == ',' || c == ':' || c == ']' || c == '}')
            break;
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126) {
            p->pos = start;
            return JSON_ERROR_INVAL;
        }
    }
    if (!tokens) {
        p->pos--;
        return 0;
    }
    json_t *t = allocToken(p, tokens, num);
    if (!t) {
        p->pos = start;
        return JSON_ERROR_NOMEM;
    }
    t->type = JSON_PRIMITIVE;
    t->start = static_cast<int32_t>(start);
    t->end = static_cast<int32_t>(p->pos);
    t->parent = super(p);
    p->pos--;
    return 0;
}

} // namespace

int json_parse(json_p *p, const char *js, size_t len, json_t *tokens, unsigned int num)
{
    int count = static_cast<int>(p->toknext);
    for (; p->pos < len && js[p->pos] != '\0'; p->pos++) {
        char c = js[p->pos];
        switch (c) {
        case '{':
        case '[': {
            count++;
            if (!tokens)
                break;
            json_t *t = allocToken(p, tokens, num);
            if (!t)
                return JSON_ERROR_NOMEM;
            if (super(p) != -1) {
                tokens[super(p)].size++;
                t->parent = super(p);
            }
            t->type = c == '{' ? JSON_OBJECT : JSON_ARRAY;
            t->start = static_cast<int32_t>(p->pos);
            setSuper(p, static_cast<int32_t>(p->toknext) - 1);
            break;
        }
        case '}':
        case ']': {
            if (!tokens)
                break;
            if (p->toknext < 1)
                return JSON_ERROR_INVAL;
            int32_t type = c == '}' ? JSON_OBJECT : JSON_ARRAY;
            int32_t i = static_cast<int32_t>(p->toknext) - 1;
            while (i != -1) {
                json_t *t = &tokens[i];
                if (t->start != -1 && t->end == -1) {
                    if (t->type != type)
                        return JSON_ERROR_INVAL;
                    t->end = static_cast<int32_t>(p->pos) + 1;
                    setSuper(p, t->parent);
                    break;
                }
                i = t->parent;
            }
            break;
        }
        case '"': {
            int r = parseString(p, js, len, tokens, num);
            if (r < 0)
                return r;
            count++;
            if (super(p) != -1 && tokens)
                tokens[super(p)].size++;
            break;
        }
        case '\t': case '\r': case '\n': case ' ':
            break;
        case ':':
            setSuper(p, static_cast<int32_t>(p->toknext) - 1);
            break;
        case ',':
            if (tokens && super(p) != -1 && tokens[super(p)].type != JSON_ARRAY &&
                tokens[super(p)].type != JSON_OBJECT)
                setSuper(p, tokens[super(p)].parent);
            break;
        default: {
            int r = parsePrimitive(p, js, len, tokens, num);
            if (r < 0)
                return r;
            count++;
            if (super(p) != -1 && tokens)
                tokens[super(p)].size++;
            break;
        }
        }
    }
    if (tokens) {
        for (int32_t i = static_cast<int32_t>(p->toknext) - 1; i >= 0; i--)
            if (tokens[i].start != -1 && tokens[i].end == -1)
                return JSON_ERROR_PART;
    }
    return count;
}

int json_strcmp(const char *js, const json_t *tok, const char *s)
{
    if (tok->type > 3)
        return tok->type - 3;
    if (tok->start < 0 || tok->end < tok->start)
        return 1;
    int32_t n = tok->end - tok->start;
    const unsigned char *a = reinterpret_cast<const unsigned char *>(js + tok->start);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s);
    for (int32_t i = 0; i < n; i++) {
        if (a[i] != b[i])
            return a[i] - b[i];
    }
    return -static_cast<int>(b[n]);
}

} // namespace zez
