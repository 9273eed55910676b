// wexo:sanitize
// Outside input to the scene and CPU renderers without a drawable: match and
// effect texts, and sensor readings of any values.
#include "platform/render/host_view.h"
#include "tests/zez/zez_test_util.h"
#include "zez/ios/zez_gles2_scene.h"
#include "zez/ios/zez_mtl_render.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace zez::ios;

// A scene and a CPU renderer on one view, each with a layer named a, so that a text can be given
// to both.
class SceneInput : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        scene = std::make_shared<ZezGLES2Scene>(&view);
        metal = std::make_shared<ZezMTLRender>(&view);
        ASSERT_EQ(scene->VideoRenderAdd("a", 0, 1), 0);
        ASSERT_EQ(metal->VideoRenderAdd("a", 0, 1), 0);
    }
    void TearDown() override
    {
        scene.reset();
        metal.reset();
        ZezTest::TearDown();
    }
    wexo::platform::HostView view{64, 48};
    std::shared_ptr<ZezGLES2Scene> scene;
    std::shared_ptr<ZezMTLRender> metal;
};

TEST_F(SceneInput, TextsAreCheckedBeforeUse)
{
    // deep is 200 arrays that never close. huge is a well-formed object and is still refused.
    std::string deep(200, '[');
    std::string huge = "{\"attitude\":\"" + std::string(70000, 'x') + "\"}";
    // object says whether the text must be taken. A well-formed object is accepted even with
    // values of the wrong kind or far out of range, while an array at the top, trailing text and
    // unclosed brackets are refused. The last text has a zero byte inside, so through c_str() it
    // reads as an object that never closes.
    struct Case {
        std::string text;
        bool object;
    } cases[] = {
        {"{}", true},
        {R"({"attitude":"0.5","duration":true,"fovy":null,"epsilon":{"a":1}})", true}, // not numbers: ignored
        {R"({"attitude":[1e308,-1e308,7],"position":-1e300,"fovy":-3,"duration":1e30})", true},
        {R"({"attitude":[[1],{}]})", true},
        {"[0.5,0]", false},
        {"{\"a\":1} trailing", false},
        {"{\"attitude\":[", false},
        {deep, false},
        {"{\"a\":" + deep + "}", false},
        {huge, false},
        {std::string("{\"a\":1\0}", 8), false},
    };
    for (auto &c : cases) {
        // The two entry points refuse with different codes, -1 and ZEZ_ERR_MTL_JSON.
        EXPECT_EQ(scene->VideoRenderMatch("a", 1, c.text.c_str()), c.object ? 0 : -1) << c.text.substr(0, 60);
        EXPECT_EQ(metal->VideoRenderEffect("a", 1, c.text.c_str()), c.object ? 0 : ZEZ_ERR_MTL_JSON)
            << c.text.substr(0, 60);
        // Checked after refused texts too. A fovy of -3 must still give an angle from 0 to 179,
        // and a duration of 1e30 no more than a day, 86400000 ms.
        auto st = scene->state();
        EXPECT_TRUE(std::isfinite(st.targetPitch) && std::isfinite(st.targetYaw) && std::isfinite(st.positionZ));
        EXPECT_GE(st.fovyAngle, 0);
        EXPECT_LE(st.fovyAngle, 179);
        EXPECT_LE(st.durationMs, 86400u * 1000);
    }
    EXPECT_EQ(scene->VideoRenderMatch(nullptr, 1, "{}"), 0); // no such layer
    EXPECT_EQ(metal->VideoRenderEffect(nullptr, 1, "{}"), ZEZ_ERR_NO_LAYER);
}

// Readings whose angles are not numbers or come straight from the record
// (an upright device), at times around the 32-bit wrap, with no hold time.
TEST_F(SceneInput, SensorReadingsOfAnyValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // One match has attitude values in an ordinary range, the other has values of a million.
    for (const char *match : {R"({"attitude":[0.5,0],"duration":0})", R"({"attitude":[1e6,-1e6],"duration":1})"}) {
        ASSERT_EQ(scene->VideoRenderMatch("a", 1, match), 0);
        struct Reading {
            float g[3];
            float yaw;
            uint32_t ms;
        } readings[] = {
            {{nan, 0, -1}, 0, 10},
            {{0, 0, -1}, 3e38f, 20},        // flat: the rotation is the record's yaw
            {{0, 0, -1}, -inf, 30},
            {{1e30f, -1e30f, 0}, 0, 40},
            {{0, -0.48f, -0.88f}, 0, 0xfffffff0u},
            {{0, -0.48f, -0.88f}, 0, 0xffffffffu},
            {{0, -0.48f, -0.88f}, 0, 5},
        };
        // The last three times are 15 ms and then 6 ms apart when subtracted modulo 2 to the 32nd,
        // though 5 is the smaller number; matching must stay at 100 or below throughout.
        for (auto &rd : readings) {
            ZezSensorData d{};
            d.types = 3;
            d.timeStampMs = rd.ms;
            memcpy(d.gravity, rd.g, sizeof d.gravity);
            d.yaw = rd.yaw;
            Zez_OnSensorData(&d);
            auto st = scene->state();
            EXPECT_LE(st.matching, 100);
            EXPECT_TRUE(std::isfinite(st.viewPosition[2]));
        }
        // A null reading must be survived as well.
        Zez_OnSensorData(nullptr);
    }
}

} // namespace
