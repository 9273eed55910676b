// The process-wide watcher of the internet connection: the current network
// type (0 none, 1 Wi-Fi or wired, 2 cellular, 3 any other status) and the
// listeners told of each change of type. Listeners are held unretained, as
// delegates are: remove one before it goes away. removeCallback: returns
// after a change being delivered to that listener on another thread.
//
// Threads: changes are delivered on the thread the core's monitor reports
// them on, to the listeners in the order they were added; a listener may add
// or remove listeners from its callback.
#import <Foundation/Foundation.h>

@protocol WexoNetListener <NSObject>
@optional
- (void)onNetChange:(NSInteger)newNetType oldNetType:(NSInteger)oldNetType;
@end

// A change handed from the engine to the client bridge.
@interface WexoNetParam : NSObject {
    NSInteger _type;
    int _newNetType;
    int _oldNetType;
}
@property (nonatomic) NSInteger type; // 0: a network change
@property (nonatomic) int newNetType; // in the client's numbering: cellular 0, Wi-Fi 256, none -2
@property (nonatomic) int oldNetType;
@end

@interface WexoNet : NSObject {
    void *_listeners; // the listeners' bridges to the core, by listener
}
@property (nonatomic, readonly) NSInteger netType;
@property (nonatomic, readonly) BOOL hasNet;

+ (WexoNet *)shared;
// Stops observing the monitor's changes; the monitor keeps running.
- (void)uninit;
// Adds a listener not yet added (nil is ignored).
- (void)addCallback:(id)listener;
// Removes a listener (nil, or one not added, does nothing).
- (void)removeCallback:(id)listener;
// The change handler: reads the new type from the monitor and tells the listeners.
- (void)reachabilityChanged:(NSNotification *)notification;
- (void)notifyNetChange:(NSInteger)newNetType oldNetType:(NSInteger)oldNetType;
// A monitor status (an NSNumber) as a network type, at most 3.
- (NSInteger)getNetType:(id)monitor;
@end
