#!/usr/bin/python3
"""A model of the user-URI grammar, written from the rules, not from the code: reads one text
per line (JSON strings, so any byte shows) and prints per text a JSON array: the parse
([type, id, realm] or null), the four validators on the whole text, and the id type number."""
import json
import re
import sys

NAMES = ["phone", "email", "username", "uid", "facebook", "twitter", "snapchat", "instagram",
         "weibo", "wechat", "qq", "app", "google", "huawei", "alipay", "ephone"]


def uid(s):
    return re.fullmatch(r"[0-9]+_[1-9][0-9]*", s) is not None


def phone(s):
    return re.fullmatch(r"[+0-9][0-9]{2,}", s) is not None


def email(s):
    if len(s) < 3 or s.count("@") != 1:
        return False
    return "." in s.split("@", 1)[1]


def username(s):
    return re.fullmatch(r"[A-Za-z0-9+_][A-Za-z0-9+_.-]{0,63}", s) is not None


def parse(s):
    if uid(s):
        return ["uid", s, ""]
    if len(s) < 9 or not s.startswith("[") or not s.endswith("]"):
        return None
    body = s[1:-1]
    if ":" not in body:
        return None
    typ, rest = body.split(":", 1)
    if "@" not in rest:
        return [typ, rest, ""] if typ == "uid" and uid(rest) else None
    ident, realm = rest.rsplit("@", 1)
    if not realm or "." not in realm:
        return None
    rule = {"phone": phone, "email": email, "username": username}.get(typ)
    if rule and not rule(ident):
        return None
    return [typ, ident, realm]


def id_type(parts):
    if parts is None:
        return -1
    return NAMES.index(parts[0]) + 1 if parts[0] in NAMES else 17


for line in sys.stdin:
    if not line.strip():
        continue
    s = json.loads(line)
    p = parse(s)
    print(json.dumps([p, uid(s), phone(s), email(s), username(s), id_type(p)]))
