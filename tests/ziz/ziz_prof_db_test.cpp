// The client database "ZIZ": fallbacks without the component, the values of a new profile,
// which settings reach the profile file, the six certificate slots and the resolver setters
// under the apply-change switch.
#include <string>

#include "arc/Client/arc_ac.h"
#include "protocol/dns/dns_sres.h"
#include "tests/ziz/msp_fixture.h"
#include "util/xml/xml.h"
#include "ziz/ziz.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_inet.h"

namespace ziz_prof_db_test {

using wexo::test::MspTest;
using wexo::test::readFile;

class ZizProfDb : public MspTest {
protected:
    void SetUp() override
    {
        MspTest::SetUp();
        startOs();
        ASSERT_EQ(Xml_Init(), 0u);
    }
    void TearDown() override
    {
        Ziz_ProfDbDetach();
        Msp_Destroy();
        Xml_Destroy();
        MspTest::TearDown();
    }
};

TEST_F(ZizProfDb, FallbacksWithoutComponentAndANewProfilesValues)
{
    EXPECT_EQ(Ziz_CliDbGetCommonMtuSize(), 1300);
    EXPECT_EQ(Ziz_CliDbGetPathAlgoType(), 1u);
    EXPECT_EQ(Ziz_CliDbGetAccessType(), 1);
    EXPECT_EQ(Ziz_CliDbGetForceLogin(), 0);
    EXPECT_EQ(Ziz_CliDbGetStsEnable(), 0);
    EXPECT_STREQ(Ziz_CliDbGetHttpProxy(), "");
    EXPECT_EQ(Ziz_CliDbSetHttpProxy("proxy"), 1);
    EXPECT_EQ(Ziz_CliDbSetTrustCert("a", "cert"), 1);
    EXPECT_EQ(Ziz_ProfApplyTrustCert(), 1u);

    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    EXPECT_EQ(Ziz_ProfDbAttach(), 1u);
    ASSERT_EQ(Msp_Load(nullptr), 0u);
    EXPECT_EQ(Ziz_CliDbGetFirstConnType(), 0u);
    EXPECT_EQ(Ziz_CliDbGetPathAlgoType(), 1u);
    EXPECT_EQ(Ziz_CliDbGetStsEnable(), 1);
    EXPECT_EQ(Ziz_CliDbGetForceLogin(), 1);
    EXPECT_EQ(Ziz_CliDbGetTlsOnly(), 0);
    EXPECT_EQ(Ziz_CliDbGetCommonMtuSize(), 1300);
    EXPECT_EQ(Ziz_CliDbGetAgentCallLevel(), 1);
    ST_ZIZ_PROF_DB *db = Ziz_ProfDbLocate();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->bRememberPwd, 1);
    EXPECT_EQ(db->bAutoLogin, 0);
    EXPECT_EQ(db->iVersion, 5);
    EXPECT_EQ(Ziz_CliDbSetRootDerData(""), 1);
    EXPECT_EQ(Ziz_CliDbSetRootDerData(nullptr), 1);
}

TEST_F(ZizProfDb, OnlyTheKeyedSettingsReachTheProfileFile)
{
    const std::string path = dir_.file("provision-v1.xml");
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    ASSERT_EQ(Msp_Load(nullptr), 0u);
    ASSERT_EQ(Ziz_CliDbSetHttpProxy("http://proxy.wexo.invalid:3128"), 0);
    ASSERT_EQ(Ziz_CliDbSetTlsOnly(1), 0);
    ASSERT_EQ(Ziz_CliDbSetFirstConnType(2), 0);
    ASSERT_EQ(Ziz_CliDbSetHostMaps("a.wexo.invalid=192.0.2.1"), 0);
    ASSERT_EQ(Ziz_CliDbSetCommonMtuSize(900), 0);
    ASSERT_EQ(Ziz_CliDbSetRootDerData("MIIB"), 0);
    ASSERT_EQ(Ziz_CliDbSetTrustCert("root", "-----BEGIN CERTIFICATE-----"), 0);
    ASSERT_EQ(Msp_Flush(path.c_str()), 0u);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("<HTTP>http://proxy.wexo.invalid:3128</HTTP>"), std::string::npos);
    EXPECT_EQ(text.find("a.wexo.invalid"), std::string::npos);
    EXPECT_EQ(text.find("MIIB"), std::string::npos);
    EXPECT_EQ(text.find("CERTIFICATE"), std::string::npos);

    // A restart: the keyed values come back, the others start over.
    ASSERT_EQ(Ziz_ProfDbDetach(), 0u);
    Msp_Destroy();
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    ASSERT_EQ(Msp_Load(path.c_str()), 0u);
    EXPECT_STREQ(Ziz_CliDbGetHttpProxy(), "http://proxy.wexo.invalid:3128");
    EXPECT_EQ(Ziz_CliDbGetTlsOnly(), 1);
    EXPECT_EQ(Ziz_CliDbGetFirstConnType(), 2u);
    EXPECT_STREQ(Ziz_CliDbGetHostMaps(), "");
    EXPECT_EQ(Ziz_CliDbGetCommonMtuSize(), 1300);
    EXPECT_STREQ(Ziz_CliDbGetRootDerData(), "");
    EXPECT_STREQ(Ziz_CliDbGetTrustCert("root"), "");
}

TEST_F(ZizProfDb, SixCertificateSlotsASeventhNameIsRefused)
{
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Ziz_CliDbSetTrustCert(("n" + std::to_string(i)).c_str(), ("c" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(Ziz_CliDbSetTrustCert("seventh", "c7"), 1);
    EXPECT_STREQ(Ziz_CliDbGetTrustCert("seventh"), "");
    ST_ZIZ_PROF_DB *db = Ziz_ProfDbLocate();
    ASSERT_EQ(Ziz_CliDbSetTrustCert("n3", "replaced"), 0);
    EXPECT_STREQ(db->astCert[3].pcValue, "replaced"); // in place
    EXPECT_STREQ(Ziz_CliDbGetTrustCert("n3"), "replaced");
    EXPECT_STREQ(Ziz_CliDbGetTrustCert("N3"), ""); // names are exact

    ASSERT_EQ(Ziz_CliDbSetTrustCert("n2", nullptr), 0); // clears, the slot is free again
    EXPECT_STREQ(Ziz_CliDbGetTrustCert("n2"), "");
    ASSERT_EQ(Ziz_CliDbSetTrustCert("seventh", "c7"), 0);
    EXPECT_STREQ(db->astCert[2].pcName, "seventh");
    EXPECT_EQ(Ziz_CliDbSetTrustCert("", "c"), 1);

    // Handed over by name; the certificates themselves never reach the log.
    log_.clear();
    EXPECT_EQ(Ziz_ProfApplyTrustCert(), 0u);
    const Common::StrStrMap certs = Arc_CfgGetAcTrustCerts();
    EXPECT_EQ(certs.count("seventh"), 1u);
    EXPECT_EQ(certs.count("n5"), 1u);
    EXPECT_EQ(certs.count("n2"), 0u);
    EXPECT_TRUE(logFree("replaced"));
    EXPECT_TRUE(logFree("c7"));
}

TEST_F(ZizProfDb, ResolverSettersApplyAtOnceOnlyWithApplyChange)
{
    auto enabled = [](const char *ip) {
        uint32_t addr = 0;
        Zos_InetAddr(ip, &addr);
        for (const ST_DNS_SRV &s : Dns_CfgLocate()->astSrv)
            if (s.iState != DNS_SRV_STATE_FREE && s.iIpv4 == addr)
                return true;
        return false;
    };
    uint32_t a = 0, b = 0;
    Zos_InetAddr("192.0.2.53", &a);
    Zos_InetAddr("198.51.100.53", &b);
    ASSERT_EQ(Ziz_ProfDbAttach(), 0u);
    ASSERT_EQ(Msp_Load(nullptr), 0u);
    ASSERT_EQ(Ziz_CliDbSetApplyChange(0), 0);
    ASSERT_EQ(Ziz_CliDbSetDnsServIp(1, a), 0);
    EXPECT_EQ(Ziz_CliDbGetDnsServIp(1), a);
    EXPECT_FALSE(enabled("192.0.2.53"));
    ASSERT_EQ(Ziz_CliDbSetApplyChange(1), 0);
    ASSERT_EQ(Ziz_CliDbSetDnsServIp(0, b), 0);
    EXPECT_TRUE(enabled("192.0.2.53"));
    EXPECT_TRUE(enabled("198.51.100.53"));
    ASSERT_EQ(Ziz_CliDbSetDnsServPort(0, 5353), 0);
    EXPECT_EQ(Ziz_CliDbGetDnsServPort(0), 5353u);
    EXPECT_EQ(Ziz_CliDbGetDnsServPort(1), 0u);
}

} // namespace ziz_prof_db_test
