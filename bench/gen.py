#!/usr/bin/env python3
"""Writes the benchmark inputs, the same bytes on every run (fixed seed).

  toss.log     64 MiB CR LF tosser log: per-area toss lines in the shapes of
               several tossers, mixed with packet and statistics noise
  areas.cfg    200 area tags for keltos
  report.asc   16 MiB keltos ASCII bulletin: a long day of report sections
  names.cfg    200 area names for kelsum
  areas10.cfg  2000 area tags of the same kind: the 200 and 1800 more
  names10.cfg  the same 2000 as kelsum names
  oneline.log  200 MiB log that is one single line
"""
import os
import random
import sys

MIB = 1024 * 1024
out = sys.argv[1] if len(sys.argv) > 1 else "bench-data"
os.makedirs(out, exist_ok=True)
rng = random.Random(19920321)

stems = ["FIDO", "NET", "SYS", "TECH", "ASM", "BBS", "DOS", "MODEM", "HAM", "PC",
         "AMIGA", "ATARI", "LINUX", "C", "PASCAL", "BASIC", "GAMES", "SCIFI", "NEWS", "ADS"]
tails = ["", "_ECHO", "NEWS", "_CHAT", "_HELP", "_SALE", "_DEV", "_Q", "_NET", "_R"]


def make_tags(count, tags):
    while len(tags) < count:
        tag = rng.choice(stems) + rng.choice(tails) + (str(rng.randint(1, 99)) if rng.random() < .4 else "")
        if tag not in tags:
            tags.append(tag)
    return tags


tags = make_tags(200, [])

nodes = ["2:201/329", "1:234/5", "2:201/112.4", "3:640/305", "1:106/2000"]
subjects = ["Re: New nodelist", "Modem settings", "For sale: 2400 baud", "Weekly news",
            "Re: TSR help", "ZIP errors", "Re: Re: Re: point setup", "File request"]


def toss_line(t):
    tag = rng.choice(tags)
    shape = rng.randrange(3)
    if shape == 0:
        return f"  {t}  Msg {rng.randint(1, 999):>3} tossed to {tag}"
    if shape == 1:
        return f"{t} {tag:<14} <- {rng.choice(nodes)} \"{rng.choice(subjects)}\""
    return f"# {t} Area {tag}, from {rng.choice(nodes)}, {rng.randint(300, 9000)} bytes"


def noise_line(t):
    shape = rng.randrange(4)
    if shape == 0:
        return f"+ {t}  Unpacking {rng.getrandbits(32):08X}.SU0 from {rng.choice(nodes)}"
    if shape == 1:
        return f"+ {t}  Packet {rng.getrandbits(32):08X}.PKT, {rng.randint(1, 99999):,} bytes"
    if shape == 2:
        return f"  {t}  Statistics: {rng.randint(0, 500)} tossed, {rng.randint(0, 9)} dupes, 0 bad"
    return f"----------  Thu 05 Mar 92 {t}, mail tosser end"


def write_until(path, size, make):
    with open(path, "wb") as f:
        written = 0
        while written < size:
            chunk = "".join(make() for _ in range(2000)).encode("latin-1")
            f.write(chunk)
            written += len(chunk)
        f.truncate(size)


def clock():
    return f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}"


write_until(os.path.join(out, "toss.log"), 64 * MIB,
            lambda: (toss_line(clock()) if rng.random() < 0.7 else noise_line(clock())) + "\r\n")
with open(os.path.join(out, "areas.cfg"), "wb") as f:
    f.write("".join(t + "\r\n" for t in tags).encode())


def section():
    lines = [f"\r\n------------- [KEL-TOS] Thu Mar 05 {clock()} 1992\r\n\r\n"]
    for tag in rng.sample(tags, rng.randint(5, 60)):
        lines.append(f"\xfe {tag[:15]:<15} ({rng.randint(1, 300)} message(s) tossed)\r\n")
    return "".join(lines)


write_until(os.path.join(out, "report.asc"), 16 * MIB, section)
with open(os.path.join(out, "names.cfg"), "wb") as f:
    f.write(" ".join(t[:15] for t in tags).encode() + b"\r\n")

with open(os.path.join(out, "oneline.log"), "wb") as f:
    piece = ("".join(rng.choice("abcdefghij KLMNOP") for _ in range(MIB))).encode()
    for _ in range(200):
        f.write(piece)

# The longer list is made last, so that the other inputs stay as they were.
tags10 = make_tags(2000, list(tags))
with open(os.path.join(out, "areas10.cfg"), "wb") as f:
    f.write("".join(t + "\r\n" for t in tags10).encode())
with open(os.path.join(out, "names10.cfg"), "wb") as f:
    f.write(" ".join(t[:15] for t in tags10).encode() + b"\r\n")
