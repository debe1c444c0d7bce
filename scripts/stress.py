#!/usr/bin/env python3
"""Kills the tools at random instants while a reader polls their bulletins.

A kill at a call boundary, which the tests make at every call, can never cut
a write; a kill at a random instant can. Each trial runs a tool, kills it
with SIGKILL at a random moment of its run (the whole process group for
kelday), and checks what a reader saw meanwhile and what the next run makes:

  keltos  a 6,000-area section in front of a 72 KB tail ending in a SAUCE
          record: every read shows the old bulletin or the whole new one,
          the file ends with its record or the next run puts it back, and
          the next run adds its section to what a reader saw.
  kelsum  60,000 names: every read of DAILY.ASC shows yesterday's or
          today's, whole.
  kelday  the whole group, or kelday alone, killed in the second of three
          tosses: run again, every toss shows once in the day's summary;
          again with the counts taken from a *.MSG base that each toss adds
          to, where every message shows once.

It is a stress run, not a test: it depends on timing and prints how many
trials landed where. Usage: scripts/stress.py BUILD_DIR [TRIALS]
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1])
trials = int(sys.argv[2]) if len(sys.argv) > 2 else 100
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
keltos = os.path.join(build, "keltos", "keltos")
kelsum = os.path.join(build, "kelsum", "kelsum")
kelday = os.path.join(build, "kelday", "kelday")
tools_path = ":".join(os.path.join(build, t) for t in ("keltos", "kelsum", "kelfeed"))
rng = random.Random(1992)
SAUCE = b"\x1aSAUCE00" + b"S" * 121


def seen(data):
    z = data.find(b"\x1a")
    return data if z < 0 else data[:z]


# A section's header holds the time of its run, and the trials' runs come
# seconds after the reference run.
STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")


def seen_unstamped(data):
    return STAMP.sub(b"(stamp)", seen(data))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Reader(threading.Thread):
    """Reads a file over and over; counts the reads that are neither of two."""

    def __init__(self, path, old, new, view):
        super().__init__(daemon=True)
        self.path, self.old, self.new, self.view = path, old, new, view
        self.reads = self.torn = 0
        self.stop = False

    def run(self):
        while not self.stop:
            data = read(self.path)
            if data is None:
                continue
            self.reads += 1
            if self.view(data) not in (self.old, self.new):
                self.torn += 1


def timed_run(cmd, cwd, env=None, group=False):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   start_new_session=group)
    return time.perf_counter() - start


def killed_run(cmd, cwd, after, env=None, group=False):
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=group)
    time.sleep(after)
    try:
        if group:
            os.killpg(p.pid, signal.SIGKILL)
        else:
            p.kill()
    except ProcessLookupError:
        pass
    return p.wait()


def watched_kill(args, d, path, old, new, view, whole):
    """Kills a run of args in d at a random instant of its span, whole, while
    a reader polls path; returns the reads, the torn ones, and whether the
    kill came before the run ended."""
    reader = Reader(path, old, new, view)
    reader.start()
    status = killed_run(args, d, rng.uniform(0, whole))
    reader.stop = True
    reader.join()
    return reader.reads, reader.torn, status == -signal.SIGKILL


def stress_keltos(work):
    areas = b"".join(b"AREA%d\r\n" % i for i in range(6000))
    log = b"".join(b"Tossing AREA%d from 2:201/329\r\n" % i for i in range(6000))
    old_ans = b"old ansi\r\n\x1a" + b"t" * 72000 + SAUCE[1:]
    args = [keltos, "toss.log", "out.ans", "out.asc", "areas.cfg"]

    def set_up(d):
        os.makedirs(d)
        for name, data in (("areas.cfg", areas), ("toss.log", log), ("out.ans", old_ans),
                           ("out.asc", b"old ascii\r\n")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)

    ref = os.path.join(work, "ref")
    set_up(ref)
    whole = timed_run(args, ref)
    new_seen = seen_unstamped(read(os.path.join(ref, "out.ans")))
    section = new_seen[len(seen(old_ans)):]
    torn = unsauced = mended = wrong = killed = reads = 0
    for t in range(trials):
        d = os.path.join(work, "k%d" % t)
        set_up(d)
        got = watched_kill(args, d, os.path.join(d, "out.ans"), seen(old_ans), new_seen,
                           seen_unstamped, whole)
        reads, torn, killed = reads + got[0], torn + got[1], killed + got[2]
        left = read(os.path.join(d, "out.ans"))
        before = seen_unstamped(left)
        if not left.endswith(SAUCE[1:]):
            unsauced += 1
        subprocess.run(args, cwd=d, stdout=subprocess.DEVNULL, check=True)
        after = read(os.path.join(d, "out.ans"))
        if seen_unstamped(after) != before + section:
            wrong += 1
        if not after.endswith(SAUCE[1:]):
            mended -= 1
        shutil.rmtree(d)
    print(f"keltos: {trials} trials, {killed} killed, {reads} reads: {torn} torn; "
          f"{unsauced} without the record after the kill, {-mended} after the next run; "
          f"{wrong} next runs wrong")
    return torn == 0 and mended == 0 and wrong == 0


def stress_kelsum(work):
    names = b"".join(b"AREA%d\r\n" % i for i in range(60000))
    report = b"\r\n------------- [KEL-TOS] Thu Mar 05 09:05:03 1992\r\n\r\n" + b"".join(
        b"\xfe %-15s (%d message(s) tossed)\r\n" % (b"AREA%d" % i, i % 7 + 1) for i in range(60000))
    args = [kelsum, "toss.asc", "day.ans", "day.asc", "names.cfg"]

    def set_up(d):
        os.makedirs(d)
        for name, data in (("names.cfg", names), ("toss.asc", report),
                           ("day.ans", b"yesterday\r\n"), ("day.asc", b"yesterday\r\n")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)

    ref = os.path.join(work, "sref")
    set_up(ref)
    whole = timed_run(args, ref)
    new = read(os.path.join(ref, "day.asc"))
    torn = killed = reads = left = 0
    for t in range(trials):
        d = os.path.join(work, "s%d" % t)
        set_up(d)
        got = watched_kill(args, d, os.path.join(d, "day.asc"), b"yesterday\r\n", new,
                           lambda b: b, whole)
        reads, torn, killed = reads + got[0], torn + got[1], killed + got[2]
        now = read(os.path.join(d, "day.asc"))
        torn += now not in (b"yesterday\r\n", new)
        left += any(n.startswith(".kel-") for n in os.listdir(d))
        shutil.rmtree(d)
    print(f"kelsum: {trials} trials, {killed} killed, {reads} reads: {torn} torn; "
          f"{left} left a new file beside a bulletin")
    return torn == 0


def stress_kelday(work, bases=False):
    logs = [read(os.path.join(root, "examples", "logs", n))
            for n in ("toss-0905.log", "toss-1330.log", "toss-2115.log")]
    work = os.path.join(work, "bases" if bases else "log")
    os.makedirs(work)
    env = dict(os.environ, PATH=tools_path + ":/usr/bin:/bin")

    def step(d, *args, kill_after=None, group=True):
        cmd = [kelday, args[0], "bbs", "config"] + list(args[1:])
        # A toss belongs to the local day it is reported on, and the event
        # sums the day before: tosses 12 hours behind UTC, events 12 ahead.
        at = dict(env, TZ="KEL-12" if args[0] == "daily-event" else "KEL+12")
        if kill_after is None:
            return subprocess.run(cmd, cwd=d, env=at, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode
        return killed_run(cmd, d, kill_after, env=at, group=group)

    def toss(d, i):
        with open(os.path.join(d, "log", "TOSS.LOG"), "ab") as f:
            f.write(logs[i])
        if not bases:
            return
        # Five messages from outside and one of the board's own, each file
        # written a minute ago, as a tosser leaves it.
        for n in range(6):
            number = i * 10 + n + 1
            origin = b"2:201/329" if n == 5 else b"2:201/100"
            path = os.path.join(d, "msg", "%d.msg" % number)
            with open(path, "wb") as f:
                f.write(b"Poet".ljust(190, b"\0") + b"\x01MSGID: " + origin + b" %d\rText\r\0" % number)
            old = time.time() - 60
            os.utime(path, (old, old))

    def set_up(d):
        for sub in ("bbs", "config", "log"):
            os.makedirs(os.path.join(d, sub))
        for name in ("areas.cfg", "names.cfg"):
            shutil.copy(os.path.join(root, "examples", name), os.path.join(d, "config", name))
        if bases:
            os.makedirs(os.path.join(d, "msg"))
            with open(os.path.join(d, "config", "bases.cfg"), "wb") as f:
                f.write(b"address 2:201/329\r\nFIDONEWS msg " + os.path.join(d, "msg").encode() + b"\r\n")
            # The first run marks the bases.
            step(d, "after-toss", "log/TOSS.LOG")

    ref = os.path.join(work, "dref")
    set_up(ref)
    for i in range(3):
        toss(ref, i)
        step(ref, "after-toss", "log/TOSS.LOG")
    step(ref, "daily-event")
    whole = read(os.path.join(ref, "bbs", "DAILY.ASC"))
    if (b"received 15 messages" if bases else b"received 37 messages") not in whole:
        print("kelday: the day without a kill does not sum the three tosses")
        return False
    d0 = os.path.join(work, "dtime")
    set_up(d0)
    toss(d0, 0)
    step(d0, "after-toss", "log/TOSS.LOG")
    toss(d0, 1)
    start = time.perf_counter()
    step(d0, "after-toss", "log/TOSS.LOG")
    span = time.perf_counter() - start
    wrong = 0
    for t in range(trials):
        d = os.path.join(work, "d%d" % t)
        set_up(d)
        toss(d, 0)
        step(d, "after-toss", "log/TOSS.LOG")
        toss(d, 1)
        # The whole group, or kelday alone, which leaves its tool running.
        step(d, "after-toss", "log/TOSS.LOG", kill_after=rng.uniform(0, span), group=t % 2 == 0)
        step(d, "after-toss", "log/TOSS.LOG")
        toss(d, 2)
        step(d, "after-toss", "log/TOSS.LOG")
        step(d, "daily-event")
        if read(os.path.join(d, "bbs", "DAILY.ASC")) != whole:
            wrong += 1
        shutil.rmtree(d)
    print(f"kelday{' (bases)' if bases else ''}: {trials} trials of the whole group or kelday "
          f"alone killed in a toss: {wrong} days wrong")
    return wrong == 0


with tempfile.TemporaryDirectory() as work:
    ok = (stress_keltos(work) & stress_kelsum(work) & stress_kelday(work) &
          stress_kelday(work, bases=True))
sys.exit(0 if ok else 1)
