#include "script/templates.h"

#include <new>

#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/file_ops.h"
#include "platform/text_format.h"
#include "run/command_line.h"
#include "run/event_log.h"
#include "run/program.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "transport/jam_writer.h"
#include "transport/message_area.h"

namespace script {

namespace {

constexpr char posting_work_file[] = "veskaro.tmp";
constexpr char forward_fallback_template[] = "fwd.tpl";
constexpr char default_forward_to_name[] = "SysOp";
constexpr char bounce_from_name[] = "Veskaro";
constexpr char bounce_subject[] = "Bounced message";

// Reads a file byte by byte through a small buffer.
class ByteReader {
 public:
  explicit ByteReader(platform::File& file) : file_(file) {}
  // The next byte (0 to 255), or -1 at the end of the file or on an error.
  int get() {
    if (pos_ == len_) {
      len_ = file_.read(buffer_, sizeof buffer_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

 private:
  platform::File& file_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Inserts a value taken from the message. A 0x01 in it is shown as '@', as
// in a copied text, so that a name or subject sent by someone else can never
// plant a control line (an INTL that reroutes a bounce) in what we write.
void append_message_value(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\x01' ? '@' : c);
}

int ascii_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

std::string address_3d(const netmail::FidoAddress& a) {
  return platform::format_text("%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
}

std::string message_directory(const run::Program& program) {
  return program.run.scan_dir.empty() ? std::string(".") : program.run.scan_dir;
}

// Writes the text after the header lines, closes the new message and checks
// both. A message that could not be written whole is removed again, so that
// no cut-off message is left in the netmail area to be scanned and sent.
bool finish_message(run::Program& program, platform::File& file, const std::string& path, bool header_ok,
                    const std::string& text) {
  bool ok = header_ok && file.write(text);
  ok = file.close() && ok;
  if (ok) return true;
  (void)platform::remove_file(path);
  run::log_event(program, '!', "Can't Create New Message");
  return false;
}

void bounce(ScriptRun& run) {
  run::Program& program = run.program;
  std::string path;
  platform::File file = transport::new_message_file(program, message_directory(program), path);
  if (!file.is_open()) {
    run::log_event(program, '!', "Can't Create New Message");
    return;
  }
  const std::string template_path = next_word(run);
  const netmail::CurrentMessage& msg = program.msg;
  const std::string suffix = netmail::extract_domain(msg.orig_text);
  const netmail::FidoAddress from = netmail::parse_address(
      netmail::aka_lookup(program.aka_list, program.config.main_address, msg.orig.zone, msg.orig.net));
  const bool header_ok = transport::write_message_header(program, bounce_from_name, from, msg.header.from_name,
                                                         msg.orig, bounce_subject, suffix, file);
  std::string text;
  (void)expand_template(program, template_path, text);
  write_tearline(text);
  if (!finish_message(program, file, path, header_ok, text)) return;
  run::log_event(program, '#', platform::format_text("Bounced to %s", program.msg.orig_text.c_str()));
}

void forward(ScriptRun& run) {
  run::Program& program = run.program;
  if (program.msg.message_gone) {
    run::log_event(program, '!', "Message file does not exist");
    return;
  }
  const std::string target = next_word(run);
  const std::string template_path = next_word(run);
  std::string to_name = rest_of_line(run);
  if (to_name.empty()) to_name = default_forward_to_name;

  std::string path;
  platform::File file = transport::new_message_file(program, message_directory(program), path);
  if (!file.is_open()) {
    run::log_event(program, '!', "Can't Create New Message");
    return;
  }
  const netmail::FidoAddress to = netmail::parse_address(target);
  const std::string own = netmail::aka_lookup(program.aka_list, program.config.main_address, to.zone, to.net);
  const bool header_ok =
      transport::write_message_header(program, bounce_from_name, netmail::parse_address(own), to_name, to,
                                      program.msg.header.subject, netmail::extract_domain(own), file);
  std::string text;
  if (!expand_template(program, template_path, text)) (void)expand_template(program, forward_fallback_template, text);
  copy_message_body(program, text, true);
  write_tearline(text);
  if (!finish_message(program, file, path, header_ok, text)) return;
  run::log_event(program, '#', platform::format_text("Forwarded to %s", target.c_str()));
}

bool template_exists(run::Program& program, const std::string& template_path) {
  if (run::file_exists(template_path)) return true;
  run::log_event(program, '!', platform::format_text("File not exist %s", template_path.c_str()));
  return false;
}

void make_message(ScriptRun& run) {
  run::Program& program = run.program;
  const std::string from_name = quoted_text(run);
  const std::string from_text = next_word(run);
  const std::string to_name = quoted_text(run);
  const std::string to_text = next_word(run);
  const std::string subject = quoted_text(run);
  const std::string template_path = next_word(run);
  if (!template_exists(program, template_path)) return;

  std::string path;
  platform::File file = transport::new_message_file(program, message_directory(program), path);
  if (!file.is_open()) {
    run::log_event(program, '!', "Can't Create New Message");
    return;
  }
  const bool header_ok = transport::write_message_header(
      program, from_name, netmail::parse_address(from_text), to_name, netmail::parse_address(to_text), subject,
      netmail::extract_domain(from_text), file);
  std::string text;
  (void)expand_template(program, template_path, text);
  write_tearline(text);
  if (!finish_message(program, file, path, header_ok, text)) return;
  run::log_event(program, '#', "Created Message");
}

// Builds the posting text through the work file: the expanded template, the
// tearline and the origin line go into "veskaro.tmp", which is read back
// whole and deleted. False (logged) when the work file fails.
bool build_posting_text(run::Program& program, const std::string& template_path, const std::string& origin,
                        std::string& text) {
  platform::File work;
  if (!work.open(posting_work_file, platform::OpenMode::create_truncate)) {
    run::log_event(program, '!', "Can't create veskaro.tmp");
    return false;
  }
  std::string built;
  (void)expand_template(program, template_path, built);
  write_tearline(built);
  write_origin(built, origin);
  bool ok = work.write(built);
  ok = work.close() && ok;
  built.clear();
  ok = ok && platform::read_file(posting_work_file, text);
  (void)platform::remove_file(posting_work_file);
  if (!ok) run::log_event(program, '!', "Can't write veskaro.tmp");
  return ok;
}

void write_to_jam_echo(ScriptRun& run) {
  run::Program& program = run.program;
  const std::string base_path = next_word(run);
  const std::string from_name = quoted_text(run);
  const std::string origin = next_word(run);
  const std::string to_name = quoted_text(run);
  const std::string template_path = next_word(run);
  const std::string subject = quoted_text(run);
  if (!template_exists(program, template_path)) return;

  transport::JamBase base;
  if (!transport::open_jam_base(program, base_path, base, transport::jam_now())) return;

  bool stored = false;
  try {
    std::string text;
    if (!build_posting_text(program, template_path, origin, text)) {
      base.header_file.close();
      return;
    }
    const transport::JamPosting posting{text, origin, from_name, to_name, subject};
    stored = transport::append_jam_message(program, base, posting, transport::jam_now());
  } catch (const std::bad_alloc&) {
    base.header_file.close();
    run::quit_program(program, 2);
  }
  if (!stored) {
    // The base header is not written back: its counters stay as they were.
    base.header_file.close();
    return;
  }
  if (!transport::close_jam_base(program, base)) return;
  run::log_event(program, '%', "Posted message to JAM");
}

void template_to_file(ScriptRun& run, bool append) {
  run::Program& program = run.program;
  const std::string template_path = next_word(run);
  const std::string target = next_word(run);
  if (!template_exists(program, template_path)) return;
  run::log_event(program, '%',
                 platform::format_text(append ? "Appending template %s to file %s" : "Writing template %s to file %s",
                                       template_path.c_str(), target.c_str()));
  platform::File out;
  if (!out.open(target, append ? platform::OpenMode::append : platform::OpenMode::create_truncate)) {
    run::log_event(program, '!', append ? "Can't open/create file" : "Can't create file");
    return;
  }
  const std::uint64_t former_length = out.size().value_or(0);
  std::string text;
  (void)expand_template(program, template_path, text);
  bool ok = out.write(text);
  // A failed append leaves the file as it was, not with half a template.
  if (!ok && append) (void)out.truncate(former_length);
  ok = out.close() && ok;
  if (!ok) run::log_event(program, '!', platform::format_text("Can't write file %s", target.c_str()));
}

}  // namespace

bool expand_template(run::Program& program, const std::string& template_path, std::string& out) {
  platform::File file;
  if (!file.open(template_path, platform::OpenMode::read)) {
    run::log_event(program, '^', platform::format_text("Can't open %s", template_path.c_str()));
    return false;
  }
  const netmail::CurrentMessage& msg = program.msg;
  ByteReader in(file);
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (c != '~') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const int m = in.get();
    if (m < 0) {
      out.push_back('~');
      break;
    }
    switch (ascii_upper(m)) {
      case 'B': copy_message_body(program, out, true); break;
      case 'I': copy_message_body(program, out, false); break;
      case 'F': append_message_value(out, msg.header.from_name); break;
      case 'T': append_message_value(out, msg.header.to_name); break;
      case 'S': append_message_value(out, msg.header.subject); break;
      case 'O': append_message_value(out, msg.orig_text); break;
      case 'D': append_message_value(out, msg.dest_text); break;
      case 'N': out += program.config.sysop_name; break;
      case 'V': out += run::banner_version; break;
      case '3': {
        const int which = ascii_upper(in.get());
        if (which == 'F') out += address_3d(msg.orig);
        else if (which == 'T') out += address_3d(msg.dest);
        break;
      }
      default: out.push_back(static_cast<char>(m)); break;
    }
  }
  return true;
}

void copy_message_body(run::Program& program, std::string& out, bool show_control_lines) {
  netmail::CurrentMessage& msg = program.msg;
  if (msg.message_gone) {
    run::log_event(program, '!', "Error processing ~I or ~B macros : Message file does not exist");
    return;
  }
  if (!msg.file.seek(netmail::msg_header_size)) return;
  ByteReader in(msg.file);
  // The text ends at its first NUL or at the end of the file (get() <= 0).
  for (int c = in.get(); c > 0; c = in.get()) {
    if (c == 0x01) {
      if (!show_control_lines) {
        do c = in.get();
        while (c > 0 && c != '\r');
        if (c <= 0) return;
        continue;
      }
      c = '@';
    }
    if (c == '-') {
      out.push_back('-');
      c = in.get();
      if (c <= 0) return;
      if (c == '-') c = '+';
    }
    if (c == ' ') {
      out.push_back(' ');
      c = in.get();
      if (c <= 0) return;
      if (c == '*') c = '+';
    }
    out.push_back(static_cast<char>(c));
  }
}

void write_tearline(std::string& out) {
  out += "\r--- Veskaro ";
  out += run::banner_version;
  out += tearline_credit;
}

void write_origin(std::string& out, std::string_view address) {
  out += "\r * Origin: Veskaro ";
  out += run::banner_version;
  out += tearline_credit;
  out += " (";
  out += address;
  out += ')';
}

void run_generated_command(ScriptRun& run, int id) {
  switch (id) {
    case cmd_writetojamecho: write_to_jam_echo(run); break;
    case cmd_appendtofile: template_to_file(run, true); break;
    case cmd_bounce: bounce(run); break;
    case cmd_forward: forward(run); break;
    case cmd_makemsg: make_message(run); break;
    case cmd_writetofile: template_to_file(run, false); break;
    default: break;
  }
}

}  // namespace script
