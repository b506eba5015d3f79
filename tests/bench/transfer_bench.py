#!/usr/bin/env python3
"""Benchmark, not a test: the door's ZMODEM sender against lrzsz sz on the same line.

Each sender sends the same files to lrzsz rz through the same line model: a proxy that carries
11,520 bytes a second each way (a 115200 bps serial line), counts what the sender puts on it and
can flip one bit at given offsets of the sender's stream. The door's sender runs on the simulated
PC (build/host/tests/transfer/zmodem_send_host, its UART's far end on its stdin and stdout, the
clock in real time); sz runs as it is.

Figures:
  efficiency   payload bytes over the line bytes of the data (the line bytes of a send of an
               empty file, the session's fixed part, taken off)
  theoretical  payload over the bytes of the data subpackets a sender must send at least:
               1024-byte subpackets, every byte escaped as the protocol requires (10h 11h 13h
               18h 90h 91h 93h, CR after "@"), ZDLE, the end and the escaped CRC-32 per
               subpacket
  resent/error (line bytes of the faulted send - line bytes of the clean send) / errors

  tests/bench/transfer_bench.py [--size BYTES] [--errors N]
"""

import argparse
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RATE = 11520
ALWAYS = {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}


def escaped_len(data, last):
    n = 0
    for b in data:
        if b in ALWAYS or ((b & 0x7F) == 0x0D and (last & 0x7F) == 0x40):
            n += 2
            last = b ^ 0x40
        else:
            n += 1
            last = b
    return n, last


def theoretical(data):
    """Payload over the least bytes of the data subpackets."""
    total, last = 0, 0
    blocks = [data[i:i + 1024] for i in range(0, len(data), 1024)] or [b""]
    if len(data) % 1024 == 0:
        blocks.append(b"")  # the end shows only at the next read: an empty ZCRCE subpacket
    for k, block in enumerate(blocks):
        end = 0x68 if k == len(blocks) - 1 else 0x69
        n, last = escaped_len(block, last)
        crc = zlib.crc32(block + bytes([end])) & 0xFFFFFFFF
        m, last = escaped_len(crc.to_bytes(4, "little"), end)
        total += n + 2 + m
    return len(data) / total


class Line:
    """One direction of the throttled line."""

    def __init__(self, src, dst, flips=()):
        self.src, self.dst, self.flips = src, dst, sorted(flips)
        self.count = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        sent = 0
        while True:
            now = time.monotonic()
            allowed = int((now - start) * RATE) - sent
            if allowed > 256:  # an idle line saves up no more than a little
                sent = int((now - start) * RATE) - 256
                allowed = 256
            if allowed <= 0:
                time.sleep(0.002)
                continue
            r, _, _ = select.select([self.src], [], [], 0.05)
            if not r:
                continue
            data = os.read(self.src, allowed)
            if not data:
                break
            data = bytearray(data)
            for off in self.flips:
                if self.count <= off < self.count + len(data):
                    data[off - self.count] ^= 0x08
            self.count += len(data)
            sent += len(data)
            try:
                os.write(self.dst, data)
            except OSError:
                break
        try:
            os.close(self.dst)
        except OSError:
            pass


def send(sender, name, src_dir, flips=()):
    """Line bytes sender -> receiver, and whether the file arrived whole."""
    rx = tempfile.mkdtemp(prefix="bench-rx-")
    s = subprocess.Popen(sender + [name], cwd=src_dir, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    r = subprocess.Popen(["rz", "-b", "-y", "-q"], cwd=rx, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = Line(s.stdout.fileno(), r.stdin.fileno(), flips)
    back = Line(r.stdout.fileno(), s.stdin.fileno())
    r.wait(timeout=600)
    s.wait(timeout=60)
    out.thread.join(5)
    found = [p for p in Path(rx).iterdir() if p.name.lower() == name.lower()]
    arrived = found[0].read_bytes() if found else None
    whole = arrived == (Path(src_dir) / name).read_bytes()
    return out.count, whole


def text_bytes(size, seed=3):
    words = [b"the ", b"door ", b"asks ", b"for ", b"a ", b"password ", b"caller ", b"sysop ",
             b"file ", b"line ", b"modem ", b"BBS "]
    rnd = random.Random(seed)
    out = bytearray()
    col = 0
    while len(out) < size:
        w = rnd.choice(words)
        out += w
        col += len(w)
        if col > 64:
            out += b"\r\n"
            col = 0
    return bytes(out[:size])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=256 * 1024)
    ap.add_argument("--errors", type=int, default=4)
    ap.add_argument("--host-build", default=str(REPO / "build" / "host"))
    args = ap.parse_args()
    ours = [str(Path(args.host_build) / "tests" / "transfer" / "zmodem_send_host")]
    theirs = ["sz", "-b", "-q"]
    src = tempfile.mkdtemp(prefix="bench-src-")
    files = {"RANDOM.DAT": random.Random(1).randbytes(args.size),
             "TEXT.TXT": text_bytes(args.size), "EMPTY.DAT": b""}
    for name, data in files.items():
        (Path(src) / name).write_bytes(data)
    flips = [args.size * (k + 1) // (args.errors + 1) for k in range(args.errors)]
    jobs = {}
    for who, cmd in (("ours", ours), ("sz", theirs)):
        for name in files:
            jobs[(who, name, False)] = (cmd, name, ())
        jobs[(who, "RANDOM.DAT", True)] = (cmd, "RANDOM.DAT", flips)
    results = {}
    threads = []
    for key, (cmd, name, f) in jobs.items():
        def job(key=key, cmd=cmd, name=name, f=f):
            results[key] = send(cmd, name, src, f)
        t = threading.Thread(target=job)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    print("line %d bytes/s each way, files of %d bytes, %d flipped bits" %
          (RATE, args.size, args.errors))
    for name in ("RANDOM.DAT", "TEXT.TXT"):
        print("%s: theoretical %.5f" % (name, theoretical(files[name])))
        for who in ("ours", "sz"):
            fixed = results[(who, "EMPTY.DAT", False)][0]
            line, whole = results[(who, name, False)]
            print("  %-4s line %8d  session %4d  efficiency %.5f  %s" % (
                who, line, fixed, args.size / (line - fixed), "whole" if whole else "BROKEN"))
    for who in ("ours", "sz"):
        clean = results[(who, "RANDOM.DAT", False)][0]
        faulted, whole = results[(who, "RANDOM.DAT", True)]
        print("  %-4s resent per error %.0f bytes (%s)" % (
            who, (faulted - clean) / args.errors, "whole" if whole else "BROKEN"))


if __name__ == "__main__":
    sys.exit(main())
