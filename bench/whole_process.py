#!/usr/bin/env python3
"""Whole-process benchmark: the built veskaro beside crashmail and the floor
(bench/floor.c, each job with the least file-system work it needs), on the
same generated netmail, each program started afresh on a fresh copy of its
node for every run.

Jobs (see bench/fido_load.py for the load):
  scan    the area through a 40-line script of tests only  (no crashmail job)
  pack    PACK then DELETE for every message     crashmail: SCAN with a ROUTE
                                                 line, ALLOWKILLSENT
  move    MOVE of every message to another area  (no crashmail job)
  unpack  /U of the inbound packets              crashmail: TOSSDIR NOSECURITY
  scan-jam, scan-squish, pack-jam, pack-squish
          scan and pack on the same messages kept in a JAM or Squish
          netmail base (Veskaro only; "V/msg" compares with the job on the
          *.msg area of the same N)

Runs are interleaved (run 1 of every program, then run 2, ...); the table
shows the median with min and max, the ratios of the medians, Veskaro's
peak resident set (largest of the runs, by /usr/bin/time -f %M) and the
growth of Veskaro's time from the smallest to the largest N. A message area holds at most 65535 messages,
so move and unpack run with N capped there.

Settings (arguments win over the environment):
  --veskaro / VESKARO            default build/veskaro
  --setup / VESKARO_SETUP        default build/tools/veskaro-setup
  --nodelist / VESKARO_NODELIST  default build/tools/veskaro-nodelist
  --crashmail / CRASHMAIL        default crashmail on PATH (skipped when missing)
  --dir / VESKARO_BENCH_DIR      where the nodes live, default /dev/shm (tmpfs)
  --out / BENCH_OUT              where floor and whole_process.json go, default build/bench
  BENCH_N                        message counts, default "10000 100000"
  BENCH_RUNS                     runs per program, default 5
  BENCH_JOBS                     jobs, default all of them
  BENCH_TIMEOUT                  seconds one run may take, default 3600
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import fido_load as load  # noqa: E402

PROGRAMS = ("veskaro", "crashmail", "floor")
CRASHMAIL_JOBS = ("pack", "unpack")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    env = os.environ.get
    p.add_argument("--veskaro", default=env("VESKARO", os.path.join(TOP, "build", "veskaro")))
    p.add_argument("--setup", default=env("VESKARO_SETUP", os.path.join(TOP, "build", "tools", "veskaro-setup")))
    p.add_argument("--nodelist",
                   default=env("VESKARO_NODELIST", os.path.join(TOP, "build", "tools", "veskaro-nodelist")))
    p.add_argument("--crashmail", default=env("CRASHMAIL", shutil.which("crashmail") or ""))
    p.add_argument("--dir", default=env("VESKARO_BENCH_DIR", "/dev/shm"))
    p.add_argument("--out", default=env("BENCH_OUT", os.path.join(TOP, "build", "bench")))
    p.add_argument("--n", default=env("BENCH_N", "10000 100000"), help="message counts")
    p.add_argument("--runs", type=int, default=int(env("BENCH_RUNS", "5")))
    p.add_argument("--jobs", default=env("BENCH_JOBS", " ".join(load.JOBS)))
    p.add_argument("--timeout", type=float, default=float(env("BENCH_TIMEOUT", "3600")))
    a = p.parse_args()
    a.counts = sorted({int(x.replace(",", "").replace("_", "")) for x in a.n.replace(",", " ").split()})
    a.job_list = [j for j in a.jobs.replace(",", " ").split()]
    for j in a.job_list:
        if j not in load.JOBS:
            raise SystemExit("unknown job %s (jobs: %s)" % (j, " ".join(load.JOBS)))
    for name in ("veskaro", "setup", "nodelist"):
        path = os.path.abspath(getattr(a, name))
        if not os.access(path, os.X_OK):
            raise SystemExit("%s not found at %s (build first, or give --%s)" % (name, path, name))
        setattr(a, name, path)
    a.out = os.path.abspath(a.out)
    a.dir = os.path.abspath(a.dir)
    if a.crashmail and not os.access(a.crashmail, os.X_OK):
        a.crashmail = shutil.which(a.crashmail) or ""
    return a


def build_floor(out):
    source = os.path.join(HERE, "floor.c")
    binary = os.path.join(out, "floor")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        cc = os.environ.get("CC", "cc")
        subprocess.run([cc, "-O2", "-Wall", "-o", binary, source], check=True)
    return binary


GNU_TIME = "/usr/bin/time"


def timed(argv, cwd, timeout):
    """Runs argv in cwd; returns (seconds, peak RSS in KiB) of that child.

    The peak comes from GNU time: a child forked straight from this Python
    process would carry Python's own resident set into its peak (Linux keeps
    the high-water mark across exec)."""
    rss_file = os.path.join(os.path.dirname(cwd), "peak-rss")
    wrapped = [GNU_TIME, "-f", "%M", "-o", rss_file] + argv if os.access(GNU_TIME, os.X_OK) else argv
    start = time.perf_counter()
    try:
        done = subprocess.run(wrapped, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SystemExit("%s took longer than %.0f s in %s" % (argv[0], timeout, cwd))
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s ended with %d in %s\n%s" % (" ".join(argv), done.returncode, cwd,
                                                        done.stderr.decode(errors="replace")[-2000:]))
    if wrapped is argv:
        return took, None
    with open(rss_file) as f:
        return took, int(f.read().split()[-1])


def crashmail_prefs(node, routing):
    lines = [
        'LOGFILE "%s/cm.log"' % node, "LOGLEVEL 1", 'DUPEFILE "%s/dupes" 200000' % node, "DUPEMODE BAD",
        'INBOUND "%s/inbound"' % node, 'OUTBOUND "%s/outbound"' % node, 'TEMPDIR "%s/tmp"' % node,
        'CREATEPKTDIR "%s/pktdir"' % node, 'PACKETDIR "%s/pktdir"' % node, 'STATSFILE "%s/stats"' % node,
        "AKA " + load.OUR_ADDRESS, 'NETMAIL "NETMAIL" %s MSG "%s/netmail"' % (load.OUR_ADDRESS, node),
        'AREA "BAD" %s MSG "%s/bad"' % (load.OUR_ADDRESS, node), routing,
        # Kill/Sent messages are deleted once packed, as Veskaro's PACK + DELETE does.
        "ALLOWKILLSENT",
    ]
    return "\n".join(lines) + "\n"


class Bench:
    def __init__(self, args, root):
        self.a = args
        self.root = root
        self.floor = build_floor(args.out)
        self.masters = {}
        self.templates = {}

    def master(self, kind, count):
        """Master copies of the load: "area" (1..N.msg), "cm-area" (2..N+1.msg:
        crashmail keeps 1.msg as its high-water mark and never packs it),
        "packets"."""
        key = (kind, count)
        if key not in self.masters:
            path = os.path.join(self.root, "master", "%s-%d" % (kind, count))
            if kind == "packets":
                load.write_packets(path, count)
            elif kind in load.BASE_JOBS:
                # The area moved into a base by Veskaro itself, once per N.
                load.copy_tree(self.veskaro_template(kind), path)
                load.copy_tree(self.master("area", count), os.path.join(path, "netmail"))
                load.fill_base(self.a.veskaro, path, kind)
            elif kind == "area":
                load.write_area(path, count)
            else:
                os.makedirs(path)
                for n in range(1, count + 1):
                    with open(os.path.join(path, "%d.msg" % (n + 1)), "wb") as f:
                        f.write(load.stored_message(n))
            self.masters[key] = path
        return self.masters[key]

    def veskaro_template(self, job):
        if job not in self.templates:
            path = os.path.join(self.root, "template", "veskaro-" + job)
            load.make_veskaro_node(path, job, self.a.setup, self.a.nodelist)
            self.templates[job] = path
        return self.templates[job]

    def prepare(self, program, job, count):
        """A fresh node for one run; returns (argv, cwd, check)."""
        node = os.path.join(self.root, "run", "%s-%s" % (program, job))
        if os.path.exists(node):
            shutil.rmtree(node)
        data = load.data_dir_of(job)
        if program == "veskaro":
            load.copy_tree(self.veskaro_template(job), node)
            if job in load.BASE_JOBS:
                load.copy_tree(os.path.join(self.master(job, count), "netmail"), os.path.join(node, data))
            else:
                load.copy_tree(self.master("packets" if job == "unpack" else "area", count), os.path.join(node, data))
            return load.veskaro_argv(self.a.veskaro, job), node, lambda: load.check_veskaro_result(node, job, count)
        if program == "crashmail":
            for d in ("inbound", "outbound", "tmp", "pktdir", "bad"):
                os.makedirs(os.path.join(node, d))
            routing = 'ROUTE "*:*/*.*" "*:*/*.*" ' + load.OUR_ADDRESS if job == "pack" else "NOROUTE"
            prefs = os.path.join(node, "cm.prefs")
            with open(prefs, "w") as f:
                f.write(crashmail_prefs(node, routing))
            if job == "pack":
                load.copy_tree(self.master("cm-area", count), os.path.join(node, "netmail"))
                argv = [self.a.crashmail, "SETTINGS", prefs, "SCAN"]
            else:
                os.makedirs(os.path.join(node, "netmail"))
                load.copy_tree(self.master("packets", count), os.path.join(node, "inbound"))
                argv = [self.a.crashmail, "SETTINGS", prefs, "TOSSDIR", os.path.join(node, "inbound"), "NOSECURITY"]
            return argv, node, lambda: check_other(node, job, count, "crashmail")
        os.makedirs(node)
        for d in ("moved", "outbound", "netmail"):
            os.makedirs(os.path.join(node, d), exist_ok=True)
        if job == "unpack":
            load.copy_tree(self.master("packets", count), os.path.join(node, "inbound"))
            argv = [self.floor, "unpack", "inbound", "netmail"]
        else:
            load.copy_tree(self.master("area", count), os.path.join(node, "netmail"))
            argv = {"scan": [self.floor, "scan", "netmail"], "pack": [self.floor, "pack", "netmail", "outbound"],
                    "move": [self.floor, "move", "netmail", "moved"]}[job]
        return argv, node, lambda: check_other(node, job, count, "floor")

    def programs_for(self, job):
        if job in load.BASE_JOBS:
            return ["veskaro"]
        return [p for p in PROGRAMS if p != "crashmail" or (self.a.crashmail and job in CRASHMAIL_JOBS)]

    def measure(self, job, count):
        samples = {p: [] for p in self.programs_for(job)}
        programs = list(samples)
        for r in range(self.a.runs):
            # Interleaved, and the order turned each run so no program always goes first.
            for program in programs[r % len(programs):] + programs[: r % len(programs)]:
                argv, cwd, check = self.prepare(program, job, count)
                took, rss = timed(argv, cwd, self.a.timeout)
                check()
                samples[program].append((took, rss))
                shutil.rmtree(cwd)
            print("  %s N=%d run %d/%d: %s" % (job, count, r + 1, self.a.runs,
                  "  ".join("%s %.3fs" % (p, samples[p][-1][0]) for p in programs)), file=sys.stderr, flush=True)
        return samples


def check_other(node, job, count, who):
    netmail = os.path.join(node, "netmail")
    if job == "scan":
        ok = True
    elif job == "pack":
        ok = load.count_files(netmail, ".msg") == 0 and load.count_files(os.path.join(node, "outbound"), ".out") == load.NODES
    elif job == "move":
        ok = load.count_files(os.path.join(node, "moved"), ".msg") == count
    else:
        ok = load.count_files(netmail, ".msg") == count and not [
            n for n in os.listdir(os.path.join(node, "inbound")) if n.endswith(".pkt")]
    if not ok:
        raise SystemExit("%s did not do the whole %s job in %s" % (who, job, node))


def summary(samples):
    times = [t for t, _ in samples]
    rss = [m for _, m in samples if m is not None]
    return {"median_s": statistics.median(times), "min_s": min(times), "max_s": max(times), "runs_s": times,
            "peak_rss_kib_median": statistics.median(rss) if rss else None,
            "peak_rss_kib_max": max(rss) if rss else None}


def fmt_time(s):
    if not s:
        return "-"
    return "%.3f (%.3f-%.3f)" % (s["median_s"], s["min_s"], s["max_s"])


def ratio(a, b):
    if not a or not b or b["median_s"] <= 0:
        return None
    return a["median_s"] / b["median_s"]


def main():
    a = parse_args()
    os.makedirs(a.out, exist_ok=True)
    os.makedirs(a.dir, exist_ok=True)
    root = tempfile.mkdtemp(prefix="veskaro-bench-", dir=a.dir)
    rows = []
    try:
        bench = Bench(a, root)
        for count in a.counts:
            for job in a.job_list:
                n = min(count, load.AREA_LIMIT) if job in ("move", "unpack") else count
                print("%s, N=%d ..." % (job, n), file=sys.stderr, flush=True)
                res = {p: summary(s) for p, s in bench.measure(job, n).items()}
                rows.append({"job": job, "n": n, "n_asked": count, "programs": res,
                             "veskaro_per_crashmail": ratio(res.get("veskaro"), res.get("crashmail")),
                             "veskaro_per_floor": ratio(res.get("veskaro"), res.get("floor"))})
            # The masters of this N are not needed again: dropped to spare memory.
            for key in [k for k in bench.masters if k[1] in (count, min(count, load.AREA_LIMIT))]:
                shutil.rmtree(bench.masters.pop(key), ignore_errors=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    # A base job against the same job on the *.msg area.
    for r in rows:
        if r["job"] in load.BASE_JOBS:
            plain = [q for q in rows if q["job"] == load.BASE_JOBS[r["job"]][0] and q["n"] == r["n"]]
            r["veskaro_per_msg_area"] = ratio(r["programs"].get("veskaro"), plain[0]["programs"].get("veskaro")) \
                if plain else None

    # Growth from the smallest to the largest N of each job.
    for job in a.job_list:
        mine = [r for r in rows if r["job"] == job]
        if len(mine) < 2:
            continue
        small, big = mine[0], mine[-1]
        big["growth"] = {p: big["programs"][p]["median_s"] / small["programs"][p]["median_s"]
                         for p in big["programs"] if p in small["programs"]}
        big["growth_from_n"] = small["n"]

    head = ["job", "N", "Veskaro s", "crashmail s", "floor s", "V/crashmail", "V/floor", "V/msg", "V peak RSS",
            "V t_big/t_small"]
    table = [head]
    for r in rows:
        p = r["programs"]
        g = r.get("growth", {}).get("veskaro")
        table.append([r["job"], "{:,}".format(r["n"]), fmt_time(p.get("veskaro")), fmt_time(p.get("crashmail")),
                      fmt_time(p.get("floor")),
                      "%.2f" % r["veskaro_per_crashmail"] if r["veskaro_per_crashmail"] else "-",
                      "%.1f" % r["veskaro_per_floor"] if r["veskaro_per_floor"] else "-",
                      "%.2f" % r["veskaro_per_msg_area"] if r.get("veskaro_per_msg_area") else "-",
                      "%.1f MiB" % (p["veskaro"]["peak_rss_kib_max"] / 1024)
                      if p["veskaro"]["peak_rss_kib_max"] else "-",
                      ("%.2f (from %s)" % (g, "{:,}".format(r["growth_from_n"]))) if g else "-"])
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    print("Whole-process benchmark: median of %d interleaved runs (min-max), seconds; dir %s" % (a.runs, a.dir))
    for i, row in enumerate(table):
        print("  ".join(c.ljust(w) if k < 2 else c.rjust(w) for k, (c, w) in enumerate(zip(row, widths))))
        if i == 0:
            print("  ".join("-" * w for w in widths))

    rev = subprocess.run(["git", "-C", TOP, "describe", "--always", "--dirty"], capture_output=True, text=True)
    out = {"when": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "host": platform.node(), "cpus": os.cpu_count(),
           "source": rev.stdout.strip(), "veskaro": a.veskaro, "crashmail": a.crashmail or None,
           "dir": a.dir, "runs": a.runs, "counts": a.counts, "nodes": load.NODES, "rows": rows}
    path = os.path.join(a.out, "whole_process.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)
    print("written to " + path)


if __name__ == "__main__":
    main()
