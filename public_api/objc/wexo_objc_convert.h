// Conversions between the Objective-C values of the classes and the C++
// values of libwexo.so: NSString and UTF-8, NSData and bytes, NSNumber,
// NSDictionary / NSArray and the core's JSON trees (members in order), blocks
// and std::function. The classes only convert: JSON texts are read and
// written by the core (WexoJson), requests sent by it.
//
// Manual reference counting: every object returned here is autoreleased,
// except the blocks of wexoObjcBlock, which the caller releases with
// Block_release. Blocks are copied and released with Block_copy and
// Block_release only (a message to a block crashes with this runtime).
//
// Dictionaries made from JSON are WexoOrderedDictionary objects, which
// enumerate their keys in insertion order, so that a tree read and written
// back keeps its order; other dictionaries convert in their own order.
#pragma once

#import <Foundation/Foundation.h>

#include "public_api/wexo_json.h"
#include "public_api/wexo_result.h"

#include <Block.h>

#include <cstdint>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

@class WexoResult;

// A mutable dictionary that keeps its keys in the order they were first set.
@interface WexoOrderedDictionary : NSMutableDictionary {
    NSMutableDictionary *values_;
    NSMutableArray *keys_;
}
@end

namespace wexo::objc {

// ---- texts ----
// nil for nil (a nil C text, an unset optional); bytes that are not UTF-8 give nil.
NSString *string(const std::string &text);
NSString *string(const std::optional<std::string> &text);
NSString *string(const char *text);
// "" for nil.
std::string utf8(NSString *text);
// nil for nil.
std::optional<std::string> text(NSString *text);
// A C text that lives as long as the innermost autorelease pool; NULL for nil.
const char *cText(NSString *text);

// The message of a format and its arguments ("(null)" for a nil format).
std::string formatted(NSString *format, va_list ap) NS_FORMAT_FUNCTION(1, 0);

// ---- bytes ----
NSData *data(const void *bytes, size_t size);
NSData *data(const std::string &bytes);
std::string bytes(NSData *data); // empty for nil

// ---- JSON ----
// The tree of an NSDictionary, NSArray, NSString, NSNumber or NSNull (and
// what they hold); nil for nil and for anything else (another class, a
// dictionary key that is not a string, a number that is not finite).
api::JsonObj json(id value);
// The objects of a tree: WexoOrderedDictionary / NSMutableArray (mutable,
// in order), NSString, NSNumber (integer, double or BOOL), NSNull; nil for null.
id object(const ZJSON *tree);
// Through the core's JSON text: nil for text that is not JSON, "" for an
// object that is not a JSON object.
id objectOfJsonText(const std::string &text);
NSString *jsonTextOfObject(id value);

// ---- pairs (parameters and header fields) ----
// A dictionary's keys and values as texts in the dictionary's order (values
// that are not texts as their description); empty for nil.
std::vector<std::pair<std::string, std::string>> pairs(NSDictionary *dictionary);
WexoOrderedDictionary *dictionary(const std::vector<std::pair<std::string, std::string>> &pairs);

// ---- results ----
WexoResult *result(const api::WexoResult &result);
api::WexoResult coreResult(WexoResult *result);

// ---- blocks ----
// Holds a copy of a block and releases it with the last owner.
template <class Block>
class BlockRef {
public:
    BlockRef() = default;
    explicit BlockRef(Block block) : held_(block ? std::shared_ptr<const void>((const void *)Block_copy(block), release) : nullptr) {}
    explicit operator bool() const { return held_ != nullptr; }
    Block get() const { return (Block)held_.get(); }

private:
    static void release(const void *block) { Block_release(block); }
    std::shared_ptr<const void> held_;
};

// A std::function that calls a copy of the block (empty for a nil block).
template <class R, class... A>
std::function<R(A...)> function(R (^block)(A...))
{
    if (!block)
        return {};
    BlockRef<R (^)(A...)> ref(block);
    return [ref](A... args) -> R { return ref.get()(std::forward<A>(args)...); };
}

// A heap block that calls the function; the caller releases it with Block_release.
template <class R, class... A>
R (^block(std::function<R(A...)> fn))(A...)
{
    auto held = std::make_shared<std::function<R(A...)>>(std::move(fn));
    R (^local)(A...) = ^R(A... args) {
        return (*held)(args...);
    };
    return Block_copy(local);
}

// The life of an Objective-C object as its C++ functions see it: a member
// (ivar) of the owner whose destructor, run by the owner's dealloc, ends it.
// A callback made through guard() does nothing once the owner is gone.
class Life {
public:
    Life() : alive_(std::make_shared<std::atomic<bool>>(true)) {}
    ~Life() { alive_->store(false); }
    Life(const Life &) = delete;
    Life &operator=(const Life &) = delete;

    bool alive() const { return alive_->load(); }
    template <class R, class... A>
    std::function<void(A...)> guard(R (^block)(A...)) const
    {
        if (!block)
            return {};
        BlockRef<R (^)(A...)> ref(block);
        std::shared_ptr<std::atomic<bool>> alive = alive_;
        return [ref, alive](A... args) {
            if (alive->load())
                ref.get()(std::forward<A>(args)...);
        };
    }
    std::shared_ptr<std::atomic<bool>> token() const { return alive_; }

private:
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace wexo::objc
