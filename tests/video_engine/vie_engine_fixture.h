// A video engine taken through its base and capture sub-interfaces, for
// tests that drive it as the C interface does; the engine's own parts are
// reached through the engine object where a test must look inside.
#pragma once

#include <gtest/gtest.h>

#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"

namespace wexo::test::vie {

struct Engine {
    ruvedor::VideoEngine* engine = ruvedor::VideoEngine::Create();
    ruvedor::ViEBase* base = ruvedor::ViEBase::GetInterface(engine);
    ruvedor::ViECapture* capture = ruvedor::ViECapture::GetInterface(engine);

    explicit Engine(bool init = true)
    {
        if (init) {
            EXPECT_EQ(base->Init(), 0);
        }
    }
    ~Engine()
    {
        capture->Release();
        base->Release();
        EXPECT_TRUE(ruvedor::VideoEngine::Delete(engine));
    }
    ruvedor::ViESharedData& shared() { return *static_cast<ruvedor::VideoEngineImpl*>(engine)->shared_data(); }
    // Runs `f` (channel, encoder) on a channel under the manager's accessor.
    template <typename F>
    void WithChannel(int id, F f)
    {
        ruvedor::ViEChannelManagerScoped cs(*shared().channel_manager());
        f(cs.Channel(id), cs.Encoder(id));
    }
    int Channel()
    {
        int id = -1;
        EXPECT_EQ(base->CreateChannel(id), 0);
        return id;
    }
    int External()
    {
        int id = -1;
        ruvedor::ViEExternalCapture* in = nullptr;
        EXPECT_EQ(capture->AllocateExternalCaptureDevice(id, in), 0);
        return id;
    }
};

} // namespace wexo::test::vie
