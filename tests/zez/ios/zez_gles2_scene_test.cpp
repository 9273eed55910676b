// The scene renderer on Mesa: projections and the view against NumPy/SciPy,
// the attitude match on sensor time, and the tilted card's picture against
// a NumPy drawing of the same scene.
#include "zez/ios/zez_gles2_scene.h"

#include "tests/zez/ios/zez_render_fixture.h"

#include <math.h>

#include <atomic>
#include <thread>

namespace {

using namespace zez::ios;
using zeztest::blockFrame;

std::string matrixText(const Mat4 &m)
{
    std::string s;
    for (float v : m.m)
        s += std::to_string(v) + " ";
    return s;
}

// A reading of a device held at tilt `pitch` and rotation `yaw` (the angles
// Zez_SensorDataGetAttitude gives back for a tilted device).
ZezSensorData reading(float pitch, float yaw, uint32_t ms)
{
    ZezSensorData d{};
    d.types = 7;
    d.timeStampMs = ms;
    float a = yaw + float(M_PI) / 2;
    d.gravity[0] = sinf(pitch) * cosf(a);
    d.gravity[1] = -sinf(pitch) * sinf(a);
    d.gravity[2] = -cosf(pitch);
    memcpy(d.acceleration, d.gravity, sizeof d.gravity);
    return d;
}

class Scene : public zeztest::RenderTest {
protected:
    ZezGLES2Scene *makeScene(float w, float h)
    {
        auto *s = dynamic_cast<ZezGLES2Scene *>(make(2, w, h));
        EXPECT_NE(s, nullptr);
        return s;
    }
    std::vector<int> matchEvents()
    {
        std::vector<int> out;
        for (auto &e : videoEvents())
            if (e.code == 32) {
                auto p = e.json.find("\"Matching\":");
                out.push_back(p == std::string::npos ? -1000 : atoi(e.json.c_str() + p + 11));
            }
        return out;
    }
};

TEST_F(Scene, ProjectionsAndViewAgreeWithNumPy)
{
    struct Case {
        int w, h, fovy;
    } cases[] = {{640, 480, 90}, {480, 640, 45}, {300, 300, 1}, {640, 480, 0}, {480, 640, 0}};
    std::string in;
    for (auto c : cases)
        in += std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.fovy) + " " +
              matrixText(sceneProjection(c.w, c.h, c.fovy)) + "\n";
    const float eye[3] = {0.3f, -0.8f, 1.7f}, centre[3] = {0, 0, 0}, up[3] = {-0.2f, 0.98f, 0};
    in += matrixText(lookAt(eye, centre, up)) + "\n";
    auto r = zeztest::python(R"PY(
import sys, numpy as np
lines = sys.stdin.read().strip().split('\n')
for line in lines[:-1]:
    v = line.split(); w, h, f = int(v[0]), int(v[1]), int(v[2])
    got = np.array(v[3:], float).reshape(4, 4).T
    a = w / h
    if f >= 1:
        n, fa = 0.1, 100.0; t = 1 / np.tan(np.radians(f) / 2)
        ref = np.array([[t / a, 0, 0, 0], [0, t, 0, 0], [0, 0, (fa + n) / (n - fa), 2 * fa * n / (n - fa)], [0, 0, -1, 0]])
    else:
        l, r, b, tp = (-1, 1, -1 / a, 1 / a) if a >= 1 else (-a, a, -1, 1)
        ref = np.array([[2 / (r - l), 0, 0, -(r + l) / (r - l)], [0, 2 / (tp - b), 0, -(tp + b) / (tp - b)],
                        [0, 0, -1, 0], [0, 0, 0, 1]])
    assert np.allclose(got, ref, atol=1e-5), (line, ref)
# The view: the eye at the origin looking down -z, up along +y.
V = np.array(lines[-1].split(), float).reshape(4, 4).T
eye = np.array([0.3, -0.8, 1.7]); up = np.array([-0.2, 0.98, 0])
h = lambda p: (V @ np.append(p, 1))[:3]
assert np.allclose(h(eye), 0, atol=1e-5)
fwd = h(np.zeros(3)); assert np.allclose(fwd / np.linalg.norm(fwd), [0, 0, -1], atol=1e-5)
u = V[:3, :3] @ up; assert abs(u[0]) < 1e-5 and u[1] > 0
assert np.allclose(V[:3, :3] @ V[:3, :3].T, np.eye(3), atol=1e-5)
print('ok')
)PY",
                             in);
    EXPECT_EQ(r.out, "ok\n") << r.out;
}

TEST_F(Scene, HoldOverOneSecondThenTheFlyInAndTheFlatView)
{
    auto *s = makeScene(64, 48);
    s->VideoRenderAdd("a", 0, 1);
    s->VideoRenderStart(2);
    auto f = blockFrame(64, 48);
    send("a", f, 64, 48);
    refresh();
    // Before any match: a 90-degree perspective from distance 0.1.
    EXPECT_EQ(s->state().fovyAngle, 90);
    EXPECT_FLOAT_EQ(s->state().viewPosition[2], 0.1f);
    EXPECT_EQ(s->VideoRenderMatch("a", 1, R"({"Attitude":[0.5,0],"DURATION":1})"), 0);
    EXPECT_FLOAT_EQ(s->state().viewPosition[2], 2.0f);
    struct Step {
        uint32_t ms;
        int matching;
        float z;
        int fovy;
    } steps[] = {
        {1000, 90, 2.0f, 90},  // the hold begins
        {1500, 95, 2.0f, 90},
        {2000, 100, 2.0f, 90}, // held for 1 s: complete, the fly-in starts
        {2250, 100, 1.5f, 90},
        {2499, 100, 1.002f, 90},
        {2500, 100, 0.1f, 0}, // flat from here on
        {2600, 100, 0.1f, 0},
    };
    for (auto st : steps) {
        ZezSensorData d = reading(0.5f, 0, st.ms);
        Zez_OnSensorData(&d);
        auto state = s->state();
        EXPECT_EQ(state.matching, st.matching) << st.ms;
        EXPECT_NEAR(state.viewPosition[2], st.z, 1e-4) << st.ms;
        EXPECT_EQ(state.fovyAngle, st.fovy) << st.ms;
    }
    EXPECT_EQ(matchEvents(), (std::vector<int>{90, 95, 100}));
    EXPECT_EQ(matrixText(s->projection()), matrixText(sceneProjection(64, 48, 0)));
    // The flat view shows the picture as the GLES2 renderer does.
    send("a", f, 64, 48);
    refresh();
    auto flat = pixels();
    // The scene's program is made again after a drawable loss.
    uint64_t presents = view.presentCount();
    wexo::platform::appEnterBackground();
    wexo::platform::appBecomeActive();
    refresh();
    EXPECT_EQ(view.presentCount(), presents + 1);
    EXPECT_EQ(pixels(), flat);
    render.reset();
    auto *g = make(1, 64, 48);
    g->VideoRenderAdd("a", 0, 1);
    g->VideoRenderStart(1);
    send("a", f, 64, 48);
    refresh();
    auto plain = pixels();
    ASSERT_EQ(flat.size(), plain.size());
    int worst = 0;
    for (size_t i = 0; i < flat.size(); i++)
        worst = std::max(worst, abs(int(flat[i]) - int(plain[i])));
    EXPECT_LE(worst, 2);
}

TEST_F(Scene, ProgressFollowsTheAttitudeError)
{
    auto *s = makeScene(64, 48);
    s->VideoRenderAdd("a", 0, 1);
    ASSERT_EQ(s->VideoRenderMatch("a", 1, R"({"attitude":[0.5,0.25],"position":3})"), 0);
    struct Case {
        float pitch, yaw;
        int matching;
    } cases[] = {
        // A quarter turn off in pitch or in yaw (a hair below pi/2, as the
        // integer part of 45 minus a rounding error would be 44).
        {0.5f + 1.5707f, 0.25f, 45},
        {0.5f, 0.25f - 1.5707f, 45},
        {0.5f + 2.0f, 0.25f + 2.0f, -24},            // more than pi: below zero
        {0.5f + 0.05f, 0.25f + 0.04f, 90},           // within the tolerance of 0.1: held
    };
    uint32_t ms = 100;
    for (auto c : cases) {
        ZezSensorData d = reading(c.pitch, c.yaw, ms += 10);
        Zez_OnSensorData(&d);
        EXPECT_EQ(matchEvents().back(), c.matching) << c.pitch << " " << c.yaw;
    }
    // Out of the tolerance again: the hold ends, the camera turns by the pitch error.
    ZezSensorData d = reading(0.8f, 0.25f, ms += 10);
    Zez_OnSensorData(&d);
    auto st = s->state();
    EXPECT_EQ(st.nextStampMs, 0u);
    EXPECT_NEAR(st.viewRotation[0], sinf(0.15f), 1e-4);
    EXPECT_NEAR(st.viewRotation[3], cosf(0.15f), 1e-4);
    EXPECT_FLOAT_EQ(st.viewPosition[2], 3.0f);
}

TEST_F(Scene, ModeZeroFlattensAndLeavesTheSensorsAlone)
{
    EXPECT_NE(dynamic_cast<ZezGLES2Scene *>(Zez_VideoRenderNew(&view, 3).get()), nullptr);
    auto *s = makeScene(64, 48);
    s->VideoRenderAdd("a", 0, 1);
    // No layer of that id: nothing changes.
    EXPECT_EQ(s->VideoRenderMatch("none", 1, nullptr), 0);
    EXPECT_EQ(s->state().fovyAngle, 90);
    EXPECT_EQ(s->VideoRenderMatch("a", 1, nullptr), -1);
    EXPECT_EQ(logsWith("json is null").size(), 1u);
    for (const char *bad : {"[0.5,0]", "{\"attitude\":", "3"})
        EXPECT_EQ(s->VideoRenderMatch("a", 1, bad), -1) << bad;
    EXPECT_EQ(logsWith("json invalid:").size(), 3u);
    // Odd values stay within what the scene can draw and time.
    EXPECT_EQ(s->VideoRenderMatch("a", 1, R"({"duration":-5,"fovy":400,"attitude":[],"epsilon":"x"})"), 0);
    auto st = s->state();
    EXPECT_EQ(st.durationMs, 0u);
    EXPECT_EQ(st.fovyAngle, 179);
    EXPECT_EQ(st.targetPitch, 0);
    ZezSensorData d = reading(0, 0, 50);
    Zez_OnSensorData(&d); // held with no hold time: complete at once
    EXPECT_EQ(s->state().matching, 100);
    uint64_t before = s->readings();
    EXPECT_EQ(s->VideoRenderMatch("a", 0, nullptr), 0);
    EXPECT_EQ(s->state().fovyAngle, 0);
    EXPECT_EQ(matrixText(s->projection()), matrixText(sceneProjection(0, 0, 0)));
    Zez_OnSensorData(&d);
    EXPECT_EQ(s->readings(), before);
}

// Readings from a thread of their own (an app may call Zez_OnSensorData
// anywhere) while the main thread draws and restarts the match.
TEST_F(Scene, ReadingsFromAnotherThreadBesideTheDrawLoop)
{
    auto *s = makeScene(64, 48);
    s->VideoRenderAdd("a", 0, 1);
    s->VideoRenderStart(2);
    ASSERT_EQ(s->VideoRenderMatch("a", 1, R"({"attitude":[0.5,0],"duration":0.05})"), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread sensors([&] {
        for (uint32_t ms = 0; !stop; ms += 5) {
            ZezSensorData d = reading((ms / 100) % 2 ? 0.5f : 0.9f, 0, ms);
            Zez_OnSensorData(&d);
            sent++;
            // No yield: on a core shared with busy threads each yield gave
            // away a whole time slice, and the readings fell far short.
        }
    });
    auto f = blockFrame(64, 48);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 100 || (sent.load() < 2000 && std::chrono::steady_clock::now() < end); round++) {
        send("a", f, 64, 48);
        refresh();
        if (round % 10 == 9)
            s->VideoRenderMatch("a", round % 20 == 9 ? 0 : 1, R"({"attitude":[0.5,0],"duration":0.05})");
    }
    stop = true;
    sensors.join();
    EXPECT_GE(sent.load(), 2000u);
    EXPECT_FALSE(matchEvents().empty());
}

// A card tilted by a pitch error and rolled by a yaw error, drawn in
// perspective, against NumPy's drawing of the same scene built from the
// angles alone (SciPy's rotation for the camera position).
TEST_F(Scene, TiltedCardMatchesTheNumPyScene)
{
    auto *s = makeScene(192, 128);
    s->VideoRenderAdd("a", 0, 1);
    s->VideoRenderSetOrient(0);
    s->VideoRenderStart(2);
    ASSERT_EQ(s->VideoRenderMatch("a", 1, R"({"attitude":[1.0,0],"fovy":60,"position":2.5})"), 0);
    ZezSensorData d = reading(1.3f, 0.2f, 100); // errors 0.3 and 0.2
    Zez_OnSensorData(&d);
    auto f = blockFrame(64, 48);
    send("a", f, 64, 48);
    refresh();
    int vw = 0, vh = 0;
    auto got = pixels(&vw, &vh);
    std::string input(f.begin(), f.end());
    input.append(got.begin(), got.end());
    auto r = zeztest::python(R"PY(
import sys, numpy as np
from scipy.spatial.transform import Rotation
data = sys.stdin.buffer.read()
W, H, vw, vh = 64, 48, 192, 128
f = np.frombuffer(data[:W * H * 3 // 2], np.uint8).astype(float)
act = np.frombuffer(data[W * H * 3 // 2:], np.uint8).reshape(vh, vw, 4).astype(float)
Y = f[:W * H].reshape(H, W); U = f[W * H:W * H * 5 // 4].reshape(H // 2, W // 2); V = f[W * H * 5 // 4:].reshape(H // 2, W // 2)
ep, yaw, z, fovy = 0.3, 0.2, 2.5, 60
eye = Rotation.from_rotvec([ep, 0, 0]).apply([0, 0, z])
up = np.array([-np.sin(yaw), np.cos(yaw), 0])
n = eye / np.linalg.norm(eye); u = np.cross(up, n); u /= np.linalg.norm(u); v = np.cross(n, u)
Vm = np.eye(4); Vm[0, :3], Vm[1, :3], Vm[2, :3] = u, v, n; Vm[:3, 3] = -Vm[:3, :3] @ eye
a = vw / vh; t = 1 / np.tan(np.radians(fovy) / 2)
P = np.array([[t / a, 0, 0, 0], [0, t, 0, 0], [0, 0, -100.1 / 99.9, -20 / 99.9], [0, 0, -1, 0]])
M = np.diag([1, 0.75, 1, 1])  # the 4:3 picture fitted into the square card
C = P @ Vm @ M
Hm = C[np.ix_([0, 1, 3], [0, 1, 3])]
ys, xs = np.mgrid[0:vh, 0:vw]
nd = np.stack([(xs + 0.5) / vw * 2 - 1, 1 - (ys + 0.5) / vh * 2, np.ones_like(xs, float)], -1)
q = nd @ np.linalg.inv(Hm).T
X, Yc = q[..., 0] / q[..., 2], q[..., 1] / q[..., 2]
inside = (np.abs(X) <= 1) & (np.abs(Yc) <= 1)
tx = (X + 1) / 2 * (W - 1) / 64 * 64; ty = (1 - Yc) / 2 * (H - 1) / 64 * 64
ix = np.clip(np.floor(tx).astype(int), 0, W - 1); iy = np.clip(np.floor(ty).astype(int), 0, H - 1)
yv = Y[iy, ix] / 255; uv = U[iy // 2, ix // 2] / 255 - 0.5; vv = V[iy // 2, ix // 2] / 255 - 0.5
yy = 1.1643 * (yv - 0.0625)
rgb = np.clip(np.stack([yy + 1.5958 * vv, yy - 0.39173 * uv - 0.81290 * vv, yy + 2.017 * uv], -1), 0, 1) * 255
exp = np.where(inside[..., None], np.concatenate([rgb, np.full(rgb.shape[:2] + (1,), 255.0)], -1), 0)
# Pixels whose neighbours all lie on one side of the card's edge and, on the
# card, whose sample lies 2 texels or more inside a block (chroma is
# interpolated at half resolution).
ok = np.ones_like(inside)
for dy in (-1, 0, 1):
    for dx in (-1, 0, 1):
        ok &= np.roll(np.roll(inside, dy, 0), dx, 1) == inside
margin = lambda c: (np.mod(c, 8) >= 2) & (np.mod(c, 8) <= 6)
ok &= ~inside | (margin(tx) & margin(ty))
ok[0, :] = ok[-1, :] = ok[:, 0] = ok[:, -1] = False
d = np.abs(np.round(exp) - act).max(-1)
print('%d %d %d' % (d[ok].max(), ok.sum(), (ok & inside).sum()))
)PY",
                             input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    int worst = -1, compared = 0, onCard = 0;
    sscanf(r.out.c_str(), "%d %d %d", &worst, &compared, &onCard);
    EXPECT_LE(worst, 3) << r.out;
    EXPECT_GT(onCard, 1000) << r.out;
    EXPECT_GT(compared - onCard, 2000) << r.out; // and the clear background around the card
}

} // namespace
