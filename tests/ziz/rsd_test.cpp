// wexo:sanitize
// Notifications: the refusals (bad magic, empty member name, full queue, a stopped
// dispatcher) in one table; values printed as compact JSON in insertion order, checked
// against Python's json module; subscribers before the app, subscriptions kept once; the
// login flag; diagnostics events with secrets shown as "***"; the component framework's
// events on the UI task; a stop that drops what is queued.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/ziz/rsd_fixture.h"
#include "zos/zos_diag.h"

namespace {

using wexo::test::Delivery;
using wexo::test::RsdTest;
using wexo::test::waitFor;

// Builds notifications, queues them and runs the UI task by hand with ui().pump(), then compares
// what the recording callbacks received. Nothing is delivered until the pump runs, so a test can
// queue several notifications and check their order afterwards. The recorder and the captured log
// are shared by all steps of a test, which is why they are cleared between steps. startDispatch
// comes before queueing, and once the dispatcher is stopped a test cannot queue or subscribe any
// more.
class Rsd : public RsdTest {};

// Every refusal answers 1 with its line; the refused value or notification stays the caller's.
TEST_F(Rsd, RefusalsInOneTable)
{
    startDispatch();
    // Each row makes one call on a fresh notification. The call must answer 1 and log the given
    // error line.
    struct Case {
        const char *what;
        std::function<uint32_t(ST_RSD_NTFN *)> call;
        // True when the loop spoils the magic before the call; the other rows are refused for
        // their arguments or for the kind of info they hold.
        bool badMagic;
        const char *line;
    } cases[] = {
        {"cookie", [](ST_RSD_NTFN *n) { return Rsd_NtfnSetCookie(n, 1); }, true, "NtfnSetCookie invalid magic."},
        {"info",
         [](ST_RSD_NTFN *n) {
             ZJSON *o = Zjson_CreateObject();
             uint32_t r = Rsd_NtfnSetInfo(n, o);
             // The value is deleted only on refusal. Once accepted it belongs to the notification,
             // and deleting it here would free it twice.
             if (r)
                 Zjson_Delete(o);
             return r;
         },
         true, "NtfnSetInfo invalid magic."},
        {"parm",
         [](ST_RSD_NTFN *n) {
             ZJSON *v = Zjson_CreateBool(1);
             uint32_t r = Rsd_NtfnAddParm(n, "k", v);
             if (r)
                 Zjson_Delete(v);
             return r;
         },
         true, "NtfnAddParm invalid magic."},
        {"queue", [](ST_RSD_NTFN *n) { return Rsd_EnbLeaveNtfnX(n); }, true, "EnbLeaveNtfnX invalid magic."},
        {"post", [](ST_RSD_NTFN *n) { return Rsd_EnbPostNtfn(n); }, true, "EnbPostNtfn invalid magic."},
        {"delete",
         [](ST_RSD_NTFN *n) {
             // Deleting has no result to check, so the row answers 1 itself and the log line alone
             // proves the refusal. The notification is still there for the loop to delete.
             Rsd_NtfnDelete(n);
             return 1u;
         },
         true, "NtfnDelete invalid magic."},
        {"empty name",
         [](ST_RSD_NTFN *n) {
             ZJSON *v = Zjson_CreateBool(1);
             uint32_t r = Rsd_NtfnAddParm(n, "", v);
             if (r)
                 Zjson_Delete(v);
             return r;
         },
         false, "NtfnAddParm add ."},
        {"null name",
         [](ST_RSD_NTFN *n) {
             ZJSON *v = Zjson_CreateBool(1);
             uint32_t r = Rsd_NtfnAddParm(n, nullptr, v);
             if (r)
                 Zjson_Delete(v);
             return r;
         },
         false, "NtfnAddParm add ."},
        // The typed adders delete the value they made (the leak check sees it).
        {"bool", [](ST_RSD_NTFN *n) { return Rsd_NtfnAddBool(n, "", 1); }, false, "NtfnAddBool add boolean."},
        {"number", [](ST_RSD_NTFN *n) { return Rsd_NtfnAddNum(n, nullptr, 5); }, false, "NtfnAddNumber add number."},
        {"string", [](ST_RSD_NTFN *n) { return Rsd_NtfnAddStr(n, "", "v"); }, false, "NtfnAddString add string."},
        {"stringx", [](ST_RSD_NTFN *n) { return Rsd_NtfnAddStrX(n, "", "vw", 2); }, false,
         "NtfnAddString add string."},
        {"array info",
         [](ST_RSD_NTFN *n) {
             // An array has no member names, so adding "k" to it must fail. The notification owns
             // the array and frees it when the loop deletes it.
             Rsd_NtfnSetInfo(n, Zjson_CreateArray());
             return Rsd_NtfnAddNum(n, "k", 1);
         },
         false, "NtfnAddParm add k."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Lines of the previous row would otherwise satisfy this one; several rows expect the same
        // text.
        log_.clear();
        ST_RSD_NTFN *n = Rsd_NtfnCreate("ZizTestNotification");
        ASSERT_NE(n, nullptr);
        if (c.badMagic)
            n->wMagic = 0;
        EXPECT_EQ(c.call(n), 1u);
        EXPECT_TRUE(log_.has(c.line, ZOS_LOG_LEVEL_ERROR));
        // With a wrong magic the delete below would be refused, as the "delete" row shows, and the
        // notification would leak.
        n->wMagic = RSD_NTFN_MAGIC;
        Rsd_NtfnDelete(n);
    }
    EXPECT_EQ(Rsd_EnbLeaveNtfnX(nullptr), 1u);
    EXPECT_EQ(ui().pump(), 0u); // nothing was queued

    // A full queue: 65535 wait (their drains are dropped), the next is refused.
    ui().setDrop(true);
    for (uint32_t i = 0; i < RSD_QUEUE_MAX; ++i)
        ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizConfVolumeChangedNotification", i, nullptr), 0u) << i;
    // Leaves only the lines of the refused calls for the checks that follow.
    log_.clear();
    ST_RSD_NTFN *n = Rsd_NtfnCreate("ZizFullNotification");
    EXPECT_EQ(Rsd_EnbLeaveNtfnX(n), 1u);
    EXPECT_TRUE(log_.has("EnbLeaveNtfnX add event.", ZOS_LOG_LEVEL_ERROR));
    // The refused notification is still the caller's and has to be deleted here.
    Rsd_NtfnDelete(n);
    ZJSON *info = Zjson_CreateObject();
    // This call creates the notification itself and takes info over even when it fails, so
    // deleting info here would free it a second time.
    EXPECT_EQ(Rsd_EnbLeaveNtfn("ZizFullNotification", 2, info), 1u); // info freed with it
    EXPECT_TRUE(log_.has("EnbLeaveNtfn ZizFullNotification.", ZOS_LOG_LEVEL_ERROR));
    // Needed before the hand-over further down, whose task must reach the pump.
    ui().setDrop(false);

    // Stopped: the queued ones are dropped undelivered; queueing and subscribing are refused.
    EXPECT_EQ(Rsd_Stop(), 0u);
    EXPECT_TRUE(log_.has("rsd stop ok."));
    // A second stop finds nothing running and answers 1.
    EXPECT_EQ(Rsd_Stop(), 1u);
    n = Rsd_NtfnCreate("ZizLateNotification");
    EXPECT_EQ(Rsd_EnbLeaveNtfnX(n), 1u);
    Rsd_NtfnDelete(n);
    EXPECT_EQ(Rsd_EnbRegNtfnCb("ZizLateNotification", wexo::test::subA), 1u);
    // Handed over from another thread, refused on the UI task: deleted there.
    EXPECT_EQ(Rsd_EnbPostNtfn(Rsd_NtfnCreate("ZizLateNotification")), 0u);
    // The post answered 0 because the refusal happens later, inside this one task. The poster
    // therefore has no notification left to delete.
    EXPECT_EQ(ui().pump(), 1u);
    EXPECT_TRUE(got().get().empty());
}

TEST_F(Rsd, ValuesPrintAsCompactJsonInTheOrderAdded)
{
    startDispatch();
    ST_RSD_NTFN *n = Rsd_NtfnCreate("ZizValuesNotification");
    ASSERT_NE(n, nullptr);
    // The largest cookie must reach the app unchanged.
    ASSERT_EQ(Rsd_NtfnSetCookie(n, ULONG_MAX), 0u);
    ASSERT_EQ(Rsd_NtfnAddStr(n, "s", "a\"b\\c/d\n\t\x01\xc3\xa9\xe2\x9c\x93"), 0u);
    ASSERT_EQ(Rsd_NtfnAddNum(n, "n", 42), 0u);
    // Any value other than zero prints as true.
    ASSERT_EQ(Rsd_NtfnAddBool(n, "b", 5), 0u);
    // Numbers are printed as doubles: 18446744073709551615 has no exact double and comes out as
    // 1.8446744073709552e+19, its nearest neighbour.
    ASSERT_EQ(Rsd_NtfnAddNum(n, "big", ULONG_MAX), 0u);
    ASSERT_EQ(Rsd_NtfnAddStrX(n, "x", "abc\0def", 7), 0u);
    // An empty value is accepted, although an empty name is refused; the quote in the name has to
    // be escaped as well.
    ASSERT_EQ(Rsd_NtfnAddStr(n, "k\"q", ""), 0u);
    ASSERT_EQ(Rsd_NtfnAddNum(n, "n", 7), 0u); // replaces, and moves to the end
    ASSERT_EQ(Rsd_EnbLeaveNtfnX(n), 0u);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizEmptyNotification", 9, nullptr), 0u);
    ZJSON *list = Zjson_CreateArray();
    // This index is past the end of the list, so each item is appended: 1 first, then "a".
    Zjson_ArrayAdd(list, 0xFFFFFFFFu, Zjson_CreateNumberX(1));
    Zjson_ArrayAdd(list, 0xFFFFFFFFu, Zjson_CreateString("a"));
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizListNotification", 10, list), 0u);
    ui().pump();

    const auto app = got().of("app");
    ASSERT_EQ(app.size(), 3u);
    // "n" was added second, but its re-added value 7 stands at the end and 42 is gone.
    const std::string expected = "{\"s\":\"a\\\"b\\\\c\\/d\\n\\t\\u0001\xc3\xa9\xe2\x9c\x93\",\"b\":true,"
                                 "\"big\":1.8446744073709552e+19,\"x\":\"abc\\u0000def\",\"k\\\"q\":\"\",\"n\":7}";
    EXPECT_EQ(app[0].name, "ZizValuesNotification");
    EXPECT_EQ(app[0].cookie, ULONG_MAX);
    EXPECT_EQ(app[0].text, expected);
    EXPECT_EQ(app[1].text, "(null)");
    EXPECT_EQ(app[1].cookie, 9u);
    EXPECT_EQ(app[2].text, "[1,\"a\"]");

    // Python's json reads the same values back and writes the same text (its one
    // difference: the OS layer's printer escapes '/').
    const char *check = R"(
import json, sys
t = sys.stdin.read()
v = json.loads(t)
assert list(v.keys()) == ['s', 'b', 'big', 'x', 'k"q', 'n'], list(v.keys())
assert v['s'] == 'a"b\\c/d\n\t\x01\u00e9\u2713' and v['x'] == 'abc\x00def', v
assert v['b'] is True and v['n'] == 7 and v['big'] == 18446744073709551615.0
again = json.dumps(v, separators=(',', ':'), ensure_ascii=False).replace('/', '\\/')
assert again == t, (again, t)
print('ok')
)";
    // The text goes in through standard input, so no shell quoting or file can alter it.
    auto r = wexo::test::runPython(check, {}, app[0].text);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ok\n");
}

// Stops the dispatcher from inside a delivery. It records itself first, so the test can see that
// it ran.
void subStop(const char *, unsigned long, ZJSON *)
{
    wexo::test::Deliveries::instance().add({"subStop", "", 0, ""});
    Rsd_Stop();
}

TEST_F(Rsd, SubscribersFirstThenTheAppOncePerCallback)
{
    startDispatch();
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N1", wexo::test::subA), 0u);
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N1", wexo::test::subB), 0u);
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N1", wexo::test::subA), 0u); // kept once
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N2", wexo::test::subA), 0u);
    ST_RSD_NTFN *n = Rsd_NtfnCreate("N1");
    Rsd_NtfnAddNum(n, "v", 1);
    Rsd_NtfnSetCookie(n, 1);
    // From here the dispatcher owns the notification, so the test must not delete it.
    ASSERT_EQ(Rsd_EnbLeaveNtfnX(n), 0u);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N2", 2, nullptr), 0u);
    // Nobody subscribed to N3, so the app alone gets it.
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N3", 3, nullptr), 0u);
    ui().pump();
    std::vector<std::string> order;
    for (const Delivery &d : got().get())
        order.push_back(d.who + ":" + d.name + ":" + std::to_string(d.cookie) + ":" + d.text);
    // Notifications arrive in the order they were queued, and within one the subscribers run in
    // the order they registered. The second registration of subA on N1 adds no second call.
    EXPECT_EQ(order, (std::vector<std::string>{"subA:N1:1:{\"v\":1}", "subB:N1:1:{\"v\":1}", "app:N1:1:{\"v\":1}",
                                               "subA:N2:2:(null)", "app:N2:2:(null)", "app:N3:3:(null)"}));
    EXPECT_TRUE(log_.has("EnbLeaveNtfnX N1.", ZOS_LOG_LEVEL_INFO));

    // The last callback of a name takes the name's entry with it; an unknown callback changes nothing.
    Rsd_EnbUnRegNtfnCb("N1", wexo::test::subB);
    // subB is already gone, so this call must leave the entry of N1 and its remaining subA alone.
    Rsd_EnbUnRegNtfnCb("N1", wexo::test::subB);
    // Counts names, not callbacks: N1 and N2 now, and N2 alone once subA leaves N1.
    EXPECT_EQ(Rsd_EnvLocate()->stSubs.iCount, 2u);
    Rsd_EnbUnRegNtfnCb("N1", wexo::test::subA);
    EXPECT_EQ(Rsd_EnvLocate()->stSubs.iCount, 1u);

    // Without the app's callback only the subscribers get them; the login flag is set regardless.
    got().clear();
    ASSERT_EQ(Ziz_CliCbSetNotify(nullptr), 0);
    EXPECT_EQ(Ziz_CliCbGetNotify(), nullptr);
    // Answers 1 when no callback is set.
    EXPECT_EQ(Ziz_CliSysRunRsdNotify("N2", 0, nullptr), 1);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N2", 4, nullptr), 0u);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizCliServerLoginOkNotification", 5, nullptr), 0u);
    ui().pump();
    order.clear();
    for (const Delivery &d : got().get())
        order.push_back(d.who + ":" + d.name);
    EXPECT_EQ(order, (std::vector<std::string>{"subA:N2"}));
    // This line comes from setting the login flag, which shows that the step ran although neither
    // the app nor a subscriber got the notification.
    EXPECT_TRUE(log_.has("Arc_AcSetLoginOkFlag no cilent."));

    // A subscriber that stops the dispatcher: the rest is dropped, nothing breaks.
    ASSERT_EQ(Ziz_CliCbSetNotify(wexo::test::appNotify), 0);
    // Registered before subB, so it runs first, and the stop has to keep subB and the app from
    // being called for the same notification.
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N4", subStop), 0u);
    ASSERT_EQ(Rsd_EnbRegNtfnCb("N4", wexo::test::subB), 0u);
    got().clear();
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N4", 6, nullptr), 0u);
    // Waits behind N4 when the stop comes, so it has to be dropped as well.
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N3", 7, nullptr), 0u);
    ui().pump();
    order.clear();
    for (const Delivery &d : got().get())
        order.push_back(d.who);
    EXPECT_EQ(order, (std::vector<std::string>{"subStop"}));
    // The stop takes the dispatcher's state with it; a pointer from Rsd_EnvLocate must not be kept
    // across it.
    EXPECT_EQ(Rsd_EnvLocate(), nullptr);
}

TEST_F(Rsd, DiagnosticsEventsShowSecretsMaskedAndSkipTheVolume)
{
    enableDiag();
    startDispatch();
    // The same kind of secret at three depths: at the top, in an inner object, and in an object
    // inside an array.
    const std::string values = R"({"ZizUePasswordKey":"pw-secret","nested":{"ZizUeAuthCodeKey":"code-4711"},)"
                               R"("list":[{"ZizUeAuthNonceKey":"nonce-99"}],"ok":1})";
    ZJSON *info = Zjson_Parse(nullptr, values.data(), static_cast<uint32_t>(values.size()));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizUeLoginDidFailNotification", 1, info), 0u);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizNoValuesNotification", 2, nullptr), 0u);
    ST_RSD_NTFN *v = Rsd_NtfnCreate("ZizConfVolumeChangedNotification");
    Rsd_NtfnAddNum(v, "level", 3);
    ASSERT_EQ(Rsd_EnbLeaveNtfnX(v), 0u);
    ASSERT_EQ(Rsd_EnbLeaveNtfn("ZizLastNotification", 3, nullptr), 0u);
    ui().pump();

    const auto app = got().of("app");
    ASSERT_EQ(app.size(), 4u);
    // The app receives the real values; only the diagnostics text is masked.
    EXPECT_EQ(app[0].text, values);
    EXPECT_EQ(app[2].text, "{\"level\":3}");
    std::vector<std::string> lines;
    // The events reach their files some time after the pump, so the test waits for the one queued
    // last.
    ASSERT_TRUE(waitFor([&] {
        lines = diagLines();
        for (const auto &l : lines)
            if (l.find("\"eid\":\"ZizLastNotification\"") != std::string::npos)
                return true;
        return false;
    }));
    // The checks inside the loop apply only to lines that are found, so these flags make a missing
    // event fail the test.
    bool login = false, empty = false;
    for (const auto &l : lines) {
        EXPECT_EQ(l.find("pw-secret"), std::string::npos) << l;
        EXPECT_EQ(l.find("code-4711"), std::string::npos) << l;
        EXPECT_EQ(l.find("nonce-99"), std::string::npos) << l;
        EXPECT_EQ(l.find("Volume"), std::string::npos) << l;
        if (l.find("\"eid\":\"ZizUeLoginDidFailNotification\"") != std::string::npos) {
            login = true;
            // The names and the harmless member "ok" stay readable; just the secret values become
            // "***".
            EXPECT_NE(l.find(R"("parm":{"ZizUePasswordKey":"***","nested":{"ZizUeAuthCodeKey":"***"},)"
                             R"("list":[{"ZizUeAuthNonceKey":"***"}],"ok":1})"),
                      std::string::npos)
                << l;
        }
        if (l.find("\"eid\":\"ZizNoValuesNotification\"") != std::string::npos) {
            empty = true;
            // A notification without values is written as an empty object here, while the app's
            // callback is given null.
            EXPECT_NE(l.find("\"parm\":{}"), std::string::npos) << l;
        }
    }
    EXPECT_TRUE(login);
    EXPECT_TRUE(empty);
    // The dispatcher queues the volume without a line (the function trace still names it).
    for (const auto &l : log_.lines()) {
        // Restricted to the dispatcher's module, while the secret below is looked for in the lines
        // of every module.
        if (l.module == "RSD") {
            EXPECT_EQ(l.text.find("Volume"), std::string::npos) << l.text;
        }
        EXPECT_EQ(l.text.find("pw-secret"), std::string::npos) << l.text;
    }
}

// A global, because the event carries a plain function pointer that cannot capture anything.
bool g_performed = false;
void performOnUi(ST_ZOS_EVNT *) { g_performed = true; }

TEST_F(Rsd, ComponentFrameworkEventsRunOnTheUiTaskOnlyWhileTheClientIsOpen)
{
    // Before the dispatcher starts there is no way to the UI task, so the event is refused at
    // once.
    EXPECT_EQ(Rsd_RunEvnt(Zos_EvntCreate()), 1u);
    EXPECT_TRUE(log_.has("RunEvnt no convey function.", ZOS_LOG_LEVEL_ERROR));
    startDispatch();

    // Accepted and queued, but the client is not open when the task runs, so it ends with a log
    // line.
    ASSERT_EQ(Rsd_RunEvnt(Zos_EvntCreate()), 0u);
    EXPECT_EQ(ui().pump(), 1u);
    EXPECT_TRUE(log_.has("client no started or opened."));

    // Set by hand, so the test needs no real client to count as open.
    Ziz_EnvLocate()->ucOpened = 1;
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    // The function to run travels as a pointer parameter of the event; the task on the UI side
    // takes it out and calls it.
    Zos_EParmSetPtr(e, RSD_EPARM_PERFORM, reinterpret_cast<void *>(&performOnUi));
    ASSERT_EQ(Rsd_EnbLeaveNtfn("N1", 1, nullptr), 0u);
    ASSERT_EQ(Rsd_RunEvnt(e), 0u);
    ui().pump();
    EXPECT_TRUE(g_performed);
    // The app hears of N1 alone; a framework event is not delivered to it as a notification.
    EXPECT_EQ(got().of("app").size(), 1u);

    log_.clear();
    // Open this time, but without a function to perform: queueing still succeeds and the failure
    // shows only when the task runs.
    ASSERT_EQ(Rsd_RunEvnt(Zos_EvntCreate()), 0u);
    ui().pump();
    EXPECT_TRUE(log_.has("dispatch msf event failed.", ZOS_LOG_LEVEL_ERROR));
    // Put back before TearDown, since no client was really opened.
    Ziz_EnvLocate()->ucOpened = 0;
}

} // namespace
