// WexoVideoCanvas: one video source (a render id) bound to one view, and the
// per-picture operations on it. Results: 0 done, 7 failed.
#import <Foundation/Foundation.h>

@class ZezView;

@interface WexoVideoCanvas : NSObject {
    void *_core;
    id _customData;
}
- (instancetype)initWithVideoSource:(NSString *)videoSource renderType:(int)renderType;
- (instancetype)initWithVideoSource:(NSString *)videoSource renderType:(int)renderType view:(ZezView *)view;
@property (nonatomic, readonly) NSString *videoSource;
// Readonly, and no method here takes another view: replace: changes the source only, so a
// different view needs a new canvas.
@property (nonatomic, readonly) ZezView *videoView;
@property (nonatomic, readonly) NSInteger renderType;
@property (nonatomic) BOOL camera;
@property (nonatomic) BOOL autoRotate;
@property (nonatomic) NSInteger rotateAngleToScreen;
// Held strongly: if this object in turn retains the canvas, neither is freed until customData is
// set to nil.
@property (nonatomic, strong) id customData;
- (void)resume;
- (void)pause;
- (NSInteger)replace:(NSString *)videoSource;
- (void)switchCamera:(NSString *)cameraId;
- (NSInteger)videoMirror:(NSInteger)type;
- (NSInteger)rotate:(int)angle;
- (NSInteger)snapshot:(int)width heigh:(int)heigh filePath:(NSString *)filePath;
- (NSInteger)focus:(float)xPercent yPercent:(float)yPercent;
- (NSInteger)setvideoEffect:(NSInteger)type andParam:(NSString *)paramJson;
- (NSInteger)enableFreeze:(BOOL)enable;
- (int)translateRenderTypeToMic;
// Since 0 means done, a plain if on these results is true on failure. A message to a nil canvas
// also returns 0 and so reads as done.
@end
