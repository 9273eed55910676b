// WexoJson: JSON text to objects and back, read and written by the core's
// JSON code (strict JSON; compact output). Objects read come as mutable
// containers, dictionaries keeping the text's member order
// (WexoOrderedDictionary). Any thread.
#pragma once

#import <Foundation/Foundation.h>

@interface WexoJson : NSObject

// nil for nil and for text that is not JSON (an object or array at the top).
+ (id)jsonToObj:(NSString *)json;
// nil for NULL; else the bytes up to the terminating NUL, read the same way.
+ (id)jsonCharToObj:(const char *)json;
// The compact text of a dictionary or array (of dictionaries, arrays, texts,
// numbers, NSNull); "" for anything else.
+ (NSString *)objToJson:(id)obj;

@end
