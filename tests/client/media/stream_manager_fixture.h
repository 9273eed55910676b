// The stream manager's test fixture: the engine double installed, a fresh
// manager over a default media profile, the process-wide settings and shared
// tables back to empty afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/media/stream_manager.h"
#include "tests/support/mme_double/mme_double.h"
#include "utils/plon/plon_json.h"

namespace stream_manager_test {

using tvmc::StreamManager;
using wexo::test::MmeDouble;

// Brackets each stream manager test with a clean process-wide state, since the engine double and
// the manager's static settings outlive any one manager. The double is reset and installed before
// a manager exists and removed after the last one has ended. A test gets its manager from make and
// then reads the calls it caused from the double's log. The callbacks passed to channels return 0
// and do nothing else.
inline MmeDouble &dbl()
{
    return MmeDouble::instance();
}

inline int sendCb(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}
inline int mergedSendCb(uint32_t, void *, const uint8_t *, int, uint32_t, int)
{
    return 0;
}
inline int levelCb(void *, tagMVD_LEVEL_ITEM *, int)
{
    return 0;
}

inline void resetStatics()
{
    StreamManager::_iDelay = 0;
    StreamManager::_iMaxSize = 0;
    // These are character buffers read as C strings, so a zero in the first place empties them.
    StreamManager::_videoCodecImpl[0] = '\0';
    StreamManager::_videoCodecSpeed[0] = '\0';
    StreamManager::_videoEncoderFallbackType = 0;
    StreamManager::_videoCodecType = 0;
    StreamManager::SetGlobalPlayoutFilter(nullptr);
}

// Applies a server profile text ({"aud":{...},"vid":{...},"scr":{...}}).
inline void applyProfile(plon::MediaProfile &p, const std::string &json)
{
    // The constructor takes a format, so the text goes in as an argument; a percent sign in it
    // would otherwise be read as a conversion.
    plon::json_o o("%s", json.c_str());
    // A fatal assertion leaves just this helper, with the profile untouched. The calling test goes
    // on, already marked as failed.
    ASSERT_NE(o.type, 0) << json;
    p.setProfile(&o);
}
inline void applyKeys(plon::MediaProfile &p, const std::string &json)
{
    plon::json_o o("%s", json.c_str());
    ASSERT_NE(o.type, 0) << json;
    p.setSrtpKeys(&o);
}

class StreamManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbl().reset();
        dbl().install();
        resetStatics();
    }
    void TearDown() override
    {
        // The order matters: managers finish and are destroyed before the shared tables are
        // dropped, and the double stays installed throughout because those steps still make engine
        // calls.
        for (auto &m : managers_)
            m->fin();
        managers_.clear();
        StreamManager::term();
        resetStatics();
        dbl().uninstall();
    }
    // A manager over profile_ (init done, its calls taken from the log).
    StreamManager &make(bool handoff = false)
    {
        // Held by pointer, so the reference returned here stays valid when a later call makes the
        // vector grow.
        managers_.push_back(std::make_unique<StreamManager>());
        StreamManager &m = *managers_.back();
        m.init(&profile_, &user_, &levelCookie_, levelCb, handoff ? &handoffCookie_ : nullptr,
               handoff ? &StreamManagerTest::handoff : nullptr);
        dbl().take();
        return m;
    }
    static int handoff(void *cookie, bool, const void *, int length)
    {
        handedOut(cookie, length);
        return length;
    }
    static void handedOut(void *cookie, int length)
    {
        handedLengths().push_back(length);
        (void)cookie;
    }
    static std::vector<int> &handedLengths()
    {
        // One vector for the process, because the static handoff has no fixture object to write
        // to. Its entries stay until something clears them.
        static std::vector<int> v;
        return v;
    }

    plon::MediaProfile profile_;
    int user_ = 0;
    int levelCookie_ = 0;
    int handoffCookie_ = 0;
    std::vector<std::unique_ptr<StreamManager>> managers_;
};

} // namespace stream_manager_test
