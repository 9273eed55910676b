// Feeds bytes to the argument readers of the local service's conference objects: the first byte
// picks the operation, the rest are its argument data (version list included), run on the
// servant as a server call would run it.
#include <cstddef>
#include <cstdint>

#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/cloud/mirror_support.h"

namespace {

struct Target {
    int servant; // index into ConfObjects::servants(), or -1 for the room instance
    const char* cmd;
};

const Target kTargets[] = {
    {0, "create.Channel.Channel"}, {0, "destroy.Channel.Channel"}, {0, "loadRegionConfigs.Channel.Channel"},
    {0, "addRelay.Channel.Channel"}, {0, "addRelay2.Channel.Channel"}, {0, "addNewRelay.Channel.Channel"},
    {0, "create.PLONE.PLON"}, {0, "query2.PLONE.PLON"}, {0, "query.PLONE.PLON"}, {0, "reserve.PLONE.PLON"},
    {0, "sendCdStatistics.PLONE.PLON"}, {0, "sendCdSubscribe.PLONE.PLON"},
    {1, "getFileInfoList.EventService.Event"},
    {2, "subscribeConference.PLONConf.Conf"}, {2, "startConference.PLONConf.Conf"},
    {2, "queryConferences.PLONConf.Conf"}, {2, "editConference.PLONConf.Conf"},
    {2, "startSubOrJoin.PLONConf.Conf"}, {2, "cancelSubscribedConference.PLONConf.Conf"},
    {2, "closeConference.PLONConf.Conf"}, {2, "leaveConference2.PLONConf.Conf"},
    {2, "queryConferenceById.PLONConf.Conf"}, {2, "deleteReserveConference.PLONConf.Conf"},
    {2, "shareConference.PLONConf.Conf"}, {2, "mediaController.PLONConf.Conf"},
    {2, "roleStateCommand.PLONConf.Conf"}, {2, "queryConferences2.PLONConf.Conf"},
    {2, "validChatPermission.PLONConf.Conf"}, {2, "ack.PLONConf.Conf"},
    {3, "invite.SipGatewayEntry.SipGatewayEntry"},
    // (start reads no arguments and opens a probe peer per call: left out)
    {4, "stop.BandwidthDetection.BandwidthDetection"},
    {-1, "notify.PLONI.PLON"}, {-1, "candidateReject.PLONI.PLON"}, {-1, "join.PLONI.PLON"},
    {-1, "importCandidate.PLONI.PLON"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cloudtest::conf::ConfObjects objects;
    static const auto servants = objects.servants();
    static const Common::Handle<Common::ObjectServer> instance = objects.roomInstance();
    if (size < 1)
        return 0;
    const Target& t = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    const Common::Handle<Common::ObjectServer>& servant = t.servant < 0 ? instance : servants[t.servant].second;
    cloudtest::fuzzSkeleton(servant, t.cmd, Common::Stream(data + 1, static_cast<int>(size - 1)));
    return 0;
}
