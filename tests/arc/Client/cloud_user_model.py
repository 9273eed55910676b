#!/usr/bin/python3
"""A scripted account story against the local cloud service's user objects, written from the
operations' tables with Python struct (tests/ziz/cloud_wire_model.py's codec), with a model of
the account store that predicts every answer and the store at the end.

  cloud_user_model.py story ARGS   one line per request: name, object, command, hex of the data
  cloud_user_model.py check ARGS   reads "name result hex" lines (the answers, in order) and an
                                   "actual JSON" line (the service's store); prints "FAIL name: why"
                                   per wrong answer or account, then "store JSON" (the prediction)
ARGS: alice's uid, bob's uid, the phone code issued to alice's device, the phone code issued to
bob's device, the e-mail code issued to "dev-c".
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ziz"))
from cloud_wire_model import Reader, boolean, head, i32, i64, read_strstrmap, skey, text, write_strstrmap  # noqa: E402

REALM = "wexo.test"


def rel(t, i):
    return text(t) + text(i)


def rels(pairs):
    pairs = sorted(set((t.encode(), i.encode()) for t, i in pairs), key=lambda p: (skey(p[0]), skey(p[1])))
    return i32(len(pairs)) + b"".join(text(t) + text(i) for t, i in pairs)


def strvec(names):
    return i32(len(names)) + b"".join(text(n) for n in names)


def statuses(m):
    return i32(len(m)) + b"".join(text(k) + text(m[k][0]) + i64(m[k][1])
                                  for k in sorted(m, key=lambda k: skey(k.encode())))


# ------------------------------------------------------------------ readers of the answers

def r_bool(r):
    return r.boolean()


def r_int(r):
    return (r.boolean(), r.i32())


def r_two(r):
    return (r.boolean(), r.text().decode(), r.text().decode())


def r_map(r):
    return (r.boolean(), {k.decode(): v.decode() for k, v in read_strstrmap(r).items()})


def r_uidmap(r):
    ok = r.boolean()
    m = {}
    for _ in range(max(0, r.i32())):
        uid = r.text().decode()
        m.setdefault(uid, (r.text().decode(), r.text().decode()))
    return (ok, m)


def r_relations(r):
    ok = r.boolean()
    out = []
    for _ in range(max(0, r.i32())):
        out.append((r.text().decode(), r.text().decode(), r.boolean()))
    return (ok, out)


# ------------------------------------------------------------------ the store's model

class Store:
    def __init__(self, alice, bob):
        self.accounts = {
            "alice": {"uid": alice, "relations": {("username", "alice"): True}, "props": {}, "statuses": {},
                      "deleted": False},
            "bob": {"uid": bob, "relations": {("username", "bob"): True}, "props": {}, "statuses": {},
                    "deleted": False},
        }
        self.once = set()

    def holder(self, t, i):
        for name, a in self.accounts.items():
            if (t, i) in a["relations"] and not a["deleted"]:
                return name
        return None

    def order(self, name):
        """Relations in the framework's order (type, then id; shorter first)."""
        rs = self.accounts[name]["relations"]
        return sorted(((t, i, rs[(t, i)]) for t, i in rs),
                      key=lambda x: (skey(x[0].encode()), skey(x[1].encode()), x[2]))


def steps(alice, bob, code_a, code_b, code_c):
    """(name, object, command, data, reader, expected(store) -> value or ("error", word), effect)."""
    S = []

    def add(name, obj, cmd, data, reader, expect, effect=None):
        S.append((name, obj, cmd, head() + data, reader, expect, effect))

    add("free", "UserEntry", "getRegisterInfo.UserEntry.User", rel("username", "carl"), r_int,
        lambda s: (True, 0))
    add("create", "UserEntry", "createUser.UserEntry.User",
        rels([("username", "carl"), ("email", "carl@wexo.test")]) + text("carl pw") + boolean(True)
        + write_strstrmap({b"Basic.NickName": b"Carl"}),
        r_two, lambda s: (True, "?uid", "carl"),
        lambda s: s.accounts.__setitem__("carl", {
            "uid": "?", "relations": {("username", "carl"): True, ("email", "carl@wexo.test"): True},
            "props": {"Basic.NickName": "Carl"}, "statuses": {}, "deleted": False}))
    add("held", "UserEntry", "getRegisterInfo.UserEntry.User", rel("username", "carl"), r_int,
        lambda s: (True, 1))
    add("create again", "UserEntry", "createUser.UserEntry.User",
        rels([("username", "carl")]) + text("x") + boolean(True) + write_strstrmap({}),
        r_two, lambda s: ("error", "username_exist"))
    add("create with code", "UserEntry", "createUserWithAuthCode.UserEntry.User",
        text("dev-c") + text(code_c) + rel("email", "dora@wexo.test") + rels([("username", "dora")])
        + text("dora pw") + boolean(False) + write_strstrmap({}),
        r_two, lambda s: (True, "?uid", "dora"),
        lambda s: s.accounts.__setitem__("dora", {
            "uid": "?", "relations": {("username", "dora"): False, ("email", "dora@wexo.test"): True},
            "props": {}, "statuses": {}, "deleted": False}))
    add("code used", "UserEntry", "createUserWithAuthCode.UserEntry.User",
        text("dev-c") + text(code_c) + rel("email", "eve@wexo.test") + rels([]) + text("pw") + boolean(True)
        + write_strstrmap({}),
        r_two, lambda s: ("error", "auth_code_error"))
    add("bind", "User:alice", "authRelation.User.User", text("dev-a") + text(code_a) + rel("phone", "5550001"),
        r_bool, lambda s: True, lambda s: s.accounts["alice"]["relations"].__setitem__(("phone", "5550001"), True))
    add("bind plain", "User:alice", "bindRelation.User.User", rel("email", "alice@wexo.test"), r_bool,
        lambda s: True, lambda s: s.accounts["alice"]["relations"].__setitem__(("email", "alice@wexo.test"), False))
    add("alice relations", "User:alice", "getRelations.User.User", b"", r_relations,
        lambda s: (True, s.order("alice")))
    add("bind taken", "User:bob", "bindRelation.User.User", rel("phone", "5550001"), r_bool,
        lambda s: ("error", "username_exist"))

    def takeover(s):
        del s.accounts["alice"]["relations"][("phone", "5550001")]
        s.accounts["bob"]["relations"][("phone", "5550001")] = True
    add("takeover", "User:bob", "authRelation.User.User", text("dev-b") + text(code_b) + rel("phone", "5550001"),
        r_bool, lambda s: True, takeover)
    add("alice after", "User:alice", "getRelations.User.User", b"", r_relations, lambda s: (True, s.order("alice")))
    add("unbind", "User:alice", "removeRelation.User.User", rel("email", "alice@wexo.test"), r_bool,
        lambda s: True, lambda s: (s.accounts["alice"]["relations"].pop(("email", "alice@wexo.test")),
                                   s.once.add(("email", "alice@wexo.test"))))
    add("unbind again", "User:alice", "removeRelation.User.User", rel("email", "alice@wexo.test"), r_bool,
        lambda s: ("error", "authorized_relation_not_found"))
    add("unbound", "UserEntry", "getRegisterInfo.UserEntry.User", rel("email", "alice@wexo.test"), r_int,
        lambda s: (True, 4))
    add("props", "User:bob", "setUserProps.User.User",
        write_strstrmap({b"Basic.NickName": b"Bobby", b"StrangerForbid": b"T"}), r_bool, lambda s: True,
        lambda s: s.accounts["bob"]["props"].update({"Basic.NickName": "Bobby", "StrangerForbid": "T"}))
    add("props again", "User:bob", "setUserProps.User.User", write_strstrmap({b"StrangerForbid": b"F"}), r_bool,
        lambda s: True, lambda s: s.accounts["bob"]["props"].update({"StrangerForbid": "F"}))
    add("get props", "User:bob", "getUserProps.User.User",
        strvec([b"Basic.NickName", b"missing", b"Basic.NickName"]), r_map,
        lambda s: (True, {"Basic.NickName": s.accounts["bob"]["props"]["Basic.NickName"]}))
    add("status", "Status:bob", "setStatus.StatusEntry.Status", text("Presence") + text("online") + i64(1700000000000),
        r_bool, lambda s: True, lambda s: s.accounts["bob"]["statuses"].update({"Presence": ["online", 1700000000000]}))
    add("statuses", "Status:bob", "setStatuses.StatusEntry.Status",
        statuses({"Mood": ("happy", 5), "Presence": ("away", 6)}), r_bool, lambda s: True,
        lambda s: s.accounts["bob"]["statuses"].update({"Mood": ["happy", 5], "Presence": ["away", 6]}))
    add("wrong old password", "User:bob", "resetPwd.User.User", text("bob pass 3") + text("wrong"), r_bool,
        lambda s: ("error", "pwd-error"))
    add("password", "User:bob", "resetPwd.User.User", text("bob pass 3") + text("bob pass 2"), r_bool,
        lambda s: True)
    add("uids", "UserEntry", "aidToUid.UserEntry.User",
        rels([("phone", "5550001"), ("username", "carl"), ("username", "nobody")]), r_uidmap,
        lambda s: (True, {bob: ("phone", "5550001"), "?carl": ("username", "carl")}))

    def rename(s):
        s.accounts["bob"]["relations"].pop(("username", "bob"))
        s.accounts["bob"]["relations"][("username", "bobby")] = True
        s.once.add(("username", "bob"))
    add("rename taken", "User:bob", "resetUserName.User.User", text("carl"), r_bool,
        lambda s: ("error", "username_exist"))
    add("rename", "User:bob", "resetUserName.User.User", text("bobby"), r_bool, lambda s: True, rename)
    add("notice", "NoticeEvent:alice", "sendOnlineMessageAndNotice.NoticeEvent.Event",
        text("[username:bobby@%s]" % REALM)
        + write_strstrmap({b"notify": b"kZizImOnlineMessage", b"ZizImTextKey": b"hi", b"ZizImSenderUidKey": alice.encode()}),
        r_map, lambda s: (True, {"MsgIdx": "?"}))
    add("notice nobody", "NoticeEvent:alice", "sendOnlineMessageAndNotice.NoticeEvent.Event",
        text("[username:bob@%s]" % REALM) + write_strstrmap({b"notify": b"kZizImOnlineMessage"}), r_map,
        lambda s: ("error", "no such receiver"))

    def delete(s):
        s.accounts["alice"]["deleted"] = True
        for r in s.accounts["alice"]["relations"]:
            s.once.add(r)
    add("delete", "User:alice", "deleteUser.User.User", i32(7), r_bool, lambda s: True, delete)
    add("deleted", "UserEntry", "getRegisterInfo.UserEntry.User", rel("username", "alice"), r_int,
        lambda s: (True, 4))
    add("free again", "UserEntry", "createUser.UserEntry.User",
        rels([("username", "alice")]) + text("new alice") + boolean(True) + write_strstrmap({}),
        r_two, lambda s: (True, "?uid", "alice"),
        lambda s: s.accounts.__setitem__("alice+", {
            "uid": "?", "relations": {("username", "alice"): True}, "props": {}, "statuses": {}, "deleted": False}))
    add("request code", "UserEntry", "requestAuth.UserEntry.User",
        rel("phone", "5550009") + text("dev-z") + text("directAuth") + write_strstrmap({b"sp_lang": b"en"}),
        r_map, lambda s: (True, {}))
    add("fetch unknown", "UserEntry", "getPwd.UserEntry.User", rel("username", "nobody"), r_two,
        lambda s: ("error", "user_id_not_found"))
    add("fetch wrong code", "UserEntry", "getPwdWithAuthCode.UserEntry.User",
        rel("username", "carl") + text("dev-z") + text("x"), r_two, lambda s: ("error", "auth_code_error"))
    add("reset wrong code", "User:bob", "resetPwdWithAuthCode.User.User",
        rel("phone", "5550001") + text("dev-z") + text("x") + text("new pw"), r_bool,
        lambda s: ("error", "auth_code_error"))
    return S


def matches(got, want, uids):
    if isinstance(want, str) and want.startswith("?"):
        if want == "?uid":
            return re.fullmatch(r"\d+_\d+", got) is not None
        if want == "?":
            return True
        return got == uids.get(want[1:])
    if isinstance(want, (tuple, list)) and isinstance(got, (tuple, list)):
        return len(got) == len(want) and all(matches(g, w, uids) for g, w in zip(got, want))
    if isinstance(want, dict) and isinstance(got, dict):
        want = {uids.get(k[1:], k) if k.startswith("?") else k: v for k, v in want.items()}
        return set(got) == set(want) and all(matches(got[k], want[k], uids) for k in want)
    return got == want


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    alice, bob = args[0], args[1]
    S = steps(*args)
    if mode == "story":
        for name, obj, cmd, data, *_ in S:
            print("%s\t%s\t%s\t%s" % (name, obj, cmd, data.hex()))
        return
    store = Store(alice, bob)
    uids = {}
    lines = [line.rstrip("\n") for line in sys.stdin if line.strip()]
    actual = json.loads(lines.pop()[len("actual "):]) if lines and lines[-1].startswith("actual ") else None
    answers = [line.split("\t") for line in lines]
    if len(answers) != len(S):
        print("FAIL answers: %d for %d requests" % (len(answers), len(S)))
    for (name, obj, cmd, data, reader, expect, effect), ans in zip(S, answers):
        rslt, data_hex = int(ans[1]), ans[2] if len(ans) > 2 else ""
        want = expect(store)
        got = None
        try:
            r = Reader(bytes.fromhex(data_hex))
            if rslt == 0:
                if r.take(1) != b"\x00":
                    raise ValueError("codec byte")
                got = reader(r)
                r.text()  # the trailer's reason
            elif rslt >> 16 >= 2:
                if r.take(1) != b"\x00":
                    raise ValueError("codec byte")
                r.text()
                got = ("error", r.text().decode())
            else:
                got = ("result", rslt)
        except ValueError as e:
            got = ("unreadable", str(e))
        if isinstance(want, tuple) and want[0] == "error":
            ok = isinstance(got, tuple) and got[0] == "error" and want[1] in got[1]
        else:
            ok = matches(got, want, uids)
        if not ok:
            print("FAIL %s: got %r, want %r" % (name, got, want))
            continue
        if name == "create":
            uids["carl"] = got[1]
        if effect:
            effect(store)
        for n in ("carl", "dora", "alice+"):
            if n in store.accounts and store.accounts[n]["uid"] == "?" and isinstance(got, tuple) and len(got) == 3:
                store.accounts[n]["uid"] = got[1]
    out = {}
    for n, a in store.accounts.items():
        out[n] = {"uid": a["uid"], "deleted": a["deleted"],
                  "relations": [[t, i, v] for t, i, v in store.order(n)],
                  "props": a["props"], "statuses": a["statuses"]}
    if actual is not None:
        for n in sorted(set(out) | set(actual)):
            if out.get(n) != actual.get(n):
                print("FAIL store %s: got %s, want %s" % (n, json.dumps(actual.get(n), sort_keys=True),
                                                          json.dumps(out.get(n), sort_keys=True)))
    print("store " + json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main()
