#import "public_api/objc/WexoNetworkRequest.h"
#import "public_api/objc/MorvDOH.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_net.h"

WEXO_OBJC_CORE_TABLE_DEFINE(NetworkRequest)
WEXO_OBJC_CORE_TABLE_DEFINE(Doh)

namespace objc = wexo::objc;
namespace api = wexo::api;

namespace {

NSError *errorOf(const api::WexoError &e)
{
    return [NSError errorWithDomain:objc::string(e.domain) code:NSInteger(e.code) userInfo:objc::dictionary(e.userInfo)];
}

// The core's failure handler over a copy of the block; the answer arrives on
// a thread of the core's, outside any pool of the app's.
api::WexoNetworkRequest::FailureHandler failureOf(void (^failure)(NSError *))
{
    if (!failure)
        return {};
    objc::BlockRef<void (^)(NSError *)> ref(failure);
    return [ref](const api::WexoError &e) {
        @autoreleasepool {
            ref.get()(errorOf(e));
        }
    };
}

} // namespace

@implementation WexoNetworkRequest

+ (void)GET:(NSString *)url
    parameters:(NSDictionary *)parameters
       success:(void (^)(NSString *body))success
       failure:(void (^)(NSError *error))failure
{
    api::WexoNetworkRequest::TextHandler onBody;
    if (success) {
        objc::BlockRef<void (^)(NSString *)> ref(success);
        onBody = [ref](const std::string &body) {
            @autoreleasepool {
                ref.get()(objc::string(body));
            }
        };
    }
    wexoObjcCoreNetworkRequest().GET(objc::utf8(url), objc::pairs(parameters), std::move(onBody), failureOf(failure));
}

+ (void)POST:(NSString *)url
      parameters:(NSDictionary *)parameters
    headerParams:(NSDictionary *)headerParams
         success:(void (^)(id body))success
         failure:(void (^)(NSError *error))failure
{
    api::WexoNetworkRequest::JsonHandler onBody;
    if (success) {
        objc::BlockRef<void (^)(id)> ref(success);
        onBody = [ref](api::JsonObj body) {
            @autoreleasepool {
                ref.get()(objc::object(body.get()));
            }
        };
    }
    wexoObjcCoreNetworkRequest().POST(objc::utf8(url), objc::pairs(parameters), objc::pairs(headerParams),
                                      std::move(onBody), failureOf(failure));
}

@end

@implementation MorvDOH

+ (MorvDOH *)shared
{
    static MorvDOH *one = [[MorvDOH alloc] init];
    return one;
}

- (void)request:(NSString *)name
{
    wexoObjcCoreDoh().request(objc::text(name));
}

- (NSString *)getDohServerAddress:(NSString *)name
{
    return objc::string(wexoObjcCoreDoh().getDohServerAddress(objc::text(name)));
}

+ (NSString *)parseResponseBody:(NSString *)body
{
    return objc::string(wexoObjcCoreDoh().parseResponseBody(objc::text(body)));
}

+ (NSString *)getHost:(NSString *)text
{
    return objc::string(wexoObjcCoreDoh().getHost(objc::text(text)));
}

+ (NSString *)getBody:(NSString *)text
{
    return text == nil ? nil : objc::string(wexoObjcCoreDoh().getBody(objc::utf8(text)));
}

+ (NSString *)buildAddress:(NSString *)address
{
    return objc::string(wexoObjcCoreDoh().buildAddress(objc::utf8(address)));
}

+ (NSString *)buildHttp:(NSString *)address andIndex:(int)index
{
    return objc::string(wexoObjcCoreDoh().buildHttp(objc::utf8(address), index));
}

+ (NSString *)buildTls:(NSString *)address andIndex:(int)index
{
    return objc::string(wexoObjcCoreDoh().buildTls(objc::utf8(address), index));
}

- (NSString *)dohAddress
{
    return objc::string(wexoObjcCoreDoh().dohAddress());
}

- (NSMutableDictionary *)dohIPAddress
{
    const auto lists = wexoObjcCoreDoh().dohIPAddress();
    NSMutableDictionary *out = [NSMutableDictionary dictionaryWithCapacity:lists.size()];
    for (const auto &[name, list] : lists) {
        NSString *k = objc::string(name);
        NSString *v = objc::string(list);
        if (k != nil && v != nil)
            [out setObject:v forKey:k];
    }
    return out;
}

@end
