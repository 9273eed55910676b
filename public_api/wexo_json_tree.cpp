#include "public_api/wexo_json_tree.h"

#include "public_api/wexo_text.h"
#include "util/zjson.h"

#include <cmath>
#include <cstring>

namespace wexo::api {

namespace {

std::string_view view(const ZJSON_STR &s)
{
    return s.pcData ? std::string_view(s.pcData, s.iLen) : std::string_view();
}

bool usableName(std::string_view name)
{
    return !name.empty() && name.find('\0') == std::string_view::npos && validUtf8(name.data(), name.size());
}

} // namespace

JsonObj WexoJsonTree::makeObject()
{
    return JsonObj(Zjson_CreateObject());
}

JsonObj WexoJsonTree::makeArray()
{
    return JsonObj(Zjson_CreateArray());
}

JsonObj WexoJsonTree::makeString(std::string_view text)
{
    return JsonObj(Zjson_CreateStringX(text.data(), uint32_t(text.size())));
}

JsonObj WexoJsonTree::makeInt(int64_t value)
{
    return JsonObj(Zjson_CreateNumberX(value));
}

JsonObj WexoJsonTree::makeDouble(double value)
{
    return JsonObj(Zjson_CreateNumber(0, value));
}

JsonObj WexoJsonTree::makeBool(bool value)
{
    return JsonObj(Zjson_CreateBool(value ? 1 : 0));
}

JsonObj WexoJsonTree::makeNull()
{
    // Zjson has no creator of its own for null: a bool node holds no more
    // than a null one, so it is retyped.
    ZJSON *node = Zjson_CreateBool(0);
    if (node)
        node->ucType = ZJSON_NULL;
    return JsonObj(node);
}

bool WexoJsonTree::addMember(ZJSON *object, std::string_view name, JsonObj item)
{
    if (!object || !item || object->ucType != ZJSON_OBJECT || !usableName(name))
        return false;
    const std::string key(name);
    if (Zjson_ObjectAdd(object, key.c_str(), item.get()) != 0)
        return false;
    item.release();
    return true;
}

bool WexoJsonTree::addElement(ZJSON *array, JsonObj item)
{
    if (!array || !item || array->ucType != ZJSON_ARRAY)
        return false;
    if (Zjson_ArrayAdd(array, UINT32_MAX, item.get()) != 0)
        return false;
    item.release();
    return true;
}

WexoJsonTree::Type WexoJsonTree::type(const ZJSON *node)
{
    switch (node ? node->ucType : ZJSON_NULL) {
    case ZJSON_BOOL: return Type::Bool;
    case ZJSON_OBJECT: return Type::Object;
    case ZJSON_ARRAY: return Type::Array;
    case ZJSON_NUMBER: return Type::Number;
    case ZJSON_STRING: return Type::String;
    default: return Type::Null;
    }
}

uint32_t WexoJsonTree::size(const ZJSON *node)
{
    if (!node || (node->ucType != ZJSON_OBJECT && node->ucType != ZJSON_ARRAY))
        return 0;
    return node->u.stChilds.iCount;
}

const ZJSON *WexoJsonTree::child(const ZJSON *node, uint32_t index)
{
    if (index >= size(node))
        return nullptr;
    const ZJSON_LINK *k = ZJSON_LIST_FIRST(&node->u.stChilds);
    for (; k != nullptr && index > 0; --index)
        k = k->pstNext;
    return k ? k->pstOwner : nullptr;
}

std::string_view WexoJsonTree::name(const ZJSON *node)
{
    return node ? view(node->stName) : std::string_view();
}

bool WexoJsonTree::boolValue(const ZJSON *node)
{
    return node && node->ucType == ZJSON_BOOL && node->u.bBool != 0;
}

bool WexoJsonTree::isInt(const ZJSON *node)
{
    return node && node->ucType == ZJSON_NUMBER && node->u.stNum.bInt;
}

int64_t WexoJsonTree::intValue(const ZJSON *node)
{
    if (!node || node->ucType != ZJSON_NUMBER)
        return 0;
    return node->u.stNum.bInt ? node->u.stNum.u.llVal : int64_t(node->u.stNum.u.dVal);
}

double WexoJsonTree::doubleValue(const ZJSON *node)
{
    if (!node || node->ucType != ZJSON_NUMBER)
        return 0;
    return node->u.stNum.bInt ? double(node->u.stNum.u.llVal) : node->u.stNum.u.dVal;
}

std::string_view WexoJsonTree::stringValue(const ZJSON *node)
{
    return node && node->ucType == ZJSON_STRING ? view(node->u.stStr) : std::string_view();
}

} // namespace wexo::api
