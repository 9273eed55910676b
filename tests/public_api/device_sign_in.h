// The device account's first sign-in at a local cloud service that does not
// know it (the client runtime here does not start one by itself): 57604, the
// client kept started, the account made by the account layer, and the
// engine's own login again after it.
#pragma once

#include "tests/zos/zos_test_env.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_svc.h"

#include <gtest/gtest.h>

#include <string>

namespace device_sign_in {

// The cloud session has taken the engine's network report: its links were reset ("setNetworkChanged"
// starts that, "checkRequests" ends it).
inline bool networkTaken(const wexo::test::LogCapture &log)
{
    bool reset = false;
    for (const auto &l : log.lines()) {
        if (l.text == "setNetworkChanged")
            reset = true;
        else if (reset && l.text == "checkRequests")
            return true;
    }
    return false;
}

// run(done) runs the main queue until done() holds; networkTaken(), noAccount() and signedIn()
// say whether the cloud session took the engine's network report, the login failed with 57604
// and the login again succeeded.
template <typename Run, typename A, typename B, typename C>
void signInNewDevice(Run run, A networkTaken, B noAccount, C signedIn)
{
    // A login begun before the session took the engine's network report (while its links are
    // reset) is lost with them.
    ASSERT_TRUE(run(networkTaken));
    ASSERT_EQ(Ziz_UeDbSetPassword("device-pass-1"), 0);
    ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
    ASSERT_TRUE(run(noAccount));
    ASSERT_EQ(Ziz_CliGetState(), 0); // still started
    ASSERT_EQ(Ziz_UeCreate(77, Ziz_CliGetDevId(), "device-pass-1"), 0);
    ASSERT_TRUE(run(signedIn));
}

} // namespace device_sign_in
