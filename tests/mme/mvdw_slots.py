#!/usr/bin/env python3
"""Reads the video function table's rows (mvdw_slots.txt: index | function |
arguments) and prints one line a slot: "<index> <name> <shape>", the name
without its "Mvdw_" prefix and the shape the C types of the arguments as
comma-separated tokens ("-" for none):

  u8 u16 u32 i32 ulong f32   the integer and float types
  fn                         a callback (any function pointer)
  p:<token>                  a pointer (const dropped), e.g. p:char, p:u32,
                             p:tagMVD_CODEC, p:p:char

Usage: mvdw_slots.py ROWS_FILE
"""
import re
import sys

SCALARS = [
    ("unsigned long", "ulong"),
    ("unsigned short", "u16"),
    ("unsigned char", "u8"),
    ("unsigned int", "u32"),
    ("float", "f32"),
    ("int", "i32"),
    ("char", "char"),
    ("void", "void"),
]

# Arguments named by their role rather than their C type.
ROLES = {
    "pointer to the environment pointer": "p:p:void",
    "the task message": "p:tagZOS_MSG",
    "the configuration record": "p:tagMVD_CFG",
}


def shape_of(arg):
    a = re.sub(r"\((filled|read|not used|first form|second form|third form)\)", "", arg)
    a = a.replace("`", "").strip()
    if a in ROLES:
        return ROLES[a]
    stars = 0
    m = re.match(r"^(const\s+)?(.*?)\s*(\*+)(.*)$", a)
    if m:
        stars = len(m.group(3))
        base = m.group(2).strip()
    else:
        base = a
    if re.search(r"\bcallback$", base):
        tok = "fn"
    else:
        tok = None
        for name, t in SCALARS:
            if base == name or base.startswith(name + " "):
                tok = t
                break
        if tok is None:
            m2 = re.match(r"^(tag\w+|\w+_t)\b", base)
            if not m2:
                raise ValueError("unknown argument: %r" % arg)
            tok = m2.group(1)
    return "p:" * stars + tok


def split_args(text, rows):
    text = text.strip()
    if text == "none":
        return []
    m = re.match(r"^as slot (\d+)$", text)
    if m:
        return rows[int(m.group(1))]
    # "four unsigned int* (filled): what each one is"
    m = re.match(r"^(two|three|four|five) ([^:]+):", text)
    if m:
        n = {"two": 2, "three": 3, "four": 4, "five": 5}[m.group(1)]
        return [shape_of(m.group(2))] * n
    return [shape_of(a) for a in text.split(",")]


def main():
    rows = {}
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            idx, name, args = [c.strip() for c in line.split("|", 2)]
            i = int(idx)
            if i != len(out):
                raise ValueError("row %d out of order" % i)
            if not name.startswith("Mvdw_"):
                raise ValueError("row %d: %r" % (i, name))
            rows[i] = split_args(args, rows)
            out.append("%d %s %s" % (i, name[5:], ",".join(rows[i]) or "-"))
    for line in out:
        print(line)


if __name__ == "__main__":
    main()
