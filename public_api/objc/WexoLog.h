// WexoLog: the logging entry of every Objective-C class and the log upload.
// A line "WexoLog<Level>-<log version>:<tag> <message>" goes into the
// client's log under the module name "WexoSDK" once the engine is up, and is
// dropped before. Any thread.
#pragma once

#import <Foundation/Foundation.h>

// One log line as the engine bridge takes it.
@interface WexoLogParam : NSObject {
    NSInteger type_;
    NSString *log_;
}
@property (nonatomic) NSInteger type; // 0 info, 1 error, 2 debug
@property (nonatomic, copy) NSString *log;
@end

@interface WexoLog : NSObject

+ (void)info:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
+ (void)error:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
+ (void)debug:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
// The version text every line carries (nil: "(null)").
+ (void)setLogVersion:(NSString *)version;
// 0 when the log was handed to the upload, else 7.
+ (NSInteger)uploadLog:(NSString *)memo;
// The date `ms` milliseconds after 1970-01-01 00:00 UTC, cut to whole seconds.
+ (NSDate *)timeValueTODate:(NSInteger)ms;

@end
