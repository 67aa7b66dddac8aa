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

#include "core/settings.h"
#include "netmail/control_lines.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "script/actions.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "script/templates.h"
#include "transport/bso_outbound.h"
#include "transport/node_packet.h"
#include "transport/packet.h"

namespace script {

namespace {

// Appends the 14 fixed bytes, the date field, the names and the subject of
// the current message, packed with `attribute`: names, subject and nets from
// the in-memory header, the 20 date bytes as the message file holds them.
void write_packed_header(const netmail::CurrentMessage& msg, std::uint16_t attribute, std::string& out) {
  transport::PackedFixed fixed;
  fixed.orig_node = msg.header().orig_node;
  fixed.dest_node = msg.header().dest_node;
  fixed.orig_net = msg.header().orig_net;
  fixed.dest_net = msg.header().dest_net;
  fixed.attribute = attribute;
  transport::append_packed_fixed(out, fixed);
  out.append(msg.stored.date_field());
  transport::append_packed_string(out, msg.header().to_name.substr(0, netmail::to_name_width - 1));
  transport::append_packed_string(out, msg.header().from_name.substr(0, netmail::from_name_width - 1));
  transport::append_packed_string(out, msg.header().subject.substr(0, netmail::subject_width - 1));
}

// Appends the packed copy of the current message: its packed header, an
// INTL line when add_intl asks for one, the text (from offset 190 to its
// NUL), a CR unless the text is empty or ends a line, the Via line, the
// message's NUL and the packet's two closing zero bytes.
void write_packed_message(ScriptRun& run, const std::string& via_address, std::uint16_t attribute,
                          std::string& out) {
  netmail::CurrentMessage& msg = run.msg;
  write_packed_header(msg, attribute, out);
  if (run.config.add_intl != 0 && msg.intl_dest.empty()) out += netmail::intl_line(msg.dest, msg.orig);
  std::string_view text = msg.stored.text();
  out.append(text);
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out.push_back('\r');
  transport::write_via_line(out, via_address, run.config.utc_offset, platform::local_now());
  out.append(3, '\0');
}

// The message's attribute as clear_packed_attrs will leave it.
std::uint16_t packed_attribute(const ScriptRun& run) {
  std::uint16_t mask = core::attribute_mask_from_code(run.config.packed_clear_attrs);
  return static_cast<std::uint16_t>(run.msg.header().attribute & ~mask);
}

// The flavour word of a flow-file letter, for the dry run's account.
const char* flavour_name(char letter) {
  switch (letter) {
    case 'c': return "crash";
    case 'd': return "direct";
    case 'h': return "hold";
    case 'i': return "immediate";
    default: return "normal";
  }
}

// PACK (flow_kind false) and PACKPKT (flow_kind true).
void pack(ScriptRun& run, bool flow_kind) {
  netmail::CurrentMessage& msg = run.msg;
  if (msg.message_gone) {
    run.log.log('!', "Message file does not exist");
    return;
  }
  char letter = transport::flavour_letter(next_word(run), msg, flow_kind ? 'f' : 'o');
  std::string dest_text = next_word(run);
  if (dest_text.empty()) dest_text = msg.dest_text;
  netmail::FidoAddress destination = netmail::parse_address(dest_text);
  std::string orig_text = next_word(run);
  if (orig_text.empty())
    orig_text = netmail::aka_lookup(run.settings.aka_list, run.config.main_address, destination.zone,
                                    destination.net);
  netmail::FidoAddress origin = netmail::parse_address(orig_text);
  std::string password = next_word(run);

  std::optional<std::string> base = transport::node_path(run.log, run.settings.domain_list, destination,
                                                             netmail::extract_domain(dest_text), !run.context.dry_run,
                                                             &run.counters.made_directories);
  if (!base) return;
  if (would(run, std::string(flow_kind ? "PACKPKT" : "PACK") + " for " + dest_text + " " + flavour_name(letter) +
                     would_wait(run, *base, dest_text))) {
    apply_packed_attrs(run);
    return;
  }
  transport::BusyGuard guard(run.log, *base, run.use_busy_flags);
  guard.release_before_waiting(run.counters);
  guard.enter(dest_text);
  if (guard.waited() && !message_still_as_read(run)) return;

  const std::string packet_path = flow_kind ? transport::node_pkt_path(*base) : transport::mail_packet_path(*base, letter);
  // The packed copy carries the attributes as clear_packed_attrs leaves
  // them; the stored message is changed only once the copy is in the packet.
  // The packet header is made only for a new packet.
  auto make_header = [&] {
    std::string header;
    transport::write_packet_header(header, origin, destination, password, platform::local_now());
    return header;
  };
  std::string message;
  write_packed_message(run, orig_text, packed_attribute(run), message);
  message.resize(message.size() - 2);  // the packet's closing zeros are the packet's own

  const bool first_in_run = !run.counters.checked_packets.contains(packet_path);
  const std::uint64_t lock_waits = run.counters.lock_waits;
  transport::PacketAppend appended = transport::append_to_packet(run.log, run.counters, packet_path, make_header, message);
  if (appended == transport::PacketAppend::open_failed && !run.counters.made_directories.empty()) {
    // An outbound directory removed since this run made it: made again.
    run.counters.made_directories.clear();
    (void)transport::node_path(run.log, run.settings.domain_list, destination, netmail::extract_domain(dest_text),
                               true, &run.counters.made_directories);
    appended = transport::append_to_packet(run.log, run.counters, packet_path, make_header, message);
  }
  switch (appended) {
    case transport::PacketAppend::open_failed:
      run.log.log('!', "Can't create " + packet_path);
      return;
    case transport::PacketAppend::write_failed:
      run.log.log('!', "Can't write " + packet_path);
      return;
    case transport::PacketAppend::created:
      if (flow_kind && !transport::list_in_flow_file(*base, letter, packet_path)) {
        // A packet that no flow file lists would never be sent.
        (void)platform::remove_file(packet_path);
        transport::forget_packet(run.counters, packet_path);
        run.log.log('!', "Can't create " + transport::flow_file_path(*base, letter));
        return;
      }
      break;
    case transport::PacketAppend::appended:
      // A packet made by a run that was killed before it listed the packet
      // gets its line now.
      if (flow_kind && first_in_run && !transport::flow_files_list(*base, packet_path) &&
          !transport::list_in_flow_file(*base, letter, packet_path)) {
        run.log.log('!', "Can't create " + transport::flow_file_path(*base, letter));
        return;
      }
      break;
  }
  // Packed after a wait for another run's packet lock: the copy in the
  // packet is of the bytes read before the wait; a message changed since is
  // left for the next run (a duplicate at worst), never marked or deleted.
  if (run.counters.lock_waits != lock_waits && !message_still_as_read(run)) return;

  apply_packed_attrs(run);
  run.log.log('+', "Message From " + msg.orig_text + " to " + msg.dest_text + " Packed to " + dest_text);
}

void make_packet(ScriptRun& run) {
  const std::string& pkt_dir = run.config.pkt_dir;
  std::string packet_path;
  do {
    packet_path = platform::join_path(pkt_dir, platform::format_text("%8.8x.pkt", run.counters.next_serial()));
  } while (platform::path_matches_any(packet_path));

  std::string from_name = quoted_text(run);
  std::string from_text = next_word(run);
  std::string to_name = quoted_text(run);
  std::string to_text = next_word(run);
  std::string subject = quoted_text(run);
  std::string area = next_word(run);
  std::string template_path = next_word(run);
  std::string packet_dest_text = next_word(run);

  if (!platform::path_matches_any(template_path)) {
    run.log.log('!', "File not exist " + template_path);
    return;
  }
  if (would(run, "MAKEPKT " + packet_path + " for " + packet_dest_text + " with " + template_path)) return;
  platform::File packet;
  if (!packet.open(packet_path, platform::OpenMode::create_exclusive).ok()) {
    run.log.log('!', "Can't create " + packet_path);
    return;
  }
  netmail::FidoAddress packet_dest = netmail::parse_address(packet_dest_text);
  std::string packet_orig_text = next_word(run);
  if (packet_orig_text.empty())
    packet_orig_text = netmail::aka_lookup(run.settings.aka_list, run.config.main_address, packet_dest.zone,
                                           packet_dest.net);
  std::string password = next_word(run);

  platform::LocalTime now = platform::local_now();
  std::string bytes;
  transport::write_packet_header(bytes, netmail::parse_address(packet_orig_text), packet_dest, password, now);
  std::uint32_t serial = run.counters.next_serial();
  transport::write_new_packed_header(bytes, from_name, netmail::parse_address(from_text), to_name,
                                     netmail::parse_address(to_text), subject, area, netmail::format_date_text(now),
                                     serial);
  (void)expand_template(run, template_path, bytes);
  write_tearline(bytes);
  write_origin(bytes, from_text);
  bytes += "\r";
  bytes.append(3, '\0');
  bool written = packet.write(bytes).ok();
  if (!packet.close().ok() || !written) {
    (void)platform::remove_file(packet_path);
    run.log.log('!', "Can't write " + packet_path);
    return;
  }
  run.log.log('%', "Created PKT");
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
