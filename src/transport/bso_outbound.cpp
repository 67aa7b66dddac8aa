/*
 * Maps node addresses onto the mailer's outbound directory tree and handles the node files kept
 * there. outbound_root picks a domain record and the zone's root directory, and node_path builds
 * the node's hex base path under it, creating directories when asked. The other functions take
 * that base path to name or test files: busy flags, mail packets, flow files and request files.
 * BusyGuard brackets an outbound write: enter() waits until no flag is present and creates ".bsy"
 * exclusively, and the destructor removes ".bsy" and ".csy" only if enter() got that far.
 * Flow-file lines are written and compared in the absolute form that flow_line_path gives.
 */
#include "transport/bso_outbound.h"

#include <cctype>

#include "core/quit.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/clock.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text_format.h"
#include "transport/node_packet.h"

namespace transport {

namespace {

using netmail::equal_ignoring_case;

// True when the comma-separated decimal list holds the zone.
bool zones_hold(std::string_view zones, std::uint16_t zone) {
  std::string item;
  std::size_t pos = 0;
  for (;;) {
    // The list is read one token at a time, and an empty item is taken as its end, so the loop
    // stops there or at the first item whose decimal value equals the zone.
    pos = netmail::split_token(zones, item, pos, ',');
    if (item.empty()) return false;
    if (netmail::read_decimal(item) == zone) return true;
  }
}

const core::DomainRecord* choose_domain(const std::vector<core::DomainRecord>& domains, std::uint16_t zone,
                                       std::string_view domain) {
  // Three passes run in order of preference: a record whose name equals the domain, then one
  // listing the zone, then the first default. A later pass runs only when every record failed the
  // earlier ones, so a zone match in a later record beats an earlier default.
  for (const core::DomainRecord& record : domains)
    if (equal_ignoring_case(record.name, domain)) return &record;
  for (const core::DomainRecord& record : domains)
    if (zones_hold(record.zones, zone)) return &record;
  for (const core::DomainRecord& record : domains)
    if (record.is_default != 0) return &record;
  return nullptr;
}

}  // namespace

std::optional<std::string> outbound_root(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                                         const netmail::FidoAddress& address,
                                         std::string_view domain) {
  const core::DomainRecord* record = choose_domain(domain_list, address.zone, domain);
  if (record == nullptr) {
    log.log('!', "No default domain");
    return std::nullopt;
  }
  // The main zone's root has no extension. Any other zone adds the zone in at least three
  // lowercase hex digits, so zone 3 gives ".003" and zone 4096 gives ".1000".
  if (record->has_main_zone != 0 && record->main_zone == address.zone) return record->outbound;
  return record->outbound + platform::format_text(".%3.3x", static_cast<unsigned>(address.zone));
}

std::optional<std::string> node_path(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                                     const netmail::FidoAddress& address, std::string_view domain,
                                     bool make_directories, std::unordered_set<std::string>* made_directories) {
  std::optional<std::string> root = outbound_root(log, domain_list, address, domain);
  if (!root) return std::nullopt;
  // make creates one level only and ignores its result. A directory already in made_directories is
  // skipped, and a directory is recorded after the attempt whether or not it was made.
  auto make = [&](const std::string& directory) {
    if (!make_directories) return;
    if (made_directories != nullptr && made_directories->contains(directory)) return;
    (void)platform::make_directory(directory);
    if (made_directories != nullptr) made_directories->insert(directory);
  };
  make(*root);
  std::string name;
  // Net, then node, each masked to 16 bits and written as four hex digits: 450/12 gives
  // "01c2000c".
  platform::append_digits(name, static_cast<unsigned>(address.net) & 0xffffu, 4, 16);
  platform::append_digits(name, static_cast<unsigned>(address.node) & 0xffffu, 4, 16);
  std::string base = platform::join_path(*root, name);
  // A point lives in the node's ".pnt" directory, which is created here; the point's
  // eight-hex-digit name is a file prefix, so no directory is made for it.
  if (address.point != 0) {
    base += ".pnt";
    make(base);
    base = platform::join_path(base, platform::format_text("%8.8x", static_cast<unsigned>(address.point)));
  }
  return base;
}

bool node_is_busy(std::string_view base) { return platform::path_matches_any(std::string(base) + ".?sy"); }

// Returns the first match that list_matching yields, joined to the mask's directory, so the result
// is a full path like base itself.
std::string busy_flag_path(std::string_view base) {
  const std::string mask = std::string(base) + ".?sy";
  for (const platform::DirEntry& entry : platform::list_matching(mask))
    return platform::join_path(platform::directory_part(mask), entry.name);
  return {};
}

void set_busy_flag(std::string_view base) {
  platform::File flag;
  // create_truncate leaves an existing flag in place but empty; when the open fails, nothing is
  // created and nothing is reported.
  if (flag.open(std::string(base) + ".bsy", platform::OpenMode::create_truncate).ok()) (void)flag.close();
}

void clear_busy_flags(std::string_view base) {
  (void)platform::remove_file(std::string(base) + ".bsy");
  (void)platform::remove_file(std::string(base) + ".csy");
}

char flavour_letter(std::string_view argument, const netmail::CurrentMessage& msg, char normal) {
  if (!argument.empty()) {
    // Only the first character counts, so "crash" and "c" both give 'c'.
    switch (netmail::ascii_upper(argument[0])) {
      case 'C': return 'c';
      case 'D': return 'd';
      case 'H': return 'h';
      case 'I': return 'i';
      default: return normal;
    }
  }
  // Each later test overrides the earlier ones, so HLD beats CRA, CRA beats DIR, and DIR beats
  // IMM.
  char letter = normal;
  if (msg.kludge_flags[netmail::flag_imm]) letter = 'i';
  if (msg.kludge_flags[netmail::flag_dir]) letter = 'd';
  if (msg.header().attribute & netmail::attr_cra) letter = 'c';
  if (msg.header().attribute & netmail::attr_hld) letter = 'h';
  return letter;
}

BusyGuard::~BusyGuard() {
  // A guard whose enter() never set its own flag (inactive, gave up, or found no directory)
  // removes nothing, so a foreign flag stays.
  if (entered_) clear_busy_flags(base_);
}

bool BusyGuard::enter(std::string_view node_text, unsigned limit_ms) {
  // An inactive guard reports success without waiting or setting a flag.
  if (!active_) return true;
  // The bound is measured on the clock, not by counting polls: each poll
  // lists the outbound directory, which in a large outbound takes longer
  // than the millisecond of sleep between polls.
  // The flag is taken by creating it only if it is absent, so that a mailer
  // that sets its own flag between our test and our creation keeps it (and
  // we wait on) instead of our overwriting and later removing it.
  const std::int64_t started_ms = platform::monotonic_ms();
  bool announced = false;
  for (;;) {
    if (!node_is_busy(base_)) {
      const platform::Status flagged = platform::create_exclusive_empty(std::string(base_) + ".bsy");
      // Any failure other than a missing directory falls through to the wait, and the loop polls
      // again.
      if (flagged.ok()) break;
      // The node's directory is gone (removed since it was made): no flag
      // can be set there, and no wait brings it back.
      if (flagged.missing()) return false;
    }
    // Set on the first round that could not take the flag; callers read it through waited() to
    // learn that the messages may have changed.
    waited_ = true;
    if (!announced) {
      // A run that waits says so once, so a sysop sees why it stands still.
      std::string flag = busy_flag_path(base_);
      // The flag may vanish between the busy test and this listing; the guard's own ".bsy" name is
      // printed then.
      if (flag.empty()) flag = std::string(base_) + ".bsy";
      log_.log('^', "Node " + std::string(node_text) + " is busy (" + flag + "), waiting");
      announced = true;
    }
    // Kept packets are released on every round, not only the first.
    if (outbound_ != nullptr) release_kept_packets(*outbound_);
    if (platform::monotonic_ms() - started_ms >= static_cast<std::int64_t>(limit_ms)) {
      log_.log('!', "Node " + std::string(node_text) + " is still busy, giving up");
      // quit_program ends the run from inside the loop; entered_ is still false, so the destructor
      // leaves the foreign flag alone.
      core::quit_program(9);
    }
    platform::sleep_ms(1);
  }
  entered_ = true;
  return true;
}

std::string flow_line_path(std::string_view path) {
  std::string native = platform::native_path(path);
  // After native_path, a leading '/' marks an absolute path; anything else, such as "files\a.zip",
  // is joined to the working directory.
  if (!native.empty() && native[0] == '/') return native;
  return platform::join_path(platform::current_directory(), native);
}

// Letter 'c' gives a name ending in ".cut", and 'o' gives ".out".
std::string mail_packet_path(std::string_view base, char letter) {
  std::string path(base);
  path += '.';
  path += letter;
  path += "ut";
  return path;
}

std::string node_pkt_path(std::string_view base) { return std::string(base) + ".pkt"; }

// Letter 'f' gives a name ending in ".flo", and 'c' gives ".clo".
std::string flow_file_path(std::string_view base, char letter) {
  std::string path(base);
  path += '.';
  path += letter;
  path += "lo";
  return path;
}

std::string request_file_path(std::string_view base) { return std::string(base) + ".req"; }

bool flow_files_list(std::string_view base, std::string_view path) {
  const std::string wanted = flow_line_path(path);
  // Normal flow files use 'f', so these five letters cover every flavour; a flow file that cannot
  // be read is skipped.
  for (char letter : {'f', 'c', 'd', 'h', 'i'}) {
    std::string text;
    if (!platform::read_file(flow_file_path(base, letter), text).ok()) continue;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      // Each line is cut at LF, loses one trailing CR and then one leading '^' or '#', and is
      // compared whole with the absolute form of path; a last line without LF is still compared.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.remove_prefix(1);
      if (line == wanted) return true;
      pos = end + 1;
    }
  }
  return false;
}

bool list_in_flow_file(std::string_view base, char letter, std::string_view path) {
  // The '^' prefix goes before the absolute path, and each entry ends with a bare LF.
  std::string line(1, '^');
  line += flow_line_path(path);
  line += '\n';
  platform::File flow;
  bool listed = flow.open(flow_file_path(base, letter), platform::OpenMode::append).ok() && flow.write(line).ok();
  // The file is closed even when the write failed; the result is true only when both the write and
  // the close succeed.
  return flow.close().ok() && listed;
}

}  // namespace transport
