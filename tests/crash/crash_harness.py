#!/usr/bin/env python3
"""Crash harness: kills the real veskaro binary at its write-side system calls
and checks what a peer sees right after the kill and after one complete run.

For each job (a node directory, a script and the inputs it works on) the
harness first makes a clean run under strace to list the write-side system
calls in order. Then, for each kind of call and each k up to its count, a
fresh copy of the node runs under strace with SIGKILL injected before the
k-th call of that kind. Right after the kill the node is read as its peers
read it (mailer, tosser, JAM reader, the next scan); then veskaro runs again
to its end and the node is read once more: every message must be exactly
once where a complete run puts it (the one message in flight may be there
twice), and nothing may be left that a clean run does not leave.

A second test lets two nodes pack into one shared outbound at the same time.

Exit status: 0 when every outcome is clean, 1 otherwise, 2 on a setup error.

    crash_harness.py [--quick] [--veskaro PATH] [--setup PATH] [--jobs a,b]
The binaries may also be given as VESKARO_BIN and VESKARO_SETUP.
"""
import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_reader as fr  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Calls that change what is on disk. openat/open count only when they may
# write (write access, O_CREAT or O_TRUNC); write-type calls only on files,
# not on the console; fcntl only when it takes or drops a lock.
WRITE_SIDE = ["write", "pwrite64", "writev", "pwritev", "pwritev2", "openat", "open", "creat",
              "rename", "renameat", "renameat2", "link", "linkat", "symlink", "unlink", "unlinkat",
              "ftruncate", "truncate", "mkdir", "mkdirat", "rmdir", "fsync", "fdatasync", "sync_file_range",
              "fallocate", "copy_file_range", "sendfile", "fcntl", "flock"]

KINDS = ["lost message", "duplicate beyond the allowed one", "damaged packet", "unlisted packet",
         "half-made message", "JAM inconsistent", "Squish inconsistent", "temp left", "run blocked"]

CONF_COMMON = """ScanMask netmail/*.msg
LogFile veskaro.log
LogLevels Error Warning User Netmail BSO Semaphore File External
Address 2:450/12
SysopName Crash Sysop
UtcOffset +00
UpdateLastread yes
Script rules.scr
Domain @fidonet {outbound} Main 2 Zones 2 Default
"""

SENDER = "Crash Sender"
TEARLINE = b"\r--- Veskaro "


def message_text(n, dest_node):
    return (f"\x01INTL 2:5020/{dest_node} 2:450/12\r\x01MSGID: 2:450/12 {n:08x}\r"
            f"Hello CRASHTOK-{n}\rA second line of message {n}.\r").encode()


def dest_node_of(n):
    """Messages 1 and 2 go to 2:5020/1, the others to 2:5020/2; the message
    kept in a packet before the run (0) goes to 2:5020/1."""
    return 1 if n <= 2 else 2


def original_message(n):
    return fr.stored_message(SENDER, "Joe", f"Msg CRASHTOK-{n}", 450, 12, 5020, dest_node_of(n), 0x0101,
                             message_text(n, dest_node_of(n)) + b"\0")


# --- jobs ----------------------------------------------------------------------

class Job:
    """A node set-up and what a complete run must leave in it.

    where(state, token) gives the counts of a token in the place it belongs
    (dest) and in the places it must have left (src)."""
    name = ""
    script = ""
    args = ["/Q"]
    tokens = (1, 2, 3)
    keeps_source = False

    def prepare(self, node, harness):
        for n in self.tokens:
            write(os.path.join(node, "netmail", f"{n}.msg"), original_message(n))

    def dest_counts(self, node):
        raise NotImplementedError

    def whole(self, msg):
        return True

    def source_counts(self, node):
        msgs, _ = fr.read_message_area(os.path.join(node, "netmail"))
        counts = collections.Counter()
        for m in msgs:
            if m.from_name == SENDER:
                counts.update(m.tokens)
        return counts


class PackJob(Job):
    name = "PACK+DELETE"
    script = f"FROMNAME {SENDER}\nPACK n\nDELETE\n"
    ext = ".out"

    def prepare(self, node, harness):
        super().prepare(node, harness)
        # A node packet that holds one message already: the run appends to it.
        pkt = fr.packet_header(450, 12, 5020, 1) + fr.packed_message(
            SENDER, "Joe", "Msg CRASHTOK-0", 450, 12, 5020, 1, 0x0101, message_text(0, 1)) + b"\0\0"
        write(os.path.join(node, "outbound", "139c0001.out"), pkt)

    expected_tokens = (0, 1, 2, 3)

    def dest_counts(self, node):
        packets, _ = fr.read_packets(os.path.join(node, "outbound"))
        counts = collections.Counter()
        for path, msgs in packets.items():
            for m in msgs:
                for t in m.tokens:
                    want = f"139c{dest_node_of(t):04x}{self.ext}"
                    counts[t if os.path.basename(path) == want else ("misplaced", t)] += 1
        return counts


class PackPktJob(PackJob):
    name = "PACKPKT+DELETE"
    script = f"FROMNAME {SENDER}\nPACKPKT n\nDELETE\n"
    ext = ".pkt"
    expected_tokens = (1, 2, 3)

    def prepare(self, node, harness):
        Job.prepare(self, node, harness)
        os.makedirs(os.path.join(node, "outbound"), exist_ok=True)


class JamJob(Job):
    name = "WRITETOJAMECHO+DELETE (new base)"
    script = (f"FROMNAME {SENDER}\n"
              "WRITETOJAMECHO echo/daily \"Crash Robot\" 2:450/12 \"All\" post.tpl \"Re ~S\"\nDELETE\n")
    expected_tokens = (1, 2, 3)

    def prepare(self, node, harness):
        os.makedirs(os.path.join(node, "echo"), exist_ok=True)
        write(os.path.join(node, "post.tpl"), b"Report on ~S:\r~I")
        super().prepare(node, harness)

    def dest_counts(self, node):
        msgs, _ = fr.read_jam_base(os.path.join(node, "echo", "daily"), strict_counters=False)
        counts = collections.Counter()
        for m in msgs:
            counts.update(m.tokens)
        return counts


class JamExistingJob(JamJob):
    name = "WRITETOJAMECHO+DELETE (existing base)"
    expected_tokens = (0, 1, 2, 3)

    def prepare(self, node, harness):
        os.makedirs(os.path.join(node, "echo"), exist_ok=True)
        write(os.path.join(node, "post.tpl"), b"Report on ~S:\r~I")
        # The base exists before the run: one posting made by a first run.
        write(os.path.join(node, "netmail", "1.msg"), original_message(0))
        harness.run_plain(node, self.args)
        for leftover in ("veskaro.log", os.path.join("netmail", "lastread")):
            if os.path.exists(os.path.join(node, leftover)):
                os.remove(os.path.join(node, leftover))
        Job.prepare(self, node, harness)


class MoveJob(Job):
    name = "MOVE"
    script = f"FROMNAME {SENDER}\nMOVE sent\n"
    expected_tokens = (1, 2, 3)

    area = "sent"

    def prepare(self, node, harness):
        os.makedirs(os.path.join(node, self.area), exist_ok=True)
        super().prepare(node, harness)

    def dest_counts(self, node):
        msgs, _ = fr.read_message_area(os.path.join(node, self.area))
        counts = collections.Counter()
        for m in msgs:
            counts.update(m.tokens)
        return counts

    def whole(self, msg):
        # A moved or copied message is the original byte for byte.
        if "/netmail/" in msg.path or not msg.tokens:
            return True
        return any(msg.data == original_message(t) for t in msg.tokens)


class CopyJob(MoveJob):
    name = "COPY"
    # SNT marks a copied message, so that the next run does not copy it again.
    script = f"FROMNAME {SENDER}\n-SNT\nCOPY copies\nSETSNT\n"
    keeps_source = True
    area = "copies"


class BounceJob(Job):
    name = "BOUNCE+DELETE"
    script = f"FROMNAME {SENDER}\nBOUNCE bounce.tpl\nDELETE\n"
    expected_tokens = (1, 2, 3)

    def prepare(self, node, harness):
        write(os.path.join(node, "bounce.tpl"), b"Your message ~S was not delivered:\r~I")
        super().prepare(node, harness)

    def dest_counts(self, node):
        msgs, _ = fr.read_message_area(os.path.join(node, "netmail"))
        counts = collections.Counter()
        for m in msgs:
            if m.from_name == "Veskaro":
                counts.update(m.tokens)
        return counts

    def whole(self, msg):
        # A generated message ends with its tearline line.
        if msg.from_name != "Veskaro":
            return True
        last = msg.data.rfind(b"\r")
        return last >= 0 and msg.data[last:].startswith(TEARLINE)


class UnpackJob(Job):
    name = "/U unpack"
    script = "; the packets are unpacked before the scan; nothing to do for the messages\n"
    args = ["/Q", "/U", "inbound", "netmail"]
    expected_tokens = (1, 2, 3)
    keeps_source = False

    def prepare(self, node, harness):
        os.makedirs(os.path.join(node, "netmail"), exist_ok=True)
        for name, numbers in (("0000000a.pkt", (1, 2)), ("0000000b.pkt", (3,))):
            data = fr.packet_header(5020, 1, 450, 12)
            for n in numbers:
                data += fr.packed_message("Joe", SENDER, f"Msg CRASHTOK-{n}", 5020, 1, 450, 12, 0x0001,
                                          unpacked_text(n))
            write(os.path.join(node, "inbound", name), data + b"\0\0")

    def source_counts(self, node):
        packets, _ = fr.read_packets(os.path.join(node, "inbound"))
        counts = collections.Counter()
        for msgs in packets.values():
            for m in msgs:
                counts.update(m.tokens)
        return counts

    def dest_counts(self, node):
        msgs, _ = fr.read_message_area(os.path.join(node, "netmail"))
        counts = collections.Counter()
        for m in msgs:
            counts.update(m.tokens)
        return counts

    def whole(self, msg):
        if not msg.tokens:
            return True
        return any(msg.body == unpacked_text(t) + b"\0" for t in msg.tokens)


def unpacked_text(n):
    return f"\x01INTL 2:450/12 2:5020/1\rInbound CRASHTOK-{n}\rA second line.\r".encode()


def base_tokens(node, kind, name, strict=False):
    reader = fr.read_jam_base if kind == "jam" else fr.read_squish_base
    msgs, _ = reader(os.path.join(node, name), strict_counters=strict)
    counts = collections.Counter()
    for m in msgs:
        counts.update(m.tokens)
    return counts


class BaseMoveJob(MoveJob):
    """MOVE from the *.msg folder into a netmail base (made by the run)."""
    name = "MOVE into a JAM netmail base"
    script = f"FROMNAME {SENDER}\nMOVE JAM:jnet\n"
    base = ("jam", "jnet")

    def prepare(self, node, harness):
        Job.prepare(self, node, harness)

    def dest_counts(self, node):
        return base_tokens(node, *self.base)


class SquishMoveJob(BaseMoveJob):
    name = "MOVE into a Squish netmail base"
    script = f"FROMNAME {SENDER}\nMOVE SQUISH:sq\n"
    base = ("squish", "sq")


class BaseScanJob(Job):
    """A scan of a netmail base: each message's subject changed (a longer
    one: a new JAM header), then COPY into the *.msg folder and DELETE."""
    name = "JAM base: SETSUBJ+COPY+DELETE"
    base = ("jam", "jnet")
    prefix = "JAM"
    expected_tokens = (1, 2, 3)

    @property
    def script(self):
        return f"FROMNAME {SENDER}\nSETSUBJ Changed and made longer ~S\nCOPY copies\nDELETE\n"

    @property
    def args(self):
        return ["/Q", "/F", f"{self.prefix}:{self.base[1]}"]

    def prepare(self, node, harness):
        os.makedirs(os.path.join(node, "copies"), exist_ok=True)
        # The base is filled by a first run that moves the messages into it.
        Job.prepare(self, node, harness)
        write(os.path.join(node, "rules.scr"), f"MOVE {self.prefix}:{self.base[1]}\n".encode())
        code, out = harness.run_plain(node, ["/Q"])
        if code != 0:
            raise SystemExit(f"{self.name}: filling the base failed: {out}")
        write(os.path.join(node, "rules.scr"), self.script.encode())
        for leftover in ("veskaro.log", os.path.join("netmail", "lastread")):
            if os.path.exists(os.path.join(node, leftover)):
                os.remove(os.path.join(node, leftover))

    def source_counts(self, node):
        return base_tokens(node, *self.base)

    def dest_counts(self, node):
        msgs, _ = fr.read_message_area(os.path.join(node, "copies"))
        counts = collections.Counter()
        for m in msgs:
            counts.update(m.tokens)
        return counts


class SquishScanJob(BaseScanJob):
    name = "Squish base: SETSUBJ+MOVE into JAM"
    base = ("squish", "sq")
    prefix = "SQUISH"

    @property
    def script(self):
        return f"FROMNAME {SENDER}\nSETSUBJ Changed ~S\nMOVE JAM:jnet\n"

    def prepare(self, node, harness):
        super().prepare(node, harness)

    def dest_counts(self, node):
        return base_tokens(node, "jam", "jnet")


JOBS = [PackJob(), PackPktJob(), JamJob(), JamExistingJob(), MoveJob(), CopyJob(), BounceJob(), UnpackJob(),
        BaseMoveJob(), SquishMoveJob(), BaseScanJob(), SquishScanJob()]


# --- helpers -------------------------------------------------------------------

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree_names(node):
    names = set()
    for root, _dirs, files in os.walk(node):
        for name in files:
            names.add(os.path.relpath(os.path.join(root, name), node))
    return names


OPENS = ("openat", "open", "creat")


def parse_trace(path):
    """The write-side calls of a strace log, in order: [(syscall, k, file,
    by_path)], file the path the call works on where the log shows it, and k
    what inject's when= counts to reach the call. strace counts each thread on
    its own, and the scan's reader thread opens messages while the unpacker's
    stager thread writes new ones (unnamed until the main thread names them):
    so a call on a named file is reached through the calls of its kind on that
    path in its own thread (by_path: the crash point then traces that path
    only), any other call through the calls of its kind in its thread."""
    seen = collections.Counter()
    on_path = collections.Counter()
    points = []
    fds = {}
    call_re = re.compile(r"^(?:\[pid\s+)?(\d+\]?\s+)?(\w+)\((.*)")
    with open(path, errors="replace") as f:
        for line in f:
            m = call_re.match(line)
            if not m or "resumed>" in line:
                continue
            thread = (m.group(1) or "").strip(" ]")
            name, args = m.group(2), m.group(3)
            if name not in WRITE_SIDE:
                continue
            seen[(thread, name)] += 1
            target = ""
            named = False  # a file with a name of its own (not an unnamed one in a directory)
            quoted = re.search(r'"([^"]*)"', args)
            if name in OPENS:
                target = quoted.group(1) if quoted else ""
                named = bool(target)
                ret = re.search(r"= (\d+)$", line.strip())
                if ret:
                    fds[ret.group(1)] = (target, named and "O_TMPFILE" not in args)
            elif re.match(r"\d+,", args):
                target, named = fds.get(args.split(",", 1)[0], ("", False))
            elif quoted:
                target = quoted.group(1)
            if named:
                on_path[(thread, name, target)] += 1
            if not writes(name, args):
                continue
            if named:
                points.append((name, on_path[(thread, name, target)], target, True))
            else:
                points.append((name, seen[(thread, name)], target, False))
    counts = collections.Counter()
    for (_thread, name), n in seen.items():
        counts[name] += n
    return points, counts


def writes(name, args):
    if name in ("openat", "open"):
        flags = args.split(", ")[2 if name == "openat" else 1] if args.count(", ") >= (2 if name == "openat" else 1) else ""
        return any(f in flags for f in ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"))
    if name in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
        return not re.match(r"[012],", args)
    if name == "fcntl":
        return any(c in args for c in ("F_SETLK", "F_SETLKW", "F_OFD_SETLK", "F_OFD_SETLKW"))
    return True


class Harness:
    def __init__(self, veskaro, setup, workdir, verbose):
        self.jamnntpd = False
        self.veskaro = veskaro
        self.setup = setup
        self.workdir = workdir
        self.verbose = verbose
        self.env = dict(os.environ, TZ="UTC")
        self.env.pop("LD_PRELOAD", None)

    def run_plain(self, node, args, timeout=120):
        try:
            p = subprocess.run([self.veskaro] + args, cwd=node, env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return -1, f"no end after {timeout} s"
        return p.returncode, (p.stdout + p.stderr).decode("latin-1")

    def make_template(self, job, index):
        node = os.path.join(self.workdir, f"template-{index}")
        os.makedirs(os.path.join(node, "netmail"))
        write(os.path.join(node, "veskaro.conf"), CONF_COMMON.format(outbound="outbound").encode())
        write(os.path.join(node, "rules.scr"), job.script.encode())
        p = subprocess.run([self.setup], cwd=node, capture_output=True)
        if p.returncode != 0:
            raise SystemExit(f"veskaro-setup failed for {job.name}: {p.stderr.decode()}")
        job.prepare(node, self)
        return node

    def fresh_copy(self, template, name):
        node = os.path.join(self.workdir, name)
        if os.path.exists(node):
            shutil.rmtree(node)
        shutil.copytree(template, node, symlinks=True)
        return node

    # --- the checks ----------------------------------------------------------

    def peer_view(self, job, node, final):
        """What a mailer, tosser, JAM reader or the next scan would trip on:
        {kind: [details]}."""
        faults = collections.defaultdict(list)
        for area in ("netmail", "sent", "copies"):
            msgs, half = fr.read_message_area(os.path.join(node, area))
            faults["half-made message"] += half
            for m in msgs:
                if not job.whole(m):
                    faults["half-made message"].append(f"{m.path}: not a whole message ({len(m.data)} bytes)")
        _packets, damaged = fr.read_packets(os.path.join(node, "outbound"))
        faults["damaged packet"] += damaged
        faults["unlisted packet"] += fr.check_flow_listing(os.path.join(node, "outbound"), node, final)
        _msgs, jam = fr.read_jam_base(os.path.join(node, "echo", "daily"), strict_counters=final)
        faults["JAM inconsistent"] += jam
        # The netmail bases: a reader never meets an index entry that points
        # at something that is not a whole message.
        for name in ("jnet",):
            _msgs, jam = fr.read_jam_base(os.path.join(node, name), strict_counters=final)
            faults["JAM inconsistent"] += jam
        _msgs, squish = fr.read_squish_base(os.path.join(node, "sq"), strict_counters=final)
        faults["Squish inconsistent"] += squish
        return faults

    def final_view(self, job, node, clean_names):
        faults = self.peer_view(job, node, final=True)
        dest = job.dest_counts(node)
        src = job.source_counts(node)
        doubles = []
        for t in job.expected_tokens:
            if dest[t] == 0:
                faults["lost message"].append(f"message {t} is not where it belongs")
            elif dest[t] == 2:
                doubles.append(t)
            elif dest[t] > 2:
                faults["duplicate beyond the allowed one"].append(f"message {t} is there {dest[t]} times")
            want_src = 1 if job.keeps_source and t in job.tokens else 0
            if src[t] != want_src:
                faults["duplicate beyond the allowed one" if src[t] > want_src else "lost message"].append(
                    f"message {t} is {src[t]} times in its source, {want_src} expected")
        if len(doubles) > 1:
            faults["duplicate beyond the allowed one"].append(f"messages {doubles} are each there twice")
        for key, n in dest.items():
            if isinstance(key, tuple):
                faults["lost message"].append(f"message {key[1]} went to the wrong packet ({n} times)")
        for name in sorted(tree_names(node) - clean_names):
            if not allowed_extra(name):
                faults["temp left"].append(name)
        return faults

    # --- one job ---------------------------------------------------------------

    def clean_run(self, job, template, trace_set):
        node = self.fresh_copy(template, "clean")
        trace = os.path.join(self.workdir, "clean.trace")
        cmd = ["strace", "-f", "-o", trace, "-e", "trace=" + ",".join(trace_set), self.veskaro] + job.args
        p = subprocess.run(cmd, cwd=node, env=self.env, capture_output=True, timeout=120)
        if p.returncode != 0:
            raise SystemExit(f"{job.name}: the clean run ended with {p.returncode}: {p.stderr.decode()[-2000:]}")
        points, counts = parse_trace(trace)
        names = tree_names(node)
        faults = self.final_view(job, node, names)
        faults = {k: v for k, v in faults.items() if v}
        return points, counts, names, faults

    def crash_point(self, job, template, clean_names, syscall, k, target="", by_path=False):
        node = self.fresh_copy(template, "crash")
        cmd = ["strace", "-f", "-o", "/dev/null", "-e", "trace=" + syscall,
               "-e", f"inject={syscall}:signal=KILL:when={k}"]
        if by_path:
            # Counted among the calls on that path: named as the call names it,
            # and in full for calls on a descriptor (strace names those so).
            cmd += ["-P", target, "-P", os.path.join(node, target)]
        cmd += [self.veskaro] + job.args
        try:
            p = subprocess.run(cmd, cwd=node, env=self.env, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            return {"run blocked": ["the run under strace did not end in 120 s"]}
        outcome = collections.defaultdict(list)
        if p.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
            return None  # the run never reached this call
        for kind, details in self.peer_view(job, node, final=False).items():
            outcome[kind] += ["after the kill: " + d for d in details]
        flag_left = os.path.exists(os.path.join(node, "veskaro.bsy"))
        rc, console = self.run_plain(node, job.args)
        if "Veskaro is busy" in console or rc != 0:
            outcome["run blocked"].append(
                f"completion run: exit {rc}, {'busy flag left' if flag_left else 'no flag'}: "
                + console.strip().splitlines()[-1][:120] if console.strip() else f"completion run: exit {rc}")
            if os.path.exists(os.path.join(node, "veskaro.bsy")):
                os.remove(os.path.join(node, "veskaro.bsy"))
            self.run_plain(node, job.args)
        elif flag_left:
            log = read_text(os.path.join(node, "veskaro.log"))
            if "Removed stale busy flag of process" not in log:
                outcome["run blocked"].append("a stale busy flag was passed without its Warning")
        for kind, details in self.final_view(job, node, clean_names).items():
            outcome[kind] += ["after the completion run: " + d for d in details]
        if self.jamnntpd and isinstance(job, JamJob):
            outcome["JAM inconsistent"] += ["after the completion run: " + d for d in
                                            jamnntpd_faults(os.path.join(node, "echo", "daily"), self.workdir)]
        return {k: v for k, v in outcome.items() if v}


JAMNNTPD_SESSION = """ip link set lo up || exit 90
jamnntpd -p 5119 -g groups -a allow -u users -x xlat -l nntp.log -noecholog &
pid=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/5119) 2>/dev/null && break; sleep 0.1; done
exec 3<>/dev/tcp/127.0.0.1/5119 || { kill $pid; exit 91; }
printf '%s' >&3
timeout 20 cat <&3
kill $pid; wait $pid
exit 0
"""


def jamnntpd_faults(base, workdir):
    """Serves a copy of a JAM base with jamnntpd (in a private network
    namespace, loopback only) and asks for every article: each live message
    of the index must come back. Debian's jamnntpd steps through the index in
    16-byte records, so the copy's index has 8 zero bytes after each record."""
    msgs, _ = fr.read_jam_base(base, strict_counters=False)
    if not os.path.exists(base + ".jhr"):
        return []
    served = os.path.join(workdir, "served")
    shutil.rmtree(served, ignore_errors=True)
    os.makedirs(served)
    for ext in (".jhr", ".jdt", ".jlr"):
        if os.path.exists(base + ext):
            shutil.copy(base + ext, os.path.join(served, "test" + ext))
    index = open(base + ".jdx", "rb").read() if os.path.exists(base + ".jdx") else b""
    write(os.path.join(served, "test.jdx"), b"".join(index[i:i + 8] + b"\0" * 8 for i in range(0, len(index) - 7, 8)))
    write(os.path.join(served, "groups"), f"CRASH.TEST A 2:450/12 {served}/test\n".encode())
    write(os.path.join(served, "allow"), b"127.0.0.1 * -\n")
    write(os.path.join(served, "users"), b"")
    write(os.path.join(served, "xlat"), b"defaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n")
    commands = "GROUP CRASH.TEST\\r\\n" + "".join(f"ARTICLE {k}\\r\\n" for k in range(1, len(msgs) + 1)) + "QUIT\\r\\n"
    write(os.path.join(served, "serve.sh"), (JAMNNTPD_SESSION % commands).encode())
    try:
        p = subprocess.run(["timeout", "-k", "5", "60", "unshare", "-n", "/bin/bash", "serve.sh"], cwd=served,
                           capture_output=True, timeout=90)
    except subprocess.TimeoutExpired:
        return ["jamnntpd: no answer in 90 s"]
    out = p.stdout.decode("latin-1")
    if p.returncode != 0:
        return [f"jamnntpd session failed ({p.returncode}): {p.stderr.decode()[-200:]}"]
    faults = []
    if f"211 {len(msgs)} " not in out:
        faults.append(f"jamnntpd does not count {len(msgs)} messages: {out[:200]!r}")
    served_articles = len(re.findall(r"(?m)^220 ", out))
    if served_articles != len(msgs):
        faults.append(f"jamnntpd served {served_articles} of {len(msgs)} messages")
    return faults


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def allowed_extra(name):
    """Names a completion run may leave that the clean run does not: more
    numbered messages (the message in flight), and packets kept as .bad
    beside a repaired node packet or a damaged inbound packet."""
    parts = name.split(os.sep)
    if len(parts) == 2 and parts[0] in ("netmail", "sent", "copies") and re.fullmatch(r"\d+\.msg", parts[1]):
        return True
    if parts[0] in ("outbound", "inbound") and re.search(r"\.(out|cut|dut|hut|iut|pkt)\.bad(\.?\d+)?$", name):
        return True
    return False


def choose_quick(points, per_job):
    """A few crash points spread over the clean run's write-side calls, the
    first and the last included; calls on the event log are passed over."""
    points = [p for p in points if os.path.basename(p[2]) != "veskaro.log"]
    if len(points) <= per_job:
        return points
    step = (len(points) - 1) / (per_job - 1)
    return [points[round(i * step)] for i in range(per_job)]


def run_shared_outbound(harness, rounds, messages):
    """Two nodes pack into one shared outbound at the same time, without busy
    flags. Returns a list of faults."""
    faults = []
    for r in range(rounds):
        base = os.path.join(harness.workdir, f"shared-{r}")
        outbound = os.path.join(base, "outbound")
        os.makedirs(outbound)
        nodes = []
        for i, name in enumerate(("a", "b")):
            node = os.path.join(base, name)
            os.makedirs(os.path.join(node, "netmail"))
            write(os.path.join(node, "veskaro.conf"), CONF_COMMON.format(outbound=outbound).encode())
            write(os.path.join(node, "rules.scr"), f"FROMNAME {SENDER}\nPACK n 2:5020/1\nDELETE\n".encode())
            if subprocess.run([harness.setup], cwd=node, capture_output=True).returncode != 0:
                raise SystemExit("veskaro-setup failed for the shared-outbound nodes")
            for n in range(1, messages + 1):
                t = (i + 1) * 1000000 + n
                write(os.path.join(node, "netmail", f"{n}.msg"),
                      fr.stored_message(SENDER, "Joe", f"Msg CRASHTOK-{t}", 450, 12, 5020, 1, 0x0101,
                                        message_text(t, 1) + b"\0"))
            nodes.append(node)
        procs = [subprocess.Popen([harness.veskaro, "/Q"], cwd=n, env=harness.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for n in nodes]
        for n, p in zip(nodes, procs):
            _out, err = p.communicate(timeout=600)
            if p.returncode != 0:
                faults.append(f"round {r}: {n} ended with {p.returncode}: {err.decode()[-200:]}")
        packets, damaged = fr.read_packets(outbound)
        faults += [f"round {r}: damaged packet: {d}" for d in damaged]
        counts = collections.Counter()
        for msgs in packets.values():
            for m in msgs:
                counts.update(m.tokens)
        want = {(i + 1) * 1000000 + n for i in range(2) for n in range(1, messages + 1)}
        lost = sorted(want - set(counts))
        dup = sorted(t for t, c in counts.items() if c > 1)
        if lost:
            faults.append(f"round {r}: {len(lost)} of {len(want)} messages lost (first: {lost[:5]})")
        if dup:
            faults.append(f"round {r}: {len(dup)} messages packed more than once")
        left = sum(len(fr.read_message_area(os.path.join(n, "netmail"))[0]) for n in nodes)
        if left:
            faults.append(f"round {r}: {left} messages left in the netmail areas")
        print(f"  shared outbound round {r + 1}/{rounds}: {len(want) - len(lost)} of {len(want)} messages packed, "
              f"{len(damaged)} damaged packets", flush=True)
        shutil.rmtree(base)
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--veskaro", default=os.environ.get("VESKARO_BIN", os.path.join(TOP, "build", "veskaro")))
    ap.add_argument("--setup", default=os.environ.get("VESKARO_SETUP",
                                                      os.path.join(TOP, "build", "tools", "veskaro-setup")))
    ap.add_argument("--quick", action="store_true", help="a few crash points per job, one small shared round")
    ap.add_argument("--points", type=int, default=8, help="crash points per job in --quick (default 8)")
    ap.add_argument("--jobs", default="", help="comma-separated job numbers or name parts (default: all)")
    ap.add_argument("--shared-rounds", type=int, default=None, help="rounds of the shared-outbound test")
    ap.add_argument("--shared-messages", type=int, default=None, help="messages per node in that test")
    ap.add_argument("--point", default="", help="run only this crash point, e.g. write:12 (with --jobs)")
    ap.add_argument("--workdir", default=None, help="keep the node directories here")
    ap.add_argument("--report", default=None, help="write every unclean crash point to this file")
    ap.add_argument("--jamnntpd", choices=("auto", "on", "off"), default="auto",
                    help="read every JAM base after the completion run with jamnntpd too "
                         "(auto: in the full sweep, when jamnntpd and unshare are there)")
    ap.add_argument("--verbose", "-v", action="store_true", help="print each unclean crash point")
    opts = ap.parse_args()

    for tool in (opts.veskaro, opts.setup):
        if not os.access(tool, os.X_OK):
            print(f"crash harness: {tool} is not an executable (set --veskaro/--setup or VESKARO_BIN/VESKARO_SETUP)",
                  file=sys.stderr)
            return 2
    if not shutil.which("strace"):
        print("crash harness: strace is not installed (scripts/install-deps)", file=sys.stderr)
        return 2
    opts.veskaro, opts.setup = os.path.abspath(opts.veskaro), os.path.abspath(opts.setup)
    rounds = opts.shared_rounds if opts.shared_rounds is not None else (1 if opts.quick else 10)
    shared_messages = opts.shared_messages if opts.shared_messages is not None else (200 if opts.quick else 2000)

    jobs = JOBS
    if opts.jobs:
        wanted = [w.strip().lower() for w in opts.jobs.split(",") if w.strip()]
        jobs = [j for i, j in enumerate(JOBS, 1) if str(i) in wanted or any(w in j.name.lower() for w in wanted)]

    workdir = opts.workdir or tempfile.mkdtemp(prefix="veskaro-crash-")
    os.makedirs(workdir, exist_ok=True)
    harness = Harness(opts.veskaro, opts.setup, workdir, opts.verbose)
    have_nntpd = all(shutil.which(t) for t in ("jamnntpd", "unshare", "ip", "timeout"))
    harness.jamnntpd = opts.jamnntpd == "on" or (opts.jamnntpd == "auto" and not opts.quick and have_nntpd)
    if harness.jamnntpd and not have_nntpd:
        print("crash harness: --jamnntpd on, but jamnntpd, unshare or ip is missing", file=sys.stderr)
        return 2
    report_lines = []
    rows = []
    unclean_total = 0
    started = time.time()
    print(f"crash harness: {opts.veskaro} ({'quick' if opts.quick else 'full sweep'}), work in {workdir}", flush=True)
    for index, job in enumerate(jobs, 1):
        template = harness.make_template(job, index)
        points, counts, clean_names, clean_faults = harness.clean_run(job, template, WRITE_SIDE)
        if harness.jamnntpd and isinstance(job, JamJob):
            clean_faults = dict(clean_faults)
            nntp = jamnntpd_faults(os.path.join(workdir, "clean", "echo", "daily"), workdir)
            if nntp:
                clean_faults["JAM inconsistent"] = nntp
        if clean_faults:
            print(f"{job.name}: the clean run itself is unclean: {dict(clean_faults)}")
            unclean_total += 1
        chosen = choose_quick(points, opts.points) if opts.quick else points
        if opts.point:
            syscall, _, k = opts.point.partition(":")
            chosen = [(syscall, int(k), "", False)]
        by_kind = collections.Counter()
        clean = 0
        reached = 0
        for syscall, k, target, by_path in chosen:
            outcome = harness.crash_point(job, template, clean_names, syscall, k, target, by_path)
            if outcome is None:
                continue
            reached += 1
            if not outcome:
                clean += 1
                continue
            unclean_total += 1
            for kind in outcome:
                by_kind[kind] += 1
            line = f"{job.name} | {syscall} #{k} | " + "; ".join(
                f"{kind}: {' / '.join(d[:160] for d in details[:3])}" for kind, details in outcome.items())
            report_lines.append(line)
            if opts.verbose:
                print("  " + line, flush=True)
        calls = ", ".join(f"{n} {c}" for n, c in sorted(collections.Counter(p[0] for p in points).items()))
        print(f"{job.name}: {len(points)} write-side calls ({calls}); {reached} crash points run, {clean} clean",
              flush=True)
        rows.append((job.name, reached, clean, by_kind))
        shutil.rmtree(template)

    shared_faults = []
    if rounds > 0:
        shared_faults = run_shared_outbound(harness, rounds, shared_messages)
        unclean_total += len(shared_faults)
        report_lines += ["shared outbound | " + f for f in shared_faults]

    print()
    short = {"lost message": "lost", "duplicate beyond the allowed one": "dup", "damaged packet": "dmg-pkt",
             "unlisted packet": "unlisted", "half-made message": "half-msg", "JAM inconsistent": "jam", "Squish inconsistent": "squish",
             "temp left": "temp", "run blocked": "blocked"}
    head = f"{'job':40} {'points':>6} {'clean':>6} " + " ".join(f"{short[k]:>8}" for k in KINDS)
    print(head)
    print("-" * len(head))
    for name, reached, clean, by_kind in rows:
        print(f"{name:40} {reached:>6} {clean:>6} " + " ".join(f"{by_kind[k]:>8}" for k in KINDS))
    if rounds > 0:
        print(f"shared outbound: {rounds} rounds of 2 x {shared_messages} messages: "
              + ("clean" if not shared_faults else "; ".join(shared_faults[:5])))
    print(f"(a crash point may count under several kinds; {time.time() - started:.0f} s)")
    if opts.report:
        with open(opts.report, "w") as f:
            f.write("\n".join(report_lines) + "\n")
    if not opts.workdir:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"crash harness: {'ALL CLEAN' if unclean_total == 0 else f'{unclean_total} unclean outcomes'}")
    return 0 if unclean_total == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
