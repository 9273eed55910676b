// wexo:sanitize
// Properties, status, passwords, relations and online messages of a logged-in account against
// the local cloud service (in process, through its router): each request as the service decoded
// it, refusals that send nothing with their last errors, notifications and their keys as jq reads
// them, settings written before the app hears of a result, take-over pushes and a second account.
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "arc/Client/arc.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_util.h"

namespace ziz_ue_user_test {

using namespace wexo::test;
using namespace ziz_cli_fixture;

const char *const kBobPw = "bob-pass-2";
const char *const kAliceMail = "alice@mail.wexo.test";

cloudtest::CloudConfig usersConfig()
{
    cloudtest::CloudConfig c = serviceConfig();
    // Bob is copied from the first account before the e-mail is added to it, so he shares its
    // other settings but not the address. In the other order both accounts would hold one
    // identity.
    c.accounts.push_back(c.accounts[0]);
    c.accounts[0].ids["email"] = kAliceMail;
    c.accounts[1].name = "bob";
    c.accounts[1].password = kBobPw;
    return c;
}

std::string str(const char *s) { return s ? s : "(null)"; }

// A call refused with its last error.
struct Refusal {
    // The call is a plain function pointer, so the lambdas in the tables capture nothing and each
    // spells out its own arguments.
    const char *what;
    int (*call)();
    const char *error;
};

// What the settings held when the app heard of a result, by cookie.
std::map<unsigned long, std::string> &heldAt()
{
    // The map is created on first use and never deleted, so a late notification at process exit
    // cannot meet a destroyed object. It outlives each test, which is why SetUp clears it.
    static auto *m = new std::map<unsigned long, std::string>;
    return *m;
}
// This stands in for the fixture's own notify hook and passes each notification on to Notes. For
// cookies from 100 up it first records "password|login type|e-mail|user name", read inside the
// callback: a value found there was stored before the app was told, which a read after the wait
// could not prove.
int snapshot(const char *name, unsigned long cookie, const char *info)
{
    if (cookie >= 100)
        heldAt()[cookie] = str(Ziz_UeDbGetPasswordX()) + "|" + str(Ziz_UeDbGetIdTypeX()) + "|" +
                           str(Ziz_UeDbGetEmail()) + "|" + str(Ziz_UeDbGetUserName());
    return Notes::take(name, cookie, info);
}

// Bob on a login client of his own at the same service, logged in with his push line up; the
// online messages pushed to him, as "text from uid" lines.
class BobInbox : public Client::MessageReceiver {
public:
    // The lines are written here and read by the test's polling through got(), so both take the
    // lock. A missing key shows as "-" and so cannot pass for an empty text.
    void onOnlineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        auto text = params.find("ZizImTextKey"), uid = params.find("ZizImSenderUidKey");
        std::lock_guard<std::mutex> g(mu);
        lines.push_back(std::string(text == params.end() ? "-" : text->second.c_str()) + " from " +
                        (uid == params.end() ? "-" : uid->second.c_str()));
    }
    // Offline messages are left out, so the count the test waits for is of online deliveries
    // alone.
    void onOfflineMessage(const Common::String &, const Common::StrStrMap &, const Common::Stream &) override {}
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> g(mu);
        return lines;
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

struct BobClient {
    explicit BobClient(cloudtest::CloudService &svc)
    {
        client = Client::create(svc.routerId().c_str(), cloudtest::CloudService::kRouterEntry,
                                svc.config().appKey.c_str(), {}, {}, Common::Stream(), listener.get(), "");
        closer.c = client;
        // Without a client the flag stays false, and the test that made this object stops on it.
        if (!client)
            return;
        client->addMessageReceiver("kZizImOnlineMessage", inbox.get());
        client->startConnect("username:bob", "bob-1", kBobPw);
        // The wait is for a session with its push line up, not just a session, because the test is
        // about messages pushed to bob. It gives up after 30 seconds and leaves the flag false.
        up = waitFor(
            [&] {
                for (const auto &i : svc.sessions("bob"))
                    if (i.pushLine)
                        return true;
                return false;
            },
            30000);
    }
    // Members are destroyed in reverse order, so the closer goes first, while the client, the
    // inbox and the listener it was given still exist. Keep the closer declared after them.
    Common::Handle<clienttest::RecordingListener> listener = new clienttest::RecordingListener;
    Common::Handle<BobInbox> inbox = new BobInbox;
    Common::Handle<Client::Client> client;
    clienttest::Closer closer;
    bool up = false;
};

class ZizUeUser : public ZizCli {
protected:
    ZizUeUser() : ZizCli(usersConfig()) {}
    void SetUp() override
    {
        ZizCli::SetUp();
        heldAt().clear();
        // The lambda holds this fixture's address, so TearDown has to take the sink away before
        // the fixture is gone. The lock lets events arrive while a test reads them.
        svc.setEventSink([this](const std::string &line) {
            std::lock_guard<std::mutex> g(evMu_);
            events_.push_back(line);
        });
    }
    void TearDown() override
    {
        ZizCli::TearDown();
        svc.setEventSink(nullptr);
    }
    void ready()
    {
        init();
        // The hook is set before the start, so the provision and login notifications already pass
        // through it.
        Ziz_CliCbSetNotify(&snapshot);
        openAlice();
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        login();
    }
    // The first notification with the name (and cookie, when given); its info or "(none)".
    std::string info(const std::string &name, long cookie = -1, int ms = 20000)
    {
        // "(none)" means that no notification came within the time. It has to differ from "",
        // which is a real answer: a status that was set reports an empty info.
        std::string out = "(none)";
        pumpUntil([&] {
            for (const auto &e : Notes::instance().entries())
                if (e.name == name && (cookie < 0 || e.cookie == (unsigned long)cookie)) {
                    out = e.info;
                    return true;
                }
            return false;
        }, ms);
        return out;
    }
    // The name of the notification with the cookie.
    std::string named(unsigned long cookie)
    {
        // The search is by cookie alone and takes the first match, so a cookie may be used again
        // only after Notes is cleared or when the earlier call was refused and posted nothing.
        std::string out = "(none)";
        pumpUntil([&] {
            for (const auto &e : Notes::instance().entries())
                if (e.cookie == cookie) {
                    out = e.name;
                    return true;
                }
            return false;
        }, 20000);
        return out;
    }
    // jq's compact answer to the filter over the JSON text (a parse error gives "jq failed").
    std::string jq(const std::string &filter, const std::string &json)
    {
        // The JSON goes through a file and needs no shell quoting. The filter stands between
        // single quotes in the command, so it must not contain one.
        const std::string file = dir_.file("jq.json");
        writeFile(file, json);
        const std::string cmd = "jq -c '" + filter + "' " + file + " 2>/dev/null";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            // jq's exit status is known only after its output has been read to the end. A failure
            // replaces whatever was printed, so half an answer is not compared.
            if (pclose(p) != 0)
                return "jq failed";
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string lastError() { return str(Ziz_GetLastError()); }
    // Each call refused with its error; nothing reached the service.
    void expectRefused(const std::vector<Refusal> &rows)
    {
        // The count covers the requests of the whole client, not just those of the table. Requests
        // that the login sends by itself must have arrived before this is called, or they would
        // show up as a difference at the end.
        const size_t sent = svc.userRequests().size();
        for (const auto &r : rows) {
            // The error is cleared before each row, because many neighbouring rows expect the same
            // text and one left from the row before would let a call pass that set none.
            Ziz_SetLastError(nullptr);
            EXPECT_EQ(r.call(), 1) << r.what;
            EXPECT_EQ(lastError(), r.error) << r.what;
        }
        EXPECT_EQ(svc.userRequests().size(), sent);
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(evMu_);
        return events_;
    }
    bool eventSeen(const std::string &line)
    {
        // The whole record since SetUp is searched, and nothing removes an event from it.
        return waitFor([&] {
            for (const auto &e : events())
                if (e == line)
                    return true;
            return false;
        }, 10000);
    }
    std::string aliceUid()
    {
        cloudtest::CloudService::UserInfo u;
        return svc.userInfo("alice", u) ? u.uid : "";
    }
    // Logs out, then in as bob on the same client.
    void switchToBob()
    {
        // The notes are cleared first, so that the wait below cannot be met by an earlier logout.
        // The new name and password are written only once the logout is done, and the login then
        // reads them from the settings.
        Notes::instance().clear();
        ASSERT_EQ(Ziz_CliLogout(), 0);
        ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
        ASSERT_EQ(Ziz_UeDbSetUserName("bob"), 0);
        ASSERT_EQ(Ziz_UeDbSetPassword(kBobPw), 0);
        login();
    }

    std::mutex evMu_;
    std::vector<std::string> events_;
};

TEST_F(ZizUeUser, PropertiesAndStatusRefusalsRequestsAndResults)
{
    init();
    openAlice();
    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    // Not logged in: the state, but JSON is checked first.
    EXPECT_EQ(Ziz_UeSetProperty(1, "a", "b"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvState");
    EXPECT_EQ(Ziz_UeSetProperties(1, "{bad"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvParm");
    EXPECT_EQ(Ziz_UeGetProperties(1, "[\"a\"]"), 1);
    EXPECT_EQ(lastError(), "Ziz.InvState");
    EXPECT_EQ(Ziz_UeSetStatusX(1, "[]", 0), 1);
    EXPECT_EQ(lastError(), "Ziz.InvParm");
    login();

    // The login wrote its two properties.
    cloudtest::CloudService::UserInfo u;
    // userInfo fills u on each try and only then is the property looked up. The wait also makes
    // sure that the login's own writes are in before the refusals below compare request counts.
    ASSERT_TRUE(waitFor([&] { return svc.userInfo("alice", u) && u.props.count("StrangerForbid"); }, 10000));
    EXPECT_EQ(u.props["StrangerForbid"], "F");
    // jq sorts the names that keys gives, so the expected list does not depend on the order in
    // which the client wrote them.
    EXPECT_EQ(jq("keys", u.props["Public.LoginInfo"]), "[\"AppVer\",\"Brand\",\"Date\",\"Model\",\"Ver\"]");

    // Refusals in the order checked: nothing is sent.
    const std::vector<Refusal> refusals = {
        {"empty name", [] { return Ziz_UeSetProperty(2, "", "v"); }, "Ziz.InvParm"},
        {"null value", [] { return Ziz_UeSetProperty(2, "n", nullptr); }, "Ziz.InvParm"},
        {"get empty name", [] { return Ziz_UeGetProperty(2, ""); }, "Ziz.InvParm"},
        {"set empty text", [] { return Ziz_UeSetProperties(2, ""); }, "Ziz.InvParm"},
        {"set no value", [] { return Ziz_UeSetProperties(2, "[{\"ZizUePropertyNameKey\":\"a\"}]"); }, "Ziz.InvParm"},
        {"set value not text",
         [] { return Ziz_UeSetProperties(2, "[{\"ZizUePropertyNameKey\":\"a\",\"ZizUePropertyValueKey\":1}]"); },
         "Ziz.InvParm"},
        {"get empty element", [] { return Ziz_UeGetProperties(2, "[\"a\",\"\"]"); }, "Ziz.InvParm"},
        {"get number", [] { return Ziz_UeGetProperties(2, "[1]"); }, "Ziz.InvParm"},
        {"status empty name", [] { return Ziz_UeSetStatus(2, "", "v"); }, "Ziz.InvParm"},
        {"status null value", [] { return Ziz_UeSetStatus(2, "s", nullptr); }, "Ziz.InvParm"},
        {"statuses object", [] { return Ziz_UeSetStatusX(2, "{}", 0); }, "Ziz.InvParm"},
        {"statuses bad", [] { return Ziz_UeSetStatusX(2, "[", 0); }, "Ziz.InvParm"},
    };
    expectRefused(refusals);

    // Requests as decoded, results as the app sees them.
    ASSERT_EQ(Ziz_UeSetProperty(10, "Basic.NickName", "Al"), 0);
    EXPECT_EQ(info("ZizUeSetPropertyOkNotification", 10), "{\"ZizUePropertyNameKey\":\"Basic.NickName\"}");
    // An empty value is a value and is sent, unlike the null value refused above.
    ASSERT_EQ(Ziz_UeSetProperty(11, "Empty", ""), 0);
    EXPECT_EQ(named(11), "ZizUeSetPropertyOkNotification");
    ASSERT_EQ(Ziz_UeGetProperty(12, "Basic.NickName"), 0);
    EXPECT_EQ(jq(".ZizUePropertyValueKey", info("ZizUeGetPropertyOkNotification", 12)), "\"Al\"");
    // The marker shows who found the failure. Here the service answered and the client missed the
    // name in the reply, so the last error stays "before"; a refusal by the service, further down,
    // replaces it with its own text.
    Ziz_SetLastError("before");
    ASSERT_EQ(Ziz_UeGetProperty(13, "Missing"), 0);
    EXPECT_EQ(jq("[.ZizUeReasonKey,.ZizUePropertyNameKey]", info("ZizUeGetPropertyDidFailNotification", 13)),
              "[8,\"Missing\"]");
    EXPECT_EQ(lastError(), "before");
    // The name "a" comes twice and the later value wins: what goes out is {a=2,b=3}.
    ASSERT_EQ(Ziz_UeSetProperties(14, "[{\"ZizUePropertyNameKey\":\"a\",\"ZizUePropertyValueKey\":\"1\"},"
                                      "{\"ZizUePropertyNameKey\":\"a\",\"ZizUePropertyValueKey\":\"2\"},"
                                      "{\"ZizUePropertyNameKey\":\"b\",\"ZizUePropertyValueKey\":\"3\"}]"),
              0);
    EXPECT_EQ(info("ZizUeSetPropertiesOkNotification", 14), "{}");
    // An object where an array belongs counts as a list without entries: the request still goes
    // out, with "{}", and succeeds.
    ASSERT_EQ(Ziz_UeSetProperties(15, "{\"not\":\"an array\"}"), 0);
    EXPECT_EQ(info("ZizUeSetPropertiesOkNotification", 15), "{}");
    // The names are sent as given, the repeat included. The result has "a" once and simply lacks
    // "zz", where the single get above fails for a missing name.
    ASSERT_EQ(Ziz_UeGetProperties(16, "[\"a\",\"a\",\"zz\"]"), 0);
    EXPECT_EQ(info("ZizUeGetPropertiesOkNotification", 16),
              "[{\"ZizUePropertyNameKey\":\"a\",\"ZizUePropertyValueKey\":\"2\"}]");
    ASSERT_EQ(Ziz_UeSetStatus(17, "online", "1"), 0);
    EXPECT_EQ(info("ZizUeSetStatusOkNotification", 17), "");
    // The entry "y" has no value and is skipped, and of the two for "x" the later one stays, so
    // the service receives x=2@77.
    ASSERT_EQ(Ziz_UeSetStatusX(18,
                               "[{\"ZizUeStatusNameKey\":\"x\",\"ZizUeStatusValueKey\":\"1\"},"
                               "{\"ZizUeStatusNameKey\":\"y\"},{\"ZizUeStatusNameKey\":\"x\",\"ZizUeStatusValueKey\":\"2\"}]",
                               77),
              0);
    EXPECT_EQ(named(18), "ZizUeSetStatusOkNotification");
    std::vector<std::string> seen;
    // The login's own property writes are left out by their names. They fall through to the other
    // branches, which test for other operations and so add nothing.
    for (const auto &r : svc.userRequests())
        if (r.op == "setUserProps" && r.fields.at("props").find("Public.LoginInfo") == std::string::npos &&
            r.fields.at("props").find("StrangerForbid") == std::string::npos)
            seen.push_back(r.fields.at("props"));
        else if (r.op == "getUserProps")
            seen.push_back(r.fields.at("names"));
        else if (r.op == "setStatus")
            seen.push_back(r.fields.at("name") + "=" + r.fields.at("value") + "@" + r.fields.at("time"));
        else if (r.op == "setStatuses")
            seen.push_back(r.fields.at("statuses"));
    // The list is in the order of the calls and has one entry for each that was accepted. The
    // refused calls leave no trace in it.
    const std::vector<std::string> want = {"{Basic.NickName=Al}", "{Empty=}", "Basic.NickName", "Missing",
                                           "{a=2,b=3}",           "{}",       "a,a,zz",         "online=1@0",
                                           "x=2@77"};
    EXPECT_EQ(seen, want);
    ASSERT_TRUE(svc.userInfo("alice", u));
    EXPECT_EQ(u.statuses["x"], std::make_pair(std::string("2"), 77LL));

    // Error replies: the reason number, the name, the service's text as the last error.
    svc.scriptUser("setUserProps", {cloudtest::user::Script::Refuse, "user-error:user_id_not_found"});
    ASSERT_EQ(Ziz_UeSetProperty(19, "n", "v"), 0);
    EXPECT_EQ(info("ZizUeSetPropertyDidFailNotification", 19), "{\"ZizUeReasonKey\":8,\"ZizUePropertyNameKey\":\"n\"}");
    EXPECT_NE(lastError().find("user_id_not_found"), std::string::npos);
    svc.scriptUser("getUserProps", {cloudtest::user::Script::Refuse, "pwd-error:x"});
    // The reason number follows the service's text: this "pwd-error" is reported as 9, the
    // "user_id_not_found" above as 8, and the plain "busy" below as 6.
    ASSERT_EQ(Ziz_UeGetProperties(20, "[\"a\"]"), 0);
    EXPECT_EQ(info("ZizUeGetPropertiesDidFailNotification", 20), "{\"ZizUeReasonKey\":9}");
    svc.scriptUser("setStatuses", {cloudtest::user::Script::Refuse, "busy"});
    ASSERT_EQ(Ziz_UeSetStatusX(21, "[{\"ZizUeStatusNameKey\":\"x\",\"ZizUeStatusValueKey\":\"1\"}]", 1), 0);
    EXPECT_EQ(info("ZizUeSetStatusDidFailNotification", 21), "{\"ZizUeReasonKey\":6}");
    // No property value reached the log.
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("NickName=Al"), std::string::npos) << l.text;
}

TEST_F(ZizUeUser, PasswordsUserNameAndDeletion)
{
    ready();
    // The order of the checks shows in the errors: with neither code nor password the reset
    // reports the missing code, and only with a code the missing password. The forms by number
    // refuse the types 4 and 17 outright.
    const std::vector<Refusal> refusals = {
        {"fetch uid type", [] { return Ziz_UeFetchPassword(2, "1", 4, "1_2"); }, "Ziz.InvParm"},
        {"fetch type 17", [] { return Ziz_UeFetchPassword(2, "1", 17, "x"); }, "Ziz.InvParm"},
        {"fetchX no type", [] { return Ziz_UeFetchPasswordX(2, "1", "", "x"); }, "Ziz.InvId"},
        {"fetchX no id", [] { return Ziz_UeFetchPasswordX(2, "1", "email", ""); }, "Ziz.InvId"},
        {"fetchX no code", [] { return Ziz_UeFetchPasswordX(2, "", "email", "x"); }, "Ziz.NoAuth"},
        {"fetch2 no id", [] { return Ziz_UeFetchPassword2(2, "email", nullptr); }, "Ziz.InvId"},
        {"reset uid type", [] { return Ziz_UeResetPassword(2, "1", "p", 4, "1_2"); }, "Ziz.InvParm"},
        {"reset no code, no pwd", [] { return Ziz_UeResetPasswordX(2, "", "", "email", "x"); }, "Ziz.NoAuth"},
        {"reset no pwd", [] { return Ziz_UeResetPasswordX(2, "1", "", "email", "x"); }, "Ziz.NoPwd"},
        {"change no new", [] { return Ziz_UeChangePassword(2, "old", ""); }, "Ziz.InvParm"},
        {"change no old", [] { return Ziz_UeChangePassword(2, nullptr, "new"); }, "Ziz.InvParm"},
        {"rename empty", [] { return Ziz_UeResetUserName(2, ""); }, "Ziz.InvParm"},
        {"rename dash", [] { return Ziz_UeResetUserName(2, "-al"); }, "Ziz.InvParm"},
        {"rename long", [] { return Ziz_UeResetUserName(2, std::string(65, 'a').c_str()); }, "Ziz.InvParm"},
    };
    expectRefused(refusals);

    // Type 3 goes as "username"; a wrong code is reason 2 and stores nothing.
    Ziz_SetLastError(nullptr);
    // Cookies from 100 up in this test make the notify hook record the settings at the moment of
    // the result.
    ASSERT_EQ(Ziz_UeFetchPassword(100, "000000", 3, "alice"), 0);
    EXPECT_EQ(info("ZizUeFetchPasswordDidFailNotification", 100), "{\"ZizUeReasonKey\":2}");
    EXPECT_EQ(requests("getPwdWithAuthCode").back().fields["relation"], "username:alice");
    EXPECT_EQ(str(Ziz_UeDbGetPasswordX()), kAlicePw);

    // Without a code: password, login type and identity stored before the notification.
    ASSERT_EQ(Ziz_UeFetchPassword2(101, "email", kAliceMail), 0);
    const std::string fetched = jq(".ZizUePasswordKey", info("ZizUeFetchPasswordOkNotification", 101));
    // jq prints the text with its quotes, so an empty password would be two characters long. The
    // next line cuts off the first and the last character.
    ASSERT_GT(fetched.size(), 2u);
    const std::string pw1 = fetched.substr(1, fetched.size() - 2);
    // The record was made inside the notification, so all four settings were in place by then. The
    // last part is the user name, which a fetch by e-mail leaves alone.
    EXPECT_EQ(heldAt()[101], pw1 + "|email|" + kAliceMail + "|alice");
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find(pw1), std::string::npos) << l.text;

    // Reset with a code sent to the identity.
    ASSERT_EQ(Ziz_UeRequestAuthCodeX(0, 30, "email", kAliceMail, 300, 0, "", "", ""), 0);
    ASSERT_EQ(named(30), "ZizUeRequestAuthCodeOkNotification");
    // The code is read from the service, standing in for the mail the user would get. It is asked
    // for only after the request's notification, when it has been issued.
    const std::string code = svc.issuedCode({"email", kAliceMail});
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(Ziz_UeResetPasswordX(102, code.c_str(), "reset-pw-2", "email", kAliceMail), 0);
    EXPECT_EQ(named(102), "ZizUeResetPasswordOkNotification");
    // Eleven characters are the ten of the new password and the bar after it, so a longer password
    // with the same start would not match.
    EXPECT_EQ(heldAt()[102].substr(0, 11), "reset-pw-2|");
    EXPECT_EQ(requests("resetPwdWithAuthCode").back().fields["relation"], std::string("email:") + kAliceMail);

    // Change: the new password first, the old one second (a wrong old one is reason 9).
    ASSERT_EQ(Ziz_UeChangePassword(103, "not-the-pw", "changed-3"), 0);
    EXPECT_EQ(info("ZizUeChangePasswordDidFailNotification", 103), "{\"ZizUeReasonKey\":9}");
    EXPECT_EQ(str(Ziz_UeDbGetPasswordX()), "reset-pw-2");
    ASSERT_EQ(Ziz_UeChangePassword(104, "reset-pw-2", "changed-3"), 0);
    EXPECT_EQ(named(104), "ZizUeChangePasswordOkNotification");
    EXPECT_EQ(heldAt()[104].substr(0, 10), "changed-3|");

    // The stored password logs in.
    Notes::instance().clear();
    ASSERT_EQ(Ziz_CliLogout(), 0);
    ASSERT_TRUE(note("ZizCliServerDidLogoutNotification"));
    // The login takes the password from the settings, so it succeeds only if "changed-3" was both
    // stored here and accepted by the service.
    login();

    // Rename: sent, the stored user name kept.
    ASSERT_EQ(Ziz_UeResetUserName(105, "alice.two"), 0);
    EXPECT_EQ(named(105), "ZizUeResetUsernameOkNotification");
    EXPECT_EQ(requests("resetUserName").back().fields["userName"], "alice.two");
    // The settings still hold the old name, so the app has to store the new one itself if later
    // logins are to use it.
    EXPECT_EQ(str(Ziz_UeDbGetUserName()), "alice");

    // Deletion: the integer as it is; the service then ends the session.
    ASSERT_EQ(Ziz_UeDeleteUser(106, -5), 0);
    EXPECT_EQ(named(106), "ZizUeDeleteUserOkNotifcation");
    EXPECT_EQ(requests("deleteUser").back().fields["value"], "-5");
    EXPECT_TRUE(note("ZizCliServerLogoutedNotification"));
}

TEST_F(ZizUeUser, OnlineMessagesByBothPathsAndReceived)
{
    ready();
    const std::string uri = str(Ziz_UeGetUri()), uid = str(Ziz_UeGetUid());
    ASSERT_FALSE(uid.empty());
    // Refusals are logged only.
    Ziz_SetLastError("kept");
    EXPECT_EQ(Ziz_UeSendOnlineMessage(1, "", "x", 0), 1);
    EXPECT_TRUE(logHas("UeSendOnlineMessage invalid null toId."));
    EXPECT_EQ(Ziz_UeSendOnlineMessage2(1, "bob", "x", 0), 1);
    EXPECT_TRUE(logHas("UeSendOnlineMessage2 to invalid uri <bob>."));
    EXPECT_EQ(lastError(), "kept");

    // To bob, logged in on a client of his own, by both paths, time-outs 0, 1, 60, 61 as 60, 1, 60, 60.
    BobClient bobClient(svc);
    ASSERT_TRUE(bobClient.up);
    const std::string bob = "[username:bob@wexo.test]";
    // Zero and anything above 60 go out as 60, while 1 and 60 go out as they are.
    const unsigned timeouts[] = {0, 1, 60, 61};
    const char *sentAs[] = {"60", "1", "60", "60"};
    for (int i = 0; i < 4; ++i) {
        // The two paths use cookies 10 to 13 and 20 to 23, so a result can be tied to its call
        // without clearing the notes.
        ASSERT_EQ(Ziz_UeSendOnlineMessage(10 + i, bob.c_str(), "hello", timeouts[i]), 0);
        EXPECT_EQ(named(10 + i), "ZizUeSendOnlineMessageOkNotification");
        EXPECT_TRUE(eventSeen(std::string("message to bob timeout ") + sentAs[i])) << timeouts[i];
        ASSERT_EQ(Ziz_UeSendOnlineMessage2(20 + i, bob.c_str(), "hello", timeouts[i]), 0);
        EXPECT_EQ(named(20 + i), "ZizUeSendOnlineMessageOkNotification");
        auto r = requests("sendOnlineMessageAndNotice");
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().fields["timeout"], sentAs[i]);
    }
    // Four time-outs by two paths make eight messages. The wait is needed because the sender's
    // notification does not say that bob's callback has already run.
    EXPECT_TRUE(waitFor([&] { return bobClient.inbox->got().size() == 8; }, 10000));
    for (const auto &line : bobClient.inbox->got())
        EXPECT_EQ(line, "hello from " + uid);
    auto r = requests("sendOnlineMessageAndNotice").back();
    EXPECT_EQ(r.fields["to"], bob);
    // In the map's order (the shorter key first).
    EXPECT_EQ(r.fields["message"], "{notify=kZizImOnlineMessage,ZizImTextKey=hello,ZizImSenderUidKey=" + uid +
                                       ",ZizImSenderUriKey=" + uri + "}");

    // To oneself by both paths: sent and received.
    for (int path = 0; path < 2; ++path) {
        // Both rounds use cookie 30, and the received message has cookie 0. Without clearing, the
        // second round would read the first one's notifications.
        Notes::instance().clear();
        const std::string text = "to me " + std::to_string(path);
        ASSERT_EQ((path ? Ziz_UeSendOnlineMessage2 : Ziz_UeSendOnlineMessage)(30, uid.c_str(), text.c_str(), 5), 0);
        EXPECT_EQ(named(30), "ZizUeSendOnlineMessageOkNotification");
        const std::string got = info("ZizUeOnlineMessageDidReceiveNotification", 0);
        EXPECT_EQ(jq("[.ZizImSenderUidKey,.ZizImSenderUriKey,.ZizImTextKey]", got),
                  "[\"" + uid + "\",\"" + uri + "\",\"" + text + "\"]")
            << path;
    }
    // A receiver that does not exist: the service's reason.
    ASSERT_EQ(Ziz_UeSendOnlineMessage(31, "[username:nobody@wexo.test]", "x", 5), 0);
    // The reason is the service's text here, not a number as with properties and passwords, and it
    // sits under a key of its own.
    EXPECT_EQ(jq(".ZizImReasonKey", info("ZizUeSendOnlineMessageDidFailNotification", 31)),
              "\"account-error:no such receiver\"");

    // Pushed by the service: a sender-less text, third-server ones, malformed ones dropped.
    Notes::instance().clear();
    svc.pushMessage("alice", "kZizImOnlineMessage", {{"notify", "kZizImOnlineMessage"}, {"ZizImTextKey", "bare"}});
    // A message without sender fields is still delivered, and the info leaves those keys out
    // instead of giving them empty.
    EXPECT_EQ(info("ZizUeOnlineMessageDidReceiveNotification", 0), "{\"ZizImTextKey\":\"bare\"}");
    svc.pushMessage("alice", "kZizIm3rdServerOnlineMessage",
                    {{"notify", "kZizIm3rdServerOnlineMessage"}, {"from", "ext:7"}, {"type", "sms"}});
    // This push has no "text" and is dropped with a log line. The same fields with a text, pushed
    // below, do reach the app.
    EXPECT_TRUE(waitFor([&] { return logHas("ZizUe3rdServerOnOnlineMessage invalid message."); }, 10000));
    svc.pushMessage("alice", "kZizImOnlineMessage", {{"ZizImTextKey", "no notify"}});
    EXPECT_TRUE(waitFor([&] { return logHas("ZizUeOnOnlineMessage invalid message."); }, 10000));
    // The "notify" value has to be the expected name, not just be present. This push leaves
    // nothing to wait for, so the count at the end has to show that it was dropped.
    svc.pushMessage("alice", "kZizImOnlineMessage", {{"notify", "other"}, {"ZizImTextKey", "other"}});
    svc.pushMessage("alice", "kZizIm3rdServerOnlineMessage",
                    {{"notify", "kZizIm3rdServerOnlineMessage"}, {"from", "ext:7"}, {"type", "sms"}, {"text", "t3"}});
    EXPECT_EQ(info("ZizUe3rdOnlineMessageDidReceiveNotification", 0),
              "{\"ZizImSenderUriKey\":\"ext:7\",\"ZizImTextKey\":\"t3\",\"ZizImTypeKey\":\"sms\"}");
    int received = 0;
    for (const auto &e : Notes::instance().entries())
        received += e.name == "ZizUeOnlineMessageDidReceiveNotification" ||
                    e.name == "ZizUe3rdOnlineMessageDidReceiveNotification";
    // Five messages were pushed, and only "bare" and "t3" may have been reported. The count comes
    // after the wait for "t3", the last one pushed.
    EXPECT_EQ(received, 2);
}

TEST_F(ZizUeUser, RelationsQueryTakeOverAndASecondAccount)
{
    ready();
    const std::string uid = aliceUid();
    // The login-time query: sent, nothing notified.
    ASSERT_TRUE(waitFor([&] { return !requests("getRelations").empty(); }, 10000));
    // Nothing is expected, so this waits out its full time; hence one second and not the usual
    // twenty.
    EXPECT_EQ(info("ZizUeGetAllRelationsOkNotifcation", -1, 1000), "(none)");

    const std::vector<Refusal> refusals = {
        {"bind username", [] { return Ziz_UeBindRelationship(2, "1", 3, "x"); }, "Ziz.InvParm"},
        {"bind uid", [] { return Ziz_UeBindRelationship(2, "1", 4, "1_2"); }, "Ziz.InvParm"},
        {"unbind 0", [] { return Ziz_UeUnbindRelationship(2, 0, "x"); }, "Ziz.InvParm"},
        {"bindX no type", [] { return Ziz_UeBindRelationshipX(2, "1", "", "x"); }, "Ziz.InvId"},
        {"bindX no id", [] { return Ziz_UeBindRelationshipX(2, "1", "phone", ""); }, "Ziz.InvId"},
        {"bindX no code", [] { return Ziz_UeBindRelationshipX(2, "", "phone", "1"); }, "Ziz.NoAuth"},
        {"bind2 no id", [] { return Ziz_UeBindRelationship2(2, "phone", nullptr); }, "Ziz.InvId"},
        {"unbindX no type", [] { return Ziz_UeUnbindRelationshipX(2, nullptr, "x"); }, "Ziz.InvId"},
    };
    expectRefused(refusals);

    // A proven e-mail (with a code) and an unproven phone.
    const char *mail = "al2@mail.wexo.test";
    ASSERT_EQ(Ziz_UeRequestAuthCodeX(0, 40, "email", mail, 300, 0, "", "", ""), 0);
    ASSERT_EQ(named(40), "ZizUeRequestAuthCodeOkNotification");
    const std::string code = svc.issuedCode({"email", mail});
    ASSERT_EQ(Ziz_UeBindRelationshipX(41, code.c_str(), "email", mail), 0);
    EXPECT_EQ(named(41), "ZizUeBindRelationshipOkNotification");
    // The bind also writes the address to the settings, in place of the one stored before.
    EXPECT_EQ(str(Ziz_UeDbGetEmail()), mail);
    // The form with a code refuses an empty one and posts nothing, so cookie 42 is free for the
    // next call, which binds without a code.
    ASSERT_EQ(Ziz_UeBindRelationship(42, "", 1, "13900000001"), 1);
    ASSERT_EQ(Ziz_UeBindRelationship2(42, "phone", "13900000001"), 0);
    EXPECT_EQ(named(42), "ZizUeBindRelationshipOkNotification");
    // A bind does not change the client's copy.
    const std::string mailUri = std::string("[email:") + mail + "@wexo.test]";
    const std::string phoneUri = "[phone:13900000001@wexo.test]";
    // The validity check looks at the relations the client last received. The service already has
    // the new e-mail, but the copy here changes only with the query that follows.
    EXPECT_EQ(Ziz_UeIsValidRelation(mailUri.c_str()), 0);

    ASSERT_EQ(Ziz_UeGetAllRelations(43), 0);
    const std::string all = info("ZizUeGetAllRelationsOkNotifcation", 43);
    // The account has another e-mail from its configuration, so the filter picks the entry by id
    // and not by type.
    EXPECT_EQ(jq("map(select(.ZizUeIdKey==\"" + std::string(mail) + "\"))", all),
              "[{\"ZizUeIdTypeKey\":\"email\",\"ZizUeIdKey\":\"" + std::string(mail) + "\",\"ZizUeUriKey\":\"" +
                  mailUri + "\"}]");
    // The unproven phone is left out of what the app is told, yet it is in the client's copy: the
    // table below finds its URI valid.
    EXPECT_EQ(jq("map(select(.ZizUeIdTypeKey==\"phone\"))", all), "[]");
    struct Valid {
        std::string uri;
        int valid;
    };
    // A relation has to match in type, id and realm. The bound number under another realm is not
    // valid, nor is a neighbouring number under the right one.
    const Valid valid[] = {{uid, 1},
                           {mailUri, 1},
                           {phoneUri, 1},
                           {"[phone:13900000001@other.test]", 0},
                           {"12345_678", 0},
                           {"[phone:13900000002@wexo.test]", 0},
                           {"", 0}};
    for (const auto &v : valid)
        EXPECT_EQ(Ziz_UeIsValidRelation(v.uri.c_str()), v.valid) << v.uri;

    // Without a realm no URI forms: no info.
    const std::string realm = str(Ziz_UeDbGetRealm());
    ASSERT_EQ(Ziz_UeDbSetRealm(nullptr), 0);
    ASSERT_EQ(Ziz_UeGetAllRelations(44), 0);
    // The query itself succeeds, so the notification arrives and its info is empty; "(none)" would
    // mean that it did not come at all.
    EXPECT_EQ(info("ZizUeGetAllRelationsOkNotifcation", 44), "");
    ASSERT_EQ(Ziz_UeDbSetRealm(realm.c_str()), 0);

    // Take-over pushes: unproven kept, unknown and empty ignored, proven removed and notified.
    svc.pushMessage("alice", "User.RelationPreempt", {{"RelationType", "phone"}, {"RelationId", "13900000001"}});
    // The UI task is pumped inside the wait, because the push is handled there and the log line
    // would otherwise not appear.
    EXPECT_TRUE(waitFor([&] { ui().pump(); return logHas("RelationReleased phone:13900000001 unchanged."); }, 10000));
    svc.pushMessage("alice", "User.RelationPreempt", {{"RelationType", "qq"}, {"RelationId", "9"}});
    EXPECT_TRUE(waitFor([&] { ui().pump(); return logHas("RelationReleased qq:9 not found."); }, 10000));
    svc.pushMessage("alice", "User.RelationPreempt", {{"RelationType", "email"}, {"RelationId", ""}});
    svc.pushMessage("alice", "User.RelationPreempt", {{"RelationType", "email"}, {"RelationId", mail}});
    // The push with the empty id went out just before. The first release notification is the one
    // read, so a notification for the empty id would show up here as a wrong text.
    EXPECT_EQ(info("ZizUeRelationshipReleasedNotification", 0),
              std::string("{\"ZizUeIdTypeKey\":\"email\",\"ZizUeIdKey\":\"") + mail + "\"}");
    // The push alone took the e-mail out of the client's copy, with no new query. The unproven
    // phone is still there.
    EXPECT_EQ(Ziz_UeIsValidRelation(mailUri.c_str()), 0);
    EXPECT_EQ(Ziz_UeIsValidRelation(phoneUri.c_str()), 1);

    // Unbind clears the stored identity of the type.
    ASSERT_EQ(Ziz_UeUnbindRelationship(45, 1, "13900000001"), 0);
    EXPECT_EQ(named(45), "ZizUeUnbindRelationshipOkNotification");
    // A cleared setting may read as null or as empty, and both are accepted.
    EXPECT_EQ(std::string(Ziz_UeDbGetPhone() ? Ziz_UeDbGetPhone() : ""), "");

    // A second account in the same process: nothing of the first is valid.
    switchToBob();
    cloudtest::CloudService::UserInfo b;
    ASSERT_TRUE(svc.userInfo("bob", b));
    // Alice's login, her two queries above and bob's login make four. With the fourth request in,
    // bob's own query has been sent, though its reply may still be on the way.
    EXPECT_TRUE(waitFor([&] { return requests("getRelations").size() >= 4; }, 10000));
    // The condition is never true, so this just runs the UI task for 200 ms to let the reply take
    // effect before the checks.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(Ziz_UeIsValidRelation(uid.c_str()), 0);
    EXPECT_EQ(Ziz_UeIsValidRelation(phoneUri.c_str()), 0);
    EXPECT_EQ(Ziz_UeIsValidRelation(b.uid.c_str()), 1);

    // A client destroyed while logged in ends no login: the next login's own uid is its own.
    ui().pump();
    // The client is destroyed without a logout, so nothing has told the relation manager that
    // bob's login is over. The pumps before and after let queued work finish.
    Ziz_CliDestroy();
    ui().pump();
    Notes::instance().clear();
    ready();
    // Bob's relations must not outlive the new login: his uid is refused, and alice's, read from
    // the service at the start, is valid again.
    EXPECT_EQ(Ziz_UeIsValidRelation(b.uid.c_str()), 0);
    EXPECT_EQ(Ziz_UeIsValidRelation(uid.c_str()), 1);
}

TEST_F(ZizUeUser, ClientServices)
{
    init();
    openAlice();
    // Before the start there is no cloud client.
    auto abortCb = [](void *, const char *) -> long { return 1; };
    EXPECT_EQ(Ziz_CliSubServerMessage("Wexo.Test", 7), 1);
    EXPECT_TRUE(logHas("CliSubServerMessage no client."));
    EXPECT_EQ(Ziz_CliCbSetAbort(abortCb, nullptr), 1);
    // Setting a callback needs a cloud client, but clearing it does not and succeeds even before
    // the start.
    EXPECT_EQ(Ziz_CliCbSetAbort(nullptr, nullptr), 0);
    // A property may be set before the client exists, unlike a message subscription, which is
    // refused.
    EXPECT_EQ(Ziz_CliSetProperty("Wexo.Early", "token-value-1"), 0);
    EXPECT_TRUE(Ziz_CliGetClient() == nullptr);
    EXPECT_EQ(Ziz_CliloadPemslLib(""), 1);
    EXPECT_TRUE(Ziz_CliGetOsVersionInner() == nullptr);

    // Device information: a change marks "Ziz.DevChged", the same value leaves it.
    ASSERT_EQ(Ziz_CliSetDevInfo("DeviceInfo.TERMINAL_SW_VERSION", "13.1"), 0);
    EXPECT_EQ(str(Ziz_ProfDbGetExtParm("Ziz.DevChged")), "1");
    EXPECT_EQ(str(Ziz_CliGetOsVersionInner()), "13.1");
    // The mark is set back by hand, so that the repeated value below can be seen to leave it
    // alone. Without this it would still read "1" from the first change.
    ASSERT_EQ(Ziz_ProfDbSetExtParm("Ziz.DevChged", "0"), 0);
    ASSERT_EQ(Ziz_CliSetDevInfo("DeviceInfo.TERMINAL_SW_VERSION", "13.1"), 0);
    EXPECT_TRUE(logHas("CliSetDevInfo same <DeviceInfo.TERMINAL_SW_VERSION:13.1>."));
    EXPECT_EQ(str(Ziz_ProfDbGetExtParm("Ziz.DevChged")), "0");
    // An empty value is accepted and counts as a change; an empty name is refused.
    ASSERT_EQ(Ziz_CliSetDevInfo("DeviceInfo.LANG", ""), 0);
    EXPECT_EQ(str(Ziz_ProfDbGetExtParm("Ziz.DevChged")), "1");
    EXPECT_EQ(Ziz_CliSetDevInfo("", "x"), 1);

    ASSERT_EQ(Ziz_CliStart(), 0);
    ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    login();
    EXPECT_TRUE(Ziz_CliGetClient() != nullptr);
    EXPECT_EQ(Ziz_CliCbSetAbort(abortCb, nullptr), 0);
    EXPECT_EQ(Ziz_CliCbSetAbort(nullptr, nullptr), 0);
    EXPECT_EQ(Ziz_CliSetProperty("Wexo.Late", "token-value-2"), 0);
    EXPECT_TRUE(logHas("Ziz_CliSetProperty key<Wexo.Late> successed."));
    // Both values share the start "token-value-", so one search covers the early property and the
    // late one.
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("token-value-"), std::string::npos) << l.text;

    // Server messages: one subscription per type, parameters as an object, the body as text.
    ASSERT_EQ(Ziz_CliSubServerMessage("Wexo.Test", 77), 0);
    // The type is taken until it is unsubscribed, so 78 is never used and messages keep coming
    // with 77. After the unsubscribe below, the same type can be subscribed again.
    EXPECT_EQ(Ziz_CliSubServerMessage("Wexo.Test", 78), 1);
    EXPECT_TRUE(logHas("CliSubServerMessage add message notify <Wexo.Test> faild."));
    svc.pushMessage("alice", "Wexo.Test", {}, "body one");
    const std::string first = info("ZizCliServerMessageReceivedNotification", 77);
    EXPECT_EQ(jq("[.ZizCliTypeKey,.ZizCliParamesKey,.ZizCliMessageKey]", first), "[\"Wexo.Test\",{},\"body one\"]");
    // (The first may come again from the box as an offline message: reported alike.)
    svc.pushMessage("alice", "Wexo.Test", {{"b", "2"}, {"a", "1"}}, "body two");
    std::string second;
    // The first message has cookie 77 as well, and a search by name and cookie would stop at it.
    // So this one looks for the text of the second body.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &e : Notes::instance().entries())
            if (e.cookie == 77 && e.info.find("body two") != std::string::npos)
                second = e.info;
        return !second.empty();
    }, 20000));
    // The parameters were pushed with "b" first and come out with "a" first. jq keeps the order it
    // reads, so the sorting was done before it.
    EXPECT_EQ(jq(".ZizCliParamesKey", second), "{\"a\":\"1\",\"b\":\"2\"}");
    EXPECT_EQ(Ziz_CliUnsubServerMessage("Wexo.Test"), 0);
    EXPECT_EQ(Ziz_CliSubServerMessage("Wexo.Test", 79), 0);
    EXPECT_EQ(Ziz_CliUnsubServerMessage(nullptr), 1);

    // Push commands: business keys only when the push has them (group messages received).
    ASSERT_EQ(Ziz_UeDbSetGroupMessageRecvEnable(1), 0);
    Notes::instance().clear();
    ASSERT_GT(svc.notifyCommand("alice", {{"Notify.Command", "MessageNew"}, {"Notify.MsgIdx", "42"}, {"Notify.Box", "inbox"}}), 0);
    const std::string msg = info("ZizCliActiveNotification", 0);
    // The index is pushed as the text "42" and reaches the app as a number. The active id differs
    // from run to run, so only its type is compared.
    EXPECT_EQ(jq("[.ZizCliActiveEventKey,.ZizCliBusinessIdKey,.ZizCliBuinessTargetKey,(.ZizCliActiveIdKey|type)]", msg),
              "[\"MessageNew\",42,\"inbox\",\"number\"]");
    Notes::instance().clear();
    ASSERT_GT(svc.notifyCommand("alice", {{"Notify.Command", "Refresh"}}), 0);
    // Comparing the whole list of keys shows that the business keys are absent, not present and
    // empty.
    EXPECT_EQ(jq("keys", info("ZizCliActiveNotification", 0)), "[\"ZizCliActiveEventKey\",\"ZizCliActiveIdKey\"]");
}

} // namespace ziz_ue_user_test
