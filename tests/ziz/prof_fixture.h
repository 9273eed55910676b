// Fixture of the profile and account-settings tests: the store's fixture with the OS layer
// started, the XML scanner and the client database "ZIZ" attached, a profiles folder in the
// test's folder, and all of it released after each test.
#pragma once

#include <string>

#include "tests/ziz/msp_fixture.h"
#include "util/xml/xml.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"

namespace wexo::test {

class ProfTest : public MspTest {
protected:
    void SetUp() override
    {
        MspTest::SetUp();
        startOs();
        ASSERT_EQ(Xml_Init(), 0u);
        ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
        profiles_ = dir_.file("profiles");
    }
    void TearDown() override
    {
        Ziz_ProfDestroy();
        Ziz_ProfDbDetach();
        Msp_Destroy();
        Xml_Destroy();
        MspTest::TearDown();
    }
    std::string profiles_;
};

} // namespace wexo::test
