// The field tables of the store's own settings: where each field stands in
// the provisioning file below MSP's UserConfig and SysConfig.
#include <stddef.h>

#include "ziz/msp/msp.h"

// Ties settings in the provisioning file to fields of ST_MSP_PROV: a row holds a value kind, an
// element path, a value path below that element and the field's byte offset. Msp_XmlLoadEntrys and
// the writer walk the same rows, so one table serves both directions. Both stop at the null
// element path, so the closing row must stay last. Row order is also the order in the written
// file, and rows of one element stand together so that it is opened once.
#define MSP_OFF(f) static_cast<uint32_t>(offsetof(ST_MSP_PROV, f))

extern "C" {

// These rows are loaded whatever version the file states. The "DNS" row follows its two child
// elements: the writer closes BackupServer, finds DNS still open and adds UseGoogle there.
const ST_MSP_FIELD m_astMspUserCfgTbl[] = {
    {MSP_KIND_STR, "STUN/Server", "Name/text()", MSP_OFF(pcStunName)},
    {MSP_KIND_UINT, "STUN/Server", "Port/text()", MSP_OFF(iStunPort)},
    {MSP_KIND_UINT, "STUN/Server", "Interval/text()", MSP_OFF(iStunSrvInterval)},
    {MSP_KIND_UINT, "STUN/Server", "TryCount/text()", MSP_OFF(iStunTryCount)},
    {MSP_KIND_BOOL, "STUN/Heartbeat", "On/text()", MSP_OFF(bStunHbOn)},
    {MSP_KIND_UINT, "STUN/Heartbeat", "Interval/text()", MSP_OFF(iStunHbInterval)},
    {MSP_KIND_STR, "TURN/Server", "Name/text()", MSP_OFF(pcTurnName)},
    {MSP_KIND_UINT, "TURN/Server", "Port/text()", MSP_OFF(iTurnPort)},
    {MSP_KIND_IPV4, "DNS/Server", "IP/text()", MSP_OFF(iDnsIpv4)},
    {MSP_KIND_IPV6, "DNS/Server", "IPv6/text()", MSP_OFF(pcDnsIpv6)},
    {MSP_KIND_UINT, "DNS/Server", "Port/text()", MSP_OFF(iDnsPort)},
    {MSP_KIND_IPV4, "DNS/BackupServer", "IP/text()", MSP_OFF(i2ndDnsIpv4)},
    {MSP_KIND_IPV6, "DNS/BackupServer", "IPv6/text()", MSP_OFF(pc2ndDnsIpv6)},
    {MSP_KIND_UINT, "DNS/BackupServer", "Port/text()", MSP_OFF(i2ndDnsPort)},
    {MSP_KIND_BOOL, "DNS", "UseGoogle/text()", MSP_OFF(bDnsUseGoogle)},
    {0, nullptr, nullptr, 0},
};

// Loaded only when the Version value equals the one in memory. A converter gets just the field's
// address, so the kind must fit the field's width, as MSP_KIND_USHORT does for wDiscoverPort.
const ST_MSP_FIELD m_astMspSysCfgTbl[] = {
    {MSP_KIND_VERSION, "Version", "/text()", MSP_OFF(iVersion)},
    {MSP_KIND_UINT, "DNS/Port", "UDP/text()", MSP_OFF(iDnsListenPort)},
    {MSP_KIND_STR, "ACV", "Url/text()", MSP_OFF(pcAcvUrl)},
    {MSP_KIND_STR, "DISCOVER", "Address/text()", MSP_OFF(pcDiscoverAddr)},
    {MSP_KIND_STR, "DISCOVER", "Url/text()", MSP_OFF(pcDiscoverUrl)},
    {MSP_KIND_USHORT, "DISCOVER", "Port/text()", MSP_OFF(wDiscoverPort)},
    {MSP_KIND_STR, "ALILOG", "Endpoint/text()", MSP_OFF(pcAlilogEndpoint)},
    {MSP_KIND_STR, "ALILOG", "Project/text()", MSP_OFF(pcAlilogProject)},
    {MSP_KIND_STR, "ALILOG", "UlmaConfStore/text()", MSP_OFF(pcAlilogUlmaConfStore)},
    {MSP_KIND_STR, "ALILOG", "UlmaCallStore/text()", MSP_OFF(pcAlilogUlmaCallStore)},
    {MSP_KIND_ENCSTR, "ALILOG", "AccessId/text()", MSP_OFF(pcAlilogAccessId)},
    {MSP_KIND_ENCSTR, "ALILOG", "AccessKey/text()", MSP_OFF(pcAlilogAccessKey)},
    {MSP_KIND_STR, "ALILOG", "Topic/text()", MSP_OFF(pcAlilogTopic)},
    {MSP_KIND_STR, "ALILOG", "Source/text()", MSP_OFF(pcAlilogSource)},
    {MSP_KIND_STR, "ALILOG", "UlmaLevel/text()", MSP_OFF(pcAlilogUlmaLevel)},
    {MSP_KIND_UINT, "ALILOG", "UploadInterval/text()", MSP_OFF(iAlilogUploadInterval)},
    {0, nullptr, nullptr, 0},
};

} // extern "C"
