"""Test load and node set-up shared by the whole-process benchmark
(bench/whole_process.py) and the system-call budget (tests/budget).

The load: netmail written on this system (2:450/12) for 50 nodes of net
2:5020, about 1 KB of text each with INTL and MSGID control lines, as stored
`*.msg` files of a netmail area or packed into Type-2 packets from the hub
2:450/20, 500 messages a packet.

The jobs, each a whole run of a program in a fresh copy of its node:
  scan    the netmail area through a 40-line script of tests only
  pack    every message packed to its node (PACK, then DELETE)
  move    every message moved to another message area
  unpack  the packets of the inbound unpacked into the netmail area (/U)
"""
import os
import shutil
import struct
import subprocess

OUR_ADDRESS = "2:450/12"
HUB_NET, HUB_NODE = 450, 20
DEST_NET = 5020
NODES = 50
PER_PACKET = 500
JOBS = ("scan", "pack", "move", "unpack", "scan-jam", "pack-jam", "scan-squish", "pack-squish")
# The jobs on a netmail base: the job of the *.msg area, run on the same
# messages kept in a JAM or Squish base "netmail/base".
BASE_JOBS = {"scan-jam": ("scan", "JAM"), "pack-jam": ("pack", "JAM"),
             "scan-squish": ("scan", "SQUISH"), "pack-squish": ("pack", "SQUISH")}
# A message area holds messages 1 to 65535: jobs that write new message files
# into one area cannot take more.
AREA_LIMIT = 65535


def field(text, width):
    data = text.encode()[: width - 1]
    return data + b"\0" * (width - len(data))


def dest_node(n):
    return 1 + n % NODES


def body(n):
    return "".join("Some ordinary text of netmail message %d, line %d.\r" % (n, line)
                   for line in range(20))


def stored_message(n):
    """Message n as a stored `*.msg` file: local, Private, Kill/Sent."""
    node = dest_node(n)
    header = field("John Doe", 36) + field("Sysop %d" % node, 36) + field("Message %d" % n, 72)
    header += field("16 Dec 26  06:00:00", 20)
    # times_read, dest_node, orig_node, cost, orig_net, dest_net, 8 fill bytes
    header += struct.pack("<HHHHHH", 0, node, 12, 0, 450, DEST_NET) + b"\0" * 8
    # reply_to, attribute (Private, Kill/Sent, Local), next_reply
    header += struct.pack("<HHH", 0, 0x0001 | 0x0080 | 0x0100, 0)
    text = "\x01INTL 2:%d/%d %s\r\x01MSGID: %s %08x\r" % (DEST_NET, node, OUR_ADDRESS, OUR_ADDRESS, n)
    return header + text.encode() + body(n).encode() + b"\0"


def packet(first, count):
    """A Type-2 packet from the hub to this system holding messages first.. ."""
    h = struct.pack("<HHHHHHHHHHHH", HUB_NODE, 12, 2026, 11, 16, 6, 0, 0, 0, 2, HUB_NET, 450)
    h += b"\0\0" + b"\0" * 8 + struct.pack("<HHHH", 2, 2, 0, 0x0100) + b"\0\0"
    h += struct.pack("<HHHHH", 1, 2, 2, 0, 0) + b"\0" * 4
    assert len(h) == 58
    out = [h]
    for n in range(first, first + count):
        node = dest_node(n)
        out.append(struct.pack("<HHHHHHH", 2, 68, node, 463, DEST_NET, 0x0001, 0))
        out.append(field("16 Dec 26  06:00:00", 20))
        out.append(("Sysop %d\0John Doe\0Message %d\0" % (node, n)).encode())
        text = "\x01INTL 2:%d/%d 2:463/68\r\x01MSGID: 2:463/68 %08x\r" % (DEST_NET, node, n)
        out.append(text.encode() + body(n).encode() + b"\0")
    out.append(b"\0\0")
    return b"".join(out)


def write_area(directory, count):
    os.makedirs(directory, exist_ok=True)
    for n in range(1, count + 1):
        with open(os.path.join(directory, "%d.msg" % n), "wb") as f:
            f.write(stored_message(n))


def write_packets(directory, count):
    os.makedirs(directory, exist_ok=True)
    first, number = 1, 0
    while first <= count:
        take = min(PER_PACKET, count - first + 1)
        with open(os.path.join(directory, "%08x.pkt" % (0x10000000 + number)), "wb") as f:
            f.write(packet(first, take))
        first += take
        number += 1


def nodelist_text():
    lines = [";A nodelist segment for the benchmark",
             "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM,XA",
             "Host,450,Home_Net,Somewhere,Net_Coordinator,-Unpublished-,300,CM,XA",
             ",12,This_System,Somewhere,Sysop,-Unpublished-,300,CM,XA",
             ",20,The_Hub,Somewhere,Hub_Sysop,-Unpublished-,300,CM,XA",
             "Host,463,Neighbour_Net,Elsewhere,Coordinator,-Unpublished-,300,CM,XA",
             ",68,A_Neighbour,Elsewhere,John_Doe,-Unpublished-,300,CM,XA",
             "Host,%d,Far_Net,Far_Away,Net_Coordinator,-Unpublished-,300,CM,XA" % DEST_NET]
    lines += [",%d,Node_%d,Far_Away,Sysop_%d,-Unpublished-,300,CM,XA" % (i, i, i) for i in range(1, NODES + 1)]
    return "\r\n".join(lines) + "\r\n"


# Forty lines of tests and nothing else. NOBREAK keeps every line running for
# every message, whatever a test gives; the tests cover names, addresses,
# attributes, control lines, the nodelist and the text.
SCAN_SCRIPT = """NOBREAK
TOZONE 2
TONET 5020 5021 5022
TONODE 1 2 3 4 5 6 7 8 9 10
-TOPOINT 0
FROMZONE 2
FROMNET 450
FROMNODE 12 13
FROMPOINT 0
TOADR 2:5020/1 2:5020/2 2:5020/3
TOADR3D 2:5020/4 2:5020/5
FROMADR 2:450/12
FROMADR3D 2:450/12 2:450/13
&LOC
|CRA
^HLD
PVT
-SNT
K/S
ATT
FRQ
RRQ
TRS
INTL
MSGID
VIA
-EMPTY
LOOP
DUPE
TOLISTED
FROMLISTED
TONAME Sysop 1
INTONAME Sysop
FROMNAME John Doe
INFROMNAME Doe
SUBJ Message 1
INSUBJ Message
NOCASE
INSUBJ message 2
INBODY line 7.
"""
assert len(SCAN_SCRIPT.splitlines()) == 40

JOB_SCRIPTS = {
    "scan": SCAN_SCRIPT,
    "pack": "PACK\nDELETE\n",
    "move": "MOVE moved\n",
    "unpack": "QUIT\n",
}
for _job, (_plain, _kind) in BASE_JOBS.items():
    JOB_SCRIPTS[_job] = JOB_SCRIPTS[_plain]


def base_area_text(job):
    """The area text of a base job's base inside the node."""
    return BASE_JOBS[job][1] + ":netmail/base"


def fill_base(veskaro, node, job):
    """Moves the *.msg area of `node` into the job's base with Veskaro."""
    with open(os.path.join(node, "fill.scr"), "w") as f:
        f.write("MOVE %s\n" % base_area_text(job))
    done = subprocess.run([veskaro, "/Q", "/S", "fill.scr"], cwd=node, capture_output=True, text=True)
    if done.returncode != 0 or count_files(os.path.join(node, "netmail"), ".msg") != 0:
        raise SystemExit("filling the base failed in %s:\n%s%s" % (node, done.stdout, done.stderr))


def veskaro_conf(job):
    return "\n".join([
        "ScanMask netmail/*.msg" if job != "unpack" else "ScanMask empty/*.msg",
        "LogFile veskaro.log",
        "LogLevels Error User",
        "Address " + OUR_ADDRESS,
        "SysopName Sysop",
        "UtcOffset +00",
        "StopMode 0",
        "Script job.scr",
        "Domain @fidonet outbound Main 2 Zones 1,2,3,4,5,6 Default",
    ]) + "\n"


def make_veskaro_node(node, job, setup, nodelist=None):
    """Lays out a Veskaro node for `job` in `node` (without its messages):
    the configuration compiled by veskaro-setup, the nodelist index by
    veskaro-nodelist (when given), and the directories the job needs."""
    os.makedirs(node, exist_ok=True)
    for d in ("netmail", "moved", "outbound", "inbound", "empty"):
        os.makedirs(os.path.join(node, d), exist_ok=True)
    with open(os.path.join(node, "veskaro.conf"), "w") as f:
        f.write(veskaro_conf(job))
    with open(os.path.join(node, "job.scr"), "w") as f:
        f.write(JOB_SCRIPTS[job])
    done = subprocess.run([setup], cwd=node, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("veskaro-setup failed in %s:\n%s%s" % (node, done.stdout, done.stderr))
    if nodelist:
        with open(os.path.join(node, "nodelist.txt"), "w", newline="") as f:
            f.write(nodelist_text())
        done = subprocess.run([nodelist, "nodelist.txt"], cwd=node, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit("veskaro-nodelist failed in %s:\n%s%s" % (node, done.stdout, done.stderr))


def veskaro_argv(veskaro, job):
    if job in BASE_JOBS:
        return [veskaro, "/Q", "/F", base_area_text(job)]
    if job == "unpack":
        return [veskaro, "/Q", "/U", "inbound", "netmail"]
    return [veskaro, "/Q"]


def data_dir_of(job):
    """Where a job's input goes inside a node: packets or messages."""
    return "inbound" if job == "unpack" else "netmail"


def veskaro_errors(node):
    """The Error lines of a run's log."""
    try:
        with open(os.path.join(node, "veskaro.log"), errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.startswith("!")]
    except FileNotFoundError:
        return []


def count_files(directory, suffix):
    return sum(1 for _, _, files in os.walk(directory) for name in files if name.endswith(suffix))


def check_veskaro_result(node, job, count):
    """Raises SystemExit unless the run in `node` did the whole job."""
    errors = veskaro_errors(node)
    if errors:
        raise SystemExit("Veskaro logged errors in %s:\n%s" % (node, "\n".join(errors[:10])))
    netmail = os.path.join(node, "netmail")
    if job in BASE_JOBS:
        ok = BASE_JOBS[job][0] == "scan" or count_files(os.path.join(node, "outbound"), ".out") == min(count, NODES)
    elif job == "scan":
        ok = count_files(netmail, ".msg") == count
    elif job == "pack":
        ok = count_files(netmail, ".msg") == 0 and count_files(os.path.join(node, "outbound"), ".out") == min(count, NODES)
    elif job == "move":
        ok = count_files(netmail, ".msg") == 0 and count_files(os.path.join(node, "moved"), ".msg") == count
    else:
        ok = count_files(netmail, ".msg") == count and not os.listdir(os.path.join(node, "inbound"))
    if not ok:
        raise SystemExit("Veskaro did not do the whole %s job in %s" % (job, node))


def copy_tree(source, target):
    """A fresh copy of `source` at `target` (cp is much faster than Python)."""
    if os.path.exists(target):
        shutil.rmtree(target)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    subprocess.run(["cp", "-a", source, target], check=True)
