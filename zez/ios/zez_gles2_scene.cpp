/*
 * Turns attitude readings into the camera of a small 3-D scene and draws a layer's picture as a
 * card in it. VideoRenderMatch loads the target into state_ and subscribes sensor(), which passes
 * readings to onSensor; that updates rotation, yaw, distance and progress, then asks for a redraw.
 * When a layer is drawn, onLayerUpdate supplies the card's vertices and model matrix, and
 * onLayerDraw puts the view matrix and the projection in front of it. Both sides take mu_ for the
 * shared state. A fovyAngle of 0 stands for the flat view and makes onSensor drop its readings.
 */
#include "zez/ios/zez_gles2_scene.h"

#include <GLES2/gl2.h>
#include <json-c/json.h>

#include <math.h>
#include <string.h>
#include <strings.h>

namespace zez::ios {

Mat4 sceneProjection(int width, int height, int fovyDegrees)
{
    Mat4 p{};
    float a = width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
    // Perspective needs at least one whole degree. With 90 degrees on a 200x100 view the half
    // angle is 45, so cot is 1, m[5] is 1 and m[0] is 0.5.
    if (fovyDegrees >= 1) {
        const float n = 0.1f, f = 100.0f;
        float cot = 1.0f / tanf(float(fovyDegrees) * float(M_PI) / 360.0f);
        p.m[0] = cot / a;
        p.m[5] = cot;
        p.m[10] = (f + n) / (n - f);
        p.m[11] = -1;
        p.m[14] = 2 * f * n / (n - f);
        return p;
    }
    float l = -1, r = 1, b = -1, t = 1;
    // The shorter axis gets the smaller range, which keeps the picture's proportions: 200x100
    // gives a = 2, so y spans -0.5..0.5 while x keeps -1..1.
    if (a >= 1) {
        b = -1 / a;
        t = 1 / a;
    } else {
        l = -a;
        r = a;
    }
    const float n = -1, f = 1;
    p.m[0] = 2 / (r - l);
    p.m[5] = 2 / (t - b);
    p.m[10] = -2 / (f - n);
    p.m[12] = -(r + l) / (r - l);
    p.m[13] = -(t + b) / (t - b);
    p.m[14] = -(f + n) / (f - n);
    p.m[15] = 1;
    return p;
}

namespace {

void normalise(float v[3])
{
    // A zero vector stays zero instead of being divided by its length.
    float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0)
        for (int i = 0; i < 3; i++)
            v[i] /= len;
}

// out must be a different array from a and b, because its first elements are written while the
// inputs are still being read.
void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// v rotated by the unit quaternion q (x, y, z, w).
void rotate(const float q[4], const float v[3], float out[3])
{
    // Uses t = 2(u x v) and v + w*t + u x t, which avoids building a matrix but holds only for a
    // quaternion of length 1.
    float u[3] = {q[0], q[1], q[2]}, t[3], c[3];
    cross(u, v, t);
    for (float &x : t)
        x *= 2;
    cross(u, t, c);
    for (int i = 0; i < 3; i++)
        out[i] = v[i] + q[3] * t[i] + c[i];
}

// A finite JSON number, brought into the range a float angle or distance
// can sensibly take.
bool number(json_object *val, double &out)
{
    if (!json_object_is_type(val, json_type_double) && !json_object_is_type(val, json_type_int))
        return false;
    // On a false return out may already hold a non-finite value, so callers have to test the
    // result before using it.
    out = json_object_get_double(val);
    if (!std::isfinite(out))
        return false;
    out = std::clamp(out, -1e6, 1e6);
    return true;
}

// Progress as an integer, whatever the error (angles of a record that is not
// tilted come from the record itself).
int32_t progress(double v)
{
    // Clamped before the cast, since converting a double outside the int32_t range is undefined.
    // The cast drops the fraction, so 99.98 is still 99 and 100 appears only when it is really
    // reached.
    return int32_t(std::clamp(v, -1e9, 100.0));
}

} // namespace

Mat4 lookAt(const float eye[3], const float centre[3], const float up[3])
{
    // n points from the centre back to the eye, because the camera looks down its own negative z
    // axis. For an eye at (0, 0, 2) and up (0, 1, 0) the axes come out as x, y and z, and m[14] is
    // -2.
    float n[3] = {eye[0] - centre[0], eye[1] - centre[1], eye[2] - centre[2]};
    normalise(n);
    float u[3], v[3];
    cross(up, n, u);
    normalise(u);
    // Needs no normalising: n and u are already perpendicular and of unit length.
    cross(n, u, v);
    Mat4 m = Mat4::identity();
    m.m[0] = u[0];
    m.m[1] = v[0];
    m.m[2] = n[0];
    m.m[4] = u[1];
    m.m[5] = v[1];
    m.m[6] = n[1];
    m.m[8] = u[2];
    m.m[9] = v[2];
    m.m[10] = n[2];
    m.m[12] = -dot(u, eye);
    m.m[13] = -dot(v, eye);
    m.m[14] = -dot(n, eye);
    return m;
}

void SceneRender::onViewResized(int width, int height, int fovyDegrees)
{
    projection = sceneProjection(width, height, fovyDegrees);
}

bool SceneRender::bind(const Mat4 &vm, Layer *layer)
{
    Mat4 mvp = projection * vm;
    return EffectFx::bind(0, 0, mvp.m, layer);
}

ZezGLES2Scene::ZezGLES2Scene(wexo::platform::HostView *view) : ZezGLES2Render(view) {}

ZezGLES2Scene::~ZezGLES2Scene()
{
    // The callback goes first, because sensor() casts its user pointer back to this object.
    // teardown() is called here since virtual calls reach this class's overrides only until its
    // destructor ends.
    Zez_SensorRemoveCallback(this);
    teardown();
}

ZezGLES2Scene::State ZezGLES2Scene::state() const
{
    std::lock_guard<std::mutex> l(mu_);
    return state_;
}

Mat4 ZezGLES2Scene::projection() const
{
    std::lock_guard<std::mutex> l(mu_);
    return scene_.projection;
}

Mat4 ZezGLES2Scene::viewMatrix() const
{
    std::lock_guard<std::mutex> l(mu_);
    return viewMatrixLocked();
}

// The caller must hold mu_. The mutex is not recursive, so code that already has it must use this
// and not viewMatrix().
Mat4 ZezGLES2Scene::viewMatrixLocked() const
{
    float eye[3];
    rotate(state_.viewRotation, state_.viewPosition, eye);
    float c = cosf(state_.yaw), s = sinf(state_.yaw);
    const float up[3] = {-s, c, 0}; // (0, 1, 0) turned by the yaw about z
    const float centre[3] = {0, 0, 0};
    return lookAt(eye, centre, up);
}

int ZezGLES2Scene::VideoRenderMatch(const char *id, int match, const char *json)
{
    if (!getLayer(id))
        return 0;
    if (match != 1) {
        {
            std::lock_guard<std::mutex> l(mu_);
            // Setting the angle to 0 before unsubscribing means a reading that still arrives is
            // ignored by onSensor.
            state_.fovyAngle = 0;
            scene_.onViewResized(sceneWidth_, sceneHeight_, 0);
        }
        Zez_SensorRemoveCallback(this);
        requestRender();
        return 0;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        snprintf(state_.iDrwId, sizeof state_.iDrwId, "%s", id);
    }
    if (!json) {
        Zez_LogError("json is null");
        return -1;
    }
    json_object *obj = parseJsonObject(json);
    if (!obj) {
        Zez_LogError("json invalid:%.*s", 256, json);
        return -1;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        State &s = state_;
        // Zero means that no hold is running, and progress below 100 lets onSensor compare
        // attitudes again. Settings absent from the JSON keep their earlier values.
        s.nextStampMs = 0;
        s.matching = 0;
        json_object_object_foreach(obj, key, val) {
            double d = 0;
            bool num = number(val, d);
            if (strcasecmp(key, "epsilon") == 0 && num) {
                s.epsilon = float(d);
            } else if (strcasecmp(key, "duration") == 0 && num) {
                // Seconds; up to a day, so the hold's end stays within 32-bit milliseconds.
                s.durationMs = uint32_t(std::clamp(d, 0.0, 86400.0) * 1000);
            } else if (strcasecmp(key, "position") == 0 && num) {
                s.positionZ = float(d);
            } else if (strcasecmp(key, "fovy") == 0 && num) {
                s.fovyAngle = int32_t(std::clamp(d, 0.0, 179.0)); // 180 or more has no projection
            } else if (strcasecmp(key, "attitude") == 0 && json_object_is_type(val, json_type_array)) {
                size_t n = json_object_array_length(val);
                double p = 0, y = 0;
                // A missing or non-numeric element counts as 0, so [0.3] means pitch 0.3 and yaw
                // 0.
                s.targetPitch = n > 0 && number(json_object_array_get_idx(val, 0), p) ? float(p) : 0;
                s.targetYaw = n > 1 && number(json_object_array_get_idx(val, 1), y) ? float(y) : 0;
            }
        }
        // Done after the loop because the keys can come in any order.
        s.viewPosition[2] = s.positionZ;
        scene_.onViewResized(sceneWidth_, sceneHeight_, s.fovyAngle);
    }
    json_object_put(obj);
    // Subscribed last and outside the lock, so the first reading finds the whole target in place.
    Zez_SensorAddCallback(this, sensor);
    requestRender();
    return 0;
}

void ZezGLES2Scene::sensor(void *user, const ZezSensorData *data)
{
    if (user && data && (data->types & 3)) {
        auto *self = static_cast<ZezGLES2Scene *>(user);
        self->readings_++;
        self->onSensor(data);
    }
}

void ZezGLES2Scene::onSensor(const ZezSensorData *data)
{
    float pitch = 0, yaw = 0;
    if (!data || Zez_SensorDataGetAttitude(data, &pitch, nullptr, &yaw) != 0 || !std::isfinite(pitch) ||
        !std::isfinite(yaw))
        return;
    uint32_t t = data->timeStampMs;
    bool report = false;
    int matching = 0;
    char id[512];
    {
        std::lock_guard<std::mutex> l(mu_);
        State &s = state_;
        // Either the match was ended or the card has finished its flight.
        if (s.fovyAngle == 0)
            return;
        if (s.matching < 100) {
            float ep = pitch - s.targetPitch;
            s.yaw = yaw - s.targetYaw;
            float e = fabsf(ep) + fabsf(s.yaw);
            // Within the tolerance the card snaps straight, so small hand movements don't show
            // during the hold.
            if (e < s.epsilon) {
                const float identity[4] = {0, 0, 0, 1};
                memcpy(s.viewRotation, identity, sizeof identity);
                s.yaw = 0;
                // nextStampMs serves twice: first as the end of the hold, then, once progress is
                // 100, as the end of the flight.
                if (s.nextStampMs == 0)
                    s.nextStampMs = t + s.durationMs;
                if (s.nextStampMs < t || s.durationMs == 0) {
                    s.matching = 100;
                    s.nextStampMs = t + s.animationMs;
                } else {
                    // The hold covers the last ten points. With durationMs 500 and a start at
                    // 1000, progress is 90 at 1000, 95 at 1250 and 100 at 1500.
                    s.matching = progress(100 - double(s.nextStampMs - t) * 10 / s.durationMs);
                    if (s.matching >= 100)
                        s.nextStampMs = t + s.animationMs;
                }
            } else {
                // Outside the tolerance progress stays at 90 or below: an error of 0.5 gives 90 -
                // 14.3, cut to 75. Clearing the stamp makes the next hold start from the
                // beginning.
                s.matching = progress(90 - double(e) * 90 / M_PI);
                s.nextStampMs = 0;
                s.viewPosition[2] = s.positionZ;
                // A turn by ep about the x axis, as a unit quaternion built from the half angle.
                s.viewRotation[0] = sinf(ep / 2);
                s.viewRotation[1] = s.viewRotation[2] = 0;
                s.viewRotation[3] = cosf(ep / 2);
            }
            report = true;
            matching = s.matching;
            // Copied so that the listener can be called after the lock is released. Flight
            // readings set no report, so 100 is reported once per match.
            memcpy(id, s.iDrwId, sizeof id);
        }
        if (s.matching >= 100) {
            if (t < s.nextStampMs) {
                // Moves the eye one unit closer over animationMs. From positionZ 2, with 250 of
                // 500 ms left, it stands at 1.5.
                s.viewPosition[2] = s.positionZ + float(s.nextStampMs - t) / float(s.animationMs) - 1;
            } else {
                s.viewPosition[0] = s.viewPosition[1] = 0;
                // The orthographic depth range is -1..1, so an eye at 0.1 keeps the card's plane
                // in view.
                s.viewPosition[2] = 0.1f;
                s.fovyAngle = 0;
                scene_.onViewResized(sceneWidth_, sceneHeight_, 0);
            }
        }
    }
    if (report)
        Zez_OnVideoRenderDidMatch(id, reinterpret_cast<intptr_t>(view_), matching);
    requestRender();
}

void ZezGLES2Scene::onViewResized()
{
    ZezGLES2Render::onViewResized();
    std::lock_guard<std::mutex> l(mu_);
    // Own copies of the size, because the sensor thread rebuilds the projection under mu_ and must
    // not read the drawing side's fields.
    sceneWidth_ = viewWidth_;
    sceneHeight_ = viewHeight_;
    scene_.onViewResized(sceneWidth_, sceneHeight_, state_.fovyAngle);
}

void ZezGLES2Scene::onDeleteDrawable()
{
    scene_.release();
    ZezGLES2Render::onDeleteDrawable();
}

// The card fitted into the layer's rectangle without cropping, turned by
// the view's orientation.
Mat4 ZezGLES2Scene::onLayerUpdate(Layer *layer)
{
    // The scale is applied first, then the move, then the turn, so the layer's centre turns with
    // the card.
    Mat4 M = Mat4::rotationZ(float(resolvedOrientation(layer))) *
             Mat4::translation(layer->centerX, layer->centerY, 0);
    float hw = layer->halfWidth, hh = layer->halfHeight;
    float *v = vertices_;
    const float pos[8] = {-hw, hh, hw, hh, -hw, -hh, hw, -hh};
    memcpy(v, pos, sizeof pos);
    float W = float(layer->drawnWidth), H = float(layer->drawnHeight);
    int A = layer->drawnAngle;
    if (hw != 0 && hh != 0 && W > 0 && H > 0) {
        float ox = W / hw, oy = H / hh;
        if (A == 90 || A == 270)
            std::swap(ox, oy);
        M = M * (ox <= oy ? Mat4::scale(ox / oy, 1, 1) : Mat4::scale(1, oy / ox, 1));
    }
    // Ending one texel short keeps linear filtering from mixing in texels beyond the picture: 640
    // pixels in a 1024 texture give 639/1024. An unsized texture gives 0 instead of a division by
    // zero.
    float sx = layer->textureWidth ? (W - 1) / float(layer->textureWidth) : 0;
    float sy = layer->textureHeight ? (H - 1) / float(layer->textureHeight) : 0;
    // Top-left, top-right, bottom-left, bottom-right per picture angle.
    const float table[4][8] = {
        {0, 0, sx, 0, 0, sy, sx, sy}, // 0
        {0, sy, 0, 0, sx, sy, sx, 0}, // 90
        {sx, sy, 0, sy, sx, 0, 0, 0}, // 180
        {sx, 0, sx, sy, 0, 0, 0, sy}, // 270
    };
    int row = A == 90 ? 1 : A == 180 ? 2 : A == 270 ? 3 : 0;
    float tc[4][2];
    memcpy(tc, table[row], sizeof tc);
    int mir = layer->mirror & 3;
    if (mir == 1) {
        std::swap(tc[0], tc[1]);
        std::swap(tc[2], tc[3]);
    } else if (mir == 2) {
        std::swap(tc[0], tc[2]);
        std::swap(tc[1], tc[3]);
    }
    memcpy(v + 8, tc, sizeof tc);
    // Eight position floats followed by eight texture coordinates make 64 bytes. They go into
    // whichever array buffer is bound, so the caller has to bind it first.
    glBufferSubData(GL_ARRAY_BUFFER, 0, 64, v);
    checkGlError("glBufferSubData");
    return M;
}

void ZezGLES2Scene::onLayerDraw(Layer *layer, const Mat4 &m)
{
    bool bound;
    {
        // One lock over both matrices, so a reading can't change the view between them and the
        // projection used in bind.
        std::lock_guard<std::mutex> l(mu_);
        bound = scene_.bind(viewMatrixLocked() * m, layer);
    }
    if (!bound)
        return;
    bindViewFramebuffer();
    drawQuad();
    scene_.unbind();
}

} // namespace zez::ios
