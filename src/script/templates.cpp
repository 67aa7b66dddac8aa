/*
 * Implements the commands that build text from templates and hand it to netmail, a JAM base or a
 * plain file. run_generated_command picks a command by identifier. Each command reads its
 * arguments from run in a fixed order through next_word, quoted_text and rest_of_line. It returns
 * early when would() is true, then builds a message head with originated_message_head and adds the
 * text from expand_template and write_tearline. finish_message adds a netmail only once the whole
 * text is built. All of them share run.msg as the source of macro values and message text, run.log
 * for every outcome, and run.counters for numbering.
 */
#include "script/templates.h"

#include <new>

#include "core/quit.h"
#include "core/version.h"
#include "netmail/fido_address.h"
#include "netmail/msg_header.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/text_format.h"
#include "script/command_table.h"
#include "script/script_run.h"
#include "transport/jam_writer.h"
#include "transport/new_messages.h"

namespace script {

namespace {

// The name is relative, so the work file is made in the working directory.
constexpr char posting_work_file[] = "veskaro.tmp";
constexpr char forward_fallback_template[] = "fwd.tpl";
constexpr char default_forward_to_name[] = "SysOp";
constexpr char bounce_from_name[] = "Veskaro";
constexpr char bounce_subject[] = "Bounced message";

// Hands out the bytes of a text one at a time.
class ByteReader {
 public:
  // Keeps only a view, so the bytes must outlive the reader.
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  // The next byte (0 to 255), or -1 at the end.
  int get() { return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : -1; }

 private:
  std::string_view bytes_;
  // Index of the next byte to hand out; at bytes_.size() get() returns -1.
  std::size_t pos_ = 0;
};

// Inserts a value taken from the message. A 0x01 in it is shown as '@', as
// in a copied text, so that a name or subject sent by someone else can never
// plant a control line (an INTL that reroutes a bounce) in what we write.
void append_message_value(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\x01' ? '@' : c);
}

// The point is dropped: {2, 450, 12, 3} gives "2:450/12".
std::string address_3d(const netmail::FidoAddress& a) {
  return platform::format_text("%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
}

// Leaves -1 as -1, so an end of input never matches a macro letter.
int upper_byte(int c) { return c < 0 ? c : static_cast<unsigned char>(netmail::ascii_upper(static_cast<char>(c))); }

// Adds the finished message (head and text) to the scanned directory. A
// message is written whole or not at all, so no cut-off message is ever left
// in the netmail area to be scanned and sent.
bool finish_message(ScriptRun& run, std::string message, const std::string& text) {
  // add_message returns an empty string on failure, so only a non-empty result counts as written.
  message += text;
  if (!transport::add_message(run.log, run.config, run.counters, run.options.message_dir, message).empty())
    return true;
  run.log.log('!', "Can't Create New Message");
  return false;
}

void bounce(ScriptRun& run) {
  // The only argument is the template path. The reply goes to the sender's from-name at msg.orig,
  // sent from our AKA for the sender's zone and net, with a fixed from-name and subject.
  const std::string template_path = next_word(run);
  if (would(run, "BOUNCE to " + run.msg.orig_text + " with " + template_path)) return;
  const netmail::CurrentMessage& msg = run.msg;
  const std::string suffix = netmail::extract_domain(msg.orig_text);
  const netmail::FidoAddress from = netmail::parse_address(
      netmail::aka_lookup(run.settings.aka_list, run.config.main_address, msg.orig.zone, msg.orig.net));
  std::string head = transport::originated_message_head(run.config, run.counters, bounce_from_name, from,
                                                        msg.header().from_name, msg.orig, bounce_subject, suffix);
  std::string text;
  (void)expand_template(run, template_path, text);
  write_tearline(text);
  if (!finish_message(run, std::move(head), text)) return;
  run.log.log('#', platform::format_text("Bounced to %s", run.msg.orig_text.c_str()));
}

void forward(ScriptRun& run) {
  // The check comes before any argument is read, so a gone message logs once and writes nothing.
  if (run.msg.message_gone) {
    run.log.log('!', "Message file does not exist");
    return;
  }
  const std::string target = next_word(run);
  const std::string template_path = next_word(run);
  // The rest of the line is the to-name, so it may contain spaces. An empty rest gives "SysOp".
  std::string to_name = rest_of_line(run);
  if (to_name.empty()) to_name = default_forward_to_name;
  if (would(run, "FORWARD " + run.msg.msg_path + " to " + to_name + " at " + target + " with " + template_path))
    return;

  const netmail::FidoAddress to = netmail::parse_address(target);
  const std::string own = netmail::aka_lookup(run.settings.aka_list, run.config.main_address, to.zone, to.net);
  std::string head =
      transport::originated_message_head(run.config, run.counters, bounce_from_name, netmail::parse_address(own),
                                         to_name, to, run.msg.header().subject, netmail::extract_domain(own));
  std::string text;
  // If the named template cannot be read, fwd.tpl is tried. If that fails too, the forward carries
  // only the copied text.
  if (!expand_template(run, template_path, text)) (void)expand_template(run, forward_fallback_template, text);
  // The forwarded text keeps its control lines, shown with '@' in place of their 0x01 bytes.
  copy_message_body(run, text, true);
  write_tearline(text);
  if (!finish_message(run, std::move(head), text)) return;
  run.log.log('#', platform::format_text("Forwarded to %s", target.c_str()));
}

bool template_exists(ScriptRun& run, const std::string& template_path) {
  // Logs a missing template even when would() would have stopped the command, because this check
  // runs first.
  if (platform::path_matches_any(template_path)) return true;
  run.log.log('!', platform::format_text("File not exist %s", template_path.c_str()));
  return false;
}

void make_message(ScriptRun& run) {
  // The argument order is quoted from-name, from-address, quoted to-name, to-address, quoted
  // subject, template. The domain suffix comes from the from-address.
  const std::string from_name = quoted_text(run);
  const std::string from_text = next_word(run);
  const std::string to_name = quoted_text(run);
  const std::string to_text = next_word(run);
  const std::string subject = quoted_text(run);
  const std::string template_path = next_word(run);
  if (!template_exists(run, template_path)) return;
  if (would(run, "MAKEMSG from " + from_text + " to " + to_name + " at " + to_text + " with " + template_path))
    return;

  std::string head = transport::originated_message_head(
      run.config, run.counters, from_name, netmail::parse_address(from_text), to_name,
      netmail::parse_address(to_text), subject, netmail::extract_domain(from_text));
  std::string text;
  (void)expand_template(run, template_path, text);
  write_tearline(text);
  if (!finish_message(run, std::move(head), text)) return;
  run.log.log('#', "Created Message");
}

// Builds the posting text through the work file: the expanded template, the
// tearline and the origin line go into "veskaro.tmp", which is read back
// whole and deleted. False (logged) when the work file fails.
bool build_posting_text(ScriptRun& run, const std::string& template_path, const std::string& origin,
                        std::string& text) {
  platform::File work;
  // create_truncate empties any work file left from an earlier posting.
  if (!work.open(posting_work_file, platform::OpenMode::create_truncate).ok()) {
    run.log.log('!', "Can't create veskaro.tmp");
    return false;
  }
  std::string built;
  (void)expand_template(run, template_path, built);
  write_tearline(built);
  write_origin(built, origin);
  bool ok = work.write(built).ok();
  // The file is closed even after a failed write, and ok stays false if either step failed.
  ok = work.close().ok() && ok;
  built.clear();
  // The file is read back only when both the write and the close succeeded. It is removed in every
  // case.
  ok = ok && platform::read_file(posting_work_file, text).ok();
  (void)platform::remove_file(posting_work_file);
  if (!ok) run.log.log('!', "Can't write veskaro.tmp");
  return ok;
}

void write_to_jam_echo(ScriptRun& run) {
  // The argument order is base path, quoted from-name, origin address, quoted to-name, template,
  // quoted subject.
  const std::string base_path = next_word(run);
  const std::string from_name = quoted_text(run);
  const std::string origin = next_word(run);
  const std::string to_name = quoted_text(run);
  const std::string template_path = next_word(run);
  const std::string subject = quoted_text(run);
  if (!template_exists(run, template_path)) return;
  if (would(run, "post to the JAM base " + base_path + " with " + template_path)) return;

  transport::JamBase base;
  // open_jam_base reports its own failure in the log, so nothing more is logged here.
  if (!transport::open_jam_base(run.log, base_path, base, netmail::jam_now())) return;

  bool stored = false;
  try {
    std::string text;
    if (!build_posting_text(run, template_path, origin, text)) {
      transport::abandon_jam_base(base);
      return;
    }
    const transport::JamPosting posting{text, origin, from_name, to_name, subject};
    stored = transport::append_jam_message(run.log, run.counters, base, posting, netmail::jam_now());
  } catch (const std::bad_alloc&) {
    // The base is released before the program ends with exit code 2.
    transport::abandon_jam_base(base);
    core::quit_program(2);
  }
  if (!stored) {
    // The base header is not written back: its counters stay as they were.
    transport::abandon_jam_base(base);
    return;
  }
  // The success line is logged only after close_jam_base has written the base back.
  if (!transport::close_jam_base(run.log, base)) return;
  run.log.log('%', "Posted message to JAM");
}

void template_to_file(ScriptRun& run, bool append) {
  const std::string template_path = next_word(run);
  const std::string target = next_word(run);
  if (!template_exists(run, template_path)) return;
  if (would(run, std::string(append ? "append " : "write ") + template_path + " to " + target)) {
    // Under would(), the target is still recorded through would_make, and nothing is opened.
    would_make(run, target);
    return;
  }
  run.log.log('%',
                 platform::format_text(append ? "Appending template %s to file %s" : "Writing template %s to file %s",
                                       template_path.c_str(), target.c_str()));
  platform::File out;
  if (!out.open(target, append ? platform::OpenMode::append : platform::OpenMode::create_truncate).ok()) {
    run.log.log('!', append ? "Can't open/create file" : "Can't create file");
    return;
  }
  std::uint64_t former_length = 0;
  (void)out.size(former_length);  // unknown: a failed append empties the file
  std::string text;
  (void)expand_template(run, template_path, text, LineEnds::as_is);
  bool ok = out.write(text).ok();
  // A failed append leaves the file as it was, not with half a template.
  if (!ok && append) (void)out.truncate(former_length);
  ok = out.close().ok() && ok;
  if (!ok) run.log.log('!', platform::format_text("Can't write file %s", target.c_str()));
}

}  // namespace

bool expand_template(ScriptRun& run, const std::string& template_path, std::string& out, LineEnds line_ends) {
  std::string bytes;
  if (!platform::read_file(template_path, bytes).ok()) {
    run.log.log('^', platform::format_text("Can't open %s", template_path.c_str()));
    return false;
  }
  const netmail::CurrentMessage& msg = run.msg;
  ByteReader in(bytes);
  const bool fido_line_ends = line_ends == LineEnds::message_text;
  int previous = -1;  // the template byte before c
  // previous is the template byte before c, not the output byte. So "a\nb" gives "a\rb", while
  // "a\r\nb" is copied unchanged.
  for (int c = in.get(); c >= 0; previous = c, c = in.get()) {
    if (c != '~') {
      out.push_back(fido_line_ends && c == '\n' && previous != '\r' ? '\r' : static_cast<char>(c));
      continue;
    }
    const int m = in.get();
    if (m < 0) {
      // A '~' as the last byte is written as it stands and ends the loop.
      out.push_back('~');
      break;
    }
    switch (upper_byte(m)) {
      case 'B': copy_message_body(run, out, true); break;
      case 'I': copy_message_body(run, out, false); break;
      case 'F': append_message_value(out, msg.header().from_name); break;
      case 'T': append_message_value(out, msg.header().to_name); break;
      case 'S': append_message_value(out, msg.header().subject); break;
      case 'O': append_message_value(out, msg.orig_text); break;
      case 'D': append_message_value(out, msg.dest_text); break;
      case 'N': out += run.config.sysop_name; break;
      case 'V': out += core::banner_version; break;
      case '3': {
        // The byte after '3' is consumed in every case. If it is neither F nor T (or the input has
        // ended), nothing is written for the macro.
        const int which = upper_byte(in.get());
        if (which == 'F') out += address_3d(msg.orig);
        else if (which == 'T') out += address_3d(msg.dest);
        break;
      }
      // Any other byte is written as itself, which is how "~~" gives "~".
      default: out.push_back(static_cast<char>(m)); break;
    }
  }
  return true;
}

void copy_message_body(ScriptRun& run, std::string& out, bool show_control_lines) {
  netmail::CurrentMessage& msg = run.msg;
  if (msg.message_gone) {
    run.log.log('!', "Error processing ~I or ~B macros : Message file does not exist");
    return;
  }
  ByteReader in(msg.stored.stored_text());
  // The text ends at its first NUL or at the end of the file (get() <= 0).
  for (int c = in.get(); c > 0; c = in.get()) {
    if (c == 0x01) {
      if (!show_control_lines) {
        // Skips the control line up to and including its CR.
        do c = in.get();
        while (c > 0 && c != '\r');
        // The text ends inside a dropped control line, so nothing more is copied.
        if (c <= 0) return;
        continue;
      }
      c = '@';
    }
    if (c == '-') {
      out.push_back('-');
      c = in.get();
      if (c <= 0) return;
      // Only the byte right after '-' is changed: "---" gives "-+-", because the third '-' starts
      // a new pair.
      if (c == '-') c = '+';
    }
    if (c == ' ') {
      out.push_back(' ');
      c = in.get();
      if (c <= 0) return;
      // " * Origin" becomes " + Origin". A '-' followed by ' ' also falls through to this check.
      if (c == '*') c = '+';
    }
    out.push_back(static_cast<char>(c));
  }
}

void write_tearline(std::string& out) {
  // The leading CR ends the last line of the text before the tearline.
  out += "\r--- Veskaro ";
  out += core::banner_version;
  out += tearline_credit;
}

void write_origin(std::string& out, std::string_view address) {
  out += "\r * Origin: Veskaro ";
  out += core::banner_version;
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
    // An identifier that is not one of these six commands does nothing.
    default: break;
  }
}

}  // namespace script
