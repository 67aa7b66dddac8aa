// libFuzzer target for the template expansion and the copy of a message
// body: the input is split at its first 0xFF byte into a template and a
// message text. Checks that expansion never reads or writes out of bounds and
// that the copied body keeps its promises (no NUL, no control line left).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "netmail/current_message.h"
#include "script/script_run.h"
#include "script/templates.h"
#include "transport/outbound_state.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// True when some line of `text` starts with 0x01 (a control line).
bool has_control_line(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\x01' && (i == 0 || text[i - 1] == '\r')) return true;
  return false;
}

std::string scratch_path(const char* name) {
  return "/tmp/veskaro-template-fuzz-" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\xFF');
  std::string_view template_bytes = input.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  const std::string template_path = scratch_path("t.tpl");
  const std::string message_path = scratch_path("1.msg");
  std::ofstream(template_path, std::ios::binary | std::ios::trunc) << template_bytes;
  std::ofstream(message_path, std::ios::binary | std::ios::trunc) << std::string(190, 'H') << text;

  core::Settings settings;
  settings.config.sysop_name = "Sysop";
  core::EventLog log;  // never configured: nothing is written anywhere
  log.set_quiet(true);
  core::RunCounters counters;
  transport::OutboundState outbound;
  netmail::CurrentMessage msg;
  msg.msg_path = message_path;
  check(msg.stored.open(message_path));
  msg.header().from_name = "From\x01Name";
  msg.header().subject = "Subject ~S ~B";
  msg.orig_text = "2:450/12.3";
  msg.dest_text = "1:100/200";
  script::MessageContext context{settings, log, counters, outbound, msg};
  script::ScriptRun run(context);

  std::string out;
  check(script::expand_template(run, template_path, out));

  std::string shown, dropped;
  script::copy_message_body(run, shown, true);
  script::copy_message_body(run, dropped, false);
  check(shown.find('\0') == std::string::npos && dropped.find('\0') == std::string::npos);
  check(!has_control_line(shown) && !has_control_line(dropped));
  check(dropped.size() <= shown.size() && shown.size() <= text.size());
  return 0;
}
