// MorvDOH: server addresses by DNS over HTTPS, kept per host name as a
// server-address list in the client's endpoint notation ("http:<ip>:8080
// -ri -1;" per address, then "tls:<ip>:10900 -ri -2;" per address). One
// lookup in flight at a time; a name looked up is not looked up again. The
// core does the lookups and keeps the lists. Any thread.
#pragma once

#import <Foundation/Foundation.h>

@interface MorvDOH : NSObject

+ (MorvDOH *)shared;

// Starts a lookup unless the name is nil or blank, in flight or known.
- (void)request:(NSString *)name;
// The stored list for the name, else the two entries of its host itself.
- (NSString *)getDohServerAddress:(NSString *)name;

// The list of an answer "["a","b"]"; nil when it holds no address.
+ (NSString *)parseResponseBody:(NSString *)body;
// The first dotted name of the text (after "//" when there is one), "" for none.
+ (NSString *)getHost:(NSString *)text;
// The text without its first and last characters.
+ (NSString *)getBody:(NSString *)text;
+ (NSString *)buildAddress:(NSString *)address;
+ (NSString *)buildHttp:(NSString *)address andIndex:(int)index;
+ (NSString *)buildTls:(NSString *)address andIndex:(int)index;

// The host name of the lookup in flight, nil when none.
- (NSString *)dohAddress;
// Host name (as asked) -> list, a copy of the core's.
- (NSMutableDictionary *)dohIPAddress;

@end
