#!/usr/bin/env python3
"""System-call budget: whole runs of veskaro under `strace -f -c` on a node
of 1,000 messages (log levels Error and User), system calls divided by
messages, for the jobs

  scan    the area through a 40-line script of tests only   budget 7
  pack    PACK then DELETE for every message                 budget 10.3
  move    MOVE of every message to another area              budget 9
  unpack  /U of the inbound packets into the netmail area    budget 5

A run's fixed start-up (the dynamic loader, the configuration files, the
log, the listing, the thread that reads messages ahead: about 120 calls) is
measured by the same job on a one-message area and taken out, so the figure
is what each further message costs. futex calls (the scan's two threads
waking each other; how many depends on the scheduler, about 0.01 to 0.15 a
message under strace) are listed but not counted. The whole-run
figure is printed beside it.

Every message costs two calls for being sound beside other programs: the
reader's fstat of what it read, and the stat by name when the message's
turn comes (was it deleted, replaced or rewritten since it was read ahead?).

A PACK costs 10 calls (the message's open, read, fstat and close, its stat
when its turn comes, the script's stat, the packet's stat by name before the
append and again after it (taken by a mailer meanwhile?), the append, the
unlink); the first message to each of the 50 nodes costs 4 more (the packet
is looked for, made whole under no name, named, its inode read and its lock
taken), about 0.25 a message at 1,000 messages: so PACK's budget is 10.3.

Every run prints the calls per message of each job and the system calls
that make them up. Exits 1 when a job is over its budget, 77 when strace is
not installed.

usage: syscall_budget.py --veskaro PATH --setup PATH [--nodelist PATH]
                         [--messages N] [--jobs "scan pack"] [--report-only]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import fido_load as load  # noqa: E402

BUDGET = {"scan": 7, "pack": 10.3, "move": 9, "unpack": 5}
SKIP = 77


def strace_counts(path):
    """{syscall: calls} from the summary that strace -c writes."""
    counts = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 5 or not words[0][0].isdigit() or words[-1] == "total":
                continue
            try:
                counts[words[-1]] = counts.get(words[-1], 0) + int(words[3])
            except ValueError:
                continue
    return counts


def measure(job, args, work, messages):
    node = os.path.join(work, "%s-%d" % (job, messages))
    load.make_veskaro_node(node, job, args.setup, args.nodelist)
    data = os.path.join(node, load.data_dir_of(job))
    shutil.rmtree(data)
    if job == "unpack":
        load.write_packets(data, messages)
    else:
        load.write_area(data, messages)
    summary = os.path.join(work, "%s-%d.strace" % (job, messages))
    argv = [args.strace, "-f", "-c", "-o", summary, "--"] + load.veskaro_argv(args.veskaro, job)
    done = subprocess.run(argv, cwd=node, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s ended with %d:\n%s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
    if messages:
        load.check_veskaro_result(node, job, messages)
    counts = strace_counts(summary)
    if not counts:
        raise SystemExit("strace wrote no counts for %s (see %s)" % (job, summary))
    return counts


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--veskaro", required=True)
    p.add_argument("--setup", required=True)
    p.add_argument("--nodelist", help="default: veskaro-nodelist beside --setup")
    p.add_argument("--strace", default=shutil.which("strace") or "")
    p.add_argument("--messages", type=int, default=1000, help="at least 2")
    p.add_argument("--jobs", default=" ".join(load.JOBS))
    p.add_argument("--top", type=int, default=8, help="system calls listed per job")
    p.add_argument("--report-only", action="store_true", help="print the table, never fail")
    args = p.parse_args()
    if not args.strace or not os.access(args.strace, os.X_OK):
        print("strace is not installed (scripts/install-deps installs it): skipped")
        return SKIP
    args.veskaro = os.path.abspath(args.veskaro)
    args.setup = os.path.abspath(args.setup)
    args.nodelist = os.path.abspath(args.nodelist or os.path.join(os.path.dirname(args.setup), "veskaro-nodelist"))
    jobs = args.jobs.replace(",", " ").split()

    work = tempfile.mkdtemp(prefix="veskaro-budget-")
    over = []
    try:
        print("System calls per message, %d messages, whole runs (strace -f -c)" % args.messages)
        print("%-7s %9s %9s %7s  %s" % ("job", "calls/msg", "whole run", "budget",
                                        "largest contributors (calls/msg)"))
        for job in jobs:
            counts = measure(job, args, work, args.messages)
            start_up = measure(job, args, work, 1)
            further = args.messages - 1
            whole = sum(counts.values()) / args.messages
            # futex calls are the two threads waking each other: how many
            # depends on the scheduler, not on the work; shown, not counted.
            per = (sum(n for name, n in counts.items() if name != "futex") -
                   sum(n for name, n in start_up.items() if name != "futex")) / further
            marginal = {name: calls - start_up.get(name, 0) for name, calls in counts.items()}
            top = [kv for kv in sorted(marginal.items(), key=lambda kv: (-kv[1], kv[0]))[: args.top]
                   if kv[1] / further >= 0.01]
            # To one decimal: what a message costs, not the shares of the
            # per-packet and per-directory calls spread over the messages.
            verdict = "ok" if round(per, 1) <= BUDGET[job] else "OVER"
            if verdict == "OVER":
                over.append(job)
            print("%-7s %9.2f %9.2f %5g %-4s %s" % (job, per, whole, BUDGET[job], verdict,
                  "  ".join("%s %.2f" % (name, calls / further) for name, calls in top)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if over and not args.report_only:
        print("over budget: " + " ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
