// wexo:sanitize
// Outside input to the renderers without a drawable: effect and match
// parameters as JSON texts, frames with sizes nobody can draw.
#include "platform/render/host_view.h"
#include "tests/zez/zez_test_util.h"
#include "zez/ios/zez_effect_fx.h"
#include "zez/ios/zez_gl_render.h"

#include <cmath>
#include <cstring>
#include <string>

namespace zez_gl_render_param_test {

namespace {

using namespace zez::ios;
using zez::ios::ZezRender;

// Feeds a renderer of type 1 hostile JSON, blur parameters and frame sizes, without ever starting
// it, so no picture is compared. The fixture builds the renderer on a 64x48 host view and adds
// layer "a", which the JSON and frame tests then inspect for what was stored. The blur test calls
// GaussianBlur directly and needs neither.
class GlRenderParams : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        render = Zez_VideoRenderNew(&view, 1);
        r = dynamic_cast<ZezGLES2Render *>(render.get());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->VideoRenderAdd("a", 0, 1), 0);
    }
    void TearDown() override
    {
        // Released while the view it was created with still exists; r does not own the renderer
        // and dangles from here on.
        render.reset();
        ZezTest::TearDown();
    }
    wexo::platform::HostView view{64, 48};
    std::shared_ptr<ZezRender> render;
    ZezGLES2Render *r = nullptr;
};

TEST_F(GlRenderParams, JsonTextsAreCheckedBeforeUse)
{
    std::string deep(200, '[');
    // Well-formed JSON of 70008 bytes, so only its size can get it refused.
    std::string huge = "{\"k\":\"" + std::string(70000, 'x') + "\"}";
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {"{}", 0},
        {"{\"x\":\"0.5\",\"y\":true,\"radius\":null,\"zoom\":{\"a\":1}}", 0}, // odd values read as numbers
        {"{\"" + std::string(40, 'n') + "\":1}", 0},                        // key cut to 19 bytes
        {"[]", -1},
        {"\"text\"", -1},
        {"{\"a\":1} trailing", -1},
        {"{\"a\":", -1},
        {deep, -1},
        {"{\"a\":" + deep + "}", -1},
        {huge, -1},
        {std::string("{\"a\":1\0}", 8), -1},
    };
    for (auto &c : cases) {
        // c_str() ends at the first NUL, so the last case arrives as {"a":1 with no closing brace.
        EXPECT_EQ(r->VideoRenderEffect("a", 4, c.text.c_str()), c.result) << c.text.substr(0, 60);
        EXPECT_EQ(r->VideoRenderMatch("a", 3, c.text.c_str()), c.result) << c.text.substr(0, 60);
    }
    EXPECT_EQ(strlen(r->getLayer("a")->effectParam->params[0].name) <= 19, true);
    // Long actions are cut; a deadline past 32 bits is kept whole.
    std::string action = "{\"action\":\"" + std::string(300, 'r') + "\",\"timestamp\":8589934592}";
    EXPECT_EQ(r->VideoRenderMatch("a", 3, action.c_str()), 0);
    EXPECT_EQ(strlen(r->getLayer("a")->matchParam->action), 127u);
    // 8589934592 is 2^33, which would become 0 if cut to 32 bits.
    EXPECT_EQ(r->getLayer("a")->matchParam->deadline, 8589934592ull);
}

TEST_F(GlRenderParams, BlurTapsStayBoundedForAnyParameters)
{
    struct Case {
        // A sigma of 1e6 gives a Gaussian peak of about 0.4 / 1e6 = 4e-7, so even the centre
        // weight is tiny before normalising.
        float pixels, sigma;
    } cases[] = {{1e9f, 19}, {-5, 19}, {10, 0}, {10, -3}, {300, 1e6f}, {300, 200}};
    for (auto c : cases) {
        EffectParam p;
        p.count = 2;
        snprintf(p.params[0].name, sizeof p.params[0].name, "pixels");
        p.params[0].value = c.pixels;
        snprintf(p.params[1].name, sizeof p.params[1].name, "sigma");
        p.params[1].value = c.sigma;
        BlurPlan plan = GaussianBlur::plan(8, &p);
        EXPECT_LE(plan.kept, 513);
        EXPECT_LE(plan.pairs, 7);
        std::string vs, fs;
        GaussianBlur::shaderTexts(plan, true, vs, fs);
        // Merged taps beyond the 7 pairs are fetched in the fragment stage, so this text grows
        // with the tap count.
        EXPECT_LT(fs.size(), 200000u);
        for (float w : plan.weights)
            EXPECT_TRUE(std::isfinite(w));
    }
}

TEST_F(GlRenderParams, FramesOfImpossibleSizesAreDropped)
{
    // Enough for the 4x4 I420 frame at the end (16 + 4 + 4 = 24 bytes), but far too small for the
    // large sizes.
    std::vector<uint8_t> buf(64);
    struct Case {
        int w, h;
    } cases[] = {{-4, 4}, {4, -4}, {1 << 20, 2}, {2, 1 << 20}, {INT32_MAX, INT32_MAX}};
    for (auto c : cases) {
        int w = c.w, h = c.h;
        Zez_OnVideoRender("a", 2, 0, 0, &w, &h, buf.data(), 0);
        EXPECT_EQ(r->getLayer("a")->frameState.load(), 0) << c.w << "x" << c.h;
        EXPECT_EQ(r->getLayer("a")->width.load(), 0);
    }
    // A valid frame must still be taken, which shows the zeros above came from the sizes.
    int w = 4, h = 4;
    Zez_OnVideoRender("a", 2, 0, 0, &w, &h, buf.data(), 0);
    EXPECT_EQ(r->getLayer("a")->frameState.load(), 2);
}

} // namespace

}  // namespace zez_gl_render_param_test
