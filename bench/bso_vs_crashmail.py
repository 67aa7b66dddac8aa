#!/usr/bin/env python3
"""Packing and unpacking side by side with crashmail, on the same data in the
same run, with the real binaries:

  pack    10,000 netmail messages to 50 nodes: Veskaro scans the area with a
          one-line PACK script; crashmail scans the same area and packs it
          (ROUTE everything to its destination).
  unpack  10,000 netmail messages in 20 Type-2 packets: Veskaro's /U; crashmail
          tosses the same packets into its *.msg netmail area.

Each job runs three times on fresh copies; the best wall-clock time counts.
Prints messages per second for both and the ratio Veskaro / crashmail.

usage: bench/bso_vs_crashmail.py <path of the veskaro binary> [crashmail]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

MESSAGES = 10_000
NODES = 50
PACKETS = 20
RUNS = 3


def field(text, width=255):
    data = text.encode()[: width - 1]
    return data + b"\0" * (width - len(data))


def veskaro_config(scan_mask, pkt_dir="pkt"):
    c = b"VESKARO\0" + struct.pack("<I", 1)
    c += field(scan_mask) + field("veskaro.log") + field("2:450/12") + field("+01") + field("")
    c += bytes([0, 0]) + field("Sysop") + struct.pack("<H", 0) + bytes([0]) + field("")
    c += struct.pack("<HH", 0, 0x0001)  # stop_mode 0, log errors only
    c += field(pkt_dir) + struct.pack("<HH", 0, 1 << 3)  # packing marks SNT, as crashmail does
    assert len(c) == 2065
    return c


def body(n):
    return "".join("Some ordinary text of netmail message %d, line %d.\r" % (n, line) for line in range(20))


def stored_message(n):
    dest_node = 1 + n % NODES
    header = field("John Doe", 36) + field("Sysop", 36) + field("Message %d" % n, 72)
    header += field("16 Dec 26  06:00:00", 20)
    header += struct.pack("<HHHHHH", 0, dest_node, 12, 0, 450, 5020) + b"\0" * 8
    header += struct.pack("<HHH", 0, 0x0101, 0)
    text = "\x01INTL 2:5020/%d 2:450/12\r\x01MSGID: 2:450/12 %08x\r" % (dest_node, n) + body(n)
    return header + text.encode() + b"\0"


def packet(first, count):
    h = struct.pack("<HHHHHHHHHHHH", 1, 12, 2026, 11, 16, 6, 0, 0, 0, 2, 5020, 450)
    h += b"\0\0" + b"\0" * 8 + struct.pack("<HHHH", 2, 2, 0, 0x0100) + b"\0\0"
    h += struct.pack("<HHHHH", 1, 2, 2, 0, 0) + b"\0" * 4
    assert len(h) == 58
    out = [h]
    for n in range(first, first + count):
        out.append(struct.pack("<HHHHHHH", 2, 1, 12, 5020, 450, 0x0001, 0))
        out.append(b"16 Dec 26  06:00:00\0Sysop\0John Doe\0" + ("Message %d" % n).encode() + b"\0")
        text = "\x01INTL 2:450/12 2:5020/1\r\x01MSGID: 2:5020/1 %08x\r" % n + body(n)
        out.append(text.encode() + b"\0")
    out.append(b"\0\0")
    return b"".join(out)


def crashmail_settings(root, routing):
    lines = [
        'LOGFILE "%s/cm.log"' % root, "LOGLEVEL 1", 'DUPEFILE "%s/dupes" 200000' % root, "DUPEMODE BAD",
        'INBOUND "%s/in"' % root, 'OUTBOUND "%s/outbound"' % root, 'TEMPDIR "%s/tmp"' % root,
        'CREATEPKTDIR "%s/pktdir"' % root, 'PACKETDIR "%s/pktdir"' % root, 'STATSFILE "%s/stats"' % root,
        "AKA 2:450/12", 'NETMAIL "NETMAIL" 2:450/12 MSG "%s/netmail"' % root,
        'AREA "BAD" 2:450/12 MSG "%s/bad"' % root, routing,
    ]
    for d in ("in", "outbound", "tmp", "pktdir", "netmail", "bad"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "cm.prefs"), "w") as f:
        f.write("\n".join(lines) + "\n")


def timed(argv, cwd):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=600)
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s ended with %d" % (argv[0], done.returncode))
    return took


def count(path, suffix):
    return sum(1 for _, _, files in os.walk(path) for f in files if f.endswith(suffix))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    veskaro = os.path.abspath(sys.argv[1])
    crashmail = sys.argv[2] if len(sys.argv) > 2 else shutil.which("crashmail") or "/usr/bin/crashmail"
    work = tempfile.mkdtemp(prefix="veskaro-bso-vs-crashmail-")
    try:
        area = os.path.join(work, "area")
        os.makedirs(area)
        for n in range(1, MESSAGES + 1):
            with open(os.path.join(area, "%d.msg" % n), "wb") as f:
                f.write(stored_message(n))
        packets = os.path.join(work, "packets")
        os.makedirs(packets)
        per = MESSAGES // PACKETS
        for p in range(PACKETS):
            with open(os.path.join(packets, "%08x.pkt" % p), "wb") as f:
                f.write(packet(p * per, per))

        results = {}
        # Packing.
        best_v = best_c = None
        for _ in range(RUNS):
            node = os.path.join(work, "v-pack")
            shutil.rmtree(node, ignore_errors=True)
            os.makedirs(node)
            shutil.copytree(area, os.path.join(node, "netmail"))
            with open(os.path.join(node, "veskaro.cfg"), "wb") as f:
                f.write(veskaro_config("netmail/*.msg"))
            with open(os.path.join(node, "veskaro.dmn"), "wb") as f:
                f.write(field("@fidonet") + field("outbound") + bytes([1, 1]) + struct.pack("<H", 2) + field("2"))
            with open(os.path.join(node, "veskaro.msk"), "wb") as f:
                f.write(field("pack.scr"))
            with open(os.path.join(node, "pack.scr"), "w") as f:
                f.write("PACK\n")
            t = timed([veskaro, "/Q"], node)
            if count(os.path.join(node, "outbound"), ".out") != NODES:
                raise SystemExit("Veskaro did not write one packet per node")
            best_v = t if best_v is None else min(best_v, t)

            cm = os.path.join(work, "c-pack")
            shutil.rmtree(cm, ignore_errors=True)
            crashmail_settings(cm, 'ROUTE "*:*/*.*" "*:*/*.*" 2:450/12')
            shutil.rmtree(os.path.join(cm, "netmail"))
            shutil.copytree(area, os.path.join(cm, "netmail"))
            t = timed([crashmail, "SETTINGS", os.path.join(cm, "cm.prefs"), "SCAN"], cm)
            if count(os.path.join(cm, "outbound"), ".out") != NODES:
                raise SystemExit("crashmail did not write one packet per node")
            best_c = t if best_c is None else min(best_c, t)
        results["pack 10,000 messages to 50 nodes"] = (best_v, best_c)

        # Unpacking.
        best_v = best_c = None
        for _ in range(RUNS):
            node = os.path.join(work, "v-unpack")
            shutil.rmtree(node, ignore_errors=True)
            os.makedirs(os.path.join(node, "netmail"))
            shutil.copytree(packets, os.path.join(node, "in"))
            with open(os.path.join(node, "veskaro.cfg"), "wb") as f:
                f.write(veskaro_config("netmail/*.msg"))
            with open(os.path.join(node, "veskaro.dmn"), "wb") as f:
                f.write(field("@fidonet") + field("outbound") + bytes([1, 1]) + struct.pack("<H", 2) + field("2"))
            # The scan after /U is pointed at nothing, so only the unpacking counts.
            t = timed([veskaro, "/Q", "/F", "none/*.msg", "/U", "in", "netmail"], node)
            if count(os.path.join(node, "netmail"), ".msg") != MESSAGES or os.listdir(os.path.join(node, "in")):
                raise SystemExit("Veskaro did not unpack every message")
            best_v = t if best_v is None else min(best_v, t)

            cm = os.path.join(work, "c-unpack")
            shutil.rmtree(cm, ignore_errors=True)
            crashmail_settings(cm, "NOROUTE")
            shutil.rmtree(os.path.join(cm, "in"))
            shutil.copytree(packets, os.path.join(cm, "in"))
            t = timed([crashmail, "SETTINGS", os.path.join(cm, "cm.prefs"), "TOSSDIR", os.path.join(cm, "in"),
                       "NOSECURITY"], cm)
            if count(os.path.join(cm, "netmail"), ".msg") != MESSAGES:
                raise SystemExit("crashmail did not toss every message")
            best_c = t if best_c is None else min(best_c, t)
        results["unpack 10,000 netmail messages in 20 packets"] = (best_v, best_c)

        for job, (v, c) in results.items():
            print("%-46s Veskaro %8.0f msgs/s   crashmail %8.0f msgs/s   ratio %.2f"
                  % (job, MESSAGES / v, MESSAGES / c, c / v))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
