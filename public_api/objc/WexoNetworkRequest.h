// WexoNetworkRequest: one HTTP GET or POST with form parameters, answered
// through blocks; the core sends it. Parameters and header fields go in the
// dictionary's order, percent-encoded. HTTPS verifies the server's chain
// and name.
//
// Answers: status 200 with a body calls success (a GET with the body as
// text, on the transfer's thread; a POST with the body read as JSON, nil
// when it is not JSON, on the main queue); anything else calls failure on
// the main queue with the transfer's error (domain "curl") or the error of
// domain "request error", code 5002, {"MorvError": "request error"}.
// Both blocks are required: a request without one is not sent. Blocks are
// copied, and released after the answer.
#pragma once

#import <Foundation/Foundation.h>

@interface WexoNetworkRequest : NSObject

+ (void)GET:(NSString *)url
    parameters:(NSDictionary *)parameters
       success:(void (^)(NSString *body))success
       failure:(void (^)(NSError *error))failure;

+ (void)POST:(NSString *)url
      parameters:(NSDictionary *)parameters
    headerParams:(NSDictionary *)headerParams
         success:(void (^)(id body))success
         failure:(void (^)(NSError *error))failure;

@end
