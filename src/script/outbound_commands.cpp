// The outbound commands: BUSYSYSTEMCHECK, BUSYSYSTEMSET, BUSYSYSTEMUNSET,
// BUSYSYSTEMFLAGS, NOBUSYSYSTEMFLAGS, ATTACH and FREQ. Flow and request files
// are appended line by line, each line ended by LF.
#include <string>

#include "netmail/fido_address.h"
#include "platform/file.h"
#include "platform/path.h"
#include "script/command_table.h"
#include "script/conditions.h"
#include "script/script_run.h"
#include "transport/bso_outbound.h"

namespace script {

namespace {

// The base path of the node named by `address_text`; nullopt after "No
// default domain".
std::optional<std::string> base_of(ScriptRun& run, const std::string& address_text) {
  // Resolves the node's outbound base from the parsed address and the domain taken from the same
  // text; the last argument is true only outside a dry run.
  return transport::node_path(run.log, run.settings.domain_list, netmail::parse_address(address_text),
                              netmail::extract_domain(address_text), !run.options.dry_run);
}

std::string address_or_destination(ScriptRun& run) {
  // An omitted address word falls back to the message's destination text.
  std::string text = next_word(run);
  return text.empty() ? run.msg.dest_text : text;
}

// A word with a line break would add lines of its own (with any prefix) to
// a flow or request file; such words come only from damaged or hostile
// messages and are not written.
bool holds_line_break(const std::string& word) { return word.find_first_of("\r\n") != std::string::npos; }

// The flow-file prefix: from the argument's first letter (K kill, T
// truncate), or from the message's KFS and TFS FLAGS words.
std::string attach_prefix(const std::string& argument, const netmail::CurrentMessage& msg) {
  // An explicit argument decides alone: any other first letter gives no prefix even when KFS or
  // TFS is set. Without an argument, KFS takes precedence over TFS.
  if (!argument.empty()) {
    if (argument[0] == 'K' || argument[0] == 'k') return "^";
    if (argument[0] == 'T' || argument[0] == 't') return "#";
    return "";
  }
  if (msg.kludge_flags[netmail::flag_kfs]) return "^";
  if (msg.kludge_flags[netmail::flag_tfs]) return "#";
  return "";
}

void attach(ScriptRun& run) {
  // The words are read in script order (flavour, address, prefix word), since each next_word call
  // consumes one word.
  char letter = transport::flavour_letter(next_word(run), run.msg, 'f');
  std::string address = address_or_destination(run);
  std::string prefix = attach_prefix(next_word(run), run.msg);
  std::optional<std::string> base = base_of(run, address);
  if (!base) return;
  // When would() returns true the command stops here, before any busy guard is taken or file
  // opened.
  if (would(run, std::string("ATTACH the files of the subject to ") + address + " (" + letter + "lo)" +
                     would_wait(run, *base, address)))
    return;
  // If entering had to wait on a busy node, the message is checked again and nothing is attached
  // when it no longer reads as before.
  transport::BusyGuard guard(run.log, *base, run.use_busy_flags);
  guard.release_before_waiting(run.outbound);
  guard.enter(address);
  if (guard.waited() && !message_still_as_read(run)) return;
  // The flow file is chosen by the flavour letter and opened for appending, so earlier lines stay.
  std::string flow_path = transport::flow_file_path(*base, letter);
  platform::File flow;
  if (!flow.open(flow_path, platform::OpenMode::append).ok()) {
    run.log.log('!', "Can't create " + flow_path);
    return;
  }
  // Each subject word becomes one line: the prefix, then the flow-line form of its attach path. A
  // failed write is logged and the later words are still tried.
  for (const std::string& word : netmail::split_words(run.msg.header().subject)) {
    if (holds_line_break(word)) {
      run.log.log('!', "Line break in file name, not attached");
      continue;
    }
    if (!flow.write(prefix + transport::flow_line_path(attach_path(run.config.attach_dir, word)) + "\n").ok())
      run.log.log('!', "Can't write " + flow_path);
    else
      run.log.log('+', "Attached " + word + " To " + address);
  }
  (void)flow.close();
}

// Follows the same steps as attach, but without a flavour or prefix; words are written as they
// stand and are not joined to attach_dir.
void freq(ScriptRun& run) {
  std::string address = address_or_destination(run);
  std::optional<std::string> base = base_of(run, address);
  if (!base) return;
  if (would(run, "FREQ the files of the subject from " + address + would_wait(run, *base, address))) return;
  transport::BusyGuard guard(run.log, *base, run.use_busy_flags);
  guard.release_before_waiting(run.outbound);
  guard.enter(address);
  if (guard.waited() && !message_still_as_read(run)) return;
  std::string req_path = transport::request_file_path(*base);
  platform::File req;
  if (!req.open(req_path, platform::OpenMode::append).ok()) {
    run.log.log('!', "Can't create " + req_path);
    return;
  }
  for (const std::string& word : netmail::split_words(run.msg.header().subject)) {
    if (holds_line_break(word)) {
      run.log.log('!', "Line break in file name, not requested");
      continue;
    }
    if (!req.write(word + "\n").ok())
      run.log.log('!', "Can't write " + req_path);
    else
      run.log.log('+', "Requested " + word + " From " + address);
  }
  (void)req.close();
}

}  // namespace

// Gives an empty string when busy flags are off or no flag path is known, so the reported action
// then mentions no wait.
std::string would_wait(const ScriptRun& run, std::string_view base, std::string_view node_text) {
  if (!run.use_busy_flags) return {};
  const std::string flag = transport::busy_flag_path(base);
  if (flag.empty()) return {};
  return " after waiting while node " + std::string(node_text) + " is busy (" + flag + ")";
}

// False when the address yields no base; state_test reaches this for BUSYSYSTEMCHECK.
bool node_busy(ScriptRun& run, const std::string& address) {
  std::optional<std::string> base = base_of(run, address);
  return base && transport::node_is_busy(*base);
}

void run_outbound_command(ScriptRun& run, int id) {
  switch (id) {
    // Set and unset stop on a missing base or when would() returns true; they take no BusyGuard.
    case cmd_busysystemset: {
      std::string address = next_word(run);
      std::optional<std::string> base = base_of(run, address);
      if (!base) break;
      if (would(run, "set the busy flag of " + address)) break;
      transport::set_busy_flag(*base);
      run.log.log('+', "Created Busy Flag for " + address);
      break;
    }
    case cmd_busysystemunset: {
      std::string address = next_word(run);
      std::optional<std::string> base = base_of(run, address);
      if (!base) break;
      if (would(run, "remove the busy flags of " + address)) break;
      transport::clear_busy_flags(*base);
      run.log.log('+', "Killed Busy Flags for " + address);
      break;
    }
    // These only switch use_busy_flags, which later ATTACH, FREQ and would_wait read.
    case cmd_busysystemflags: run.use_busy_flags = true; break;
    case cmd_nobusysystemflags: run.use_busy_flags = false; break;
    case cmd_attach: attach(run); break;
    case cmd_freq: freq(run); break;
    default: break;
  }
}

}  // namespace script
