// jq reading JSON texts that the code under test wrote: its raw output of a
// filter, and a failed expectation when jq refuses the text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace wexo::test {

inline std::string jq(const char *json, const char *filter)
{
    auto r = runPython(
        "import subprocess,sys;r=subprocess.run(['jq','-r',sys.argv[1]],input=sys.stdin.read(),"
        "capture_output=True,text=True);print(r.stdout.strip(),end='');sys.exit(r.returncode)",
        {filter}, json);
    EXPECT_EQ(r.exitCode, 0) << json;
    return r.out;
}

inline std::string jq(const std::string &json, const char *filter) { return jq(json.c_str(), filter); }

} // namespace wexo::test

namespace routertest {

template <class Text>
std::string jq(const Text &json, const char *filter)
{
    return wexo::test::jq(json.c_str(), filter);
}

} // namespace routertest
