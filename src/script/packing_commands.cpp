// The packing commands: PACK (the message into the node's mail packet of the
// outbound), PACKPKT (into the node's ".pkt" packet, listed once in its flow
// file) and MAKEPKT (a new message from arguments and a template into a
// packet of its own in Config pkt_dir).
//
// PACK and PACKPKT read their arguments into a request and hand it to the
// outbound (transport/pack_request.h), which appends to the node's packet
// (a damaged packet repaired first, a failed write putting the packet back
// as it was). The packed bytes are built here, and the stored message's
// attributes change only once they are in the packet.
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
#include "transport/pack_request.h"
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

// The packed copy of the current message, packed with `attribute`: its
// packed header, an INTL line when add_intl asks for one, the text (from
// offset 190 to its NUL), a CR unless the text is empty or ends a line, the
// Via line with `via_address` and the time now, and the message's NUL.
std::string packed_message(ScriptRun& run, const std::string& via_address, std::uint16_t attribute) {
  netmail::CurrentMessage& msg = run.msg;
  std::string out;
  write_packed_header(msg, attribute, out);
  if (run.config.add_intl != 0 && msg.intl_dest.empty()) out += netmail::intl_line(msg.dest, msg.orig);
  std::string_view text = msg.stored.text();
  out.append(text);
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out.push_back('\r');
  transport::write_via_line(out, via_address, run.config.utc_offset, platform::local_now());
  out.push_back('\0');
  return out;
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

// The arguments of PACK (node_pkt false) or PACKPKT (true), read whole
// before anything is done: the flavour (else chosen from the message), the
// destination (else the message's), the origin (else the AKA of the
// destination's zone and net, or the main address) and the password.
transport::PackRequest read_pack_request(ScriptRun& run, bool node_pkt) {
  transport::PackRequest request;
  request.node_pkt = node_pkt;
  request.flavour = transport::flavour_letter(next_word(run), run.msg, node_pkt ? 'f' : 'o');
  request.destination_text = next_word(run);
  if (request.destination_text.empty()) request.destination_text = run.msg.dest_text;
  request.destination = netmail::parse_address(request.destination_text);
  request.origin_text = next_word(run);
  if (request.origin_text.empty())
    request.origin_text = netmail::aka_lookup(run.settings.aka_list, run.config.main_address,
                                              request.destination.zone, request.destination.net);
  request.origin = netmail::parse_address(request.origin_text);
  request.password = next_word(run);
  request.use_busy_flags = run.use_busy_flags;
  request.dry_run = run.options.dry_run;
  return request;
}

// PACK and PACKPKT: the request read first, then the outbound does the
// rest, calling back for what only the script knows (is the message still
// as read after a wait, its packed bytes, marking it once packed).
void pack(ScriptRun& run, bool node_pkt) {
  if (run.msg.message_gone) {
    run.log.log('!', "Message file does not exist");
    return;
  }
  transport::PackRequest request = read_pack_request(run, node_pkt);
  request.still_as_read = [&run] { return message_still_as_read(run); };
  // The packed copy carries the attributes as clear_packed_attrs leaves
  // them; the stored message is changed only once the copy is in the packet.
  request.make_message = [&run, &request] {
    return packed_message(run, request.origin_text, packed_attribute(run));
  };
  request.packed = [&run, &request] {
    apply_packed_attrs(run);
    run.log.log('+', "Message From " + run.msg.orig_text + " to " + run.msg.dest_text + " Packed to " +
                         request.destination_text);
  };
  const transport::PackOutcome outcome =
      transport::pack_into_outbound(run.log, run.settings.domain_list, run.outbound, request);
  if (outcome.result != transport::PackResult::dry_run) return;
  (void)would(run, std::string(node_pkt ? "PACKPKT" : "PACK") + " for " + request.destination_text + " " +
                       flavour_name(request.flavour) + would_wait(run, outcome.base, request.destination_text));
  apply_packed_attrs(run);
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
