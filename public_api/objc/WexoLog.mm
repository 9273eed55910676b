#import "public_api/objc/WexoLog.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_log.h"

WEXO_OBJC_CORE_TABLE_DEFINE(Log)

namespace objc = wexo::objc;

@implementation WexoLogParam

@synthesize type = type_;
@synthesize log = log_;

- (void)dealloc
{
    [log_ release];
    [super dealloc];
}

@end


// The variable arguments are read here; the line goes to the entry of its level.
#define WEXO_OBJC_LOG_LINE(entry)                                                                  \
    va_list ap;                                                                                    \
    va_start(ap, format);                                                                          \
    wexoObjcCoreLog().entry(objc::cText(tag), objc::formatted(format, ap)); \
    va_end(ap)

@implementation WexoLog

+ (void)info:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_LOG_LINE(info);
}

+ (void)error:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_LOG_LINE(error);
}

+ (void)debug:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_LOG_LINE(debug);
}

+ (void)setLogVersion:(NSString *)version
{
    wexoObjcCoreLog().setLogVersion(objc::text(version));
}

+ (NSInteger)uploadLog:(NSString *)memo
{
    return NSInteger(wexoObjcCoreLog().uploadLog(objc::utf8(memo)));
}

+ (NSDate *)timeValueTODate:(NSInteger)ms
{
    const auto when = wexoObjcCoreLog().timeValueTODate(int64_t(ms));
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    return [NSDate dateWithTimeIntervalSince1970:double(us) / 1e6];
}

@end
