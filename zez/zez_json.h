// A JSON tokenizer that builds no tree: json_parse fills the caller's token
// array with the position of every value; the caller walks the array itself.
// The parser state may be kept between calls to feed a text in parts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zez {

enum json_type_t { JSON_PRIMITIVE = 0, JSON_OBJECT = 1, JSON_ARRAY = 2, JSON_STRING = 3 };

enum json_err_t { JSON_ERROR_NOMEM = -1, JSON_ERROR_INVAL = -2, JSON_ERROR_PART = -3 };

struct json_t {
    int32_t type;
    int32_t start; // first character (after the quote of a string), -1 unset
    int32_t end;   // just past the last character, -1 while open
    int32_t size;  // direct children
    int32_t parent; // enclosing token, -1 at the top level
};

struct json_p {
    uint32_t pos;      // offset of the next character to read
    uint32_t toknext;  // next free token
    uint32_t toksuper; // one more than the enclosing token, 0 for none
};

// Number of tokens used, or JSON_ERROR_*. Without tokens only counts them.
int json_parse(json_p *parser, const char *js, size_t len, json_t *tokens, unsigned int num_tokens);

// 0 when the token's text equals s; else the difference of the first differing
// characters (the negated next character of s when the token is its prefix).
int json_strcmp(const char *js, const json_t *tok, const char *s);

} // namespace zez
