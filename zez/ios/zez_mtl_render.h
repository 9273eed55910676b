// The renderer of render type 4, whose platform draws with Metal: the layer
// maps, frame intake, control calls, events and view fitting of ZezGLRender,
// drawn by the CPU device of platform/render instead of a GPU. A layer's
// picture is an RGBA texture of the frame's exact size; its effects are the
// plain picture, a grey picture (the first channel) and a Gaussian blur of
// sigma 9. All layers are drawn in z-order into one drawable per refresh.
//
// Threads: as ZezGLRender. The CPU objects (drawable, textures, blurs) are
// made and released on the main thread, by the draw loop and the control calls.
#pragma once

#include "zez/ios/zez_gl_render.h"

namespace zez::ios {

constexpr int ZEZ_ERR_MTL_NO_MEMORY = -10004;
constexpr int ZEZ_ERR_MTL_JSON = -10005;

class ZezMTLRender : public ZezGLRender {
public:
    explicit ZezMTLRender(wexo::platform::HostView *view);
    ~ZezMTLRender() override;

    int VideoRenderStart(int type) override;
    int VideoRenderStop() override;
    int VideoRenderAdd(const char *id, int zOrder, int fullMode) override;
    int VideoRenderRemove(const char *id) override;
    int VideoRenderRemoveAll() override;
    int VideoRenderEffect(const char *id, int effect, const char *json) override;
    int drw_cb(Layer *layer, int sourceType, int angle, int mirror, int width, int height,
               const uint8_t *buf) override;

    // 0 when the layer has a pipeline afterwards, -1 otherwise (refused effect).
    int setupEffectFxList(Layer *layer, int effect, const EffectParams *param);
    // Effect type (1 plain, 2 grey, 4 plain with the blur, 6..10 plain) -> 0 or -1.
    static int createMetalEffect(Layer *layer, int type);

    bool hasDevice() const { return drawable_ != nullptr; }
    // The six vertices of the layer drawn last (top-left, top-right,
    // bottom-left, top-right, bottom-left, bottom-right).
    const wexo::platform::CpuVertex *vertexBuffer() const { return vertexBuffer_; }
    int vertexCount() const { return vertexCount_; }

protected:
    void refreshDrawable(const wexo::platform::ViewRect &b) override;
    void releaseDrawable() override;
    void onDrawView() override;
    void onDeleteDrawable() override;
    bool sizeTextures(Layer *layer, int w, int h) override;
    Mat4 onLayerUpdate(Layer *layer) override;
    void onLayerPrepare(Layer *layer, bool dirty, bool resize) override;
    void onLayerDraw(Layer *layer, const Mat4 &m) override;

private:
    static void releaseObjects(Layer *layer);

    std::unique_ptr<wexo::platform::CpuTexture> drawable_; // exists with the device
    wexo::platform::CpuVertex vertexBuffer_[6] = {};
    int vertexCount_ = 0;
};

} // namespace zez::ios

// A new Metal-type renderer on a host view (the type is not used); null for a null view.
std::shared_ptr<zez::ios::ZezRender> Zez_VideoRenderNewMetal(void *view, int type);
