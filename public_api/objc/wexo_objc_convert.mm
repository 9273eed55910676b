#include "public_api/objc/wexo_objc_convert.h"

#import "public_api/objc/WexoResult.h"

#include "public_api/wexo_json_tree.h"

#include <cmath>
#include <cstring>

// Keys in an array beside a dictionary of the values: insertion order for
// enumeration, hashing for look-up.
@implementation WexoOrderedDictionary

- (instancetype)initWithCapacity:(NSUInteger)capacity
{
    if ((self = [super init])) {
        values_ = [[NSMutableDictionary alloc] initWithCapacity:capacity];
        keys_ = [[NSMutableArray alloc] initWithCapacity:capacity];
    }
    return self;
}

- (instancetype)init
{
    return [self initWithCapacity:0];
}

- (instancetype)initWithObjects:(const id[])objects forKeys:(const id<NSCopying>[])keys count:(NSUInteger)count
{
    if ((self = [self initWithCapacity:count])) {
        for (NSUInteger i = 0; i < count; ++i)
            [self setObject:objects[i] forKey:keys[i]];
    }
    return self;
}

- (void)dealloc
{
    [values_ release];
    [keys_ release];
    [super dealloc];
}

- (NSUInteger)count
{
    return [keys_ count];
}

- (id)objectForKey:(id)key
{
    return [values_ objectForKey:key];
}

- (NSEnumerator *)keyEnumerator
{
    return [keys_ objectEnumerator];
}

- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState *)state
                                  objects:(__unsafe_unretained id[])stackbuf
                                    count:(NSUInteger)len
{
    return [keys_ countByEnumeratingWithState:state objects:stackbuf count:len];
}

- (void)setObject:(id)object forKey:(id)key
{
    if (object == nil || key == nil)
        [NSException raise:NSInvalidArgumentException format:@"nil key or value"];
    id<NSCopying> copied = [(id<NSCopying>)key copyWithZone:NULL];
    if ([values_ objectForKey:copied] == nil)
        [keys_ addObject:copied];
    [values_ setObject:object forKey:copied];
    [(id)copied release];
}

- (void)removeObjectForKey:(id)key
{
    if ([values_ objectForKey:key] == nil)
        return;
    [values_ removeObjectForKey:key];
    [keys_ removeObject:key];
}

@end

namespace wexo::objc {

namespace {

// This runtime looks a class up by name at every message sent to it: the
// classes of the conversions, looked up once.
Class stringClass()
{
    static Class c = [NSString class];
    return c;
}

} // namespace

using api::JsonObj;
using api::WexoJsonTree;

NSString *string(const std::string &text)
{
    return [[[stringClass() alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding]
        autorelease];
}

NSString *string(const std::optional<std::string> &text)
{
    return text ? string(*text) : nil;
}

NSString *string(const char *text)
{
    return text ? string(std::string(text)) : nil;
}

std::string utf8(NSString *text)
{
    if (text == nil)
        return {};
    // Through an NSData: GNUstep's getCString:maxLength:encoding: writes wrong
    // UTF-8 for some texts it keeps in 8 bits ("memo \u00e9" became "memo \0\xa9").
    NSData *bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
    return bytes ? std::string(static_cast<const char *>([bytes bytes]), [bytes length]) : std::string();
}

std::optional<std::string> text(NSString *value)
{
    if (value == nil)
        return std::nullopt;
    return utf8(value);
}

const char *cText(NSString *value)
{
    return value ? [value UTF8String] : nullptr;
}

std::string formatted(NSString *format, va_list ap)
{
    if (format == nil)
        return "(null)";
    NSString *message = [[NSString alloc] initWithFormat:format arguments:ap];
    std::string out = utf8(message);
    [message release];
    return out;
}

NSData *data(const void *bytes, size_t size)
{
    return [NSData dataWithBytes:bytes length:size];
}

NSData *data(const std::string &bytes)
{
    return data(bytes.data(), bytes.size());
}

std::string bytes(NSData *value)
{
    if (value == nil)
        return {};
    return std::string(static_cast<const char *>([value bytes]), [value length]);
}

namespace {

constexpr unsigned kMaxDepth = api::WexoJson::kMaxDepth;

bool isBool(NSNumber *n)
{
    static Class boolClass = [[NSNumber numberWithBool:YES] class];
    return [n isKindOfClass:boolClass];
}

JsonObj numberTree(NSNumber *n)
{
    if (isBool(n))
        return WexoJsonTree::makeBool([n boolValue]);
    const char type = [n objCType][0];
    switch (type) {
    case 'f':
    case 'd': {
        const double d = [n doubleValue];
        return std::isfinite(d) ? WexoJsonTree::makeDouble(d) : nullptr;
    }
    case 'Q':
    case 'L':
    case 'I': {
        const unsigned long long u = [n unsignedLongLongValue];
        if (u > uint64_t(INT64_MAX))
            return WexoJsonTree::makeDouble(double(u));
        return WexoJsonTree::makeInt(int64_t(u));
    }
    default: return WexoJsonTree::makeInt([n longLongValue]);
    }
}

JsonObj tree(id value, unsigned depth)
{
    if (value == nil || depth > kMaxDepth)
        return nullptr;
    if ([value isKindOfClass:[NSString class]]) {
        NSData *bytes = [(NSString *)value dataUsingEncoding:NSUTF8StringEncoding];
        if (bytes == nil)
            return nullptr;
        return WexoJsonTree::makeString(
            std::string_view(static_cast<const char *>([bytes bytes]), [bytes length]));
    }
    if ([value isKindOfClass:[NSNumber class]])
        return numberTree(value);
    if ([value isKindOfClass:[NSNull class]])
        return WexoJsonTree::makeNull();
    if ([value isKindOfClass:[NSArray class]]) {
        JsonObj array = WexoJsonTree::makeArray();
        for (id element in (NSArray *)value) {
            JsonObj item = tree(element, depth + 1);
            if (!item || !WexoJsonTree::addElement(array.get(), std::move(item)))
                return nullptr;
        }
        return array;
    }
    if ([value isKindOfClass:[NSDictionary class]]) {
        NSDictionary *dict = value;
        JsonObj object = WexoJsonTree::makeObject();
        for (id key in dict) {
            if (![key isKindOfClass:[NSString class]])
                return nullptr;
            JsonObj item = tree([dict objectForKey:key], depth + 1);
            if (!item || !WexoJsonTree::addMember(object.get(), utf8(key), std::move(item)))
                return nullptr;
        }
        return object;
    }
    return nullptr;
}

id objectOf(const ZJSON *node, unsigned depth)
{
    if (node == nullptr || depth > kMaxDepth)
        return nil;
    switch (WexoJsonTree::type(node)) {
    case WexoJsonTree::Type::Bool: return [NSNumber numberWithBool:WexoJsonTree::boolValue(node)];
    case WexoJsonTree::Type::Null: return [NSNull null];
    case WexoJsonTree::Type::Number:
        if (WexoJsonTree::isInt(node))
            return [NSNumber numberWithLongLong:WexoJsonTree::intValue(node)];
        return [NSNumber numberWithDouble:WexoJsonTree::doubleValue(node)];
    case WexoJsonTree::Type::String: {
        const std::string_view s = WexoJsonTree::stringValue(node);
        return string(std::string(s));
    }
    case WexoJsonTree::Type::Array: {
        const uint32_t n = WexoJsonTree::size(node);
        NSMutableArray *array = [NSMutableArray arrayWithCapacity:n];
        for (uint32_t i = 0; i < n; ++i) {
            id element = objectOf(WexoJsonTree::child(node, i), depth + 1);
            if (element == nil)
                return nil;
            [array addObject:element];
        }
        return array;
    }
    case WexoJsonTree::Type::Object: {
        const uint32_t n = WexoJsonTree::size(node);
        WexoOrderedDictionary *dict = [[[WexoOrderedDictionary alloc] initWithCapacity:n] autorelease];
        for (uint32_t i = 0; i < n; ++i) {
            const ZJSON *member = WexoJsonTree::child(node, i);
            NSString *key = string(std::string(WexoJsonTree::name(member)));
            id element = objectOf(member, depth + 1);
            if (key == nil || element == nil)
                return nil;
            [dict setObject:element forKey:key];
        }
        return dict;
    }
    }
    return nil;
}

} // namespace

api::JsonObj json(id value)
{
    return tree(value, 0);
}

id object(const ZJSON *tree)
{
    return tree ? objectOf(tree, 0) : nil;
}

id objectOfJsonText(const std::string &text)
{
    api::JsonObj tree = api::WexoJson::jsonToObj(text);
    return object(tree.get());
}

NSString *jsonTextOfObject(id value)
{
    api::JsonObj tree = json(value);
    return string(api::WexoJson::objToJson(tree.get()));
}

std::vector<std::pair<std::string, std::string>> pairs(NSDictionary *dictionary)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (id key in dictionary) {
        id value = [dictionary objectForKey:key];
        NSString *k = [key isKindOfClass:[NSString class]] ? key : [key description];
        NSString *v = [value isKindOfClass:[NSString class]] ? value : [value description];
        out.emplace_back(utf8(k), utf8(v));
    }
    return out;
}

WexoOrderedDictionary *dictionary(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    WexoOrderedDictionary *dict = [[[WexoOrderedDictionary alloc] initWithCapacity:pairs.size()] autorelease];
    for (const auto &[k, v] : pairs) {
        NSString *key = string(k);
        NSString *value = string(v);
        if (key != nil && value != nil)
            [dict setObject:value forKey:key];
    }
    return dict;
}

api::WexoResult coreResult(WexoResult *r)
{
    api::WexoResult out;
    if (r == nil)
        return out;
    out.succ = r.succ;
    out.longValue = r.longValue;
    out.strValue = text(r.strValue);
    out.error = r.error;
    out.cookie = r.cookie;
    return out;
}

} // namespace wexo::objc
