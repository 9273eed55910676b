// Fixture of the provisioning store's tests: the client runtime's fixture
// with every log level captured and the store (and the client environment
// with the provisioning database) released after each test.
#pragma once

#include <string>

#include "tests/ziz/ziz_test_env.h"
#include "ziz/msp/msp.h"

namespace wexo::test {

class MspTest : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        Zos_CfgSetLogLevel(0x3FFFF);
    }
    void TearDown() override
    {
        Msp_Destroy();
        ZizTest::TearDown();
    }
    // True when no captured line holds the text.
    bool logFree(const std::string &secret) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(secret) != std::string::npos)
                return false;
        return true;
    }
};

} // namespace wexo::test
