// WexoJson: JSON text to objects and back. Objects are Zjson trees (members in
// the order of the text, each container mutable), owned by a JsonObj.
//
// Reading is strict JSON (RFC 8259): an object or an array at the top, UTF-8
// text, nesting at most 256 deep, numbers that fit a double; anything else,
// trailing text included, gives nil. A name given twice keeps its first place
// and its last value. Integers within 64 bits stay integers; others become
// doubles.
//
// Writing is compact and byte for byte what Python's json.dumps(obj,
// separators=(",", ":"), ensure_ascii=False) writes for the same values:
// "/" and non-ASCII characters as they are, control characters as \uXXXX
// (or \b \f \n \r \t), doubles in their shortest form ("1.0", "1e-05",
// "1e+16"). An object that is not a valid JSON object (nil, not an object or
// an array at the top, a number that is not finite, text that is not UTF-8,
// deeper than 256) gives "". Any thread; no shared state.
#pragma once

#include "public_api/wexo_api.h"

#include <memory>
#include <string>
#include <string_view>

// The OS layer's JSON tree (util/zjson.h inside the library).
typedef struct tagZJSON ZJSON;

namespace wexo::api {

struct WEXO_API JsonDelete {
    void operator()(ZJSON *json) const;
};
using JsonObj = std::unique_ptr<ZJSON, JsonDelete>;

class WEXO_API WexoJson {
public:
    // Nesting bound of reading and writing.
    static constexpr unsigned kMaxDepth = 256;

    static JsonObj jsonToObj(std::string_view text);
    // nil for NULL; otherwise the bytes up to the terminating NUL.
    static JsonObj jsonCharToObj(const char *text);
    static std::string objToJson(const ZJSON *obj);
    // Appends the text as objToJson writes a string (quoted, escaped); false,
    // with nothing appended, when it is not UTF-8. For writers of fixed shapes.
    static bool appendString(std::string &out, std::string_view text);
};

} // namespace wexo::api
