"""A reader for the files Veskaro shares with its peers, written from the file
layouts alone (it uses nothing of Veskaro's own code), so that the crash
harness judges the program's output the way a mailer, a tosser or a JAM
reader would: stored *.msg messages, Type-2 packets, BSO flow files, JAM
and Squish message bases.

Every reader returns what it found and a list of faults; a fault is a short
text naming the file and what is wrong with it.
"""
import os
import re
import struct

MSG_HEADER_SIZE = 190
PACKET_HEADER_SIZE = 58
JAM_BASE_HEADER_SIZE = 1024
JAM_MSG_HEADER_SIZE = 76
JAM_DELETED = 0x80000000

TOKEN_RE = re.compile(rb"CRASHTOK-(\d+)")


def tokens_in(data):
    """The message tokens (numbers) that occur in a byte string."""
    return {int(m.group(1)) for m in TOKEN_RE.finditer(data)}


def u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def cstr(data, off, width):
    field = data[off:off + width]
    return field.split(b"\0", 1)[0]


# --- stored messages -------------------------------------------------------

class StoredMessage:
    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.from_name = cstr(data, 0, 36).decode("latin-1")
        self.to_name = cstr(data, 36, 36).decode("latin-1")
        self.subject = cstr(data, 72, 72).decode("latin-1")
        self.attribute = u16(data, 186) if len(data) >= 188 else 0
        self.body = data[MSG_HEADER_SIZE:]
        self.tokens = tokens_in(data)


def msg_number(name):
    m = re.match(r"(\d+)\.msg$", name)
    return int(m.group(1)) if m else None


def read_message_area(directory):
    """Every *.msg of a directory. A file of the header's size or less is a
    half-made message: a scan or a tosser would read an empty or torn one."""
    messages, faults = [], []
    if not os.path.isdir(directory):
        return messages, faults
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".msg"):
            continue
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            data = f.read()
        if len(data) <= MSG_HEADER_SIZE:
            faults.append(f"{path}: {len(data)} bytes, no text after the header")
            continue
        messages.append(StoredMessage(path, data))
    return messages, faults


# --- Type-2 packets --------------------------------------------------------

PACKET_EXTENSIONS = (".out", ".cut", ".dut", ".hut", ".iut", ".pkt")


class PackedMessage:
    def __init__(self, to_name, from_name, subject, text):
        self.to_name = to_name
        self.from_name = from_name
        self.subject = subject
        self.text = text
        self.tokens = tokens_in(b"\n".join((to_name, from_name, subject, text)))


def parse_packet(data):
    """Reads a packet to its end: the 58-byte header, packed messages of type
    2, and the two closing zero bytes right after the last message with
    nothing behind them. Returns (messages, fault or None)."""
    if len(data) < PACKET_HEADER_SIZE + 2:
        return [], f"{len(data)} bytes, shorter than a header and the closing zeros"
    if u16(data, 18) != 2:
        return [], f"packet type {u16(data, 18)}, not 2"
    pos = PACKET_HEADER_SIZE
    messages = []
    while True:
        if pos + 2 > len(data):
            return messages, f"ends inside a message or without closing zeros at byte {pos}"
        kind = u16(data, pos)
        if kind == 0:
            if pos + 2 != len(data):
                return messages, f"{len(data) - pos - 2} bytes after the closing zeros at byte {pos}"
            return messages, None
        if kind != 2:
            return messages, f"message type {kind} at byte {pos}"
        p = pos + 14 + 20  # fixed fields, then the 20-byte date field
        if p > len(data):
            return messages, f"ends inside the fixed fields of a message at byte {pos}"
        fields = []
        for _ in range(4):  # to name, from name, subject, text
            end = data.find(b"\0", p)
            if end < 0:
                return messages, f"ends inside a message that starts at byte {pos}"
            fields.append(data[p:end])
            p = end + 1
        messages.append(PackedMessage(*fields))
        pos = p


def read_packets(directory, recursive=True):
    """Every packet file (mail packets of each flavour and .pkt) below a
    directory: {path: messages}, and faults for damaged ones."""
    packets, faults = {}, []
    if not os.path.isdir(directory):
        return packets, faults
    for root, _dirs, files in os.walk(directory):
        for name in sorted(files):
            if not name.lower().endswith(PACKET_EXTENSIONS):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            messages, fault = parse_packet(data)
            if fault:
                faults.append(f"{path}: {fault}")
            packets[path] = messages
        if not recursive:
            break
    return packets, faults


FLOW_RE = re.compile(r"\.[fcdhi]lo$", re.IGNORECASE)


def read_flow_files(directory, base_dir):
    """Every flow file below a directory: {flow path: [listed paths]}, each
    listed path made absolute against base_dir (the mailer's working
    directory in the tests)."""
    flows = {}
    if not os.path.isdir(directory):
        return flows
    for root, _dirs, files in os.walk(directory):
        for name in sorted(files):
            if not FLOW_RE.search(name):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                lines = f.read().decode("latin-1").replace("\r", "").split("\n")
            listed = []
            for line in lines:
                line = line.strip()
                if not line:
                    continue
                if line[0] in "^#~-!@":
                    line = line[1:]
                line = line.replace("\\", "/")
                if not os.path.isabs(line):
                    line = os.path.join(base_dir, line)
                listed.append(os.path.normpath(line))
            flows[path] = listed
    return flows


def check_flow_listing(outbound, base_dir, final=True):
    """Each .pkt must be listed by a flow file and each listed file present.
    Right after a kill (final False) a .pkt that no flow file lists yet is
    no fault: a new packet is published before its line is added (so the
    mailer never meets a line without its file), the mailer does not see an
    unlisted packet, and the next run lists it. Returns faults."""
    faults = []
    flows = read_flow_files(outbound, base_dir)
    listed = set()
    for flow, paths in flows.items():
        for p in paths:
            listed.add(os.path.realpath(p))
            if not os.path.exists(p):
                faults.append(f"{flow} lists {p}, which does not exist")
    for root, _dirs, files in os.walk(outbound):
        for name in files:
            if name.lower().endswith(".pkt") and final:
                p = os.path.realpath(os.path.join(root, name))
                if p not in listed:
                    faults.append(f"{p} is listed in no flow file")
    return faults


# --- JAM bases ---------------------------------------------------------------

class JamMessage:
    def __init__(self, number, text, subfields):
        self.number = number
        self.text = text
        self.subfields = subfields
        self.tokens = tokens_in(b"\n".join([text] + subfields))


def read_jam_base(base, strict_counters):
    """Reads a JAM base through its index, as a JAM reader does. Faults: no
    header or no lastread file, a torn base header or index, an index entry
    that points at no message header, a text outside the text file, and
    (with strict_counters) ActiveMsgs unlike the count of live entries."""
    faults = []
    messages = []
    jhr_path, jdx_path, jdt_path, jlr_path = (base + e for e in (".jhr", ".jdx", ".jdt", ".jlr"))
    present = [p for p in (jhr_path, jdx_path, jdt_path, jlr_path) if os.path.exists(p)]
    if not present:
        return messages, faults
    if not os.path.exists(jhr_path):
        # Right after a kill, the empty companions of a base being made are
        # no base to any reader (there is no header file to open); after the
        # next run they must have their header.
        if not strict_counters and all(os.path.getsize(p) == 0 for p in present):
            return messages, faults
        return messages, [f"{base}: index or text without a header file"]
    if not os.path.exists(jlr_path):
        faults.append(f"{base}: no .jlr lastread file (readers refuse the base)")
    with open(jhr_path, "rb") as f:
        jhr = f.read()
    if len(jhr) < JAM_BASE_HEADER_SIZE or jhr[:4] != b"JAM\0":
        return messages, faults + [f"{jhr_path}: {len(jhr)} bytes, no whole base header"]
    jdx = open(jdx_path, "rb").read() if os.path.exists(jdx_path) else b""
    jdt = open(jdt_path, "rb").read() if os.path.exists(jdt_path) else b""
    if len(jdx) % 8:
        faults.append(f"{jdx_path}: {len(jdx)} bytes, a torn index record")
    active = 0
    base_num = u32(jhr, 20)
    for i in range(len(jdx) // 8):
        off = u32(jdx, i * 8 + 4)
        if off == 0xFFFFFFFF:
            continue
        if off + JAM_MSG_HEADER_SIZE > len(jhr) or jhr[off:off + 4] != b"JAM\0":
            faults.append(f"{jdx_path}: entry {i} points at byte {off}, where no message header is")
            continue
        sublen = u32(jhr, off + 8)
        attr = u32(jhr, off + 52)
        txt_off, txt_len = u32(jhr, off + 60), u32(jhr, off + 64)
        if off + JAM_MSG_HEADER_SIZE + sublen > len(jhr):
            faults.append(f"{jhr_path}: subfields of message {i} run past the end")
            continue
        if txt_off + txt_len > len(jdt):
            faults.append(f"{jdt_path}: text of message {i} ({txt_off}+{txt_len}) runs past the end ({len(jdt)})")
            continue
        if attr & JAM_DELETED:
            continue
        active += 1
        subs = []
        p, end = off + JAM_MSG_HEADER_SIZE, off + JAM_MSG_HEADER_SIZE + sublen
        while p + 8 <= end:
            dlen = u32(jhr, p + 4)
            subs.append(jhr[p + 8:p + 8 + dlen])
            p += 8 + dlen
        messages.append(JamMessage(base_num + i, jdt[txt_off:txt_off + txt_len], subs))
    if strict_counters and u32(jhr, 12) != active:
        faults.append(f"{jhr_path}: ActiveMsgs {u32(jhr, 12)} but {active} live index entries")
    return messages, faults


class SquishMessage:
    def __init__(self, umsgid, data):
        self.number = umsgid
        self.data = data
        self.tokens = tokens_in(data)


def read_squish_base(base, strict_counters):
    """Reads a Squish base through its index, as a Squish reader does, and
    walks the message chain. Faults: a torn base header or index, an index
    entry that points at no whole normal frame or at a frame of another
    message, and (with strict_counters) a chain or count unlike the index."""
    faults = []
    messages = []
    sqd_path, sqi_path = base + ".sqd", base + ".sqi"
    if not os.path.exists(sqd_path):
        if os.path.exists(sqi_path) and os.path.getsize(sqi_path) and strict_counters:
            return messages, [f"{base}: index without a data file"]
        return messages, faults
    sqd = open(sqd_path, "rb").read()
    sqi = open(sqi_path, "rb").read() if os.path.exists(sqi_path) else b""
    if len(sqd) < 256 or u16(sqd, 0) != 256:
        return messages, [f"{sqd_path}: {len(sqd)} bytes, no whole base header"]
    if len(sqi) % 12:
        faults.append(f"{sqi_path}: {len(sqi)} bytes, a torn index record")
    offsets = []
    for i in range(len(sqi) // 12):
        off, umsgid = u32(sqi, i * 12), u32(sqi, i * 12 + 4)
        if off + 28 > len(sqd) or u32(sqd, off) != 0xAFAE4453 or u16(sqd, off + 24) != 0:
            faults.append(f"{sqi_path}: entry {i} points at byte {off}, where no message frame is")
            continue
        length, clen = u32(sqd, off + 16), u32(sqd, off + 20)
        if off + 28 + length > len(sqd) or length < 238 + clen:
            faults.append(f"{sqd_path}: the frame of entry {i} runs past the end")
            continue
        msg = sqd[off + 28:off + 28 + length]
        if u32(msg, 214) != umsgid:
            faults.append(f"{sqi_path}: entry {i} ({umsgid}) points at message {u32(msg, 214)}")
            continue
        offsets.append(off)
        messages.append(SquishMessage(umsgid, msg))
    if strict_counters:
        chain, at, prev = [], u32(sqd, 104), 0
        while at and len(chain) <= len(offsets):
            if at + 28 > len(sqd) or u32(sqd, at) != 0xAFAE4453 or u32(sqd, at + 8) != prev:
                faults.append(f"{sqd_path}: the message chain breaks at byte {at}")
                break
            chain.append(at)
            prev, at = at, u32(sqd, at + 4)
        if chain != offsets:
            faults.append(f"{sqd_path}: the message chain {chain} is not the index {offsets}")
        if u32(sqd, 4) != len(offsets):
            faults.append(f"{sqd_path}: num_msg {u32(sqd, 4)} but {len(offsets)} index entries")
    return messages, faults


# --- Type-2 packets written for the tests -------------------------------------

def packet_header(orig_net, orig_node, dest_net, dest_node, zone=2):
    h = struct.pack("<HHHHHHHHHHHH", orig_node, dest_node, 2024, 0, 1, 0, 0, 0, 0, 2, orig_net, dest_net)
    h += b"\0\0" + b"\0" * 8
    h += struct.pack("<HHHHBBHHHHH", zone, zone, 0, 0x0100, 0, 0, 1, zone, zone, 0, 0) + b"\0" * 4
    assert len(h) == PACKET_HEADER_SIZE
    return h


def packed_message(from_name, to_name, subject, orig_net, orig_node, dest_net, dest_node, attribute, text):
    return (struct.pack("<HHHHHHH", 2, orig_node, dest_node, orig_net, dest_net, attribute, 0)
            + b"01 Jan 24  00:00:00\0" + to_name.encode() + b"\0" + from_name.encode() + b"\0"
            + subject.encode() + b"\0" + text + b"\0")


def stored_message(from_name, to_name, subject, orig_net, orig_node, dest_net, dest_node, attribute, text):
    def field(s, n):
        return s.encode()[:n - 1].ljust(n, b"\0")
    header = (field(from_name, 36) + field(to_name, 36) + field(subject, 72) + field("01 Jan 24  00:00:00", 20)
              + struct.pack("<HHHHHH", 0, dest_node, orig_node, 0, orig_net, dest_net) + b"\0" * 8
              + struct.pack("<HHH", 0, attribute, 0))
    assert len(header) == MSG_HEADER_SIZE
    return header + text
