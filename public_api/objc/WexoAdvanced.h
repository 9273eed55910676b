// WexoAdvanced: the less common media operations without a channel. The class
// methods forward to the media device of the process-wide instance or to the
// canvas given; without either they answer 7.
#import <Foundation/Foundation.h>

@class WexoMediaDevice;
@class WexoVideoCanvas;

@interface WexoAdvanced : NSObject {
    void *_core;
}
// A new instance that becomes the process-wide one.
- (instancetype)initWithMediaDevice:(WexoMediaDevice *)mediaDevice;
@property (nonatomic, strong) WexoMediaDevice *mediaDevice;

+ (NSInteger)getAudioOutputData:(char *)buffer length:(int)length sampleRateHz:(int)sampleRateHz channels:(int)channels;
+ (NSInteger)inputCustomAudioData:(NSData *)data
                     sampleRateHz:(int)sampleRateHz
                         channels:(int)channels
                      playDelayMS:(int)playDelayMS
                       recDelayMS:(int)recDelayMS
                       clockDrift:(int)clockDrift;
// The pixel buffer is the platform's (a wexo::platform::PixelBuffer *).
+ (NSInteger)setVideoFileFrame:(void *)pixelBuffer angle:(int)angle mirror:(int)mirror;
+ (NSInteger)setVideoFileFrame:(NSData *)frame format:(NSInteger)format width:(int)width height:(int)height;
+ (void)enableVideoFile:(BOOL)enable;
+ (NSInteger)setLocalCaptureAngle:(int)angle;
+ (NSInteger)setRenderAngle:(WexoVideoCanvas *)canvas angle:(int)angle;
+ (NSInteger)setRenderEffect:(WexoVideoCanvas *)canvas enEffectType:(NSInteger)enEffectType strJson:(NSString *)strJson;
+ (NSInteger)setRenderMirror:(WexoVideoCanvas *)canvas renderMirror:(NSInteger)renderMirror;
+ (NSInteger)takeOnceSnapshot:(WexoVideoCanvas *)canvas width:(int)width heigh:(int)heigh filePath:(NSString *)filePath;
+ (NSInteger)freezeRenderEffect:(WexoVideoCanvas *)canvas enable:(BOOL)enable;
@end
