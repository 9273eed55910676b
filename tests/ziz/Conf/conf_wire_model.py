#!/usr/bin/python3
"""Independent model of the conference services' wire forms, written from the operations'
tables: a stream opens with the codec byte 0; a request then holds the version list of one
entry (16-bit 1, 16-bit 0) and the arguments in declared order; a reply the bool result, the
outputs in order and the trailer (an empty text here). Integers big-endian; texts and streams
a 32-bit length and the bytes; a map of texts a 32-bit count, then key and value, keys in the
framework's string order (shorter first, then by bytes); a vector of texts a count and the
texts in order; a set of texts as the map's keys.

  conf_wire_model.py vectors     one line per case: name, hex of the bytes
"""
import struct
import sys


def i32(v):
    return struct.pack(">i", v)


def i64(v):
    return struct.pack(">q", v)


def s(t):
    b = t.encode() if isinstance(t, str) else t
    return i32(len(b)) + b


def b(v):
    return b"\x01" if v else b"\x00"


def order(k):
    k = k.encode()
    return (len(k), k)


def m(d):
    return i32(len(d)) + b"".join(s(k) + s(d[k]) for k in sorted(d, key=order))


def vec(items):
    return i32(len(items)) + b"".join(s(x) for x in items)


def strset(items):
    return i32(len(items)) + b"".join(s(x) for x in sorted(set(items), key=order))


def req(*args):
    return b"\x00" + struct.pack(">hh", 1, 0) + b"".join(args)


def rep(ok, *outs):
    return b"\x00" + b(ok) + b"".join(outs) + s("")


M = {"b": "2", "a": "1", "aa": "0"}
E = {}


def region(rid, name, oid, props):
    return i32(rid) + s(name) + s(oid) + m(props)


# Operations whose reply is the bool and one map of texts.
MAP_REPLIES = [
    "subscribeConference", "startConference", "editConference", "startSubOrJoin", "cancelSubscribedConference",
    "shareConference", "deleteMember", "mediaController", "delayConference", "closeConference", "lockConference",
    "changChairman", "editMemberName", "manageConfUsersProperty", "roleStateCommand", "memberRoleChange",
    "leaveConference2", "manageConfUsersStrProperty", "validChatPermission", "deleteReserveConference",
    "addReserveConferenceMember", "removeReserveConferenceMember",
]


def requests():
    return [
        # Channel
        ("Channel.create", req(s("room1"), m(M))),
        ("Channel.destroy", req(i64(123456789012), m(E))),
        ("Channel.loadRegionConfigs", req()),
        ("Channel.addRelay", req(i64(77), s("ploni://r1?confNum=77"), m(M))),
        ("Channel.addRelay2", req(s("r1d7_12"), s("cli1"), m(M))),
        ("Channel.addNewRelay", req(s("r1d7_12"), s("cli1"), m(M))),
        # Event
        ("Event.getFileInfoList", req(m({"communicationID": "c9", "channelID": "42"}))),
        # Conf, conferences
        ("Conf.subscribeConference", req(m(M))),
        ("Conf.startConference", req(s("u1"), i32(1), s("r1"), m(M))),
        ("Conf.queryConferences", req(s("u1"), i64(1700000000123))),
        ("Conf.queryConferences2", req(s("u1"), i32(-1), i32(5), i32(6))),
        ("Conf.editConference", req(s("uuid1"), m(M))),
        ("Conf.startSubOrJoin", req(s("r1"), s("u1"), m(M))),
        ("Conf.cancelSubscribedConference", req(s("uuid1"), s("u1"), m(E))),
        ("Conf.shareConference", req(s("c1"), s('["m1"]'), s("u1"), m({"Notify.IM": "true"}))),
        ("Conf.deleteMember", req(s("c1"), s("m1"), s("u1"), m(E))),
        ("Conf.mediaController", req(i32(1), i32(0), s("c1"), s("m1"), s("u1"), m(E))),
        ("Conf.delayConference", req(s("c1"), i32(30), s("u1"), m(E))),
        ("Conf.closeConference", req(s("0"), s("u1"), m({"groupid": "g1"}))),
        ("Conf.lockConference", req(i32(1), s("c1"), s("u1"), m(E))),
        ("Conf.ack", req(s("ack1"), s("u1"))),
        ("Conf.sendMemberMessage", req(s("c1"), s("u1"), m({"m2": "x", "m1": "y"}), s(b""))),
        # Conf, members, roles and reservations
        ("Conf.changChairman", req(s("c1"), s("cli1"), s("m2"), m(E))),
        ("Conf.queryConferenceInfo", req(s("uuid1"), i32(0))),
        ("Conf.editMemberName", req(s("c1"), s("Name"), s("m1"), s("cli1"))),
        ("Conf.manageConfUsersProperty", req(s("c1"), i32(1), s("cli1"), s("m1"), s("handsUp"), i32(1), m(E))),
        ("Conf.roleStateCommand", req(s("c1"), s("cli1"), s(""), i32(1), i32(12), i32(4))),
        ("Conf.queryConferenceById", req(s("id1"), i32(2))),
        ("Conf.rejectConferenceInvite", req(s("r1"), s("u1"), m(E))),
        ("Conf.memberRoleChange", req(s("c1"), s("cli1"), s("m1"), i32(6), m(E))),
        ("Conf.leaveConference2", req(s("c1"), s("cli1"), s(""), m(E))),
        ("Conf.exportExcelMembers", req(s("c1"), s("cli1"), m(E))),
        ("Conf.manageConfUsersStrProperty", req(s("c1"), i32(0), s("cli1"), s(""), s("topic"), s("hello"), m(E))),
        ("Conf.validChatPermission", req(s("c1"), i32(2), s("cli1"), s("m1"), m(E))),
        ("Conf.deleteReserveConference", req(s("u1"), vec([]), m(E))),
        ("Conf.deleteReserveConference_two", req(s("u1"), vec(["c2", "c1"]), m(E))),
        ("Conf.addReserveConferenceMember", req(s("c1"), s("u1"), s('{"n":1}'), m(E))),
        ("Conf.removeReserveConferenceMember", req(s("c1"), s("u1"), m(E))),
        # PLON room entry
        ("PLONE.create", req(strset(["m2", "m1", "m10"]), m(M))),
        ("PLONE.query2", req(s("r1"), m(E))),
        ("PLONE.query", req(i64(77))),
        ("PLONE.reserve", req(strset(["m1"]), m(M), i64(1700000000000), i64(3600000))),
        ("PLONE.sendCdStatistics", req(s("77"), s("r1"), s("d7"), s("12"), s("data"))),
        ("PLONE.sendCdSubscribe", req(s("77"), s("r1"), s("d7"), s("12"), s("data"))),
        # PLON room instance
        ("PLONI.signal", req(s("r1"), s("{}"))),
        ("PLONI.notify", req(s("r1"), m({"notify": "invite"}), s("m1"))),
        ("PLONI.candidateReject", req(s("u1"))),
        ("PLONI.join", req(s("ploni://r1"), m(M))),
        ("PLONI.importCandidate", req(vec(["m1", "m2"]))),
        # Bandwidth detection and the SIP gateway
        ("BandwidthDetection.start", req(m(E))),
        ("BandwidthDetection.stop", req(m(E))),
        ("SipGatewayEntry.invite", req(s("77"), s("123456"), s("sip:100@gw"), s(""), s(""), s(""))),
    ]


def replies():
    rows = [("Conf.%s_reply" % op, rep(True, m({"op": op, "k": "v"}))) for op in MAP_REPLIES]
    return rows + [
        ("Channel.create_reply", rep(True, s("#PlonRoom/1"), m({"title": "T"}))),
        ("Channel.destroy_reply", rep(False)),
        ("Channel.loadRegionConfigs_reply", rep(True, region(10, "cn", "#R10", {"RegionDesc": "d"}),
                                                 i32(2), i32(10), region(10, "cn", "#R10", {"RegionDesc": "d"}),
                                                 i32(11), region(11, "us", "#R11", {}))),
        ("Channel.addRelay_reply", rep(True, s("#relay1"), m({"a": "1"}))),
        ("Event.getFileInfoList_reply", rep(True, i32(7), s("ok"), vec(['{"f":1}', '{"f":2}']))),
        ("Event.getFileInfoList_empty", rep(False, i32(0), s("none"), vec([]))),
        ("Conf.queryConferences_reply", rep(True, b(True), s("added"), s("updated"), s("removed"),
                                            i64(1700000000999))),
        ("Conf.queryConferences2_reply", rep(True, s("3"))),
        ("Conf.queryConferenceInfo_reply", rep(True, s('{"detail":1}'))),
        ("Conf.queryConferenceById_reply", rep(True, s('{"detail":2}'))),
        ("Conf.exportExcelMembers_reply", rep(True, s("xlsx"))),
        ("Conf.ack_reply", rep(True)),
        ("Conf.sendMemberMessage_reply", rep(False)),
        ("Conf.rejectConferenceInvite_reply", rep(True)),
        # A map that names a key twice: the first value counts.
        ("Conf.twice_reply", b"\x00" + b(True) + i32(2) + s("k") + s("first") + s("k") + s("second") + s("")),
        ("PLONE.create_reply", rep(True, i64(77), s("r1"), s("#ploni1"), m({"x": "y"}))),
        ("PLONE.query2_reply", rep(True, s("r1"), s("#ploni1"), m({"title": "T"}), vec(["m1", "m2"]))),
        ("PLONE.reserve_reply", rep(True, i64(78))),
        ("PLONE.sendCdStatistics_reply", rep(True)),
        ("PLONI.join_reply", rep(True, m({"title": "T"}))),
        ("PLONI.candidateReject_reply", rep(False)),
        ("BandwidthDetection.start_reply", rep(True, s("#e1"), s("#e2"))),
        ("SipGatewayEntry.invite_reply", rep(True)),
    ]


if __name__ == "__main__":
    if sys.argv[1:] != ["vectors"]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    for name, data in requests() + replies():
        print(name, data.hex())
