#include "app/command_line.h"

#include <new>

#include "app/busy_flag.h"
#include "app/program.h"
#include "app/scan.h"
#include "core/quit.h"
#include "core/version.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "transport/packet_unpacker.h"

namespace app {

const netmail::KeywordEntry option_table[] = {
    {"/H", option_help}, {"/Q", option_quiet}, {"/F", option_mask},
    {"/S", option_script}, {"/U", option_unpack}, {"/T", option_trace}, {"/N", option_dry_run},
    // The words a newcomer tries first for help; no other option has a dash form.
    {"--HELP", option_help}, {"-H", option_help}, {"-?", option_help}, {"", 0},
};

namespace {

constexpr char help_text[] =
    "Command line arguments:\n"
    " /H - Display this help message.\n"
    " /Q - Quiet mode.\n"
    " /F <mask> - Scan files using <mask> instead of configuration file mask.\n"
    " /S <script> - Execute only one script <script>.\n"
    " /U <fromdir> <todir> - Unpack PKT from directory <fromdir> to directory <todir>.\n"
    " /T - Trace every script line run, with its result.\n"
    " /N - Dry run: decide everything, change nothing, say what would be done.\n";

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

// True when /N is among the options (not taken as another option's value).
bool asks_dry_run(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    int option = option_of(args[i]);
    if (option == option_dry_run) return true;
    i += static_cast<std::size_t>(values_taken(option));
  }
  return false;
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
    if (option == option_trace) program.trace = true;
    if (option == option_dry_run) {
      program.dry_run = true;
      program.log.set_dry_run(true);
    }
    std::size_t wanted = static_cast<std::size_t>(values_taken(option));
    if (i + wanted >= args.size() && wanted > 0) {
      program.log.console_failure(platform::format_text(
          "Missing value for command line argument : %s\nTry VESKARO /H.\n", args[i].c_str()));
      core::quit_program(3);
    }
    i += wanted;
  }
}

// A dry run names the packets /U would unpack; their messages are not in
// the area, so this run cannot show what the scripts would do with them.
void would_unpack(Program& program, const std::string& from_dir, const std::string& to_dir) {
  const std::string mask = from_dir.empty() ? std::string("*.pkt") : platform::join_path(from_dir, "*.pkt");
  for (const platform::DirEntry& entry : platform::list_matching(mask)) {
    if (entry.is_directory) continue;
    program.log.console("would UNPACK " + (from_dir.empty() ? entry.name : platform::join_path(from_dir, entry.name)) +
                        " into " + to_dir + " (its messages are not in this dry run)\n");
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
        if (program.dry_run) would_unpack(program, args[i + 1], args[i + 2]);
        else transport::unpack_packets(program.log, program.settings.config, program.counters, args[i + 1], args[i + 2]);
        break;
      default: break;
    }
    i += static_cast<std::size_t>(values_taken(option));
  }
}

}  // namespace

int run_veskaro(Program& program, const std::vector<std::string>& args) {
  program.log.console(std::string("Veskaro ") + core::banner_version + credit_text + "\n");
  // A dry run changes nothing, not even the busy flag.
  const bool dry_run = asks_dry_run(args);
  BusyFlagResult flag;
  if (!dry_run) flag = take_busy_flag();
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
  } catch (const std::bad_alloc&) {
    // Out of memory where no event of its own is named (the helper threads
    // hand theirs over to here): the run ends as every out-of-memory end
    // does, with its event and exit code 2, and gives up the busy flag.
    exit_code = 2;
    try {
      program.log.log('!', "Not Enough memmory.");
    } catch (...) {
      // Not even the event could be written; the exit code still tells.
    }
  }
  if (exit_code != 0) {
    try {
      program.log.report_failed_run();
    } catch (const std::bad_alloc&) {
      // Out of memory even for that: the busy flag still goes below.
    }
  }
  program.msg.stored.close();
  if (program.holds_busy_flag) release_busy_flag();
  return exit_code;
}

}  // namespace app
