#import "public_api/objc/WexoResult.h"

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

// Every field at once: the converted answers of the core take this one.
- (instancetype)initWithSucc:(BOOL)succ
                   longValue:(NSInteger)longValue
                    strValue:(NSString *)strValue
                       error:(int)error
                      cookie:(int)cookie
{
    if ((self = [super init])) {
        succ_ = succ;
        longValue_ = longValue;
        strValue_ = [strValue copy];
        error_ = error;
        cookie_ = cookie;
    }
    return self;
}

- (void)dealloc
{
    [strValue_ release];
    [super dealloc];
}

@end
