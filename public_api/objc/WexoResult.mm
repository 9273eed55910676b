#import "public_api/objc/WexoResult.h"

#include "public_api/objc/wexo_objc_convert.h"

@implementation WexoResult

@synthesize succ = succ_;
@synthesize longValue = longValue_;
@synthesize strValue = strValue_;
@synthesize error = error_;
@synthesize cookie = cookie_;

- (instancetype)init:(BOOL)succ
{
    if ((self = [super init]))
        succ_ = succ;
    return self;
}

- (instancetype)init:(BOOL)succ longValue:(NSInteger)longValue
{
    if ((self = [self init:succ]))
        longValue_ = longValue;
    return self;
}

- (instancetype)init:(BOOL)succ strValue:(NSString *)strValue
{
    if ((self = [self init:succ]))
        strValue_ = [strValue copy];
    return self;
}

- (instancetype)init:(BOOL)succ longValue:(NSInteger)longValue strValue:(NSString *)strValue
{
    if ((self = [self init:succ strValue:strValue]))
        longValue_ = longValue;
    return self;
}

- (instancetype)init:(BOOL)succ cookie:(int)cookie longValue:(NSInteger)longValue
{
    if ((self = [self init:succ longValue:longValue]))
        cookie_ = cookie;
    return self;
}

- (instancetype)init:(BOOL)succ cookie:(int)cookie error:(int)error
{
    if ((self = [self init:succ])) {
        cookie_ = cookie;
        error_ = error;
    }
    return self;
}

- (void)dealloc
{
    if (strValue_)
        [strValue_ release];
    [super dealloc];
}

// The converted answers of the core, one per call: the fields go straight into
// the ivars of a fresh object (no +alloc, -init or -[super init] messages;
// NSObject's init does nothing and NSAllocateObject zeroes the object).
static WexoResult *newResult(const wexo::api::WexoResult &r)
{
    static Class cls = [WexoResult class];
    WexoResult *out = (WexoResult *)NSAllocateObject(cls, 0, NSDefaultMallocZone());
    out->succ_ = r.succ;
    out->longValue_ = NSInteger(r.longValue);
    if (r.strValue) {
        static Class text = [NSString class];
        out->strValue_ = [[text alloc] initWithBytes:r.strValue->data()
                                              length:r.strValue->size()
                                            encoding:NSUTF8StringEncoding];
    }
    out->error_ = r.error;
    out->cookie_ = r.cookie;
    // What -autorelease does, without its message.
    static Class pools = [NSAutoreleasePool class];
    static auto add = (void (*)(Class, SEL, id))[pools methodForSelector:@selector(addObject:)];
    add(pools, @selector(addObject:), out);
    return out;
}

@end

WexoResult *wexo::objc::result(const api::WexoResult &r)
{
    return newResult(r);
}
