// The device account's first sign-in at a local cloud service that does not
// know it, with no login call of the app or the test: the client runtime's own
// login gives 57604, the account layer makes the account, and the engine logs
// in again after it.
#pragma once

#include "ziz/ziz.h"

#include <gtest/gtest.h>

namespace device_sign_in {

// run(done) runs the main queue until done() holds; noAccount() and signedIn() say whether the
// runtime's login failed with 57604 and the engine's login again succeeded.
template <typename Run, typename A, typename B> void signInNewDevice(Run run, A noAccount, B signedIn)
{
    ASSERT_TRUE(run(noAccount));
    ASSERT_TRUE(run(signedIn));
    EXPECT_EQ(Ziz_CliGetState(), 3);
}

} // namespace device_sign_in
