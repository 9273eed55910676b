// wexo-objc-smoke: the Objective-C classes end to end over libwexo.so.
//
//   wexo-objc-smoke [--cycles N] [--get URL [--ca PEM]]
//                   [--join --service HOST:PORT --appkey KEY --room ROOM] [--data DIR]
//
// --cycles: creates and destroys the engine N times (default 1), opening and
// closing the media device (its app-fed video source and its audio) each time;
// prints "cycles N". --get: one GET with blocks; prints "get <body>" (or
// "get failed <domain> <code>"). --join: signs in at the local cloud service
// (wexo-cloud serve --router), joins ROOM and leaves it; prints the join-ok
// event and the leave as the handler received them, one JSON line each. The
// SDK's data folder is DIR (default: a fresh temporary one, removed at the
// end). Status 0 when every step passed, 1 after a failed one, 2 for bad options.
#import <Foundation/Foundation.h>

#import "public_api/objc/WexoEngine+Facade.h"
#import "public_api/objc/WexoEngine.h"
#import "public_api/objc/WexoJson.h"
#import "public_api/objc/WexoMediaDevice.h"
#import "public_api/objc/WexoNetworkRequest.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_engine.h"
#include "public_api/wexo_main_loop.h"
#include "public_api/wexo_network_request.h"
#include "ziz/ziz.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace objc = wexo::objc;
namespace api = wexo::api;

namespace {

struct Options {
    int cycles = 1;
    std::string get, ca, service, appKey, room = "objc-smoke", data;
    bool join = false;
};

int usage(const char *why)
{
    if (why)
        std::fprintf(stderr, "wexo-objc-smoke: %s\n", why);
    std::fprintf(stderr, "usage: wexo-objc-smoke [--cycles N] [--get URL [--ca PEM]] "
                         "[--join --service HOST:PORT --appkey KEY --room ROOM] [--data DIR]\n");
    return 2;
}

std::atomic<bool> g_joined{false}, g_left{false}, g_answered{false};
std::atomic<int> g_getStatus{1};

// Runs the main queue, as an app's main thread would, until done() or the time is up.
bool runUntil(const std::function<bool()> &done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        @autoreleasepool {
            api::WexoMainLoop::runFor(10);
        }
    }
    return true;
}

} // namespace

// Prints what the join and the leave report.
@interface SmokeHandler : NSObject <WexoEventHandler>
@end

@implementation SmokeHandler
- (void)onSelfJoined:(NSString *)channelId result:(BOOL)result reason:(NSInteger)reason userInfo:(UserInfo *)userInfo
{
    WexoOrderedDictionary *event = [[[WexoOrderedDictionary alloc] init] autorelease];
    [event setObject:@"onSelfJoined" forKey:@"event"];
    [event setObject:(channelId ? channelId : @"") forKey:@"channelId"];
    [event setObject:[NSNumber numberWithBool:result] forKey:@"result"];
    [event setObject:[NSNumber numberWithInteger:reason] forKey:@"reason"];
    std::printf("%s\n", objc::utf8([WexoJson objToJson:event]).c_str());
    std::fflush(stdout);
    if (result)
        g_joined = true;
    else
        g_left = true;
}
- (void)onSelfLeft:(NSString *)channelId reason:(NSInteger)reason
{
    WexoOrderedDictionary *event = [[[WexoOrderedDictionary alloc] init] autorelease];
    [event setObject:@"onSelfLeft" forKey:@"event"];
    [event setObject:(channelId ? channelId : @"") forKey:@"channelId"];
    [event setObject:[NSNumber numberWithInteger:reason] forKey:@"reason"];
    std::printf("%s\n", objc::utf8([WexoJson objToJson:event]).c_str());
    std::fflush(stdout);
    g_left = true;
}
@end

namespace {

bool openAndCloseDevice(WexoEngine *engine)
{
    WexoMediaDevice *device = [[WexoMediaDevice alloc] initWithRtcEngine:engine];
    if (device == nil)
        return false;
    const bool video = [device startVideoFile] == 0;
    [device startAudio];
    [device stopAudio];
    const bool closed = [device stopVideoFile] == 0;
    [device release];
    return video && closed;
}

WexoEngine *makeEngine(SmokeHandler *handler, const Options &o)
{
    WexoEngineConfig *config = [[[WexoEngineConfig alloc] init] autorelease];
    if (!o.service.empty())
        config.serverAddress = objc::string("udp:" + o.service);
    return [WexoEngine createEngine:objc::string(o.appKey) handler:handler config:config];
}

int cycles(const Options &o, SmokeHandler *handler)
{
    for (int i = 0; i < o.cycles; ++i) {
        @autoreleasepool {
            WexoEngine *engine = makeEngine(handler, o);
            if (engine == nil) {
                std::fprintf(stderr, "wexo-objc-smoke: cycle %d: createEngine answered nil\n", i);
                return 1;
            }
            if (!openAndCloseDevice(engine)) {
                std::fprintf(stderr, "wexo-objc-smoke: cycle %d: the media device did not open\n", i);
                [WexoEngine destroy];
                return 1;
            }
            [WexoEngine destroy];
            api::WexoMainLoop::runFor(0);
        }
    }
    std::printf("cycles %d\n", o.cycles);
    return 0;
}

int get(const Options &o)
{
    if (!o.ca.empty())
        api::WexoNetworkRequest::setCaFile(o.ca);
    [WexoNetworkRequest GET:objc::string(o.get)
        parameters:nil
        success:^(NSString *body) {
            std::printf("get %s\n", objc::utf8(body).c_str());
            g_getStatus = 0;
            g_answered = true;
        }
        failure:^(NSError *error) {
            std::printf("get failed %s %ld\n", objc::utf8([error domain]).c_str(), long([error code]));
            g_answered = true;
        }];
    if (!runUntil([] { return g_answered.load(); }, 15000)) {
        std::fprintf(stderr, "wexo-objc-smoke: no answer to the GET within 15 s\n");
        return 1;
    }
    std::fflush(stdout);
    return g_getStatus.load();
}

int join(const Options &o, SmokeHandler *handler)
{
    WexoEngine *engine = makeEngine(handler, o);
    if (engine == nil) {
        std::fprintf(stderr, "wexo-objc-smoke: createEngine answered nil\n");
        return 1;
    }
    int rc = 1;
    if (!runUntil([] { return Ziz_CliGetState() == 3; }, 30000)) {
        std::fprintf(stderr, "wexo-objc-smoke: no sign-in within 30 s (state %d)\n", Ziz_CliGetState());
    } else {
        NSString *uid = [engine serverUid];
        NSString *room = objc::string(o.room);
        const NSInteger code = [WexoEngine joinChannel:room uid:uid token:nil channelConfig:nil];
        if (code != 0) {
            std::fprintf(stderr, "wexo-objc-smoke: joinChannel answered %ld\n", long(code));
        } else if (!runUntil([] { return g_joined.load() || g_left.load(); }, 20000) || !g_joined) {
            std::fprintf(stderr, "wexo-objc-smoke: no join-ok within 20 s\n");
        } else {
            [WexoEngine leaveChannel:room];
            if (!runUntil([] { return g_left.load(); }, 10000))
                std::fprintf(stderr, "wexo-objc-smoke: no leave report within 10 s\n");
            else
                rc = 0;
        }
    }
    [WexoEngine destroy];
    api::WexoMainLoop::runFor(0);
    return rc;
}

} // namespace

// LeakSanitizer's own list, so a plain run reports only our leaks: the Objective-C runtime and
// GNUstep base keep their start-up allocations for the life of the process (about 9 KB).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libobjc.so\nleak:libgnustep-base.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string n;
        if (a == "--help" || a == "-h") {
            usage(nullptr);
            return 0;
        } else if (a == "--cycles" && value(n)) {
            char *end = nullptr;
            const long c = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || c < 0 || c > 100000)
                return usage("--cycles: 0 to 100000 expected");
            o.cycles = int(c);
        } else if (a == "--get" && value(o.get)) {
        } else if (a == "--ca" && value(o.ca)) {
        } else if (a == "--service" && value(o.service)) {
        } else if (a == "--appkey" && value(o.appKey)) {
        } else if (a == "--room" && value(o.room)) {
        } else if (a == "--data" && value(o.data)) {
        } else if (a == "--join") {
            o.join = true;
        } else {
            return usage(("unknown or incomplete option " + a).c_str());
        }
    }
    if (o.join && (o.service.empty() || o.appKey.empty() || o.room.empty()))
        return usage("--join needs --service, --appkey and --room");

    bool ownData = false;
    if (o.data.empty()) {
        std::string dir = (std::filesystem::temp_directory_path() / "wexo-objc-smoke-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            std::fprintf(stderr, "wexo-objc-smoke: cannot make a data folder\n");
            return 1;
        }
        o.data = dir;
        ownData = true;
    }
    setenv("WEXO_DATA_DIR", o.data.c_str(), 1);

    int rc = 0;
    @autoreleasepool {
        SmokeHandler *handler = [[SmokeHandler alloc] init];
        rc = cycles(o, handler);
        if (rc == 0 && !o.get.empty())
            rc = get(o);
        if (rc == 0 && o.join)
            rc = join(o, handler);
        [handler release];
    }
    if (ownData) {
        std::error_code ec;
        std::filesystem::remove_all(o.data, ec);
    }
    return rc;
}
