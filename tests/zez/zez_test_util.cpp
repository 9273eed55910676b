// wexo:sanitize (shared by the marked tests)
#include "tests/zez/zez_test_util.h"

#include "tests/support/test_support.h"
#include "zez/ios/zez_facade.h"

#include <unistd.h>

namespace zeztest {

namespace {

// The facade's device factories as the process starts, before any test
// installs fakes: the facade and its factories live for the process, so a
// test's fakes would otherwise serve the next test's devices.
const zez::ios::ZezFactories g_defaultFactories = zez::ios::Zez::factories();

// Runs before and after each test, so fakes installed by one test do not serve the next one's
// devices.
void freshFacade()
{
    zez::ios::Zez::resetForTest();
    zez::ios::Zez::setFactories(g_defaultFactories);
}

} // namespace

Capture &capture()
{
    // Built on first use, which C++ makes safe even when several threads get here at once.
    static Capture c;
    return c;
}

int logHook(int level, const char *text)
{
    // The mutex is not recursive: code that holds it must not log or raise an event, or the hook
    // would block on its own thread.
    std::lock_guard<std::mutex> l(capture().mu);
    capture().logs.emplace_back(level, text);
    return 0;
}

int audioHook(int code, const char *json, int)
{
    std::lock_guard<std::mutex> l(capture().mu);
    capture().audio.push_back({code, json});
    // Differs from videoHook's 9, so a test can tell from a result which listener answered.
    return 7;
}

int videoHook(int code, const char *json, int)
{
    std::lock_guard<std::mutex> l(capture().mu);
    capture().video.push_back({code, json});
    return 9;
}

void ZezTest::SetUp()
{
    freshFacade();
    zez::kelvraResetForTest();
    zez::statusResetForTest();
    zez::videoResetForTest();
    zez::audioResetForTest();
    zez::effectsResetForTest();
    zez::codecResetForTest();
    zez::kelvraSetClock(nullptr);
    Zez_GetLastError(nullptr, nullptr);
    char code[16], msg[2048];
    Zez_GetLastError(code, msg);
    // Comes after the resets, so events and lines recorded before this point do not count in the
    // test.
    clearCaptured();
    Zez_LogSetLevel(4); // keep the test output quiet; the callback still sees every line
    Zez_LogSetCallback(logHook);
}

void ZezTest::TearDown()
{
    // The hook goes first, so lines logged by the resets below are not captured.
    Zez_LogSetCallback(nullptr);
    Zez_LogSetLevel(0);
    zez::statusResetForTest();
    zez::kelvraSetClock(nullptr);
    freshFacade();
}

void ZezTest::clearCaptured()
{
    std::lock_guard<std::mutex> l(capture().mu);
    capture().logs.clear();
    capture().audio.clear();
    capture().video.clear();
}

std::vector<std::string> ZezTest::logsWith(const std::string &part)
{
    std::lock_guard<std::mutex> l(capture().mu);
    std::vector<std::string> out;
    for (auto &[level, text] : capture().logs)
        if (text.find(part) != std::string::npos)
            out.push_back(text);
    return out;
}

std::vector<Event> ZezTest::audioEvents()
{
    std::lock_guard<std::mutex> l(capture().mu);
    // The copy is made before the lock is released. It is a snapshot, so later events need a new
    // call.
    return capture().audio;
}

std::vector<Event> ZezTest::videoEvents()
{
    std::lock_guard<std::mutex> l(capture().mu);
    return capture().video;
}

wexo::test::OracleResult python(const std::string &program, const std::string &input)
{
    return wexo::test::runPython(program, {}, input);
}

std::string checkJsonKeys(const std::vector<std::string> &texts, const std::vector<std::vector<std::string>> &keys)
{
    // One JSON line per case: the text and the keys expected, in order.
    std::string input;
    for (size_t i = 0; i < texts.size(); i++) {
        // Keys are not escaped, so they must not contain quotes or backslashes. The keys a and b
        // give ["a","b"].
        std::string k = "[";
        for (size_t j = 0; j < keys[i].size(); j++)
            k += (j ? ",\"" : "\"") + keys[i][j] + "\"";
        k += "]";
        std::string esc;
        // Wraps the text as a JSON string: {"a":1} becomes "{\"a\":1}". A raw control character is
        // left as it is, so the outer json.loads fails and the script exits with an error.
        for (char c : texts[i]) {
            if (c == '\\' || c == '"')
                esc += '\\';
            esc += c;
        }
        input += "[\"" + esc + "\"," + k + "]\n";
    }
    // Stops at the first bad case but still exits with 0, so another exit code means that the
    // script itself failed. An empty key list checks only that the text parses.
    const char *prog = R"PY(
import json, sys
for n, line in enumerate(sys.stdin.buffer.read().decode('utf-8', 'strict').splitlines()):
    text, keys = json.loads(line)
    try:
        obj = json.loads(text)
    except Exception as e:
        print("case %d: %s: %r" % (n, e, text)); sys.exit(0)
    got = list(obj.keys()) if isinstance(obj, dict) else None
    if keys and got != keys:
        print("case %d: keys %r, expected %r" % (n, got, keys)); sys.exit(0)
print("ok")
)PY";
    auto r = python(prog, input);
    if (r.exitCode != 0)
        return "python failed: " + r.out;
    return r.out == "ok\n" ? "" : r.out;
}

} // namespace zeztest
