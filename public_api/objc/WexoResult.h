// WexoResult: the answer of the bridges: whether the operation succeeded and
// what it gave (an id or count, a text, an error code, the cookie of an
// answer that comes later as a notification). A plain value; any thread.
#pragma once

#import <Foundation/Foundation.h>

// Instance variables sit in the interface: the GCC runtime lays them out at
// compile time (no synthesised storage).
@interface WexoResult : NSObject {
    BOOL succ_;
    NSInteger longValue_;
    NSString *strValue_;
    int error_;
    int cookie_;
}

@property (nonatomic) BOOL succ;
@property (nonatomic) NSInteger longValue;
@property (nonatomic, copy) NSString *strValue;
@property (nonatomic) int error;
@property (nonatomic) int cookie;

// Every initialiser sets succ; the fields it does not name stay 0 or nil.
- (instancetype)init:(BOOL)succ;
- (instancetype)init:(BOOL)succ longValue:(NSInteger)longValue;
- (instancetype)init:(BOOL)succ strValue:(NSString *)strValue;
- (instancetype)init:(BOOL)succ longValue:(NSInteger)longValue strValue:(NSString *)strValue;
- (instancetype)init:(BOOL)succ cookie:(int)cookie longValue:(NSInteger)longValue;
- (instancetype)init:(BOOL)succ cookie:(int)cookie error:(int)error;

@end
