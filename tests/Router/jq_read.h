// jq reading the JSON texts of the router tests: its raw output of a filter, and a failed
// expectation when jq refuses the text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace routertest {

inline std::string jq(const Common::String& json, const char* filter)
{
    auto r = wexo::test::runPython(
        "import subprocess,sys;r=subprocess.run(['jq','-r',sys.argv[1]],input=sys.stdin.read(),"
        "capture_output=True,text=True);print(r.stdout.strip(),end='');sys.exit(r.returncode)",
        {filter}, json.c_str());
    EXPECT_EQ(r.exitCode, 0) << json.c_str();
    return r.out;
}

} // namespace routertest
