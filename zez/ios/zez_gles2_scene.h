// The scene renderer of render types 2 and 3: a layer's picture as a card in
// a small 3-D scene, for an alignment game. The app gives a target attitude
// (pitch and yaw); while the device's attitude, read from the motion
// sensors, differs from it the card is tilted and rolled by the difference
// and the match progress (0..100) is reported; once the device has stayed
// within the tolerance for the hold time the card flies towards the viewer
// and the scene becomes a flat view of the picture.
//
// Threads: control calls and drawing on the main thread; sensor readings on
// the thread that delivers them (the main queue for the platform's motion
// source). The scene state is guarded by a lock of its own, never held while
// the sensor list or the event listener is called.
#pragma once

#include "zez/ios/zez_effect_fx.h"
#include "zez/ios/zez_gl_render.h"

#include <mutex>

namespace zez::ios {

// Projections as GLKit makes them (column-major): perspective with a vertical
// field of `fovyDegrees`, or, below one degree, the orthographic view of the
// square -1..1 on its longer axis, depth -1..1.
Mat4 sceneProjection(int width, int height, int fovyDegrees);
// The look-at view matrix from `eye` towards `centre` with the `up` vector.
Mat4 lookAt(const float eye[3], const float centre[3], const float up[3]);

// The plain-picture program with a projection of its own.
class SceneRender : public YuvRender {
public:
    void onViewResized(int width, int height, int fovyDegrees);
    // Binds the program for pass 0 with P x vm.
    bool bind(const Mat4 &vm, Layer *layer);
    Mat4 projection = Mat4::identity();
};

class ZezGLES2Scene : public ZezGLES2Render {
public:
    explicit ZezGLES2Scene(wexo::platform::HostView *view);
    ~ZezGLES2Scene() override;

    // Mode 1 starts matching against the JSON's target ("attitude": [pitch,
    // yaw], "duration" s, "epsilon", "position", "fovy"); other modes return
    // to the flat view. 0, or -1 for a missing or invalid text in mode 1.
    int VideoRenderMatch(const char *id, int match, const char *json) override;
    void onSensor(const ZezSensorData *data);
    static void sensor(void *user, const ZezSensorData *data);

    struct State {
        float viewRotation[4] = {0, 0, 0, 1}; // quaternion x, y, z, w
        float viewPosition[3] = {0, 0, 0.1f};
        int32_t fovyAngle = 90;
        float yaw = 0;
        int32_t matching = 0;
        uint32_t nextStampMs = 0;
        uint32_t animationMs = 500;
        uint32_t durationMs = 500;
        float positionZ = 2.0f;
        float targetPitch = 0, targetYaw = 0;
        float epsilon = 0.1f;
        char iDrwId[512] = {};
    };
    State state() const;
    Mat4 projection() const;
    // The view matrix the next card is drawn with.
    Mat4 viewMatrix() const;
    // Readings the sensor callback has passed on.
    uint64_t readings() const { return readings_.load(); }

protected:
    void onViewResized() override;
    void onDeleteDrawable() override;
    Mat4 onLayerUpdate(Layer *layer) override;
    void onLayerDraw(Layer *layer, const Mat4 &m) override;

private:
    Mat4 viewMatrixLocked() const;

    SceneRender scene_;
    mutable std::mutex mu_; // state_, scene_.projection and the view size it was made for
    State state_;
    int sceneWidth_ = 0, sceneHeight_ = 0;
    std::atomic<uint64_t> readings_{0};
};

} // namespace zez::ios
