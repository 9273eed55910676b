// The login outcomes the local cloud service added to its refusal table (LoginFault) reach the
// login client with their words: the token details as an invalid password whose kick-off reason
// is the detail (the session layer's ARC reasons 13 to 20), the external authentication's error
// (5) and a locate error (6, a network error).
#include <gtest/gtest.h>

#include "tests/arc/Client/Client/client_util.h"

namespace {

using namespace clienttest;
using cloudtest::LoginFault;

TEST(ClientLogin, TheServicesAddedOutcomesByWord)
{
    ClientFixture f;
    struct Case {
        LoginFault how;
        int reason;
        const char* kickOff;
    } cases[] = {
        {LoginFault::TokenSizeInvalid, Client::ReasonInvalidPassword, "token_size_invalid"},
        {LoginFault::AppSecretNotFound, Client::ReasonInvalidPassword, "appscret_not_found"},
        {LoginFault::HmacSha256Error, Client::ReasonInvalidPassword, "hmac_sha256_error"},
        {LoginFault::Base64PayloadError, Client::ReasonInvalidPassword, "base64'_payload_error"},
        {LoginFault::PayloadInvalid, Client::ReasonInvalidPassword, "payload_invalid"},
        {LoginFault::VerSigAppKeyError, Client::ReasonInvalidPassword, "ver_sig_appkey_error"},
        {LoginFault::AccountIdMismatch, Client::ReasonInvalidPassword, "accountid_mismatch"},
        {LoginFault::TokenExpired, Client::ReasonInvalidPassword, "token_expired"},
        {LoginFault::ThirdAuth, Client::ReasonThirdAuthError, "the identity provider refused"},
        {LoginFault::Locate, Client::ReasonNetworkError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cloudtest::loginFaultWord(c.how));
        f.svc.failLogins(c.how);
        f.loginAs("alice");
        ASSERT_TRUE(waitFor([&] { return f.status() == Client::StatusLoginError; })) << f.status();
        EXPECT_EQ(f.reason(), c.reason);
        EXPECT_EQ(std::string(f.client->getKickOffReason().c_str()), c.kickOff);
        f.client->stopConnect();
        ASSERT_TRUE(f.waitStatus(Client::StatusStopped));
    }
    // The queue is used up: the next login works.
    f.loginAs("alice");
    EXPECT_TRUE(f.waitStatus(Client::StatusLogined));
}

} // namespace
