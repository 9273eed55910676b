#import "public_api/objc/WexoUtils.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_utils.h"

#include <cmath>

WEXO_OBJC_CORE_TABLE_DEFINE(Utils)

namespace objc = wexo::objc;

namespace {

const WexoObjcCoreUtils &core()
{
    return wexoObjcCoreUtils();
}

// An NSDate's time to the microsecond (the patterns print milliseconds at most).
std::chrono::system_clock::time_point timeOf(NSDate *date)
{
    const double us = std::floor([date timeIntervalSince1970] * 1e6 + 0.5);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(int64_t(us))));
}

} // namespace

@implementation WexoUtils

+ (NSString *)getSdkInfoDir
{
    return objc::string(core().getSdkInfoDir());
}

+ (NSString *)getAppVer
{
    return objc::string(core().getAppVer());
}

+ (BOOL)createDirIfNeed:(NSString *)path
{
    return path != nil && core().createDirIfNeed(objc::utf8(path));
}

+ (BOOL)ignoreBackup:(NSString *)path
{
    return path != nil && core().ignoreBackup(objc::utf8(path));
}

+ (NSString *)getPreferredLanguage
{
    return objc::string(core().getPreferredLanguage());
}

+ (BOOL)isFileExist:(NSString *)path
{
    return core().isFileExist(objc::text(path));
}

+ (NSInteger)getFileSize:(NSString *)path
{
    return path == nil ? 0 : NSInteger(core().getFileSize(objc::utf8(path)));
}

+ (NSString *)genFilePath:(NSString *)folder suffix:(NSString *)suffix
{
    if (folder == nil)
        return nil;
    return objc::string(core().genFilePath(objc::utf8(folder), objc::utf8(suffix)));
}

+ (NSString *)formatDate:(NSDate *)date pattern:(NSString *)pattern locale:(NSString *)locale
{
    if (date == nil || pattern == nil)
        return nil;
    return objc::string(core().formatDate(timeOf(date), objc::utf8(pattern), objc::text(locale)));
}

+ (NSString *)base64EncodeString:(NSString *)text
{
    return text == nil ? nil : objc::string(core().base64EncodeString(objc::utf8(text)));
}

+ (NSString *)base64DecodeString:(NSString *)text
{
    return text == nil ? nil : objc::string(core().base64DecodeString(objc::utf8(text)));
}

+ (BOOL)isSpeaker
{
    return core().isSpeaker();
}

+ (BOOL)isAudioReceiver:(NSString *)portType
{
    return core().isAudioReceiver(objc::utf8(portType));
}

+ (BOOL)setSpeaker:(BOOL)on
{
    return core().setSpeaker(on);
}

+ (NSString *)getAudioOutputType
{
    return objc::string(core().getAudioOutputType());
}

+ (int)orientationToAngle:(NSInteger)orientation
{
    return core().orientationToAngle(int64_t(orientation));
}

+ (BOOL)isAnyHeadsetPortType
{
    return core().isAnyHeadsetPortType();
}

@end
