// The packing commands: PACK (the message into the node's mail packet of the
// outbound), PACKPKT (into the node's ".pkt" packet, listed once in its flow
// file) and MAKEPKT (a new message from arguments and a template into a
// packet of its own in Config pkt_dir).
//
// A packet is only ever appended to when it ends as a packet does (two zero
// bytes, at least a header and those two bytes long), and a failed write
// puts it back as it was: the new message's bytes are built first, and the
// stored message's attributes change only once they are in the packet.
#include <optional>
#include <string>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "run/config_files.h"
#include "run/event_log.h"
#include "run/program.h"
#include "script/actions.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "script/templates.h"
#include "transport/bso_outbound.h"
#include "transport/packet.h"

namespace script {

namespace {

// The smallest packet that can be appended to: a header and the closing pair.
constexpr std::uint64_t smallest_packet_size = transport::packet_header_size + 2;

// The whole current message file (header and text), read from its start.
std::string read_message_file(platform::File& file) {
  std::string bytes;
  if (!file.seek(0)) return bytes;
  char buffer[65536];
  for (;;) {
    std::size_t n = file.read(buffer, sizeof buffer);
    bytes.append(buffer, n);
    if (n < sizeof buffer) return bytes;
  }
}

// Appends the 14 fixed bytes, the date field, the names and the subject of
// the current message, packed with `attribute`: names, subject and nets from
// the in-memory header, the 20 date bytes as the message file holds them.
void write_packed_header(const netmail::CurrentMessage& msg, std::uint16_t attribute, std::string_view file_bytes,
                         std::string& out) {
  transport::PackedFixed fixed;
  fixed.orig_node = msg.header.orig_node;
  fixed.dest_node = msg.header.dest_node;
  fixed.orig_net = msg.header.orig_net;
  fixed.dest_net = msg.header.dest_net;
  fixed.attribute = attribute;
  transport::append_packed_fixed(out, fixed);
  constexpr std::size_t date_offset = 144;
  if (file_bytes.size() >= netmail::msg_header_size) {
    out.append(file_bytes.substr(date_offset, transport::packed_date_size));
  } else {
    netmail::MsgHeaderBytes head = netmail::encode_msg_header(msg.header);
    out.append(reinterpret_cast<const char*>(head.data()) + date_offset, transport::packed_date_size);
  }
  transport::append_packed_string(out, msg.header.to_name.substr(0, netmail::to_name_width - 1));
  transport::append_packed_string(out, msg.header.from_name.substr(0, netmail::from_name_width - 1));
  transport::append_packed_string(out, msg.header.subject.substr(0, netmail::subject_width - 1));
}

// Appends the packed copy of the current message: its packed header, an
// INTL line when add_intl asks for one, the text (from offset 190 to its
// NUL), a CR unless the text is empty or ends a line, the Via line, the
// message's NUL and the packet's two closing zero bytes.
void write_packed_message(run::Program& program, const std::string& via_address, std::uint16_t attribute,
                          std::string& out) {
  netmail::CurrentMessage& msg = program.msg;
  std::string file_bytes = read_message_file(msg.file);
  write_packed_header(msg, attribute, file_bytes, out);
  if (program.config.add_intl != 0 && msg.intl_dest.empty()) out += transport::intl_line(msg.dest, msg.orig);
  std::string_view text;
  if (file_bytes.size() > netmail::msg_header_size) {
    text = std::string_view(file_bytes).substr(netmail::msg_header_size);
    text = text.substr(0, text.find('\0'));
  }
  out.append(text);
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out.push_back('\r');
  transport::write_via_line(out, via_address, program.config.utc_offset, platform::local_now());
  out.append(3, '\0');
}

// The message's attribute as clear_packed_attrs will leave it.
std::uint16_t packed_attribute(const run::Program& program) {
  std::uint16_t mask = run::attribute_mask_from_code(program.config.packed_clear_attrs);
  return static_cast<std::uint16_t>(program.msg.header.attribute & ~mask);
}

// Writes the new bytes into the packet and closes it. An existing packet
// (of `old_size`, ending in its two zero bytes) gets all but the first two
// bytes after its end, and then those two over its closing pair, so that a
// failed first write only has to cut the packet back. On failure the packet
// is put back as it was (a new one is left empty for the caller to remove).
bool write_into_packet(platform::File& packet, bool existed, std::uint64_t old_size, const std::string& bytes) {
  bool written;
  if (!existed) {
    written = packet.write(bytes);
    if (!written) (void)packet.truncate(0);
  } else {
    written = packet.seek(old_size) && packet.write(bytes.data() + 2, bytes.size() - 2) &&
              packet.seek(old_size - 2) && packet.write(bytes.data(), 2);
    if (!written) {
      (void)packet.truncate(old_size);
      (void)(packet.seek(old_size - 2) && packet.write(std::string(2, '\0')));
    }
  }
  bool closed = packet.close();
  return written && closed;
}

// True when an existing packet ends as a packet does.
bool packet_is_sound(platform::File& packet, std::uint64_t size) {
  if (size < smallest_packet_size) return false;
  char tail[2] = {1, 1};
  return packet.seek(size - 2) && packet.read(tail, 2) == 2 && tail[0] == 0 && tail[1] == 0;
}

// PACK (flow_kind false) and PACKPKT (flow_kind true).
void pack(ScriptRun& run, bool flow_kind) {
  run::Program& program = run.program;
  netmail::CurrentMessage& msg = program.msg;
  if (msg.message_gone) {
    run::log_event(program, '!', "Message file does not exist");
    return;
  }
  char letter = transport::flavour_letter(next_word(run), msg, flow_kind ? 'f' : 'o');
  std::string dest_text = next_word(run);
  if (dest_text.empty()) dest_text = msg.dest_text;
  netmail::FidoAddress destination = netmail::parse_address(dest_text);
  std::string orig_text = next_word(run);
  if (orig_text.empty())
    orig_text = netmail::aka_lookup(program.aka_list, program.config.main_address, destination.zone,
                                    destination.net);
  netmail::FidoAddress origin = netmail::parse_address(orig_text);
  std::string password = next_word(run);

  std::optional<std::string> base = transport::node_path(program, destination, netmail::extract_domain(dest_text));
  if (!base) return;
  transport::BusyGuard guard(program, *base, run.use_busy_flags);
  guard.enter(dest_text);

  std::string packet_path = *base + (flow_kind ? std::string(".pkt") : std::string(".") + letter + "ut");
  platform::File packet;
  bool existed = packet.open(packet_path, platform::OpenMode::read_write);
  if (!existed && (!platform::error_is_missing(packet.error()) || !packet.open(packet_path, platform::OpenMode::create_exclusive))) {
    run::log_event(program, '!', "Can't create " + packet_path);
    return;
  }
  std::uint64_t old_size = 0;
  if (existed) {
    old_size = packet.size().value_or(0);
    if (!packet_is_sound(packet, old_size)) {
      run::log_event(program, '!', "Packet " + packet_path + " is damaged, message not packed");
      return;
    }
  }

  // The packed copy carries the attributes as clear_packed_attrs leaves
  // them; the stored message is changed only once the copy is in the packet.
  std::string bytes;
  if (!existed)
    transport::write_packet_header(bytes, origin, destination, password, platform::local_now());
  write_packed_message(program, orig_text, packed_attribute(program), bytes);

  if (!write_into_packet(packet, existed, old_size, bytes)) {
    if (!existed) (void)platform::remove_file(packet_path);
    run::log_event(program, '!', "Can't write " + packet_path);
    return;
  }

  if (flow_kind && !existed) {
    std::string flow_path = *base + "." + letter + "lo";
    std::string line = "^";
    line += transport::flow_line_path(packet_path);
    line += '\n';
    platform::File flow;
    bool listed = flow.open(flow_path, platform::OpenMode::append) && flow.write(line);
    listed = flow.close() && listed;
    if (!listed) {
      // A packet that no flow file lists would never be sent.
      (void)platform::remove_file(packet_path);
      run::log_event(program, '!', "Can't create " + flow_path);
      return;
    }
  }

  clear_packed_attrs(program);
  set_packed_attrs(program);
  run::log_event(program, '+', "Message From " + msg.orig_text + " to " + msg.dest_text + " Packed to " + dest_text);
}

void make_packet(ScriptRun& run) {
  run::Program& program = run.program;
  const std::string& pkt_dir = program.config.pkt_dir;
  std::string packet_path;
  do {
    packet_path = platform::join_path(pkt_dir, platform::format_text("%8.8x.pkt", run::next_serial(program)));
  } while (run::file_exists(packet_path));

  std::string from_name = quoted_text(run);
  std::string from_text = next_word(run);
  std::string to_name = quoted_text(run);
  std::string to_text = next_word(run);
  std::string subject = quoted_text(run);
  std::string area = next_word(run);
  std::string template_path = next_word(run);
  std::string packet_dest_text = next_word(run);

  if (!run::file_exists(template_path)) {
    run::log_event(program, '!', "File not exist " + template_path);
    return;
  }
  platform::File packet;
  if (!packet.open(packet_path, platform::OpenMode::create_exclusive)) {
    run::log_event(program, '!', "Can't create " + packet_path);
    return;
  }
  netmail::FidoAddress packet_dest = netmail::parse_address(packet_dest_text);
  std::string packet_orig_text = next_word(run);
  if (packet_orig_text.empty())
    packet_orig_text = netmail::aka_lookup(program.aka_list, program.config.main_address, packet_dest.zone,
                                           packet_dest.net);
  std::string password = next_word(run);

  platform::LocalTime now = platform::local_now();
  std::string bytes;
  transport::write_packet_header(bytes, netmail::parse_address(packet_orig_text), packet_dest, password, now);
  std::uint32_t serial = run::next_serial(program);
  transport::write_new_packed_header(bytes, from_name, netmail::parse_address(from_text), to_name,
                                     netmail::parse_address(to_text), subject, area, netmail::format_date_text(now),
                                     serial);
  (void)expand_template(program, template_path, bytes);
  write_tearline(bytes);
  write_origin(bytes, from_text);
  bytes += "\r";
  bytes.append(3, '\0');
  bool written = packet.write(bytes);
  if (!packet.close() || !written) {
    (void)platform::remove_file(packet_path);
    run::log_event(program, '!', "Can't write " + packet_path);
    return;
  }
  run::log_event(program, '%', "Created PKT");
}

}  // namespace

void run_packing_command(ScriptRun& run, int id) {
  switch (id) {
    case cmd_pack: pack(run, false); break;
    case cmd_packpkt: pack(run, true); break;
    case cmd_makepkt: make_packet(run); break;
    default: break;
  }
}

}  // namespace script
