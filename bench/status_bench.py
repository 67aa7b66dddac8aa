#!/usr/bin/env python3
"""Times veskaro-status on a busy node: 10,000 queued messages in the packets
of 50 nodes (with flow files, listed files and requests) and a 100 MB event
log over 60 days. Runs the status (text), the metrics file and the history,
each afresh in the same node; prints the median (min-max) of the runs in
seconds against the goal of 2 seconds, and writes every run to
OUT/status_bench.json. Never part of `make test`: speed is measured here.

  status_bench.py --status build/tools/veskaro-status --setup build/tools/veskaro-setup --out build/bench
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

GOAL_S = 2.0
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

CONF = """ScanMask netmail/*.msg
LogFile veskaro.log
LogLevels Error Warning User Netmail BSO
Address 2:450/12
Domain @fidonet outbound Main 2 Zones 1,2,3 Default
"""


def packet(messages, text_bytes):
    """A Type-2 packet of `messages` packed messages of about `text_bytes` text."""
    header = bytearray(58)
    struct.pack_into("<H", header, 18, 2)
    body = bytearray()
    text = (b"Hello, this is a line of netmail text.\r" * (text_bytes // 39 + 1))[:text_bytes]
    for i in range(messages):
        body += struct.pack("<7H", 2, 20, 12, 450, 450, 0x101, 0)
        body += b"16 Dec 26  10:00:00\0"
        body += b"Sysop\0Sender %d\0Subject %d\0" % (i, i)
        body += b"\x01MSGID: 2:450/12 %08x\r" % i + text + b"\0"
    return bytes(header) + bytes(body) + b"\0\0"


def make_node(root, setup, messages, nodes, log_mb):
    os.makedirs(os.path.join(root, "outbound"))
    os.makedirs(os.path.join(root, "netmail"))
    os.makedirs(os.path.join(root, "files"))
    with open(os.path.join(root, "veskaro.conf"), "w") as f:
        f.write(CONF)
    subprocess.run([setup, "veskaro.conf"], cwd=root, check=True, stdout=subprocess.DEVNULL)
    per_node = messages // nodes
    for n in range(nodes):
        base = os.path.join(root, "outbound", "%04x%04x" % (450, 100 + n))
        with open(base + ".out", "wb") as f:
            f.write(packet(per_node, 1000))
        name = os.path.join(root, "files", "file%d.zip" % n)
        with open(name, "wb") as f:
            f.write(b"x" * 1000)
        with open(base + ".flo", "w") as f:
            f.write("^%s\n%s/files/missing%d.zip\n" % (name, root, n))
        with open(base + ".req", "w") as f:
            f.write("FILES\nNODELIST\n")
    # The log: 60 days up to today, runs of 20 messages every few minutes.
    target = log_mb * 1000 * 1000
    days = 60
    per_day = target // days
    now = time.time()
    with open(os.path.join(root, "veskaro.log"), "w") as f:
        for d in range(days, 0, -1):
            t = time.localtime(now - (d - 1) * 86400)
            stamp = "%02d %s" % (t.tm_mday, MONTHS[t.tm_mon - 1])
            written = 0
            second = 0
            while written < per_day and second < 86000:
                hh, mm, ss = second // 3600, second // 60 % 60, second % 60
                lines = ["# %s %02d:%02d:%02d VESK  Unpacking inbound/%08x.pkt\n" % (stamp, hh, mm, ss, second)]
                for m in range(1, 21):
                    node = "2:450/%d" % (100 + (m * 7 + second) % nodes)
                    p = "netmail/%d.msg" % m
                    lines.append("+ %s %02d:%02d:%02d VESK %s Message From 2:450/12 to %s Packed to %s\n"
                                 % (stamp, hh, mm, ss, p, node, node))
                    lines.append("# %s %02d:%02d:%02d VESK %s Moved to netmail/sent/%d.msg\n" % (stamp, hh, mm, ss, p, m))
                    if m % 7 == 0:
                        lines.append("^ %s %02d:%02d:%02d VESK %s No MSGID Kludge\n" % (stamp, hh, mm, ss, p))
                chunk = "".join(lines)
                f.write(chunk)
                written += len(chunk)
                second += 5
    return os.path.getsize(os.path.join(root, "veskaro.log"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--status", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--out", default="build/bench")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--nodes", type=int, default=50)
    ap.add_argument("--log-mb", type=int, default=100)
    args = ap.parse_args()
    status = os.path.abspath(args.status)
    setup = os.path.abspath(args.setup)
    parent = tempfile.mkdtemp(prefix="veskaro-status-bench-", dir=os.environ.get("VESKARO_BENCH_DIR"))
    try:
        root = os.path.join(parent, "node")
        log_size = make_node(root, setup, args.messages, args.nodes, args.log_mb)
        jobs = [("status", []), ("prometheus", ["--prometheus", "node.prom"]),
                ("history", ["--history", "--days", "30"])]
        results = {}
        for name, extra in jobs:
            times = []
            for _ in range(args.runs):
                start = time.monotonic()
                r = subprocess.run([status] + extra, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                times.append(time.monotonic() - start)
                if r.returncode not in (0, 1):
                    sys.exit("veskaro-status %s: exit status %d\n%s" % (" ".join(extra), r.returncode,
                                                                        r.stderr.decode()))
            if name == "status" and ("%d messages" % args.messages).encode() not in r.stdout:
                sys.exit("veskaro-status did not count the %d queued messages:\n%s" % (args.messages,
                                                                                      r.stdout.decode()[:2000]))
            results[name] = sorted(times)
        print("veskaro-status on %d queued messages (%d nodes) and a %.0f MB log, %d runs"
              % (args.messages, args.nodes, log_size / 1e6, args.runs))
        print("%-12s %8s %17s %6s" % ("job", "median", "min-max", "goal"))
        over = False
        for name, times in results.items():
            median = times[len(times) // 2]
            ok = median < GOAL_S
            over = over or not ok
            print("%-12s %7.3fs %7.3f-%7.3fs %5.1fs %s" % (name, median, times[0], times[-1], GOAL_S,
                                                          "ok" if ok else "OVER"))
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "status_bench.json"), "w") as f:
            json.dump({"messages": args.messages, "nodes": args.nodes, "log_bytes": log_size,
                       "goal_s": GOAL_S, "runs": results}, f, indent=1)
        return 1 if over else 0
    finally:
        shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
