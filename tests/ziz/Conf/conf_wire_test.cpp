// wexo:sanitize
// The conference services' wire forms against an independent Python model of the operations'
// tables (tests/ziz/Conf/conf_wire_model.py): every request body the generated proxies write,
// and every reply the model writes decoded to the model's values.
#include <gtest/gtest.h>

#include "tests/support/cloud/loopback.h"
#include "tests/Common/proxy_test_util.h"
#include "tests/support/test_support.h"
#include "ziz/BandwidthDetection/BandwidthDetectionAgent.h"
#include "ziz/Channel/ChannelAgent.h"
#include "ziz/Conf/PLONConfAgent.h"
#include "ziz/Event/EventAgent.h"
#include "ziz/PLON/PLONEAgent.h"
#include "ziz/PLON/ploniAgent.h"
#include "ziz/SipGatewayEntry/SipGatewayEntryAgent.h"

namespace conf_wire {

using namespace Common;
using cloudtest::hexOf;
using Conf::PLONConfAgent;

// Checks generated proxy code in both directions against one table of hex vectors, keyed by name,
// that a Python model supplies. For requests, sent() runs one proxy call on a recording agent and
// hands back the body as hex, to be compared with the vector of the same name. For replies,
// reply() turns a vector back into a stream, which the static _end methods decode into variables
// that the test then compares with literal values. The second test reuses many output variables
// from one decode to the next, so moving a step changes what the later checks prove.
const std::map<std::string, std::string>& model()
{
    // Filled on the first call and kept for the rest of the process, so the helpers and both tests
    // read the same table without loading it again.
    static const std::map<std::string, std::string> vectors = cloudtest::modelVectors("tests/ziz/Conf/conf_wire_model.py");
    return vectors;
}

// Keeps whether each request came with a log context at all.
class ContextAgent : public proxytest::ScriptedAgent {
public:
    // Notes the presence of the context, then passes the call on unchanged, so the base class
    // still records the request body that sent() reads.
    void ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                  const Handle<CallParams>& params, const Handle<Shared>& userdata, const Handle<LogContext>& ctx) override
    {
        withContext.push_back(bool(ctx));
        proxytest::ScriptedAgent::ex_async(async, cmd, out, params, userdata, ctx);
    }
    // One entry per asynchronous call, in call order. It stays empty when nothing came through
    // ex_async, and then the loop over it in sent() checks nothing.
    std::vector<bool> withContext;
};

// The one request a proxy call sends, as hex; no log context goes with it.
template <class F>
std::string sent(F call)
{
    // A new agent for each call, so the expected count of 1 covers this call alone and nothing is
    // left over from an earlier row.
    Handle<ContextAgent> agent = new ContextAgent;
    call(Handle<ObjectAgent>(agent.get()));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a string. The code below therefore still runs after a wrong
    // count.
    EXPECT_EQ(agent->requests.size(), 1u);
    for (bool with : agent->withContext)
        EXPECT_FALSE(with);
    // Contexts of synchronous calls are kept in a list of their own, so both lists have to be
    // looked at. BandwidthDetection.start in the table below is such a call.
    for (const Handle<LogContext>& ctx : agent->syncContexts)
        EXPECT_FALSE(ctx);
    // With no request recorded, this gives an empty string instead of indexing an empty list. The
    // count check above has already reported the failure.
    return agent->requests.empty() ? std::string() : hexOf(agent->requests[0]);
}

// Gives the stream of one named vector, made anew on each call, so two decoders can read the same
// reply from its start.
IputStreamPtr reply(const std::string& name)
{
    // An unknown name fails here with the name in the message. The next line then decodes an empty
    // body, where at() would throw and end the test.
    EXPECT_TRUE(model().count(name)) << name;
    return IputStream::create(cloudtest::fromHex(model().count(name) ? model().at(name) : ""));
}

// Covers requests only. It goes from the rows to the model, so a vector without a row is not
// noticed here.
TEST(ConfWire, RequestsEqualTheModel)
{
    // Stops at once when no vectors were loaded, instead of going on to the rows.
    ASSERT_FALSE(model().empty());
    // A null handle, since no row waits for an answer: only the bytes written by the _begin call
    // matter.
    const Handle<AgentAsync> none;
    // M lists its keys out of order, and "a" is a prefix of "aa". A row using M matches only if
    // the proxy writes the entries in the same order as the model. E covers a map with no entries.
    const StrStrMap M{{"b", "2"}, {"a", "1"}, {"aa", "0"}}, E;
    struct Row {
        // Both the key into the model's table and the trace text shown when the row fails.
        const char* name;
        std::string cpp;
    };
    using A = const Handle<ObjectAgent>&;
    // All the calls run while this array is being built, before the loop below sets a trace. A
    // failure inside sent() is therefore reported without the row's name; only the hex comparison
    // carries it.
    const Row rows[] = {
        {"Channel.create", sent([&](A a) { Channel::ChannelAgent(a).create_begin(none, "room1", M); })},
        {"Channel.destroy", sent([&](A a) { Channel::ChannelAgent(a).destroy_begin(none, 123456789012LL, E); })},
        {"Channel.loadRegionConfigs", sent([&](A a) { Channel::ChannelAgent(a).loadRegionConfigs_begin(none); })},
        {"Channel.addRelay",
         sent([&](A a) { Channel::ChannelAgent(a).addRelay_begin(none, 77, "ploni://r1?confNum=77", M); })},
        {"Channel.addRelay2", sent([&](A a) { Channel::ChannelAgent(a).addRelay2_begin(none, "r1d7_12", "cli1", M); })},
        {"Channel.addNewRelay",
         sent([&](A a) { Channel::ChannelAgent(a).addNewRelay_begin(none, "r1d7_12", "cli1", M); })},
        {"Event.getFileInfoList", sent([&](A a) {
             ::Event::EventServiceAgent(a).getFileInfoList_begin(none, {{"communicationID", "c9"}, {"channelID", "42"}});
         })},
        {"Conf.subscribeConference", sent([&](A a) { PLONConfAgent(a).subscribeConference_begin(none, M); })},
        {"Conf.startConference", sent([&](A a) { PLONConfAgent(a).startConference_begin(none, "u1", 1, "r1", M); })},
        {"Conf.queryConferences",
         sent([&](A a) { PLONConfAgent(a).queryConferences_begin(none, "u1", 1700000000123LL); })},
        {"Conf.queryConferences2", sent([&](A a) { PLONConfAgent(a).queryConferences2_begin(none, "u1", -1, 5, 6); })},
        {"Conf.editConference", sent([&](A a) { PLONConfAgent(a).editConference_begin(none, "uuid1", M); })},
        {"Conf.startSubOrJoin", sent([&](A a) { PLONConfAgent(a).startSubOrJoin_begin(none, "r1", "u1", M); })},
        {"Conf.cancelSubscribedConference",
         sent([&](A a) { PLONConfAgent(a).cancelSubscribedConference_begin(none, "uuid1", "u1", E); })},
        {"Conf.shareConference", sent([&](A a) {
             // The second argument is JSON kept as text: the backslashes belong to the C++
             // literal, and the proxy gets ["m1"].
             PLONConfAgent(a).shareConference_begin(none, "c1", "[\"m1\"]", "u1", {{"Notify.IM", "true"}});
         })},
        {"Conf.deleteMember", sent([&](A a) { PLONConfAgent(a).deleteMember_begin(none, "c1", "m1", "u1", E); })},
        {"Conf.mediaController",
         sent([&](A a) { PLONConfAgent(a).mediaController_begin(none, 1, 0, "c1", "m1", "u1", E); })},
        {"Conf.delayConference", sent([&](A a) { PLONConfAgent(a).delayConference_begin(none, "c1", 30, "u1", E); })},
        {"Conf.closeConference",
         sent([&](A a) { PLONConfAgent(a).closeConference_begin(none, "0", "u1", {{"groupid", "g1"}}); })},
        {"Conf.lockConference", sent([&](A a) { PLONConfAgent(a).lockConference_begin(none, 1, "c1", "u1", E); })},
        {"Conf.ack", sent([&](A a) { PLONConfAgent(a).ack_begin(none, "ack1", "u1"); })},
        {"Conf.sendMemberMessage", sent([&](A a) {
             // The map names m2 before m1, so this row also depends on the order in which entries
             // are written.
             PLONConfAgent(a).sendMemberMessage_begin(none, "c1", "u1", {{"m2", "x"}, {"m1", "y"}}, Stream());
         })},
        {"Conf.changChairman", sent([&](A a) { PLONConfAgent(a).changChairman_begin(none, "c1", "cli1", "m2", E); })},
        {"Conf.queryConferenceInfo", sent([&](A a) { PLONConfAgent(a).queryConferenceInfo_begin(none, "uuid1", 0); })},
        {"Conf.editMemberName",
         sent([&](A a) { PLONConfAgent(a).editMemberName_begin(none, "c1", "Name", "m1", "cli1"); })},
        {"Conf.manageConfUsersProperty", sent([&](A a) {
             PLONConfAgent(a).manageConfUsersProperty_begin(none, "c1", 1, "cli1", "m1", "handsUp", 1, E);
         })},
        {"Conf.roleStateCommand",
         sent([&](A a) { PLONConfAgent(a).roleStateCommand_begin(none, "c1", "cli1", "", 1, 12, 4); })},
        {"Conf.queryConferenceById", sent([&](A a) { PLONConfAgent(a).queryConferenceById_begin(none, "id1", 2); })},
        {"Conf.rejectConferenceInvite",
         sent([&](A a) { PLONConfAgent(a).rejectConferenceInvite_begin(none, "r1", "u1", E); })},
        {"Conf.memberRoleChange",
         sent([&](A a) { PLONConfAgent(a).memberRoleChange_begin(none, "c1", "cli1", "m1", 6, E); })},
        {"Conf.leaveConference2", sent([&](A a) { PLONConfAgent(a).leaveConference2_begin(none, "c1", "cli1", "", E); })},
        {"Conf.exportExcelMembers", sent([&](A a) { PLONConfAgent(a).exportExcelMembers_begin(none, "c1", "cli1", E); })},
        {"Conf.manageConfUsersStrProperty", sent([&](A a) {
             PLONConfAgent(a).manageConfUsersStrProperty_begin(none, "c1", 0, "cli1", "", "topic", "hello", E);
         })},
        {"Conf.validChatPermission",
         sent([&](A a) { PLONConfAgent(a).validChatPermission_begin(none, "c1", 2, "cli1", "m1", E); })},
        {"Conf.deleteReserveConference",
         sent([&](A a) { PLONConfAgent(a).deleteReserveConference_begin(none, "u1", StrVec(), E); })},
        {"Conf.deleteReserveConference_two",
         sent([&](A a) { PLONConfAgent(a).deleteReserveConference_begin(none, "u1", StrVec{"c2", "c1"}, E); })},
        {"Conf.addReserveConferenceMember",
         sent([&](A a) { PLONConfAgent(a).addReserveConferenceMember_begin(none, "c1", "u1", "{\"n\":1}", E); })},
        {"Conf.removeReserveConferenceMember",
         sent([&](A a) { PLONConfAgent(a).removeReserveConferenceMember_begin(none, "c1", "u1", E); })},
        {"PLONE.create", sent([&](A a) { PLON::PLONEAgent(a).create_begin(none, StrSet{"m2", "m1", "m10"}, M); })},
        {"PLONE.query2", sent([&](A a) { PLON::PLONEAgent(a).query2_begin(none, "r1", E); })},
        {"PLONE.query", sent([&](A a) { PLON::PLONEAgent(a).query_begin(none, 77); })},
        {"PLONE.reserve", sent([&](A a) {
             // 1700000000000 is above 4294967296, the range of 32 bits, so a field cut to 32 bits
             // would show up as different hex.
             PLON::PLONEAgent(a).reserve_begin(none, StrSet{"m1"}, M, 1700000000000LL, 3600000LL);
         })},
        {"PLONE.sendCdStatistics",
         sent([&](A a) { PLON::PLONEAgent(a).sendCdStatistics_begin(none, "77", "r1", "d7", "12", "data"); })},
        {"PLONE.sendCdSubscribe",
         sent([&](A a) { PLON::PLONEAgent(a).sendCdSubscribe_begin(none, "77", "r1", "d7", "12", "data"); })},
        {"PLONI.signal", sent([&](A a) { PLON::PLONIAgent(a).signal_begin(none, "r1", "{}"); })},
        {"PLONI.notify", sent([&](A a) { PLON::PLONIAgent(a).notify_begin(none, "r1", {{"notify", "invite"}}, "m1"); })},
        {"PLONI.candidateReject", sent([&](A a) { PLON::PLONIAgent(a).candidateReject_begin(none, "u1"); })},
        {"PLONI.join", sent([&](A a) { PLON::PLONIAgent(a).join_begin(none, "ploni://r1", M); })},
        {"PLONI.importCandidate", sent([&](A a) { PLON::PLONIAgent(a).importCandidate_begin(none, StrVec{"m1", "m2"}); })},
        {"BandwidthDetection.start", sent([&](A a) {
             // Present only because the synchronous signature needs somewhere to put its results;
             // their values are not looked at.
             String first, second;
             // This form waits for its answer inside the call. The agent has no answer scripted,
             // so false is expected, yet the request has been recorded by then and sent() can
             // still return it.
             EXPECT_FALSE(BandwidthDetection::BandwidthDetectionAgent(a).start(E, first, second));
         })},
        {"BandwidthDetection.stop", sent([&](A a) { BandwidthDetection::BandwidthDetectionAgent(a).stop_begin(none, E); })},
        {"SipGatewayEntry.invite", sent([&](A a) {
             SipGatewayEntry::SipGatewayEntryAgent(a).invite_begin(none, "77", "123456", "sip:100@gw", "", "", "");
         })},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Leaves the test on a missing vector, because at() on the next line would throw for it.
        ASSERT_TRUE(model().count(r.name));
        EXPECT_EQ(r.cpp, model().at(r.name));
    }
}

// The replies the model writes decode to its values, whatever their form.
TEST(ConfWire, RepliesDecodeToTheModelsValues)
{
    using MapEnd = bool (*)(int, const IputStreamPtr&, StrStrMap&);
    // These endings share one signature, a single map as output, so they fit one table. The name
    // serves twice: "lockConference" picks the vector "Conf.lockConference_reply", and the decoded
    // map must then hold op=lockConference.
    const std::pair<const char*, MapEnd> maps[] = {
        {"subscribeConference", &PLONConfAgent::subscribeConference_end},
        {"startConference", &PLONConfAgent::startConference_end},
        {"editConference", &PLONConfAgent::editConference_end},
        {"startSubOrJoin", &PLONConfAgent::startSubOrJoin_end},
        {"cancelSubscribedConference", &PLONConfAgent::cancelSubscribedConference_end},
        {"shareConference", &PLONConfAgent::shareConference_end},
        {"deleteMember", &PLONConfAgent::deleteMember_end},
        {"mediaController", &PLONConfAgent::mediaController_end},
        {"delayConference", &PLONConfAgent::delayConference_end},
        {"closeConference", &PLONConfAgent::closeConference_end},
        {"lockConference", &PLONConfAgent::lockConference_end},
        {"changChairman", &PLONConfAgent::changChairman_end},
        {"editMemberName", &PLONConfAgent::editMemberName_end},
        {"manageConfUsersProperty", &PLONConfAgent::manageConfUsersProperty_end},
        {"roleStateCommand", &PLONConfAgent::roleStateCommand_end},
        {"memberRoleChange", &PLONConfAgent::memberRoleChange_end},
        {"leaveConference2", &PLONConfAgent::leaveConference2_end},
        {"manageConfUsersStrProperty", &PLONConfAgent::manageConfUsersStrProperty_end},
        {"validChatPermission", &PLONConfAgent::validChatPermission_end},
        {"deleteReserveConference", &PLONConfAgent::deleteReserveConference_end},
        {"addReserveConferenceMember", &PLONConfAgent::addReserveConferenceMember_end},
        {"removeReserveConferenceMember", &PLONConfAgent::removeReserveConferenceMember_end},
    };
    for (const auto& [op, end] : maps) {
        SCOPED_TRACE(op);
        // Starts with an entry that no reply contains. The comparison below is for the whole map,
        // so a decoder that added to the map instead of replacing it would leave "stale" behind
        // and fail.
        StrStrMap got{{"stale", "1"}};
        EXPECT_TRUE(end(0, reply(std::string("Conf.") + op + "_reply"), got));
        EXPECT_EQ(got, (StrStrMap{{"op", op}, {"k", "v"}}));
    }
    // For a key that a reply carries more than once, the first value has to win. Decoding by plain
    // assignment would leave the last one instead.
    StrStrMap twice;
    EXPECT_TRUE(PLONConfAgent::closeConference_end(0, reply("Conf.twice_reply"), twice));
    EXPECT_EQ(twice, (StrStrMap{{"k", "first"}}));

    // The starting values differ from the expected ones, false against true and 0 against
    // 1700000000999, so an output that was never written can't pass.
    bool incremental = false;
    String first, second, third, text;
    long long updated = 0;
    EXPECT_TRUE(PLONConfAgent::queryConferences_end(0, reply("Conf.queryConferences_reply"), incremental, first, second,
                                                    third, updated));
    EXPECT_TRUE(incremental);
    EXPECT_EQ(first, "added");
    EXPECT_EQ(second, "updated");
    EXPECT_EQ(third, "removed");
    // Too large for 32 bits, so this also checks that the time is read at full width.
    EXPECT_EQ(updated, 1700000000999LL);
    // Endings with a single string as output. The "3" is compared as text, not as a number.
    const std::tuple<const char*, bool (*)(int, const IputStreamPtr&, String&), const char*> texts[] = {
        {"Conf.queryConferences2_reply", &PLONConfAgent::queryConferences2_end, "3"},
        {"Conf.queryConferenceInfo_reply", &PLONConfAgent::queryConferenceInfo_end, "{\"detail\":1}"},
        {"Conf.queryConferenceById_reply", &PLONConfAgent::queryConferenceById_end, "{\"detail\":2}"},
        {"Conf.exportExcelMembers_reply", &PLONConfAgent::exportExcelMembers_end, "xlsx"},
    };
    // All rows write into the same variable. Since each expected text differs from the one before
    // it, an ending that left the variable alone would fail.
    for (const auto& [name, end, want] : texts) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(end(0, reply(name), text));
        EXPECT_EQ(text, want);
    }
    // Replies of the bool alone: the server's value, true or false.
    EXPECT_TRUE(PLONConfAgent::ack_end(0, reply("Conf.ack_reply")));
    EXPECT_FALSE(PLONConfAgent::sendMemberMessage_end(0, reply("Conf.sendMemberMessage_reply")));
    // An ending can return false for a failed call as well as for a decoded false. The empty
    // reason shows that this was the decoded value, so the check belongs directly after the call,
    // before another ending runs.
    EXPECT_EQ(cloudtest::lastReason(), "");
    EXPECT_TRUE(PLONConfAgent::rejectConferenceInvite_end(0, reply("Conf.rejectConferenceInvite_reply")));
    EXPECT_FALSE(Channel::ChannelAgent::destroy_end(0, reply("Channel.destroy_reply")));
    EXPECT_FALSE(PLON::PLONIAgent::candidateReject_end(0, reply("PLONI.candidateReject_reply")));
    EXPECT_TRUE(PLON::PLONEAgent::sendCdStatistics_end(0, reply("PLONE.sendCdStatistics_reply")));
    EXPECT_TRUE(SipGatewayEntry::SipGatewayEntryAgent::invite_end(0, reply("SipGatewayEntry.invite_reply")));

    String oid;
    StrStrMap attrs;
    EXPECT_TRUE(Channel::ChannelAgent::create_end(0, reply("Channel.create_reply"), oid, attrs));
    EXPECT_EQ(oid, "#PlonRoom/1");
    EXPECT_EQ(attrs, (StrStrMap{{"title", "T"}}));
    // Decodes into the variables that create_end has just filled. The map must end up as a=1
    // alone, so the title entry from the previous reply has to be gone.
    EXPECT_TRUE(Channel::ChannelAgent::addRelay_end(0, reply("Channel.addRelay_reply"), oid, attrs));
    EXPECT_EQ(oid, "#relay1");
    EXPECT_EQ(attrs, (StrStrMap{{"a", "1"}}));
    Channel::RegionConfig def;
    Channel::RegionConfigs regions;
    EXPECT_TRUE(Channel::ChannelAgent::loadRegionConfigs_end(0, reply("Channel.loadRegionConfigs_reply"), def, regions));
    EXPECT_EQ(def.id, 10);
    EXPECT_EQ(def.name, "cn");
    EXPECT_EQ(def.oid, "#R10");
    EXPECT_EQ(def.props, (StrStrMap{{"RegionDesc", "d"}}));
    // The regions are looked up by their id, 11, and not by position. The size is checked first,
    // so a short or overlong list is reported as such.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions.at(11).name, "us");
    EXPECT_EQ(regions.at(11).oid, "#R11");
    // This region has no properties while the default one has an entry, so both an empty and a
    // filled nested map are decoded.
    EXPECT_TRUE(regions.at(11).props.empty());

    // Neither -1 nor "stale" is in the expected reply, and the shared text variable still holds
    // "xlsx" from the table above, so all three outputs must really be written.
    int code = -1;
    StrVec files{"stale"};
    EXPECT_TRUE(::Event::EventServiceAgent::getFileInfoList_end(0, reply("Event.getFileInfoList_reply"), code, text, files));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(files, (StrVec{"{\"f\":1}", "{\"f\":2}"}));
    // A count of 0 leaves the list empty; the server's false comes back with code and message.
    EXPECT_FALSE(::Event::EventServiceAgent::getFileInfoList_end(0, reply("Event.getFileInfoList_empty"), code, text, files));
    // The outputs are filled even though the call returned false: the code goes from 7 to 0 and
    // the text from "ok" to "none".
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "none");
    // The list still held the two entries of the previous reply, so being empty now means that the
    // decoder cleared it.
    EXPECT_TRUE(files.empty());

    long long num = 0;
    String room, ploni;
    StrStrMap params;
    StrVec members;
    EXPECT_TRUE(PLON::PLONEAgent::create_end(0, reply("PLONE.create_reply"), num, room, ploni, params));
    EXPECT_EQ(num, 77);
    EXPECT_EQ(room, "r1");
    EXPECT_EQ(ploni, "#ploni1");
    EXPECT_EQ(params, (StrStrMap{{"x", "y"}}));
    // Both query endings read the same vector and must agree: pass 0 uses query2_end, pass 1 uses
    // query_end.
    for (int byNumber = 0; byNumber < 2; ++byNumber) {
        // Cleared so that the second pass can't succeed on what the first one left. The params map
        // is not reset: in the first pass it still holds x=y from create_end, which the reply must
        // replace.
        room = ploni = "";
        members.clear();
        EXPECT_TRUE(byNumber ? PLON::PLONEAgent::query_end(0, reply("PLONE.query2_reply"), room, ploni, params, members)
                             : PLON::PLONEAgent::query2_end(0, reply("PLONE.query2_reply"), room, ploni, params, members));
        EXPECT_EQ(room, "r1");
        EXPECT_EQ(ploni, "#ploni1");
        EXPECT_EQ(params, (StrStrMap{{"title", "T"}}));
        EXPECT_EQ(members, (StrVec{"m1", "m2"}));
    }
    EXPECT_TRUE(PLON::PLONEAgent::reserve_end(0, reply("PLONE.reserve_reply"), num));
    // The variable was 77 from create_end, so 78 can only come from this reply.
    EXPECT_EQ(num, 78);
    EXPECT_TRUE(PLON::PLONIAgent::join_end(0, reply("PLONI.join_reply"), attrs));
    // Until this call the map held a=1 from addRelay_end, so the whole-map comparison again shows
    // that old entries are dropped.
    EXPECT_EQ(attrs, (StrStrMap{{"title", "T"}}));

    // The synchronous start reads the model's reply as the agent hands it over.
    Handle<proxytest::ScriptedAgent> agent = new proxytest::ScriptedAgent;
    // Queued before the call, because start() needs its answer before it returns and has no
    // separate _end step to hand the reply to.
    agent->answers.push_back({0, {}, cloudtest::fromHex(model().at("BandwidthDetection.start_reply"))});
    EXPECT_TRUE(BandwidthDetection::BandwidthDetectionAgent(Handle<ObjectAgent>(agent.get())).start({}, first, second));
    // The two strings still held "added" and "updated" from the conference query, so these values
    // show that start() wrote both of them.
    EXPECT_EQ(first, "#e1");
    EXPECT_EQ(second, "#e2");
}

} // namespace conf_wire
