#include "app/command_line.h"

#include <new>

#include "app/busy_flag.h"
#include "app/program.h"
#include "app/scan.h"
#include "core/quit.h"
#include "core/version.h"
#include "platform/dir_list.h"
#include "platform/file_ops.h"
#include "platform/text_format.h"
#include "transport/packet_unpacker.h"

namespace app {

const netmail::KeywordEntry option_table[] = {
    {"/H", option_help}, {"/Q", option_quiet}, {"/F", option_mask},
    {"/S", option_script}, {"/U", option_unpack}, {"", 0},
};

namespace {

constexpr char help_text[] =
    "Command line arguments:\n"
    " /H - Display this help message.\n"
    " /Q - Quiet mode.\n"
    " /F <mask> - Scan files using <mask> instead of configuration file mask.\n"
    " /S <script> - Execute only one script <script>.\n"
    " /U <fromdir> <todir> - Unpack PKT from directory <fromdir> to directory <todir>.\n";

constexpr char credit_text[] = " - netmail tracker for FidoNet systems, by the Veskaro team";

int option_of(const std::string& arg) { return netmail::lookup_keyword(option_table, arg, 0, false); }

int values_taken(int option) {
  switch (option) {
    case option_mask:
    case option_script: return 1;
    case option_unpack: return 2;
    default: return 0;
  }
}

// Pass 1: unknown arguments, /H and /Q; option values are skipped, never
// taken for options. An option whose values run past the end of the list is
// refused like an unknown argument.
void first_pass(Program& program, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    int option = option_of(args[i]);
    if (option == 0) {
      program.log.console_failure(platform::format_text(
          "Unknown command line argument : %s\nTry VESKARO /H.\n", args[i].c_str()));
      core::quit_program(3);
    }
    if (option == option_help) {
      program.log.console(help_text);
      core::quit_program(0);
    }
    if (option == option_quiet) program.log.set_quiet(true);
    std::size_t wanted = static_cast<std::size_t>(values_taken(option));
    if (i + wanted >= args.size() && wanted > 0) {
      program.log.console_failure(platform::format_text(
          "Missing value for command line argument : %s\nTry VESKARO /H.\n", args[i].c_str()));
      core::quit_program(3);
    }
    i += wanted;
  }
}

// Pass 2: /F, /S and /U in their order; /U unpacks right there.
void second_pass(Program& program, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    int option = option_of(args[i]);
    switch (option) {
      case option_mask: program.settings.config.scan_mask = args[i + 1]; break;
      case option_script:
        try {
          program.settings.script_list.assign(1, args[i + 1]);
        } catch (const std::bad_alloc&) {
          program.log.log('!', "Not Enough memmory.");
          core::quit_program(2);
        }
        break;
      case option_unpack:
        transport::unpack_packets(program.log, program.settings.config, program.counters, args[i + 1], args[i + 2]);
        break;
      default: break;
    }
    i += static_cast<std::size_t>(values_taken(option));
  }
}

}  // namespace

int run_veskaro(Program& program, const std::vector<std::string>& args) {
  program.log.console(std::string("Veskaro ") + core::banner_version + credit_text + "\n");
  BusyFlagResult flag = take_busy_flag();
  if (flag.state == BusyFlag::busy) {
    program.log.console("Veskaro is busy\n");
    return 0;
  }
  program.holds_busy_flag = flag.state == BusyFlag::taken;
  int exit_code = 0;
  try {
    first_pass(program, args);
    core::load_settings(program.settings, program.log);
    if (flag.stale_pid != 0)
      program.log.log('^', platform::format_text("Removed stale busy flag of process %d", flag.stale_pid));
    second_pass(program, args);
    scan_messages(program);
  } catch (const core::QuitProgram& quit) {
    exit_code = quit.exit_code;
  }
  program.msg.stored.close();
  if (program.holds_busy_flag) release_busy_flag();
  return exit_code;
}

}  // namespace app
