// WexoUtils: folders, files, dates, base64 and the audio route, as the core
// gives them (the SDK's data folder stands for the app's Documents folder).
// Any thread.
#pragma once

#import <Foundation/Foundation.h>

@interface WexoUtils : NSObject

// <Documents>/KorvaneCloud, made when missing.
+ (NSString *)getSdkInfoDir;
+ (NSString *)getAppVer;
// YES when the path exists, else whether it could be made (with the folders above it).
+ (BOOL)createDirIfNeed:(NSString *)path;
+ (BOOL)ignoreBackup:(NSString *)path;
+ (NSString *)getPreferredLanguage;
// NO for nil; else whether a file or folder is there.
+ (BOOL)isFileExist:(NSString *)path;
// Size in bytes; 0 when there is no such file.
+ (NSInteger)getFileSize:(NSString *)path;
// "<folder>/<new UUID>.<suffix>" once the folder exists, else nil.
+ (NSString *)genFilePath:(NSString *)folder suffix:(NSString *)suffix;
// Unicode date pattern ("yyyy-MM-dd HH:mm:ss.SSS") in the local time zone;
// month and day names of the locale ("en_US", "zh_CN"; nil: English).
+ (NSString *)formatDate:(NSDate *)date pattern:(NSString *)pattern locale:(NSString *)locale;
// The text's UTF-8 bytes in base64 (padded, no line breaks).
+ (NSString *)base64EncodeString:(NSString *)text;
// nil when the text is not base64 of UTF-8 text.
+ (NSString *)base64DecodeString:(NSString *)text;

+ (BOOL)isSpeaker;
+ (BOOL)isAudioReceiver:(NSString *)portType;
+ (BOOL)setSpeaker:(BOOL)on;
// Port type of the current route's first output, "" without one.
+ (NSString *)getAudioOutputType;
// Device orientation 2, 3, 4 to 180, 90, 270; anything else to 0.
+ (int)orientationToAngle:(NSInteger)orientation;
+ (BOOL)isAnyHeadsetPortType;

@end
