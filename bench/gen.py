#!/usr/bin/env python3
"""Writes the benchmark inputs, the same bytes on every run (fixed seed).

  toss.log     64 MiB CR LF tosser log: per-area toss lines in the shapes of
               several tossers, mixed with packet and statistics noise
  areas.cfg    200 area tags for keltos
  report.asc   16 MiB keltos ASCII bulletin: a long day of report sections
  names.cfg    200 area names for kelsum
  areas10.cfg  2000 area tags of the same kind: the 200 and 1800 more
  names10.cfg  the same 2000 as kelsum names
  oneline.log  64 MiB log that is one single line
  names60k.cfg 60,000 kelsum names: the 200 and 59,800 more
  areas100.cfg 20,000 area tags, a large hub's list: the 2000 and 18,000 more

Each file is written as its writer writes it, since the page cache hands out
a file written with one write() about 1.6 times faster than one written a
line at a time, which moves the cat baselines most: the toss log a line per
write(), as a tosser appends to it; the report a section per write(), as
keltos appends; the one-line log 64 KiB per write(), as a program's output
buffer is written out; the lists with one write().

Usage: bench/gen.py [FOLDER]   (default bench-data)
"""
import os
import random
import sys

MIB = 1024 * 1024
if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
    print(__doc__.rstrip())
    sys.exit(0)
if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
    sys.exit("Usage: bench/gen.py [FOLDER]")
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


def write_pieces(path, pieces):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for piece in pieces:
            view = memoryview(piece)
            while view:
                view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def write_once(path, data):
    write_pieces(path, [data])


def write_until(path, size, make):
    """Writes what make() returns, one write() each, until size bytes."""
    pieces, written = [], 0
    while written < size:
        # made 2000 at a time, as ever, so that the seed gives the same bytes
        for piece in [make().encode("latin-1") for _ in range(2000)]:
            if written < size:
                pieces.append(piece[:size - written])
            written += len(piece)
    write_pieces(path, pieces)


def clock():
    return f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}"


write_until(os.path.join(out, "toss.log"), 64 * MIB,
            lambda: (toss_line(clock()) if rng.random() < 0.7 else noise_line(clock())) + "\r\n")
write_once(os.path.join(out, "areas.cfg"), "".join(t + "\r\n" for t in tags).encode())


def section():
    lines = [f"\r\n------------- [KEL-TOS] Thu Mar 05 {clock()} 1992\r\n\r\n"]
    for tag in rng.sample(tags, rng.randint(5, 60)):
        lines.append(f"\xfe {tag[:15]:<15} ({rng.randint(1, 300)} message(s) tossed)\r\n")
    return "".join(lines)


write_until(os.path.join(out, "report.asc"), 16 * MIB, section)
write_once(os.path.join(out, "names.cfg"), " ".join(t[:15] for t in tags).encode() + b"\r\n")

piece = ("".join(rng.choice("abcdefghij KLMNOP") for _ in range(MIB))).encode()
write_pieces(os.path.join(out, "oneline.log"), [piece[i:i + 65536] for i in range(0, MIB, 65536)] * 64)

# The longer list is made last, so that the other inputs stay as they were.
tags10 = make_tags(2000, list(tags))
write_once(os.path.join(out, "areas10.cfg"), "".join(t + "\r\n" for t in tags10).encode())
write_once(os.path.join(out, "names10.cfg"), " ".join(t[:15] for t in tags10).encode() + b"\r\n")

# A big BBS's list: the report's 200 names among 59,800 of the same kind
# that it never names, ten names a line.
names = [t[:15] for t in tags]
seen = set(names)
while len(names) < 60000:
    name = (rng.choice(stems) + rng.choice(tails) + str(rng.randint(100, 99999)))[:15]
    if name not in seen:
        seen.add(name)
        names.append(name)
rng.shuffle(names)
write_once(os.path.join(out, "names60k.cfg"),
           b"".join(" ".join(names[i:i + 10]).encode() + b"\r\n" for i in range(0, len(names), 10)))

# A large hub's list: the 2000 tags and 18,000 more of the same shapes, 3 to
# 16 bytes. The 2000 hold nearly every stem, tail and number up to 99, so the
# numbers of the others go to 999.
tags100 = list(tags10)
seen = set(tags100)
while len(tags100) < 20000:
    tag = rng.choice(stems) + rng.choice(tails) + str(rng.randint(1, 999))
    if 3 <= len(tag) <= 16 and tag not in seen:
        seen.add(tag)
        tags100.append(tag)
write_once(os.path.join(out, "areas100.cfg"), "".join(t + "\r\n" for t in tags100).encode())
