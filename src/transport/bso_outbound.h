// The BinkleyTerm Style Outbound shared with the mailer: the root directory
// of a zone (from the domain list), a node's base path with its point
// directory, the node busy flags (".bsy", ".csy"), the flavour letters, the
// busy guard around every outbound write, and the absolute '/' form of the
// paths written into flow files.
//
// Touches the outbound directories (created on every node_path call) and the
// flag files of a node. Logs "No default domain" (Error) when no domain record
// serves an address; the busy guard may end the run (exit code 9).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/event_log.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "netmail/fido_address.h"
#include "transport/outbound_state.h"

namespace transport {

// How long the busy guard waits for a foreign flag before it gives up.
constexpr unsigned busy_wait_limit_ms = 10 * 60 * 1000;

// The outbound root of the address's zone: the `outbound` of the record chosen
// by domain name (ignoring case), else by its `zones` list, else the first
// default record; with ".%03x" of the zone unless the record's main zone is
// this zone. No record: logs "No default domain" (Error), returns nullopt.
std::optional<std::string> outbound_root(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                                         const netmail::FidoAddress& address,
                                         std::string_view domain);

// The node base path (no extension): root/NNNNnnnn, for a point
// root/NNNNnnnn.pnt/PPPPPPPP. Creates the root directory and, for a point, the
// ".pnt" directory (one level each, failure ignored) unless
// `make_directories` is false; a directory named in `made_directories`
// (this run made or found it) is not made again. nullopt as outbound_root.
std::optional<std::string> node_path(core::EventLog& log, const std::vector<core::DomainRecord>& domain_list,
                                     const netmail::FidoAddress& address, std::string_view domain,
                                     bool make_directories = true,
                                     std::unordered_set<std::string>* made_directories = nullptr);

// The flag operations on a base path given by node_path.
// True when any "<base>.?sy" exists.
bool node_is_busy(std::string_view base);
// The path of the first busy flag "<base>.?sy" there is; empty when none.
std::string busy_flag_path(std::string_view base);
// Creates (or empties) "<base>.bsy"; failure is silent.
void set_busy_flag(std::string_view base);
// Deletes "<base>.bsy", then "<base>.csy"; missing files are no error.
void clear_busy_flags(std::string_view base);

// The flavour letter of an action: from the first character of `argument`
// (C, D, H, I in any case give c, d, h, i; anything else `normal`), or, when
// the argument is empty, from the message: IMM, then DIR (FLAGS words), then
// CRA, then HLD (attributes), each later one overriding.
char flavour_letter(std::string_view argument, const netmail::CurrentMessage& msg, char normal);

// The busy guard of one outbound action. enter() waits while the node is
// busy, polling every millisecond, and then sets the node's ".bsy"; the
// destructor (also on an early end of the action) clears ".bsy" and ".csy".
// A guard that is not active does nothing. A wait is announced once, when
// it begins: "Node %s is busy (%s), waiting" (Warning) with the node and the
// flag found. When the wait passes `limit_ms`,
// enter() logs "Node %s is still busy, giving up" (Error) and ends the run
// through quit_program with exit code 9, before any flag of its own is set.
// When the flag cannot be made because the node's directory is missing,
// enter() returns false at once, without a flag: the caller may make the
// directories and enter again.
class BusyGuard {
 public:
  BusyGuard(core::EventLog& log, std::string base, bool active)
      : log_(log), base_(std::move(base)), active_(active) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard();

  // Before waiting for a busy node, the packets kept locked in `outbound`
  // are let go of: the run that flagged the node may be waiting for them.
  void release_before_waiting(OutboundState& outbound) { outbound_ = &outbound; }
  bool enter(std::string_view node_text, unsigned limit_ms = busy_wait_limit_ms);
  // True when enter() had to wait for the node (another program ran
  // meanwhile and may have changed the messages).
  bool waited() const { return waited_; }

 private:
  core::EventLog& log_;
  OutboundState* outbound_ = nullptr;
  std::string base_;
  bool active_;
  bool entered_ = false;
  bool waited_ = false;
};

// The files of a node, by its base path and a flavour letter (c d h i, or o
// and f for normal): its mail packet "<base>.?ut", its own ".pkt" packet,
// its flow file "<base>.?lo" and its request file "<base>.req".
std::string mail_packet_path(std::string_view base, char letter);
std::string node_pkt_path(std::string_view base);
std::string flow_file_path(std::string_view base, char letter);
std::string request_file_path(std::string_view base);

// True when a flow file of the node (any flavour) lists `path` (with or
// without a ^ or # prefix).
bool flow_files_list(std::string_view base, std::string_view path);
// Appends "^<path>" to the node's flow file of flavour `letter`; false when
// it could not be written.
bool list_in_flow_file(std::string_view base, char letter, std::string_view path);

// A path as a flow-file line names it: '\' turned into '/', and a relative
// path joined to the working directory.
std::string flow_line_path(std::string_view path);

}  // namespace transport
