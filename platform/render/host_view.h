// An application view that a renderer draws into: bounds in points, a
// superview, a window, the hidden flag, the contents scale, the transform
// (a rotation) and the animations asked of it, all recorded so that tests and
// tools can see what the renderer did to the view. Presented pictures land in
// the view's frame store (RGBA, top row first), where they can be read back.
//
// Geometry is changed on the main thread; the frame store and every getter
// may be used from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {

struct ViewRect {
    float x = 0, y = 0, width = 0, height = 0;
};

struct ViewAnimation {
    std::string kind; // "animate" or "transition"
    double seconds = 0;
    int options = 0;  // transition options (kViewTransition*)
};

enum : int {
    kViewTransitionFlipFromLeft = 1 << 20,
    kViewTransitionFlipFromTop = 7 << 20,
    kViewAnimationAllowAnimatedContent = 1 << 1,
};

// Exported from libwexo.so with the public classes: a canvas's view (ZezView) is the app's to
// size, place and read back.
class __attribute__((visibility("default"))) HostView {
public:
    HostView(float width, float height, bool drawingLayer = false);
    HostView(const HostView &) = delete;
    HostView &operator=(const HostView &) = delete;

    ViewRect bounds() const;
    void setBounds(ViewRect r);
    // The parent view; its bounds give the room a reshaped view fits into.
    HostView *superview() const;
    void setSuperview(HostView *parent);
    bool inWindow() const;
    void setInWindow(bool in);
    bool hidden() const;
    void setHidden(bool h);
    float contentsScale() const;
    void setContentsScale(float s);
    // True when the view's own layer is a drawing layer (no sublayer needed).
    bool hasDrawingLayer() const { return drawingLayer_; }

    // Rotation of the view's transform in radians (0: identity).
    double rotation() const;
    void setRotation(double radians);
    // The frame of the drawing sublayer, when the renderer created one.
    ViewRect sublayerFrame() const;
    void setSublayerFrame(ViewRect r);
    void recordAnimation(ViewAnimation a);
    std::vector<ViewAnimation> animations() const;

    // Stores a presented picture: w × h RGBA pixels, bottom row first (as GL
    // reads them); the store keeps them top row first.
    void present(const uint8_t *rgbaBottomUp, int width, int height);
    // The same for a picture whose rows come top first (CPU drawables).
    void presentTopFirst(const uint8_t *rgba, int width, int height);
    // The last presented picture; false when nothing has been presented.
    bool readBack(std::vector<uint8_t> &rgba, int &width, int &height) const;
    // Number of presented pictures.
    uint64_t presentCount() const;

private:
    mutable std::mutex mu_;
    ViewRect bounds_;
    HostView *superview_ = nullptr;
    bool inWindow_ = true;
    bool hidden_ = false;
    float scale_ = 1;
    const bool drawingLayer_;
    double rotation_ = 0;
    ViewRect sublayer_;
    std::vector<ViewAnimation> animations_;
    std::vector<uint8_t> frame_;
    int frameW_ = 0, frameH_ = 0;
    uint64_t presents_ = 0;
};

} // namespace wexo::platform
