// The veneer objects' hold on their C++ objects: each keeps one opaque ivar
// (_core), a heap copy of the C++ object's shared_ptr, so the public headers
// stay plain Objective-C. Also a map from C++ object to its one live Objective-C object, so a C++ object
// handed out twice comes back as the same Objective-C object.
//
// Objective-C++ only; not installed.
#pragma once

#import <Foundation/Foundation.h>

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/wexo_params.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace wexo::objc {

template <typename T> void *newCore(std::shared_ptr<T> p)
{
    return new std::shared_ptr<T>(std::move(p));
}
template <typename T> std::shared_ptr<T> &coreOf(void *core)
{
    return *static_cast<std::shared_ptr<T> *>(core);
}
template <typename T> void deleteCore(void *core)
{
    delete static_cast<std::shared_ptr<T> *>(core);
}

// One live Objective-C object per C++ object: lookup answers it retained and
// autoreleased (nil when none). The object forgets itself in its last
// release, under the map's lock (WEXO_OBJC_RELEASE), so a lookup on another
// thread never retains an object on its way to dealloc.
class Wrappers {
public:
    id find(const void *key)
    {
        std::lock_guard<std::recursive_mutex> g(mu_);
        auto it = map_.find(key);
        return it == map_.end() ? nil : [[it->second retain] autorelease];
    }
    void add(const void *key, id object)
    {
        std::lock_guard<std::recursive_mutex> g(mu_);
        map_[key] = object;
    }
    void remove(const void *key, id object)
    {
        std::lock_guard<std::recursive_mutex> g(mu_);
        auto it = map_.find(key);
        if (it != map_.end() && it->second == object)
            map_.erase(it);
    }

    std::recursive_mutex &mutex() { return mu_; }

private:
    std::recursive_mutex mu_;
    std::unordered_map<const void *, id> map_;
};

} // namespace wexo::objc

// The C++ object of an Objective-C object that may be nil (nil: null).
template <typename T> auto wexoCore(T *object)
{
    using Core = std::remove_cvref_t<decltype([object core])>;
    return object ? Core([object core]) : Core();
}

// Accessors of a property kept in a field of the C++ object (CORE(_core) gives it).
#define WEXO_OBJC_VALUE(T, getter, setter, field)                                                                   \
    -(T)getter { return (T)CORE(_core).field; }                                                                     \
    -(void)setter:(T)value { CORE(_core).field = value; }
#define WEXO_OBJC_TEXT(getter, setter, field)                                                                       \
    -(NSString *)getter { return wexo::objc::string(CORE(_core).field); }                                           \
    -(void)setter:(NSString *)value { CORE(_core).field = wexo::objc::text(value); }
#define WEXO_OBJC_STRING(getter, setter, field)                                                                     \
    -(NSString *)getter { return wexo::objc::string(CORE(_core).field); }                                           \
    -(void)setter:(NSString *)value { CORE(_core).field = wexo::objc::utf8(value); }

// The release of an object kept in a Wrappers map (key: its C++ object).
#define WEXO_OBJC_RELEASE(map, key)                                                                                 \
    -(oneway void)release                                                                                           \
    {                                                                                                               \
        std::lock_guard<std::recursive_mutex> held(wexo::objc::map.mutex());                                        \
        if (_core && [self retainCount] == 1)                                                                       \
            wexo::objc::map.remove(key, self);                                                                      \
        [super release];                                                                                            \
    }

// init with a C++ object (nil for null; the live object when the C++ object has one), wrap,
// core, release and dealloc (which sends releaseExtras) of a class with one Objective-C
// object per C++ object.
#define WEXO_OBJC_WRAPPED(Cls, CppT, map)                                                                           \
    -(instancetype)initWithCore : (std::shared_ptr<CppT>)core                                                        \
    {                                                                                                               \
        if (!core) {                                                                                                \
            [self release];                                                                                         \
            return nil;                                                                                             \
        }                                                                                                           \
        std::lock_guard<std::recursive_mutex> held(wexo::objc::map.mutex());                                        \
        if (id live = wexo::objc::map.find(core.get())) {                                                           \
            [self release];                                                                                         \
            return [live retain];                                                                                   \
        }                                                                                                           \
        if ((self = [super init])) {                                                                                \
            _core = wexo::objc::newCore(std::move(core));                                                           \
            wexo::objc::map.add([self core].get(), self);                                                           \
        }                                                                                                           \
        return self;                                                                                                \
    }                                                                                                               \
    +(Cls *)wrap : (const std::shared_ptr<CppT> &)core                                                              \
    {                                                                                                               \
        return core ? [[[Cls alloc] initWithCore:core] autorelease] : nil;                                          \
    }                                                                                                               \
    -(const std::shared_ptr<CppT> &)core { return wexo::objc::coreOf<CppT>(_core); }                               \
    WEXO_OBJC_RELEASE(map, [self core].get())                                                                       \
    -(void)dealloc                                                                                                  \
    {                                                                                                               \
        if (_core) {                                                                                                \
            wexo::objc::map.remove([self core].get(), self);                                                        \
            wexo::objc::deleteCore<CppT>(_core);                                                                    \
        }                                                                                                           \
        [self releaseExtras];                                                                                       \
        [super dealloc];                                                                                            \
    }

// A value class's init, dealloc and core (CORE names the field access).
#define WEXO_OBJC_VALUE_IMPL(CppT)                                                                                  \
    -(instancetype)init { return [self initWithCore:std::make_shared<CppT>()]; }                                    \
    -(instancetype)initWithCore : (std::shared_ptr<CppT>)core                                                        \
    {                                                                                                               \
        if ((self = [super init]))                                                                                  \
            _core = wexo::objc::newCore(core ? std::move(core) : std::make_shared<CppT>());                        \
        return self;                                                                                                \
    }                                                                                                               \
    -(void)dealloc                                                                                                  \
    {                                                                                                               \
        wexo::objc::deleteCore<CppT>(_core);                                                                        \
        [super dealloc];                                                                                            \
    }                                                                                                               \
    -(std::shared_ptr<CppT> &)core { return wexo::objc::coreOf<CppT>(_core); }
