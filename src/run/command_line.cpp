#include "run/command_line.h"

#include <new>

#include "netmail/message_analysis.h"
#include "platform/console.h"
#include "platform/dir_list.h"
#include "platform/file_ops.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text_format.h"
#include "run/config_files.h"
#include "run/event_log.h"
#include "run/program.h"
#include "transport/packet_unpacker.h"

namespace run {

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
      platform::console_write(platform::format_text(
          "Unknown command line argument : %s\nTry VESKARO /H.\n", args[i].c_str()));
      quit_program(program, 3);
    }
    if (option == option_help) {
      platform::console_write(help_text);
      quit_program(program, 0);
    }
    if (option == option_quiet) program.run.quiet = true;
    std::size_t wanted = static_cast<std::size_t>(values_taken(option));
    if (i + wanted >= args.size() && wanted > 0) {
      platform::console_write(platform::format_text(
          "Missing value for command line argument : %s\nTry VESKARO /H.\n", args[i].c_str()));
      quit_program(program, 3);
    }
    i += wanted;
  }
}

// Pass 2: /F, /S and /U in their order; /U unpacks right there.
void second_pass(Program& program, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    int option = option_of(args[i]);
    switch (option) {
      case option_mask: program.config.scan_mask = args[i + 1]; break;
      case option_script:
        try {
          program.script_list.assign(1, args[i + 1]);
        } catch (const std::bad_alloc&) {
          log_event(program, '!', "Not Enough memmory.");
          quit_program(program, 2);
        }
        break;
      case option_unpack: transport::unpack_packets(program, args[i + 1], args[i + 2]); break;
      default: break;
    }
    i += static_cast<std::size_t>(values_taken(option));
  }
}

void scan_messages(Program& program) {
  program.run.scan_dir = platform::directory_part(program.config.scan_mask);
  // The listing is taken once, before the first message: messages that the
  // scripts write into the scanned directory wait for the next run, so a
  // generated message is never analysed by the run that made it.
  std::vector<platform::DirEntry> entries = platform::list_matching(program.config.scan_mask);
  if (entries.empty()) {
    log_event(program, '^', "Nothing to do");
  }
  for (const platform::DirEntry& entry : entries) {
    program.msg.msg_path = program.run.scan_dir + entry.name;
    program.run.progress_shown = true;
    if (!program.run.quiet) {
      platform::console_write("\r" + std::string(79, ' ') + "\rScaning : " + program.msg.msg_path);
      log_event(program, '~', "Scaning : " + program.msg.msg_path);
    }
    netmail::analyse_message(program);
  }
  platform::console_write("\n");
}

}  // namespace

void quit_program(Program& program, int exit_code) {
  program.msg.file.close();
  if (program.run.holds_busy_flag) (void)platform::remove_file(busy_flag_name);
  throw QuitProgram{exit_code};
}

bool file_exists(const std::string& path) { return platform::path_matches_any(path); }

std::uint32_t next_serial(Program& program) {
  std::uint32_t serial = static_cast<std::uint32_t>(platform::unix_now()) + program.msgid_serial;
  ++program.msgid_serial;
  return serial;
}

int run_veskaro(Program& program, const std::vector<std::string>& args) {
  platform::console_write(std::string("Veskaro ") + banner_version + credit_text + "\n");
  // Testing and creating the flag is one step, so that of two instances
  // started at once only one runs. A flag that cannot be created for another
  // reason (a read-only directory) does not stop the run; the run then
  // leaves alone whatever flag appears later, since it is not its own.
  int error = 0;
  if (file_exists(busy_flag_name) || !platform::create_exclusive_empty(busy_flag_name, &error)) {
    if (error == 0 || platform::error_is_name_taken(error)) {
      platform::console_write("Veskaro is busy\n");
      return 0;
    }
  } else {
    program.run.holds_busy_flag = true;
  }
  try {
    first_pass(program, args);
    load_configuration(program);
    second_pass(program, args);
    scan_messages(program);
  } catch (const QuitProgram& quit) {
    return quit.exit_code;
  }
  if (program.run.holds_busy_flag) (void)platform::remove_file(busy_flag_name);
  return 0;
}

}  // namespace run
