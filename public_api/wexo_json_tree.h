// WexoJsonTree: Zjson trees built and read from outside libwexo.so, where the
// Zjson functions are not visible (the Objective-C classes turn their
// dictionaries and arrays into trees and back through it).
//
// Members keep the order they are added in; a name is added once. Numbers are
// integers (64 bits) or doubles. Any thread; no shared state.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::api {

class WEXO_API WexoJsonTree {
public:
    enum class Type { Bool, Null, Object, Array, Number, String };

    static JsonObj makeObject();
    static JsonObj makeArray();
    static JsonObj makeString(std::string_view text);
    static JsonObj makeInt(int64_t value);
    static JsonObj makeDouble(double value);
    static JsonObj makeBool(bool value);
    static JsonObj makeNull();
    // Moves item into an object under name; false (item freed) when the
    // container is not an object, or the name is empty, not UTF-8, holds a
    // NUL or is there already (the tree's objects cannot hold those).
    static bool addMember(ZJSON *object, std::string_view name, JsonObj item);
    // Appends item to an array; false (item freed) when it is not one.
    static bool addElement(ZJSON *array, JsonObj item);

    static Type type(const ZJSON *node);
    // Members of an object, elements of an array; 0 for the other types.
    static uint32_t size(const ZJSON *node);
    // The index-th member or element (in order), null past the end.
    static const ZJSON *child(const ZJSON *node, uint32_t index);
    // A member's name ("" for an element).
    static std::string_view name(const ZJSON *node);
    static bool boolValue(const ZJSON *node);
    static bool isInt(const ZJSON *node);
    static int64_t intValue(const ZJSON *node);
    static double doubleValue(const ZJSON *node);
    static std::string_view stringValue(const ZJSON *node);
};

} // namespace wexo::api
