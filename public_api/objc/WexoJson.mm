#import "public_api/objc/WexoJson.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_json.h"

#include <cstring>

WEXO_OBJC_CORE_TABLE_DEFINE(Json)

namespace objc = wexo::objc;

@implementation WexoJson

+ (id)jsonToObj:(NSString *)json
{
    if (json == nil)
        return nil;
    const std::string text = objc::utf8(json);
    wexo::api::JsonObj tree = wexoObjcCoreJson().jsonToObj(text);
    return objc::object(tree.get());
}

+ (id)jsonCharToObj:(const char *)json
{
    if (json == nullptr)
        return nil;
    wexo::api::JsonObj tree = wexoObjcCoreJson().jsonToObj(std::string_view(json, strlen(json)));
    return objc::object(tree.get());
}

+ (NSString *)objToJson:(id)obj
{
    wexo::api::JsonObj tree = objc::json(obj);
    if (!tree)
        return @"";
    return objc::string(wexoObjcCoreJson().objToJson(tree.get()));
}

@end
